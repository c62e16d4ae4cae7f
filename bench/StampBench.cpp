// Attempts per second of the stamping race with 1, 2, 4 ... N threads mining at once (N = the
// processors), next to bare libsodium Argon2id with the same parameters in the same run: the ratio
// is what the nonce search costs on top of the library, and the thread counts show where memory
// bandwidth, not the processor count, stops the race from getting faster.

#include "core/Crypto.h"
#include "core/Stamper.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <stop_token>
#include <thread>
#include <vector>

namespace Tessarine {
namespace {

const int Processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

// Stopping a search costs one exception; spread it over a few attempts as a real race would.
constexpr uint64_t AttemptsPerSearch = 4;

std::vector<uint8_t> HopSignedBytes(int thread) {
    return std::vector<uint8_t>(Stamper::InputSize, static_cast<uint8_t>(thread + 1));
}

void RawArgon2id(benchmark::State& state) {
    Crypto::Init(); // lets libsodium pick its fastest Argon2 code, as Stamper gets it
    const StampParams params = StampParams::Default;
    auto input = HopSignedBytes(state.thread_index());
    Stamper::Stamp stamp;
    for (auto _ : state) {
        ++input[Stamper::NonceOffset];
        if (crypto_pwhash_argon2id(stamp.data(), stamp.size(), reinterpret_cast<const char*>(input.data()),
                                   input.size(), StampSalt.data(), static_cast<unsigned long long>(params.Iterations),
                                   static_cast<size_t>(params.MemoryKiB) * 1024,
                                   crypto_pwhash_argon2id_ALG_ARGON2ID13) != 0) {
            state.SkipWithError("Argon2id could not get its memory");
            break;
        }
        benchmark::DoNotOptimize(stamp);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(RawArgon2id)->ThreadRange(1, Processors)->UseRealTime();

// One attempt without the search around it: separates the search's cost from the hash's.
void StamperCompute(benchmark::State& state) {
    auto input = HopSignedBytes(state.thread_index());
    for (auto _ : state) {
        ++input[Stamper::NonceOffset];
        benchmark::DoNotOptimize(Stamper::Compute(input, StampParams::Default));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(StamperCompute)->UseRealTime();

void StamperMine(benchmark::State& state) {
    // No stamp has 256 leading zero bits: every search runs until it is stopped.
    StampParams params = StampParams::Default;
    params.DifficultyBits = 256;
    auto input = HopSignedBytes(state.thread_index());
    for (auto _ : state) {
        std::stop_source stop;
        try {
            Stamper::Mine(input, params, stop.get_token(), [&](uint64_t attempts) {
                if (attempts == AttemptsPerSearch) {
                    stop.request_stop();
                }
            });
        } catch (const OperationCancelled&) {
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * AttemptsPerSearch));
}
BENCHMARK(StamperMine)->ThreadRange(1, Processors)->UseRealTime();

} // namespace
} // namespace Tessarine
