// Moving a README between its bytes and the README box: a README that fills the box (1,474,560
// positions in 10,000 formatted runs) next to a 1 KB one. Saving runs on the UI thread at every
// autosave, so its time is the time the window stands still; so does a keystroke's, which lays out
// and draws the text it lands in.

#include "bench/AgainstPlain.h"
#include "bench/WindowBenchSupport.h"
#include "core/Rtf.h"
#include "tests/support/HostileRtf.h"
#include "app/library/Home.h"
#include "app/library/Library.h"
#include "win/app/MainWindow.h"
#include "win/app/Readme.h"
#include "win/caddy/CaddyModels.h"
#include "win/caddy/CaddyScene.h"
#include "win/scene/Texture.h"
#include "win/native/RichBox.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include <memory>
#include <map>
#include <string>
#include <utility>

namespace Tessarine::Win::App {
namespace {

// `runs` runs of varied formats, five to a paragraph, whose text and paragraph ends take exactly
// `positions` positions in the box. Every tenth run is a link of its own text.
RtfDocument ReadmeOf(int positions, int runs) {
    const int paragraphs = (runs + 4) / 5;
    const int letters = positions - (paragraphs - 1);
    const RtfRun plain(u"", false, false, false, false, 24, std::nullopt, std::nullopt);
    const RtfRun formats[] = {
        plain,
        plain.WithBold(true),
        plain.WithItalic(true).WithColor(RtfColor{0xC0, 0x39, 0x2B}),
        plain.WithSize(36),
        plain.WithUnderline(true).WithStrike(true),
        plain.WithSize(18).WithColor(RtfColor{0x1F, 0x4F, 0xD1}),
        plain.WithBold(true).WithItalic(true),
        plain.WithStrike(true),
        plain.WithColor(RtfColor{0x2E, 0x8B, 0x57}),
        plain,
    };
    const std::u16string words = u"Tessarine sends messages on virtual diskettes, caf\u00e9 \u2014 {braces}\tand a tab. ";
    std::vector<RtfParagraph> result;
    std::vector<RtfRun> current;
    for (int i = 0; i < runs; ++i) {
        const int length = letters / runs + (i < letters % runs ? 1 : 0);
        const std::string number = std::to_string(i);
        std::u16string text = u"run " + std::u16string(number.begin(), number.end()) + u" ";
        while (int(text.size()) < length) {
            text += words;
        }
        text.resize(size_t(length));
        RtfRun run = formats[i % 10].WithText(std::move(text));
        if (i % 10 == 9) {
            run = run.WithLink(u"https://example.org/readme/" + std::u16string(1, char16_t(u'a' + i % 26)));
        }
        current.push_back(std::move(run));
        if (current.size() == 5 || i + 1 == runs) {
            result.emplace_back(static_cast<RtfAlignment>(result.size() % 3), std::move(current));
            current.clear();
        }
    }
    return RtfDocument(std::move(result));
}

struct Box {
    QWidget window;
    Native::RichBox box{&window};
    Readme readme{box};
};

std::unique_ptr<Box> MakeBox(benchmark::State& state) {
    if (!Bench::NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application");
        return nullptr;
    }
    auto box = std::make_unique<Box>();
    box->box.SetStyle(0x1D1D1F, 0xFFFFFF);
    box->box.Place(0, 0, 400, 300, true);
    return box;
}

const std::vector<uint8_t>& Bytes(int positions, int runs) {
    static std::map<std::pair<int, int>, std::vector<uint8_t>> made;
    auto& bytes = made[{positions, runs}];
    if (bytes.empty()) {
        bytes = Rtf::Write(ReadmeOf(positions, runs));
    }
    return bytes;
}

void ReadmeSave(benchmark::State& state) {
    const auto box = MakeBox(state);
    if (!box) {
        return;
    }
    box->readme.Load(Bytes(int(state.range(0)), int(state.range(1))));
    if (box->box.Length() != state.range(0)) {
        state.SkipWithError(("the README has " + std::to_string(box->box.Length()) + " positions").c_str());
        return;
    }
    size_t size = 0;
    for (auto _ : state) {
        const std::vector<uint8_t> bytes = box->readme.Save();
        size = bytes.size();
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["rtf_bytes"] = double(size);
}
BENCHMARK(ReadmeSave)->Args({1'024, 10})->Args({1'474'560, 10'000})->Unit(benchmark::kMillisecond);

// The part of saving that must read the box on the UI thread; writing the bytes from the model
// could run anywhere.
void ReadmeDocument(benchmark::State& state) {
    const auto box = MakeBox(state);
    if (!box) {
        return;
    }
    box->readme.Load(Bytes(int(state.range(0)), int(state.range(1))));
    for (auto _ : state) {
        RtfDocument document = box->readme.Document();
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(ReadmeDocument)->Args({1'024, 10})->Args({1'474'560, 10'000})->Unit(benchmark::kMillisecond);

void ReadmeLoad(benchmark::State& state) {
    const auto box = MakeBox(state);
    if (!box) {
        return;
    }
    const std::vector<uint8_t>& bytes = Bytes(int(state.range(0)), int(state.range(1)));
    for (auto _ : state) {
        box->readme.Load(bytes);
    }
    state.counters["rtf_bytes"] = double(bytes.size());
}
BENCHMARK(ReadmeLoad)->Args({1'024, 10})->Args({1'474'560, 10'000})->Unit(benchmark::kMillisecond);

// ReadmeLoadHostile/<case>/<bytes>: the whole load of a hostile README into the box, as the window
// runs it on its thread; x_plain is the time over that of plain text of the same size. An eighth of a
// disk beside a whole one shows how the time grows.
const bool hostileRegistered = [] {
    for (const Testing::HostileRtf& hostile : Testing::HostileReadmes()) {
        benchmark::RegisterBenchmark(
            (std::string("ReadmeLoadHostile/") + hostile.name).c_str(),
            [&hostile](benchmark::State& state) {
                const auto box = MakeBox(state);
                if (!box) {
                    return;
                }
                const auto size = static_cast<size_t>(state.range(0));
                const std::vector<uint8_t> plain = Testing::Bytes(Testing::HostileReadmes().front().make(size));
                const std::vector<uint8_t> rtf = Testing::Bytes(hostile.make(size));
                Tessarine::Bench::AgainstPlain(state, [&] { box->readme.Load(rtf); }, [&] { box->readme.Load(plain); });
                state.counters["positions"] = double(box->box.Length());
            })
            ->Arg(Testing::ReadmeBytes / 8)
            ->Arg(Testing::ReadmeBytes)
            ->Unit(benchmark::kMillisecond);
        // The autosave's reading of the box holding that README, on the window's thread: the part
        // that must read the box, and the whole save into bytes.
        benchmark::RegisterBenchmark(
            (std::string("ReadmeSaveHostile/") + hostile.name).c_str(),
            [&hostile](benchmark::State& state) {
                const auto box = MakeBox(state);
                if (!box) {
                    return;
                }
                box->readme.Load(Testing::Bytes(hostile.make(size_t(state.range(0)))));
                double documentSeconds = 0;
                size_t saved = 0;
                for (auto _ : state) {
                    const auto began = std::chrono::steady_clock::now();
                    const RtfDocument document = box->readme.Document();
                    documentSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
                    saved = box->readme.Save().size();
                    benchmark::DoNotOptimize(document);
                }
                state.counters["document_ms"] = documentSeconds * 1000 / double(state.iterations());
                state.counters["rtf_bytes"] = double(saved);
            })
            ->Arg(Testing::ReadmeBytes)
            ->Unit(benchmark::kMillisecond);
        // A key typed at the start of the box holding that README and taken back, each drawn: the
        // window thread's work between a keystroke and its frame, whatever the text costs to shape.
        benchmark::RegisterBenchmark(
            (std::string("ReadmeKeystrokeHostile/") + hostile.name).c_str(),
            [&hostile](benchmark::State& state) {
                const auto box = MakeBox(state);
                if (!box) {
                    return;
                }
                box->window.resize(420, 320);
                box->window.show();
                box->readme.Load(Testing::Bytes(hostile.make(Testing::ReadmeBytes)));
                QWidget& edit = *box->box.Widget();
                QWidget& viewport = *static_cast<QAbstractScrollArea&>(edit).viewport();
                viewport.repaint();
                const auto press = [&](Qt::Key key, const QString& text) {
                    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
                    QCoreApplication::sendEvent(&edit, &event);
                    viewport.repaint();
                };
                for (auto _ : state) {
                    press(Qt::Key_X, QStringLiteral("x"));
                    press(Qt::Key_Backspace, QString());
                }
                state.counters["positions"] = double(box->box.Length());
            })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();


// One autosave as the window runs it: the held disk's README read from the box and written into
// its disk by the library, all on the UI thread. The README is the largest of these runs that
// still fits on a disk beside nothing else.
void ReadmeAutosave(benchmark::State& state) {
    if (!Bench::NeedWidgets()) {
        state.SkipWithError("needs a display and a widget application");
        return;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::filesystem::path folder = pattern;
    {
        Library library(Home(std::make_shared<Bench::NoSecretStore>(),
                             HomeEnvironment{(folder / ".bench").string(), folder, folder}));
        library.NewDisk();
        const auto model = Caddy::CaddyModels::LoadDisk();
        Caddy::CaddyScene scene(model.Root, model.ShutterTravel, Scene::Texture::FromSharedRgb);
        scene.SetCase(Caddy::CaddyModels::LoadCase());
        MainWindow window(library, scene);
        window.resize(1240, 800);
        window.show();
        window.TakeIntoHand(Library::IdHex(*library.Disks().at(0)));
        window.GetReadme().Load(Bytes(int(state.range(0)), int(state.range(1))));
        bool saved = true;
        for (auto _ : state) {
            // Each round saves a README that differs from the disk's, as after a keystroke.
            state.PauseTiming();
            QKeyEvent key(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
            QCoreApplication::sendEvent(window.ReadmeBox().Widget(), &key);
            window.ReadmeEdited();
            state.ResumeTiming();
            saved = window.CommitReadme() && saved;
        }
        state.counters["saved"] = saved ? 1 : 0;
        std::uintmax_t stored = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
            if (entry.path().extension() == ".vimble") {
                stored = std::max(stored, entry.file_size());
            }
        }
        state.counters["disk_file_bytes"] = double(stored);
        window.close();
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(ReadmeAutosave)->Args({1'024, 10})->Args({1'000'000, 10'000})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine::Win::App
