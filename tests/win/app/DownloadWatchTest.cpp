// The Downloads watch of the real window, with the browser's side played by a process of its own
// that writes the file over time the way browsers do: a disk is opened only once its download has
// finished, however long that takes within the watch, and a flood of new names costs the program a
// fixed number of threads while the window goes on answering.
#include "app/library/LibraryTestSupport.h"
#include "win/app/AlertSheet.h"
#include "win/app/FakeShell.h"
#include "win/app/MainWindow.h"
#include "win/app/SheetScript.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <tuple>

namespace Tessarine::Win::App {
namespace {

using Testing::QuickStamp;
using Testing::RunScript;
using Testing::Step;
namespace fs = std::filesystem;

// Threads of this process now.
size_t ThreadCount() {
    return size_t(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
}

class DownloadWatchTest : public testing::Test {
protected:
    void SetUp() override {
        window.SetShell(shell);
        fs::create_directory(downloads);
        window.DownloadsFolder = [this] { return std::optional(downloads); };
        library.AddContact("Bo", bo->Key().Public());
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
    }

    // A disk file as Bo's program sends it to this library, kept outside the Downloads folder;
    // gives its path and its disk id.
    std::pair<fs::path, Hash> FromBo(const std::string& fileName) {
        return Testing::SentDiskFile(*bo, library.Key().Public(), folder / fileName);
    }

    // Starts the browser's side; it runs on while the window's loop runs.
    std::unique_ptr<QProcess> StartWriter(const QStringList& arguments) {
        auto writer = std::make_unique<QProcess>();
        writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer->start(QString::fromUtf8(TESSARINE_DOWNLOADWRITER), arguments);
        EXPECT_TRUE(writer->waitForStarted(5000));
        return writer;
    }
    static bool Done(QProcess& writer) {
        return writer.state() == QProcess::NotRunning && writer.exitCode() == 0 &&
               writer.readAllStandardOutput().contains("done");
    }
    static QString Path(const fs::path& path) { return QString::fromStdString(path.string()); }

    // What the open sheet says when it is an alert; empty for any other sheet or none.
    std::string AlertText() const {
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
        return alert ? alert->Message.toStdString() : std::string();
    }

    bool Received(const Hash& diskId) const {
        return std::any_of(library.Disks().begin(), library.Disks().end(),
                           [&](const DiskPtr& disk) { return disk->Id() == diskId; });
    }

    Testing::TemporaryFolder folder;
    fs::path downloads = folder / "Downloads";
    Home home{std::make_shared<Testing::MemorySecretStore>(),
              HomeEnvironment{(folder / ".alice").string(), folder.Path(), folder.Path()}};
    Library library{home, QuickStamp};
    std::unique_ptr<Library> bo = std::make_unique<Library>(
        Home(std::make_shared<Testing::MemorySecretStore>(),
             HomeEnvironment{(folder / ".bo").string(), folder.Path(), folder.Path()}),
        QuickStamp);
    std::shared_ptr<Caddy::CaddyScene> scene = Caddy::Testing::CaseScene(false);
    Testing::FakeShell shell;
    MainWindow window{library, *scene};
};

TEST_F(DownloadWatchTest, ADiskIsOpenedOnlyOnceItsDownloadHasFinished) {
    struct Case {
        const char* rule;
        std::string name;
        // Where the browser writes while downloading, renamed to the name when done; none: the
        // name itself.
        std::optional<std::string> partial;
        // An empty file of the name stands in the folder from the start.
        bool placeholder;
        int milliseconds;
        // Half the data comes at once, then nothing for the time given, then the rest.
        bool stall = false;
    };
    const std::vector<Case> cases = {
        {"a disk that grows under its own name for half a minute", "grown.vimble", std::nullopt, false,
         30000},
        {"Firefox: an empty name at once, the data in name.part, renamed over it", "firefox.vimble",
         "firefox.vimble.part", true, 3000},
        {"Chromium: the data in name.crdownload, renamed", "chromium.vimble", "chromium.vimble.crdownload",
         false, 3000},
        {"a temporary name of the browser's own, renamed", "temporary.vimble", "Unconfirmed 4711.crdownload",
         false, 3000},
        {"a download that stands still halfway, still open", "stalled.vimble", std::nullopt, false, 4000,
         true},
    };
    std::vector<Step> steps;
    std::unique_ptr<QProcess> writer;
    std::optional<Hash> expected;
    bool writerDoneFirst = false;
    for (const Case& c : cases) {
        steps.push_back({[&, c] {
                             const auto [source, diskId] = FromBo(c.name);
                             expected = diskId;
                             window.FetchThroughBrowser(u"https://example.org/"_qs +
                                                        QString::fromStdString(c.name));
                             const fs::path target = downloads / c.name;
                             if (c.placeholder) {
                                 Testing::WriteText(target, "");
                             }
                             QStringList arguments{c.stall ? u"stall"_qs : u"write"_qs, Path(source),
                                                   Path(c.partial ? downloads / *c.partial : target),
                                                   QString::number(c.milliseconds)};
                             if (c.partial) {
                                 arguments << Path(target);
                             }
                             writer = StartWriter(arguments);
                         },
                         [&] {
                             // Whatever comes first: the disk, an alert, or anything else the window opens.
                             if (Received(*expected) || window.OpenedSheet() != nullptr) {
                                 writerDoneFirst = writer->state() == QProcess::NotRunning;
                                 return true;
                             }
                             return false;
                         },
                         c.rule});
        steps.push_back({[&, c] {
            EXPECT_EQ(window.OpenedSheet(), nullptr) << c.rule << ": " << AlertText();
            EXPECT_TRUE(Received(*expected)) << c.rule;
            EXPECT_TRUE(writerDoneFirst) << c.rule << ": opened while still being written";
            writer->waitForFinished(c.milliseconds + 5000);
            EXPECT_TRUE(Done(*writer)) << c.rule;
            EXPECT_EQ(window.Watcher(), nullptr) << c.rule << ": the watch ends with its disk";
            // The next case starts from a quiet window.
            window.CloseSheet(window.OpenedSheet().get());
        }});
    }
    RunScript(window, std::move(steps), 60000);
    EXPECT_EQ(library.Disks().size(), cases.size());
}

TEST_F(DownloadWatchTest, ThousandsOfNewNamesCostAFewThreadsAndTheWindowGoesOnAnswering) {
    constexpr int Names = 5000;
    fs::path source;
    Hash diskId;
    std::tie(source, diskId) = FromBo("real.vimble");
    const size_t before = ThreadCount();
    size_t most = before;
    qint64 longestGap = 0;
    QElapsedTimer sinceTick;
    QTimer heartbeat;
    heartbeat.setInterval(20);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        most = std::max(most, ThreadCount());
        if (sinceTick.isValid()) {
            longestGap = std::max(longestGap, sinceTick.elapsed());
        }
        sinceTick.restart();
    });
    std::unique_ptr<QProcess> writer;
    QElapsedTimer sinceNames;
    RunScript(window,
              {
                  {[&] {
                       heartbeat.start();
                       window.FetchThroughBrowser(u"https://example.org/real.vimble"_qs);
                       // Empty names that never finish: each stays waited on while the watch lasts.
                       writer = StartWriter({u"names"_qs, Path(downloads), QString::number(Names)});
                   },
                   [&] { return writer->state() == QProcess::NotRunning; }, "the names"},
                  {[&] {
                       EXPECT_TRUE(Done(*writer));
                       sinceNames.start();
                   },
                   // Time for the watch to find every name and look at each a few times.
                   [&] { return sinceNames.elapsed() > 2000; }},
                  {[&] {
                       writer = StartWriter({u"write"_qs, Path(source), Path(downloads / "real.vimble.part"),
                                             u"300"_qs, Path(downloads / "real.vimble")});
                   },
                   [&] { return Received(diskId) || window.OpenedSheet() != nullptr; }, "the real disk"},
                  {[&] {
                      heartbeat.stop();
                      EXPECT_EQ(window.OpenedSheet(), nullptr) << AlertText();
                      EXPECT_EQ(window.Watcher(), nullptr);
                  }},
              },
              30000);
    EXPECT_TRUE(Received(diskId)) << "the watch still saw the real disk among the crowd";
    EXPECT_LE(most, before + 3) << "threads at most, before the watch: " << before;
    // Generous: a loaded machine delays timers, but a window that works through thousands of names
    // on its own thread stops for far longer.
    EXPECT_LT(longestGap, 2000) << "the window's loop stood still for " << longestGap << " ms";
}

// While the browser fetches, the user saves a disk of the outbox into Downloads with Save File…:
// the program's own file is not the download. A disk file there that cannot be received does not
// end the watch either, so the real download that comes after it is still opened.
TEST_F(DownloadWatchTest, TheProgramsOwnSavesAndFilesThatFailAreNotTheEndOfTheWatch) {
    const auto [source, diskId] = FromBo("real.vimble");
    std::vector<uint8_t> cutShort = Testing::ReadBytes(source);
    cutShort.resize(cutShort.size() / 2);
    Testing::WriteBytes(folder / "cut.vimble", cutShort);
    // This library's own disk for Bo waits in the outbox.
    const std::string own = Library::IdHex(*library.NewDisk());
    library.SendPrepareAsync(own, bo->Key().Public(), true, {}, {}).get();
    library.SendFinish(own);
    const fs::path saved = downloads / "vimble-for-bo.vimble";

    std::unique_ptr<QProcess> writer;
    QElapsedTimer sinceSaved;
    RunScript(window,
              {
                  {[&] {
                       window.FetchThroughBrowser(u"https://example.org/real.vimble"_qs);
                       shell.SaveAnswers.push_back(saved);
                       window.grabFramebuffer();
                       ASSERT_EQ(window.OutboxCards().size(), 1u);
                       const QPointF save = window.OutboxCards()[0].Save.center();
                       for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                           QMouseEvent event(type, save, window.mapToGlobal(save), Qt::LeftButton,
                                             type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                             Qt::NoModifier);
                           QCoreApplication::sendEvent(&window, &event);
                       }
                       sinceSaved.start();
                   },
                   // Long enough for the watch to have taken the saved file for finished.
                   [&] { return sinceSaved.elapsed() > 3000 || window.OpenedSheet() != nullptr; }, "the save"},
                  {[&] {
                       EXPECT_TRUE(library.Outgoing().empty()) << "the disk was saved";
                       EXPECT_TRUE(fs::exists(saved));
                       EXPECT_EQ(window.OpenedSheet(), nullptr) << AlertText();
                       EXPECT_NE(window.Watcher(), nullptr) << "the watch goes on";
                       window.CloseSheet(window.OpenedSheet().get());
                       writer = StartWriter({u"write"_qs, Path(folder / "cut.vimble"), Path(downloads / "cut.vimble"),
                                             u"300"_qs});
                   },
                   [&] { return window.OpenedSheet() != nullptr; }, "the file cut short"},
                  {[&] {
                       EXPECT_EQ(AlertText(), "cut.vimble: The file is cut short.");
                       EXPECT_NE(window.Watcher(), nullptr) << "a file that fails does not end the watch";
                       window.CloseSheet(window.OpenedSheet().get());
                       writer = StartWriter({u"write"_qs, Path(source), Path(downloads / "real.vimble.part"),
                                             u"1000"_qs, Path(downloads / "real.vimble")});
                   },
                   [&] { return Received(diskId) || window.OpenedSheet() != nullptr; }, "the real download"},
                  {[&] {
                      EXPECT_EQ(window.OpenedSheet(), nullptr) << AlertText();
                      EXPECT_EQ(window.Watcher(), nullptr) << "the watch ends with its disk";
                  }},
              },
              20000);
    EXPECT_TRUE(Received(diskId)) << "the real download was opened";
}

} // namespace
} // namespace Tessarine::Win::App
