// The program's start as a user sees it: from starting the process on a home with a hundred disks
// (and, with the second argument, the longest chain a contact can send) to its first frame on the
// screen, then the time to end it. The program runs as it ships; a small library loaded into it
// (bench/firstframe) tells this process when the first buffer swap happened. The first start of a
// home is its slowest (first_frame_max_ms). TESSARINE_BENCH_PROGRAM names another build's program
// to start instead, for a side-by-side run. Needs a display; run it alone, e.g.
//   scripts/session.sh build/release/bench/tessarine_bench --benchmark_filter=ProgramStart

#include "app/library/Home.h"
#include "app/library/Library.h"
#include "app/library/SecretStore.h"

#include "bench/LongChainFiles.h"
#include "bench/WindowBenchSupport.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(TESSARINE_PROGRAM) && defined(TESSARINE_FIRST_FRAME_LIBRARY)

namespace Tessarine::Win::App {
namespace {

using Bench::NoSecretStore;

using Clock = std::chrono::steady_clock;

// Starts the program on the home with the first-frame library loaded; gives its process id, and the
// descriptor that becomes readable at its first frame.
pid_t Start(const std::filesystem::path& home, int& firstFrame) {
    int fds[2];
    if (::pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::setenv("TESSARINE_HOME", home.c_str(), 1);
        ::setenv("TESSARINE_FIRST_FRAME_FD", std::to_string(fds[1]).c_str(), 1);
        ::setenv("LD_PRELOAD", TESSARINE_FIRST_FRAME_LIBRARY, 1);
        const char* other = std::getenv("TESSARINE_BENCH_PROGRAM");
        const char* program = other != nullptr && *other != '\0' ? other : TESSARINE_PROGRAM;
        ::execl(program, program, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    firstFrame = fds[0];
    return pid;
}

void BM_ProgramStart(benchmark::State& state) {
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("needs a display");
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-start.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder for the home");
        return;
    }
    const std::filesystem::path folder = pattern;
    const std::filesystem::path home = folder / ".start";
    {
        Library library(Home(std::make_shared<NoSecretStore>(), HomeEnvironment{home.string(), folder, folder}));
        for (int i = 0; i < int(state.range(0)); ++i) {
            library.NewDisk();
        }
        if (state.range(1) != 0) {
            const std::vector<uint8_t> longDisk = LongChains::LongChainAtRest(LongChains::ChainKeys::Two);
            std::ofstream(library.DisksDir() / "long-chain.vimble", std::ios::binary)
                .write(reinterpret_cast<const char*>(longDisk.data()), std::streamsize(longDisk.size()));
        }
    }
    std::vector<double> firstFrames;
    std::vector<double> quits;
    for (auto _ : state) {
        int firstFrame = -1;
        const auto started = Clock::now();
        const pid_t pid = Start(home, firstFrame);
        if (pid < 0) {
            state.SkipWithError("the program could not be started");
            break;
        }
        pollfd wait{firstFrame, POLLIN, 0};
        char byte = 0;
        const bool drawn = ::poll(&wait, 1, 60000) == 1 && ::read(firstFrame, &byte, 1) == 1;
        const auto shown = Clock::now();
        ::close(firstFrame);
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const auto ended = Clock::now();
        if (!drawn) {
            state.SkipWithError("the program drew no frame within 60 s");
            break;
        }
        const double seconds = std::chrono::duration<double>(shown - started).count();
        state.SetIterationTime(seconds);
        firstFrames.push_back(seconds);
        quits.push_back(std::chrono::duration<double>(ended - shown).count());
    }
    std::sort(firstFrames.begin(), firstFrames.end());
    std::sort(quits.begin(), quits.end());
    if (!firstFrames.empty()) {
        state.counters["first_frame_median_ms"] = firstFrames[firstFrames.size() / 2] * 1000;
        state.counters["first_frame_max_ms"] = firstFrames.back() * 1000;
        state.counters["quit_median_ms"] = quits[quits.size() / 2] * 1000;
    }
    state.counters["disks"] = double(state.range(0));
    state.counters["long_chain"] = double(state.range(1));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ProgramStart)
    ->ArgNames({"disks", "long_chain"})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine::Win::App

#endif
