// The stamping race at the program's stamp parameters: attempts per second with 1, 2, 4 ... N
// workers next to N bare Argon2id loops on as many threads in the same run (the race's share of what
// the machine can hash, and how both scale as memory bandwidth runs out), and the time to prepare
// one send from start to file. The bare loops run twice: with libsodium, which maps fresh memory for
// every hash, and with the hasher the race's searches use, which keeps its memory from hash to hash
// within a search.

#include "app/library/StampingRace.h"
#include "core/Argon2id.h"
#include "core/Crypto.h"
#include "core/Disk.h"
#include "core/KeyPair.h"
#include "core/Stamper.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cmath>
#include <memory>
#include <sodium.h>
#include <stop_token>
#include <thread>
#include <vector>

namespace Tessarine::Win::App {
namespace {

const int Workers = StampingRace::UsableProcessors();

// Each worker's share of one measured race; the start and the last attempts of the losers are part
// of what a race costs, so they stay in the measurement.
constexpr uint64_t AttemptsPerWorker = 6;

KeyPair Key(uint8_t seed) {
    std::array<uint8_t, KeyPair::SeedSize> bytes{};
    bytes.fill(seed);
    return KeyPair(bytes);
}

const KeyPair Sender = Key(1);
const KeyPair Recipient = Key(2);

std::shared_ptr<const Disk> SmallDisk() {
    auto disk = std::make_shared<Disk>(Disk::Create(Sender, {}, 1'700'000'000));
    disk->Volume().SetReadmeText(u"A short note for the benchmark.");
    return disk;
}

void WorkerCounts(benchmark::internal::Benchmark* benchmark) {
    for (int n = 1; n < Workers; n *= 2) {
        benchmark->Arg(n);
    }
    benchmark->Arg(Workers);
}

void RaceAttempts(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const auto disk = SmallDisk();
    StampParams endless = StampParams::Default;
    endless.DifficultyBits = 256; // never found: every race is stopped after its attempts
    uint64_t attempts = 0;
    for (auto _ : state) {
        std::stop_source stop;
        std::atomic<uint64_t> highest{0};
        {
            StampingRace race(disk, Sender, Recipient.Public(), true,
                              [&](uint64_t total) {
                                  uint64_t seen = highest.load();
                                  while (seen < total && !highest.compare_exchange_weak(seen, total)) {
                                  }
                                  if (total >= AttemptsPerWorker * static_cast<uint64_t>(workers)) {
                                      stop.request_stop();
                                  }
                              },
                              stop.get_token(), {.Stamp = endless, .Workers = workers});
            try {
                race.Result();
            } catch (const OperationCancelled&) {
            }
        } // joins the workers, whose last attempts count
        attempts += highest.load();
    }
    state.SetItemsProcessed(static_cast<int64_t>(attempts));
    state.counters["per_worker"] =
        benchmark::Counter(static_cast<double>(attempts) / workers, benchmark::Counter::kIsRate);
}
BENCHMARK(RaceAttempts)
    ->Apply(WorkerCounts)
    ->ArgName("workers")
    ->MinTime(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same number of threads, each hashing the same amount with nothing around the hash.
void RawArgon2idLoops(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const StampParams params = StampParams::Default;
    Crypto::Init();
    std::atomic<bool> failed{false};
    for (auto _ : state) {
        std::vector<std::jthread> loops;
        for (int t = 0; t < threads; ++t) {
            loops.emplace_back([&, t] {
                std::array<uint8_t, Stamper::InputSize> input{};
                input.fill(static_cast<uint8_t>(t));
                Stamper::Stamp stamp;
                for (uint64_t i = 0; i < AttemptsPerWorker; ++i) {
                    ++input[Stamper::NonceOffset];
                    if (crypto_pwhash_argon2id(stamp.data(), stamp.size(),
                                               reinterpret_cast<const char*>(input.data()), input.size(),
                                               StampSalt.data(),
                                               static_cast<unsigned long long>(params.Iterations),
                                               static_cast<size_t>(params.MemoryKiB) * 1024,
                                               crypto_pwhash_argon2id_ALG_ARGON2ID13) != 0) {
                        failed = true;
                    }
                    benchmark::DoNotOptimize(stamp);
                }
            });
        }
    }
    if (failed) {
        state.SkipWithError("Argon2id could not get its memory");
    }
    const auto attempts = state.iterations() * static_cast<int64_t>(AttemptsPerWorker) * threads;
    state.SetItemsProcessed(attempts);
    state.counters["per_worker"] =
        benchmark::Counter(static_cast<double>(attempts) / threads, benchmark::Counter::kIsRate);
}
BENCHMARK(RawArgon2idLoops)
    ->Apply(WorkerCounts)
    ->ArgName("threads")
    ->MinTime(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same loops with the race's own hasher, made by each thread before its first hash as each
// search of a race makes its own: taking and first touching the memory is part of a race's cost.
void RawArgon2idHasherLoops(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const StampParams params = StampParams::Default;
    Crypto::Init();
    for (auto _ : state) {
        std::vector<std::jthread> loops;
        for (int t = 0; t < threads; ++t) {
            loops.emplace_back([&, t] {
                Crypto::Argon2idHasher hasher(params.MemoryKiB);
                std::array<uint8_t, Stamper::InputSize> input{};
                input.fill(static_cast<uint8_t>(t));
                Stamper::Stamp stamp;
                for (uint64_t i = 0; i < AttemptsPerWorker; ++i) {
                    ++input[Stamper::NonceOffset];
                    hasher.Hash(input, StampSalt, params.Iterations, stamp);
                    benchmark::DoNotOptimize(stamp);
                }
            });
        }
    }
    const auto attempts = state.iterations() * static_cast<int64_t>(AttemptsPerWorker) * threads;
    state.SetItemsProcessed(attempts);
    state.counters["per_worker"] =
        benchmark::Counter(static_cast<double>(attempts) / threads, benchmark::Counter::kIsRate);
}
BENCHMARK(RawArgon2idHasherLoops)
    ->Apply(WorkerCounts)
    ->ArgName("threads")
    ->MinTime(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

double Percentile90(const std::vector<double>& values) {
    auto sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = static_cast<size_t>(std::ceil(0.9 * static_cast<double>(sorted.size())));
    return sorted[std::max<size_t>(rank, 1) - 1];
}

// One send prepared at the program's parameters with a worker per processor, from the start of the
// race to the file: what the user waits for after pressing Enter. The number of attempts is geometric, so the
// spread matters as much as the middle; each repetition is one race.
void SendPrepare(benchmark::State& state) {
    const auto disk = SmallDisk();
    uint64_t attempts = 0;
    for (auto _ : state) {
        std::atomic<uint64_t> highest{0};
        auto race = std::make_unique<StampingRace>(
            disk, Sender, Recipient.Public(), true,
            [&](uint64_t total) {
                uint64_t seen = highest.load();
                while (seen < total && !highest.compare_exchange_weak(seen, total)) {
                }
            },
            std::stop_token{});
        const auto file = race->Result();
        benchmark::DoNotOptimize(file.data());
        // The file is ready here; the losers wind down within their current attempt.
        state.PauseTiming();
        race.reset();
        state.ResumeTiming();
        attempts += highest.load();
    }
    state.counters["attempts"] = static_cast<double>(attempts) / static_cast<double>(state.iterations());
}
BENCHMARK(SendPrepare)
    ->Iterations(1)
    ->Repetitions(150) // two to four minutes on eight processors, as busy as they are
    ->ComputeStatistics("p90", Percentile90)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine::Win::App
