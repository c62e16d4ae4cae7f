// What a screen reader's questions to the README box cost on the window's thread, for READMEs that
// fill the box in the shapes that are hardest on it: one unbroken word, hundreds of thousands of
// short paragraphs, and prose. Each question is about the middle of the text, far from what is in
// view; none may cost a pass over the whole README but the whole text's, which copies it once.

#include "bench/WindowBenchSupport.h"
#include "win/native/RichBox.h"

#include <QAccessible>
#include <QApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace Tessarine::Win::Native {
namespace {

QString Shape(int shape) {
    switch (shape) {
    case 0:
        return QString(RichBox::MaxLength, u'm');
    case 1:
        return u"ab\r"_qs.repeated(RichBox::MaxLength / 3);
    default:
        return u"Tessarine sends messages on virtual diskettes. "_qs.repeated(RichBox::MaxLength / 47);
    }
}

const char* ShapeName(int shape) { return shape == 0 ? "one_word" : shape == 1 ? "short_paragraphs" : "prose"; }

void Ask(benchmark::State& state, const std::function<void(QAccessibleTextInterface&, int middle)>& question) {
    if (!App::Bench::NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application");
        return;
    }
    QWidget window;
    window.resize(420, 320);
    RichBox box(&window);
    box.SetStyle(0x1D1D1F, 0xFFFFFF);
    box.Place(10, 10, 400, 300, true);
    window.show();
    box.SetText(Shape(int(state.range(0))));
    QApplication::processEvents();
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(box.Widget())->textInterface();
    const int middle = box.Length() / 2 + 1;
    for (auto _ : state) {
        question(*text, middle);
    }
    state.SetLabel(ShapeName(int(state.range(0))));
}

void ReadmeAccessWholeText(benchmark::State& state) {
    Ask(state, [](QAccessibleTextInterface& text, int) { benchmark::DoNotOptimize(text.text(0, -1).constData()); });
}
BENCHMARK(ReadmeAccessWholeText)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void ReadmeAccessLine(benchmark::State& state) {
    Ask(state, [](QAccessibleTextInterface& text, int middle) {
        int start = 0;
        int end = 0;
        benchmark::DoNotOptimize(text.textAtOffset(middle, QAccessible::LineBoundary, &start, &end).constData());
    });
}
BENCHMARK(ReadmeAccessLine)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void ReadmeAccessWord(benchmark::State& state) {
    Ask(state, [](QAccessibleTextInterface& text, int middle) {
        int start = 0;
        int end = 0;
        benchmark::DoNotOptimize(text.textAfterOffset(middle, QAccessible::WordBoundary, &start, &end).constData());
    });
}
BENCHMARK(ReadmeAccessWord)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

void ReadmeAccessCharacterRect(benchmark::State& state) {
    Ask(state, [](QAccessibleTextInterface& text, int middle) { benchmark::DoNotOptimize(text.characterRect(middle)); });
}
BENCHMARK(ReadmeAccessCharacterRect)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace Tessarine::Win::Native
