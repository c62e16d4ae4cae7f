// Disk files: the time to unwrap hostile input, and the memory it costs. Peak memory is the growth
// of the process's resident set over one run (the kernel's high-water mark, reset before each run),
// reported as the counter peak_MiB.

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

long StatusKiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == field) {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return 0;
}

// Runs the operation once per iteration and reports the largest growth of the resident set seen.
template <class Operation>
void MeasurePeak(benchmark::State& state, Operation&& operation) {
    double peakMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = StatusKiB("VmRSS:");
        state.ResumeTiming();
        operation();
        state.PauseTiming();
        peakMiB = std::max(peakMiB, static_cast<double>(StatusKiB("VmHWM:") - before) / 1024);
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

} // namespace
} // namespace Tessarine
