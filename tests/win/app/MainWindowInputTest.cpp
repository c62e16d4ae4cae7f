// The real window driven with Qt's own mouse and key events, over a real library in a temporary
// home: sheets and their keys, alerts from failing commands, making disks, and the gestures on the
// case, each checked through the scene's state and the library's order rather than pixels.
#include "win/app/MainWindow.h"

#include "app/library/AppError.h"
#include "app/library/Library.h"
#include "app/library/LibraryTestSupport.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/Files.h"
#include "app/library/TemporaryFolder.h"
#include "app/library/TextLines.h"
#include "win/app/AlertSheet.h"
#include "win/app/Chrome.h"
#include "win/app/ConfirmSheet.h"
#include "win/app/PortalStandIn.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/native/TextField.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStyleHints>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <new>
#include <optional>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using Caddy::CaddyScene;
using namespace Caddy::Testing;
namespace fs = std::filesystem;

// Each test gets its own temporary folder, home, library, case scene and window. Members are built
// in declaration order, so the window comes last, after the library and scene it is given.
class MainWindowInputTest : public testing::Test {
protected:
    // Three disks made the ways a user makes them: the empty case's card, then Ctrl+N twice. Each
    // new disk comes into the hand; Esc puts the last one back.
    void SetUp() override {
        // Show and draw at 1000 by 700 first, so a layout and the empty case's card exist before
        // any click is aimed at them.
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
        Settled();
        ASSERT_TRUE(library.Disks().empty());
        Click(Chrome::EmptyCardRect(window.CurrentLayout().Scene).center() + QPointF(0, 1));
        ASSERT_EQ(library.Disks().size(), 1u) << "\"Make a Disk\" on the empty case's card";
        // made is the count expected after each Ctrl+N, 2 then 3. Settling before each key lets
        // the case stop moving after the disk made before it.
        for (size_t made = 2; made <= 3; ++made) {
            Settled();
            Key(Qt::Key_N, Qt::ControlModifier);
            ASSERT_EQ(library.Disks().size(), made);
            ASSERT_TRUE(scene->Held());
            // The newest disk is the library's front one: after each Ctrl+N the held id equals the
            // id of library.Disks().front().
            EXPECT_EQ(scene->Held()->Id, Library::IdHex(*library.Disks().front())) << "the new disk is in hand";
        }
        Key(Qt::Key_Escape);
        Settled();
        ASSERT_FALSE(scene->Held());
        ASSERT_EQ(scene->Shown().size(), 3u);
        // Every test starts with the first shown disk at the front, index 0, which the arrow,
        // wheel and alert tests count from.
        scene->FlipTo(0);
        Settled();
    }

    // As an ASSERT inside a void helper, a timeout ends only this helper, not the calling test,
    // which goes on to its next check.
    void WaitFor(const std::function<bool()>& done, int ms = 5000) { ASSERT_TRUE(Testing::WaitUntil(done, ms)); }
    // Frames after the case stopped moving: a new sheet measures itself in the first, and hit tests
    // search the targets of the frame before the last one drawn.
    void Settled() {
        Settle(*scene, 0.05f);
        for (int i = 0; i < 3; ++i) {
            // Each grab draws one frame; three of them give a new sheet its measuring frame and
            // leave hit tests on the targets of a settled frame.
            window.grabFramebuffer();
        }
    }
    void Mouse(QEvent::Type type, QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        // A press or move carries the button as held; a release carries none, as after a real
        // release.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        // The local position is in window DIPs and the global one is mapped through the window.
        // sendEvent delivers synchronously, so the effect is in place when the call returns.
        QMouseEvent event(type, at, window.mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }
    void Click(QPointF at) {
        Mouse(QEvent::MouseButtonPress, at);
        Mouse(QEvent::MouseButtonRelease, at);
    }
    // Press, then steps moves at equal fractions, then release. With 6 steps the moves land at
    // 1/6, 2/6 and so on to 6/6, so the last move is already at to.
    void Drag(QPointF from, QPointF to, int steps = 6) {
        Mouse(QEvent::MouseButtonPress, from);
        for (int i = 1; i <= steps; ++i) {
            Mouse(QEvent::MouseMove, from + (to - from) * i / steps);
        }
        Mouse(QEvent::MouseButtonRelease, to);
    }
    // Goes to a given widget, such as a sheet's text field, or else to the window; only a press is
    // sent, never a release.
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, QWidget* to = nullptr) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(to ? to : &window, &event);
    }
    // DIPs of a fraction of the scene rectangle, and of a point of a disk given in its own space.
    QPointF AtFraction(float x, float y) const {
        const QRectF s = window.CurrentLayout().Scene;
        return QPointF(s.x() + x * s.width(), s.y() + y * s.height());
    }
    // The point goes from the item's own space to world through its root's world matrix relative
    // to the scene root. Project turns it into scene fractions, and AtFraction turns those into
    // DIPs.
    QPointF OnDisk(const std::string& id, Scene::Vec3 local) const {
        const auto& item = scene->Items().at(id);
        const Scene::Vec2 f = Project(*scene, item.Root->WorldMatrix(scene->Root().get()).TransformPoint(local));
        return AtFraction(f.X, f.Y);
    }

    // The file is read up to Library::MaxOrderFileBytes and split into lines, which the tests
    // compare with disk ids in the case's order.
    std::vector<std::string> OrderFileLines() const {
        const auto bytes = ReadRegularFile(library.OrderFile(), Library::MaxOrderFileBytes);
        return TextLines::Split(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    // Declared first because its path feeds the home's environment below.
    Testing::TemporaryFolder folder;
    // The secrets live in memory and all three environment paths lie inside the temporary folder.
    Home home{std::make_shared<Testing::MemorySecretStore>(),
              HomeEnvironment{(folder.Path() / ".alice").string(), folder.Path(), folder.Path()}};
    Library library{home, Testing::QuickStamp};
    std::shared_ptr<CaddyScene> scene = Caddy::Testing::CaseScene(true);
    // Built last, after the library and the scene it takes.
    MainWindow window{library, *scene};
};

TEST_F(MainWindowInputTest, AnAlertFromAFailingCommandClosesWithEnterAndWithOk) {
    // A file where the disks folder should be: the new disk cannot be written.
    fs::remove_all(library.DisksDir());
    // With a file at the disks folder's path, the next disk's write fails. The count stays at 3
    // and the failure shows as an AlertSheet naming that path.
    Testing::WriteText(library.DisksDir(), "not a folder");
    Key(Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(library.Disks().size(), 3u) << "the failed disk is not in the caddy";
    auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->Message.contains(QString::fromStdString(library.DisksDir().string())))
        << alert->Message.toStdString();
    Settled();
    // Left with the alert open must not flip the case: the front stays at 0, where SetUp left it.
    Key(Qt::Key_Left);
    EXPECT_EQ(scene->FrontIndex(), 0) << "keys belong to the sheet while it is open";
    // Return closes the alert. The shared pointer held here keeps the object alive, so its
    // disposal can still be checked.
    Key(Qt::Key_Return);
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    EXPECT_TRUE(alert->Disposed());

    // ShowAlert opens an alert directly, without a failing command.
    window.ShowAlert(u"No."_qs);
    Settled();
    // OK is the one button, at the right of the card's content.
    const auto& sheet = window.OpenedSheet();
    const QRectF card = SheetSlot::CardRect(sheet->Width(), sheet->Height, window.ClientSizeDip());
    // 24 in from the card's right and bottom edges, then 10 further left and 14 further up. A card
    // with its right at 700 and bottom at 400 gives (666, 362).
    const QPointF ok(card.right() - 24 - 10, card.bottom() - 24 - 14);
    Click(ok);
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    Settled();
    // The same point, clicked once the alert has gone, now falls on the case.
    Click(ok);
    EXPECT_FALSE(scene->Held()) << "the closed alert's place is the case again: nothing was under it";
}

TEST_F(MainWindowInputTest, AConfirmationActsOnlyOnItsConfirmButton) {
    // Counts each run of the confirm action.
    int erased = 0;
    // Each call opens a fresh ConfirmSheet with a title, detail, button label and action, then
    // settles so the sheet has measured itself before any click.
    const auto open = [&] {
        window.OpenSheet(std::make_shared<ConfirmSheet>(window, u"Erase the README and every attachment?"_qs,
                                                        u"The label and the disk's history stay."_qs, u"Erase"_qs,
                                                        [&] { ++erased; }));
        Settled();
    };
    open();
    Key(Qt::Key_Return);
    EXPECT_NE(window.OpenedSheet(), nullptr) << "Enter does not confirm";
    // Esc cancels the sheet without running the action.
    Key(Qt::Key_Escape);
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    EXPECT_EQ(erased, 0);

    open();
    const auto& sheet = window.OpenedSheet();
    const QRectF card = SheetSlot::CardRect(sheet->Width(), sheet->Height, window.ClientSizeDip());
    // The Erase button is its text width at size 13 plus 26, and its centre lies half that in from
    // the right inset of 24. A text width of 40 gives 66, so x = right - 24 - 33.
    const float eraseWidth = window.GetUi().TextWidth(u"Erase"_qs, 13) + 26;
    Click(QPointF(card.right() - 24 - eraseWidth / 2, card.bottom() - 24 - 14));
    EXPECT_EQ(erased, 1);
    EXPECT_EQ(window.OpenedSheet(), nullptr);
}

TEST_F(MainWindowInputTest, KeysTypedIntoATextFieldStayThereButEsc) {
    // A minimal sheet with one text field spread across the given width; Draw returns the height
    // it used.
    class FieldSheet : public Sheet {
    public:
        explicit FieldSheet(SheetHost& owner) : Sheet(owner) { AddField(u"Name"_qs); }
        float Draw(Ui::Ui&, float x, float y, float width) override {
            Fields()[0]->Place(QRectF(x, y, width, FieldHeight), true);
            return FieldHeight;
        }
    };
    window.OpenSheet(std::make_shared<FieldSheet>(window));
    Settled();
    // The field's native widget, so keys can be sent straight to it as if it had focus.
    QWidget* field = window.OpenedSheet()->Fields()[0]->Widget();
    // Right typed in the field stays in the field, so the sheet stays open.
    Key(Qt::Key_Right, Qt::NoModifier, field);
    EXPECT_NE(window.OpenedSheet(), nullptr);
    // Esc is the one key the field hands on: it is the sheet's, as on the window.
    Key(Qt::Key_Escape, Qt::NoModifier, field);
    EXPECT_EQ(window.OpenedSheet(), nullptr) << "Esc in a field cancels the sheet";
    // Once the sheet has closed, Right sent to the field does not flip the case: the front stays
    // at 0.
    Key(Qt::Key_Right, Qt::NoModifier, field);
    EXPECT_EQ(scene->FrontIndex(), 0);
}

// Closes every message box that opens while it lives, writing down its text.
class BoxCloser {
public:
    // Every 10 ms the active modal widget is checked. A QMessageBox has its text recorded and is
    // closed with Ok, and this timer fires inside the box's own event loop.
    BoxCloser() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                texts.push_back(box->text());
                box->done(QMessageBox::Ok);
            }
        });
        timer.start(10);
    }
    // One text for each box closed, in the order they were seen.
    std::vector<QString> texts;

private:
    // As the later member, the timer is destroyed before texts, so no timeout can touch a
    // destroyed vector.
    QTimer timer;
};

TEST_F(MainWindowInputTest, EnterAndChangesInASheetsFieldRunUnderTheGuard) {
    class FieldSheet : public Sheet {
    public:
        // failure runs on every change to the field's text and on Enter; each case supplies a
        // throwing function.
        explicit FieldSheet(SheetHost& owner, std::function<void()> failure) : Sheet(owner), failure(failure) {
            // The lambda calls the member through this, so it runs the function stored in the
            // sheet rather than the constructor's parameter.
            QObject::connect(&AddField(u"Name"_qs), &Native::TextField::Changed, [this] { this->failure(); });
        }
        float Draw(Ui::Ui&, float x, float y, float width) override {
            Fields()[0]->Place(QRectF(x, y, width, FieldHeight), true);
            return FieldHeight;
        }
        void Enter() override { failure(); }
        std::function<void()> failure;
    };
    // rule names the case; alert is the AlertSheet message expected, and box the message box text
    // expected, each null where none is expected.
    struct Case {
        const char* rule;
        std::function<void()> failure;
        const char* alert;
        const char* box;
    };
    // An AppError and a bad_alloc end as an alert with a message for the user. Any other exception
    // ends as a message box showing its what() text.
    const Case cases[] = {
        {"the app's error", [] { throw AppError("That name is taken."); }, "That name is taken.", nullptr},
        {"out of memory", [] { throw std::bad_alloc(); }, "There is not enough memory to do that.", nullptr},
        {"another kind", [] { throw std::logic_error("broken invariant"); }, nullptr, "broken invariant"},
    };
    struct Route {
        const char* name;
        std::function<void(QWidget& field)> run;
    };
    // Two ways to reach failure: Return in the field reaches the sheet's Enter, and a typed letter
    // changes the text and fires Changed.
    const Route routes[] = {
        {"Enter typed in the field", [&](QWidget& field) { Key(Qt::Key_Return, Qt::NoModifier, &field); }},
        {"a letter typed in the field",
         [&](QWidget& field) {
             // The "a" text argument makes the key press insert a character; without it the
             // field's text would not change.
             QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, u"a"_qs);
             QCoreApplication::sendEvent(&field, &event);
         }},
    };
    for (const Route& route : routes) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(route.name) + ": " + c.rule);
            // A fresh closer for each case, so texts holds only this case's boxes.
            BoxCloser boxes;
            window.OpenSheet(std::make_shared<FieldSheet>(window, c.failure));
            Settled();
            QWidget* field = window.OpenedSheet()->Fields()[0]->Widget();
            ASSERT_NE(field, nullptr);
            // No exception may escape the key's delivery.
            EXPECT_NO_THROW(route.run(*field));
            // Boxes close on a timer, so the wait is only for cases that expect a box; for the
            // alert cases the condition is already true.
            WaitFor([&] { return c.box == nullptr || !boxes.texts.empty(); });
            const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
            // Both sides are empty optionals when no alert is open and none is expected.
            EXPECT_EQ(alert ? std::optional(alert->Message) : std::nullopt,
                      c.alert ? std::optional(QString::fromUtf8(c.alert)) : std::nullopt);
            EXPECT_EQ(boxes.texts, c.box ? std::vector<QString>{QString::fromUtf8(c.box)} : std::vector<QString>{});
            // Closes the sheet left open at the end of the case before the next case opens its
            // own.
            window.CloseSheet(window.OpenedSheet().get());
        }
    }
}

TEST_F(MainWindowInputTest, AReorderThatCannotBeSavedShowsAnAlertAndTheOrderKept) {
    const std::vector<std::string> before = Ids(scene->Shown());
    // At the start the order file lists the shown disks in the case's order.
    ASSERT_EQ(OrderFileLines(), before);
    // Lifted for moving: taken out, then dragged into the top right corner.
    const std::string id = scene->Shown()[0].Id();
    // A click on a point of the disk, given in its own space, takes it out into the hand.
    Click(OnDisk(id, {0, 70, 0}));
    ASSERT_TRUE(scene->Held());
    Settled();
    // A drag from beside the held disk, near the bottom left, into the top right corner lifts the
    // disk for moving.
    Drag(AtFraction(0.05f, 0.95f), AtFraction(0.92f, 0.12f));
    ASSERT_EQ(scene->LiftedId(), id);
    // Two flips right, so the drop lands at another place in the case.
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    Settled();
    // A folder where the order's temporary file goes: the order cannot be written, as on a full disk.
    fs::create_directory(library.OrderFile().string() + ".tmp");
    BoxCloser boxes;
    // Dropping the lifted disk onto the middle of the case ends the lift and tries to save the new
    // order.
    Drag(OnDisk(id, {0, 47, 0}), AtFraction(0.5f, 0.6f), 10);
    EXPECT_FALSE(scene->LiftedId());
    EXPECT_TRUE(boxes.texts.empty()) << "not an error box";
    const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(alert->Message.contains(QString::fromStdString(library.OrderFile().string())))
        << alert->Message.toStdString();
    // The message names the file but shows no namespace-qualified name.
    EXPECT_FALSE(alert->Message.contains(u"Tessarine::"_qs)) << alert->Message.toStdString();
    std::vector<std::string> libraryOrder;
    for (const DiskPtr& disk : library.Disks()) {
        libraryOrder.push_back(Library::IdHex(*disk));
    }
    // The file, the library and the case all keep the order from before.
    EXPECT_EQ(OrderFileLines(), before);
    EXPECT_EQ(libraryOrder, before) << "the library keeps the order of its file";
    EXPECT_EQ(Ids(scene->Shown()), before) << "and the case shows it";
}

TEST_F(MainWindowInputTest, FlipTakeOutTurnSlideLiftAndPutBack) {
    // Flip through the case by dragging, then with the arrow keys.
    Drag(AtFraction(0.5f, 0.6f), AtFraction(0.5f, 0.6f) + QPointF(-80, 0));
    EXPECT_EQ(scene->FrontIndex(), 2);
    Key(Qt::Key_Left);
    EXPECT_EQ(scene->FrontIndex(), 1);
    Key(Qt::Key_Left);
    Key(Qt::Key_Left);
    // From 1, the first Left reaches 0 and the second does nothing.
    EXPECT_EQ(scene->FrontIndex(), 0) << "the arrows stop at the first disk";
    Key(Qt::Key_Right);
    EXPECT_EQ(scene->FrontIndex(), 1);
    Key(Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(scene->FrontIndex(), 2) << "the arrows act whatever modifiers are held";
    Key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(scene->FrontIndex(), 1);

    // Take the front disk out by clicking it.
    Settled();
    const std::string id = scene->Shown()[1].Id();
    Click(OnDisk(id, {0, 70, 0}));
    ASSERT_TRUE(scene->Held());
    EXPECT_EQ(scene->Held()->Id, id);
    // A panel 420 DIPs wide opens beside the case.
    EXPECT_EQ(window.CurrentLayout().Panel.width(), 420) << "a disk in hand opens the panel";

    // Its shutter slides along with the pointer, one way or the other as the disk faces.
    Settled();
    // The press point is on the shutter, in disk space.
    const QPointF shutter = OnDisk(id, {5, 16, 0});
    float slid = 0;
    // The drag goes right, then left. slid keeps the larger of the two offsets, so the check
    // passes whichever way this disk faces.
    for (const float dx : {60.0f, -60.0f}) {
        Drag(shutter, shutter + QPointF(dx, 0));
        slid = std::max(slid, scene->Held()->ShutterOffset);
        // After each release the shutter is no longer being dragged.
        EXPECT_FALSE(scene->Held()->DraggingShutter);
    }
    EXPECT_GT(slid, 0);

    // A click on it turns it over only after the double-click time.
    Settled();
    const Scene::Quat before = scene->Held()->Rotation;
    // Right after a single click the rotation is unchanged, since a second click could still make
    // it a double click.
    Click(OnDisk(id, {-40, 20, 0}));
    EXPECT_EQ(scene->Held()->Rotation, before);
    const int wait = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // The turn is waited for up to the system's double-click interval plus 2 s.
    WaitFor([&] { return !(scene->Held()->Rotation == before); }, wait + 2000);

    // Into the top right corner: lifted out for moving; then dropped into the case elsewhere.
    Settled();
    // Pressed beside the disk (a press on it would take its shutter) and dragged into the corner.
    ASSERT_FALSE(scene->IsOverHeld({0.05f, 0.95f}));
    Drag(AtFraction(0.05f, 0.95f), AtFraction(0.92f, 0.12f));
    EXPECT_FALSE(scene->Held());
    ASSERT_EQ(scene->LiftedId(), id);
    EXPECT_TRUE(window.Moving());
    // One flip right before the drop, so the disk lands somewhere else.
    Key(Qt::Key_Right);
    Settled();
    const std::vector<std::string> order = Ids(scene->Shown());
    // Both are taken before the drop, to compare with the order afterwards.
    const std::vector<std::string> orderFile = OrderFileLines();
    EXPECT_EQ(orderFile, order);
    // A press on the lifted disk, dragged to the middle of the case, drops it there and ends the
    // move.
    Drag(OnDisk(id, {0, 47, 0}), AtFraction(0.5f, 0.6f), 10);
    EXPECT_FALSE(scene->LiftedId());
    EXPECT_FALSE(window.Moving());
    EXPECT_NE(Ids(scene->Shown()), order) << "the case's order changed";
    std::vector<std::string> libraryOrder;
    for (const DiskPtr& disk : library.Disks()) {
        libraryOrder.push_back(Library::IdHex(*disk));
    }
    EXPECT_EQ(libraryOrder, Ids(scene->Shown())) << "the library took the case's new order";
    EXPECT_EQ(OrderFileLines(), libraryOrder) << "and wrote it to the order file";

    // Taken out again and put back with Esc.
    Settled();
    // Clicks the disk that is currently at the front.
    Click(OnDisk(scene->Shown()[size_t(scene->FrontIndex())].Id(), {0, 70, 0}));
    ASSERT_TRUE(scene->Held());
    Key(Qt::Key_Escape);
    EXPECT_FALSE(scene->Held());
    // With nothing in hand the panel's width returns to 0.
    EXPECT_EQ(window.CurrentLayout().Panel.width(), 0);
}

TEST_F(MainWindowInputTest, TheDoorsButtonStandsBeforeContactsWhileDisksWaitThere) {
    // The toolbar's button labels, in order.
    const auto labels = [&] {
        std::vector<QString> shown;
        for (const ToolbarButton& button : window.ToolbarButtons()) {
            shown.push_back(button.Label);
        }
        return shown;
    };
    const std::vector<QString> plain = {u"New Disk"_qs, u"Receive"_qs, u"Send"_qs, u"Contacts"_qs, u"Your Key"_qs};
    EXPECT_EQ(labels(), plain);

    const KeyPair stranger = Testing::SomeKey(7);
    // A disk made under another key and sent to this library's public key waits on the doorstep.
    library.Receive(Testing::InTransit(Disk::Create(stranger, {}), stranger, library.Key().Public()));
    ASSERT_EQ(library.Doorstep().size(), 1u) << "a stranger's disk waits at the door";
    // The new button carries the count of waiting disks and stands just before Contacts.
    EXPECT_EQ(labels(), (std::vector<QString>{u"New Disk"_qs, u"Receive"_qs, u"Send"_qs, u"At the Door (1)"_qs,
                                              u"Contacts"_qs, u"Your Key"_qs}));

    // Refusing the one waiting disk empties the doorstep, and the button goes.
    library.RefuseDoorstep(library.Doorstep().front());
    EXPECT_EQ(labels(), plain);
}

TEST_F(MainWindowInputTest, SendsTipShowsOnceThePointerRestsOnItAndGoesWithIt) {
    // The Send button is the only one with a tip; find it along the toolbar.
    std::optional<QPointF> send;
    // Scans y = 23 leftwards from the right edge in 4-DIP steps, stopping at the first target
    // whose tip is Send's.
    for (float x = float(window.width()) - 2; x > 0 && !send; x -= 4) {
        const auto target = window.GetUi().TargetAt(QPointF(x, 23));
        if (target && target->Tip == u"Send the disk you are holding"_qs) {
            send = QPointF(x, 23);
        }
    }
    ASSERT_TRUE(send);
    Mouse(QEvent::MouseMove, *send, Qt::NoButton);
    EXPECT_FALSE(window.TipShown()) << "not before the pointer has rested";
    // The tip must show within TipDelayMs plus 2 s of slack.
    WaitFor([&] { return window.TipShown(); }, MainWindow::TipDelayMs + 2000);
    // Moving off the button hides the tip straight away.
    Mouse(QEvent::MouseMove, AtFraction(0.5f, 0.5f), Qt::NoButton);
    EXPECT_FALSE(window.TipShown());
}

// Hovering a toolbar button changes the overlay alone: that frame copies the case's last picture
// and uploads the new overlay once, and a frame with nothing new uploads nothing at all.
TEST_F(MainWindowInputTest, AFrameWhereOnlyTheOverlayChangedDoesNotDrawTheScene) {
    Render::Renderer* renderer = window.GetRenderer();
    ASSERT_NE(renderer, nullptr);
    std::optional<QPointF> button;
    // The first target found from the left at y = 23; adding 8 moves the point 8 DIPs further
    // along the button.
    for (float x = 2; x < float(window.width()) && !button; x += 4) {
        if (window.GetUi().TargetAt(QPointF(x, 23))) {
            button = QPointF(x + 8, 23);
        }
    }
    ASSERT_TRUE(button);
    const QPointF away = AtFraction(0.02f, 0.98f);
    // A point with no target, so the pointer resting there changes nothing.
    ASSERT_FALSE(window.GetUi().TargetAt(away));
    Mouse(QEvent::MouseMove, away, Qt::NoButton);
    Settled();

    // The counters are read after settling, so any change comes from the frames that follow.
    const uint64_t scenes = renderer->ScenesDrawn();
    const uint64_t uploads = renderer->Counters().TextureUploads;
    const QImage before = window.grabFramebuffer();
    EXPECT_EQ(renderer->ScenesDrawn(), scenes) << "a frame with nothing new";
    EXPECT_EQ(renderer->Counters().TextureUploads, uploads);

    Mouse(QEvent::MouseMove, *button, Qt::NoButton);
    const QImage hovered = window.grabFramebuffer();
    EXPECT_EQ(renderer->ScenesDrawn(), scenes) << "the hover frame copied the case's picture";
    EXPECT_EQ(renderer->Counters().TextureUploads, uploads + 1) << "the new overlay, once";
    // The grabbed frames are in pixels; the layout is in DIPs.
    const QTransform toPixels = QTransform::fromScale(window.devicePixelRatioF(), window.devicePixelRatioF());
    const QPoint dot = toPixels.map(*button).toPoint();
    EXPECT_NE(hovered.pixel(dot), before.pixel(dot)) << "the hover shows";
    const QPointF centre = window.CurrentLayout().Scene.center();
    // An 80 by 80 DIP square around the scene's centre, turned into pixels.
    const QRect middle = toPixels.mapRect(QRectF(centre - QPointF(40, 40), QSizeF(80, 80))).toRect();
    EXPECT_EQ(hovered.copy(middle), before.copy(middle)) << "the case as it was";

    // Moving the case makes the scene be drawn again.
    scene->FlipTo(2);
    Settled();
    EXPECT_GT(renderer->ScenesDrawn(), scenes) << "a moving case is drawn";
}

// Keeping the case in step with the library copies a label only for a disk that changed.
TEST_F(MainWindowInputTest, AChangeToOneDiskCopiesThatDisksLabelAlone) {
    // Calling this twice with nothing changed gives disks whose label pixels are shared with the
    // first call's.
    const auto first = window.CaddyDisks();
    ASSERT_EQ(first.size(), 3u);
    const auto again = window.CaddyDisks();
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_TRUE(again[i].SharedLabelPixels().SameAs(first[i].SharedLabelPixels()))
            << "nothing changed: " << i;
    }

    // A label of LabelRgbBytes bytes, every one 0x40, given to the middle disk only.
    const std::vector<uint8_t> pixels(Scene::Texture::LabelRgbBytes, 0x40);
    library.SaveLabel(first[1].Id(), pixels, {});
    const auto after = window.CaddyDisks();
    ASSERT_EQ(after.size(), 3u);
    for (size_t i : {size_t(0), size_t(2)}) {
        EXPECT_EQ(after[i].Id(), first[i].Id());
        EXPECT_TRUE(after[i].SharedLabelPixels().SameAs(first[i].SharedLabelPixels())) << "untouched: " << i;
    }
    EXPECT_TRUE(std::ranges::equal(after[1].LabelPixels(), pixels)) << "the new label";
    // The scene's item for that id holds the same shared buffer as the new disk.
    EXPECT_TRUE(scene->Items().at(after[1].Id()).LabelPixels.SameAs(after[1].SharedLabelPixels()))
        << "shown in the case";
}

TEST_F(MainWindowInputTest, TheWheelFlipsOnlyWithoutADiskInHand) {
    const QPointF over = AtFraction(0.5f, 0.5f);
    // A vertical wheel over the middle of the case: -120 flips forward one disk and +120 flips
    // back one.
    const auto wheel = [&](int delta) {
        QWheelEvent event(over, window.mapToGlobal(over), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&window, &event);
    };
    wheel(-120);
    EXPECT_EQ(scene->FrontIndex(), 1);
    wheel(120);
    EXPECT_EQ(scene->FrontIndex(), 0);
    // With disk 2 taken out the front reads 2, and a wheel up that would otherwise flip back
    // leaves it there.
    scene->TakeOut(2);
    wheel(120);
    EXPECT_EQ(scene->FrontIndex(), 2) << "with a disk in hand the wheel leaves the case alone";
}

TEST_F(MainWindowInputTest, RightClickTakesTheDiskOut) {
    int menusShown = 0;
    // Replaces the menu with a counter that chooses item 0, so no real menu runs.
    window.ChooseMenuItem = [&](QPoint, std::span<const Native::Menus::MenuItem>) {
        ++menusShown;
        return 0;
    };
    Settled();
    const std::string id = scene->Shown()[0].Id();
    const QPointF at = OnDisk(id, {0, 70, 0});
    // An alert open over the case blocks the right click.
    window.OpenSheet(std::make_shared<AlertSheet>(window, u"Busy."_qs));
    Settled();
    Mouse(QEvent::MouseButtonPress, at, Qt::RightButton);
    Mouse(QEvent::MouseButtonRelease, at, Qt::RightButton);
    EXPECT_FALSE(scene->Held()) << "not while a sheet is open";
    Key(Qt::Key_Escape);
    Settled();
    Mouse(QEvent::MouseButtonPress, at, Qt::RightButton);
    Mouse(QEvent::MouseButtonRelease, at, Qt::RightButton);
    ASSERT_TRUE(scene->Held());
    EXPECT_EQ(scene->Held()->Id, id);
    EXPECT_EQ(menusShown, 1) << "the disk menu follows, and only without a sheet";
}

TEST(MainWindowPortalTest, SwitchingTheDesktopBetweenLightAndDarkRestylesTheRunningWindow) {
    Testing::PortalStandIn portal(2);
    // Without a session bus the test is skipped rather than failed.
    if (!portal.Start()) {
        GTEST_SKIP() << "no session bus to stand in on";
    }
    Testing::TemporaryFolder folder;
    Home home{std::make_shared<Testing::MemorySecretStore>(),
              HomeEnvironment{(folder.Path() / ".alice").string(), folder.Path(), folder.Path()}};
    Library library{home, Testing::QuickStamp};
    auto model = Caddy::CaddyModels::LoadDisk();
    // Unlike the fixture, this test builds the scene from the loaded disk model.
    CaddyScene scene(model.Root, model.ShutterTravel, Scene::Texture::FromSharedRgb);
    MainWindow window{library, scene};
    ASSERT_TRUE(Testing::ShowAndDraw(window, 800, 600));
    EXPECT_FALSE(window.Dark()) << "the portal asks for light at the start";

    // group and key name the changed setting. In these steps, value 1 asks for dark and 2 for
    // light, and dark is the state the window should end in.
    struct Step {
        const char* rule;
        const char* group;
        const char* key;
        uint value;
        bool dark;
    };
    const Step steps[] = {
        {"dark asked for", "org.freedesktop.appearance", "color-scheme", 1, true},
        {"another setting of the group changes nothing", "org.freedesktop.appearance", "accent-color", 2, true},
        {"the same key of another group changes nothing", "org.gnome.desktop.interface", "color-scheme", 2, true},
        {"light asked for", "org.freedesktop.appearance", "color-scheme", 2, false},
        {"dark again", "org.freedesktop.appearance", "color-scheme", 1, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.rule);
        portal.Change(QString::fromUtf8(step.group), QString::fromUtf8(step.key), step.value);
        // The wait's result is not checked here; the EXPECT below reports any failure.
        Testing::WaitUntil([&] { return window.Dark() == step.dark; }, 3000);
        // Time for a signal that must change nothing to have done its harm.
        Testing::WaitUntil([] { return false; }, 150);
        EXPECT_EQ(window.Dark(), step.dark);
    }
}

} // namespace
} // namespace Tessarine::Win::App
