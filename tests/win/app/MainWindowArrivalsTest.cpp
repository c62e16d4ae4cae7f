// Disks that arrive while the user works, in the real window with real pointer and key events from
// the X server (xdotool): an arrival comes into the hand only when the user has taken no step with
// a disk since asking for it; otherwise it joins the case and leaves the hand, the README box and
// any sheet as they were.
#include "win/app/MainWindow.h"

#include "app/library/LibraryTestSupport.h"
#include "core/Rtf.h"
#include "win/app/ContactsSheet.h"
#include "win/app/DoorSheet.h"
#include "win/app/FakeShell.h"
#include "win/app/LabelEditor.h"
#include "win/app/SendSheet.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"

#include <QApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using Caddy::CaddyScene;
using Testing::QuickStamp;
namespace fs = std::filesystem;

class MainWindowArrivalsTest : public testing::Test {
protected:
    void SetUp() override {
        window.SetShell(shell);
        library.AddContact("Bo", bo.Public());
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1240, 800));
        window.activateWindow();
        ASSERT_TRUE(Testing::WaitUntil([&] { return window.isActiveWindow(); }));
    }

    // A disk of its sender's own, sent to the user, with a README of a few words.
    fs::path SentBy(const KeyPair& sender, const std::string& name, const std::u16string& readme) {
        Disk disk = Disk::Create(sender, {}, 1'700'000'000);
        disk.Volume().SetReadmeText(readme);
        const fs::path path = folder / name;
        Testing::WriteBytes(path, disk.Send(sender, library.Key().Public(),
                                            SendOptions{.Stamp = QuickStamp, .At = 1'700'000'300}));
        return path;
    }
    std::string NewDisk() { return Library::IdHex(*library.NewDisk()); }
    // The disk whose genesis the sender signed, as the library holds it now.
    DiskPtr MadeBy(const KeyPair& sender) const {
        for (const DiskPtr& disk : library.Disks()) {
            if (disk->Genesis().Maker() == sender.Public()) {
                return disk;
            }
        }
        return nullptr;
    }
    static std::u16string ReadmeOf(const Disk& disk) {
        return Rtf::Parse(disk.Volume().Readme()).PlainText();
    }

    // Frames drawn, so that the targets and the controls are where the user sees them.
    void Frames() {
        Caddy::Testing::Settle(*scene, 0.05f);
        for (int i = 0; i < 3; ++i) {
            window.grabFramebuffer();
        }
        Testing::WaitUntil([] { return false; }, 50);
    }
    QPoint Screen(QPointF dips) const { return window.mapToGlobal(dips.toPoint()); }
    // The X server's pointer and keyboard, then the events they made, handled.
    void Xdotool(const QStringList& chain) {
        ASSERT_EQ(QProcess::execute(u"xdotool"_qs, chain), 0);
        Testing::WaitUntil([] { return false; }, 150);
    }
    void ClickAt(QPointF dips) {
        const QPoint at = Screen(dips);
        Xdotool({u"mousemove"_qs, QString::number(at.x()), QString::number(at.y()), u"click"_qs, u"1"_qs});
    }
    void DragAcross(QPointF from, QPointF to) {
        const QPoint a = Screen(from);
        const QPoint b = Screen(to);
        const QPoint middle = (a + b) / 2;
        Xdotool({u"mousemove"_qs, QString::number(a.x()), QString::number(a.y()), u"mousedown"_qs, u"1"_qs,
                 u"mousemove"_qs, QString::number(middle.x()), QString::number(middle.y()), u"mousemove"_qs,
                 QString::number(b.x()), QString::number(b.y()), u"mouseup"_qs, u"1"_qs});
    }
    void Type(const QString& text) { Xdotool({u"type"_qs, u"--delay"_qs, u"20"_qs, text}); }
    QPointF ReadmeBoxCentre() {
        const QWidget* box = window.ReadmeBox().Widget();
        return QPointF(box->geometry().center());
    }
    // The centre of the first target under the pointer whose tip reads so, scanning the window.
    QPointF TargetTipped(const QString& tip) {
        Frames();
        for (double y = 2; y < window.height(); y += 4) {
            for (double x = 2; x < window.width(); x += 4) {
                const auto target = window.GetUi().TargetAt(QPointF(x, y));
                if (target && target->Tip == tip) {
                    return target->Area.center();
                }
            }
        }
        ADD_FAILURE() << "nothing tipped " << tip.toStdString();
        return {};
    }
    // The toolbar's buttons that act, left to right.
    std::vector<QRectF> ToolbarButtons() {
        Frames();
        return Testing::ToolbarButtonAreas(window);
    }
    // A point of the disk in the case that no other disk hides, in window DIPs.
    QPointF OnDiskInCase(const std::string& id) {
        Frames();
        const QRectF s = window.CurrentLayout().Scene;
        const auto f = Caddy::Testing::UnhiddenPointOf(*scene, id);
        if (!f) {
            ADD_FAILURE() << "the disk cannot be reached in the case";
            return s.center();
        }
        return QPointF(s.x() + f->X * s.width(), s.y() + f->Y * s.height());
    }
    // The checks end and what they found is settled, in the window's own loop.
    void LetArrive() {
        ASSERT_TRUE(window.RunUntil([&] { return window.Checking() == 0; }));
        Frames();
    }
    bool InCase(const std::string& id) const {
        const auto& shown = scene->Shown();
        return std::any_of(shown.begin(), shown.end(), [&](const auto& d) { return d.Id() == id; });
    }

    Testing::TemporaryFolder folder;
    Home home{std::make_shared<Testing::MemorySecretStore>(),
              HomeEnvironment{(folder / ".alice").string(), folder.Path(), folder.Path()}};
    Library library{home, QuickStamp};
    std::shared_ptr<CaddyScene> scene = Caddy::Testing::CaseScene(true);
    MainWindow window{library, *scene};
    Testing::FakeShell shell;
    const KeyPair bo = Testing::SomeKey(81);
};

// The user asks for a disk with Receive, then does something before it has been checked.
TEST_F(MainWindowArrivalsTest, AStepTakenWithADiskSinceAskingKeepsTheHand) {
    struct Case {
        const char* rule;
        // What the user does after asking; gives the disk expected in hand while it stays.
        std::function<std::string(const std::string& held)> step;
        bool arrivalTakesTheHand;
    };
    const Case cases[] = {
        {"nothing: the disk comes into the hand", [](const std::string& held) { return held; }, true},
        {"typing in the README of the disk in hand",
         [&](const std::string& held) {
             ClickAt(ReadmeBoxCentre());
             Type(u"since asking"_qs);
             return held;
         },
         false},
        {"the label editor opened from the panel",
         [&](const std::string& held) {
             ClickAt(TargetTipped(u"Edit the label"_qs));
             return held;
         },
         false},
        {"another disk taken out of the case",
         [&](const std::string&) {
             const std::string other = NewDisk();
             // The first click puts the disk in hand back, the second takes the other out.
             ClickAt(OnDiskInCase(other));
             ClickAt(OnDiskInCase(other));
             return other;
         },
         false},
        {"the disk in hand turned by a drag",
         [&](const std::string& held) {
             const QPointF middle = window.CurrentLayout().Scene.center();
             DragAcross(middle, middle + QPointF(60, 10));
             return held;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        window.MakeDisk();
        const std::string held = *window.HeldId();
        Frames();
        const fs::path file = SentBy(bo, "from-bo.vimble", u"Bo's words");
        shell.OpenAnswers.push_back({file});
        ClickAt(ToolbarButtons().at(1).center());
        ASSERT_EQ(window.Checking(), 1u) << "Receive asked for the disk";

        const std::string staying = c.step(held);
        ASSERT_EQ(window.HeldId(), staying);
        LetArrive();
        const DiskPtr arrived = MadeBy(bo);
        ASSERT_NE(arrived, nullptr) << "received";
        const std::string arrivedId = Library::IdHex(*arrived);
        EXPECT_TRUE(InCase(arrivedId)) << "the case shows it";
        const std::string inHand = c.arrivalTakesTheHand ? arrivedId : staying;
        EXPECT_EQ(window.HeldId(), inHand);
        ASSERT_TRUE(scene->Held());
        EXPECT_EQ(scene->Held()->Id, inHand);
        EXPECT_EQ(window.ReadmeDiskId(), inHand) << "the box shows the README of the disk in hand";
        if (const auto editor = std::dynamic_pointer_cast<LabelEditor>(window.OpenedSheet())) {
            EXPECT_EQ(editor->FileId, inHand) << "the editor speaks of the disk in hand";
        }

        if (window.ReadmeBox().Widget()->hasFocus()) {
            // Typing on goes into the disk the user was writing in, never into the one that came.
            Type(u" and after"_qs);
            EXPECT_EQ(window.ReadmeBox().GetText(), u"since asking and after"_qs);
            ASSERT_TRUE(window.CommitReadme());
            EXPECT_EQ(ReadmeOf(*library.Find(held)), u"since asking and after");
        }
        EXPECT_EQ(ReadmeOf(*library.Find(arrivedId)), u"Bo's words") << "the sender's disk keeps its words";

        window.CloseSheet(window.OpenedSheet().get());
        scene->PutBack();
        for (const DiskPtr& disk : std::vector<DiskPtr>(library.Disks())) {
            library.ThrowAway(Library::IdHex(*disk));
        }
        Frames();
    }
}

// Disks handed over by another program (a second start, a download) while the window is in some
// state the user left it in: they come in behind anything that says nothing of the disk in hand.
TEST_F(MainWindowArrivalsTest, ADiskFromAnotherProgramComesIntoTheHandOnlyWhereItTakesNothing) {
    const KeyPair stranger = Testing::SomeKey(82);
    struct Case {
        const char* rule;
        std::function<void()> before;
        bool takesTheHand;
        bool doorSheetOpens;
    };
    const Case cases[] = {
        {"the window as it was left", [] {}, true, true},
        {"the README box holds the keyboard", [&] { ClickAt(ReadmeBoxCentre()); }, false, false},
        {"the send sheet is open", [&] { ClickAt(ToolbarButtons().at(2).center()); }, false, false},
        {"the contacts sheet is open", [&] { ClickAt(ToolbarButtons().at(3).center()); }, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        window.MakeDisk();
        const std::string held = *window.HeldId();
        window.setFocus();
        Frames();
        c.before();
        const std::shared_ptr<Sheet> sheetBefore = window.OpenedSheet();

        window.OpenFiles(
            {SentBy(stranger, "from-stranger.vimble", u"knock"), SentBy(bo, "from-bo.vimble", u"Bo's words")},
            MainWindow::Origin::Background);
        LetArrive();
        const DiskPtr arrived = MadeBy(bo);
        ASSERT_NE(arrived, nullptr);
        EXPECT_TRUE(InCase(Library::IdHex(*arrived)));
        EXPECT_EQ(library.Doorstep().size(), 1u);
        EXPECT_EQ(window.HeldId(), c.takesTheHand ? Library::IdHex(*arrived) : held);
        EXPECT_EQ(window.ReadmeDiskId(), window.HeldId());
        const std::shared_ptr<Sheet> open = window.OpenedSheet();
        EXPECT_EQ(std::dynamic_pointer_cast<DoorSheet>(open) != nullptr, c.doorSheetOpens);
        if (!c.doorSheetOpens) {
            EXPECT_EQ(open, sheetBefore) << "what was open stays";
            const std::vector<ToolbarButton> toolbar = window.ToolbarButtons();
            EXPECT_TRUE(std::any_of(toolbar.begin(), toolbar.end(),
                                    [](const ToolbarButton& b) { return b.Label == u"At the Door (1)"_qs; }))
                << "the door's button says a disk waits there";
        }
        if (const auto send = std::dynamic_pointer_cast<SendSheet>(open)) {
            EXPECT_EQ(send->DiskId, held);
        }

        window.CloseSheet(window.OpenedSheet().get());
        library.RefuseDoorstep(library.Doorstep().front());
        scene->PutBack();
        for (const DiskPtr& disk : std::vector<DiskPtr>(library.Disks())) {
            library.ThrowAway(Library::IdHex(*disk));
        }
        Frames();
    }
}

} // namespace
} // namespace Tessarine::Win::App
