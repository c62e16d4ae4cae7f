// Disk files: sending and receiving a full disk, and what hostile files cost to refuse. Send and
// receive run once per repetition, so their median and 90th percentile are over single calls. Peak
// memory is the growth of the process's resident set over one run (the kernel's high-water mark,
// reset before each run), reported as the counter peak_MiB.

#include "bench/AgainstPlain.h"
#include "core/Disk.h"
#include "core/Envelope.h"
#include "core/KeyPair.h"
#include "core/TessarineException.h"
#include "core/Wrappers.h"
#include "tests/support/Bombs.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <fstream>
#include <string>

namespace Tessarine {
namespace {

using Testing::MiB;

// Runs the operation once per iteration and reports the largest growth of the resident set seen.
template <class Operation>
void MeasurePeak(benchmark::State& state, Operation&& operation) {
    double peakMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = Bench::StatusKiB("VmRSS:");
        state.ResumeTiming();
        operation();
        state.PauseTiming();
        peakMiB = std::max(peakMiB, static_cast<double>(Bench::StatusKiB("VmHWM:") - before) / 1024);
        state.ResumeTiming();
    }
    state.counters["peak_MiB"] = peakMiB;
}

void ExpectRefusal(benchmark::State& state, const auto& operation) {
    try {
        operation();
        state.SkipWithError("the bomb was not refused");
    } catch (const TessarineException&) {
    }
}

// A zip entry of one gibibyte of zeros whose headers claim 1,000 bytes: the copy must stop at 64 MiB.
void UnwrapZipBombUnderstated(benchmark::State& state) {
    Testing::DeflateWriter writer;
    writer.AddZeros(1024);
    const auto zip = Testing::ZipOfOneEntry("bomb.vimble", writer.Finish(), 1000);
    MeasurePeak(state, [&] { ExpectRefusal(state, [&] { Wrappers::Unwrap(zip); }); });
    state.counters["zip_KiB"] = static_cast<double>(zip.size()) / 1024;
}
BENCHMARK(UnwrapZipBombUnderstated)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same entry declaring its true size: refused before anything is inflated.
void UnwrapZipBombDeclared(benchmark::State& state) {
    Testing::DeflateWriter writer;
    writer.AddZeros(1024);
    const auto zip = Testing::ZipOfOneEntry("bomb.vimble", writer.Finish(), 0xFFFFFFFF);
    MeasurePeak(state, [&] { ExpectRefusal(state, [&] { Wrappers::Unwrap(zip); }); });
}
BENCHMARK(UnwrapZipBombDeclared)->Unit(benchmark::kMillisecond)->Iterations(5);

KeyPair Key(uint8_t fill) {
    std::array<uint8_t, 32> seed;
    seed.fill(fill);
    return KeyPair(seed);
}

const KeyPair Ann = Key(1);
const KeyPair Ben = Key(2);

// A disk filled to its last byte with random attachments, which DEFLATE cannot shrink, under a
// label of noise: the largest payload a sender ever compresses, seals and writes.
const Disk& FullDisk() {
    static const Disk disk = [] {
        std::vector<uint8_t> pixels(Label::PixelsSize);
        Crypto::RandomBytes(pixels);
        Disk made = Disk::Create(Ann, pixels, 1'700'000'000);
        made.Volume().SetReadmeText(u"Everything fits.");
        for (int i = 0; made.Volume().Free() > 0; ++i) {
            std::vector<uint8_t> data(static_cast<size_t>(std::min<int64_t>(made.Volume().Free(), 200'000)));
            Crypto::RandomBytes(data);
            made.Volume().Put("part-" + std::to_string(i) + ".bin", data, 1'700'000'000);
        }
        return made;
    }();
    return disk;
}

double P90(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<size_t>(0.9 * static_cast<double>(sorted.size() - 1) + 0.5)];
}

// One difficulty bit below anything: a single cheap attempt, so the send is all serialising,
// compressing, sealing and signing.
constexpr StampParams NoRealStamp{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 0};

void SendFullDisk(benchmark::State& state, const StampParams& stamp) {
    const Disk& disk = FullDisk();
    for (auto _ : state) {
        benchmark::DoNotOptimize(disk.Send(Ann, Ben.Public(), {.Stamp = stamp}));
    }
}
BENCHMARK_CAPTURE(SendFullDisk, StampExcluded, NoRealStamp)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p90", P90);
BENCHMARK_CAPTURE(SendFullDisk, StampDefault, StampParams::Default)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p90", P90);

// The app's receiving options: the envelope hop's stamp at the default parameters, none of the
// stored chain's.
void ReceiveFullDisk(benchmark::State& state, StampCheck stamps) {
    // Made once: every repetition would otherwise search for a stamp first.
    static const auto file = FullDisk().Send(Ann, Ben.Public(), {.Stamp = StampParams::Default});
    for (auto _ : state) {
        benchmark::DoNotOptimize(Disk::Receive(file, Ben, {.Stamps = stamps}));
    }
}
BENCHMARK_CAPTURE(ReceiveFullDisk, StampLatest, StampCheck::Latest)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p90", P90);
BENCHMARK_CAPTURE(ReceiveFullDisk, StampNone, StampCheck::None)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("p90", P90);

// A disk file at rest whose payload inflates to the disk's body followed by a gibibyte of zeros:
// refused after the first zero, having inflated nothing more.
void OpenDeflateBomb(benchmark::State& state) {
    Testing::DeflateWriter writer;
    writer.Add(Disk::Create(Ann, {}, 0).ToBytes());
    writer.AddZeros(1024);
    const auto compressed = writer.Finish();
    auto file = Envelope::Write(std::nullopt, {}, false);
    file.resize(Envelope::HeaderSize);
    for (size_t i = 0; i < 4; ++i) {
        file[12 + i] = static_cast<uint8_t>(compressed.size() >> (8 * i));
    }
    file.insert(file.end(), compressed.begin(), compressed.end());
    MeasurePeak(state,
                [&] { ExpectRefusal(state, [&] { Envelope::OpenStored(file, VerifyOptions::Stored); }); });
    state.counters["file_KiB"] = static_cast<double>(file.size()) / 1024;
}
BENCHMARK(OpenDeflateBomb)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
} // namespace Tessarine
