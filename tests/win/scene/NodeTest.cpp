/*
 * Checks the Node tree and the mesh and material helpers. Add moves a node to a new parent,
 * appends it last and refuses cycles. Walk and Find go in pre-order, and Find matches names
 * exactly. WorldMatrix multiplies local matrices up to a given ancestor. Clone copies nodes and
 * materials but keeps the same mesh and texture objects. A child's parent link does not keep the
 * parent alive. Mesh::Plane and the sRGB conversions of Material are checked against worked
 * values.
 */
#include "win/scene/Node.h"

#include "win/scene/Texture.h"

#include <gtest/gtest.h>
#include <numbers>

namespace Tessarine::Win::Scene {
namespace {

// Every node is held by a shared_ptr, which Add takes and returns.
std::shared_ptr<Node> Make(const char* name) {
    return std::make_shared<Node>(name);
}

// Records names in Walk order, so tests can check both membership and order.
std::vector<std::string> Names(Node& root) {
    std::vector<std::string> names;
    for (Node& n : root.Walk()) {
        names.push_back(n.Name);
    }
    return names;
}

void ExpectNear(const Mat4& actual, const Mat4& expected) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual.M[i], expected.M[i], 1e-4f) << "element " << i;
    }
}

// root ─┬─ a ─┬─ twin (inner)
//       │     └─ b
//       └─ twin (outer)
struct Tree {
    // The members start in declaration order, so the tree is built top-down: a gets inner before
    // b, and root gets a before outer.
    std::shared_ptr<Node> root = Make("root");
    Node* a = root->Add(Make("a")).get();
    Node* inner = a->Add(Make("twin")).get();
    Node* b = a->Add(Make("b")).get();
    Node* outer = root->Add(Make("twin")).get();
};

TEST(Node, WalkAndFindGoInPreOrderWithExactNames) {
    Tree t;
    EXPECT_EQ(Names(*t.root), (std::vector<std::string>{"root", "a", "twin", "b", "twin"}));
    // Two nodes are named "twin"; pre-order reaches the inner one under a first.
    EXPECT_EQ(t.root->Find("twin"), t.inner);
    EXPECT_EQ(t.root->Find("root"), t.root.get());
    EXPECT_EQ(t.root->Find("Twin"), nullptr);
    EXPECT_EQ(t.a->Find("twin"), t.inner);
    // Find searches only the subtree that starts at the node it is called on, including that node
    // itself.
    EXPECT_EQ(t.b->Find("twin"), nullptr);
    EXPECT_EQ(Names(*t.b), std::vector<std::string>{"b"});
}

TEST(Node, AddAndDetachKeepOneParent) {
    Tree t;
    // Moving b under the outer twin leaves it in exactly one child list.
    t.outer->Add(t.a->Children()[1]);
    EXPECT_EQ(t.b->Parent(), t.outer);
    EXPECT_EQ(t.a->Children().size(), 1u);
    EXPECT_EQ(t.outer->Children().size(), 1u);
    // Adding to the same parent moves it to the end.
    t.root->Add(t.root->Children()[0]);
    EXPECT_EQ(Names(*t.root), (std::vector<std::string>{"root", "twin", "b", "a", "twin"}));
    // A cycle is refused and changes nothing.
    EXPECT_THROW(t.b->Add(t.root->Children()[0]), std::invalid_argument);
    EXPECT_THROW(t.a->Add(t.root), std::invalid_argument);
    // After the move, a sits at index 1. Holding it in its own pointer keeps it alive for the
    // self-add check.
    const std::shared_ptr<Node> a = t.root->Children()[1];
    EXPECT_THROW(a->Add(a), std::invalid_argument);
    EXPECT_EQ(t.b->Parent(), t.outer);

    // kept is outer; after it is detached, root keeps only a. A second Detach on a node with no
    // parent changes nothing.
    const std::shared_ptr<Node> kept = t.root->Children()[0];
    kept->Detach();
    EXPECT_EQ(kept->Parent(), nullptr);
    EXPECT_EQ(t.root->Children().size(), 1u);
    kept->Detach();
    EXPECT_EQ(kept->Parent(), nullptr);
}

TEST(Node, WorldMatrixStopsBelowTheAncestor) {
    auto root = Make("root");
    root->Scale = {1000, 1000, 1000};
    Node* middle = root->Add(Make("middle")).get();
    middle->Translation = {0, 47, 0};
    middle->Rotation = Quat::AxisAngle({1, 0, 0}, 0.3f);
    Node* leaf = middle->Add(Make("leaf")).get();
    leaf->Translation = {1, 2, 3};
    leaf->Scale = {2, 2, 2};
    auto stranger = Make("stranger");
    stranger->Translation = {99, 99, 99};

    struct Case {
        const char* rule;
        const Node* ancestor;
        Mat4 expected;
    };
    // With row vectors, the leaf's own matrix comes first and the root's comes last.
    const Mat4 all = leaf->LocalMatrix() * middle->LocalMatrix() * root->LocalMatrix();
    const Case cases[] = {
        {"no ancestor: up to the root", nullptr, all},
        {"the parent: the local matrix", middle, leaf->LocalMatrix()},
        {"the root: without the root's transform", root.get(), leaf->LocalMatrix() * middle->LocalMatrix()},
        {"not an ancestor: up to the root", stranger.get(), all},
        {"itself is not an ancestor", leaf, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        ExpectNear(leaf->WorldMatrix(c.ancestor), c.expected);
    }
    // The leaf's point (1, 0, 0): scaled to (2, 0, 0), moved to (3, 2, 3), turned and raised, then
    // scaled to millimetres.
    const Vec3 p = leaf->WorldMatrix().TransformPoint({1, 0, 0});
    // Built from the parts in the order the matrices apply them, rather than from the matrix
    // product.
    const Vec3 expected = (middle->Rotation.Rotate({3, 2, 3}) + Vec3{0, 47, 0}) * 1000;
    EXPECT_NEAR(p.X, expected.X, 1e-2f);
    EXPECT_NEAR(p.Y, expected.Y, 1e-2f);
    EXPECT_NEAR(p.Z, expected.Z, 1e-2f);
}

TEST(Node, CloneCopiesMaterialsButSharesMeshesAndTextures) {
    auto source = Make("Diskette");
    source->Translation = {1, 2, 3};
    source->Visible = false;
    Node* shell = source->Add(Make("Shell")).get();
    shell->Mesh = Mesh::Plane(1, 1);
    shell->Material = Material::Solid(0x2456C5, 0.55f, 0);
    // An empty label gives a texture that is still valid, so the test has a texture to compare by
    // identity.
    shell->Material->BaseColorTexture = Texture::FromRgb({});
    shell->CastsShadow = false;
    shell->Extras = QJsonValue(42);

    const auto clone = source->Clone();
    EXPECT_EQ(clone->Parent(), nullptr);
    EXPECT_EQ(clone->Translation, source->Translation);
    EXPECT_FALSE(clone->Visible);
    Node* copy = clone->Find("Shell");
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, shell);
    EXPECT_EQ(copy->Parent(), clone.get());
    // Compared as pointers: the clone refers to the same mesh and texture objects.
    EXPECT_EQ(copy->Mesh, shell->Mesh);
    EXPECT_EQ(copy->Material->BaseColorTexture, shell->Material->BaseColorTexture);
    EXPECT_FALSE(copy->CastsShadow);
    EXPECT_EQ(copy->Extras, QJsonValue(42));

    // Changing the copy's colour leaves the source's colour as set, so the material itself was
    // copied.
    copy->Material->BaseColor = {1, 0, 0};
    EXPECT_EQ(shell->Material->BaseColor, Material::Linear(0x2456C5));
}

TEST(Node, AChildOutlivingItsParentForgetsIt) {
    std::shared_ptr<Node> child = Make("child");
    {
        // parent goes out of scope at the end of the block. Because the child's link does not own
        // it, the parent is destroyed and the child then reports no parent.
        auto parent = Make("parent");
        parent->Add(child);
    }
    EXPECT_EQ(child->Parent(), nullptr);
}

TEST(Mesh, PlaneFacesUpWithCounterClockwiseTriangles) {
    // The plane is centred on the origin: ±1200 along x and ±600 along z.
    const auto plane = Mesh::Plane(2400, 1200);
    ASSERT_EQ(plane->Indices.size(), 6u);
    EXPECT_EQ(plane->Positions[0], (Vec3{-1200, 0, -600}));
    EXPECT_EQ(plane->Positions[2], (Vec3{1200, 0, 600}));
    for (size_t t = 0; t < 6; t += 3) {
        const Vec3 a = plane->Positions[plane->Indices[t]];
        const Vec3 b = plane->Positions[plane->Indices[t + 1]];
        const Vec3 c = plane->Positions[plane->Indices[t + 2]];
        // Counter-clockwise seen from +Y: the geometric normal points up.
        EXPECT_GT((b - a).Cross(c - a).Y, 0);
    }
    EXPECT_EQ(plane->Uvs->at(2), (Vec2{1, 1}));
    EXPECT_EQ(plane->Normals, std::vector<Vec3>(4, Vec3{0, 1, 0}));
}

TEST(Material, ConvertsSrgbToLinear) {
    struct Case {
        int channel;
        float expected;
    };
    // Values of the IEC 61966-2-1 decoding curve.
    const Case cases[] = {{0, 0}, {10, 10 / 255.0f / 12.92f}, {128, 0.215861f}, {188, 0.502886f}, {255, 1}};
    for (const Case& c : cases) {
        EXPECT_NEAR(Material::LinearChannel(c.channel), c.expected, 1e-5f) << c.channel;
    }
    // The hex splits into R, G, B bytes of 10, 128 and 255, which must match the
    // channel-by-channel conversion.
    const Vec3 linear = Material::Linear(0x0A80FF);
    EXPECT_NEAR(linear.X, Material::LinearChannel(10), 1e-7f);
    EXPECT_NEAR(linear.Y, Material::LinearChannel(128), 1e-7f);
    EXPECT_NEAR(linear.Z, 1.0f, 1e-7f);
    const Material solid = Material::Solid(0xD8D2C4, 1, 0.25f);
    EXPECT_EQ(solid.BaseColor, Material::Linear(0xD8D2C4));
    EXPECT_EQ(solid.Roughness, 1);
    EXPECT_EQ(solid.Metallic, 0.25f);
    EXPECT_EQ(solid.Opacity, 1);
    EXPECT_FALSE(solid.Unlit || solid.DoubleSided || solid.BaseColorTexture);
}

} // namespace
} // namespace Tessarine::Win::Scene
