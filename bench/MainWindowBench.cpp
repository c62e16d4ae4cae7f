// Frame time of the running main window: the program's own diskette and case models, twelve disks,
// the window at its first size of 1240 × 800, and the case kept flipping so that every frame is
// drawn while it moves. The reported time is the window's own measure of each frame (LastFrameSeconds:
// the scene, the overlay and the composite, as paintGL issues them; a software rasteriser may still
// be drawing them when it returns); "interval" is the wall time from one frame to the next, which
// includes the driver finishing the frame and Qt showing it, and is what a user sees.
// Needs a display and a widget application: run it alone, e.g.
//   scripts/session.sh build/release/bench/tessarine_bench --benchmark_filter=MainWindow

#include "app/library/Home.h"
#include "app/library/Library.h"
#include "app/library/SecretStore.h"
#include "win/app/MainWindow.h"
#include "win/caddy/CaddyModels.h"
#include "win/caddy/CaddyScene.h"
#include "win/scene/Texture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include "bench/WindowBenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using Bench::NeedWidgets;
using Bench::NoSecretStore;

// A profile home in a temporary folder with disks in it, the program's own models, and the window
// shown at a size; everything is removed again when it goes.
struct BenchWindow {
    std::filesystem::path Folder;
    std::unique_ptr<Library> Shelf;
    std::unique_ptr<Caddy::CaddyScene> Case;
    std::unique_ptr<MainWindow> Window;

    // Empty when no temporary folder could be made.
    // beforeWindow runs on the library before the window subscribes to it.
    static std::unique_ptr<BenchWindow> Make(int disks, int width, int height,
                                             const std::function<void(Library&)>& beforeWindow = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return nullptr;
        }
        auto made = std::make_unique<BenchWindow>();
        made->Folder = pattern;
        // Stamps as cheap as they come: sends made here only fill the outbox.
        made->Shelf = std::make_unique<Library>(
            Home(std::make_shared<NoSecretStore>(),
                 HomeEnvironment{(made->Folder / ".bench").string(), made->Folder, made->Folder}),
            StampParams{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 0});
        for (int i = 0; i < disks; ++i) {
            made->Shelf->NewDisk();
        }
        if (beforeWindow) {
            beforeWindow(*made->Shelf);
        }
        const auto model = Caddy::CaddyModels::LoadDisk();
        made->Case = std::make_unique<Caddy::CaddyScene>(model.Root, model.ShutterTravel,
                                                         Scene::Texture::FromSharedRgb);
        made->Case->SetCase(Caddy::CaddyModels::LoadCase());
        made->Window = std::make_unique<MainWindow>(*made->Shelf, *made->Case);
        made->Window->resize(width, height);
        made->Window->show();
        made->Case->SetOpen(true);
        return made;
    }

    ~BenchWindow() {
        if (Window) {
            Window->close();
        }
        Window.reset();
        Case.reset();
        Shelf.reset();
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    // A frame more; false after two seconds without one.
    bool NextFrame() const { return Bench::NextFrame(*Window, 5); }

    // Lets the case come to rest: frames until none has come for a quarter of a second.
    void Settle() const { Bench::Settle(*Window, 250); }

    void MouseMove(QPointF at) const {
        QMouseEvent event(QEvent::MouseMove, at, Window->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(Window.get(), &event);
    }
};

double Percentile(std::vector<double> values, int percent) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(percent) / 100)];
}

// The case kept moving: every 12 frames it is sent flipping to its other end, before the last flip
// has settled. Reports the window's own frame time and the wall time from one frame to the next.
// Arguments: disks, width, height.
void BM_MainWindowFrame(benchmark::State& state) {
    if (!NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application: run this benchmark alone");
        return;
    }
    const auto bench = BenchWindow::Make(int(state.range(0)), int(state.range(1)), int(state.range(2)));
    if (!bench) {
        state.SkipWithError("no temporary folder for the home");
        return;
    }
    MainWindow& window = *bench->Window;
    Caddy::CaddyScene& scene = *bench->Case;
    const int last = int(bench->Shelf->Disks().size()) - 1;
    const auto flip = [&] {
        scene.FlipTo(scene.FrontIndex() == 0 ? last : 0);
        window.Invalidate();
    };
    // False when the case had stopped and had to be woken: a slow frame is no stopped case.
    const auto nextFrame = [&] {
        if (window.FrameCount() % 12 == 0) {
            flip();
        }
        if (bench->NextFrame()) {
            return true;
        }
        flip();
        bench->NextFrame();
        return false;
    };
    for (int i = 0; i < 10; ++i) {
        nextFrame();
    }
    QElapsedTimer wall;
    int stopped = 0;
    std::vector<double> frameSeconds;
    std::vector<double> intervals;
    // The processor time of all the program's threads, the rasteriser's included: the work a frame
    // takes, which other load on the machine changes far less than it changes the wall time.
    const auto processorSeconds = [] {
        timespec now{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
    };
    const double processorStart = processorSeconds();
    const uint64_t framesStart = window.FrameCount();
    for (auto _ : state) {
        wall.start();
        if (nextFrame()) {
            intervals.push_back(double(wall.nsecsElapsed()) / 1e9);
        } else {
            ++stopped;
        }
        state.SetIterationTime(window.LastFrameSeconds());
        frameSeconds.push_back(window.LastFrameSeconds());
    }
    state.counters["processor_ms_per_frame"] =
        (processorSeconds() - processorStart) * 1000 / double(std::max<uint64_t>(1, window.FrameCount() - framesStart));
    state.counters["median_ms"] = Percentile(frameSeconds, 50) * 1000;
    state.counters["p95_ms"] = Percentile(frameSeconds, 95) * 1000;
    state.counters["interval_median_ms"] = Percentile(intervals, 50) * 1000;
    state.counters["interval_p95_ms"] = Percentile(intervals, 95) * 1000;
    state.counters["stopped"] = stopped;
    state.counters["disks"] = double(bench->Shelf->Disks().size());
    state.counters["width"] = window.width();
    state.counters["height"] = window.height();
}
BENCHMARK(BM_MainWindowFrame)
    ->Args({12, 1240, 800})
    ->Args({20, 1280, 800})
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The front disk in hand with its panel open (a README and ten attachments, so the list scrolls)
// and two sent disks waiting in the outbox; the case then stands still and every frame is asked for.
void BM_MainWindowFramePanel(benchmark::State& state) {
    if (!NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application: run this benchmark alone");
        return;
    }
    const auto bench = BenchWindow::Make(12, 1240, 800);
    if (!bench) {
        state.SkipWithError("no temporary folder for the home");
        return;
    }
    MainWindow& window = *bench->Window;
    const std::string held = Library::IdHex(*bench->Shelf->Disks().front());
    bench->Shelf->Edit(held, [](Disk& disk) {
        disk.Volume().SetReadmeText(u"A README of a few words.");
        for (int i = 0; i < 10; ++i) {
            disk.Volume().Put("attachment " + std::to_string(i) + ".bin",
                              std::vector<uint8_t>(size_t(4000 + i * 100), uint8_t(i)), 1'700'000'000);
        }
    });
    window.TakeIntoHand(held);
    for (int i = 0; i < 2; ++i) {
        const std::string sent = Library::IdHex(*bench->Shelf->Disks().back());
        bench->Shelf->SendPrepareAsync(sent, Library::MakeKey().Public(), true, {}, {}).get();
        bench->Shelf->SendFinish(sent);
    }
    for (int i = 0; i < 10; ++i) {
        window.Invalidate();
        bench->NextFrame();
    }
    std::vector<double> frameSeconds;
    for (auto _ : state) {
        window.Invalidate();
        if (!bench->NextFrame()) {
            state.SkipWithError("an asked-for frame did not come");
            break;
        }
        state.SetIterationTime(window.LastFrameSeconds());
        frameSeconds.push_back(window.LastFrameSeconds());
    }
    state.counters["median_ms"] = Percentile(frameSeconds, 50) * 1000;
    state.counters["p95_ms"] = Percentile(frameSeconds, 95) * 1000;
}
BENCHMARK(BM_MainWindowFramePanel)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

// The case at rest and the pointer moving from one toolbar button to the next: each frame changes
// the overlay alone.
void BM_MainWindowHoverFrame(benchmark::State& state) {
    if (!NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application: run this benchmark alone");
        return;
    }
    const auto bench = BenchWindow::Make(12, 1240, 800);
    if (!bench) {
        state.SkipWithError("no temporary folder for the home");
        return;
    }
    MainWindow& window = *bench->Window;
    // The lid opens by itself shortly after the window is made; wait for it, then for the case.
    QElapsedTimer opening;
    opening.start();
    while (window.LidDeadline() != 0 && opening.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    bench->Settle();
    // The centres of two toolbar buttons, found along the toolbar as a pointer would.
    std::vector<QPointF> buttons;
    bool inButton = false;
    float startX = 0;
    for (float x = 1; x < float(window.width()) && buttons.size() < 2; x += 2) {
        const bool on = window.GetUi().TargetAt(QPointF(x, 23)) != nullptr;
        if (on && !inButton) {
            startX = x;
        } else if (!on && inButton) {
            buttons.emplace_back((startX + x) / 2, 23);
        }
        inButton = on;
    }
    if (buttons.size() < 2) {
        state.SkipWithError("no two toolbar buttons found");
        return;
    }
    size_t next = 0;
    std::vector<double> frameSeconds;
    QElapsedTimer wall;
    double intervals = 0;
    int frames = 0;
    for (auto _ : state) {
        wall.start();
        bench->MouseMove(buttons[next]);
        next = 1 - next;
        if (!bench->NextFrame()) {
            state.SkipWithError("the hover drew no frame");
            break;
        }
        intervals += double(wall.nsecsElapsed()) / 1e9;
        ++frames;
        state.SetIterationTime(window.LastFrameSeconds());
        frameSeconds.push_back(window.LastFrameSeconds());
    }
    state.counters["median_ms"] = Percentile(frameSeconds, 50) * 1000;
    state.counters["p95_ms"] = Percentile(frameSeconds, 95) * 1000;
    state.counters["interval_ms"] = intervals / std::max(1, frames) * 1000;
}
BENCHMARK(BM_MainWindowHoverFrame)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// One disk of a hundred gets a new label: the time the window takes to keep the case in step with
// the library's change (its handler of Changed), not the library's own signing and writing.
void BM_MainWindowLibraryChange(benchmark::State& state) {
    if (!NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application: run this benchmark alone");
        return;
    }
    // Handlers run in the order they subscribed: one before the window's starts the clock, one
    // after it reads it.
    QElapsedTimer handler;
    double seconds = 0;
    const auto bench = BenchWindow::Make(100, 1240, 800, [&](Library& library) {
        library.Changed.Subscribe([&] { handler.start(); });
    });
    if (!bench) {
        state.SkipWithError("no temporary folder for the home");
        return;
    }
    bench->Shelf->Changed.Subscribe([&] { seconds = double(handler.nsecsElapsed()) / 1e9; });
    bench->Settle();
    std::vector<uint8_t> pixels(Scene::Texture::LabelRgbBytes);
    uint8_t shade = 0;
    std::vector<double> times;
    for (auto _ : state) {
        const std::string fileId = Library::IdHex(*bench->Shelf->Disks()[50]);
        std::fill(pixels.begin(), pixels.end(), ++shade);
        seconds = 0;
        bench->Shelf->SaveLabel(fileId, pixels, {});
        state.SetIterationTime(seconds);
        times.push_back(seconds);
    }
    state.counters["median_ms"] = Percentile(times, 50) * 1000;
}
BENCHMARK(BM_MainWindowLibraryChange)->Iterations(30)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine::Win::App
