/*
 * Tests CaddyScene through its public calls, each on a fresh SceneWithModel that pairs the real
 * disk model with a counter of label textures made and a recorder of the scene's events. A test
 * drives the scene with SetDisks, SetOpen, TakeOut, LiftHeld, FlipTo and the shutter and drag
 * calls, then checks the recorded events, slot poses and node transforms. Motion only happens in
 * Update: single steps check the easing rates, and Settle runs frames until Update reports rest so
 * final poses can be compared exactly. Setup order matters: disks before TakeOut, TakeOut before
 * LiftHeld, and recorder.Clear after setup so that only the action's events are compared.
 */
#include "win/caddy/CaddyScene.h"

#include "CaddySceneSupport.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <numbers>

namespace Tessarine::Win::Caddy {
namespace {

using namespace Scene;
using namespace Testing;

// Short aliases so the slot-pose table stays readable; they are read from the scene itself, so the
// expected poses follow any change to these constants.
constexpr float Fd = CaddyScene::FlippedTilt;
constexpr float Bt = CaddyScene::BackTilt;
const float FlippedDepth = CaddyScene::FlippedDepth;

// Compares axis by axis so a failure names the component that is off; the default tolerance of
// 1e-3 suits millimetre positions.
void ExpectNear(Vec3 actual, Vec3 expected, float tolerance = 1e-3f) {
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

// Compares the raw components, so q and −q, which are the same rotation, would not match; expected
// values must be built the same way the scene builds its own.
void ExpectNear(Quat actual, Quat expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
    EXPECT_NEAR(actual.W, expected.W, tolerance);
}

// Pins the scene's constant to four decimals, so any change to how it is computed fails here as
// well as in the slot poses that are built on it.
TEST(CaddyScene, FlippedDepthRestsTheFirstFlippedDiskOnTheFrontWall) {
    EXPECT_NEAR(FlippedDepth, 59.1268f, 1e-3f);
}

// A fresh scene holds nothing but the desk under its root, and its camera looks from a fixed eye
// towards CameraTarget.
TEST(CaddyScene, BuildsTheDeskAndTheCamera) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    ASSERT_EQ(scene.Root()->Name, "Millimetres");
    ASSERT_EQ(scene.Root()->Children().size(), 1u);
    const Node& desk = *scene.Desk();
    EXPECT_EQ(scene.Root()->Children()[0].get(), &desk);
    EXPECT_EQ(desk.Name, "Desk");
    EXPECT_EQ(desk.Translation, (Vec3{0, -4, 0}));
    EXPECT_FALSE(desk.CastsShadow);
    ASSERT_TRUE(desk.Mesh && desk.Material);
    // One corner of the desk mesh lies 1200 mm out on both x and z.
    EXPECT_EQ(desk.Mesh->Positions[2], (Vec3{1200, 0, 1200}));
    EXPECT_EQ(desk.Material->BaseColor, Material::Linear(0xD8D2C4));
    EXPECT_EQ(desk.Material->Roughness, 1);

    // The aspect before any SetAspect call is 1.6.
    EXPECT_FLOAT_EQ(scene.Aspect(), 1.6f);
    ExpectNear(scene.Eye(), {-164, 258, 409});
    // The camera looks at the target, with the picture's x axis level.
    ExpectNear(scene.Orientation().Rotate({0, 0, -1}), (CaddyScene::CameraTarget - scene.Eye()).Normalized(),
               1e-5f);
    // A right axis with no height means the camera has no roll; the next check keeps the picture
    // upright rather than upside down.
    EXPECT_NEAR(scene.Orientation().Rotate({1, 0, 0}).Y, 0, 1e-6f);
    EXPECT_GT(scene.Orientation().Rotate({0, 1, 0}).Y, 0);
    // The ray through the viewport centre runs along the view direction, so PickRay and
    // Orientation agree.
    const CaddyScene::Ray centre = scene.PickRay({0.5f, 0.5f});
    ExpectNear(centre.Direction, (CaddyScene::CameraTarget - scene.Eye()).Normalized(), 1e-5f);
}

// Each case gives an aspect, the aspect the scene keeps and the factor on the eye's distance from
// the target: from 1.05 up the eye stays put, at 1.0 and below it moves back by 1.12, and anything
// under 0.1, NaN included, is held at 0.1.
TEST(CaddyScene, AspectMovesTheEyeBackForTallViewports) {
    struct Case {
        const char* rule;
        float given;
        float aspect;
        float distanceFactor;
    };
    const Case cases[] = {
        {"wide", 1.6f, 1.6f, 1},
        {"just wide enough", 1.05f, 1.05f, 1},
        {"square moves the eye back by 12 %", 1.0f, 1.0f, 1.12f},
        {"tiny is held at 0.1", 0.02f, 0.1f, 1.12f},
        {"not a number is held at 0.1", std::nanf(""), 0.1f, 1.12f},
    };
    // Length of the eye's offset from the target in the wide layout; only this length is compared,
    // not the direction.
    const float wideDistance = (Vec3{-170, 230, 375}).Length();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        SceneWithModel s;
        s.scene.SetAspect(c.given);
        EXPECT_FLOAT_EQ(s.scene.Aspect(), c.aspect);
        // The eye moves back along its own line of sight, so its distance to the target is the
        // wide distance times the case's factor, within 0.01 mm.
        EXPECT_NEAR((s.scene.Eye() - CaddyScene::CameraTarget).Length(), wideDistance * c.distanceFactor,
                    1e-2f);
        // The pick ray's edges meet the projection's: the right edge of the viewport projects to x 1.
        const CaddyScene::Ray edge = s.scene.PickRay({1, 0.25f});
        // Any point along the ray in front of the camera will do; projecting it must give back the
        // viewport point the ray was made from, so PickRay inverts Project.
        const Vec2 projected = Project(s.scene, edge.Origin + edge.Direction * 300);
        EXPECT_NEAR(projected.X, 1, 1e-4f);
        EXPECT_NEAR(projected.Y, 0.25f, 1e-4f);
    }
}

// One SetDisks case: before prepares the scene and its events are cleared, action is the call
// under test, events is the exact list the recorder must then hold, and front is the FrontIndex
// expected afterwards.
struct SetDisksCase {
    const char* rule;
    std::function<void(CaddyScene&)> before;
    std::function<void(CaddyScene&)> action;
    std::vector<std::string> events;
    int front;
};

// The recorder's list is compared in full, so both the order of events and the absence of extra
// events are part of each rule.
TEST(CaddyScene, SetDisksRaisesItsEventsInOrder) {
    // Builds Disks(count) without one id, as if a disk had been removed from the middle of the
    // list while the others keep their ids.
    const auto withoutId = [](int count, std::string id) {
        auto disks = Disks(count);
        std::erase_if(disks, [&](const CaddyDisk& d) { return d.Id() == id; });
        return disks;
    };
    // Per the cases, an instant call clamps its front argument without raising IndexChanged, while
    // the last case shows a front given with a non-instant call leaving the front at 0.
    const SetDisksCase cases[] = {
        {"an empty instant list with a front leaves the front at 0 and raises nothing",
         nullptr,
         [](CaddyScene& s) { s.SetDisks({}, true, 3); },
         {},
         0},
        {"new disks open the shut lid once",
         nullptr,
         [](CaddyScene& s) { s.SetDisks(Disks(3), false); },
         {"OpenChanged(true)"},
         0},
        {"new disks given instantly leave the lid shut",
         nullptr,
         [](CaddyScene& s) { s.SetDisks(Disks(3), true); },
         {},
         0},
        {"an instant front is clamped to the last disk without an event",
         nullptr,
         [](CaddyScene& s) { s.SetDisks(Disks(3), true, 9); },
         {},
         2},
        {"a list shrinking from 10 to 4 moves the front from 7 to 3",
         [](CaddyScene& s) { s.SetDisks(Disks(10), true, 7); },
         [](CaddyScene& s) { s.SetDisks(Disks(4), false); },
         {"IndexChanged(3)"},
         3},
        {"an empty list leaves the front where it was",
         [](CaddyScene& s) { s.SetDisks(Disks(10), true, 7); },
         [](CaddyScene& s) { s.SetDisks({}, false); },
         {},
         7},
        {"the held disk leaving the list is put back",
         [](CaddyScene& s) {
             // Disk 2 is held when the list without "2" arrives; the scene puts it back and the
             // front ends at 2.
             s.SetDisks(Disks(5), true);
             s.TakeOut(2);
         },
         [&](CaddyScene& s) { s.SetDisks(withoutId(5, "2"), false); },
         {"DiskPutBack"},
         2},
        {"the lifted disk leaving the list ends the lift before the front moves back",
         [](CaddyScene& s) {
             // Taking out the last disk, lifting it and flipping to 5 leaves the front one past
             // the last disk; with "4" gone only four disks remain, so the lift ends first and
             // then the front falls back to 3.
             s.SetDisks(Disks(5), true);
             s.TakeOut(4);
             s.LiftHeld();
             s.FlipTo(5);
         },
         [&](CaddyScene& s) { s.SetDisks(withoutId(5, "4"), false); },
         {"LiftChanged(false)", "IndexChanged(3)"},
         3},
        {"the lift ends, the front moves back, then a new disk opens the lid",
         [](CaddyScene& s) {
             // As before, but with the lid shut, so the unknown disk in the new list also opens
             // the lid; with four old disks plus "new" the list has five, giving front 4.
             s.SetDisks(Disks(5), true);
             s.TakeOut(4);
             s.LiftHeld();
             s.FlipTo(5);
             s.SetOpen(false);
         },
         [&](CaddyScene& s) {
             auto disks = withoutId(5, "4");
             // A disk with no label bytes at all.
             disks.emplace_back("new", std::vector<uint8_t>{});
             s.SetDisks(disks, false);
         },
         {"LiftChanged(false)", "IndexChanged(4)", "OpenChanged(true)"},
         4},
        {"while a disk is lifted the front may stay after the last disk",
         [](CaddyScene& s) {
             // Disk 0 stays lifted and the list is unchanged, so the front may stay at 5, one
             // after the last of indices 0 to 4, and nothing is raised.
             s.SetDisks(Disks(5), true);
             s.TakeOut(0);
             s.LiftHeld();
             s.FlipTo(5);
         },
         [](CaddyScene& s) { s.SetDisks(Disks(5), false); },
         {},
         5},
        {"while a disk is lifted an instant front is clamped one after the last disk",
         [](CaddyScene& s) {
             // While lifted the clamp allows the front to equal the disk count: 9 asked with five
             // disks gives 5, not 4.
             s.SetDisks(Disks(5), true);
             s.TakeOut(0);
             s.LiftHeld();
         },
         [](CaddyScene& s) { s.SetDisks(Disks(5), true, 9); },
         {},
         5},
        {"the same list again raises nothing",
         [](CaddyScene& s) { s.SetDisks(Disks(5), false, 2); },
         [](CaddyScene& s) { s.SetDisks(Disks(5), false, 3); },
         {},
         0},
    };
    // Each case gets a fresh scene; clearing after before keeps setup events, such as an
    // OpenChanged from new disks, out of the comparison.
    for (const SetDisksCase& c : cases) {
        SCOPED_TRACE(c.rule);
        SceneWithModel s;
        if (c.before) {
            c.before(s.scene);
        }
        s.recorder.Clear();
        c.action(s.scene);
        EXPECT_EQ(s.recorder.Events(), c.events);
        EXPECT_EQ(s.scene.FrontIndex(), c.front);
    }
}

// Five disks are given, but "1" and "0" come twice; only the first of each id counts, leaving
// three shown disks, three items and three disk nodes beside the desk.
TEST(CaddyScene, SetDisksKeepsOneItemPerDiskAndIgnoresLaterDuplicates) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    auto disks = Disks(3);
    // Different label bytes from Disks' "1", so the test can tell which of the two was kept.
    disks.push_back(CaddyDisk("1", {9, 9, 9}));
    disks.push_back(Disks(1)[0]);
    scene.SetDisks(disks, true);
    EXPECT_EQ(Ids(scene.Shown()), (std::vector<std::string>{"0", "1", "2"}));
    ASSERT_EQ(scene.Items().size(), 3u);
    // The first "1" is the one shown, with its own label.
    EXPECT_EQ(ItemOf(scene, 1).LabelPixels.Span()[0], 1);
    // Desk, then one node per disk named by its id.
    ASSERT_EQ(scene.Root()->Children().size(), 4u);
    // Each disk's root node carries the disk's id as its name and hangs directly under the scene
    // root.
    for (int i = 0; i < 3; ++i) {
        const Node& root = *ItemOf(scene, i).Root;
        EXPECT_EQ(root.Name, std::to_string(i));
        EXPECT_EQ(root.Parent(), scene.Root().get());
    }

    // Kept only as an address to compare against the remaining children; it is never dereferenced
    // after the item is gone.
    const Node* removed = ItemOf(scene, 1).Root.get();
    // Dropping "1" removes its item and its node, so the root is left with the desk and two disk
    // nodes.
    scene.SetDisks({Disks(3)[0], Disks(3)[2]}, false);
    EXPECT_EQ(scene.Items().size(), 2u);
    EXPECT_FALSE(scene.Items().contains("1"));
    EXPECT_EQ(scene.Root()->Children().size(), 3u);
    for (const auto& child : scene.Root()->Children()) {
        EXPECT_NE(child.get(), removed);
    }
}

// Each item is a per-disk root holding one clone of the model, scaled by 1000 and raised 47 mm,
// with the shell and mark materials set from the disk's colour "03".
TEST(CaddyScene, ItemsCloneTheModelPaintedInTheDisksColour) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    scene.SetDisks({CaddyDisk("aa", {}, "03")}, true);
    const CaddyScene::Item& item = scene.Items().at("aa");
    ASSERT_EQ(item.Root->Children().size(), 1u);
    Node& clone = *item.Root->Children()[0];
    EXPECT_EQ(clone.Scale, (Vec3{1000, 1000, 1000}));
    EXPECT_EQ(clone.Translation, (Vec3{0, 47, 0}));
    ASSERT_TRUE(item.Label && item.Shutter);
    EXPECT_EQ(item.Label->Name, "Label");
    // The shutter's starting translation is kept so a released shutter can ease back to exactly
    // that place.
    EXPECT_EQ(item.ShutterRest, item.Shutter->Translation);

    const Node* shell = clone.Find("Shell");
    const Node* mark = clone.Find("Mark");
    ASSERT_TRUE(shell && shell->Material && mark && mark->Material);
    // 0xC0392B, and its mark at 0.55 of each channel, truncated: 105, 31, 23.
    EXPECT_EQ(shell->Material->BaseColor, Material::Linear(0xC0392B));
    EXPECT_EQ(shell->Material->Roughness, 0.55f);
    EXPECT_EQ(mark->Material->BaseColor, Material::Linear(0x691F17));
    EXPECT_EQ(mark->Material->Roughness, 0.7f);
    // The model it was cloned from keeps its own colours.
    EXPECT_NE(s.model.Root->Find("Shell")->Material->BaseColor, shell->Material->BaseColor);

    // The portrait is painted alike, with the label applied, and stays out of the scene.
    const auto portrait = scene.MakePortrait(CaddyDisk("bb", std::vector<uint8_t>(12, 7), "03"));
    EXPECT_EQ(portrait->Parent(), nullptr);
    EXPECT_EQ(portrait->Scale, (Vec3{1000, 1000, 1000}));
    EXPECT_EQ(portrait->Find("Shell")->Material->BaseColor, Material::Linear(0xC0392B));
    EXPECT_EQ(portrait->Find("Label")->Material->BaseColorTexture->Pixels()[0], 7);
}

// The texture factory in SceneWithModel counts its calls, so s.textures tells how many labels were
// turned into textures.
TEST(CaddyScene, LabelsBecomeTexturesOnlyWhenTheirBytesChange) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    // Three disks with three distinct labels give three textures, and the label material is white,
    // rough and not metallic so the texture shows as it is.
    scene.SetDisks(Disks(3), true);
    EXPECT_EQ(s.textures, 3);
    const Material& label = *ItemOf(scene, 1).Label->Material;
    ASSERT_TRUE(label.BaseColorTexture);
    EXPECT_EQ(label.BaseColorTexture->Pixels()[0], 1);
    EXPECT_EQ(label.BaseColor, (Vec3{1, 1, 1}));
    EXPECT_EQ(label.Roughness, 0.9f);
    EXPECT_EQ(label.Metallic, 0);

    // Equal bytes in new buffers.
    scene.SetDisks(Disks(3), false);
    // New buffers with equal bytes make no texture, so labels are compared by content, not by
    // buffer.
    EXPECT_EQ(s.textures, 3);

    auto disks = Disks(3);
    // Only the last byte of disk 1's label differs from before; that is enough to make one more
    // texture.
    std::vector<uint8_t> changed(Texture::LabelRgbBytes, 1);
    changed.back() = 2;
    disks[1] = CaddyDisk("1", changed);
    scene.SetDisks(disks, false);
    EXPECT_EQ(s.textures, 4);
    EXPECT_EQ(ItemOf(scene, 1).Label->Material->BaseColorTexture->Pixels()[0], 1);
    EXPECT_EQ(ItemOf(scene, 1).LabelPixels.Span().back(), 2);

    // An empty label is no change for a new item.
    scene.SetDisks({CaddyDisk("blank", {})}, false);
    // A new disk with no label bytes makes no texture.
    EXPECT_EQ(s.textures, 4);
}

// One slot case: the disk count, the front, the disk held lifted if any, the index whose slot is
// checked, and its expected pose.
struct SlotCase {
    const char* rule;
    int disks;
    int front;
    std::optional<int> lifted;
    int index;
    CaddyScene::Pose pose;
};

TEST(CaddyScene, SlotPoses) {
    const SlotCase cases[] = {
        {"a single disk stands upright, raised while the lid is open", 1, 0, {}, 0, {0, 10, 0, true}},
        {"20 disks: the nearest flipped disk", 20, 10, {}, 9, {Fd, 0, FlippedDepth - 32.8f, true}},
        {"20 disks: the fifth flipped disk rests on the wall", 20, 10, {}, 5, {Fd, 0, FlippedDepth, true}},
        {"20 disks: the sixth flipped disk is hidden", 20, 10, {}, 4, {Fd, 0, FlippedDepth, false}},
        {"20 disks: the first disk is hidden", 20, 10, {}, 0, {Fd, 0, FlippedDepth, false}},
        {"20 disks: the front disk", 20, 10, {}, 10, {0, 10, 0, true}},
        {"20 disks: the disk behind the front", 20, 10, {}, 11, {Bt, 0, -7, true}},
        {"20 disks: the last disk", 20, 10, {}, 19, {Bt, 0, -63, true}},
        {"30 disks: the twelfth disk behind is in sight", 30, 10, {}, 22, {Bt, 0, -84, true}},
        {"30 disks: the thirteenth is hidden", 30, 10, {}, 23, {Bt, 0, -91, false}},
        {"30 disks: the last is hidden", 30, 10, {}, 29, {Bt, 0, -133, false}},
        {"front 2: disk 1 lies nearest the front", 30, 2, {}, 1, {Fd, 0, FlippedDepth - 8.2f, true}},
        {"front 2: disk 0 lies on the wall", 30, 2, {}, 0, {Fd, 0, FlippedDepth, true}},
        {"disk 4 lifted, front 5: disk 5 stands in front", 10, 5, 4, 5, {0, 10, 0, true}},
        {"disk 4 lifted, front 5: disk 6 behind it", 10, 5, 4, 6, {Bt, 0, -7, true}},
        {"disk 4 lifted, front 5: disk 3 flipped next to the front",
         10,
         5,
         4,
         3,
         {Fd, 0, FlippedDepth - 24.6f, true}},
        {"disk 4 lifted, front 5: disk 0 lies on the wall", 10, 5, 4, 0, {Fd, 0, FlippedDepth, true}},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.rule);
        SceneWithModel s;
        CaddyScene& scene = s.scene;
        // When a disk is to be lifted the front starts at that disk; TakeOut, LiftHeld and FlipTo
        // then leave the front at the case's front index.
        scene.SetDisks(Disks(c.disks), true, c.lifted ? *c.lifted : c.front);
        // With the lid open the front disk stands raised, at height 10.
        scene.SetOpen(true);
        if (c.lifted) {
            scene.TakeOut(*c.lifted);
            scene.LiftHeld();
            scene.FlipTo(c.front);
        }
        ASSERT_EQ(scene.FrontIndex(), c.front);
        ASSERT_EQ(scene.LiftedIndex(), c.lifted);
        const CaddyScene::Pose pose = scene.SlotPose(c.index);
        EXPECT_FLOAT_EQ(pose.Tilt, c.pose.Tilt);
        EXPECT_FLOAT_EQ(pose.Height, c.pose.Height);
        // Depth is compared with a tolerance because the expected values are float sums; tilt and
        // height are compared exactly.
        EXPECT_NEAR(pose.Depth, c.pose.Depth, 1e-4f);
        EXPECT_EQ(pose.Visible, c.pose.Visible);

        // Once settled the disk stands exactly in its slot.
        EXPECT_LE(Settle(scene, 1.0f / 60), 200);
        const Node& root = *ItemOf(scene, c.index).Root;
        EXPECT_EQ(root.Visible, c.pose.Visible);
        EXPECT_EQ(root.Translation, (Vec3{0, pose.Height, pose.Depth}));
        EXPECT_EQ(root.Rotation, Quat::AxisAngle({1, 0, 0}, pose.Tilt));
        EXPECT_EQ(root.Scale, (Vec3{1, 1, 1}));
    }
}

// An instant call leaves the lid shut, and with the lid shut the front disk stands at height 0
// instead of 10.
TEST(CaddyScene, TheFrontDiskIsLowWhileTheLidIsShut) {
    SceneWithModel s;
    s.scene.SetDisks(Disks(3), true, 1);
    EXPECT_EQ(s.scene.SlotPose(1).Height, 0);
}

// Disks given without the instant flag start 60 mm above their slot, tilted back, and fall into
// place during Update.
TEST(CaddyScene, NewDisksDropInFromAboveTheirSlot) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    scene.SetDisks(Disks(3), false, 0);
    const Node& root = *ItemOf(scene, 1).Root;
    const CaddyScene::Pose pose = scene.SlotPose(1);
    EXPECT_EQ(root.Translation, (Vec3{0, pose.Height + 60, pose.Depth}));
    EXPECT_EQ(root.Rotation, Quat::AxisAngle({1, 0, 0}, Bt));

    // An instant call snaps disks already placed, mid-flight, to their slots.
    scene.Update(0.05f);
    scene.FlipTo(2);
    scene.SetDisks(Disks(3), true);
    const CaddyScene::Pose flipped = scene.SlotPose(0);
    EXPECT_EQ(ItemOf(scene, 0).Root->Translation, (Vec3{0, flipped.Height, flipped.Depth}));
    EXPECT_EQ(ItemOf(scene, 0).Root->Rotation, Quat::AxisAngle({1, 0, 0}, Fd));
}

// Each motion closes the same share of its remaining distance per time: the disks e^(−11 t), the
// lid e^(−5 t), the released shutter e^(−16 t). Measured over one step at the window's usual
// rate and at its largest.
TEST(CaddyScene, MotionsEaseAtTheirRates) {
    // Each motion is checked at one step of 1/60 s and one of 0.05 s.
    for (const float dt : {1.0f / 60, 0.05f}) {
        SCOPED_TRACE(dt);
        {
            SCOPED_TRACE("a new disk drops 60 mm into its slot");
            SceneWithModel s;
            s.scene.SetDisks(Disks(3), false, 0);
            const float slot = s.scene.SlotPose(1).Height;
            s.scene.Update(dt);
            // At 1/60 s the gap of 60 mm shrinks to 60 × e^(−0.183) ≈ 49.9 mm; at 0.05 s to 60 ×
            // e^(−0.55) ≈ 34.6 mm.
            EXPECT_NEAR(ItemOf(s.scene, 1).Root->Translation.Y - slot, 60 * std::exp(-11 * dt), 1e-3f);
        }
        {
            SCOPED_TRACE("the lid opens");
            SceneWithModel s;
            s.scene.SetOpen(true);
            s.scene.Update(dt);
            // The lid starts at 0, so after one step it has covered 1 − e^(−5 dt) of its open
            // angle: about 0.221 of it at 0.05 s.
            EXPECT_NEAR(s.scene.LidAngle(), 1.8325958f * (1 - std::exp(-5 * dt)), 1e-5f);
        }
        {
            SCOPED_TRACE("a released shutter springs back");
            SceneWithModel s;
            s.scene.SetDisks(Disks(3), true, 0);
            s.scene.TakeOut(1);
            // Settling first puts the held disk at its floating place, so the shutter point
            // projects to where the disk is drawn.
            Settle(s.scene, 0.05f);
            // The test takes the disk's local point (0, 10, 0) as a point on its shutter.
            const Vec3 shutter = s.scene.Items().at(s.scene.Held()->Id).Root->WorldMatrix().TransformPoint({0, 10, 0});
            ASSERT_TRUE(s.scene.GrabShutter(Project(s.scene, shutter)));
            // A drag this large leaves the offset at the shutter's full travel, as the later
            // settle test asserts.
            s.scene.DragShutter(500, 600);
            const float open = s.scene.Held()->ShutterOffset;
            ASSERT_GT(open, 0);
            // A step of no time while dragging: the disk's shutter stands where the pointer put it.
            s.scene.Update(0);
            s.scene.ReleaseShutter();
            s.scene.Update(dt);
            // After release the offset shrinks by e^(−16 dt) per step: at 0.05 s to about 0.449 of
            // the open value.
            EXPECT_NEAR(s.scene.Held()->ShutterOffset, open * std::exp(-16 * dt), 1e-4f);
        }
    }
}

// Shutting the lid while a disk is held raises DiskPutBack before OpenChanged(false).
TEST(CaddyScene, ClosingTheLidPutsTheHeldDiskBackFirst) {
    SceneWithModel s;
    s.scene.SetDisks(Disks(3), true);
    s.scene.TakeOut(1);
    s.recorder.Clear();
    s.scene.SetOpen(false);
    EXPECT_EQ(s.recorder.Events(), (std::vector<std::string>{"DiskPutBack", "OpenChanged(false)"}));
    s.recorder.Clear();
    // Setting the state the lid already has raises nothing, so only the one real change is
    // recorded.
    s.scene.SetOpen(false);
    s.scene.SetOpen(true);
    s.scene.SetOpen(true);
    EXPECT_EQ(s.recorder.Events(), (std::vector<std::string>{"OpenChanged(true)"}));
}

// Five steps of 0.5 s land exactly where five steps of 0.1 s do, so Update cuts each step down to
// at most 0.1 s; the next test shows 0.1 s itself is played in full.
TEST(CaddyScene, UpdateClampsTheStep) {
    SceneWithModel a, b;
    for (SceneWithModel* s : {&a, &b}) {
        s->scene.SetDisks(Disks(4), false, 0);
        s->scene.TakeOut(2);
    }
    for (int frame = 0; frame < 5; ++frame) {
        a.scene.Update(0.5f);
        b.scene.Update(0.1f);
    }
    EXPECT_EQ(a.scene.LidAngle(), b.scene.LidAngle());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(ItemOf(a.scene, i).Root->Translation, ItemOf(b.scene, i).Root->Translation);
        EXPECT_EQ(ItemOf(a.scene, i).Root->Rotation, ItemOf(b.scene, i).Root->Rotation);
    }
    // A step of no time, or of a negative or unknown time, moves nothing.
    const Vec3 before = ItemOf(a.scene, 0).Root->Translation;
    // A negative or NaN step is treated as no time at all.
    a.scene.Update(-1);
    a.scene.Update(std::nanf(""));
    EXPECT_EQ(ItemOf(a.scene, 0).Root->Translation, before);
}

// Frames ten times a second still play in real time: one step of 0.1 s lands where two of 0.05 s do.
TEST(CaddyScene, SlowFramesPlayInRealTime) {
    // With easing of the form e^(−k t), one 0.1 s step and two 0.05 s steps close the same share,
    // since e^(−0.05 k) squared is e^(−0.1 k).
    SceneWithModel slow, quick;
    for (SceneWithModel* s : {&slow, &quick}) {
        s->scene.SetDisks(Disks(6), true, 0);
        s->scene.SetOpen(true);
        s->scene.FlipTo(4);
    }
    for (int frame = 0; frame < 3; ++frame) {
        slow.scene.Update(0.1f);
        quick.scene.Update(0.05f);
        quick.scene.Update(0.05f);
        SCOPED_TRACE(frame);
        EXPECT_NEAR(slow.scene.LidAngle(), quick.scene.LidAngle(), 1e-4f);
        for (int i = 0; i < 6; ++i) {
            const Vec3 a = ItemOf(slow.scene, i).Root->Translation;
            const Vec3 b = ItemOf(quick.scene, i).Root->Translation;
            EXPECT_NEAR((a - b).Length(), 0, 1e-3f) << i;
            // A dot product of 1 between unit quaternions means the two rotations match.
            EXPECT_NEAR(ItemOf(slow.scene, i).Root->Rotation.Dot(ItemOf(quick.scene, i).Root->Rotation), 1, 1e-5f) << i;
        }
    }
}

// LoadCase given a path that does not exist still yields a case with a lid, as the assertion
// requires; the case hangs directly under the scene root.
TEST(CaddyScene, TheLidOpensToItsAngleAndTheCaseFollows) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    scene.SetCase(CaddyModels::LoadCase("/nonexistent"));
    ASSERT_TRUE(scene.Parts() && scene.Parts()->Lid);
    EXPECT_EQ(scene.Parts()->Model->Parent(), scene.Root().get());
    scene.SetOpen(true);
    const int frames = Settle(scene, 1.0f / 60);
    EXPECT_LE(frames, 150);
    // Exact equality after settling: the lid lands on its open angle rather than only approaching
    // it.
    EXPECT_EQ(scene.LidAngle(), 1.8325958f);
    // The lid turns about x by the negative lid angle, applied after its rest rotation.
    EXPECT_EQ(scene.Parts()->Lid->Rotation,
              scene.Parts()->LidRest * Quat::AxisAngle({1, 0, 0}, -scene.LidAngle()));

    // A new case takes the old one's place, at the current angle.
    const Node* old = scene.Parts()->Model.get();
    // The old case's model is detached, and the new lid is posed at once at the angle the lid
    // already had.
    scene.SetCase(CaddyModels::LoadCase("/nonexistent"));
    EXPECT_EQ(old->Parent(), nullptr);
    EXPECT_EQ(scene.Parts()->Lid->Rotation,
              scene.Parts()->LidRest * Quat::AxisAngle({1, 0, 0}, -scene.LidAngle()));
    // A null case removes the parts, leaving the desk as the root's only child.
    scene.SetCase(nullptr);
    EXPECT_FALSE(scene.Parts());
    EXPECT_EQ(scene.Root()->Children().size(), 1u);
}

// The shut lid holds every disk in sight: each vertex of each drawn disk lies on the inner side
// of each of the lid's six panels, the panels' planes taken from the case model itself.
TEST(CaddyScene, TheShutLidHoldsTheFlippedDisks) {
    // A lid panel's plane: a point on it and its outward unit normal, both in scene space.
    struct Plane {
        std::string Name;
        Vec3 Point;
        Vec3 Outward;
    };
    // Front 2 has fewer flipped disks than the five kept in sight, and front 7 has more.
    for (const int front : {2, 7}) {
        SCOPED_TRACE("front disk " + std::to_string(front));
        SceneWithModel s;
        CaddyScene& scene = s.scene;
        scene.SetCase(CaddyModels::LoadCase("/nonexistent"));
        // Opening and settling, then shutting and settling, leaves every disk in its shut-lid slot
        // with the lid at exactly 0.
        scene.SetDisks(Disks(12), true, front);
        scene.SetOpen(true);
        Settle(scene, 1.0f / 60);
        scene.SetOpen(false);
        Settle(scene, 1.0f / 60);
        ASSERT_EQ(scene.LidAngle(), 0);

        std::vector<Plane> planes;
        for (Node& node : scene.Parts()->Lid->Walk()) {
            // Only lid panels with a mesh and normals give a plane.
            if (!node.Name.starts_with("Lid") || !node.Mesh || node.Mesh->Normals.empty()) {
                continue;
            }
            // Each panel is flat: its first vertex and normal give its plane.
            const Mat4 world = node.WorldMatrix(scene.Root().get());
            planes.push_back({node.Name, world.TransformPoint(node.Mesh->Positions[0]),
                              world.TransformVector(node.Mesh->Normals[0]).Normalized()});
        }
        // The check depends on the lid having exactly six such panels.
        ASSERT_EQ(planes.size(), 6u);

        int flippedInSight = 0;
        for (int i = 0; i < 12; ++i) {
            const CaddyScene::Item& item = ItemOf(scene, i);
            if (!item.Root->Visible) {
                continue;
            }
            // Only visible disks are checked; those before the front count as flipped ones in
            // sight.
            flippedInSight += i < front ? 1 : 0;
            float worst = -1e9f;
            std::string where;
            for (Node& node : item.Root->Walk()) {
                if (!node.Mesh) {
                    continue;
                }
                const Mat4 world = node.WorldMatrix(scene.Root().get());
                for (const Vec3& position : node.Mesh->Positions) {
                    const Vec3 p = world.TransformPoint(position);
                    for (const Plane& plane : planes) {
                        // Signed distance along the outward normal: positive means the vertex lies
                        // outside that panel.
                        const float outside = (p - plane.Point).Dot(plane.Outward);
                        if (outside > worst) {
                            worst = outside;
                            where = plane.Name;
                        }
                    }
                }
            }
            EXPECT_LE(worst, 0) << "disk " << i << " reaches " << worst << " mm through " << where;
        }
        // Front 2 gives 2 flipped disks in sight, front 7 gives 5, the most shown.
        EXPECT_EQ(flippedInSight, std::min(front, 5));
    }
}

// Each action, then frames until Update reports rest, at the window's usual step and at its
// largest; once at rest nothing moves any more and each disk stands exactly where it belongs.
TEST(CaddyScene, UpdateSettlesAfterEveryAction) {
    // The steps run in order on one scene, each starting from what the earlier ones left, so
    // "lift" finds the disk held and in the hand area and "drop" finds it lifted.
    struct Step {
        const char* action;
        std::function<void(CaddyScene&)> run;
    };
    // A fixed scene point (0, 32, 10) projected into the viewport, used both as drag target and as
    // drop target.
    const auto centreOfCase = [](CaddyScene& s) { return Project(s, {0, 32, 10}); };
    const Step steps[] = {
        {"disks arrive and the lid opens", [](CaddyScene& s) { s.SetDisks(Disks(20), false, 0); }},
        {"flip far", [](CaddyScene& s) { s.FlipTo(15); }},
        {"take out", [](CaddyScene& s) { s.TakeOut(12); }},
        {"turn over", [](CaddyScene& s) { s.TurnOver(); }},
        {"turn by hand", [](CaddyScene& s) { s.TurnHeld(-40, 25); }},
        {"slide the shutter open",
         [](CaddyScene& s) {
             // Disk 12 is taken out again and settled, so the shutter point projects from the
             // disk's floating place.
             s.TakeOut(12);
             Settle(s, 0.05f);
             const Vec3 shutter = s.Items().at(s.Held()->Id).Root->WorldMatrix().TransformPoint({0, 10, 0});
             ASSERT_TRUE(s.GrabShutter(Project(s, shutter)));
             s.DragShutter(500, 600);
             // The drag goes well past the shutter's range, so the offset stops at its full
             // travel.
             ASSERT_EQ(s.Held()->ShutterOffset, s.ShutterTravel());
         }},
        {"let the shutter go", [](CaddyScene& s) { s.ReleaseShutter(); }},
        {"move into the hand area", [](CaddyScene& s) { s.SetInHand(true); }},
        {"lift", [](CaddyScene& s) { s.LiftHeld(); }},
        {"drag the lifted disk", [=](CaddyScene& s) { s.DragLifted(centreOfCase(s)); }},
        {"flip past the end", [](CaddyScene& s) { s.FlipTo(99); }},
        {"drop", [=](CaddyScene& s) { s.DropLifted(centreOfCase(s)); }},
        {"take out again", [](CaddyScene& s) { s.TakeOut(3); }},
        {"put back", [](CaddyScene& s) { s.PutBack(); }},
        {"close", [](CaddyScene& s) { s.SetOpen(false); }},
        {"remove most disks", [](CaddyScene& s) { s.SetDisks(Disks(2), false); }},
    };
    struct Rate {
        float dt;
        int limit;
    };
    // The lid takes longest: 1.83 rad at e^(−5 t) down to 1e-4 is about 2 s.
    for (const Rate rate : {Rate{1.0f / 60, 140}, Rate{0.05f, 45}}) {
        SCOPED_TRACE(rate.dt);
        SceneWithModel s;
        CaddyScene& scene = s.scene;
        scene.SetCase(CaddyModels::LoadCase("/nonexistent"));
        for (const Step& step : steps) {
            SCOPED_TRACE(step.action);
            step.run(scene);
            EXPECT_LE(Settle(scene, rate.dt), rate.limit);
            // Rest must hold: once Settle has seen rest, one more Update must report no motion
            // either.
            EXPECT_FALSE(scene.Update(rate.dt));

            // The lid ends exactly on one of its two angles, matching IsOpen.
            EXPECT_EQ(scene.LidAngle(), scene.IsOpen() ? 1.8325958f : 0);
            const auto lifted = scene.LiftedIndex();
            for (int i = 0; i < int(scene.Shown().size()); ++i) {
                const CaddyScene::Item& item = ItemOf(scene, i);
                // The held disk is found by its root node's name, which is the disk's id.
                const bool held = scene.Held() && scene.Held()->Id == item.Root->Name;
                // Every disk that is neither held nor lifted must stand exactly in its slot.
                if (!held && lifted != i) {
                    const CaddyScene::Pose pose = scene.SlotPose(i);
                    EXPECT_EQ(item.Root->Translation, (Vec3{0, pose.Height, pose.Depth})) << i;
                    EXPECT_EQ(item.Root->Rotation, Quat::AxisAngle({1, 0, 0}, pose.Tilt)) << i;
                }
                // A shutter that is not being dragged must be back at rest; right after the drag
                // step the held disk's shutter is still grabbed and is skipped.
                if (!(held && scene.Held()->DraggingShutter)) {
                    EXPECT_EQ(item.ShutterOffset, 0) << i;
                    EXPECT_EQ(item.Shutter->Translation, item.ShutterRest) << i;
                }
            }
        }
    }
}

// A taken-out disk floats 36 % of the way from the target to the eye, at full size and in its held
// rotation.
TEST(CaddyScene, TheHeldDiskFloatsBeforeTheCamera) {
    SceneWithModel s;
    CaddyScene& scene = s.scene;
    scene.SetDisks(Disks(5), true);
    scene.TakeOut(3);
    Settle(scene, 0.05f);
    const std::string id = scene.Held()->Id;
    EXPECT_EQ(id, "3");
    const Node& root = *scene.Items().at(id).Root;
    EXPECT_EQ(root.Rotation, scene.Held()->Rotation);
    ExpectNear(DiskCentre(scene, id), CaddyScene::CameraTarget * 0.64f + scene.Eye() * 0.36f, 1e-2f);
    EXPECT_EQ(root.Scale, (Vec3{1, 1, 1}));

    // In the hand area it shrinks to the hand position.
    scene.SetInHand(true);
    Settle(scene, 0.05f);
    // In the hand area the disk shrinks to 0.45 and moves to HandPosition.
    EXPECT_EQ(root.Scale, (Vec3{0.45f, 0.45f, 0.45f}));
    ExpectNear(DiskCentre(scene, id), scene.HandPosition(), 1e-2f);

    // Lifted, it rests turned the hand's way, and follows a drag point.
    scene.LiftHeld();
    // Lifting ends the hand-area state.
    EXPECT_FALSE(scene.InHand());
    Settle(scene, 0.05f);
    EXPECT_EQ(root.Rotation, scene.HeldRestRotation());
    ExpectNear(DiskCentre(scene, id), scene.HandPosition(), 1e-2f);
    // The viewport point of (20, 45, 60) is turned back into a drag point that lands on that same
    // scene point within 0.01 mm.
    scene.DragLifted(Project(scene, {20, 45, 60}));
    ASSERT_TRUE(scene.DragPoint());
    ExpectNear(*scene.DragPoint(), {20, 45, 60}, 1e-2f);
    Settle(scene, 0.05f);
    // After settling, the lifted disk's centre follows the drag point.
    ExpectNear(DiskCentre(scene, id), *scene.DragPoint(), 1e-2f);
    EXPECT_TRUE(root.Visible);
}

// HandPosition projects to 0.8 across and 0.3 down the viewport and lies 55 % of the eye-to-target
// distance from the eye.
TEST(CaddyScene, HandPositionLiesOnTheRayThroughTheHandPoint) {
    SceneWithModel s;
    const Vec3 hand = s.scene.HandPosition();
    const Vec2 seen = Project(s.scene, hand);
    EXPECT_NEAR(seen.X, 0.8f, 1e-4f);
    EXPECT_NEAR(seen.Y, 0.3f, 1e-4f);
    EXPECT_NEAR((hand - s.scene.Eye()).Length(), 0.55f * (CaddyScene::CameraTarget - s.scene.Eye()).Length(),
                1e-2f);
    // Facing the camera, tipped back 0.12 rad and turned 0.3 rad.
    ExpectNear(s.scene.Orientation().Conjugate() * s.scene.HeldRestRotation(),
               Quat::AxisAngle({1, 0, 0}, -0.12f) * Quat::AxisAngle({0, 1, 0}, -0.3f));
}

} // namespace
} // namespace Tessarine::Win::Caddy
