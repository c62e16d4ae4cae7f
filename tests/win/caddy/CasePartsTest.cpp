/*
 * Tests how CaseParts picks the lid and lock parts out of a scene tree, builds hit boxes from
 * their meshes, and turns the lid. Each case builds a small tree from meshed and plain nodes. It
 * then checks the found lid, the order and names of the boxes, each box's bounds, and the lid
 * rotation that SetLidAngle produces from its rest.
 */
#include "win/caddy/CaseParts.h"

#include <gtest/gtest.h>
#include <numbers>

namespace Tessarine::Win::Caddy {
namespace {

using namespace Scene;

// Gives the mesh one zero normal per position and no indices, so only the positions matter to the
// boxes.
std::shared_ptr<Node> Meshed(const char* name, std::vector<Vec3> positions) {
    auto node = std::make_shared<Node>(name);
    const size_t n = positions.size();
    node->Mesh = std::make_shared<Mesh>(std::move(positions), std::vector<Vec3>(n), std::nullopt,
                                        std::vector<uint32_t>{});
    return node;
}

std::shared_ptr<Node> Plain(const char* name) {
    return std::make_shared<Node>(name);
}

// Keeps the order of HitBoxes, so the expected lists check order as well as membership.
std::vector<std::string> BoxNames(const CaseParts& parts) {
    std::vector<std::string> names;
    for (const auto& box : parts.HitBoxes) {
        names.push_back(box.Node->Name);
    }
    return names;
}

TEST(CaseParts, FindsTheLidPanelsAndLockParts) {
    struct Case {
        const char* rule;
        std::function<std::shared_ptr<Node>()> model;
        bool hasLid;
        std::vector<std::string> boxes;
    };
    // The expected boxes list lid panels before lock parts. Only meshed nodes under the lid named
    // Lid… count, so Knob, the plain LidEmpty and LidStray outside a lid are left out. Every
    // meshed node in the lock's subtree counts, the Lock itself included.
    const Case cases[] = {
        {"lid panels at any depth, lock parts including a meshed Lock",
         [] {
             auto root = Plain("Case");
             // The raw pointer stays valid because root holds the child through its shared_ptr for
             // the whole lambda.
             Node* lid = root->Add(Plain("Lid")).get();
             lid->Add(Meshed("LidTop", {{0, 0, 0}, {1, 1, 1}}));
             Node* frame = lid->Add(Plain("Frame")).get();
             frame->Add(Meshed("LidHandle", {{0, 0, 0}}));
             frame->Add(Meshed("Knob", {{0, 0, 0}}));
             lid->Add(Plain("LidEmpty"));
             Node* lock = root->Add(Meshed("Lock", {{1, 2, 3}})).get();
             lock->Add(Meshed("Key", {{0, 0, 0}}));
             return root;
         },
         true,
         {"LidTop", "LidHandle", "Lock", "Key"}},
        {"no lid: only the lock",
         [] {
             auto root = Plain("Case");
             root->Add(Plain("Lock"))->Add(Meshed("Collar", {{0, 0, 0}}));
             root->Add(Meshed("LidStray", {{0, 0, 0}}));
             return root;
         },
         false,
         {"Collar"}},
        {"no lock: only the lid",
         [] {
             auto root = Plain("Case");
             root->Add(Plain("Lid"))->Add(Meshed("LidFront", {{0, 0, 0}}));
             root->Add(Meshed("Collar", {{0, 0, 0}}));
             return root;
         },
         true,
         {"LidFront"}},
        {"a mesh without positions has nothing to hit",
         [] {
             auto root = Plain("Case");
             root->Add(Plain("Lid"))->Add(Meshed("LidGhost", {}));
             return root;
         },
         true,
         {}},
        {"the model itself may be the lid",
         [] {
             auto lid = Meshed("Lid", {{0, 0, 0}});
             lid->Add(Meshed("LidBack", {{0, 0, 0}}));
             return lid;
         },
         true,
         {"LidBack"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Each case builds a fresh tree, so no state carries from one case to the next.
        CaseParts parts(c.model());
        EXPECT_EQ(parts.Lid != nullptr, c.hasLid);
        EXPECT_EQ(BoxNames(parts), c.boxes);
        if (parts.Lid) {
            EXPECT_FALSE(parts.Lid->CastsShadow);
        }
    }
}

TEST(CaseParts, BoxesSpanTheMeshInItsOwnSpace) {
    auto root = Plain("Case");
    Node* lid = root->Add(Plain("Lid")).get();
    lid->Translation = {0, 32, -115};
    // Expected box is the per-axis min and max of the positions: x −53..53, y 79..80, z 0..200.
    // The lid's translation and the node's scale of 2 are not applied.
    Node* top = lid->Add(Meshed("LidTop", {{-53, 80, 0}, {53, 80, 200}, {0, 79, 100}})).get();
    top->Scale = {2, 2, 2};
    CaseParts parts(root);
    ASSERT_EQ(parts.HitBoxes.size(), 1u);
    EXPECT_EQ(parts.HitBoxes[0], (CaseParts::HitBox{top, {-53, 79, 0}, {53, 80, 200}}));
}

TEST(CaseParts, TurnsTheLidFromItsRestAboutX) {
    auto root = Plain("Case");
    Node* lid = root->Add(Plain("Lid")).get();
    const Quat rest = Quat::AxisAngle({0, 1, 0}, std::numbers::pi_v<float> / 2);
    lid->Rotation = rest;
    CaseParts parts(root);
    EXPECT_EQ(parts.LidRest, rest);
    const float angle = 1.8325958f;
    parts.SetLidAngle(angle);
    // The x turn is applied first, then the rest: the lid's +z (its front) rises, then turns with the rest.
    const Vec3 front = lid->Rotation.Rotate({0, 0, 1});
    const Vec3 expected = rest.Rotate(Quat::AxisAngle({1, 0, 0}, -angle).Rotate({0, 0, 1}));
    EXPECT_NEAR(front.X, expected.X, 1e-5f);
    EXPECT_NEAR(front.Y, expected.Y, 1e-5f);
    EXPECT_NEAR(front.Z, expected.Z, 1e-5f);
    EXPECT_GT(front.Y, 0.9f);
    parts.SetLidAngle(0);
    // The absolute dot allows for q and −q, which are the same rotation.
    EXPECT_NEAR(std::abs(lid->Rotation.Dot(rest)), 1, 1e-6f);

    // Without a lid there is nothing to turn.
    auto bare = Plain("Case");
    // A tree with no lid leaves LidRest at identity, and SetLidAngle must then do nothing without
    // failing.
    CaseParts none(bare);
    none.SetLidAngle(angle);
    EXPECT_EQ(none.Lid, nullptr);
    EXPECT_EQ(none.LidRest, Quat::Identity());
}

} // namespace
} // namespace Tessarine::Win::Caddy
