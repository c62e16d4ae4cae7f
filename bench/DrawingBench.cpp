// The label routines as the label editor runs them on every pointer move and every save, and one
// overlay frame as the main window draws it.
#include "win/app/Sticker.h"
#include "win/render/Canvas.h"
#include "win/render/LabelArt.h"
#include "win/render/Overlay.h"
#include "win/scene/Texture.h"

#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include <numbers>

using namespace Tessarine::Win::Render;
using Tessarine::Win::Scene::Texture;

namespace {

// Fonts need a GUI application; the benchmarks share one, without a display.
void NeedGui() {
    static int argc = 1;
    static char name[] = "tessarine_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* application = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

std::shared_ptr<Texture> Photo(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = uint8_t(i >> 4), pixels[i + 1] = uint8_t(i >> 10), pixels[i + 2] = uint8_t(i >> 7), pixels[i + 3] = 255;
    }
    return std::make_shared<Texture>(width, height, std::move(pixels));
}

const QString sentence = "here are the photographs from the lake and the recipe you asked for";

void BM_FreshLabel(benchmark::State& state) {
    NeedGui();
    Canvas canvas;
    for (auto _ : state) {
        LabelArt::FreshLabel(canvas, 0xFBF6E9);
    }
}
BENCHMARK(BM_FreshLabel);

void BM_InkSegment(benchmark::State& state) {
    NeedGui();
    Canvas canvas;
    const bool thick = state.range(0) != 0;
    double x = 40;
    for (auto _ : state) {
        LabelArt::InkSegment(canvas, QPointF(x, 150), QPointF(x + 6, 154), 0x1F3A93, thick);
        x = x > 280 ? 40 : x + 3;
    }
}
BENCHMARK(BM_InkSegment)->Arg(0)->Arg(1);

void BM_DrawWords(benchmark::State& state) {
    NeedGui();
    Canvas canvas;
    Canvas::Painter painter(canvas);
    const float angle = float(state.range(0)) / 100;
    for (auto _ : state) {
        LabelArt::DrawWords(painter, sentence, 28, 0x1D3557, QPointF(160, 180), angle);
    }
}
BENCHMARK(BM_DrawWords)->Arg(0)->Arg(20);

void BM_Measure(benchmark::State& state) {
    NeedGui();
    for (auto _ : state) {
        benchmark::DoNotOptimize(LabelArt::Measure(sentence, 28));
    }
}
BENCHMARK(BM_Measure);

// The sentence repeated to the length in UTF-16 code units: a block of words as long as a label's
// sidecar may bring (Sticker::MaxWordsLength) and beyond.
QString WordsOfLength(int64_t length) {
    QString text;
    while (text.size() < length) {
        text += sentence + QChar(' ');
    }
    text.truncate(qsizetype(length));
    return text;
}

// What each change of a label costs for one block of words: drawing it.
void BM_DrawLongWords(benchmark::State& state) {
    NeedGui();
    const QString text = WordsOfLength(state.range(0));
    Canvas canvas;
    Canvas::Painter painter(canvas);
    for (auto _ : state) {
        LabelArt::DrawWords(painter, text, 28, 0x1D3557, QPointF(160, 180), 0.2f);
    }
}
BENCHMARK(BM_DrawLongWords)
    ->Arg(Tessarine::Win::App::Sticker::MaxWordsLength / 10)
    ->Arg(Tessarine::Win::App::Sticker::MaxWordsLength)
    ->Arg(Tessarine::Win::App::Sticker::MaxWordsLength * 10)
    ->Unit(benchmark::kMillisecond);

// What each press over the label costs for one block of words: measuring it to pick it.
void BM_MeasureLongWords(benchmark::State& state) {
    NeedGui();
    const QString text = WordsOfLength(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(LabelArt::Measure(text, 28));
    }
}
BENCHMARK(BM_MeasureLongWords)
    ->Arg(Tessarine::Win::App::Sticker::MaxWordsLength / 10)
    ->Arg(Tessarine::Win::App::Sticker::MaxWordsLength)
    ->Arg(Tessarine::Win::App::Sticker::MaxWordsLength * 10)
    ->Unit(benchmark::kMillisecond);

// A block being sized asks for its words at a new size at every step of the pointer.
void BM_MeasureAtEverySize(benchmark::State& state) {
    NeedGui();
    float size = 28;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LabelArt::Measure(sentence, size));
        size = size > 100 ? 28 : size + 0.37f;
    }
}
BENCHMARK(BM_MeasureAtEverySize);

void BM_DrawBand(benchmark::State& state) {
    NeedGui();
    Canvas canvas;
    for (auto _ : state) {
        LabelArt::DrawBand(canvas, "Summer letters", 0x264653, 0xF4F1DE);
    }
}
BENCHMARK(BM_DrawBand);

void BM_DrawPicture(benchmark::State& state) {
    NeedGui();
    const QImage bitmap = LabelArt::Bitmap(*Photo(1024, 768));
    Canvas canvas;
    Canvas::Painter painter(canvas);
    for (auto _ : state) {
        LabelArt::DrawPicture(painter, bitmap, QPointF(160, 190), QSizeF(200, 150), 0.2f);
    }
}
BENCHMARK(BM_DrawPicture);

void BM_Downscale(benchmark::State& state) {
    NeedGui();
    const auto photo = Photo(4000, 3000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LabelArt::Downscale(photo, 1024));
    }
}
BENCHMARK(BM_Downscale)->Unit(benchmark::kMillisecond);

void BM_LabelBytes(benchmark::State& state) {
    NeedGui();
    std::vector<uint8_t> label(LabelArt::RgbBytes, 0x7F);
    for (auto _ : state) {
        benchmark::DoNotOptimize(LabelArt::ToRgb(*LabelArt::FromRgb(label)));
    }
}
BENCHMARK(BM_LabelBytes);

// A sticker's flattening: the base, then 20 layers bottom first (ink canvases, pictures and word
// blocks in turn), read back as a texture.
void BM_StickerRender20(benchmark::State& state) {
    NeedGui();
    Canvas base;
    LabelArt::FreshLabel(base, 0xFFF8DC);
    LabelArt::DrawBand(base, "Summer letters", 0x264653, 0xF4F1DE);
    std::vector<Canvas> inks(7);
    for (size_t i = 0; i < inks.size(); ++i) {
        for (int s = 0; s < 30; ++s) {
            LabelArt::InkSegment(inks[i], QPointF(20 + s * 9, 100 + double(i) * 25), QPointF(29 + s * 9, 104 + double(i) * 25),
                                 0x1F3A93, s % 2 == 0);
        }
    }
    const auto photo = LabelArt::Downscale(Photo(1600, 1200), 1024);
    for (auto _ : state) {
        Canvas canvas;
        {
            Canvas::Painter painter(canvas);
            painter.drawImage(QPointF(0, 0), base.Image());
            std::vector<QImage> bitmaps;
            for (int layer = 0; layer < 20; ++layer) {
                const float angle = float(layer) * 0.3f;
                const QPointF centre(60 + (layer % 5) * 50, 100 + (layer / 5) * 50);
                switch (layer % 3) {
                case 0: painter.drawImage(QPointF(0, 0), inks[size_t(layer / 3)].Image()); break;
                case 1:
                    bitmaps.push_back(LabelArt::Bitmap(*photo));
                    LabelArt::DrawPicture(painter, bitmaps.back(), centre, QSizeF(120, 90), angle);
                    break;
                default: LabelArt::DrawWords(painter, "hello from the lake", 28, 0x1D3557, centre, angle); break;
                }
            }
        }
        benchmark::DoNotOptimize(canvas.ToTexture());
    }
}
BENCHMARK(BM_StickerRender20)->Unit(benchmark::kMillisecond);

// One overlay frame at 1920 × 1080: a toolbar of six icon buttons with labels, a sheet card with
// a dozen text lines, and the 400 × 400 label preview.
void BM_OverlayFrame(benchmark::State& state) {
    NeedGui();
    Overlay overlay;
    overlay.Scale = 1.5f;
    const auto label = Photo(320, 320);
    const char32_t icons[] = {Icon::NewDisk, Icon::Receive, Icon::Send, Icon::Contacts, Icon::Key, Icon::More};
    for (auto _ : state) {
        overlay.Begin(QSize(1920, 1080));
        overlay.FillRect(QRectF(0, 0, 1280, 46), Color{0.95f, 0.95f, 0.94f, 0.78f});
        for (int i = 0; i < 6; ++i) {
            const QRectF button(500 + i * 120, 8, 110, 30);
            overlay.FillRoundedRect(button, 15, Color{0.9f, 0.89f, 0.87f, 1});
            overlay.DrawIcon(icons[i], QRectF(button.x() + 8, 8, 18, 30), 14, Color{0.11f, 0.11f, 0.12f, 1});
            overlay.DrawText("Contacts", QRectF(button.x() + 30, 8, 76, 30), 13, Color{0.11f, 0.11f, 0.12f, 1}, 400,
                             TextAlign::Leading, ParagraphAlign::Center);
        }
        overlay.FillRect(QRectF(0, 0, 1280, 720), Color{0, 0, 0, 0.25f});
        overlay.FillRoundedRect(QRectF(250, 80, 780, 560), 12, Color{0.98f, 0.98f, 0.97f, 1});
        overlay.DrawTexture(*label, QRectF(270, 130, 400, 400));
        for (int line = 0; line < 12; ++line) {
            overlay.DrawText(sentence, QRectF(690, 130 + line * 30, 320, 28), 13, Color{0.11f, 0.11f, 0.12f, 1});
        }
        overlay.End();
        benchmark::DoNotOptimize(overlay.Target().constBits());
    }
}
BENCHMARK(BM_OverlayFrame)->Unit(benchmark::kMillisecond);

} // namespace
