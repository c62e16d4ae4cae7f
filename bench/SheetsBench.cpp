// The sheets that send and show a disk's history, in the running main window.
//
// SendSheetWhileRacing/0 and /1: the window with the send sheet open, at rest and while the
// stamping race runs on every processor (a stamp too hard to be found in the run), started once
// the disk has come to rest in the hand. Each iteration
// asks for one frame and waits for it; "frame_ms" is the window's own measure of drawing it,
// "interval_ms" the wall time until it was shown, and "input_ms" how long an event posted to the
// window waited before it was handled: what a press on Stop waits for.
//
// HistorySheetDraw/10 and /10000: one draw of the history sheet of a disk held by that many
// holders, in a window-sized card, onto the overlay alone.
//
// Needs a display and a widget application: run it alone, e.g.
//   scripts/session.sh build/release/bench/tessarine_bench --benchmark_filter='SendSheet|HistorySheet'

#include "app/library/Home.h"
#include "app/library/Library.h"
#include "app/library/SecretStore.h"
#include "win/app/HistorySheet.h"
#include "win/app/MainWindow.h"
#include "win/app/SendSheet.h"
#include "win/caddy/CaddyModels.h"
#include "win/caddy/CaddyScene.h"
#include "win/render/Overlay.h"
#include "win/scene/Texture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include "bench/WindowBenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using Bench::NeedWidgets;
using Bench::NoSecretStore;

std::filesystem::path TemporaryHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("no temporary folder for the home");
    }
    return pattern;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void BM_SendSheetWhileRacing(benchmark::State& state) {
    if (!NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application: run this benchmark alone");
        return;
    }
    const bool racing = state.range(0) != 0;
    const std::filesystem::path folder = TemporaryHome();
    {
        // The real stamp's memory and time per try, and a difficulty no run reaches.
        StampParams endless = StampParams::Default;
        endless.DifficultyBits = 60;
        Library library(Home(std::make_shared<NoSecretStore>(), HomeEnvironment{(folder / ".bench").string(), folder, folder}),
                        endless);
        for (int i = 0; i < 6; ++i) {
            library.NewDisk();
        }
        library.AddContact("Bo", Library::MakeKey().Public());
        const auto model = Caddy::CaddyModels::LoadDisk();
        Caddy::CaddyScene scene(model.Root, model.ShutterTravel, Scene::Texture::FromSharedRgb);
        scene.SetCase(Caddy::CaddyModels::LoadCase());
        MainWindow window(library, scene);
        window.resize(MainWindow::FirstWidth, MainWindow::FirstHeight);
        window.show();
        scene.SetOpen(true);
        window.TakeIntoHand(Library::IdHex(*library.Disks().front()));
        window.SendHeldDisk();
        const auto sheet = std::dynamic_pointer_cast<SendSheet>(window.OpenedSheet());
        const auto nextFrame = [&] {
            const uint64_t seen = window.FrameCount();
            window.Invalidate();
            while (window.FrameCount() == seen) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
        };
        // The disk comes to rest in the hand before Send is pressed, as a user sees it. The first
        // frame of a kind a software rasteriser has not drawn before waits for its shaders to be
        // compiled, a few hundred milliseconds with the race or without: that is the window's
        // start, not what the race costs it.
        QElapsedTimer settling;
        settling.start();
        do {
            nextFrame();
        } while (!window.LastFrameAtRest() && settling.elapsed() < 10'000);
        if (racing) {
            sheet->Enter();
        }
        for (int i = 0; i < 5; ++i) {
            nextFrame();
        }
        std::vector<double> frames;
        std::vector<double> intervals;
        std::vector<double> inputs;
        QElapsedTimer wall;
        for (auto _ : state) {
            wall.start();
            nextFrame();
            intervals.push_back(double(wall.nsecsElapsed()) / 1e6);
            frames.push_back(window.LastFrameSeconds() * 1000);
            state.SetIterationTime(window.LastFrameSeconds());

            bool handled = false;
            QElapsedTimer waited;
            waited.start();
            QMetaObject::invokeMethod(&window, [&] { handled = true; }, Qt::QueuedConnection);
            while (!handled) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            inputs.push_back(double(waited.nsecsElapsed()) / 1e6);
        }
        state.counters["frame_ms"] = Median(frames);
        state.counters["interval_ms"] = Median(intervals);
        state.counters["input_ms"] = Median(inputs);
        state.counters["input_max_ms"] = inputs.empty() ? 0 : *std::max_element(inputs.begin(), inputs.end());
        state.counters["tries"] = double(sheet->Tries->load());
        sheet->Stop();
        window.close();
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SendSheetWhileRacing)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(60);

// A disk held by the given number of holders, one after another.
DiskPtr Travelled(int holders) {
    const KeyPair first = Library::MakeKey();
    const KeyPair second = Library::MakeKey();
    const StampParams cheap{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 0};
    const Disk made = Disk::Create(first, {}, 1'700'000'000);
    std::vector<Hop> hops;
    hops.reserve(size_t(holders - 1));
    Hash previous = made.Head();
    for (int i = 1; i < holders; ++i) {
        const KeyPair& from = i % 2 == 1 ? first : second;
        const KeyPair& to = i % 2 == 1 ? second : first;
        hops.push_back(Hop::Create(from, to.Public(), previous, made.Volume().Hash(), made.Label().Hash(),
                                   1'700'000'000 + 60 * i, cheap));
        previous = hops.back().Hash();
    }
    return std::make_shared<const Disk>(made.Genesis(), std::move(hops), made.Label(), made.Volume());
}

void BM_HistorySheetDraw(benchmark::State& state) {
    if (!NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application: run this benchmark alone");
        return;
    }
    const std::filesystem::path folder = TemporaryHome();
    {
        Library library(Home(std::make_shared<NoSecretStore>(), HomeEnvironment{(folder / ".bench").string(), folder, folder}));
        const auto model = Caddy::CaddyModels::LoadDisk();
        Caddy::CaddyScene scene(model.Root, model.ShutterTravel, Scene::Texture::FromSharedRgb);
        MainWindow window(library, scene);
        const auto sheet = std::make_shared<HistorySheet>(window, Travelled(int(state.range(0))));
        Render::Overlay overlay;
        Ui::Theme theme;
        Ui::Ui ui(overlay, theme);
        // The card of a window of the first size.
        sheet->ViewHeight = MainWindow::FirstHeight - 40 - 48;
        const auto draw = [&] {
            overlay.Begin(QSize(MainWindow::FirstWidth, MainWindow::FirstHeight));
            ui.BeginFrame();
            ui.Layer = 1;
            benchmark::DoNotOptimize(sheet->Draw(ui, 374, 44, 492));
            ui.EndFrame();
            overlay.End();
        };
        // The rows in view are worded and measured once, as the window's first frame does.
        draw();
        for (auto _ : state) {
            draw();
        }
        state.counters["holders"] = double(sheet->Count());
    }
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_HistorySheetDraw)->Arg(10)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine::Win::App
