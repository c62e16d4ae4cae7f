// The outbox of the real window over a real library: disks sent through the library wait as cards,
// and leave the outbox by being saved to a file, copied as text and taken by another program, or
// taken back; a disk copied as text stays until another program has taken the text.
#include "win/app/MainWindow.h"
#include "win/caddy/CaddySceneSupport.h"

#include "app/library/LibraryTestSupport.h"
#include "app/library/Trash.h"
#include "core/Wrappers.h"
#include "win/app/AlertSheet.h"
#include "win/app/Chrome.h"
#include "win/app/ClipboardOwner.h"
#include "win/app/FakeShell.h"
#include "win/app/Layout.h"
#include "win/app/RealDrag.h"
#include "win/app/SheetScript.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddyModels.h"
#include "win/native/Clipboard.h"
#include "win/native/ClipboardSupport.h"
#include "win/native/Menus.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QProcess>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessarine::Win::App {
namespace {

using Caddy::CaddyScene;
using Testing::QuickStamp;
namespace fs = std::filesystem;

// A label of one colour, R, G, B per pixel.
std::vector<uint8_t> SolidLabel(uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> pixels(Label::PixelsSize);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
    }
    return pixels;
}

class MainWindowOutboxTest : public testing::Test {
protected:
    void SetUp() override {
        window.SetShell(shell);
        // A disk handed over as text goes into a Trash of the test's own.
        library.UserTrash = Trash(folder / "data" / "Trash", folder / "user");
        library.AddContact("Bob", Testing::SomeKey(5).Public());
        library.AddContact("Carol", Testing::SomeKey(6).Public());
    }

    void TearDown() override {
        if (QGuiApplication::clipboard()->ownsClipboard()) {
            QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
        }
    }

    // Sends a new disk of the own key through the library, as the send sheet will.
    OutgoingDisk Send(uint8_t to) {
        const std::string id = Library::IdHex(*library.NewDisk());
        library.SendPrepareAsync(id, Testing::SomeKey(to).Public(), true, {}, {}).get();
        return library.SendFinish(id);
    }

    // The file of the user's Trash that holds these bytes, if any.
    std::optional<fs::path> InTrash(const std::vector<uint8_t>& bytes) const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder / "data" / "Trash" / "files", error)) {
            if (Testing::ReadBytes(entry.path()) == bytes) {
                return entry.path();
            }
        }
        return std::nullopt;
    }

    void Draw() {
        for (int i = 0; i < 3; ++i) {
            last = window.grabFramebuffer();
        }
    }
    void Click(QPointF at) {
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QMouseEvent event(type, at, window.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &event);
        }
    }
    void Hover(QPointF at) {
        QMouseEvent event(QEvent::MouseMove, at, window.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }
    // Opens the card's More menu and chooses the entry (none: dismisses it); gives the entries the
    // menu showed. The menu opens at the More button's bottom-left corner.
    QStringList ChooseFromMenu(size_t card, const QString& entry) {
        Draw();
        EXPECT_LT(card, window.OutboxCards().size());
        const QRectF more = window.OutboxCards().at(card).More;
        QStringList seen;
        window.ChooseMenuItem = [&](QPoint screen, std::span<const Native::Menus::MenuItem> items) {
            EXPECT_EQ(screen, window.mapToGlobal(QPointF(more.left(), more.bottom()).toPoint()));
            int chosen = 0;
            for (size_t i = 0; i < items.size(); ++i) {
                seen.push_back(items[i].Label);
                if (items[i].Label == entry && items[i].HasAction) {
                    chosen = int(i) + 1;
                }
            }
            return chosen;
        };
        Click(more.center());
        window.ChooseMenuItem = {};
        return seen;
    }
    std::vector<std::string> OutgoingIds() const {
        std::vector<std::string> ids;
        for (const OutgoingDisk& disk : library.Outgoing()) {
            ids.push_back(disk.Id);
        }
        return ids;
    }
    std::optional<std::string> AlertText() const {
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
        return alert ? std::optional(alert->Message.toStdString()) : std::nullopt;
    }
    QColor PixelAt(QPointF dips) const {
        const qreal scale = window.devicePixelRatioF();
        return last.pixelColor(QPoint(int(dips.x() * scale), int(dips.y() * scale)));
    }

    Testing::TemporaryFolder folder;
    Home home{std::make_shared<Testing::MemorySecretStore>(),
              HomeEnvironment{(folder / ".alice").string(), folder.Path(), folder.Path()}};
    Library library{home, QuickStamp};
    std::shared_ptr<CaddyScene> scene = Caddy::Testing::CaseScene(false);
    MainWindow window{library, *scene};
    Testing::FakeShell shell;
    QImage last;
};

TEST_F(MainWindowOutboxTest, CardsShowEachSentDiskOldestFirstWithItsPictureOrItsLabel) {
    ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
    // The first disk goes with the window's portrait of it; the second has none and shows its label.
    library.PictureMaker = [this](const Disk& disk) { return window.RenderPortrait(disk); };
    const OutgoingDisk toBob = Send(5);
    library.PictureMaker = [](const Disk&) { return Bytes(); };
    const std::string secondId = Library::IdHex(*library.NewDisk());
    library.SaveLabel(secondId, SolidLabel(200, 30, 30), {});
    library.SendPrepareAsync(secondId, Testing::SomeKey(6).Public(), true, {}, {}).get();
    const OutgoingDisk toCarol = library.SendFinish(secondId);
    ASSERT_NE(toBob.Picture, nullptr);
    ASSERT_EQ(toCarol.Picture, nullptr);

    Draw();
    const auto& cards = window.OutboxCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].Id, toBob.Id);
    EXPECT_EQ(cards[1].Id, toCarol.Id);
    EXPECT_EQ(cards[1].Picture.top() - cards[0].Picture.top(), 136);
    const QRectF scene = window.CurrentLayout().Scene;
    EXPECT_EQ(cards[0].Picture, QRectF(scene.right() - 134 + 24, scene.top() + 44 + 64 + 6, 76, 76));

    struct Tip {
        QPointF at;
        QString text;
    };
    const Tip tips[] = {
        {cards[0].Picture.center(), u"Drag this into an email or a chat to send it to Bob"_qs},
        {cards[1].Picture.center(), u"Drag this into an email or a chat to send it to Carol"_qs},
        {cards[1].Save.center(), u"Save the file"_qs},
        {cards[1].More.center(), u"More"_qs},
    };
    for (const Tip& tip : tips) {
        const auto target = window.GetUi().TargetAt(tip.at);
        ASSERT_NE(target, nullptr) << tip.text.toStdString();
        EXPECT_EQ(target->Tip.value_or(u"(none)"_qs).toStdString(), tip.text.toStdString());
    }
    EXPECT_TRUE(window.GetUi().TargetAt(cards[0].Picture.center())->DragStart) << "the picture is dragged out";

    // The label's front fills the second picture; the first shows the portrait (the diskette in
    // its middle), which the label's red is not.
    const QColor label = PixelAt(cards[1].Picture.center());
    EXPECT_NEAR(label.red(), 200, 2);
    EXPECT_NEAR(label.green(), 30, 2);
    EXPECT_NEAR(label.blue(), 30, 2);
    EXPECT_NE(PixelAt(cards[0].Picture.center()), label);
    EXPECT_EQ(window.OutgoingImage(toBob), window.OutgoingImage(toBob)) << "decoded once, then kept";
    EXPECT_EQ(window.OutgoingImage(toCarol), nullptr);

    // A stranger's name (a key) is longer than the card: it stays on its one line above the buttons.
    const OutgoingDisk toStranger = Send(9);
    Draw();
    ASSERT_EQ(window.OutboxCards().size(), 3u);
    const QRectF buttonsRow = window.OutboxCards()[2].Save.united(window.OutboxCards()[2].More);
    const QRectF between(buttonsRow.left() + 24, buttonsRow.top() + 2, 4, buttonsRow.height() - 4);
    const QColor gap = PixelAt(between.center());
    for (double y = between.top(); y < between.bottom(); y += 1) {
        EXPECT_EQ(PixelAt(QPointF(between.center().x(), y)), gap) << "nothing is written between the buttons";
    }

    // The Save button gets its pill while the pointer is on it.
    const QPointF edge = cards[0].Save.topLeft() + QPointF(4, 11);
    const QColor plain = PixelAt(edge);
    Hover(cards[0].Save.center());
    Draw();
    EXPECT_NE(PixelAt(edge), plain);
}

// The disk whose card the user can reach now: its Save button takes a click where the card shows.
std::vector<std::string> ReachableCards(MainWindow& window) {
    std::vector<std::string> ids;
    for (const MainWindow::OutboxCard& card : window.OutboxCards()) {
        const auto save = window.GetUi().TargetAt(card.Save.center());
        if (save && save->Tip == u"Save the file"_qs && save->Area == card.Save) {
            ids.push_back(card.Id);
        }
    }
    return ids;
}

TEST_F(MainWindowOutboxTest, TheDiskJustSentIsInViewAtEverySize) {
    struct Case {
        int width;
        int height;
        bool holding;
    };
    const Case cases[] = {{720, 480, false}, {720, 480, true}, {1280, 800, false}, {1280, 800, true}};
    ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.holding ? ", holding" : ""));
        window.resize(c.width, c.height);
        ASSERT_TRUE(Testing::WaitUntil([&] { return window.height() == c.height; }));
        if (c.holding) {
            window.TakeIntoHand(Library::IdHex(*library.NewDisk()));
        }
        for (int i = 0; i < 3; ++i) {
            const OutgoingDisk sent = Send(5);
            Draw();
            const auto reachable = ReachableCards(window);
            EXPECT_TRUE(std::find(reachable.begin(), reachable.end(), sent.Id) != reachable.end())
                << "the disk just sent, number " << library.Outgoing().size() << " in the outbox, can be reached";
            const auto card = std::find_if(window.OutboxCards().begin(), window.OutboxCards().end(),
                                           [&](const auto& shown) { return shown.Id == sent.Id; });
            if (card != window.OutboxCards().end()) {
                const QRectF whole(card->Picture.left() - 14, card->Picture.top() - 6, 104, 126);
                EXPECT_TRUE(window.OutboxView().contains(whole)) << "the whole card shows";
            }
        }
    }
}

TEST_F(MainWindowOutboxTest, TheWheelOverTheColumnReachesEveryWaitingDisk) {
    ASSERT_TRUE(Testing::ShowAndDraw(window, 720, 480));
    for (int i = 0; i < 3; ++i) {
        library.NewDisk();
    }
    std::vector<std::string> waiting;
    for (int i = 0; i < 6; ++i) {
        waiting.push_back(Send(5).Id);
    }
    Draw();
    const int front = scene->FrontIndex();
    const QRectF sceneRect = window.CurrentLayout().Scene;
    const QPointF over(sceneRect.right() - 134 + 62, sceneRect.top() + 44 + 100);
    ASSERT_TRUE(window.GetUi().IsOverUi(over)) << "the point lies on the column";
    const auto wheel = [&](int delta) {
        QWheelEvent event(over, window.mapToGlobal(over), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window, &event);
        Draw();
    };
    // Back to the first card, then down through the list a notch at a time.
    for (int i = 0; i < 30; ++i) {
        wheel(120);
    }
    std::vector<std::string> reached;
    const auto note = [&] {
        for (const std::string& id : ReachableCards(window)) {
            if (std::find(reached.begin(), reached.end(), id) == reached.end()) {
                reached.push_back(id);
            }
        }
    };
    note();
    ASSERT_FALSE(reached.empty());
    EXPECT_EQ(reached.front(), waiting.front()) << "the wheel turned away from the user shows the oldest";
    for (int i = 0; i < 30; ++i) {
        wheel(-120);
        note();
    }
    EXPECT_EQ(reached, waiting) << "every waiting disk can be reached, oldest first";
    EXPECT_EQ(scene->FrontIndex(), front) << "the wheel over the outbox leaves the case alone";

    // A bar at the column's right edge shows that more cards wait: it moves as the cards do.
    const auto bar = [&] {
        const QRectF column = window.OutboxArea();
        const QRectF view = window.OutboxView();
        const qreal scale = window.devicePixelRatioF();
        const int x = int((column.right() - 5) * scale);
        int first = -1;
        for (int y = int(view.top() * scale); y < int(view.bottom() * scale); ++y) {
            const QColor pixel = last.pixelColor(x, y);
            const QColor thumb = window.GetTheme().Secondary().ToQColor();
            if (std::abs(pixel.red() - thumb.red()) <= 3 && std::abs(pixel.green() - thumb.green()) <= 3 &&
                std::abs(pixel.blue() - thumb.blue()) <= 3) {
                first = y;
                break;
            }
        }
        return first;
    };
    const int atEnd = bar();
    EXPECT_GE(atEnd, 0) << "the bar shows";
    for (int i = 0; i < 30; ++i) {
        wheel(120);
    }
    const int atStart = bar();
    EXPECT_GE(atStart, 0);
    EXPECT_LT(atStart, atEnd) << "the bar stands at the top with the first card";
}

TEST_F(MainWindowOutboxTest, TheHintLineStaysClearOfTheOutboxAndThePanel) {
    struct Case {
        int width;
        int height;
        bool holding;
    };
    const Case cases[] = {{720, 480, true}, {720, 480, false}, {1280, 800, true}, {1280, 800, false}};
    for (int i = 0; i < 2; ++i) {
        library.NewDisk();
    }
    for (int i = 0; i < 6; ++i) {
        Send(5);
    }
    ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + (c.holding ? ", holding" : ""));
        window.resize(c.width, c.height);
        ASSERT_TRUE(Testing::WaitUntil([&] { return window.height() == c.height; }));
        if (c.holding) {
            window.TakeIntoHand(Library::IdHex(*library.Disks().front()));
        } else if (scene->Held()) {
            scene->PutBack();
        }
        Caddy::Testing::Settle(*scene, 0.05f);
        Draw();
        ASSERT_EQ(window.HeldId().has_value(), c.holding);
        const Layout layout = window.CurrentLayout();
        const QRectF hint = Chrome::HintRect(window.GetUi(), layout.Scene, Layout::Hint(c.holding, false));
        EXPECT_EQ(window.HintArea(), hint) << "the line drawn is the one measured here";
        EXPECT_TRUE(layout.Scene.contains(hint));
        EXPECT_FALSE(hint.intersects(layout.Panel));
        // Nothing the user can point at lies under any part of the line: no card, no column, no panel.
        for (qreal y = hint.top(); y < hint.bottom(); y += 2) {
            for (qreal x = hint.left(); x < hint.right(); x += 2) {
                ASSERT_FALSE(window.GetUi().IsOverUi(QPointF(x, y))) << "at " << x << ", " << y;
            }
        }
        EXPECT_FALSE(window.OutboxCards().empty()) << "the outbox still shows cards";
    }
}

TEST_F(MainWindowOutboxTest, SaveWritesTheFileThenForgetsTheDisk) {
    ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
    const OutgoingDisk first = Send(5);
    const OutgoingDisk second = Send(6);

    // With the Save button.
    const fs::path chosen = folder / "for-bob.vimble";
    shell.SaveAnswers.push_back(chosen);
    Draw();
    Click(window.OutboxCards().at(0).Save.center());
    ASSERT_EQ(shell.SaveSuggestions.size(), 1u);
    EXPECT_EQ(shell.SaveSuggestions[0].toStdString(), library.SendFileName(first));
    EXPECT_EQ(shell.SaveSuggestions[0], u"vimble-for-bob.vimble"_qs);
    EXPECT_EQ(Testing::ReadBytes(chosen), *first.File);
    EXPECT_EQ(OutgoingIds(), std::vector{second.Id});
    EXPECT_EQ(window.OpenedSheet(), nullptr);

    // A cancelled dialog keeps the disk.
    ChooseFromMenu(0, u"Save File…"_qs);
    EXPECT_EQ(shell.SaveSuggestions.size(), 2u);
    EXPECT_EQ(OutgoingIds(), std::vector{second.Id});

    // From the menu.
    const fs::path other = folder / "for-carol.vimble";
    shell.SaveAnswers.push_back(other);
    ChooseFromMenu(0, u"Save File…"_qs);
    EXPECT_EQ(Testing::ReadBytes(other), *second.File);
    EXPECT_TRUE(library.Outgoing().empty());
    Draw();
    EXPECT_TRUE(window.OutboxCards().empty());
}

TEST_F(MainWindowOutboxTest, SavingIntoTheUsersFolderReplacesOnlyTheChosenFile) {
    ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
    const OutgoingDisk first = Send(5);
    const OutgoingDisk second = Send(6);

    // The user's own private file of that name is replaced, their file named like a temporary one
    // beside it is not touched.
    const fs::path chosen = folder / "for-bob.vimble";
    const fs::path notes = folder / "for-bob.vimble.tmp";
    Testing::WriteBytes(chosen, std::vector<uint8_t>{'o', 'l', 'd'});
    ::chmod(chosen.c_str(), 0600);
    Testing::WriteBytes(notes, std::vector<uint8_t>{'m', 'i', 'n', 'e'});
    shell.SaveAnswers.push_back(chosen);
    Draw();
    Click(window.OutboxCards().at(0).Save.center());
    EXPECT_EQ(AlertText(), std::nullopt);
    EXPECT_EQ(Testing::ReadBytes(chosen), *first.File);
    struct stat status {};
    ASSERT_EQ(::stat(chosen.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "the replaced file keeps its permissions";
    EXPECT_EQ(Testing::ReadBytes(notes), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    EXPECT_EQ(OutgoingIds(), std::vector{second.Id});

    // A FIFO is no file to save into: it stays, and so does the disk.
    const fs::path pipe = folder / "pipe.vimble";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    shell.SaveAnswers.push_back(pipe);
    Draw();
    Click(window.OutboxCards().at(0).Save.center());
    EXPECT_EQ(AlertText(), "Could not save " + pipe.string() + ": it is not a regular file.");
    ASSERT_EQ(::lstat(pipe.c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(OutgoingIds(), std::vector{second.Id});
}

TEST_F(MainWindowOutboxTest, AFailedSaveKeepsTheDiskAndSaysWhy) {
    ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
    const OutgoingDisk sent = Send(5);
    const fs::path locked = folder / "locked";
    fs::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    struct Case {
        const char* rule;
        fs::path path;
        bool needsNonRoot;
    };
    const Case cases[] = {
        {"a read-only folder", locked / "disk.vimble", true},
        {"a folder that is not there", folder / "missing" / "disk.vimble", false},
        {"a folder no one can write into, root included", "/proc/disk.vimble", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        if (c.needsNonRoot && ::geteuid() == 0) {
            continue; // root writes into read-only folders
        }
        shell.SaveAnswers.push_back(c.path);
        Draw();
        Click(window.OutboxCards().at(0).Save.center());
        const auto alert = AlertText();
        ASSERT_TRUE(alert.has_value());
        EXPECT_NE(alert->find(c.path.parent_path().string()), std::string::npos) << *alert;
        EXPECT_EQ(OutgoingIds(), std::vector{sent.Id}) << "the disk waits in the outbox";
        EXPECT_FALSE(fs::exists(c.path));
        window.CloseSheet(window.OpenedSheet().get());
    }
    ::chmod(locked.c_str(), 0700);
}

TEST_F(MainWindowOutboxTest, TakeItBackReturnsTheDiskToTheFrontOfTheCase) {
    ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
    const OutgoingDisk first = Send(5);
    const OutgoingDisk second = Send(6);
    library.NewDisk();
    const QStringList menu = ChooseFromMenu(1, u"Take It Back"_qs);
    EXPECT_EQ(menu, (QStringList{u"Save File…"_qs, u"Copy as Text"_qs, u"-"_qs, u"Take It Back"_qs}));
    EXPECT_EQ(OutgoingIds(), std::vector{first.Id});
    ASSERT_FALSE(library.Disks().empty());
    EXPECT_EQ(Library::IdHex(*library.Disks().front()), second.Id);

    // A dismissed menu does nothing.
    ChooseFromMenu(0, QString());
    EXPECT_EQ(OutgoingIds(), std::vector{first.Id});
}

using Win::Testing::ReadWithXclip;

class MainWindowCopyTest : public MainWindowOutboxTest {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != u"xcb"_qs) {
            GTEST_SKIP() << "needs an X server";
        }
        MainWindowOutboxTest::SetUp();
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
    }

    // Copies the card's disk from its menu, after an X event as a real click would be.
    void CopyAsText(size_t card) {
        Win::Testing::GiveQtTheServerTime(window);
        ChooseFromMenu(card, u"Copy as Text"_qs);
    }

    // Whether the card shows the round mark of a disk copied as text at its picture's corner.
    bool ShowsCopiedMark(size_t card) {
        Draw();
        if (card >= window.OutboxCards().size()) {
            return false;
        }
        const QRectF picture = window.OutboxCards()[card].Picture;
        // The mark's rim, left of its glyph.
        const QColor rim = PixelAt(QPointF(picture.right() - 15, picture.top() + 9));
        return std::abs(rim.red() - 0x0A) < 24 && std::abs(rim.green() - 0x6C) < 24 && std::abs(rim.blue() - 0xD6) < 24;
    }
};

TEST_F(MainWindowCopyTest, ACopiedDiskWaitsMarkedInTheOutboxUntilAnotherProgramTakesTheText) {
    const OutgoingDisk first = Send(5);
    const OutgoingDisk second = Send(6);
    Testing::RunScript(window, {
        {[&] { CopyAsText(1); }},
        {[&] {
             EXPECT_EQ(AlertText(), std::nullopt);
             EXPECT_EQ(OutgoingIds(), (std::vector{first.Id, second.Id})) << "copied, not yet taken";
             EXPECT_TRUE(window.CopiedAsText(second.Id));
             EXPECT_TRUE(ShowsCopiedMark(1));
             EXPECT_FALSE(ShowsCopiedMark(0));
             // Neither a program that only asks what is offered, nor this program's own read,
             // holds a copy of the disk.
             const auto targets = ReadWithXclip(u"TARGETS"_qs);
             ASSERT_TRUE(targets.has_value());
             EXPECT_TRUE(targets->contains("UTF8_STRING"));
             EXPECT_TRUE(Native::Clipboard::ReadText().has_value());
         },
         {},
         "asked without taking"},
        {[&] {
             EXPECT_EQ(OutgoingIds(), (std::vector{first.Id, second.Id}));
             const auto pasted = ReadWithXclip();
             ASSERT_TRUE(pasted.has_value());
             EXPECT_TRUE(pasted->startsWith("-----")) << pasted->left(80).toStdString();
             EXPECT_EQ(Wrappers::Unarmor(pasted->toStdString()), *second.File);
         },
         [&] { return OutgoingIds() == std::vector{first.Id}; }, "the text was taken"},
        {[&] {
             EXPECT_FALSE(window.CopiedAsText(second.Id));
             EXPECT_FALSE(ShowsCopiedMark(0));
             EXPECT_FALSE(fs::exists(library.OutgoingDir() / (second.Id + ".vimble")));
             // Whether the program kept what it took nothing here can tell: the disk is in the Trash.
             EXPECT_EQ(InTrash(*second.File), folder / "data" / "Trash" / "files" / "vimble-for-carol.vimble");
             EXPECT_FALSE(InTrash(*first.File));
             // The text stays on the clipboard for the next paste.
             const auto again = ReadWithXclip();
             ASSERT_TRUE(again.has_value());
             EXPECT_EQ(Wrappers::Unarmor(again->toStdString()), *second.File);
             EXPECT_EQ(OutgoingIds(), std::vector{first.Id});
         }},
    });
}

TEST_F(MainWindowCopyTest, ACopiedDiskStaysWhenTheClipboardPassesOnBeforeAnyoneTookIt) {
    const OutgoingDisk first = Send(5);
    const OutgoingDisk second = Send(6);
    Testing::OtherOwner other;
    struct Case {
        const char* rule;
        std::function<void()> copyElse;
        // The outbox once another program has pasted what the clipboard holds then.
        std::vector<std::string> afterPaste;
    };
    const Case cases[] = {
        {"another program copies", [&] { ASSERT_TRUE(other.Offer({u"UTF8_STRING=/dev/null"_qs})); },
         {first.Id, second.Id}},
        {"this program copies a key",
         [&] {
             Win::Testing::GiveQtTheServerTime(window);
             ASSERT_TRUE(window.CopyText(u"vimble:someone"_qs));
         },
         {first.Id, second.Id}},
        {"the other disk is copied", [&] { CopyAsText(1); }, {first.Id}},
    };
    std::vector<Testing::Step> steps;
    for (const Case& c : cases) {
        steps.push_back({[&] { CopyAsText(0); }, [&] { return window.CopiedAsText(first.Id); }, c.rule});
        steps.push_back({c.copyElse, [&] { return !window.CopiedAsText(first.Id); }, c.rule});
        steps.push_back({[&] {
            SCOPED_TRACE(c.rule);
            EXPECT_EQ(OutgoingIds(), (std::vector{first.Id, second.Id})) << "nobody took it: it stays";
            EXPECT_FALSE(ShowsCopiedMark(0));
            // Another program pastes what the clipboard holds now, which is not the first disk.
            ReadWithXclip();
            other.Stop();
            QTest::qWait(300);
        }});
        steps.push_back({[&] { EXPECT_EQ(OutgoingIds(), c.afterPaste) << c.rule; }});
    }
    Testing::RunScript(window, steps);
}

// A full disk as text is almost two million characters; a one-line field keeps what it can hold,
// 32,767 of them in a Qt program, 65,534 in a GTK one. Either program took the text, and nothing
// tells how much of it it kept: the disk leaves the outbox for the Trash, whole.
TEST_F(MainWindowCopyTest, AFullDiskPastedIntoAOneLineFieldLeavesForTheTrashWhole) {
    const auto full = [&](uint8_t to) {
        const std::string id = Library::IdHex(*library.NewDisk());
        library.Edit(id, [](Disk& disk) {
            std::vector<uint8_t> photo(size_t(disk.Volume().Free()) - 64);
            uint32_t noise = 99;
            for (uint8_t& byte : photo) {
                noise = noise * 1'103'515'245 + 12'345;
                byte = uint8_t(noise >> 24);
            }
            disk.Volume().Put("photo.jpg", photo, 1'700'000'000);
        });
        library.SendPrepareAsync(id, Testing::SomeKey(to).Public(), true, {}, {}).get();
        return library.SendFinish(id);
    };
    const OutgoingDisk first = full(5);
    const OutgoingDisk second = full(6);
    ASSERT_GT(Wrappers::Armor(*first.File).size(), 1'900'000u);
    const QPoint fieldAt(1320, 160);
    Testing::DragPeer qtField({u"field"_qs, QString::number(fieldAt.x()), QString::number(fieldAt.y()), u"-"_qs});
    ASSERT_TRUE(qtField.Ready());
    const fs::path shown = folder / "shown";
    fs::create_directory(shown);
    QProcess gtk;
    gtk.start(u"pcmanfm"_qs, {u"--no-desktop"_qs, u"--new-win"_qs, QString::fromStdString(shown.string())});
    const auto xdotool = [](const QStringList& arguments) {
        QProcess process;
        process.start(u"xdotool"_qs, arguments);
        process.waitForFinished(10000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed().split(u'\n').last();
    };
    const QString gtkWindow = xdotool({u"search"_qs, u"--sync"_qs, u"--onlyvisible"_qs, u"--name"_qs, u"shown"_qs});
    const QString qtWindow = xdotool({u"search"_qs, u"--sync"_qs, u"--onlyvisible"_qs, u"--name"_qs, u"DragPeer"_qs});
    struct Case {
        const char* rule;
        const OutgoingDisk* disk;
        size_t card;
        std::function<void()> paste;
    };
    const Case cases[] = {
        {"a Qt program's line field", &first, 0,
         [&] { xdotool({u"windowfocus"_qs, u"--sync"_qs, qtWindow, u"key"_qs, u"ctrl+v"_qs}); }},
        // pcmanfm's own: the location bar, which Ctrl+L opens for typing.
        {"a GTK program's line field", &second, 0,
         [&] {
             xdotool({u"windowfocus"_qs, u"--sync"_qs, gtkWindow, u"key"_qs, u"ctrl+l"_qs, u"sleep"_qs, u"0.3"_qs,
                      u"key"_qs, u"ctrl+v"_qs});
         }},
    };
    std::vector<Testing::Step> steps;
    for (const Case& c : cases) {
        steps.push_back({[&] { CopyAsText(c.card); }, [&] { return window.CopiedAsText(c.disk->Id); }, c.rule});
        steps.push_back({c.paste,
                         [&] {
                             const std::vector<std::string> ids = OutgoingIds();
                             return std::find(ids.begin(), ids.end(), c.disk->Id) == ids.end();
                         },
                         c.rule});
        steps.push_back({[&] {
            SCOPED_TRACE(c.rule);
            EXPECT_EQ(AlertText(), std::nullopt);
            EXPECT_FALSE(fs::exists(library.OutgoingDir() / (c.disk->Id + ".kept")));
            const std::optional<fs::path> trashed = InTrash(*c.disk->File);
            ASSERT_TRUE(trashed.has_value()) << "the whole disk file is in the Trash";
            EXPECT_EQ(trashed->extension(), ".vimble");
        }});
    }
    Testing::RunScript(window, steps);
    EXPECT_EQ(qtField.Said(u"text "_qs), u"text 32767"_qs) << "the field kept only what it holds";
    gtk.kill();
    gtk.waitForFinished(3000);
}

// The disk copied as text is still in the outbox, so quitting loses nothing and asks nothing: the
// outbox keeps its files for the next start.
TEST_F(MainWindowCopyTest, QuittingWithACopiedDiskNotYetTakenKeepsItInTheOutbox) {
    const OutgoingDisk sent = Send(5);
    Testing::RunScript(window, {{[&] { CopyAsText(0); }, [&] { return window.CopiedAsText(sent.Id); }}});
    EXPECT_FALSE(window.isVisible()) << "closed without a question";
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    const Library again{home, QuickStamp};
    ASSERT_EQ(again.Outgoing().size(), 1u);
    EXPECT_EQ(again.Outgoing().front().Id, sent.Id);
    EXPECT_EQ(*again.Outgoing().front().File, *sent.File);
}

TEST_F(MainWindowCopyTest, ACopyAfterAnotherProgramCopiedStillReachesTheClipboard) {
    const OutgoingDisk sent = Send(5);
    // Another program takes the clipboard after the last X event this process saw. The copy that
    // follows comes from a synthesised click with no newer time, yet claims the clipboard with the
    // server's time of now.
    Win::Testing::GiveQtTheServerTime(window);
    QTest::qWait(50);
    Testing::OtherOwner other;
    ASSERT_TRUE(other.Offer({u"UTF8_STRING=/dev/null"_qs}));
    Testing::RunScript(window, {
        {[&] { ChooseFromMenu(0, u"Copy as Text"_qs); }},
        {[&] {
             EXPECT_EQ(AlertText(), std::nullopt);
             const auto pasted = ReadWithXclip();
             ASSERT_TRUE(pasted.has_value());
             EXPECT_EQ(Wrappers::Unarmor(pasted->toStdString()), *sent.File);
         },
         [&] { return OutgoingIds().empty(); }},
    });
}

} // namespace
} // namespace Tessarine::Win::App
