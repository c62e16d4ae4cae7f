// Reading a plain body and verifying its whole chain, reported per hop, at 1,000 and 10,000 hops:
// once with signatures and keys only (what the program does with the disks it keeps) and once
// recomputing every stamp at small parameters (so the stamps' share shows beside the rest).

#include "core/Disk.h"
#include "core/KeyPair.h"

#include <array>
#include <benchmark/benchmark.h>
#include <map>
#include <vector>

namespace Tessarine {
namespace {

constexpr StampParams SmallStamp{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 1};

KeyPair Key(uint8_t n) {
    std::array<uint8_t, 32> seed;
    seed.fill(n);
    return KeyPair(seed);
}

// A disk passed round a circle of five people, hops times over; built once per length.
const std::vector<uint8_t>& ChainBody(int hops) {
    static std::map<int, std::vector<uint8_t>> bodies;
    auto& body = bodies[hops];
    if (body.empty()) {
        std::vector<KeyPair> people;
        for (uint8_t n = 1; n <= 5; ++n) {
            people.push_back(Key(n));
        }
        const Disk made = Disk::Create(people[0], {}, 1'700'000'000);
        std::vector<Hop> chain;
        chain.reserve(static_cast<size_t>(hops));
        Hash head = made.Id();
        for (int i = 0; i < hops; ++i) {
            const KeyPair& from = people[static_cast<size_t>(i) % people.size()];
            const PublicKey& to = people[static_cast<size_t>(i + 1) % people.size()].Public();
            chain.push_back(Hop::Create(from, to, head, made.Volume().Hash(), made.Label().Hash(), 1'700'000'000 + i,
                                        SmallStamp));
            head = chain.back().Hash();
        }
        body = Disk(made.Genesis(), std::move(chain), made.Label(), made.Volume()).ToBytes();
    }
    return body;
}

void ReadAndVerify(benchmark::State& state, StampCheck stamps) {
    const int hops = static_cast<int>(state.range(0));
    const auto& body = ChainBody(hops);
    const VerifyOptions options{.Stamp = SmallStamp, .Stamps = stamps, .MaxHops = hops};
    for (auto _ : state) {
        SpanSource source(body);
        const Disk disk = Disk::Read(source, options.MaxHops);
        disk.Verify(options);
        benchmark::DoNotOptimize(disk.Head());
    }
    state.counters["per_hop"] =
        benchmark::Counter(static_cast<double>(hops), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}

void DiskReadVerifySignatures(benchmark::State& state) { ReadAndVerify(state, StampCheck::None); }
BENCHMARK(DiskReadVerifySignatures)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void DiskReadVerifyStamps(benchmark::State& state) { ReadAndVerify(state, StampCheck::All); }
BENCHMARK(DiskReadVerifyStamps)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The two halves of the first benchmark apart: parsing validates two keys per hop.
void DiskReadOnly(benchmark::State& state) {
    const int hops = static_cast<int>(state.range(0));
    const auto& body = ChainBody(hops);
    for (auto _ : state) {
        SpanSource source(body);
        benchmark::DoNotOptimize(Disk::Read(source, hops).Head());
    }
    state.counters["per_hop"] =
        benchmark::Counter(static_cast<double>(hops), benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(DiskReadOnly)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine
