// What one piece of the README box costs the text engine, over every block of Unicode: a paragraph
// of a block's characters, over and over, has its first piece laid out as the box lays it out, in
// the box's font and width. A keystroke lays out the piece it lands in, and a frame a few, so the
// costliest piece of any block is what typing into it costs at worst. The box cuts its pieces by
// what they cost to shape, so no block should cost many times what plain words do.
//
// ReadmePieceCost: worst_ms is the processor time of the costliest block's piece (the least of three
// layouts), worst_block its first code point, plain_ms a piece of plain words, x_plain the one over
// the other; blocks is how many were laid out.

#include "bench/WindowBenchSupport.h"
#include "win/native/Controls.h"
#include "win/native/RichLayout.h"
#include "win/native/RichText.h"

#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <time.h>
#include <vector>

namespace Tessarine::Win::Native {
namespace {

// The width of the box's text in the window's first size.
constexpr qreal BoxWidth = 348;

int64_t ThreadCpuNow() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The least processor time, in milliseconds, of laying out the first piece of a paragraph of the
// text repeated to fill a disk.
double FirstPieceMs(QWidget& device, const QString& unit) {
    RichText text(Pfa::Left);
    RichLayout layout(text, device, [](int) { return QTextCharFormat(); });
    text.SetListener([&](int at, int removed, int added, bool) { layout.TextChanged(at, removed, added); });
    RichText::Paragraph paragraph;
    paragraph.Stretches.emplace_back(unit.repeated(qsizetype(RichLayout::PieceLength) * 4 / unit.size()),
                                     TextStyle{});
    text.Reset({paragraph}, TextStyle{}, 1'474'560);
    layout.SetFont(Controls::ControlFont());
    layout.SetWidth(BoxWidth);
    double least = 1e9;
    for (int round = 0; round < 3; ++round) {
        layout.SetWidth(-1);
        const int64_t began = ThreadCpuNow();
        layout.CaretRect(0);
        least = std::min(least, double(ThreadCpuNow() - began) / 1e6);
    }
    return least;
}

void ReadmePieceCost(benchmark::State& state) {
    if (!App::Bench::NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application");
        return;
    }
    QWidget device;
    double plain = 0;
    double worst = 0;
    char32_t worstBlock = 0;
    int blocks = 0;
    for (auto _ : state) {
        plain = FirstPieceMs(device, QStringLiteral("The quick brown fox jumps over the lazy dog. "));
        for (char32_t block = 0x80; block < 0x20000; block += 128) {
            std::vector<char32_t> assigned;
            for (char32_t c = block; c < block + 128; ++c) {
                const QChar::Category category = QChar::category(c);
                if (category != QChar::Other_NotAssigned && category != QChar::Other_Surrogate &&
                    category != QChar::Other_PrivateUse) {
                    assigned.push_back(c);
                }
            }
            if (assigned.empty()) {
                continue;
            }
            ++blocks;
            const double ms = FirstPieceMs(device, QString::fromUcs4(assigned.data(), qsizetype(assigned.size())));
            if (ms > worst) {
                worst = ms;
                worstBlock = block;
            }
        }
    }
    state.counters["plain_ms"] = plain;
    state.counters["worst_ms"] = worst;
    state.counters["worst_block"] = double(worstBlock);
    state.counters["x_plain"] = plain > 0 ? worst / plain : 0;
    state.counters["blocks"] = blocks;
}
BENCHMARK(ReadmePieceCost)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace Tessarine::Win::Native
