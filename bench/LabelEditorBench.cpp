// How quickly the label editor answers the pointer: the wall time from a pointer move over the
// preview to the window's next drawn frame, while drawing with the pen and while dragging a
// picture, on a label of 20 layers (pictures, words and ink), beside the time of a frame asked for
// with nothing changed. The window is the real one at 1240 × 800 with the program's own models and
// the disk in hand. Needs a display and a widget application: run it alone, e.g.
//   scripts/session.sh build/release/bench/tessarine_bench --benchmark_filter=LabelEditor

#include "app/library/Home.h"
#include "app/library/Library.h"
#include "win/app/LabelEditor.h"
#include "win/app/MainWindow.h"
#include "win/caddy/CaddyModels.h"
#include "win/caddy/CaddyScene.h"
#include "win/scene/Texture.h"

#include "bench/WindowBenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using Bench::NeedWidgets;
using Bench::NoSecretStore;

constexpr size_t LayerCount = 20;

// A photo-like picture: a smooth gradient, so that it compresses and filters like a real one.
std::shared_ptr<Scene::Texture> Photo(int width, int height, int seed) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t((x * 255 / width + seed * 40) & 0xFF);
            p[1] = uint8_t((y * 255 / height + seed * 70) & 0xFF);
            p[2] = uint8_t(((x + y) * 127 / (width + height) + seed * 20) & 0xFF);
            p[3] = 255;
        }
    }
    return std::make_shared<Scene::Texture>(width, height, std::move(pixels));
}

struct EditorWindow {
    std::filesystem::path Folder;
    std::unique_ptr<Library> Shelf;
    std::unique_ptr<Caddy::CaddyScene> Case;
    std::unique_ptr<MainWindow> Window;
    std::shared_ptr<LabelEditor> Editor;

    static std::unique_ptr<EditorWindow> Make() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return nullptr;
        }
        auto made = std::make_unique<EditorWindow>();
        made->Folder = pattern;
        made->Shelf = std::make_unique<Library>(
            Home(std::make_shared<NoSecretStore>(),
                 HomeEnvironment{(made->Folder / ".bench").string(), made->Folder, made->Folder}));
        for (int i = 0; i < 6; ++i) {
            made->Shelf->NewDisk();
        }
        const auto model = Caddy::CaddyModels::LoadDisk();
        made->Case = std::make_unique<Caddy::CaddyScene>(model.Root, model.ShutterTravel,
                                                         Scene::Texture::FromSharedRgb);
        made->Case->SetCase(Caddy::CaddyModels::LoadCase());
        made->Window = std::make_unique<MainWindow>(*made->Shelf, *made->Case);
        made->Window->resize(1240, 800);
        made->Window->show();
        made->Case->SetOpen(true);
        made->Window->TakeIntoHand(Library::IdHex(*made->Shelf->Disks().at(0)));
        made->Window->EditLabel();
        made->Editor = std::dynamic_pointer_cast<LabelEditor>(made->Window->OpenedSheet());
        if (made->Editor == nullptr) {
            return nullptr;
        }
        // Pictures, words and ink strokes taking turns: every stroke after a picture or words
        // starts an ink layer of its own, ending on an ink layer the pen draws on.
        Sticker& sticker = made->Editor->GetSticker();
        for (int i = 0; sticker.Layers.size() < LayerCount; ++i) {
            switch ((i + 1) % 3) {
            case 0:
                sticker.AddPicture(Photo(640, 480, i));
                sticker.Selected->Scale = 0.4f;
                sticker.Selected->X = float(60 + (i * 37) % 200);
                sticker.Selected->Y = float(110 + (i * 53) % 180);
                sticker.Selected->Rotation = float(i) * 0.2f;
                break;
            case 1:
                sticker.AddFrontWords(QStringLiteral("Words number ") + QString::number(i));
                break;
            default:
                sticker.LastPoint.reset();
                for (int s = 0; s < 12; ++s) {
                    sticker.DrawTo(QPointF(20 + s * 20, 90 + (i * 11) % 200 + (s % 2) * 8));
                }
                sticker.LastPoint.reset();
                break;
            }
        }
        sticker.Selected = nullptr;
        made->Editor->ChoosePen();
        made->Settle();
        return made;
    }

    ~EditorWindow() {
        if (Window) {
            Window->close();
        }
        Editor.reset();
        Window.reset();
        Case.reset();
        Shelf.reset();
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    bool NextFrame() const { return Bench::NextFrame(*Window, 1); }

    void Settle() const { Bench::Settle(*Window, 300); }

    void Mouse(QEvent::Type type, QPointF at) const {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, Window->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        QCoreApplication::sendEvent(Window.get(), &event);
    }

    QPointF OnPreview(QPointF label) const { return Editor->PreviewRect().topLeft() + label * LabelEditor::PixelDips; }
};

double Percentile(std::vector<double> values, int percent) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(percent) / 100)];
}

enum class Gesture { Rest, Pen, Drag };

// Each iteration: one pointer move (or, at rest, one request for a frame), then the wait for the
// frame it brings. The iteration's time is that wall time; the window's own measure of the frame is
// reported beside it.
void RunGesture(benchmark::State& state, Gesture gesture) {
    if (!NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application: run this benchmark alone");
        return;
    }
    const auto bench = EditorWindow::Make();
    if (!bench) {
        state.SkipWithError("the label editor could not be opened");
        return;
    }
    MainWindow& window = *bench->Window;
    LabelEditor& editor = *bench->Editor;
    Sticker& sticker = editor.GetSticker();
    Sticker::Layer* dragged = nullptr;
    if (gesture == Gesture::Drag) {
        editor.ChooseMove();
        // The topmost picture, which nothing else can cover.
        for (auto layer = sticker.Layers.rbegin(); layer != sticker.Layers.rend() && dragged == nullptr; ++layer) {
            if (dynamic_cast<Sticker::Picture*>(layer->get()) != nullptr) {
                dragged = layer->get();
            }
        }
        bench->Settle();
        bench->Mouse(QEvent::MouseButtonPress, bench->OnPreview({dragged->X, dragged->Y}));
        if (sticker.Selected != dragged) {
            state.SkipWithError("the picture was not picked up");
            return;
        }
    } else if (gesture == Gesture::Pen) {
        bench->Mouse(QEvent::MouseButtonPress, bench->OnPreview({40, 150}));
    }
    bench->NextFrame();

    QElapsedTimer wall;
    std::vector<double> latencies;
    std::vector<double> frames;
    const uint64_t rendersBefore = editor.RenderCount();
    int missed = 0;
    int step = 0;
    for (auto _ : state) {
        ++step;
        // Back and forth across the front, a few pixels per event, as a hand moves.
        const double phase = std::fmod(step * 0.02, 2.0);
        const double along = phase < 1 ? phase : 2 - phase;
        const QPointF label(40 + along * 240, 150 + 60 * std::sin(step * 0.05));
        wall.start();
        if (gesture == Gesture::Rest) {
            window.Invalidate();
        } else {
            bench->Mouse(QEvent::MouseMove, bench->OnPreview(label));
        }
        if (!bench->NextFrame()) {
            ++missed;
        }
        const double seconds = double(wall.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        latencies.push_back(seconds);
        frames.push_back(window.LastFrameSeconds());
    }
    if (gesture != Gesture::Rest) {
        bench->Mouse(QEvent::MouseButtonRelease, bench->OnPreview({40, 150}));
    }
    state.counters["median_ms"] = Percentile(latencies, 50) * 1000;
    state.counters["p95_ms"] = Percentile(latencies, 95) * 1000;
    state.counters["frame_median_ms"] = Percentile(frames, 50) * 1000;
    state.counters["renders"] = double(editor.RenderCount() - rendersBefore);
    state.counters["layers"] = double(sticker.Layers.size());
    state.counters["missed"] = missed;
}

void BM_LabelEditorFrameAtRest(benchmark::State& state) { RunGesture(state, Gesture::Rest); }
void BM_LabelEditorPenMoveToFrame(benchmark::State& state) { RunGesture(state, Gesture::Pen); }
void BM_LabelEditorDragMoveToFrame(benchmark::State& state) { RunGesture(state, Gesture::Drag); }

BENCHMARK(BM_LabelEditorFrameAtRest)->Iterations(150)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelEditorPenMoveToFrame)->Iterations(150)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LabelEditorDragMoveToFrame)->Iterations(150)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine::Win::App
