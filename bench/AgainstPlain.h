#pragma once
// Worst cases of a reader beside plain input of the same size, in one run: each benchmark reads
// its input in the timed loop and reports how many times longer a read takes than one of the plain
// input (timed just before, best of a few), and the largest growth of the resident set during a
// read.

#include "tests/support/ProcessStatus.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <fstream>
#include <string>

namespace Tessarine::Bench {

inline long StatusKiB(const std::string& field) { return Testing::ProcessStatus(field) / 1024; }

// Seconds of the fastest of a few calls.
template <class Read>
double BestSeconds(const Read& read, int tries = 3) {
    double best = 1e300;
    for (int i = 0; i < tries; ++i) {
        const auto start = std::chrono::steady_clock::now();
        read();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Counters: x_plain, a read's mean time over the plain read's; peak_MiB, the resident set's growth.
template <class Read, class ReadPlain>
void AgainstPlain(benchmark::State& state, const Read& read, const ReadPlain& readPlain) {
    const double plain = BestSeconds(readPlain);
    double seconds = 0;
    double peakMiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream("/proc/self/clear_refs") << "5";
        const long before = StatusKiB("VmRSS:");
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        read();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        peakMiB = std::max(peakMiB, static_cast<double>(StatusKiB("VmHWM:") - before) / 1024);
        state.ResumeTiming();
    }
    state.counters["x_plain"] = seconds / static_cast<double>(state.iterations()) / plain;
    state.counters["plain_ms"] = plain * 1000;
    state.counters["peak_MiB"] = peakMiB;
}

} // namespace Tessarine::Bench
