// Frame time of the running main window: the program's own diskette and case models, twelve disks,
// the window at its first size of 1240 × 800, and the case kept flipping so that every frame is
// drawn while it moves. The reported time is the window's own measure of each frame (LastFrameSeconds:
// the scene, the overlay and the composite, as paintGL issues them); "interval" is the wall time
// from one frame to the next, which includes the driver finishing the frame and Qt showing it.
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
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tessarine::Win::App {
namespace {

// A profile home keeps its key in its own folder; the keyring is never asked.
class NoSecretStore : public SecretStore {
public:
    std::optional<std::string> Read(const std::string&) override { return std::nullopt; }
    void Write(const std::string&, const std::string&, const std::string&) override {
        throw std::logic_error("a profile home does not use the keyring");
    }
};

// The window needs QApplication; another benchmark of this program may have made a plain
// QGuiApplication first, and then this one cannot run.
bool NeedWidgets() {
    if (QCoreApplication::instance()) {
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return false;
    }
    static int argc = 1;
    static char name[] = "tessarine_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    return true;
}

// With panel, the front disk is in hand with its panel open (a README and ten attachments, so the
// list scrolls); the case then stands still and every frame is asked for.
void MeasureFrames(benchmark::State& state, bool panel) {
    if (!NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application: run this benchmark alone");
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder for the home");
        return;
    }
    const std::filesystem::path folder = pattern;
    {
        Library library(Home(std::make_shared<NoSecretStore>(),
                             HomeEnvironment{(folder / ".bench").string(), folder, folder}));
        for (int i = 0; i < 12; ++i) {
            library.NewDisk();
        }
        const auto model = Caddy::CaddyModels::LoadDisk();
        Caddy::CaddyScene scene(model.Root, model.ShutterTravel,
                                [](std::span<const uint8_t> label) { return Scene::Texture::FromRgb(label); });
        scene.SetCase(Caddy::CaddyModels::LoadCase());
        MainWindow window(library, scene);
        window.resize(MainWindow::FirstWidth, MainWindow::FirstHeight);
        window.show();
        scene.SetOpen(true);
        if (panel) {
            const std::string held = Library::IdHex(*library.Disks().front());
            library.Edit(held, [](Disk& disk) {
                disk.Volume().SetReadmeText(u"A README of a few words.");
                for (int i = 0; i < 10; ++i) {
                    disk.Volume().Put("attachment " + std::to_string(i) + ".bin",
                                      std::vector<uint8_t>(size_t(4000 + i * 100), uint8_t(i)), 1'700'000'000);
                }
            });
            window.TakeIntoHand(held);
        }

        // The case moves all the time: every 12 frames it is sent flipping to its other end, before
        // the last flip has settled. Gives false when the case had stopped and had to be woken.
        const int last = int(library.Disks().size()) - 1;
        const auto flip = [&] {
            if (!panel) {
                scene.FlipTo(scene.FrontIndex() == 0 ? last : 0);
            }
            window.Invalidate();
        };
        const auto nextFrame = [&] {
            const uint64_t seen = window.FrameCount();
            if (panel || seen % 12 == 0) {
                flip();
            }
            QElapsedTimer waited;
            waited.start();
            bool woken = false;
            while (window.FrameCount() == seen) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                // Only time spent without a frame counts: a slow frame is no stopped case.
                if (window.FrameCount() == seen && waited.elapsed() > 200) {
                    flip();
                    woken = true;
                    waited.restart();
                }
            }
            return !woken;
        };
        for (int i = 0; i < 10; ++i) {
            nextFrame();
        }
        QElapsedTimer wall;
        double intervals = 0;
        int frames = 0;
        int stopped = 0;
        std::vector<double> frameSeconds;
        for (auto _ : state) {
            wall.start();
            if (nextFrame()) {
                intervals += double(wall.nsecsElapsed()) / 1e9;
                ++frames;
            } else {
                ++stopped;
            }
            state.SetIterationTime(window.LastFrameSeconds());
            frameSeconds.push_back(window.LastFrameSeconds());
        }
        std::sort(frameSeconds.begin(), frameSeconds.end());
        if (!frameSeconds.empty()) {
            state.counters["median_ms"] = frameSeconds[frameSeconds.size() / 2] * 1000;
            state.counters["p95_ms"] = frameSeconds[frameSeconds.size() * 95 / 100] * 1000;
            state.counters["max_ms"] = frameSeconds.back() * 1000;
        }
        state.counters["interval_ms"] = intervals / std::max(1, frames) * 1000;
        state.counters["stopped"] = stopped;
        state.counters["width"] = window.width();
        state.counters["height"] = window.height();
        window.close();
    }
    std::filesystem::remove_all(folder);
}
void BM_MainWindowFrame(benchmark::State& state) { MeasureFrames(state, false); }
void BM_MainWindowFramePanel(benchmark::State& state) { MeasureFrames(state, true); }

BENCHMARK(BM_MainWindowFrame)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainWindowFramePanel)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine::Win::App
