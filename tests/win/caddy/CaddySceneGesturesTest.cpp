/*
 * Tests the caddy scene's pointer gestures and the actions behind them. It covers ray hits on
 * boxes, flipping the front disk, taking out, putting back, turning over, lifting, dragging and
 * dropping, picking disks and case parts under a point, turning the held disk, and dragging its
 * shutter. Most tests build a fresh SceneWithModel, run a setup and let animations settle. They
 * then clear the recorder and check the exact list of signals raised, along with the front index,
 * held disk and lifted disk. Points are found by projecting scene points, in millimetres, through
 * the camera with Project.
 */
#include "CaddySceneSupport.h"
#include "win/caddy/CaddyScene.h"

#include <functional>
#include <gtest/gtest.h>
#include <numbers>

namespace Tessarine::Win::Caddy {
namespace {

using namespace Scene;
using namespace Testing;

constexpr float Pi = std::numbers::pi_v<float>;

void ExpectNear(Vec3 actual, Vec3 expected, float tolerance) {
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

// The angle of the rotation that takes a to b.
float AngleBetween(const Quat& a, const Quat& b) {
    const Quat d = a.Conjugate() * b;
    return 2 * std::atan2(std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z), std::abs(d.W));
}

// A point of a disk, given in its item space, as the camera sees it.
Vec2 PointOn(const CaddyScene& scene, int index, Vec3 local) {
    const Node& root = *ItemOf(scene, index).Root;
    // Maps the item-space point through the item root's matrix relative to the scene root, then
    // projects it to the screen.
    return Project(scene, root.WorldMatrix(scene.Root().get()).TransformPoint(local));
}

Vec2 CentreOf(const CaddyScene& scene, int index) {
    // In item space the disk's bottom edge is at y = 0, so y = 47 is the centre of its 94 mm
    // height.
    return PointOn(scene, index, {0, 47, 0});
}

TEST(CaddySceneGestures, RayAgainstABox) {
    struct Case {
        const char* rule;
        // The tree holding the node "box" that is tested.
        std::function<std::shared_ptr<Node>()> node;
        Vec3 origin, direction, min, max;
        std::optional<float> distance;
    };
    // A bare node with an identity transform, so the box corners are min and max as given.
    const auto plain = [] { return std::make_shared<Node>("box"); };
    const Vec3 lo{-1, -1, -1}, hi{1, 1, 1};
    // Distances run along the unit direction to the first face met. For example, from z = 10 to
    // the face at z = 1 is 9, and from (3,3,3) to the corner (1,1,1) is |(2,2,2)| = 2√3.
    const Case cases[] = {
        {"straight through from in front", plain, {0, 0, 10}, {0, 0, -1}, lo, hi, 9.0f},
        {"beside the box", plain, {2, 0, 10}, {0, 0, -1}, lo, hi, std::nullopt},
        {"grazing its edge still hits", plain, {1, 0, 10}, {0, 0, -1}, lo, hi, 9.0f},
        {"from inside: distance 0", plain, {0, 0.5f, 0}, {0, 0, -1}, lo, hi, 0.0f},
        {"the box behind the ray", plain, {0, 0, 10}, {0, 0, 1}, lo, hi, std::nullopt},
        {"parallel to two slabs, within them", plain, {0.5f, -5, 0.5f}, {0, 1, 0}, lo, hi, 4.0f},
        {"parallel to a slab, outside it", plain, {1.5f, -5, 0}, {0, 1, 0}, lo, hi, std::nullopt},
        {"slanting through a corner",
         plain,
         {3, 3, 3},
         Vec3{-1, -1, -1}.Normalized(),
         lo,
         hi,
         (Vec3{2, 2, 2}).Length()},
        {"a moved node",
         [] {
             auto n = std::make_shared<Node>("box");
             // Moved to z = -20, the box's front face is at -19, 29 from the ray's origin.
             n->Translation = {0, 0, -20};
             return n;
         },
         {0, 0, 10},
         {0, 0, -1},
         lo,
         hi,
         29.0f},
        {"a scaled node: distances stay in scene millimetres",
         [] {
             auto n = std::make_shared<Node>("box");
             // Scale 2 stretches the unit box to -2..2, so the ray meets it at 8, in scene units
             // rather than the box's own.
             n->Scale = {2, 2, 2};
             return n;
         },
         {0, 0, 10},
         {0, 0, -1},
         lo,
         hi,
         8.0f},
        {"a turned node: a box long in x lies along z",
         [] {
             auto n = std::make_shared<Node>("box");
             // A quarter turn about y lays the 10 mm length along z, so the face nearest z = 10 is
             // at 5. The box is only 2 wide across x, so the next case at x = 3 misses.
             n->Rotation = Quat::AxisAngle({0, 1, 0}, Pi / 2);
             return n;
         },
         {0, 0, 10},
         {0, 0, -1},
         {-5, -1, -1},
         {5, 1, 1},
         5.0f},
        {"a turned node is thin across",
         [] {
             auto n = std::make_shared<Node>("box");
             n->Rotation = Quat::AxisAngle({0, 1, 0}, Pi / 2);
             return n;
         },
         {3, 0, 10},
         {0, 0, -1},
         {-5, -1, -1},
         {5, 1, 1},
         std::nullopt},
        {"a node under a moved parent",
         [] {
             auto parent = std::make_shared<Node>("parent");
             // The parent's translation carries the child box to x = 10, so a ray at x = 10 meets
             // it 9 away.
             parent->Translation = {10, 0, 0};
             parent->Add(std::make_shared<Node>("box"));
             return parent;
         },
         {10, 0, 10},
         {0, 0, -1},
         lo,
         hi,
         9.0f},
        {"a node squashed flat cannot be inverted and is never hit",
         [] {
             auto n = std::make_shared<Node>("box");
             // Zero y scale makes the matrix singular, and RayHitsBox gives no hit rather than a
             // distance.
             n->Scale = {1, 0, 1};
             return n;
         },
         {0, 0, 10},
         {0, 0, -1},
         lo,
         hi,
         std::nullopt},
    };
    // The scene is only used to call RayHitsBox; each case's tree is built fresh and never added
    // to it.
    SceneWithModel s;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const std::shared_ptr<Node> tree = c.node();
        const auto distance = s.scene.RayHitsBox({c.origin, c.direction}, *tree->Find("box"), c.min, c.max);
        // Hit and miss must agree before the distances are compared.
        ASSERT_EQ(distance.has_value(), c.distance.has_value());
        if (distance) {
            EXPECT_NEAR(*distance, *c.distance, 1e-4f);
        }
    }
}

// One scripted gesture: an optional setup and the action, then the signals expected in order, the
// front index, and the ids of the held and lifted disks afterwards.
struct ActionCase {
    const char* rule;
    std::function<void(CaddyScene&)> before;
    std::function<void(CaddyScene&)> action;
    std::vector<std::string> events;
    int front;
    std::optional<std::string> held;
    std::optional<std::string> lifted;
};

void RunActions(std::span<const ActionCase> cases) {
    for (const ActionCase& c : cases) {
        SCOPED_TRACE(c.rule);
        SceneWithModel s;
        if (c.before) {
            c.before(s.scene);
        }
        // Settling lets the setup's animations finish before the action, and clearing the recorder
        // then keeps only the action's signals.
        Settle(s.scene, 0.05f);
        s.recorder.Clear();
        c.action(s.scene);
        EXPECT_EQ(s.recorder.Events(), c.events);
        EXPECT_EQ(s.scene.FrontIndex(), c.front);
        EXPECT_EQ(s.scene.Held() ? std::optional(s.scene.Held()->Id) : std::nullopt, c.held);
        EXPECT_EQ(s.scene.LiftedId(), c.lifted);
        // A drag point may exist only while a disk is lifted; this is checked after every action.
        EXPECT_FALSE(s.scene.DragPoint() && !s.scene.LiftedId());
    }
}

// `disks` disks, lid open, the front at `front`.
std::function<void(CaddyScene&)> Open(int disks, int front) {
    // Opens the lid after the disks are set, so the setup's OpenChanged is cleared before the
    // action.
    return [=](CaddyScene& s) {
        s.SetDisks(Disks(disks), true, front);
        s.SetOpen(true);
    };
}

// `disks` disks with disk `lifted` lifted and the front then flipped to `front`.
std::function<void(CaddyScene&)> Lifted(int disks, int lifted, int front) {
    // Takes a disk out and lifts it, which also moves the front on, then flips to `front`. The
    // ASSERT stops the case if the flip lands elsewhere, since FlipTo never stops on the lifted
    // disk's own slot.
    return [=](CaddyScene& s) {
        s.SetDisks(Disks(disks), true);
        s.TakeOut(lifted);
        s.LiftHeld();
        s.FlipTo(front);
        ASSERT_EQ(s.FrontIndex(), front);
    };
}

TEST(CaddySceneGestures, FlipTo) {
    // FlipTo clamps to 0..count-1, or to count while a disk is lifted. It steps past the lifted
    // slot in the direction of travel: with 4 lifted, going from 3 lands on 5 and from 5 lands on
    // 3. With two disks and disk 1 lifted, there is no slot beyond it from 0, so the front stays.
    const ActionCase cases[] = {
        {"no disks: nothing", nullptr, [](CaddyScene& s) { s.FlipTo(3); }, {}, 0, {}, {}},
        {"-4 flips to 0", Open(10, 5), [](CaddyScene& s) { s.FlipTo(-4); }, {"IndexChanged(0)"}, 0, {}, {}},
        {"99 flips to the last disk",
         Open(10, 5),
         [](CaddyScene& s) { s.FlipTo(99); },
         {"IndexChanged(9)"},
         9,
         {},
         {}},
        {"99 flips one past the last disk while one is lifted",
         Lifted(10, 2, 3),
         [](CaddyScene& s) { s.FlipTo(99); },
         {"IndexChanged(10)"},
         10,
         {},
         "2"},
        {"the front again raises nothing", Open(10, 5), [](CaddyScene& s) { s.FlipTo(5); }, {}, 5, {}, {}},
        {"the held disk goes back first",
         [](CaddyScene& s) {
             s.SetDisks(Disks(10), true);
             s.TakeOut(5);
         },
         [](CaddyScene& s) { s.FlipTo(6); },
         {"DiskPutBack", "IndexChanged(6)"},
         6,
         {},
         {}},
        {"the shut lid opens before the front moves",
         [](CaddyScene& s) { s.SetDisks(Disks(10), true); },
         [](CaddyScene& s) { s.FlipTo(3); },
         {"OpenChanged(true)", "IndexChanged(3)"},
         3,
         {},
         {}},
        {"onto the lifted disk from before it: the next one",
         Lifted(10, 4, 3),
         [](CaddyScene& s) { s.FlipTo(4); },
         {"IndexChanged(5)"},
         5,
         {},
         "4"},
        {"onto the lifted disk from after it: the one before",
         Lifted(10, 4, 5),
         [](CaddyScene& s) { s.FlipTo(4); },
         {"IndexChanged(3)"},
         3,
         {},
         "4"},
        {"two disks, the last lifted, from the front: stays",
         Lifted(2, 1, 0),
         [](CaddyScene& s) { s.FlipTo(1); },
         {},
         0,
         {},
         "1"},
        {"two disks, the last lifted, from past the end: the first",
         Lifted(2, 1, 2),
         [](CaddyScene& s) { s.FlipTo(1); },
         {"IndexChanged(0)"},
         0,
         {},
         "1"},
    };
    RunActions(cases);
}

TEST(CaddySceneGestures, TakeOutPutBackAndTurnOver) {
    // TakeOut first puts back a held disk, opens a shut lid and cancels any lift, then moves the
    // front to the disk and raises TakenOut. Indexes outside 0..count-1 do nothing at all. A lift
    // standing at 5 of 5 drops the front to 4 as it is cancelled.
    const ActionCase cases[] = {
        {"the front disk: taken out without an index change",
         Open(5, 2),
         [](CaddyScene& s) { s.TakeOut(2); },
         {"TakenOut(2)"},
         2,
         "2",
         {}},
        {"disk 3 while disk 5 is held",
         [](CaddyScene& s) {
             s.SetDisks(Disks(8), true);
             s.TakeOut(5);
         },
         [](CaddyScene& s) { s.TakeOut(3); },
         {"DiskPutBack", "IndexChanged(3)", "TakenOut(3)"},
         3,
         "3",
         {}},
        {"the shut lid opens",
         [](CaddyScene& s) { s.SetDisks(Disks(5), true); },
         [](CaddyScene& s) { s.TakeOut(1); },
         {"OpenChanged(true)", "IndexChanged(1)", "TakenOut(1)"},
         1,
         "1",
         {}},
        {"past the end: nothing", Open(5, 2), [](CaddyScene& s) { s.TakeOut(5); }, {}, 2, {}, {}},
        {"before the start: nothing", Open(5, 2), [](CaddyScene& s) { s.TakeOut(-1); }, {}, 2, {}, {}},
        {"a lift standing past the end is cancelled first",
         Lifted(5, 4, 5),
         [](CaddyScene& s) { s.TakeOut(1); },
         {"IndexChanged(4)", "LiftChanged(false)", "IndexChanged(1)", "TakenOut(1)"},
         1,
         "1",
         {}},
        {"the lifted disk itself",
         Lifted(5, 2, 3),
         [](CaddyScene& s) { s.TakeOut(2); },
         {"LiftChanged(false)", "IndexChanged(2)", "TakenOut(2)"},
         2,
         "2",
         {}},
        {"put back",
         [](CaddyScene& s) {
             s.SetDisks(Disks(5), true);
             s.TakeOut(4);
         },
         [](CaddyScene& s) { s.PutBack(); },
         {"DiskPutBack"},
         4,
         {},
         {}},
        {"put back with an empty hand: nothing",
         Open(5, 2),
         [](CaddyScene& s) { s.PutBack(); },
         {},
         2,
         {},
         {}},
        {"turn over raises nothing",
         [](CaddyScene& s) {
             // TurnOver only changes the held disk's rotation, so no signal is raised.
             s.SetDisks(Disks(5), true);
             s.TakeOut(4);
         },
         [](CaddyScene& s) { s.TurnOver(); },
         {},
         4,
         "4",
         {}},
    };
    RunActions(cases);
}

TEST(CaddySceneGestures, LiftDropAndCancel) {
    // LiftHeld returns the held disk (DiskPutBack), lifts it and moves the front to the next disk.
    // With the last of five lifted, the front goes to 3, the disk before it; a single disk leaves
    // the front where it is. A drop projects onto the plane at the wall tops, y = 32. Inside the
    // tray it reorders the disks; outside the walls at x = ±53, or beyond z = 136 and z = -115, it
    // changes nothing.
    const ActionCase cases[] = {
        {"lifting moves the front to the next disk",
         [](CaddyScene& s) {
             s.SetDisks(Disks(5), true);
             s.TakeOut(2);
         },
         [](CaddyScene& s) { s.LiftHeld(); },
         {"DiskPutBack", "LiftChanged(true)", "IndexChanged(3)"},
         3,
         {},
         "2"},
        {"lifting the last of five moves the front to 3",
         [](CaddyScene& s) {
             s.SetDisks(Disks(5), true);
             s.TakeOut(4);
         },
         [](CaddyScene& s) { s.LiftHeld(); },
         {"DiskPutBack", "LiftChanged(true)", "IndexChanged(3)"},
         3,
         {},
         "4"},
        {"a single disk is lifted and the front stays",
         [](CaddyScene& s) {
             s.SetDisks(Disks(1), true);
             s.TakeOut(0);
         },
         [](CaddyScene& s) { s.LiftHeld(); },
         {"DiskPutBack", "LiftChanged(true)"},
         0,
         {},
         "0"},
        {"lifting with an empty hand: nothing",
         Open(5, 1),
         [](CaddyScene& s) { s.LiftHeld(); },
         {},
         1,
         {},
         {}},
        {"a drop in the case takes the front slot",
         Lifted(5, 1, 3),
         [](CaddyScene& s) {
             // Disk 1 lands in position 2 and becomes the front disk.
             s.DropLifted(Project(s, {0, 32, 20}));
         },
         {"LiftChanged(false)", "Reordered(0,2,1,3,4)", "IndexChanged(2)"},
         2,
         {},
         {}},
        {"lifting disk 0 of 4 and dropping past the end puts it last",
         Lifted(4, 0, 4),
         [](CaddyScene& s) {
             s.DropLifted(Project(s, {10, 32, -100}));
         },
         {"LiftChanged(false)", "Reordered(1,2,3,0)", "IndexChanged(3)"},
         3,
         {},
         {}},
        {"a drop beside the case leaves the disk lifted",
         Lifted(5, 1, 3),
         [](CaddyScene& s) {
             s.DropLifted(Project(s, {60, 32, 20}));
         },
         {},
         3,
         {},
         "1"},
        {"a drop before the front wall leaves the disk lifted",
         Lifted(5, 1, 3),
         [](CaddyScene& s) {
             s.DropLifted(Project(s, {0, 32, 140}));
         },
         {},
         3,
         {},
         "1"},
        {"a drop behind the back wall leaves the disk lifted",
         Lifted(5, 1, 3),
         [](CaddyScene& s) {
             s.DropLifted(Project(s, {0, 32, -120}));
         },
         {},
         3,
         {},
         "1"},
        {"a drop with a ray pointing upwards leaves the disk lifted",
         Lifted(5, 1, 3),
         [](CaddyScene& s) {
             // A y of -3 lies far beyond the view's top, so the pick ray points upward and never
             // meets the drop plane.
             s.DropLifted({0.5f, -3});
         },
         {},
         3,
         {},
         "1"},
        {"a drop with nothing lifted: nothing",
         Open(5, 1),
         [](CaddyScene& s) {
             s.DropLifted({0.5f, 0.5f});
         },
         {},
         1,
         {},
         {}},
        {"cancelling a lift",
         Lifted(5, 1, 3),
         [](CaddyScene& s) { s.CancelLift(); },
         {"LiftChanged(false)"},
         3,
         {},
         {}},
        {"cancelling a lift standing past the end",
         Lifted(5, 1, 5),
         [](CaddyScene& s) { s.CancelLift(); },
         {"IndexChanged(4)", "LiftChanged(false)"},
         4,
         {},
         {}},
        {"cancelling with nothing lifted: nothing",
         Open(5, 1),
         [](CaddyScene& s) { s.CancelLift(); },
         {},
         1,
         {},
         {}},
    };
    RunActions(cases);
}

TEST(CaddySceneGestures, DropReordersTheShownDisks) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    Lifted(4, 0, 4)(scene);
    // Dragging sets a point on the plane above the case; the drop then clears it.
    scene.DragLifted(Project(scene, {0, 45, 0}));
    ASSERT_TRUE(scene.DragPoint());
    scene.DropLifted(Project(scene, {0, 32, 0}));
    EXPECT_EQ(Ids(scene.Shown()), (std::vector<std::string>{"1", "2", "3", "0"}));
    EXPECT_FALSE(scene.DragPoint());
    // The library's echo of the new order changes nothing more.
    s.recorder.Clear();
    auto disks = Disks(4);
    // The library echoes back the order the drop produced (second argument false). Since it
    // matches, no signal is raised and the front stays on the dropped disk at 3.
    scene.SetDisks({disks[1], disks[2], disks[3], disks[0]}, false);
    EXPECT_TRUE(s.recorder.Events().empty());
    EXPECT_EQ(scene.FrontIndex(), 3);
}

TEST(CaddySceneGestures, DraggingALiftedDiskFollowsThePlaneAboveTheCase) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    // With nothing lifted, the drag is ignored and leaves no point.
    scene.DragLifted(Project(scene, {0, 45, 0}));
    EXPECT_FALSE(scene.DragPoint());
    Lifted(4, 1, 2)(scene);
    scene.DragLifted(Project(scene, {-20, 45, 30}));
    ASSERT_TRUE(scene.DragPoint());
    // The drag point is where the pick ray meets the plane y = 45. Projecting a point of that
    // plane and dragging there gives it back to within 0.01 mm.
    ExpectNear(*scene.DragPoint(), {-20, 45, 30}, 1e-2f);
    // A ray that never comes down keeps the last point.
    scene.DragLifted({0.5f, -3});
    ExpectNear(*scene.DragPoint(), {-20, 45, 30}, 1e-2f);
}

TEST(CaddySceneGestures, PointOnPlaneAndHandArea) {
    SceneWithModel s;
    // PointOnPlane intersects the pick ray with the horizontal plane at the given height, here y =
    // 5. An upward ray gives nothing.
    const auto p = s.scene.PointOnPlane(5, Project(s.scene, {10, 5, 20}));
    ASSERT_TRUE(p);
    ExpectNear(*p, {10, 5, 20}, 1e-2f);
    EXPECT_FALSE(s.scene.PointOnPlane(5, {0.5f, -3}));

    struct Case {
        Vec2 point;
        bool inHand;
    };
    // These points put the hand area's edges between x 0.68 and 0.69 and between y 0.41 and 0.42.
    // Points from x ≈ 0.69 up, with y up to ≈ 0.41, are in the hand.
    for (const Case c : {Case{{0.9f, 0.1f}, true}, Case{{0.69f, 0.41f}, true}, Case{{0.68f, 0.1f}, false},
                         Case{{0.9f, 0.42f}, false}, Case{{0.2f, 0.1f}, false}, Case{{0.9f, 0.9f}, false}}) {
        EXPECT_EQ(CaddyScene::IsInHandArea(c.point), c.inHand) << c.point.X << ", " << c.point.Y;
    }
}

// For every shown disk, the point where the camera sees its centre picks it: as the front disk, as
// the top of the flipped disks, and held in the hand.
TEST(CaddySceneGestures, DiskAtFindsEachDiskWhereTheCameraShowsIt) {
    struct Case {
        int disks;
        float aspect;
    };
    // One, seven and twenty disks, and narrow, normal and wide aspects, so picking is checked as
    // the camera's framing changes.
    for (const Case c : {Case{1, 1.6f}, Case{7, 1.6f}, Case{20, 1.6f}, Case{7, 1.0f}, Case{7, 2.4f}}) {
        SCOPED_TRACE(testing::Message() << c.disks << " disks, aspect " << c.aspect);
        SceneWithModel s;
        CaddyScene& scene = s.scene;
        scene.SetCase(CaddyModels::LoadCase("/nonexistent"));
        scene.SetAspect(c.aspect);
        scene.SetDisks(Disks(c.disks), true);
        for (int i = 0; i < c.disks; ++i) {
            SCOPED_TRACE(i);
            scene.FlipTo(i);
            Settle(scene, 0.05f);
            // After the flip, disk i is the front disk and found at its centre.
            EXPECT_EQ(scene.DiskAt(CentreOf(scene, i)), i);
            if (i > 0) {
                // The disk before it lies on the flipped stack above the front disk, and its
                // centre picks it, not the disk below.
                EXPECT_EQ(scene.DiskAt(CentreOf(scene, i - 1)), i - 1);
            }
            scene.TakeOut(i);
            Settle(scene, 0.05f);
            EXPECT_EQ(scene.DiskAt(CentreOf(scene, i)), i);
            EXPECT_TRUE(scene.IsOverHeld(CentreOf(scene, i)));
            // The label is the upper part of the held disk: y = 80 counts and y = 20 does not. x =
            // 60 is past the disk's 45 mm half-width.
            EXPECT_TRUE(scene.IsOverHeldLabel(PointOn(scene, i, {0, 80, 0})));
            EXPECT_FALSE(scene.IsOverHeldLabel(PointOn(scene, i, {0, 20, 0})));
            EXPECT_FALSE(scene.IsOverHeld(PointOn(scene, i, {60, 47, 0})));
            EXPECT_FALSE(scene.IsOverLifted(CentreOf(scene, i)));
            // The hand is emptied before the next flip, so each step starts the same way.
            scene.PutBack();
        }
    }
}

TEST(CaddySceneGestures, TheLiftedDiskIsPickedOnlyAsLifted) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    Lifted(5, 2, 3)(scene);
    Settle(scene, 0.05f);
    const Vec2 centre = CentreOf(scene, 2);
    EXPECT_TRUE(scene.IsOverLifted(centre));
    EXPECT_FALSE(scene.IsOverHeld(centre));
    // The lifted disk is found only by IsOverLifted. DiskAt and IsOverHeld pass over it, so a
    // click at its centre goes the lifted way.
    EXPECT_NE(scene.DiskAt(centre), std::optional(2));
    EXPECT_FALSE(scene.IsOverLifted(CentreOf(scene, 3)));
}

TEST(CaddySceneGestures, Click) {
    // Before each click the scene has settled; points are found on the settled scene.
    struct Case {
        const char* rule;
        std::function<void(CaddyScene&)> before;
        std::function<Vec2(CaddyScene&)> point;
        std::vector<std::string> events;
        std::optional<std::string> held;
    };
    const auto shut = [](CaddyScene& s) { s.SetDisks(Disks(5), true, 2); };
    const auto holding = [](CaddyScene& s) {
        s.SetDisks(Disks(5), true, 0);
        s.TakeOut(3);
    };
    // Takes a part's hit-box centre in the part's own space and projects it through the part's
    // world matrix. When no hit box has that name, it records a failure and returns the origin.
    const auto partCentre = [](const char* name) {
        return [name](CaddyScene& s) {
            for (const auto& box : s.Parts()->HitBoxes) {
                if (box.Node->Name == name) {
                    return Project(
                        s, box.Node->WorldMatrix(s.Root().get()).TransformPoint((box.Min + box.Max) * 0.5f));
                }
            }
            ADD_FAILURE() << "no part " << name;
            return Vec2{};
        };
    };
    // Click's order: a shut lid only opens; on the held disk it turns it over and beside it puts
    // it back; the lifted disk is taken out; a lid panel or lock part closes the case; a disk in
    // the open case is taken out.
    const Case cases[] = {
        {"the shut lid only opens, even over a disk",
         shut,
         [](CaddyScene& s) { return CentreOf(s, 2); },
         {"OpenChanged(true)"},
         {}},
        {"a disk in the case is taken out",
         Open(5, 2),
         [](CaddyScene& s) { return CentreOf(s, 1); },
         {"IndexChanged(1)", "TakenOut(1)"},
         "1"},
        {"the held disk is turned over", holding, [](CaddyScene& s) { return CentreOf(s, 3); }, {}, "3"},
        {"beside the held disk puts it back",
         holding,
         [](CaddyScene&) {
             // A corner of the view where none of these setups has anything.
             return Vec2{0.02f, 0.98f};
         },
         {"DiskPutBack"},
         {}},
        {"the lifted disk is taken out",
         Lifted(5, 2, 3),
         [](CaddyScene& s) { return CentreOf(s, 2); },
         {"LiftChanged(false)", "IndexChanged(2)", "TakenOut(2)"},
         "2"},
        {"a lock part closes the case", Open(3, 0), partCentre("Barrel"), {"OpenChanged(false)"}, {}},
        {"the lid closes the case", Open(3, 0), partCentre("LidTop"), {"OpenChanged(false)"}, {}},
        {"nothing there: nothing",
         Open(3, 0),
         [](CaddyScene&) {
             return Vec2{0.02f, 0.98f};
         },
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        SceneWithModel s;
        s.scene.SetCase(CaddyModels::LoadCase("/nonexistent"));
        c.before(s.scene);
        Settle(s.scene, 0.05f);
        const Vec2 point = c.point(s.scene);
        s.recorder.Clear();
        s.scene.Click(point);
        EXPECT_EQ(s.recorder.Events(), c.events);
        EXPECT_EQ(s.scene.Held() ? std::optional(s.scene.Held()->Id) : std::nullopt, c.held);
    }
}

TEST(CaddySceneGestures, ClickingTheHeldDiskTurnsItOverAndBack) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    scene.SetDisks(Disks(3), true);
    scene.TakeOut(1);
    const Quat taken = scene.Held()->Rotation;
    // Facing the camera, tipped back 0.12 rad and turned 0.35 rad.
    EXPECT_NEAR(AngleBetween(scene.Orientation() * Quat::AxisAngle({1, 0, 0}, -0.12f) *
                                 Quat::AxisAngle({0, 1, 0}, 0.35f),
                             taken),
                0, 1e-4f);
    Settle(scene, 0.05f);
    scene.Click(CentreOf(scene, 1));
    // One click turns the held disk by π about its own vertical, and a second click brings it back
    // to within 1e-3.
    EXPECT_NEAR(AngleBetween(taken, scene.Held()->Rotation), Pi, 1e-4f);
    // About the disk's own vertical axis: its up stays where it was.
    ExpectNear(scene.Held()->Rotation.Rotate({0, 1, 0}), taken.Rotate({0, 1, 0}), 1e-5f);
    Settle(scene, 0.05f);
    scene.Click(CentreOf(scene, 1));
    EXPECT_NEAR(AngleBetween(taken, scene.Held()->Rotation), 0, 1e-3f);
}

TEST(CaddySceneGestures, ClickTakesOutTheNearerOfTwoDisks) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    Open(5, 2)(scene);
    Settle(scene, 0.05f);
    // Disk 1 lies flipped on top of disk 0: the ray through its centre goes on into disk 0.
    const Vec2 point = CentreOf(scene, 1);
    // Disk 1 lies flipped over disk 0, so the ray through disk 1's centre meets both boxes.
    const CaddyScene::Ray ray = scene.PickRay(point);
    ASSERT_TRUE(scene.HitDiskBox(ItemOf(scene, 0), ray));
    // Disk 1's box is met first, so the click takes out the nearer disk.
    ASSERT_LT(*scene.HitDiskBox(ItemOf(scene, 1), ray), *scene.HitDiskBox(ItemOf(scene, 0), ray));
    scene.Click(point);
    ASSERT_TRUE(scene.Held());
    EXPECT_EQ(scene.Held()->Id, "1");
}

TEST(CaddySceneGestures, ClickOnAHiddenSlotTakesNothingOut) {
    // A ray just over the tops of the standing disks to the top of the last one; the last disk is in
    // sight with the front at 7 and hidden with the front at 0.
    struct Case {
        int front;
        std::optional<std::string> held;
    };
    // The ray still meets disk 19's box when that disk is hidden, and meets no visible disk. So
    // with the front at 0 the click takes nothing, because hidden disks are passed over.
    for (const Case& c : {Case{7, "19"}, Case{0, std::nullopt}}) {
        SCOPED_TRACE(c.front);
        SceneWithModel s;
        CaddyScene& scene = s.scene;
        Open(20, c.front)(scene);
        Settle(scene, 0.05f);
        EXPECT_EQ(ItemOf(scene, 19).Root->Visible, c.held.has_value());
        // y = 93.5 is just under the 94 mm disk's top edge.
        const Vec2 point = PointOn(scene, 19, {0, 93.5f, 0});
        const CaddyScene::Ray ray = scene.PickRay(point);
        ASSERT_TRUE(scene.HitDiskBox(ItemOf(scene, 19), ray));
        for (int i = 0; i < 19; ++i) {
            ASSERT_FALSE(ItemOf(scene, i).Root->Visible && scene.HitDiskBox(ItemOf(scene, i), ray)) << i;
        }
        scene.Click(point);
        EXPECT_EQ(scene.Held() ? std::optional(scene.Held()->Id) : std::nullopt, c.held);
    }
}

TEST(CaddySceneGestures, TurnHeldTurnsAboutTheCamerasAxes) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    // With an empty hand the turn does nothing.
    scene.TurnHeld(100, 0);
    EXPECT_FALSE(scene.Held());
    scene.SetDisks(Disks(3), true);
    scene.TakeOut(0);
    const Quat before = scene.Held()->Rotation;
    scene.TurnHeld(100, 0);
    const Quat turn = scene.Held()->Rotation * before.Conjugate();
    // 100 px across gives 1.1 rad and -50 px down gives 0.55 rad: 0.011 rad per pixel. A
    // horizontal drag turns about the camera's vertical, a vertical drag about its horizontal.
    EXPECT_NEAR(AngleBetween(before, scene.Held()->Rotation), 1.1f, 1e-4f);
    // The turn's axis is the camera's vertical.
    ExpectNear(turn.Rotate(scene.Orientation().Rotate({0, 1, 0})), scene.Orientation().Rotate({0, 1, 0}),
               1e-5f);

    const Quat middle = scene.Held()->Rotation;
    scene.TurnHeld(0, -50);
    const Quat tip = scene.Held()->Rotation * middle.Conjugate();
    EXPECT_NEAR(AngleBetween(middle, scene.Held()->Rotation), 0.55f, 1e-4f);
    ExpectNear(tip.Rotate(scene.Orientation().Rotate({1, 0, 0})), scene.Orientation().Rotate({1, 0, 0}),
               1e-5f);
}

TEST(CaddySceneGestures, Shutter) {
    struct Case {
        const char* rule;
        std::function<void(CaddyScene&)> turn;
        float dx;
        // Expected offset in millimetres per pixel of dx divided by the disk's x axis on screen;
        // nullopt: the travel.
        std::optional<float> offsetPerPixel;
    };
    const Case cases[] = {
        {"more than the travel stops at the travel", nullptr, 5000, std::nullopt},
        {"dragged left from closed stays closed", nullptr, -300, 0.0f},
        {"a little to the right follows the pointer", nullptr, 10, 1.0f},
        {"turned about, it still follows the pointer", [](CaddyScene& s) { s.TurnOver(); }, -10, 1.0f},
        {"end-on to the screen it does not move", [](CaddyScene& s) { s.TurnHeld(100, 0); }, 10, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        SceneWithModel s;
        CaddyScene& scene = s.scene;
        scene.SetDisks(Disks(3), true);
        scene.TakeOut(1);
        if (c.turn) {
            c.turn(scene);
        }
        Settle(scene, 0.05f);
        // The shutter spans item y from about -0.2 to 32.2 and x from -25.2 to 22.8. So y = 70
        // misses it, while (5, 10) below grabs it.
        EXPECT_FALSE(scene.GrabShutter(PointOn(scene, 1, {0, 70, 0})));
        // Without a grab, the drag moves nothing.
        scene.DragShutter(c.dx, 600);
        EXPECT_EQ(scene.Held()->ShutterOffset, 0);
        ASSERT_TRUE(scene.GrabShutter(PointOn(scene, 1, {5, 10, 0})));
        ASSERT_TRUE(scene.Held()->DraggingShutter);
        // With 0 as the second argument the drag moves nothing. The move below passes 600, the
        // view height the per-pixel size is worked out for.
        scene.DragShutter(c.dx, 0);
        EXPECT_EQ(scene.Held()->ShutterOffset, 0);

        // d is the cosine between the disk's x axis and the camera's. The offset along the disk is
        // the pointer's move divided by d, so a disk turned about has d < 0 and a leftward drag
        // opens it.
        const float d =
            ItemOf(scene, 1).Root->Rotation.Rotate({1, 0, 0}).Dot(scene.Orientation().Rotate({1, 0, 0}));
        // Millimetres per pixel at the camera target: 2·tan(π/12)·distance is the view height for
        // a 30° vertical field, times 0.64, over 600 pixels. For example, dx = 10 with d = 1 gives
        // 10 · perPixel.
        const float perPixel =
            2 * std::tan(Pi / 12) * 0.64f * (CaddyScene::CameraTarget - scene.Eye()).Length() / 600;
        scene.DragShutter(c.dx, 600);
        const float expected =
            c.offsetPerPixel ? (*c.offsetPerPixel == 0 ? 0 : perPixel * c.dx / d) : scene.ShutterTravel();
        EXPECT_NEAR(scene.Held()->ShutterOffset, expected, 1e-4f) << "d = " << d;
        if (c.offsetPerPixel && *c.offsetPerPixel == 0 && c.turn) {
            // Taken at 0.35 rad and turned 1.1 rad more, the disk's x axis is about 1.45 rad from
            // the camera's, with cos ≈ 0.12. So the disk is end-on and the shutter stays shut.
            EXPECT_LE(std::abs(d), 0.2f);
        }

        // While dragged the shutter shows the offset; released, it springs back.
        scene.Update(0.05f);
        const CaddyScene::Item& item = ItemOf(scene, 1);
        EXPECT_EQ(item.ShutterOffset, scene.Held()->ShutterOffset);
        // The node's translation is in metres, so the offset in millimetres is divided by 1000 and
        // added to the rest position.
        EXPECT_NEAR(item.Shutter->Translation.X, item.ShutterRest.X + expected / 1000, 1e-6f);
        scene.ReleaseShutter();
        // Released, the offset springs back to 0, and the node returns exactly to its rest
        // translation.
        Settle(scene, 0.05f);
        EXPECT_EQ(scene.Held()->ShutterOffset, 0);
        EXPECT_EQ(item.Shutter->Translation, item.ShutterRest);
    }
}

} // namespace
} // namespace Tessarine::Win::Caddy
