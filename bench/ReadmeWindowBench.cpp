// A README of every shape a contact can send, at the whole size of a disk (tests/support/HostileRtf.h),
// in the README box of the running window, beside plain words of the same size: shapes costly to
// read or to lay out, and text costly to shape (CostlyShapes), each opened and typed into. Input
// reaches the window through the X server (tests/support/XProbe.h): a ping every 5 ms for the
// waits, key presses for typing.
//
// ReadmeOpen/<shape>: the disk with that README is taken into the hand and stays there 3 s; then
// it is put back with Esc, another disk is taken, the README's disk is taken again, and the window
// closes. longest_wait_ms is the longest any ping waited for the window's thread in all that, and
// longest_cpu_ms the most processor time that thread spent between two pings: the wait a quiet
// machine would have seen, as other programs' load stretches the waits. start_shown_ms is the time
// from taking the disk to the first frame with anything of the README in the box, shown_ms to the
// first with all of it, the iteration's time.
//
// ReadmeTyping/<shape>: with that README (32 KB short of a whole disk, for room to type) in the
// box, keys typed 70 ms apart at its start: letters, backspaces, a paste of 8 KB without spaces,
// Enter, letters and Ctrl+Z; the same at its end after Ctrl+End; then a pause just past the
// autosave's delay and letters typed while the README is being saved. keystroke_median_ms and
// keystroke_max_ms run from each key's press to the first frame shown after the window took it,
// keystroke_cpu_median_ms and keystroke_cpu_max_ms are the window thread's processor time from
// taking the key to that frame. "small" is a README of 1 KB of words. With TESSARINE_BENCH_KEYS
// set, each key's wait to be taken and to be shown is printed.
//
// ReadmeCommit/<shape>: with that README all in the box, a letter typed at its end and the disk put
// back with Esc at once, before the autosave; once it is back (or the user is asked about a README
// that cannot be saved, and discards), another disk is taken and the first again, a letter typed at
// the end and the window closed. longest_wait_ms is the longest any ping waited from the first
// Esc on, put_back_wait_ms and close_wait_ms the longest while each settled; peak_mb the most the
// process held, during the put-back or the close, beyond what it held when each began; put_back_ms
// and close_ms how long each took to settle; refused whether the put-back's save was refused;
// letters how many of the two letters the box took. "plain_with_room" is plain words 32 KB short
// of a whole disk, which is saved; "long_link_runs" a README of small runs whose every run the box
// links to one address of 700,000 characters, as no disk's README can hold.
//
// A window held longer than TESSARINE_BENCH_HOLD_LIMIT seconds (60 by default) is not waited for:
// the benchmark prints a line of what it saw, in the form of the others, and the process ends. Run
// one shape per process, e.g.
//   scripts/session.sh build/release/bench/tessarine_bench --benchmark_filter='^BM_ReadmeOpen/unbroken_word$'
// bench/compare.sh --set readme runs each of them so, against another tree.

#include "app/library/Home.h"
#include "app/library/Library.h"
#include "bench/WindowBenchSupport.h"
#include "tests/support/HostileRtf.h"
#include "tests/support/ProcessStatus.h"
#include "tests/support/XProbe.h"
#include "win/app/MainWindow.h"
#include "win/app/Readme.h"
#include "win/app/UnsavedReadmeSheet.h"
#include "win/caddy/CaddyModels.h"
#include "win/caddy/CaddyScene.h"
#include "win/native/RichBox.h"
#include "win/scene/Texture.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using Testing::ProbeNow;
using Testing::XProbe;
namespace XKey = Testing::XKey;
namespace XKeyState = Testing::XKeyState;

double Percentile(std::vector<double> values, int percent) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(percent) / 100)];
}

double Longest(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// A profile home with six disks, one of them holding the README, and the window shown at its first
// size with the case open.
struct ReadmeWindow {
    std::filesystem::path Folder;
    std::unique_ptr<Library> Shelf;
    std::unique_ptr<Caddy::CaddyScene> Case;
    std::unique_ptr<MainWindow> Window;
    std::unique_ptr<XProbe> Probe;
    std::string ReadmeDisk;
    std::string OtherDisk;

    static std::unique_ptr<ReadmeWindow> Make(const std::vector<uint8_t>& readme) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-bench.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return nullptr;
        }
        auto made = std::make_unique<ReadmeWindow>();
        made->Folder = pattern;
        made->Shelf = std::make_unique<Library>(Home(std::make_shared<Bench::NoSecretStore>(),
                                                     HomeEnvironment{(made->Folder / ".bench").string(),
                                                                     made->Folder, made->Folder}));
        for (int i = 0; i < 6; ++i) {
            made->Shelf->NewDisk();
        }
        made->OtherDisk = Library::IdHex(*made->Shelf->Disks().at(1));
        const std::string first = Library::IdHex(*made->Shelf->Disks().at(0));
        made->Shelf->Edit(first, [&](Disk& disk) { disk.Volume().SetReadme(readme); });
        made->ReadmeDisk = Library::IdHex(*made->Shelf->Disks().at(0));
        const auto model = Caddy::CaddyModels::LoadDisk();
        made->Case = std::make_unique<Caddy::CaddyScene>(model.Root, model.ShutterTravel,
                                                         Scene::Texture::FromSharedRgb);
        made->Case->SetCase(Caddy::CaddyModels::LoadCase());
        made->Window = std::make_unique<MainWindow>(*made->Shelf, *made->Case);
        made->Window->resize(MainWindow::FirstWidth, MainWindow::FirstHeight);
        made->Window->show();
        made->Case->SetOpen(true);
        return made;
    }

    // A settled window with a disk of this README and a probe on it; none, with the reason given
    // to the benchmark, where this machine cannot run it.
    template <typename MakeReadme>
    static std::unique_ptr<ReadmeWindow> Ready(benchmark::State& state, MakeReadme makeReadme) {
        if (!Bench::NeedWidgets()) {
            state.SkipWithError("needs a display and a widget application: run this benchmark alone");
            return nullptr;
        }
        auto made = Make(makeReadme());
        if (!made) {
            state.SkipWithError("no temporary folder for the home");
            return nullptr;
        }
        made->Settle();
        made->Probe = std::make_unique<XProbe>(*made->Window);
        if (!made->Probe->Open()) {
            state.SkipWithError("needs an X server");
            return nullptr;
        }
        return made;
    }

    ~ReadmeWindow() {
        Probe.reset();
        Window.reset();
        Case.reset();
        Shelf.reset();
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    // Until the lid has opened by itself and the case stands still.
    void Settle() const {
        QElapsedTimer opening;
        opening.start();
        while (Window->LidDeadline() != 0 && opening.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        Bench::Settle(*Window, 500);
    }

    // As a click on the disk in the case would, from the window's thread.
    void Take(const std::string& fileId) const { Window->TakeIntoHand(fileId); }
};

// The window's own loop, which runs what is posted to it, for a while; returns early, with true,
// once done() holds.
bool RunFor(MainWindow& window, int ms, const std::function<bool()>& done = {}) {
    QElapsedTimer clock;
    clock.start();
    bool held = false;
    window.RunUntil(
        [&] {
            held = done && done();
            return held || clock.elapsed() >= ms;
        },
        ms + 1000);
    return held;
}

int HoldLimitSeconds() {
    const char* text = std::getenv("TESSARINE_BENCH_HOLD_LIMIT");
    const int limit = text != nullptr ? std::atoi(text) : 0;
    return limit > 0 ? limit : 60;
}

// Ends the process once a ping has waited longer than the limit, after printing what it saw in the
// form of a benchmark's line: a held window would otherwise hold the run for minutes.
class Watchdog {
public:
    Watchdog(const XProbe& probe, std::string name) : limitMs(HoldLimitSeconds() * 1000.0) {
        thread = std::jthread([&probe, name = std::move(name), this](std::stop_token stop) {
            while (!stop.stop_requested()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                const double waited = probe.LongestWaitSoFar();
                if (waited > limitMs) {
                    std::printf("%-40s held longer than %.0f s, given up: longest_wait_ms=%.0f keystroke_max_ms=%.0f "
                                "stopped=1\n",
                                name.c_str(), limitMs / 1000, waited, waited);
                    std::fflush(stdout);
                    ::_exit(0);
                }
            }
        });
    }

private:
    double limitMs;
    std::jthread thread;
};

std::vector<uint8_t> HostileShape(const char* name, size_t size);

void ReadmeOpen(benchmark::State& state, const char* shape) {
    const std::string name = std::string("BM_ReadmeOpen/") + shape;
    // "small" is a README of 1 KB of words: what the window costs without a long README.
    const bool small = std::string(shape) == "small";
    const auto bench = ReadmeWindow::Ready(state, [&] {
        return small ? HostileShape("plain", 1024) : HostileShape(shape, Testing::ReadmeBytes);
    });
    if (!bench) {
        return;
    }
    MainWindow& window = *bench->Window;
    XProbe& probe = *bench->Probe;
    const Watchdog watchdog(probe, name);
    int64_t taken = -1;
    int64_t started = -1;
    int64_t shown = -1;
    int shownLength = 0;
    bool firstTake = true;
    // The first frame with anything of the README in the box, and the first with all of it (the
    // most the box held while the disk was in hand the first time).
    QObject::connect(&window, &QOpenGLWidget::frameSwapped, &window, [&] {
        if (taken < 0 || !firstTake || window.HeldId() != bench->ReadmeDisk) {
            return;
        }
        const int length = window.ReadmeBox().Length();
        if (length > 0 && started < 0) {
            started = ProbeNow();
        }
        if (length > shownLength) {
            shownLength = length;
            shown = ProbeNow();
        }
    });
    window.setFocus(Qt::OtherFocusReason);
    const int64_t began = ProbeNow();
    probe.StartPinging(std::chrono::milliseconds(5));
    bool putBack = false;
    for (auto _ : state) {
        taken = ProbeNow();
        bench->Take(bench->ReadmeDisk);
        RunFor(window, 3000);
        firstTake = false;
        window.setFocus(Qt::OtherFocusReason);
        probe.Key(XKey::Escape);
        putBack = RunFor(window, 1000, [&] { return !window.HeldId(); });
        bench->Take(bench->OtherDisk);
        RunFor(window, 500);
        bench->Take(bench->ReadmeDisk);
        RunFor(window, 300);
        window.close();
        RunFor(window, 2000, [&] { return !window.isVisible(); });
        state.SetIterationTime(shown >= 0 ? double(shown - taken) / 1e9 : 0);
    }
    probe.StopPinging();
    const std::vector<double> waits = probe.PingWaits(began);
    state.counters["longest_wait_ms"] = Longest(waits);
    state.counters["longest_cpu_ms"] = probe.LongestCpuBetweenPings(began);
    state.counters["median_wait_ms"] = Percentile(waits, 50);
    state.counters["start_shown_ms"] = started >= 0 ? double(started - taken) / 1e6 : -1;
    state.counters["shown_ms"] = shown >= 0 ? double(shown - taken) / 1e6 : -1;
    state.counters["put_back"] = putBack ? 1 : 0;
    // The most the box held while the disk was first in hand: the last take is closed early.
    state.counters["positions"] = double(shownLength);
}

// Whole-disk READMEs with room left for what the typing adds (two pastes of 8 KB and a few keys).
constexpr size_t TypedReadmeBytes = Testing::ReadmeBytes - 32 * 1024;

std::vector<uint8_t> HostileShape(const char* name, size_t size) {
    for (const Testing::HostileRtf& hostile : Testing::HostileReadmes()) {
        if (std::string(hostile.name) == name) {
            return Testing::Bytes(hostile.make(size));
        }
    }
    return {};
}

// Text that is costly to shape, each kind a whole disk of it: opened and typed into.
constexpr const char* CostlyShapes[] = {
    "marks_on_one_letter", "mark_clusters",    "repeated_cluster", "ideographs",       "devanagari",
    "arabic",              "thai",             "jamo_vowels",      "emoji_sequences",  "variation_selectors",
    "mixed_directions",    "mixed_scripts",    "digits_in_hebrew", "bidi_controls",    "private_use",
    "every_size",          "tiny_letters",     "new_latin_letters"};
constexpr const char* OpenShapes[] = {"small",           "plain",          "unbroken_word",    "small_runs",
                                      "linked_runs",     "centred_letters", "empty_lines",     "coloured_runs",
                                      "nested_bold_runs", "lone_surrogates", "hex_escapes",    "centred_paragraphs"};
constexpr const char* TypedShapes[] = {"small", "plain", "centred_paragraphs", "unbroken_word", "centred_letters"};

std::vector<uint8_t> TypedReadme(const char* shape) {
    return std::string(shape) == "small" ? HostileShape("plain", 1024) : HostileShape(shape, TypedReadmeBytes);
}

void ReadmeTyping(benchmark::State& state, const char* shape) {
    const std::string name = std::string("BM_ReadmeTyping/") + shape;
    const auto bench = ReadmeWindow::Ready(state, [&] { return TypedReadme(shape); });
    if (!bench) {
        return;
    }
    MainWindow& window = *bench->Window;
    XProbe& probe = *bench->Probe;
    const Watchdog watchdog(probe, name);
    QObject::connect(&window, &QOpenGLWidget::frameSwapped, &window, [&] { probe.FrameShown(); });
    probe.StartPinging(std::chrono::milliseconds(20));
    bench->Take(bench->ReadmeDisk);
    RunFor(window, 1000);
    Bench::Settle(window, 500);
    QGuiApplication::clipboard()->setText(QString(8192, u'Q'));
    window.ReadmeBox().Widget()->setFocus(Qt::OtherFocusReason);
    RunFor(window, 200);

    // The keys are sent from a thread of their own at a typist's pace, whatever the window does.
    std::atomic<bool> typed = false;
    const auto typeKeys = [&probe, &typed] {
        const auto pace = std::chrono::milliseconds(70);
        const auto keys = [&](uint32_t symbol, int count, uint16_t keyState = 0) {
            for (int i = 0; i < count; ++i) {
                probe.Key(symbol, keyState);
                std::this_thread::sleep_for(pace);
            }
        };
        for (int end = 0; end < 2; ++end) {
            if (end == 1) {
                keys(XKey::End, 1, XKeyState::Control);
            }
            for (const char letter : std::string("tessarine sends disks")) {
                keys(uint32_t(letter), 1);
            }
            keys(XKey::BackSpace, 10);
            keys('v', 1, XKeyState::Control);
            keys(XKey::Return, 1);
            keys('x', 10);
            keys('z', 1, XKeyState::Control);
        }
        // A pause long enough for the README to be saved, then the keys that come while it is.
        std::this_thread::sleep_for(std::chrono::milliseconds(750));
        keys('y', 5);
        typed = true;
    };
    for (auto _ : state) {
        std::jthread typist(typeKeys);
        RunFor(window, 120'000, [&] { return typed.load(); });
        typist.join();
        RunFor(window, 3000, [&] { return probe.KeysShown() == probe.KeysSent(); });
    }
    probe.StopPinging();
    const std::vector<double> times = probe.KeyToFrame();
    state.counters["keystroke_median_ms"] = Percentile(times, 50);
    state.counters["keystroke_max_ms"] = Longest(times);
    const std::vector<double> cpu = probe.KeyToFrameCpu();
    state.counters["keystroke_cpu_median_ms"] = Percentile(cpu, 50);
    state.counters["keystroke_cpu_max_ms"] = Longest(cpu);
    const std::vector<double> taken = probe.KeyToTaken();
    state.counters["key_taken_median_ms"] = Percentile(taken, 50);
    state.counters["key_taken_max_ms"] = Longest(taken);
    if (std::getenv("TESSARINE_BENCH_KEYS") != nullptr) {
        for (size_t i = 0; i < times.size() && i < taken.size(); ++i) {
            std::fprintf(stderr, "key %zu: taken %.1f ms, shown %.1f ms\n", i, taken[i], times[i]);
        }
    }
    state.counters["keys"] = double(probe.KeysSent());
    state.counters["keys_shown"] = double(probe.KeysShown());
    state.counters["positions"] = double(window.ReadmeBox().Length());
    window.close();
    RunFor(window, 5000, [&] { return !window.isVisible(); });
}

struct CommitShape {
    const char* name;
    std::vector<uint8_t> (*make)();
    // Done in the box once the README is all in, before the letter is typed.
    void (*inBox)(MainWindow& window);
};

const std::vector<CommitShape>& CommitShapes() {
    static const std::vector<CommitShape> shapes = {
        {"small", [] { return HostileShape("plain", 1024); }, nullptr},
        {"plain", [] { return HostileShape("plain", Testing::ReadmeBytes); }, nullptr},
        {"plain_with_room", [] { return HostileShape("plain", TypedReadmeBytes); }, nullptr},
        {"linked_runs", [] { return HostileShape("linked_runs", Testing::ReadmeBytes); }, nullptr},
        {"many_fields", [] { return HostileShape("many_fields", Testing::ReadmeBytes); }, nullptr},
        {"small_runs", [] { return HostileShape("small_runs", Testing::ReadmeBytes); }, nullptr},
        {"centred_letters", [] { return HostileShape("centred_letters", Testing::ReadmeBytes); }, nullptr},
        {"centred_paragraphs", [] { return HostileShape("centred_paragraphs", Testing::ReadmeBytes); }, nullptr},
        {"long_link_runs", [] { return HostileShape("small_runs", 8 * 1024); },
         [](MainWindow& window) {
             window.ReadmeBox().Select(0, -1);
             window.GetReadme().SetLink(QString::fromStdString(Testing::LongLink(700'000)));
         }},
    };
    return shapes;
}

void ReadmeCommit(benchmark::State& state, const CommitShape& shape) {
    const std::string name = std::string("BM_ReadmeCommit/") + shape.name;
    const auto bench = ReadmeWindow::Ready(state, shape.make);
    if (!bench) {
        return;
    }
    MainWindow& window = *bench->Window;
    XProbe& probe = *bench->Probe;
    const Watchdog watchdog(probe, name);
    const int limitMs = HoldLimitSeconds() * 1000;
    const auto asked = [&] { return std::dynamic_pointer_cast<UnsavedReadmeSheet>(window.OpenedSheet()); };
    // The README all in the box and a letter typed at its end, through the X server.
    int letters = 0;
    const auto takeAndType = [&] {
        bench->Take(bench->ReadmeDisk);
        QWidget& box = *window.ReadmeBox().Widget();
        RunFor(window, limitMs, [&] {
            return window.HeldId() == bench->ReadmeDisk && !window.ReadmeLoading() && box.isVisible();
        });
        if (shape.inBox) {
            shape.inBox(window);
        }
        box.setFocus(Qt::OtherFocusReason);
        RunFor(window, limitMs, [&] { return box.hasFocus(); });
        probe.Key(XKey::End, XKeyState::Control);
        probe.Key('x');
        letters += RunFor(window, 5000, [&] { return window.ReadmeChanged(); }) ? 1 : 0;
    };
    // The most held beyond what was held before, in MB, from the start until the window settles.
    double peakMb = 0;
    // Also the longest wait of a ping sent meanwhile.
    const auto settle = [&](const std::function<void()>& start, const std::function<bool()>& done, double& waitMs) {
        const long before = Testing::ProcessStatus("VmRSS:");
        const bool reset = Testing::ResetPeakHeld();
        const int64_t began = ProbeNow();
        start();
        RunFor(window, limitMs, done);
        const double took = double(ProbeNow() - began) / 1e6;
        if (reset) {
            peakMb = std::max(peakMb, double(Testing::ProcessStatus("VmHWM:") - before) / (1024.0 * 1024.0));
        }
        // The pings sent until it settled, once each has been taken: those sent since come last.
        const int64_t settled = ProbeNow();
        RunFor(window, 100);
        std::vector<double> waits = probe.PingWaits(began);
        waits.resize(waits.size() - std::min(waits.size(), probe.PingWaits(settled).size()));
        waitMs = Longest(waits);
        return took;
    };

    probe.StartPinging(std::chrono::milliseconds(5));
    double putBackMs = 0;
    double closeMs = 0;
    double putBackWaitMs = 0;
    double closeWaitMs = 0;
    bool refused = false;
    int64_t typed = 0;
    for (auto _ : state) {
        takeAndType();
        typed = ProbeNow();
        window.setFocus(Qt::OtherFocusReason);
        putBackMs = settle([&] { probe.Key(XKey::Escape); },
                           [&] { return asked() || (!window.HeldId() && !window.ReadmeChanged()); }, putBackWaitMs);
        if (const auto sheet = asked()) {
            refused = true;
            sheet->Discard();
        }
        RunFor(window, 200);
        bench->Take(bench->OtherDisk);
        RunFor(window, 500);
        takeAndType();
        closeMs = settle([&] { window.close(); }, [&] { return asked() || !window.isVisible(); }, closeWaitMs);
        if (const auto sheet = asked()) {
            sheet->Discard();
            RunFor(window, limitMs, [&] { return !window.isVisible(); });
        }
        state.SetIterationTime(putBackMs / 1000);
    }
    probe.StopPinging();
    state.counters["longest_wait_ms"] = Longest(probe.PingWaits(typed));
    state.counters["peak_mb"] = peakMb;
    state.counters["put_back_ms"] = putBackMs;
    state.counters["close_ms"] = closeMs;
    state.counters["put_back_wait_ms"] = putBackWaitMs;
    state.counters["close_wait_ms"] = closeWaitMs;
    state.counters["refused"] = refused ? 1 : 0;
    // Both letters typed: each save had an edit to write.
    state.counters["letters"] = letters;
    state.counters["positions"] = double(window.ReadmeBox().Length());
}

const bool registered = [] {
    const auto open = [](const char* shape) {
        benchmark::RegisterBenchmark((std::string("BM_ReadmeOpen/") + shape).c_str(),
                                     [shape](benchmark::State& state) { ReadmeOpen(state, shape); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    const auto typing = [](const char* shape) {
        benchmark::RegisterBenchmark((std::string("BM_ReadmeTyping/") + shape).c_str(),
                                     [shape](benchmark::State& state) { ReadmeTyping(state, shape); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    };
    std::for_each(std::begin(OpenShapes), std::end(OpenShapes), open);
    std::for_each(std::begin(CostlyShapes), std::end(CostlyShapes), open);
    std::for_each(std::begin(TypedShapes), std::end(TypedShapes), typing);
    std::for_each(std::begin(CostlyShapes), std::end(CostlyShapes), typing);
    for (const CommitShape& shape : CommitShapes()) {
        benchmark::RegisterBenchmark((std::string("BM_ReadmeCommit/") + shape.name).c_str(),
                                     [&shape](benchmark::State& state) { ReadmeCommit(state, shape); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
} // namespace Tessarine::Win::App
