// How long a second start takes to hand its file to the running program while other local processes
// crowd the hand-off socket: none, 200 connections that connect and send nothing (kept open for as
// long as the listener allows, and made again when it closes them), and 20 clients that reconnect in a
// loop the moment the listener lets one go.

#include "app/library/Instance.h"
#include "tests/support/SocketCrowd.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Tessarine::Win::App {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "tessarine-bench.XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            throw std::runtime_error("no scratch folder");
        }
        path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

void HandOffUnderLoad(benchmark::State& state) {
    ScratchFolder home;
    const fs::path appDir = home.path / "app";
    std::optional<InstanceLock> lock = InstanceLock::TryTake(appDir);
    std::mutex mutex;
    std::condition_variable arrived;
    int received = 0;
    auto listener = Instance::Listen(*lock, [&](HandOffPaths) {
        std::lock_guard guard(mutex);
        ++received;
        arrived.notify_all();
    });
    Tessarine::Testing::SocketCrowd crowd(Instance::SocketPath(appDir), static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::this_thread::sleep_for(500ms); // the crowd has gathered
    int failed = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        bool delivered = false;
        int before = 0;
        {
            std::lock_guard guard(mutex);
            before = received;
        }
        try {
            if (!Instance::HandOffOrLock(appDir, {"/a.vimble"})) {
                std::unique_lock guard(mutex);
                delivered = arrived.wait_for(guard, 30s, [&] { return received > before; });
            }
        } catch (const std::exception&) {
        }
        failed += delivered ? 0 : 1;
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    state.counters["failed"] = failed;
}
BENCHMARK(HandOffUnderLoad)
    ->ArgNames({"idle", "reconnecting"})
    ->Args({0, 0})
    ->Args({200, 0})
    ->Args({0, 20})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

} // namespace
} // namespace Tessarine::Win::App
