/*
 * Drives a Pointer with synthetic mouse presses over a scene of five disks and a UI canvas, and
 * checks what the presses leave behind: the case's front index, the held or lifted disk, the
 * shutter offset, recorder events and how often each hook ran. The fixture maps scene points to
 * window pixels through the same scene rectangle and scale the pointer uses, so a press aimed at a
 * point lands on it at any scale. Each press runs down, then moves, then up. Scene changes made
 * during setup are settled and their events cleared first, so a test sees only what its own
 * presses cause.
 */
#include "win/app/Pointer.h"

#include "win/caddy/CaddySceneSupport.h"
#include "../ui/UiCanvas.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using Caddy::CaddyScene;
using namespace Caddy::Testing;

// A press handler that writes down what it receives.
class Recording : public Ui::Ui::IPress {
public:
    // Each call appends only its name and drops the point, so a test compares the order of the
    // whole press.
    void Down(QPointF) override { calls.push_back("down"); }
    void Move(QPointF) override { calls.push_back("move"); }
    void Up(QPointF) override { calls.push_back("up"); }
    std::vector<std::string> calls;
};

// UiCanvas supplies the ui the pointer hit-tests against, and the two-frame registration used by
// Frames.
class PointerTest : public testing::Test, protected Ui::Testing::UiCanvas {
protected:
    // The scene rectangle of a 1000 × 646 window without a disk panel.
    static constexpr QRectF Scene{0, 46, 1000, 600};

    // The aspect matches the scene rectangle, 1000 / 600, so the camera's projection agrees with
    // the pointer's mapping of pixels to the scene.
    PointerTest() {
        pointer.SceneRect = Scene;
        s.scene.SetAspect(float(Scene.width() / Scene.height()));
    }

    // Five disks with index 2 at the front, which the flip test asserts, so drags either way have
    // room to move.
    void Disks5(bool open = true) {
        s.scene.SetDisks(Disks(5), true, 2);
        if (open) {
            s.scene.SetOpen(true);
        }
        // Settled and cleared so that setup events never show up in a test's recorder checks.
        Settle(s.scene, 0.05f);
        s.recorder.Clear();
    }
    // UI targets registered in two frames, so that hit tests find them.
    void Frames(const std::function<void()>& draw) { UiCanvas::Frames(QSize(1000, 646), draw); }
    // Window pixels of a scene point, through the scene's camera.
    QPointF PixelsOf(Scene::Vec3 world) const {
        // Project gives fractions of the scene rectangle: (0.5, 0.5) becomes (500, 346) at scale 1
        // and (1000, 692) at scale 2.
        const Scene::Vec2 f = Project(s.scene, world);
        return QPointF(Scene.x() + f.X * Scene.width(), Scene.y() + f.Y * Scene.height()) * pointer.Scale;
    }
    QPointF PixelsOfFraction(float x, float y) const {
        return QPointF(Scene.x() + x * Scene.width(), Scene.y() + y * Scene.height()) * pointer.Scale;
    }
    // A point of a disk given in its own space (millimetres, bottom centre at the origin).
    QPointF OnDisk(const std::string& id, Scene::Vec3 local) const {
        // at() throws for an unknown id, which stops the test rather than pointing at nothing.
        const auto& item = s.scene.Items().at(id);
        return PixelsOf(item.Root->WorldMatrix(s.scene.Root().get()).TransformPoint(local));
    }
    // Always one move, so a press with from equal to to still moves once, by zero.
    void Press(QPointF from, QPointF to, bool doubleClick = false) {
        pointer.OnMouseDown(from, doubleClick);
        pointer.OnMouseMove(to);
        pointer.OnMouseUp(to);
    }
    // The disk at that index becomes the held one, which the tests then read through Held().
    void TakeOut(int index) {
        s.scene.TakeOut(index);
        Settle(s.scene, 0.05f);
        s.recorder.Clear();
    }

    SceneWithModel s;
    // Counters the hooks below bump, read by tests to see how often the pointer called out.
    int guarded = 0, invalidations = 0, labelEdits = 0, timerStarts = 0, timerStops = 0, drags = 0;
    Pointer pointer{ui, s.scene,
                    Pointer::Hooks{
                        .Guard =
                            [this](const Pointer::Action& action) {
                                // The action runs at once, so guarded work has taken effect when
                                // the pointer call returns, and each guarded step counts once.
                                ++guarded;
                                action();
                            },
                        .Invalidate = [this] { ++invalidations; },
                        .EditLabel = [this] { ++labelEdits; },
                        .OpenHoveredAttachment = {},
                        .StartTurnTimer = [this] { ++timerStarts; },
                        .StopTurnTimer = [this] { ++timerStops; },
                        .Dragged = [this] { ++drags; },
                    }};
};

// Cases lie either side of the threshold at two scales; the second move adds a sideways quarter of
// the travel, so the release lies off the straight line.
TEST_F(PointerTest, ClickOrDragDependsOnTheThresholdInPixelsTimesScale) {
    struct Case {
        const char* rule;
        float scale;
        float travel; // pixels
        bool click;
    };
    const Case cases[] = {
        {"5 pixels at scale 1 is still a click", 1, 5, true},
        {"6 pixels at scale 1 is a drag", 1, 6, false},
        {"13 pixels at scale 1.5 is still a click", 1.5f, 13, true},
        {"13.5 pixels at scale 1.5 is a drag", 1.5f, 13.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Disks5(false);
        // Shut again for every case, since the click in an earlier case opened the lid on the
        // shared fixture.
        s.scene.SetOpen(false);
        pointer.Scale = c.scale;
        const QPointF start = PixelsOfFraction(0.3f, 0.8f);
        // A click on the shut case opens its lid; a short drag flips nothing and opens nothing.
        drags = 0;
        pointer.OnMouseDown(start, false);
        pointer.OnMouseMove(start + QPointF(0, c.travel));
        pointer.OnMouseMove(start + QPointF(c.travel / 4, c.travel));
        pointer.OnMouseUp(start + QPointF(c.travel / 4, c.travel));
        EXPECT_EQ(s.scene.IsOpen(), c.click);
        EXPECT_FALSE(pointer.CurrentDrag());
        EXPECT_EQ(drags, c.click ? 0 : 1) << "a drag is told once, when it becomes one";
    }
}

// At 34 DIPs a disk, 70 is two whole disks and 33 none. Moving left or down from index 2 reaches
// 4, and the front index is clamped to 0 and 4.
TEST_F(PointerTest, DraggingAcrossTheCaseFlipsOneDiskPer34Dips) {
    struct Case {
        const char* rule;
        QPointF travel; // DIPs
        int front;
    };
    const Case cases[] = {
        {"70 to the left from 2 moves on two disks", {-70, 0}, 4},
        {"70 to the right from 2 goes back to the first", {70, 0}, 0},
        {"far to the right stops at the first disk", {400, 0}, 0},
        {"far to the left stops at the last disk", {-400, 0}, 4},
        {"70 down moves on, like the left", {10, 70}, 4},
        {"33 is not yet a disk", {-33, 0}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Disks5();
        ASSERT_EQ(s.scene.FrontIndex(), 2);
        // The travel is multiplied by the scale, so -70 DIPs becomes -140 pixels here and still
        // flips two disks.
        pointer.Scale = 2;
        const QPointF start = PixelsOfFraction(0.5f, 0.5f);
        pointer.OnMouseDown(start, false);
        // In steps, as a real pointer moves; the index follows the whole travel from the press.
        for (int step = 1; step <= 4; ++step) {
            // Each step is a share of the total measured from the press, not from the previous
            // move.
            pointer.OnMouseMove(start + c.travel * pointer.Scale * step / 4);
        }
        pointer.OnMouseUp(start + c.travel * pointer.Scale);
        EXPECT_EQ(s.scene.FrontIndex(), c.front);
        EXPECT_FALSE(s.scene.Held()) << "a drag takes nothing out";
    }
}

// Checks that UI targets take a press before the case does, and that a click runs only when
// released inside its target.
TEST_F(PointerTest, UiTargetsComeFirstAndClickOnlyWhenReleasedInside) {
    Disks5();
    int clicks = 0;
    const auto press = std::make_shared<Recording>();
    Frames([&] {
        ui.Add(QRectF(100, 100, 80, 30), [&] { ++clicks; });
        ui.Block(QRectF(0, 400, 1000, 246)); // a panel over the case, without targets
        ui.AddPress(QRectF(600, 100, 100, 100), press);
    });

    // Pressed on the button, dragged off, released: nothing, and the case does not flip.
    Press(QPointF(120, 110), QPointF(400, 110));
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(s.scene.FrontIndex(), 2);
    Press(QPointF(120, 110), QPointF(125, 112));
    EXPECT_EQ(clicks, 1) << "released inside: the click runs";
    EXPECT_EQ(guarded, 1) << "under the guard";

    // The panel swallows presses although no target lies there.
    Press(QPointF(500, 500), QPointF(100, 500));
    // A 400-pixel drag to the left would flip the case if the panel let the press through.
    EXPECT_EQ(s.scene.FrontIndex(), 2);
    EXPECT_FALSE(pointer.CurrentDrag());

    // A press handler gets the whole press wherever the pointer goes, each step guarded.
    Press(QPointF(650, 150), QPointF(10, 10));
    EXPECT_EQ(press->calls, (std::vector<std::string>{"down", "move", "up"}));
    // One from the click above plus three for the handler's down, move and up.
    EXPECT_EQ(guarded, 4);
    EXPECT_EQ(s.scene.FrontIndex(), 2);
}

// Checks that a redraw is asked for only when the target under the pointer changes, not on every
// move.
TEST_F(PointerTest, HoverChangesAskForAFrame) {
    Frames([&] { ui.Add(QRectF(100, 100, 80, 30), [] {}); });
    pointer.OnMouseMove(QPointF(10, 10));
    const int start = invalidations;
    pointer.OnMouseMove(QPointF(20, 10));
    EXPECT_EQ(invalidations, start) << "nothing under the pointer changed";
    pointer.OnMouseMove(QPointF(120, 110));
    EXPECT_EQ(invalidations, start + 1) << "onto the button";
    pointer.OnMouseMove(QPointF(130, 110));
    EXPECT_EQ(invalidations, start + 1);
    pointer.OnLeave();
    EXPECT_EQ(ui.Mouse, QPointF(-1, -1)) << "leaving the window leaves no hover";
}

// Checks that a single click on the held disk waits for the double-click time before turning it,
// and that a double click edits the label instead.
TEST_F(PointerTest, ClickOnTheHeldDiskTurnsItAfterTheDoubleClickTime) {
    Disks5();
    TakeOut(1);
    const std::string id = s.scene.Held()->Id;
    const Scene::Quat before = s.scene.Held()->Rotation;
    const QPointF edge = OnDisk(id, {-40, 20, 0}); // beside the shutter, below the label

    Press(edge, edge);
    EXPECT_TRUE(pointer.TurnPending());
    EXPECT_EQ(timerStarts, 1);
    EXPECT_EQ(s.scene.Held()->Rotation, before) << "not yet: a second click may follow";
    // Called by hand, since the timer hook here only counts starts.
    pointer.OnTurnTimer();
    EXPECT_FALSE(pointer.TurnPending());
    EXPECT_NE(s.scene.Held()->Rotation, before) << "turned over";
    EXPECT_EQ(s.scene.Held()->Id, id);

    // A double click on the label edits it and turns nothing.
    Settle(s.scene, 0.05f);
    const Scene::Quat turned = s.scene.Held()->Rotation;
    const QPointF backLabel = OnDisk(id, {0, 70, 0});
    Press(backLabel, backLabel);
    ASSERT_TRUE(pointer.TurnPending());
    const int stops = timerStops;
    // The double-click flag on the second press cancels the pending turn and asks for a label edit
    // in its place.
    Press(backLabel, backLabel, true);
    EXPECT_FALSE(pointer.TurnPending()) << "the second press cancels the pending turn";
    EXPECT_EQ(timerStops, stops + 1);
    EXPECT_EQ(labelEdits, 1);
    EXPECT_EQ(s.scene.Held()->Rotation, turned);
}

// Checks that a click on empty scene beside the held disk puts it back.
TEST_F(PointerTest, ClickBesideTheHeldDiskPutsItBack) {
    Disks5();
    TakeOut(3);
    // Near the bottom left corner, (50, 616) pixels at scale 1, away from the case and the held
    // disk.
    const QPointF empty = PixelsOfFraction(0.05f, 0.95f);
    Press(empty, empty);
    EXPECT_FALSE(s.scene.Held());
    // Only DiskPutBack, because TakeOut cleared the recorder.
    EXPECT_EQ(s.recorder.Events(), (std::vector<std::string>{"DiskPutBack"}));
}

TEST_F(PointerTest, ShutterFollowsTheDragAndSpringsBackOnRelease) {
    Disks5();
    TakeOut(2);
    const std::string id = s.scene.Held()->Id;
    // A point on the shutter in the disk's own millimetres, so the press starts a shutter drag.
    const QPointF shutter = OnDisk(id, {5, 16, 0});
    pointer.OnMouseDown(shutter, false);
    ASSERT_TRUE(pointer.CurrentDrag() && pointer.CurrentDrag()->OnShutter);
    pointer.OnMouseMove(shutter + QPointF(20, 0));
    pointer.OnMouseMove(shutter + QPointF(40, 0));
    EXPECT_GT(s.scene.Held()->ShutterOffset, 0);
    EXPECT_TRUE(s.scene.Held()->DraggingShutter);
    pointer.OnMouseUp(shutter + QPointF(40, 0));
    EXPECT_FALSE(s.scene.Held()->DraggingShutter);
    // The press moved 40 pixels, so its release is not taken for a click.
    EXPECT_FALSE(pointer.TurnPending()) << "a drag is no click";
}

// The same drag in DIPs slides the shutter as far at any scale: twice the pixels at scale 2.
TEST_F(PointerTest, ShutterSlidesAsFarForTheSameDragAtEveryScale) {
    std::vector<float> offsets;
    for (const float scale : {1.0f, 2.0f, 1.25f}) {
        SCOPED_TRACE(scale);
        pointer.Scale = scale;
        // Returns a disk still held from the previous scale before the disks are set again.
        s.scene.PutBack();
        Disks5();
        TakeOut(2);
        const QPointF shutter = OnDisk(s.scene.Held()->Id, {5, 16, 0});
        pointer.OnMouseDown(shutter, false);
        ASSERT_TRUE(pointer.CurrentDrag() && pointer.CurrentDrag()->OnShutter);
        // Multiplying by the scale keeps the drag at 8 and 16 DIPs, and the 2% tolerance below
        // absorbs rounding at 1.25.
        pointer.OnMouseMove(shutter + QPointF(8, 0) * scale);
        pointer.OnMouseMove(shutter + QPointF(16, 0) * scale);
        offsets.push_back(s.scene.Held()->ShutterOffset);
        pointer.OnMouseUp(shutter + QPointF(16, 0) * scale);
        ASSERT_GT(offsets.back(), 0);
        // An offset clamped at the shutter's end would match at every scale and prove nothing.
        ASSERT_LT(offsets.back(), s.scene.ShutterTravel()) << "a drag short of the shutter's end";
    }
    EXPECT_NEAR(offsets[1], offsets[0], 0.02f * offsets[0]);
    EXPECT_NEAR(offsets[2], offsets[0], 0.02f * offsets[0]);
}

TEST_F(PointerTest, DraggingTheHeldDiskTurnsItOrLiftsItForMoving) {
    Disks5();
    TakeOut(1);
    const std::string id = s.scene.Held()->Id;
    const Scene::Quat before = s.scene.Held()->Rotation;

    // Dragged about the middle of the case: it turns.
    const QPointF middle = PixelsOfFraction(0.3f, 0.7f);
    // A 60-pixel sideways drag about the case's middle turns the held disk rather than lifting it.
    Press(middle, middle + QPointF(60, 0));
    EXPECT_NE(s.scene.Held()->Rotation, before);
    EXPECT_FALSE(s.scene.LiftedId());

    // Dragged into the top right corner and released there: lifted out for moving.
    pointer.OnMouseDown(middle, false);
    pointer.OnMouseMove(PixelsOfFraction(0.6f, 0.5f));
    // Through the middle into the top right corner; the disk is in hand while the drag lasts.
    pointer.OnMouseMove(PixelsOfFraction(0.9f, 0.15f));
    EXPECT_TRUE(s.scene.InHand());
    pointer.OnMouseUp(PixelsOfFraction(0.9f, 0.15f));
    EXPECT_FALSE(s.scene.Held());
    EXPECT_EQ(s.scene.LiftedId(), id);
    EXPECT_FALSE(pointer.TurnPending());

    // Pressed on the lifted disk and dragged into the case: it drops in at the front.
    Settle(s.scene, 0.05f);
    s.recorder.Clear();
    const QPointF lifted = OnDisk(id, {0, 47, 0});
    pointer.OnMouseDown(lifted, false);
    ASSERT_TRUE(pointer.CurrentDrag() && pointer.CurrentDrag()->OnLifted);
    // A world point inside the case, reached halfway first so the lifted disk follows the drag in.
    const QPointF intoCase = PixelsOf({0, 32, 20});
    pointer.OnMouseMove((lifted + intoCase) / 2);
    pointer.OnMouseMove(intoCase);
    pointer.OnMouseUp(intoCase);
    EXPECT_FALSE(s.scene.LiftedId());
    ASSERT_FALSE(s.recorder.Events().empty());
    bool reordered = false;
    // Other events may come before the reorder, so the whole list is searched.
    for (const std::string& event : s.recorder.Events()) {
        reordered = reordered || event.starts_with("Reordered(");
    }
    EXPECT_TRUE(reordered);
}

// Checks that a click on the lifted disk changes nothing: it stays lifted and no event is
// recorded.
TEST_F(PointerTest, AClickOnTheLiftedDiskDoesNothing) {
    Disks5();
    TakeOut(1);
    s.scene.LiftHeld();
    Settle(s.scene, 0.05f);
    s.recorder.Clear();
    const std::string id = *s.scene.LiftedId();
    const QPointF lifted = OnDisk(id, {0, 47, 0});
    Press(lifted, lifted);
    EXPECT_EQ(s.scene.LiftedId(), id);
    EXPECT_TRUE(s.recorder.Events().empty());
}

} // namespace
} // namespace Tessarine::Win::App
