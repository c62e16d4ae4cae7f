// Reading and writing a README that fills a whole disk: formatted paragraphs with links, colours and
// non-ASCII text, about 1.4 MB of RTF; and reading the hostile READMEs of a whole disk beside plain
// text of the same size.

#include "bench/AgainstPlain.h"
#include "core/Rtf.h"
#include "tests/support/HostileRtf.h"

#include <benchmark/benchmark.h>

namespace Tessarine {
namespace {

// Alignment cycles through the first three RtfAlignment values, so every paragraph carries the
// same five runs.
RtfDocument FullDiskReadme() {
    constexpr size_t TargetBytes = 1400000;
    const RtfRun plain(u"Tessarine sends messages on virtual diskettes, caf\u00e9 \u2014 ", false, false,
                       false, false, 24, std::nullopt, std::nullopt);
    const std::vector<RtfRun> runs = {
        plain,
        plain.WithText(u"bold and red").WithBold(true).WithColor(RtfColor{192, 57, 43}),
        plain.WithText(u" then {braces}\tand a tab, "),
        plain.WithText(u"a link").WithUnderline(true).WithLink(u"https://example.org/readme"),
        plain.WithText(u" and large italic text.").WithItalic(true).WithSize(36),
    };
    // Writing two paragraphs minus writing one cancels the document's fixed header and tables,
    // leaving the bytes one paragraph adds; if that is 350, for instance, 1400000 / 350 gives 4000
    // paragraphs.
    const size_t perParagraph =
        Rtf::Write(RtfDocument(std::vector<RtfParagraph>(2, RtfParagraph(RtfAlignment::Left, runs)))).size() -
        Rtf::Write(RtfDocument({RtfParagraph(RtfAlignment::Left, runs)})).size();
    std::vector<RtfParagraph> paragraphs;
    for (size_t i = 0; i < TargetBytes / perParagraph; ++i) {
        paragraphs.emplace_back(static_cast<RtfAlignment>(i % 3), runs);
    }
    return RtfDocument(std::move(paragraphs));
}

// Built on first use and kept, so the document's construction is never inside a timed loop and
// both benchmarks use the same README.
const RtfDocument& Readme() {
    static const RtfDocument document = FullDiskReadme();
    return document;
}

void RtfWrite(benchmark::State& state) {
    const RtfDocument& readme = Readme();
    // Every write of the same document gives the same size, so the last one stands for all
    // iterations when bytes processed are counted.
    size_t bytes = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> rtf = Rtf::Write(readme);
        bytes = rtf.size();
        benchmark::DoNotOptimize(rtf.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["rtf_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(RtfWrite)->Unit(benchmark::kMillisecond);

void RtfParse(benchmark::State& state) {
    // Written once before the loop, so only Rtf::Parse is timed.
    const std::vector<uint8_t> rtf = Rtf::Write(Readme());
    for (auto _ : state) {
        RtfDocument document = Rtf::Parse(rtf);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rtf.size()));
    state.counters["rtf_bytes"] = static_cast<double>(rtf.size());
}
BENCHMARK(RtfParse)->Unit(benchmark::kMillisecond);

// RtfParseHostile/<case>: x_plain is the time over that of the plain README of the same size.
const bool hostileRegistered = [] {
    // Runs during static initialisation, registering one benchmark per hostile case before the
    // benchmark main starts.
    for (const Testing::HostileRtf& hostile : Testing::HostileReadmes()) {
        benchmark::RegisterBenchmark(
            (std::string("RtfParseHostile/") + hostile.name).c_str(),
            [&hostile](benchmark::State& state) {
                // The first hostile case, made at the same ReadmeBytes size, serves as the plain
                // baseline for every case.
                const std::vector<uint8_t> plain =
                    Testing::Bytes(Testing::HostileReadmes().front().make(Testing::ReadmeBytes));
                const std::vector<uint8_t> rtf = Testing::Bytes(hostile.make(Testing::ReadmeBytes));
                size_t runs = 0;
                Bench::AgainstPlain(
                    state,
                    [&] {
                        const RtfDocument document = Rtf::Parse(rtf);
                        // Reset on each timed call so the counter reports the runs of one parse,
                        // not a total over iterations.
                        runs = 0;
                        for (const RtfParagraph& paragraph : document.Paragraphs()) {
                            runs += paragraph.Runs().size();
                        }
                    },
                    [&] { benchmark::DoNotOptimize(Rtf::Parse(plain)); });
                state.counters["runs"] = static_cast<double>(runs);
                state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rtf.size()));
            })
            ->Unit(benchmark::kMillisecond);
    }
    // The value only exists so the lambda runs at start-up.
    return true;
}();

} // namespace
} // namespace Tessarine
