// The window's commands on the real window over a real library: the right button's disk menu, and
// pasting disks (files or armoured text) that another program put on the clipboard.
#include "app/library/LibraryTestSupport.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"
#include "core/Wrappers.h"
#include "win/app/AlertSheet.h"
#include "win/app/ClipboardOwner.h"
#include "win/app/FakeShell.h"
#include "win/app/LabelEditor.h"
#include "win/app/MainWindow.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddyModels.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/native/Clipboard.h"
#include "win/native/ClipboardSupport.h"
#include "tests/support/LongChain.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProcess>
#include <QSysInfo>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

using Caddy::CaddyScene;
using namespace Caddy::Testing;
using Testing::OtherOwner;
namespace Chains = Tessarine::Testing;
namespace fs = std::filesystem;

// Fixture of a real window over a real library kept in a temporary folder. Members are built in
// declaration order, so the folder exists before the home that lives in it, the home before the
// library, and the library and scene before the window that takes both.
class MainWindowCommandsTest : public testing::Test {
protected:
    void SetUp() override {
        window.SetShell(shell);
        // The menu stub records each menu's items and which disk was in hand when it showed. It
        // then answers with the front of menuAnswers, or 0 once the queue is empty. Answers count
        // items from 1: {1} runs Attach… and {2} runs Edit Label… in the tests below.
        window.ChooseMenuItem = [this](QPoint, std::span<const Native::Menus::MenuItem> items) {
            menus.emplace_back(items.begin(), items.end());
            heldAtMenu.push_back(window.HeldId());
            const int answer = menuAnswers.empty() ? 0 : menuAnswers.front();
            if (!menuAnswers.empty()) {
                menuAnswers.pop_front();
            }
            return answer;
        };
        // The window is shown and drawn before the contact is added. The contact is not needed
        // until a disk from Bo is received.
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
        library.AddContact("Bo", bo.Public());
    }

    // Settles the scene's motion, then draws three frames. Positions worked out afterwards, and
    // the hit tests of synthetic clicks, then match the settled scene.
    void Settled() {
        Settle(*scene, 0.05f);
        for (int i = 0; i < 3; ++i) {
            window.grabFramebuffer();
        }
    }
    void RightClick(QPointF at) {
        // Press then release are sent straight to the window, without going through the X server,
        // so the click is handled before this returns. The press reports the right button as held;
        // the release reports no button held.
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton;
            QMouseEvent event(type, at, window.mapToGlobal(at), Qt::RightButton, held, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &event);
        }
    }
    // Only a key press is sent. The window's shortcuts are expected to act on the press alone.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(&window, &event);
    }
    // DIPs of a point of a disk given in its own space.
    QPointF OnDisk(const std::string& id, Scene::Vec3 local) const {
        const auto& item = scene->Items().at(id);
        const Scene::Vec2 f =
            Project(*scene, item.Root->WorldMatrix(scene->Root().get()).TransformPoint(local));
        const QRectF s = window.CurrentLayout().Scene;
        return QPointF(s.x() + f.X * s.width(), s.y() + f.Y * s.height());
    }
    // Gives nullopt when no sheet is open and when the open sheet is not an AlertSheet. Tests
    // therefore tell "no alert" apart from a particular message.
    std::optional<std::string> AlertText() const {
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
        return alert ? std::optional(alert->Message.toStdString()) : std::nullopt;
    }
    // Ids in the library's own order, front first. Expected lists are compared in that order.
    std::vector<Hash> DiskIds() const {
        std::vector<Hash> ids;
        for (const DiskPtr& disk : library.Disks()) {
            ids.push_back(disk->Id());
        }
        return ids;
    }

    // Disks() is read again on each pass, because each ThrowAway shrinks the list the loop tests.
    void EmptyLibrary() {
        while (!library.Disks().empty()) {
            library.ThrowAway(Library::IdHex(*library.Disks().front()));
        }
    }
    // A disk of Bo's made at this time, as the file Bo's program sends to the user.
    std::pair<std::vector<uint8_t>, Hash> FromBo(int64_t made) const {
        // Bo makes the disk at the given time, and InTransit gives the bytes as sent to the user's
        // public key. The id is returned beside them so tests can look the disk up after receiving
        // it.
        const Disk disk = Disk::Create(bo, {}, made);
        return {Testing::InTransit(disk, bo, library.Key().Public()), disk.Id()};
    }
    QString Write(const std::string& name, std::span<const uint8_t> bytes) {
        // Writes into the temporary folder and gives back the absolute path. Offers and URIs below
        // name that path.
        Testing::WriteBytes(folder.Path() / name, bytes);
        return QString::fromStdString((folder.Path() / name).string());
    }
    QString Write(const std::string& name, const std::string& text) {
        // The text's characters are taken as bytes unchanged, with no encoding step.
        return Write(name, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }

    Testing::TemporaryFolder folder;
    Home home{std::make_shared<Testing::MemorySecretStore>(),
              HomeEnvironment{(folder.Path() / ".alice").string(), folder.Path(), folder.Path()}};
    Library library{home, Testing::QuickStamp};
    std::shared_ptr<CaddyScene> scene = Caddy::Testing::CaseScene(true);
    MainWindow window{library, *scene};
    Testing::FakeShell shell;
    KeyPair bo = Testing::SomeKey(21);

    // menus and heldAtMenu grow together, one entry each time a menu shows, so the same index
    // describes the same menu.
    std::vector<std::vector<Native::Menus::MenuItem>> menus;
    std::vector<std::optional<std::string>> heldAtMenu;
    std::deque<int> menuAnswers;
};

TEST_F(MainWindowCommandsTest, TheRightButtonOverADiskTakesItOutAndOffersThePanelsCommands) {
    // Two disks are made; the one made second is expected first among the shown disks.
    const std::string first = Library::IdHex(*library.NewDisk());
    const std::string second = Library::IdHex(*library.NewDisk());
    Settled();
    ASSERT_FALSE(window.HeldId());
    ASSERT_EQ(scene->Shown()[0].Id(), second);

    const fs::path note = folder.Path() / "note.txt";
    Testing::WriteText(note, "hello");
    shell.OpenAnswers = {{note}};
    // The answer 1 chooses Attach…, which asks the shell for files and gets note.txt from
    // OpenAnswers.
    menuAnswers = {1};
    // The point (0,70,0) lies on the disk in its own space; the right click should take that disk
    // out of the case before the menu shows.
    RightClick(OnDisk(second, {0, 70, 0}));
    ASSERT_EQ(menus.size(), 1u);
    EXPECT_EQ(heldAtMenu[0], second) << "the disk is in hand before the menu shows";
    const auto& menu = menus[0];
    ASSERT_EQ(menu.size(), 4u);
    const char* labels[] = {"Attach…", "Edit Label…", "Send…", "History"};
    const std::vector<MainWindow::PanelButton> panel = window.PanelButtons();
    for (size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].Label.toStdString(), labels[i]);
        // Each menu item is enabled exactly where the matching panel button has something to run.
        EXPECT_EQ(menu[i].HasAction, bool(panel[i].Run))
            << labels[i] << ": greyed exactly where the panel's is";
    }
    EXPECT_TRUE(menu[0].HasAction);
    ASSERT_EQ(shell.OpenRequests.size(), 1u) << "Attach… asks for files";
    const DiskPtr attached = library.Find(*window.HeldId());
    ASSERT_NE(attached, nullptr);
    // The right-clicked disk, made second, is at the library's front.
    EXPECT_EQ(attached->Id(), library.Disks()[0]->Id()) << "the right-clicked disk";
    ASSERT_EQ(attached->Volume().Entries().size(), 1u);
    EXPECT_EQ(attached->Volume().Entries()[0].Name(), "note.txt");
    EXPECT_TRUE(library.Find(first)->Volume().Entries().empty());

    // Over the disk in hand: no other disk comes out, and Edit Label… edits that disk's label.
    const std::string held = *window.HeldId();
    Settled();
    // The second right click lands on the disk already in hand. The answer 2 opens the label
    // editor for it, and OpenRequests stays at 1 because Attach… is not run again.
    menuAnswers = {2};
    RightClick(OnDisk(held, {0, 70, 0}));
    ASSERT_EQ(menus.size(), 2u);
    EXPECT_EQ(heldAtMenu[1], held);
    const auto editor = std::dynamic_pointer_cast<LabelEditor>(window.OpenedSheet());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->FileId, held);
    window.CloseSheet(editor.get());
    EXPECT_EQ(shell.OpenRequests.size(), 1u);

    // Not while a sheet is open, and not beside the disks.
    window.ShowAlert(u"Busy."_qs);
    Settled();
    RightClick(OnDisk(held, {0, 70, 0}));
    window.CloseSheet(window.OpenedSheet().get());
    Settled();
    RightClick(window.CurrentLayout().Scene.topLeft() + QPointF(4, 4));
    EXPECT_EQ(menus.size(), 2u);
}

TEST_F(MainWindowCommandsTest, ADiskThatLeavesTheLibraryLeavesTheHandAndItsLabelTexture) {
    const std::string kept = Library::IdHex(*library.NewDisk());
    const std::string gone = Library::IdHex(*library.NewDisk());
    // Each disk is taken into hand and settled in turn. Both have label images afterwards, though
    // only gone is held at the end.
    window.TakeIntoHand(kept);
    Settled();
    window.TakeIntoHand(gone);
    Settled();
    ASSERT_EQ(window.HeldId(), gone);
    ASSERT_TRUE(window.LabelImages().contains(kept));
    ASSERT_TRUE(window.LabelImages().contains(gone));

    // Throwing away the held disk empties the hand and drops its texture. kept, back in the case,
    // keeps its texture and is the one disk still shown.
    library.ThrowAway(gone);
    EXPECT_EQ(window.HeldId(), std::nullopt);
    EXPECT_FALSE(window.LabelImages().contains(gone));
    EXPECT_TRUE(window.LabelImages().contains(kept)) << "a disk still in the case keeps its texture";
    EXPECT_EQ(scene->Shown().size(), 1u);
}

TEST_F(MainWindowCommandsTest, PasteReceivesDisksThatAnotherProgramCopied) {
    // The clipboard owner below offers its data through the X server, so other platforms skip this
    // test.
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        GTEST_SKIP() << "needs an X server";
    }
    const auto [one, oneId] = FromBo(1'700'000'001);
    const auto [two, twoId] = FromBo(1'700'000'002);
    const auto [three, threeId] = FromBo(1'700'000'003);
    std::vector<uint8_t> damaged = one;
    // The first half of a valid file, which is expected to be reported as cut short.
    damaged.resize(damaged.size() / 2);
    const std::string armoured = Wrappers::Armor(three);
    const auto uri = [&](const std::string& name, std::span<const uint8_t> bytes) {
        return QUrl::fromLocalFile(Write(name, bytes)).toString(QUrl::FullyEncoded);
    };
    // A URI list separated by CRLF, with the damaged file first, then one, then two. Each disk
    // received goes to the library's front, so the expected order is {twoId, oneId}.
    const QString fileList =
        Write("list", (uri("broken file.vimble", damaged) + u"\r\n"_qs + uri("one.vimble", one) + u"\r\n"_qs +
                       uri("two.vimble", two) + u"\r\n"_qs)
                          .toStdString());
    const QString text = Write("armoured.txt", armoured);
    // One disk's address as another computer names it, and as this one does by its own host name.
    const QString onePath = QUrl::fromLocalFile(QString::fromStdString((folder.Path() / "one.vimble").string()))
                                .path(QUrl::FullyEncoded);
    const QString elsewhere = Write("elsewhere", (u"file://fileserver.example.net"_qs + onePath).toStdString());
    const QString ownHost =
        Write("own host", (u"file://"_qs + QSysInfo::machineHostName().toUpper() + onePath).toStdString());
    // A 4×4 red PNG, offered alone, gives no disk and only the "no disk" alert.
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::red);
    const QString png = QString::fromStdString((folder.Path() / "p.png").string());
    ASSERT_TRUE(picture.save(png, "PNG"));

    struct Case {
        const char* rule;
        // Each offer pairs a format with what comes after "=". In these cases that is a file
        // written above.
        QStringList offers;
        std::vector<Hash> disks; // the library's disks afterwards, front first
        std::optional<std::string> alert;
    };
    const Case cases[] = {
        {"a file list is received file by file, a damaged one only alerts",
         {u"text/uri-list="_qs + fileList},
         {twoId, oneId},
         "broken file.vimble: The file is cut short."},
        {"files win over the text a file manager offers beside them",
         {u"text/uri-list="_qs + fileList, u"UTF8_STRING="_qs + text},
         {twoId, oneId},
         "broken file.vimble: The file is cut short."},
        {"armoured text", {u"UTF8_STRING="_qs + text}, {threeId}, std::nullopt},
        {"a picture only", {u"image/png="_qs + png}, {}, "There is no disk on the clipboard."},
        {"a file of another computer is told as a drop of it is",
         {u"text/uri-list="_qs + elsewhere},
         {},
         "The file is on another computer, fileserver.example.net. Copy it to this computer, then drag it in."},
        {"a file named by this computer's own host name is this computer's",
         {u"text/uri-list="_qs + ownHost},
         {oneId},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Each case starts from an empty library and a new owner, so DiskIds counts only what this
        // paste brought in.
        EmptyLibrary();
        OtherOwner other;
        ASSERT_TRUE(other.Offer(c.offers));
        // Ctrl+Shift+V is the disk paste; Ctrl+V alone is checked further down and receives
        // nothing.
        Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        // The disks pasted are checked elsewhere and settled as the window's own posted work.
        window.RunUntil([&] { return window.Checking() == 0; });
        EXPECT_EQ(DiskIds(), c.disks);
        EXPECT_EQ(AlertText(), c.alert);
        if (window.OpenedSheet()) {
            window.CloseSheet(window.OpenedSheet().get());
        }
    }

    // While a sheet is open a paste does nothing, and Ctrl+V alone is no disk paste.
    EmptyLibrary();
    OtherOwner other;
    ASSERT_TRUE(other.Offer({u"UTF8_STRING="_qs + text}));
    // With an alert open, the paste neither receives anything nor replaces the alert, whose text
    // stays "Busy.".
    window.ShowAlert(u"Busy."_qs);
    Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(library.Disks().empty());
    EXPECT_EQ(AlertText(), "Busy.");
    window.CloseSheet(window.OpenedSheet().get());
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(library.Disks().empty());
    EXPECT_EQ(window.OpenedSheet(), nullptr);
}

// The reported disk: Bo's, handed back and forth until its chain is all but as long as a receiver
// takes, then sent to the user and copied as armoured text; xclip holds the text.
TEST_F(MainWindowCommandsTest, ADiskOfTheLongestChainPastedAsTextArrives) {
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        GTEST_SKIP() << "needs an X server";
    }
    // The chain is handed on 99,996 times. The holder at the last hop is Bo, so Bo ends up holding
    // the disk and can send it to the user.
    constexpr size_t hops = 99'996;
    const auto holders = [everyoneNew = Chains::EveryoneNew(bo), this](size_t k) {
        return k == hops ? bo : everyoneNew(k);
    };
    const Disk atBo = Chains::HandedOn(Disk::Create(bo, {}, 1'700'000'000), hops, holders);
    // The disk is sent sealed, stamped at 1'700'000'300, then armoured as text.
    const std::string armoured = Wrappers::Armor(atBo.Send(
        bo, library.Key().Public(), SendOptions{.Stamp = Testing::QuickStamp, .Seal = true, .At = 1'700'000'300}));
    ASSERT_GT(armoured.size(), size_t(18'000'000)) << "as the disk reported";
    OtherOwner other;
    ASSERT_TRUE(other.OfferWithXclip(u"UTF8_STRING"_qs, Write("long.txt", armoured)));
    Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The wait ends at an alert as well as at a received disk, so a refusal fails the expectations
    // below instead of waiting out the full 120 seconds.
    window.RunUntil([&] { return window.Checking() == 0 && (!library.Disks().empty() || window.OpenedSheet()); },
                    120000);
    EXPECT_EQ(AlertText(), std::nullopt);
    EXPECT_EQ(DiskIds(), std::vector<Hash>{atBo.Id()});
}

TEST_F(MainWindowCommandsTest, APasteGivesUpOnAnOwnerThatNeverAnswers) {
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        GTEST_SKIP() << "needs an X server";
    }
    // A program that hangs after it took the clipboard: it lists every format a paste may try and
    // answers none of them.
    OtherOwner other;
    // Every format is offered, and each answers "stall", so every format the paste tries waits on
    // an owner that never replies.
    ASSERT_TRUE(other.Offer({u"text/uri-list=stall"_qs, u"x-special/gnome-copied-files=stall"_qs,
                             u"UTF8_STRING=stall"_qs, u"text/plain;charset=utf-8=stall"_qs,
                             u"text/plain=stall"_qs, u"STRING=stall"_qs}));
    const std::vector<Hash> before = DiskIds();
    QElapsedTimer clock;
    clock.start();
    Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The window's loop turns again: a timer due at once fires.
    bool turned = false;
    // A zero-delay timer on the window fires only when the window's loop turns again. It shows
    // that the paste did not block the loop while it waited.
    QTimer::singleShot(0, &window, [&] { turned = true; });
    EXPECT_TRUE(Testing::WaitUntil([&] { return turned; }, 5000));
    // Three seconds for the whole paste, with room to spare on a busy machine.
    EXPECT_LT(clock.elapsed(), 5000);
    // Once the paste gives up, UnansweredPaste is alerted and the library's disks are unchanged.
    window.RunUntil([&] { return AlertText().has_value(); });
    EXPECT_EQ(AlertText(), Native::Clipboard::UnansweredPaste);
    EXPECT_EQ(DiskIds(), before);
}

// Text that a paste does not take, and what the user hears of it. The text of the largest file
// received fits the bound; none longer can be the armour of any disk a file could bring.
TEST_F(MainWindowCommandsTest, TextAPasteDoesNotTakeIsToldForWhatItIs) {
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        GTEST_SKIP() << "needs an X server";
    }
    // One byte past MaxPastedTextBytes. The two stream offers differ as their rules say: in one
    // the size beyond the bound is stated at the start, in the other it is only found as the text
    // comes.
    const QString over = QString::number(MainWindow::MaxPastedTextBytes + 1);
    const std::string tooLarge =
        "That text is too large to paste. Get the disk as a file, then drag it in or use Receive.";
    struct Case {
        const char* rule;
        QStringList offers;
        std::string alert;
    };
    const Case cases[] = {
        {"longer than the bound, stated up front", {u"UTF8_STRING=stream:"_qs + over + u":"_qs + over}, tooLarge},
        {"longer than the bound, found as it comes", {u"UTF8_STRING=stream:0:"_qs + over}, tooLarge},
        {"an owner that never sends it", {u"UTF8_STRING=stall"_qs}, Native::Clipboard::UnansweredPaste},
        {"no text at all", {u"x-tessarine/nothing=stall"_qs}, "There is no disk on the clipboard."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        OtherOwner other;
        ASSERT_TRUE(other.Offer(c.offers));
        Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
        // Every case ends in an alert, so the wait lasts until the checks are done and a sheet is
        // open, for at most 60 seconds.
        window.RunUntil([&] { return window.Checking() == 0 && window.OpenedSheet(); }, 60000);
        EXPECT_EQ(AlertText(), c.alert);
        EXPECT_TRUE(library.Disks().empty());
        // The alert is closed so the next case's paste is not turned away by an open sheet.
        if (window.OpenedSheet()) {
            window.CloseSheet(window.OpenedSheet().get());
        }
    }
}

// The text of a disk can be megabytes and its owner slow: the window answers while it comes.
TEST_F(MainWindowCommandsTest, TheWindowAnswersWhileThePastedTextComes) {
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        GTEST_SKIP() << "needs an X server";
    }
    OtherOwner other;
    // An owner that sends the text slowly, so the paste is still under way when the loop next
    // turns.
    ASSERT_TRUE(other.Offer({u"UTF8_STRING=trickle:1000000:20"_qs}));
    Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    std::optional<size_t> checkingWhenTurned;
    // Read at the loop's first turn after the paste: the text still coming counts as one disk
    // being checked.
    QTimer::singleShot(0, &window, [&] { checkingWhenTurned = window.Checking(); });
    ASSERT_TRUE(Testing::WaitUntil([&] { return checkingWhenTurned.has_value(); }, 5000));
    EXPECT_EQ(checkingWhenTurned, 1u) << "the text is still coming, and shows as a disk being checked";
    // A second paste while the first is under way adds no check and returns without waiting, so
    // Checking() stays at 1.
    Key(Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(window.Checking(), 1u) << "a paste while one is under way waits for none";
    // The slow owner is given up on in the end, and the paste closes with the UnansweredPaste
    // alert.
    window.RunUntil([&] { return window.Checking() == 0 && window.OpenedSheet(); });
    EXPECT_EQ(AlertText(), Native::Clipboard::UnansweredPaste) << "an owner that trickles is given up on";
}

} // namespace
} // namespace Tessarine::Win::App
