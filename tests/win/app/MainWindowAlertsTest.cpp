// How the real window tells what failed: several bad files dropped or handed over give one alert
// naming each; a failure in work the user did not start just then (a hand-off, a download, the
// README's autosave) waits while a sheet holds the user's work and shows once it has closed; and an
// autosave that keeps failing is told once, not at every pause in the typing.
#include "app/library/Instance.h"
#include "app/library/LibraryTestSupport.h"
#include "win/app/AlertSheet.h"
#include "win/app/FakeShell.h"
#include "win/app/KeyNoticeSheet.h"
#include "win/app/LabelEditor.h"
#include "win/app/MainWindow.h"
#include "win/app/Program.h"
#include "win/app/RealDrag.h"
#include "win/app/SendSheet.h"
#include "win/app/SheetScript.h"
#include "win/app/SheetWindowSupport.h"
#include "win/app/UnsavedReadmeSheet.h"
#include "win/app/WindowSupport.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace Tessarine::Win::App {
namespace {

using Testing::EndlessStamp;
using Testing::QuickStamp;
using Testing::RunScript;
using Testing::Step;
using Testing::WindowedHome;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* NotADisk = "That is not a Tessarine disk. This is not a disk file.";
constexpr const char* AtRest =
    "That is a disk at rest, not one sent to you. Only its holder's own app opens it.";

// The hand-off of the running program, wired as its entry wires it: another start's files reach
// the window through the home's socket and the window's queue.
struct HandOffs {
    explicit HandOffs(WindowedHome& user)
        : lock(InstanceLock::TryTake(user.home.AppDir())),
          listener(Instance::Listen(*lock, [&window = user.window](HandOffPaths paths) {
              window.Post([&window, paths] { Program::OpenHandedOff(window, paths); });
          })) {}
    std::optional<InstanceLock> lock;
    std::unique_ptr<HandOffListener> listener;
};

class MainWindowAlertsTest : public testing::Test {
protected:
    // A home of its own for every window a test makes: a window's loop runs only once.
    WindowedHome& Make(const StampParams& stamp = QuickStamp) {
        user = std::make_unique<WindowedHome>(folder.Path(), ".alice" + std::to_string(++homes), stamp);
        // The browser is only asked for; its download is the test's to write.
        user->window.SetShell(shell);
        downloads = folder / ("Downloads" + std::to_string(homes));
        fs::create_directory(downloads);
        user->window.DownloadsFolder = [this] { return std::optional(downloads); };
        EXPECT_TRUE(Testing::ShowAndDraw(user->window, 1000, 700));
        return *user;
    }

    // Files that are not disks this home can receive, and one that is: a text file, a disk of this
    // home's own at rest, and a disk this home sent that comes back.
    fs::path TextFile() {
        const fs::path path = folder / "note.txt";
        Testing::WriteText(path, "hello");
        return path;
    }
    fs::path DiskAtRest() {
        const std::string id = Library::IdHex(*user->library.NewDisk());
        const fs::path path = folder / "rest.vimble";
        fs::copy_file(user->library.DiskFile(id), path, fs::copy_options::overwrite_existing);
        return path;
    }
    fs::path SentDisk() {
        const std::string id = Library::IdHex(*user->library.NewDisk());
        user->library.SendPrepareAsync(id, Testing::SomeKey(9).Public(), true, {}, {}).get();
        const OutgoingDisk sent = user->library.SendFinish(id);
        const fs::path path = folder / "sent.vimble";
        Testing::WriteBytes(path, *sent.File);
        return path;
    }

    std::optional<std::string> AlertText() const {
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(user->window.OpenedSheet());
        return alert ? std::optional(alert->Message.toStdString()) : std::nullopt;
    }

    // A disk in hand whose README can no longer be saved, the box holding the edit.
    enum class Fault { TooLong, Unwritable };
    std::string HoldWithFailingReadme(Fault fault) {
        const std::string id = user->NewDiskInHand();
        EXPECT_TRUE(Testing::WaitUntil([&] { return user->window.HeldId() == id; }));
        user->Frames();
        Break(id, fault);
        broken = {id, fault};
        return id;
    }
    void Break(const std::string& id, Fault fault) {
        if (fault == Fault::TooLong) {
            // An attachment leaves room for a short README only.
            user->library.Edit(id, [](Disk& disk) {
                disk.Volume().Put("filler.bin", std::vector<uint8_t>(size_t(disk.Volume().Free() - 200), 'x'),
                                  0);
            });
        } else {
            // A folder where the disk's file is written first: nothing can be written, root or not.
            fs::create_directory(TemporaryOf(id));
        }
    }
    void Mend(const std::string& id, Fault fault) {
        if (fault == Fault::TooLong) {
            user->library.Edit(id, [](Disk& disk) { disk.Volume().Remove("filler.bin"); });
        } else {
            fs::remove(TemporaryOf(id));
        }
    }
    fs::path TemporaryOf(const std::string& id) const {
        fs::path path = user->library.DiskFile(id);
        path += ".tmp";
        return path;
    }
    // Keys typed into the README box as the user types them; enough to be too long in TooLong.
    void Type(const QString& text) { QTest::keyClicks(user->window.ReadmeBox().Widget(), text); }
    void TypeTooMuch() { Type(QString(300, u'z')); }

    void Mouse(QEvent::Type type, QPointF at) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, user->window.mapToGlobal(at),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&user->window, &event);
    }

    Testing::TemporaryFolder folder;
    Testing::FakeShell shell;
    fs::path downloads;
    std::unique_ptr<WindowedHome> user;
    int homes = 0;
    // The disk whose README cannot be saved, until mended: the window asks before closing over it.
    std::optional<std::pair<std::string, Fault>> broken;
};

TEST_F(MainWindowAlertsTest, SeveralBadFilesGiveOneAlertNamingEach) {
    // The window well left of the peer that offers the files.
    constexpr QPoint PeerAt{1320, 160};
    enum class Way { Drop, HandOff };
    for (const Way way : {Way::Drop, Way::HandOff}) {
        SCOPED_TRACE(way == Way::Drop ? "dropped" : "handed over");
        Make();
        const std::vector<fs::path> files = {TextFile(), SentDisk(), DiskAtRest()};
        std::optional<HandOffs> handOffs;
        std::unique_ptr<Testing::DragPeer> peer;
        std::unique_ptr<QProcess> pointer;
        RunScript(user->window,
                  {
                      {[&] {
                           if (way == Way::HandOff) {
                               handOffs.emplace(*user);
                               ASSERT_TRUE(Instance::TryHandOff(user->home, files));
                               return;
                           }
                           QString uris;
                           for (const fs::path& file : files) {
                               uris += QUrl::fromLocalFile(QString::fromStdString(file.string())).toString() +
                                       u"\r\n"_qs;
                           }
                           peer = std::make_unique<Testing::DragPeer>(
                               QStringList{u"source"_qs, QString::number(PeerAt.x()),
                                           QString::number(PeerAt.y()), u"text/uri-list"_qs, uris});
                           ASSERT_TRUE(peer->Ready());
                           pointer = Testing::StartPointer(Testing::DragChain(
                               PeerAt + QPoint(100, 100), user->window.mapToGlobal(QPoint(320, 420))));
                       },
                       [&] { return AlertText().has_value(); }, "the alert"},
                      // Anything that would replace it comes first.
                      {[] {}, [&] { return pointer == nullptr || pointer->state() == QProcess::NotRunning; }},
                  });
        EXPECT_EQ(AlertText(), u"note.txt: "_qs.toStdString() + NotADisk + "\n\nrest.vimble: " + AtRest);
        EXPECT_TRUE(user->library.Outgoing().empty()) << "the good file among them still came in";
        EXPECT_EQ(user->library.Disks().size(), 2u);
        handOffs.reset();
        user.reset();
    }
}

TEST_F(MainWindowAlertsTest, AFailureInTheBackgroundWaitsForTheSheetHoldingTheUsersWork) {
    struct Case {
        const char* rule;
        StampParams stamp;
        // Opens the sheet and gives the user's work to it; gives the sheet.
        std::function<std::shared_ptr<Sheet>()> open;
        // Holds once the sheet is ready (a send preparing).
        std::function<bool(Sheet&)> ready;
        // What fails meanwhile.
        enum class Trigger {
            Autosave, // saves a README that no longer fits
            HandOffs,    // two, of files that are no disks
            Download,    // the browser's, of a file that is no disk
        } trigger;
        // Still holds the user's work.
        std::function<bool(Sheet&)> kept;
        // The keys that close the sheet, each waited on until the sheet closed or stopped working.
        std::vector<int> keys;
    };
    using Trigger = Case::Trigger;
    const auto drawing = [this](bool failingReadme) -> std::shared_ptr<Sheet> {
        if (failingReadme) {
            // Only the autosave saves it, on the test's clock.
            user->window.ReadmeTimer().UseManualTime();
            HoldWithFailingReadme(Fault::TooLong);
            TypeTooMuch();
        } else {
            user->NewDiskInHand();
        }
        user->window.EditLabel();
        user->Frames();
        const auto editor = std::dynamic_pointer_cast<LabelEditor>(user->window.OpenedSheet());
        if (editor == nullptr) {
            return nullptr;
        }
        // A stroke of the pen across the preview, as the mouse draws it.
        const QRectF preview = editor->PreviewRect();
        Mouse(QEvent::MouseButtonPress, preview.center());
        Mouse(QEvent::MouseMove, preview.center() + QPointF(60, 30));
        Mouse(QEvent::MouseButtonRelease, preview.center() + QPointF(60, 30));
        user->Frames();
        return editor;
    };
    const std::vector<Case> cases = {
        {"the label editor with a drawing, the README saved meanwhile",
         QuickStamp,
         [drawing] { return drawing(true); },
         {},
         Trigger::Autosave,
         [](Sheet& sheet) { return !static_cast<LabelEditor&>(sheet).GetSticker().Layers.empty(); },
         {Qt::Key_Escape}},
        {"the label editor with a drawing, a download coming in",
         QuickStamp,
         [drawing] { return drawing(false); },
         {},
         Trigger::Download,
         [](Sheet& sheet) { return !static_cast<LabelEditor&>(sheet).GetSticker().Layers.empty(); },
         {Qt::Key_Escape}},
        {"the first run's key notice before it is finished",
         QuickStamp,
         [this] {
             user->window.OpenSheet(std::make_shared<KeyNoticeSheet>(user->window));
             return user->window.OpenedSheet();
         },
         {},
         Trigger::HandOffs,
         [](Sheet& sheet) { return !sheet.Disposed(); },
         {Qt::Key_Return}},
        {"the send sheet while it prepares",
         EndlessStamp,
         [this] {
             user->library.AddContact("Bo", Testing::SomeKey(21).Public());
             user->NewDiskInHand();
             user->window.SendHeldDisk();
             user->Key(Qt::Key_Return);
             return user->window.OpenedSheet();
         },
         [](Sheet& sheet) { return static_cast<SendSheet&>(sheet).Tries->load() > 0; },
         Trigger::HandOffs,
         [](Sheet& sheet) { return static_cast<SendSheet&>(sheet).Preparing(); },
         // The first stops the race, the second closes.
         {Qt::Key_Escape, Qt::Key_Escape}},
        {"the question about a README that could not be saved",
         QuickStamp,
         [this] {
             user->window.ReadmeTimer().UseManualTime();
             HoldWithFailingReadme(Fault::TooLong);
             TypeTooMuch();
             user->NewDiskInHand();
             return user->window.OpenedSheet();
         },
         {},
         Trigger::HandOffs,
         [](Sheet& sheet) { return !sheet.Disposed(); },
         {Qt::Key_Escape}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Make(c.stamp);
        std::optional<HandOffs> handOffs(*user);
        const fs::path text = TextFile();
        const fs::path rest = DiskAtRest();
        std::shared_ptr<Sheet> sheet;
        std::string expected;
        std::vector<Step> steps = {
            {[&] {
                 sheet = c.open();
                 ASSERT_NE(sheet, nullptr);
             },
             [&] { return sheet == nullptr || !c.ready || c.ready(*sheet); }, "the sheet"},
            {[&] {
                 ASSERT_NE(sheet, nullptr);
                 switch (c.trigger) {
                 case Trigger::Autosave:
                     user->window.ReadmeTimer().Advance(std::chrono::milliseconds(MainWindow::ReadmeSaveDelayMs));
                     break;
                 case Trigger::HandOffs:
                     ASSERT_TRUE(Instance::TryHandOff(user->home, {text}));
                     ASSERT_TRUE(Instance::TryHandOff(user->home, {rest}));
                     break;
                 case Trigger::Download:
                     user->window.FetchThroughBrowser(u"https://example.org/disk.vimble"_qs);
                     Testing::WriteText(downloads / "disk.vimble", "hello");
                     break;
                 }
             },
             [&] {
                 switch (c.trigger) {
                 case Trigger::Autosave:
                     return user->window.ReadmeSaveFailure().has_value();
                 case Trigger::HandOffs:
                     return user->window.OpenedSheet() != sheet || user->window.WaitingAlerts().size() == 2;
                 case Trigger::Download:
                     return user->window.OpenedSheet() != sheet || user->window.WaitingAlerts().size() == 1;
                 }
                 return true;
             },
             "the failures"},
            {[&] {
                EXPECT_EQ(user->window.OpenedSheet(), sheet) << AlertText().value_or("");
                // A disposed sheet has let its work go.
                EXPECT_TRUE(!sheet->Disposed() && c.kept(*sheet));
                EXPECT_FALSE(user->window.WaitingAlerts().empty());
                expected = c.trigger == Trigger::Autosave
                               ? user->window.ReadmeSaveFailure().value_or(u"?"_qs).toStdString()
                           : c.trigger == Trigger::Download
                               ? "disk.vimble: " + std::string(NotADisk)
                               : "note.txt: " + std::string(NotADisk) + "\n\nrest.vimble: " + AtRest;
                // The README can be saved again, so that the window closes when the script ends.
                if (broken) {
                    Mend(broken->first, broken->second);
                    broken.reset();
                }
            }},
        };
        for (const int key : c.keys) {
            steps.push_back(
                {[&, key] { user->Key(key); },
                 [&] { return user->window.OpenedSheet() != sheet || !sheet->HoldsUnsavedWork(); }, "a key"});
        }
        steps.push_back({[] {}, [&] { return AlertText().has_value(); }, "the alert"});
        RunScript(user->window, std::move(steps));
        EXPECT_EQ(AlertText(), expected) << "one alert with every sentence that waited";
        EXPECT_TRUE(user->window.WaitingAlerts().empty());
        handOffs.reset();
        user.reset();
    }
}

TEST_F(MainWindowAlertsTest, AnAutosaveThatKeepsFailingIsToldOnceUntilASaveSucceeds) {
    for (const Fault fault : {Fault::TooLong, Fault::Unwritable}) {
        SCOPED_TRACE(fault == Fault::TooLong ? "a README that no longer fits"
                                             : "a disk file that cannot be written");
        Make();
        user->window.ReadmeTimer().UseManualTime();
        const std::string id = HoldWithFailingReadme(fault);
        const auto pause = [&] {
            user->window.ReadmeTimer().Advance(700ms);
            user->Frames();
        };

        TypeTooMuch();
        pause();
        const std::optional<std::string> told = AlertText();
        ASSERT_TRUE(told.has_value()) << "the first failure is told";
        ASSERT_TRUE(user->window.ReadmeSaveFailure().has_value());
        EXPECT_EQ(*told, user->window.ReadmeSaveFailure()->toStdString());
        // OK, as the user presses it.
        const auto ok = user->LastButton();
        ASSERT_NE(ok, nullptr);
        user->Click(ok->Area.center());
        user->Frames();
        ASSERT_EQ(user->window.OpenedSheet(), nullptr);

        for (const QString& more : {u"a"_qs, u"b"_qs, u"c"_qs}) {
            Type(more);
            pause();
            EXPECT_EQ(user->window.OpenedSheet(), nullptr) << "told again after " << more.toStdString();
            EXPECT_TRUE(user->window.ReadmeSaveFailure().has_value())
                << "the panel still says it is not saved";
            EXPECT_TRUE(user->window.ReadmeChanged());
        }

        // Saved at last: the next failure is another one, and told.
        Mend(id, fault);
        Type(u"d"_qs);
        pause();
        EXPECT_EQ(user->window.OpenedSheet(), nullptr);
        EXPECT_FALSE(user->window.ReadmeSaveFailure().has_value());
        EXPECT_FALSE(user->window.ReadmeChanged());
        Break(id, fault);
        TypeTooMuch();
        pause();
        EXPECT_TRUE(AlertText().has_value()) << "a new failure after a save is told";
        user.reset();
    }
}

TEST_F(MainWindowAlertsTest, ManyBadFilesAreListedUpToALimitAndCounted) {
    Make();
    std::vector<fs::path> files;
    for (int i = 1; i <= int(MainWindow::MaxListedFailures) + 2; ++i) {
        files.push_back(folder / ("note-" + std::to_string(i) + ".txt"));
        Testing::WriteText(files.back(), "hello");
    }
    std::string expected;
    for (size_t i = 1; i <= MainWindow::MaxListedFailures; ++i) {
        expected += "note-" + std::to_string(i) + ".txt: " + NotADisk + "\n\n";
    }
    expected += "And 2 more files could not be received.";
    RunScript(user->window, {{[&] { user->window.OpenFiles(files, MainWindow::Origin::User); },
                              [&] { return AlertText().has_value(); }, "the alert"},
                             {[&] {
                                  EXPECT_EQ(AlertText(), expected);
#ifdef TESSARINE_SHOTS
                                  // What the user sees of it, in the smallest window and a large one.
                                  const QPalette original = QApplication::palette();
                                  for (const bool dark : {false, true}) {
                                      QApplication::setPalette(Testing::ShotPalette(dark));
                                      ASSERT_TRUE(
                                          Testing::WaitUntil([&] { return user->window.GetTheme().Dark == dark; }));
                                      for (const QSize size : {QSize(MainWindow::MinimumWidth, MainWindow::MinimumHeight),
                                                               QSize(1240, 800)}) {
                                          user->window.resize(size);
                                          Testing::WaitUntil([&] { return user->window.size() == size; });
                                          Testing::SaveShot(user->window, "alert-many-files-" + std::to_string(size.width()),
                                                            dark, 4);
                                      }
                                  }
                                  QApplication::setPalette(original);
#endif
                              }}});
}

} // namespace
} // namespace Tessarine::Win::App
