// What the longest chains a contact can send cost the receiver (see bench/LongChainFiles.h): the
// disk core receiving one, refusing one a hop too long, opening the disk again at rest; a library
// starting with it among a hundred ordinary disks; the window's longest wait for input while it
// receives one, and how long the window takes to go when it is closed in the middle of that; a
// window starting with thirty long disks in the case. Each is run for a chain through two keys (a
// file of about 10 MB) and, where keys are read, through a new key at every hop. Only operations
// that older trees have are used, so that this file builds in a tree from before it for a
// side-by-side run (bench/compare.sh --set chain). The window's benchmark needs a display; run it
// alone, e.g.
//   scripts/session.sh build/release/bench/tessarine_bench --benchmark_filter=LongChain

#include "app/library/Files.h"
#include "app/library/Home.h"
#include "app/library/Library.h"
#include "bench/LongChainFiles.h"
#include "bench/WindowBenchSupport.h"
#include "core/Envelope.h"
#include "core/TessarineException.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/XProbe.h"
#include "win/app/MainWindow.h"
#include "win/caddy/CaddyModels.h"
#include "win/caddy/CaddyScene.h"
#include "win/scene/Texture.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using LongChains::ChainKeys;
using LongChains::LongestChain;
using Clock = std::chrono::steady_clock;

ChainKeys KeysOf(const benchmark::State& state) {
    return state.range(0) == 0 ? ChainKeys::Two : ChainKeys::EveryHopNew;
}

// What the program receives with: the real stamp of the newest hop, every signature, 100,000 hops.
const VerifyOptions Receiving{
    .Stamp = StampParams::Default, .Stamps = StampCheck::Latest, .MaxHops = 100'000};

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::filesystem::path TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-chain.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no temporary folder");
    }
    return pattern;
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A profile home whose key is the receiver's.
Home ReceiverHome(const std::filesystem::path& folder) {
    Home home(std::make_shared<Bench::NoSecretStore>(),
              HomeEnvironment{(folder / ".chain").string(), folder, folder});
    CreatePrivateFolder(home.Folder(), FolderLinks::Followed);
    home.SaveKey(LongChains::Receiver);
    return home;
}

void BM_LongChainReceive(benchmark::State& state) {
    const std::vector<uint8_t> file = LongChains::LongChainFile(KeysOf(state), LongestChain - 1);
    for (auto _ : state) {
        const Disk disk = Disk::Receive(file, LongChains::Receiver, Receiving);
        benchmark::DoNotOptimize(disk.Head());
    }
    state.counters["hops"] = double(LongestChain);
    state.counters["file_mb"] = double(file.size()) / 1e6;
}
BENCHMARK(BM_LongChainReceive)
    ->ArgName("new_keys")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LongChainOneHopTooManyRefused(benchmark::State& state) {
    const std::vector<uint8_t> file = LongChains::LongChainFile(ChainKeys::Two, LongestChain);
    for (auto _ : state) {
        try {
            Disk::Receive(file, LongChains::Receiver, Receiving);
            state.SkipWithError("a chain one hop too long was taken");
            return;
        } catch (const TessarineException&) {
        }
    }
}
BENCHMARK(BM_LongChainOneHopTooManyRefused)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LongChainOpenStored(benchmark::State& state) {
    const std::vector<uint8_t> file = LongChains::LongChainAtRest(KeysOf(state));
    for (auto _ : state) {
        const Disk disk = Envelope::OpenStored(file, VerifyOptions::Stored);
        benchmark::DoNotOptimize(disk.Head());
    }
}
BENCHMARK(BM_LongChainOpenStored)
    ->ArgName("new_keys")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Long disks a library leaves to be checked after its start are checked here, as the window does
// on its threads; a library that opens every disk at start has none.
template <typename Opened>
void CheckWhatWaits(Opened& library) {
    if constexpr (requires { library.Waiting(); }) {
        const auto waiting = library.Waiting();
        for (const auto& disk : waiting) {
            library.Admit(disk, Opened::CheckAtRest(disk));
        }
    }
    if constexpr (requires { library.WaitingOutbox(); }) {
        const auto waiting = library.WaitingOutbox();
        for (const auto& entry : waiting) {
            library.AdmitOutgoing(entry, Opened::CheckAtRest(entry));
        }
    }
}

// A start with a hundred ordinary disks and the longest chain in the case, or in the outbox as the
// kept copy of a disk sent: how long the library takes to open (the window's first frame waits for
// it), and until every disk is there. With recorded set, the library has been opened before, and a
// home may remember what it checked; without, any such record is taken away before each start.
void BM_LongChainLibraryStart(benchmark::State& state) {
    const bool recorded = state.range(0) != 0;
    const bool inOutbox = state.range(1) != 0;
    const std::filesystem::path folder = TemporaryFolder();
    const std::vector<uint8_t> longDisk = LongChains::LongChainAtRest(ChainKeys::Two);
    {
        Library library(ReceiverHome(folder));
        for (int i = 0; i < 100; ++i) {
            library.NewDisk();
        }
        if (inOutbox) {
            std::filesystem::create_directories(library.OutgoingDir());
            WriteFile(library.OutgoingDir() / "long-chain.vimble", LongChains::LongChainFile(ChainKeys::Two, LongestChain - 1));
            WriteFile(library.OutgoingDir() / "long-chain.kept", longDisk);
        } else {
            WriteFile(library.DisksDir() / "long-chain.vimble", longDisk);
        }
    }
    if (recorded) {
        Library library(ReceiverHome(folder));
        CheckWhatWaits(library);
    }
    std::vector<double> starts;
    std::vector<double> alls;
    // Where a home keeps its record of the files it checked in full, if it keeps one.
    const std::filesystem::path record = folder / ".chain" / "app" / "verified";
    for (auto _ : state) {
        if (!recorded) {
            std::filesystem::remove(record);
        }
        const auto began = Clock::now();
        Library library(ReceiverHome(folder));
        starts.push_back(Seconds(began));
        CheckWhatWaits(library);
        alls.push_back(Seconds(began));
        if (library.Disks().size() + library.Outgoing().size() != 101) {
            state.SkipWithError("not every disk was opened");
            break;
        }
        state.SetIterationTime(starts.back());
    }
    state.counters["start_ms"] = Median(starts) * 1000;
    state.counters["all_there_ms"] = Median(alls) * 1000;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_LongChainLibraryStart)
    ->ArgNames({"recorded", "in_outbox"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The window receives the longest chain from a contact, opened as the Receive command opens it.
// Every 5 ms an event is queued to the window's thread from another thread; of those waiting while
// the disk was received, how long the longest waited is the longest a key press or a click would
// have waited. The time until the disk is in the library is the iteration's time.
void BM_LongChainWindowReceive(benchmark::State& state) {
    if (!Bench::NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application: run this benchmark alone");
        return;
    }
    const ChainKeys keys = KeysOf(state);
    const std::vector<uint8_t> file = LongChains::LongChainFile(keys, LongestChain - 1);
    std::vector<double> waits;
    std::vector<double> arrivals;
    double longestWait = 0;
    for (auto _ : state) {
        const std::filesystem::path folder = TemporaryFolder();
        {
            Library library(ReceiverHome(folder));
            library.AddContact("Sender", LongChains::Sender(keys, LongestChain - 1).Public());
            for (int i = 0; i < 6; ++i) {
                library.NewDisk();
            }
            const std::filesystem::path path = folder / "from-a-contact.vimble";
            WriteFile(path, file);
            const auto model = Caddy::CaddyModels::LoadDisk();
            Caddy::CaddyScene scene(model.Root, model.ShutterTravel, Scene::Texture::FromSharedRgb);
            scene.SetCase(Caddy::CaddyModels::LoadCase());
            MainWindow window(library, scene);
            window.resize(MainWindow::FirstWidth, MainWindow::FirstHeight);
            window.show();
            scene.SetOpen(true);
            Bench::Settle(window, 500);

            // Another thread queues an event to the window's thread every 5 ms, as the X server
            // hands it input, whatever the window's thread is doing meanwhile.
            const auto epoch = Clock::now();
            std::atomic<int64_t> startedNs{-1};
            std::atomic<int64_t> arrivedNs{-1};
            std::mutex probesLock;
            std::vector<std::pair<int64_t, int64_t>> probes; // queued, handled; guarded by probesLock
            const auto now = [&] {
                return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - epoch).count();
            };
            std::jthread prober([&](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    const int64_t queued = now();
                    QMetaObject::invokeMethod(
                        &window,
                        [&, queued] {
                            const std::lock_guard lock(probesLock);
                            probes.emplace_back(queued, now());
                        },
                        Qt::QueuedConnection);
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            });
            QTimer watch;
            watch.setInterval(5);
            QObject::connect(&watch, &QTimer::timeout, &window, [&] {
                const bool there =
                    std::any_of(library.Disks().begin(), library.Disks().end(),
                                [](const DiskPtr& disk) { return disk->Hops().size() == LongestChain; });
                if (startedNs >= 0 && arrivedNs < 0 && there) {
                    arrivedNs = now();
                    window.close();
                }
            });
            watch.start();
            window.Post([&] {
                startedNs = now();
                window.OpenFile(path);
            });
            window.Run();
            prober.request_stop();
            prober.join();
            // Events still queued when the loop ended are handled now, so that none is left
            // pointing at this iteration's variables.
            QCoreApplication::processEvents();
            const double arrived = arrivedNs < 0 ? 0 : double(arrivedNs - startedNs) / 1e9;
            std::vector<double> iterationWaits;
            {
                const std::lock_guard lock(probesLock);
                for (const auto& [queued, handled] : probes) {
                    if (startedNs >= 0 && arrivedNs >= 0 && handled >= startedNs && queued <= arrivedNs) {
                        iterationWaits.push_back(double(handled - queued) / 1e6);
                    }
                }
            }
            if (arrived == 0) {
                state.SkipWithError("the disk did not arrive");
                break;
            }
            state.SetIterationTime(arrived);
            arrivals.push_back(arrived);
            for (const double wait : iterationWaits) {
                longestWait = std::max(longestWait, wait);
            }
            waits.insert(waits.end(), iterationWaits.begin(), iterationWaits.end());
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    state.counters["input_max_ms"] = longestWait;
    state.counters["input_ms"] = Median(waits);
    state.counters["arrive_ms"] = Median(arrivals) * 1000;
}
BENCHMARK(BM_LongChainWindowReceive)
    ->ArgName("new_keys")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The window is closed while it checks the longest chain, opened as the Receive command opens it
// 300 ms before: the iteration's time runs from the close until the window has gone, its checks
// stopped and its threads joined, which is how long quitting makes the user wait.
void BM_LongChainWindowQuitWhileChecking(benchmark::State& state) {
    if (!Bench::NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application: run this benchmark alone");
        return;
    }
    const ChainKeys keys = KeysOf(state);
    const std::vector<uint8_t> file = LongChains::LongChainFile(keys, LongestChain - 1);
    std::vector<double> quits;
    for (auto _ : state) {
        const std::filesystem::path folder = TemporaryFolder();
        {
            Library library(ReceiverHome(folder));
            library.AddContact("Sender", LongChains::Sender(keys, LongestChain - 1).Public());
            const std::filesystem::path path = folder / "from-a-contact.vimble";
            WriteFile(path, file);
            const auto model = Caddy::CaddyModels::LoadDisk();
            Caddy::CaddyScene scene(model.Root, model.ShutterTravel, Scene::Texture::FromSharedRgb);
            scene.SetCase(Caddy::CaddyModels::LoadCase());
            auto window = std::make_unique<MainWindow>(library, scene);
            window->resize(MainWindow::FirstWidth, MainWindow::FirstHeight);
            window->show();
            scene.SetOpen(true);
            Bench::Settle(*window, 500);

            Clock::time_point closed;
            window->Post([&] {
                window->OpenFile(path);
                QTimer::singleShot(300, window.get(), [&] {
                    closed = Clock::now();
                    window->close();
                });
            });
            window->Run();
            window.reset();
            const double quit = Seconds(closed);
            QCoreApplication::processEvents();
            if (!library.Disks().empty()) {
                state.SkipWithError("the check ended before the window was closed");
                break;
            }
            state.SetIterationTime(quit);
            quits.push_back(quit);
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    state.counters["quit_ms"] = Median(quits) * 1000;
}
BENCHMARK(BM_LongChainWindowQuitWhileChecking)
    ->ArgName("new_keys")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);


// The window starts on a home with many long disks in the case, none of them in the record of
// files checked, beside eight short ones, as a user's case may hold after a while of receiving
// long chains. From the library's start until every disk is in the case: the most threads the
// process ran at once (sampled every millisecond; threads_before is how many it ran before), the
// window's longest wait for input once it has drawn its first frame (an X ping every 5 ms,
// tests/support/XProbe.h), and the time until all are in the case, which is the iteration's time.
// The window's own start, its case opening and first coming to rest, falls in the first seconds
// whether or not anything is checked; input_later_max_ms counts only the waits of pings sent once
// the first long disk is in the case, when only the checks and their arrivals remain.
void BM_LongChainWindowStartWithLongDisks(benchmark::State& state) {
    if (!Bench::NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application: run this benchmark alone");
        return;
    }
    const auto longDisks = size_t(state.range(0));
    const auto hops = size_t(state.range(1));
    constexpr size_t ShortDisks = 8;
    const std::filesystem::path folder = TemporaryFolder();
    {
        Library library(ReceiverHome(folder));
        for (size_t i = 0; i < ShortDisks; ++i) {
            library.NewDisk();
        }
        // Made side by side the first time, and kept for the next runs.
        std::atomic<size_t> next{0};
        std::vector<std::jthread> makers;
        for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
            makers.emplace_back([&] {
                for (size_t at = next++; at < longDisks; at = next++) {
                    // Named by its file id, as the program keeps the disks it receives.
                    const std::vector<uint8_t> file = LongChains::LongChainAtRest(hops, at);
                    const std::string fileId = Library::IdHex(Library::OpenAtRest(file, true));
                    WriteFile(library.DisksDir() / (fileId + ".vimble"), file);
                }
            });
        }
    }
    const std::filesystem::path record = folder / ".chain" / "app" / "verified";
    const size_t all = longDisks + ShortDisks;
    std::vector<double> alls;
    long mostThreads = 0;
    long threadsBefore = 0;
    double longestWait = 0;
    double longestLaterWait = 0;
    for (auto _ : state) {
        std::filesystem::remove(record);
        threadsBefore = std::max(threadsBefore, Tessarine::Testing::ThreadsOf(::getpid()));
        std::atomic<long> most{0};
        std::jthread counter([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                most = std::max(most.load(), Tessarine::Testing::ThreadsOf(::getpid()));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const auto began = Clock::now();
        double allThere = 0;
        {
            Library library(ReceiverHome(folder));
            const auto model = Caddy::CaddyModels::LoadDisk();
            Caddy::CaddyScene scene(model.Root, model.ShutterTravel, Scene::Texture::FromSharedRgb);
            scene.SetCase(Caddy::CaddyModels::LoadCase());
            MainWindow window(library, scene);
            window.resize(MainWindow::FirstWidth, MainWindow::FirstHeight);
            window.show();
            scene.SetOpen(true);
            Testing::XProbe probe(window);
            if (!probe.Open()) {
                state.SkipWithError("no X server to send input through");
                break;
            }
            int64_t firstFrame = -1;
            int64_t firstIn = -1;
            QTimer watch;
            watch.setInterval(5);
            QObject::connect(&watch, &QTimer::timeout, &window, [&] {
                if (firstFrame < 0 && window.FrameCount() > 0) {
                    firstFrame = Testing::ProbeNow();
                    probe.StartPinging(std::chrono::milliseconds(5));
                }
                if (firstIn < 0 && library.Disks().size() > ShortDisks) {
                    firstIn = Testing::ProbeNow();
                }
                if (allThere == 0 && library.Disks().size() == all) {
                    allThere = Seconds(began);
                    window.close();
                }
            });
            watch.start();
            window.Run();
            probe.StopPinging();
            const std::vector<double> waits = probe.PingWaits(std::max<int64_t>(firstFrame, 0));
            for (const double wait : waits) {
                longestWait = std::max(longestWait, wait);
            }
            for (const double wait : probe.PingWaits(firstIn < 0 ? Testing::ProbeNow() : firstIn)) {
                longestLaterWait = std::max(longestLaterWait, wait);
            }
        }
        counter.request_stop();
        counter.join();
        mostThreads = std::max(mostThreads, most.load());
        if (allThere == 0) {
            state.SkipWithError("not every disk came into the case");
            break;
        }
        state.SetIterationTime(allThere);
        alls.push_back(allThere);
    }
    state.counters["peak_threads"] = double(mostThreads);
    state.counters["threads_before"] = double(threadsBefore);
    state.counters["input_max_ms"] = longestWait;
    state.counters["input_later_max_ms"] = longestLaterWait;
    state.counters["all_there_ms"] = Median(alls) * 1000;
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_LongChainWindowStartWithLongDisks)
    ->ArgNames({"disks", "hops"})
    ->Args({30, 20'000})
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine::Win::App
