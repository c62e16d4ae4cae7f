/*
 * Tests the built-in diskette and case models. It checks their part trees, their sizes in
 * millimetres, their materials, and the label's texture coordinates. It also covers the lid's
 * hinge and hit boxes through CaseParts, and the shutter-travel and unit rules read from a model's
 * extras. Further tests cover a case file placed beside the program, and check that the embedded
 * resources match the model generator's output byte for byte. BoundsOf and Union gather
 * axis-aligned boxes in millimetres, ExpectBounds compares them to a hundredth, and
 * ExpectSoundMeshes checks index ranges and winding.
 */
#include "win/caddy/CaddyModels.h"

#include "support/GlbBuilder.h"
#include "win/caddy/CaseParts.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <numbers>

namespace Tessarine::Win::Caddy {
namespace {

using namespace Scene;

struct Bounds {
    // Starts inverted, with min at +1e30 and max at -1e30. The first point folded in therefore
    // sets both ends, and a Bounds that never saw a point keeps min above max.
    Vec3 min{1e30f, 1e30f, 1e30f}, max{-1e30f, -1e30f, -1e30f};
};

// The bounds of a node's mesh in the space of `space` (millimetres for the scaled models).
Bounds BoundsOf(const Node& node, const Node* space) {
    // With nullptr the matrix runs through every ancestor. The tests hang the model under a node
    // scaled by 1000, or use the case node's own scale, so the bounds come out in millimetres.
    const Mat4 m = node.WorldMatrix(space);
    Bounds b;
    // Dereferences node.Mesh unchecked, so callers pass only nodes that carry a mesh.
    for (const Vec3& p : node.Mesh->Positions) {
        const Vec3 q = m.TransformPoint(p);
        b.min = {std::min(b.min.X, q.X), std::min(b.min.Y, q.Y), std::min(b.min.Z, q.Z)};
        b.max = {std::max(b.max.X, q.X), std::max(b.max.Y, q.Y), std::max(b.max.Z, q.Z)};
    }
    return b;
}

// Takes the component-wise min of the mins and max of the maxes. Union with a default, inverted
// Bounds returns the other box unchanged, which lets the loops below start from an empty Bounds.
Bounds Union(const Bounds& a, const Bounds& b) {
    return {{std::min(a.min.X, b.min.X), std::min(a.min.Y, b.min.Y), std::min(a.min.Z, b.min.Z)},
            {std::max(a.max.X, b.max.X), std::max(a.max.Y, b.max.Y), std::max(a.max.Z, b.max.Z)}};
}

// Tolerance for every bound check, in millimetres once the model is scaled.
constexpr float Hundredth = 0.01f;

void ExpectBounds(const Bounds& b, Vec3 min, Vec3 max) {
    EXPECT_NEAR(b.min.X, min.X, Hundredth);
    EXPECT_NEAR(b.min.Y, min.Y, Hundredth);
    EXPECT_NEAR(b.min.Z, min.Z, Hundredth);
    EXPECT_NEAR(b.max.X, max.X, Hundredth);
    EXPECT_NEAR(b.max.Y, max.Y, Hundredth);
    EXPECT_NEAR(b.max.Z, max.Z, Hundredth);
}

// Every index names a vertex, and every triangle faces the way its vertices' normals say, so
// back-face culling keeps the outside.
void ExpectSoundMeshes(Node& root) {
    for (Node& node : root.Walk()) {
        if (!node.Mesh) {
            continue;
        }
        SCOPED_TRACE(node.Name);
        const Mesh& mesh = *node.Mesh;
        ASSERT_EQ(mesh.Indices.size() % 3, 0u);
        // The winding check reads a normal at every vertex index, so there must be at least one
        // normal per position.
        ASSERT_GE(mesh.Normals.size(), mesh.Positions.size());
        int inward = 0;
        for (size_t t = 0; t < mesh.Indices.size(); t += 3) {
            const uint32_t a = mesh.Indices[t], b = mesh.Indices[t + 1], c = mesh.Indices[t + 2];
            ASSERT_LT(std::max({a, b, c}), mesh.Positions.size());
            const Vec3 face =
                (mesh.Positions[b] - mesh.Positions[a]).Cross(mesh.Positions[c] - mesh.Positions[a]);
            // The three vertex normals are summed without normalising, since only the sign of the
            // dot product below matters.
            const Vec3 normal = mesh.Normals[a] + mesh.Normals[b] + mesh.Normals[c];
            // (b - a) × (c - a) points out of a counter-clockwise face. A dot product of zero or
            // less with the normal sum means the triangle is wound against its normals, or is
            // degenerate.
            if (face.Dot(normal) <= 0) {
                ++inward;
            }
        }
        EXPECT_EQ(inward, 0);
    }
}

std::vector<std::string> ChildNames(const Node& node) {
    std::vector<std::string> names;
    for (const auto& child : node.Children()) {
        names.push_back(child->Name);
    }
    return names;
}

TEST(CaddyModels, TheDisketteHasItsPartsSizesAndLabelMapping) {
    const CaddyModels::Disk disk = CaddyModels::LoadDisk();
    EXPECT_FLOAT_EQ(disk.ShutterTravel, 13.1f);
    // Measure in millimetres, as the scene does.
    auto mm = std::make_shared<Node>("Millimetres");
    // Scaling by 1000 turns the model's metres into the millimetres the expected bounds are
    // written in.
    mm->Scale = {1000, 1000, 1000};
    mm->Add(disk.Root);
    Node& diskette = *disk.Root;
    ASSERT_EQ(diskette.Name, "Diskette");
    // The parts must appear in exactly this order.
    EXPECT_EQ(ChildNames(diskette),
              (std::vector<std::string>{"Shell", "Mark", "Label", "Shutter", "Hub", "Details"}));
    for (const auto& part : diskette.Children()) {
        EXPECT_TRUE(part->Mesh && part->Material) << part->Name;
    }
    Node* shell = diskette.Find("Shell");
    Node* label = diskette.Find("Label");
    Node* shutter = diskette.Find("Shutter");
    // The shell is 90 by 94 by 3.3 mm, centred on the origin.
    ExpectBounds(BoundsOf(*shell, nullptr), {-45, -47, -1.65f}, {45, 47, 1.65f});
    // The label lies 0.05 mm proud of the shell, front, top edge and back.
    ExpectBounds(BoundsOf(*label, nullptr), {-35, -7, -1.7f}, {35, 47.05f, 1.7f});
    // The shutter is 48 mm wide and off-centre in x. It runs from 47.2 down to 14.8 mm below the
    // centre, and stands 0.15 mm proud of each 1.65 mm shell face.
    ExpectBounds(BoundsOf(*shutter, nullptr), {-25.2f, -47.2f, -1.8f}, {22.8f, -14.8f, 1.8f});
    EXPECT_EQ(shutter->Parent(), &diskette);
    EXPECT_NE(shutter->Translation, Vec3{});
    // Everything stays inside the scene's whole-disk box, centred on the origin.
    Bounds all;
    for (const auto& part : diskette.Children()) {
        all = Union(all, BoundsOf(*part, nullptr));
    }
    // Only x and z are bounded. The box allows 1.9 mm either side of the centre plane, just above
    // the shutter's 1.8 mm.
    EXPECT_GE(all.min.X, -45 - Hundredth);
    EXPECT_LE(all.max.X, 45 + Hundredth);
    EXPECT_GE(all.min.Z, -1.9f);
    EXPECT_LE(all.max.Z, 1.9f);

    // The label's material carries the blank label picture, and its coordinates put label rows
    // 73 to 319 on the front, 58 to 72 over the top edge and 0 to 57 down the back.
    ASSERT_TRUE(label->Material && label->Material->BaseColorTexture);
    EXPECT_EQ(label->Material->BaseColorTexture->Width(), 320);
    EXPECT_EQ(label->Material->BaseColorTexture->Height(), 320);
    EXPECT_FLOAT_EQ(label->Material->Roughness, 0.9f);
    EXPECT_FLOAT_EQ(label->Material->Metallic, 0);
    const Mesh& labelMesh = *label->Mesh;
    ASSERT_TRUE(labelMesh.Uvs);
    const Mat4 toMm = label->WorldMatrix(nullptr);
    int checked = 0;
    for (size_t i = 0; i < labelMesh.Positions.size(); ++i) {
        const Vec3 p = toMm.TransformPoint(labelMesh.Positions[i]);
        const Vec3 n = labelMesh.Normals[i];
        const Vec2 uv = (*labelMesh.Uvs)[i];
        // u runs linearly across the label's 70 mm width: x = -35 gives 0 and x = 35 gives 1.
        EXPECT_NEAR(uv.X, (p.X + 35) / 70, 1e-4f);
        const bool atTop = std::abs(p.Y - 47.05f) < Hundredth;
        // v times the picture's 320 rows gives the label row. For example, a front vertex on the
        // top edge has v = 73/320.
        const float row = uv.Y * 320;
        // The normals tell the three faces apart: +z is the front, +y is the strip over the top
        // edge, and anything else must be the back, facing -z.
        if (n.Z > 0.5f) { // front
            EXPECT_NEAR(row, atTop ? 73 : 320, 1e-3f);
        } else if (n.Y > 0.5f) { // over the top edge: the fold to the front at z > 0
            EXPECT_NEAR(row, p.Z > 0 ? 73 : 58, 1e-3f);
        } else { // back flap
            ASSERT_LT(n.Z, -0.5f);
            EXPECT_NEAR(row, atTop ? 58 : 0, 1e-3f);
            if (!atTop) {
                // The back flap's lower edge sits at y = 34.3 mm, 12.75 mm below the label's top
                // at 47.05 mm.
                EXPECT_NEAR(p.Y, 34.3f, Hundredth);
            }
        }
        ++checked;
    }
    // The loop visits every label vertex, so this pins the label to twelve vertices, each fitting
    // one of the three row rules.
    EXPECT_EQ(checked, 12);
    ExpectSoundMeshes(diskette);
}

TEST(CaddyModels, TheCaseHasItsTrayLidAndLock) {
    const std::shared_ptr<Node> caseNode =
        CaddyModels::LoadCase(QDir::tempPath() + "/no-such-program-folder");
    ASSERT_TRUE(caseNode);
    EXPECT_EQ(caseNode->Name, "Case");
    // The built-in model is in metres, so the wrapper node scales it by 1000 and holds the model
    // as its single child.
    EXPECT_EQ(caseNode->Scale, (Vec3{1000, 1000, 1000}));
    ASSERT_EQ(caseNode->Children().size(), 1u);
    Node& model = *caseNode->Children()[0];
    EXPECT_EQ(model.Name, "Case");
    EXPECT_EQ(ChildNames(model), (std::vector<std::string>{"Tray", "Lid", "Lock"}));
    int meshes = 0;
    for (Node& n : model.Walk()) {
        meshes += n.Mesh ? 1 : 0;
    }
    // Counts meshes at every depth of the tray, lid and lock subtrees.
    EXPECT_EQ(meshes, 21);

    const auto bounds = [&](const char* name) {
        Node* node = caseNode->Find(name);
        EXPECT_NE(node, nullptr) << name;
        return BoundsOf(*node, nullptr);
    };
    // The tray floor is 114 by 259 mm and 4 mm thick, with its top at y = 0. Each wall is 3 mm
    // thick and 32 mm high.
    ExpectBounds(bounds("TrayBase"), {-57, -4, -119}, {57, 0, 140});
    ExpectBounds(bounds("TrayLeft"), {-53, 0, -115}, {-50, 32, 136});
    ExpectBounds(bounds("TrayRight"), {50, 0, -115}, {53, 32, 136});
    ExpectBounds(bounds("TrayFront"), {-50, 0, 133}, {50, 32, 136});
    ExpectBounds(bounds("TrayBack"), {-50, 0, -115}, {50, 32, -112});

    Node* lid = caseNode->Find("Lid");
    // The lid node's origin is the hinge: 32 mm up, on top of the walls, at the back wall's outer
    // face z = -115. Its translation is in metres.
    EXPECT_NEAR(lid->Translation.Y * 1000, 32, Hundredth);
    EXPECT_NEAR(lid->Translation.Z * 1000, -115, Hundredth);
    Bounds shut;
    for (const char* panel : {"LidTop", "LidSlope", "LidFront", "LidBack", "LidLeft", "LidRight"}) {
        Node* node = caseNode->Find(panel);
        ASSERT_NE(node, nullptr) << panel;
        // Every panel hangs directly from the Lid node, so turning that one node swings them all.
        EXPECT_EQ(node->Parent(), lid);
        EXPECT_FLOAT_EQ(node->Material->Opacity, 0.46f) << panel;
        EXPECT_TRUE(node->Material->DoubleSided) << panel;
        shut = Union(shut, BoundsOf(*node, nullptr));
    }
    // Shut, the lid covers the tray's outer width and length and rises 80 mm, from 32 to 112.
    ExpectBounds(shut, {-53, 32, -115}, {53, 112, 136});
    Node* print = caseNode->Find("Print");
    ASSERT_TRUE(print && print->Material);
    EXPECT_TRUE(print->Material->Unlit);
    EXPECT_FLOAT_EQ(print->Material->Opacity, 0.999f);
    EXPECT_TRUE(print->Material->BaseColorTexture);
    EXPECT_TRUE(caseNode->Find("Sticker")->Material->BaseColorTexture);
    EXPECT_EQ(caseNode->Find("Sticker")->Parent(), lid);
    EXPECT_EQ(caseNode->Find("Backing")->Parent(), lid);

    Bounds lock;
    for (Node& n : caseNode->Find("Lock")->Walk()) {
        if (n.Mesh) {
            lock = Union(lock, BoundsOf(n, nullptr));
        }
    }
    // Every lock mesh lies in front of the front wall's outer face at z = 136, reaching no further
    // than z = 181.
    EXPECT_GE(lock.min.Z, 136 - Hundredth);
    EXPECT_LE(lock.max.Z, 181 + Hundredth);
    // The lock and its keys hang clear of the desk, 4 mm below the tray's floor.
    EXPECT_GT(lock.min.Y, -4);
    ExpectSoundMeshes(model);
}

TEST(CaddyModels, CasePartsOfTheCaseModel) {
    const std::shared_ptr<Node> caseNode =
        CaddyModels::LoadCase(QDir::tempPath() + "/no-such-program-folder");
    // Built from the case tree, CaseParts keeps the Lid node and a hit box for each clickable
    // part.
    CaseParts parts(caseNode);
    ASSERT_NE(parts.Lid, nullptr);
    EXPECT_EQ(parts.Lid->Name, "Lid");
    EXPECT_FALSE(parts.Lid->CastsShadow);
    std::vector<std::string> names;
    for (const auto& box : parts.HitBoxes) {
        names.push_back(box.Node->Name);
        EXPECT_EQ(box.Min.X <= box.Max.X && box.Min.Y <= box.Max.Y && box.Min.Z <= box.Max.Z, true);
    }
    // The hit boxes list the six lid panels, then the lock and key parts. No tray part has a hit
    // box.
    EXPECT_EQ(names, (std::vector<std::string>{"LidTop", "LidSlope", "LidFront", "LidBack", "LidLeft",
                                               "LidRight", "Collar", "Barrel", "KeyNeck", "KeyBow", "Ring",
                                               "SpareBow", "SpareBlade"}));

    // Opened by the model's 105°, the lid's front edge swings up and back over the hinge.
    Node* front = caseNode->Find("LidFront");
    // 105° in radians, about 1.833.
    const float opened = 105 * std::numbers::pi_v<float> / 180;
    parts.SetLidAngle(opened);
    const Bounds open = BoundsOf(*front, nullptr);
    // The front edge is 251 mm from the hinge (136 - -115). Turned 105°, it rises about 251 · sin
    // 105° ≈ 242 mm and swings about 65 mm behind the hinge. Hence it sits above 232 and behind z
    // = -115.
    EXPECT_GT(open.min.Y, 32 + 200);
    EXPECT_LT(open.max.Z, -115);
    parts.SetLidAngle(0);
    // SetLidAngle sets an absolute angle: at 0 the front panel is back in its shut place, 55 mm
    // tall at z = 136.
    ExpectBounds(BoundsOf(*front, nullptr), {-53, 32, 136}, {53, 87, 136});
}

float TravelOf(const QJsonValue& extras) {
    return CaddyModels::ShutterTravel(extras);
}

TEST(CaddyModels, ShutterTravelAndUnitsFromTheExtras) {
    struct Case {
        const char* rule;
        std::optional<QJsonValue> extras;
        float travel;
    };
    const auto shutter = [](QJsonValue travel) {
        return QJsonObject{{"shutter", QJsonObject{{"travel_mm", travel}}}};
    };
    // A missing object or key, or a travel that is not a number, falls back to 13.1 mm. A number
    // is used when in range (20 and 22.2 here) and also falls back when out of it (30 and -1).
    const Case cases[] = {
        {"no extras", std::nullopt, 13.1f},
        {"no shutter", QJsonObject{{"units", "metres"}}, 13.1f},
        {"no travel", QJsonObject{{"shutter", QJsonObject{}}}, 13.1f},
        {"a travel that is a string", shutter("20"), 13.1f},
        {"the model's travel", shutter(20), 20},
        {"as far as the shutter can go", shutter(22.2), 22.2f},
        {"beyond the disk", shutter(30), 13.1f},
        {"backwards", shutter(-1), 13.1f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(CaddyModels::ShutterTravel(c.extras), c.travel) << c.rule;
    }
    // Malformed extras throw instead: a travel beyond float's range, a shutter entry that is not
    // an object, and extras that are an array.
    EXPECT_THROW(TravelOf(shutter(1e39)), GlbError);
    EXPECT_THROW(TravelOf(QJsonObject{{"shutter", 5}}), GlbError);
    EXPECT_THROW(TravelOf(QJsonArray{}), GlbError);

    // Only the exact lower-case string "metres" counts. Null or absent units just mean not metres,
    // while units that are not a string throw.
    EXPECT_TRUE(CaddyModels::InMetres(QJsonObject{{"units", "metres"}}));
    EXPECT_FALSE(CaddyModels::InMetres(QJsonObject{{"units", "Metres"}}));
    EXPECT_FALSE(CaddyModels::InMetres(QJsonObject{{"units", QJsonValue::Null}}));
    EXPECT_FALSE(CaddyModels::InMetres(QJsonObject{}));
    EXPECT_FALSE(CaddyModels::InMetres(std::nullopt));
    EXPECT_THROW(CaddyModels::InMetres(QJsonObject{{"units", 1000}}), GlbError);
}

// Builds the smallest glTF binary: one named node in one scene. Extras go under asset only when
// non-empty.
std::vector<uint8_t> OneNodeModel(const char* name, const QJsonObject& extras) {
    QJsonObject asset{{"version", "2.0"}};
    if (!extras.isEmpty()) {
        asset.insert("extras", extras);
    }
    return Testing::MakeGlb(QJsonObject{{"asset", asset},
                                        {"nodes", QJsonArray{QJsonObject{{"name", name}}}},
                                        {"scenes", QJsonArray{QJsonObject{{"nodes", QJsonArray{0}}}}}});
}

void Write(const QString& path, const std::vector<uint8_t>& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

TEST(CaddyModels, ACaseFileBesideTheProgramReplacesTheBuiltInCase) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("case.glb");

    Write(path, OneNodeModel("Custom", {}));
    auto custom = CaddyModels::LoadCase(folder.path());
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->Children()[0]->Name, "Custom");
    // With no units in the extras, the wrapper keeps scale 1, so the file is taken as already in
    // millimetres.
    EXPECT_EQ(custom->Scale, (Vec3{1, 1, 1}));

    Write(path, OneNodeModel("Metric", QJsonObject{{"units", "metres"}}));
    custom = CaddyModels::LoadCase(folder.path());
    EXPECT_EQ(custom->Children()[0]->Name, "Metric");
    EXPECT_EQ(custom->Scale, (Vec3{1000, 1000, 1000}));

    // A case file that is present but fails to load throws rather than falling back to the
    // built-in case.
    Write(path, OneNodeModel("Odd", QJsonObject{{"units", 1}}));
    EXPECT_THROW(CaddyModels::LoadCase(folder.path()), GlbError);
    Write(path, {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'e',
                 'l', ' ', 'a', 't', ' ', 'a', 'l', 'l', '!', '!'});
    EXPECT_THROW(CaddyModels::LoadCase(folder.path()), GlbError);
    QFile::remove(path);
    // A folder in the file's place also throws, as a std::runtime_error.
    ASSERT_TRUE(QDir(folder.path()).mkdir("case.glb"));
    EXPECT_THROW(CaddyModels::LoadCase(folder.path()), std::runtime_error);
}

TEST(CaddyModels, ResourcesAreTheGeneratorsOutputEveryTime) {
    // An unknown resource name gives an empty result rather than throwing.
    EXPECT_FALSE(CaddyModels::ReadResource("no-such-model.glb"));
    const auto disk = CaddyModels::ReadResource("diskette.glb");
    const auto caseModel = CaddyModels::ReadResource("case.glb");
    ASSERT_TRUE(disk && caseModel);
    // Runs the generator twice into fresh folders. Both runs must equal the embedded resources
    // byte for byte, so the output is the same on every run.
    for (int run = 0; run < 2; ++run) {
        QTemporaryDir folder;
        ASSERT_EQ(QProcess::execute(TESSARINE_MODELGEN, {folder.path()}), 0);
        QFile d(folder.filePath("diskette.glb")), c(folder.filePath("case.glb"));
        ASSERT_TRUE(d.open(QIODevice::ReadOnly) && c.open(QIODevice::ReadOnly));
        const QByteArray dBytes = d.readAll(), cBytes = c.readAll();
        EXPECT_EQ(std::vector<uint8_t>(dBytes.begin(), dBytes.end()), *disk);
        EXPECT_EQ(std::vector<uint8_t>(cBytes.begin(), cBytes.end()), *caseModel);
    }
}

} // namespace
} // namespace Tessarine::Win::Caddy
