// The diskette case: a tray, a hinged smoked lid with a sticker and a printed logo, and a lock with
// its key and a spare on a ring at the front.

#include "GltfWriter.h"
#include "Models.h"

#include <cmath>
#include <numbers>

namespace Tessarine::ModelGen {

namespace {

// Tray measures, in millimetres.
constexpr double Inner = 50, Wall = 3, Back = -112, Front = 133, Floor = 4, TrayHeight = 32;
// The lid, in its own space: its hinge at the back top of the tray, shut over y 32 to 112.
constexpr double LidHalfWidth = Inner + Wall, LidDepth = Front + Wall - (Back - Wall), LidHeight = 80;
// In lid space, the lid's top stays flat at height 80 from the hinge at z 0 to z 200. From there
// it slopes down to a front of height 55 at the full depth of 251 (136 − (−115)).
constexpr double SlopeStart = 200, FrontHeight = 55;

// A box whose rounded edges run along y, the way the tray's parts stand.
MeshData StandingBox(const V3& min, const V3& max, double bevel, double radius) {
    // The bounds go to Box in the order z, x, y, and TurnZTo then turns the box's z axis onto y,
    // so the rounded edges run along y.
    return TurnZTo(Box({min.z, min.x, min.y}, {max.z, max.x, max.y}, bevel, radius), 'y');
}

// A plate whose faces look along ±x, outlined in the y-z plane.
MeshData SidePlate(double y0, double y1, double z0, double z1, double halfThickness, double radius) {
    // The outline is drawn in the (y, z) plane, extruded ±halfThickness, then turned so that its
    // faces look along x.
    return TurnZTo(Extrude(RoundedRect(y0, z0, y1, z1, radius, 5), -halfThickness, halfThickness, 0.35), 'x');
}

// material is an index returned by GltfWriter::Material. uvs must be set for meshes that carry
// texture coordinates, such as the sticker and the print.
struct Part {
    const char* name;
    MeshData mesh;
    int material;
    bool uvs = false;
};

// Adds a part under `parent` with its node at the centre of its bounds, so that transparent parts sort
// by where they are.
int AddPart(GltfWriter& w, int parent, Part part) {
    // The bounds start from the first vertex, so the mesh must have at least one position.
    V3 lo = part.mesh.positions[0], hi = lo;
    for (const V3& p : part.mesh.positions) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    // The vertices are moved to be relative to the bounds' centre, and the node is placed at that
    // centre in metres. For example, TrayFront spans z 133 to 136, so its node sits at z 134.5 mm.
    const V3 centre = (lo + hi) * 0.5;
    part.mesh.Recentre(centre);
    const int node = w.Node(QJsonObject{{"name", part.name},
                                        {"translation", Metres(centre)},
                                        {"mesh", w.Mesh(part.mesh, part.material, part.uvs)}});
    w.AddChild(parent, node);
    return node;
}

MeshData Panel(const V3& a, const V3& b, const V3& c, const V3& d, const V3& outward) {
    MeshData m;
    m.Quad(a, b, c, d, outward);
    return m;
}

// A flat picture on the lid's top, facing up, its picture's top edge towards the hinge.
MeshData Decal(double halfWidth, double z0, double z1, double y, bool withUvs) {
    MeshData m;
    const std::array<V2, 4> uv{V2{0, 0}, V2{1, 0}, V2{1, 1}, V2{0, 1}};
    m.Quad({-halfWidth, y, z0}, {halfWidth, y, z0}, {halfWidth, y, z1}, {-halfWidth, y, z1}, {0, 1, 0},
           withUvs ? uv : std::array<V2, 4>{});
    return m;
}

} // namespace

// Materials and textures are made first, because each part refers to them by index. The result is
// whatever bytes w.Write produces for the root and extras.
std::vector<uint8_t> MakeCase() {
    GltfWriter w;
    const int tray = w.Material(GltfWriter::Plain("Tray", 0x2A2D33, 0.55, 0));
    // Blended and seen from both sides, so the tray shows through the lid and the lid's inside
    // faces still draw. Alpha is 0.46.
    QJsonObject smoke{
        {"name", "Smoke"},
        {"alphaMode", "BLEND"},
        {"doubleSided", true},
        {"pbrMetallicRoughness", QJsonObject{{"baseColorFactor", QJsonArray{0.03, 0.035, 0.04, 0.46}},
                                             {"roughnessFactor", 0.1},
                                             {"metallicFactor", 0}}},
    };
    const int smokeMaterial = w.Material(smoke);
    const int backing = w.Material(GltfWriter::Plain("Backing", 0x1C1E22, 0.7, 0));
    const int stickerTexture = w.Texture(CaseSticker());
    const int sticker = w.Material(QJsonObject{
        {"name", "Sticker"},
        {"pbrMetallicRoughness", QJsonObject{{"baseColorTexture", QJsonObject{{"index", stickerTexture}}},
                                             {"roughnessFactor", 0.85},
                                             {"metallicFactor", 0}}},
    });
    const int logoTexture = w.Texture(CaseLogo());
    // The extension is declared before the Print material, which names it.
    w.UseExtension("KHR_materials_unlit");
    const int print = w.Material(QJsonObject{
        {"name", "Print"},
        {"alphaMode", "BLEND"},
        {"extensions", QJsonObject{{"KHR_materials_unlit", QJsonObject{}}}},
        {"pbrMetallicRoughness", QJsonObject{{"baseColorTexture", QJsonObject{{"index", logoTexture}}},
                                             {"roughnessFactor", 1},
                                             {"metallicFactor", 0}}},
    });
    const int metal = w.Material(GltfWriter::Plain("Metal", 0xC9CDD2, 0.3, 1));
    const int keyPlastic = w.Material(GltfWriter::Plain("KeyPlastic", 0x1F1F22, 0.5, 0));

    const int root = w.Node(QJsonObject{{"name", "Case"}});

    const int trayNode = w.Node(QJsonObject{{"name", "Tray"}});
    w.AddChild(root, trayNode);
    // The base reaches past the walls: x ±57 against ±53, and z −119 to 140 against −115 to 136.
    // It runs from y −Floor up to the walls' foot at 0.
    AddPart(w, trayNode, {"TrayBase", StandingBox({-57, -Floor, -119}, {57, 0, 140}, 0.8, 3), tray});
    const double wallOut = Inner + Wall;
    AddPart(w, trayNode,
            {"TrayLeft",
             StandingBox({-wallOut, 0, Back - Wall}, {-Inner, TrayHeight, Front + Wall}, 0.6, 0.8), tray});
    AddPart(w, trayNode,
            {"TrayRight", StandingBox({Inner, 0, Back - Wall}, {wallOut, TrayHeight, Front + Wall}, 0.6, 0.8),
             tray});
    AddPart(
        w, trayNode,
        {"TrayFront", StandingBox({-Inner, 0, Front}, {Inner, TrayHeight, Front + Wall}, 0.6, 0.8), tray});
    AddPart(w, trayNode,
            {"TrayBack", StandingBox({-Inner, 0, Back - Wall}, {Inner, TrayHeight, Back}, 0.6, 0.8), tray});

    // The lid's origin is the hinge, at the tray's top back outer edge (y 32, z −115). Its parts
    // run from z 0 to 251 in its own space, so when shut it covers z −115 to 136, the same as the
    // tray walls.
    const int lid =
        w.Node(QJsonObject{{"name", "Lid"}, {"translation", Metres({0, TrayHeight, Back - Wall})}});
    w.AddChild(root, lid);
    const double x = LidHalfWidth, d = LidDepth, h = LidHeight, s = SlopeStart, f = FrontHeight;
    AddPart(w, lid,
            {"LidTop", Panel({-x, h, 0}, {x, h, 0}, {x, h, s}, {-x, h, s}, {0, 1, 0}), smokeMaterial});
    // The slope falls 25 (80 − 55) over 51 (251 − 200). (0, 51, 25) is perpendicular to that
    // direction (0, −25, 51) and points up and forwards.
    const V3 slopeOut = V3{0, d - s, h - f}.Unit();
    AddPart(w, lid,
            {"LidSlope", Panel({-x, h, s}, {x, h, s}, {x, f, d}, {-x, f, d}, slopeOut), smokeMaterial});
    AddPart(w, lid,
            {"LidFront", Panel({-x, 0, d}, {x, 0, d}, {x, f, d}, {-x, f, d}, {0, 0, 1}), smokeMaterial});
    AddPart(w, lid,
            {"LidBack", Panel({-x, 0, 0}, {x, 0, 0}, {x, h, 0}, {-x, h, 0}, {0, 0, -1}), smokeMaterial});
    for (const double side : {-1.0, 1.0}) {
        MeshData m;
        const double px = side * x;
        // Each side is a five-cornered outline: hinge foot, front foot, front top, start of the
        // slope, and hinge top.
        m.Fan({{px, 0, 0}, {px, 0, d}, {px, f, d}, {px, h, s}, {px, h, 0}}, {side, 0, 0});
        AddPart(w, lid, {side < 0 ? "LidLeft" : "LidRight", m, smokeMaterial});
    }
    // The three decals sit at different heights above the lid top (0.3, 0.5 and 0.2) so that none
    // of them share a depth. The backing is 2 mm larger than the sticker on each side, framing it;
    // the print lies further forward, at z 150 to 170.
    AddPart(w, lid, {"Backing", Decal(32, 58, 92, h + 0.3, false), backing});
    AddPart(w, lid, {"Sticker", Decal(30, 60, 90, h + 0.5, true), sticker, true});
    AddPart(w, lid, {"Print", Decal(40, 150, 170, h + 0.2, true), print, true});

    const int lock = w.Node(QJsonObject{{"name", "Lock"}});
    w.AddChild(root, lock);
    // The lock parts stack outwards along z from the tray's front face at 136: collar to 139.5,
    // barrel to 146, neck to 152, bow to 168.
    const double lockY = 20, frontFace = Front + Wall;
    AddPart(w, lock, {"Collar", Cylinder(0, lockY, 8, frontFace, frontFace + 3.5, 40, 0.5), metal});
    AddPart(w, lock, {"Barrel", Cylinder(0, lockY, 5.5, frontFace + 3.5, frontFace + 10, 32, 0.4), metal});
    AddPart(w, lock,
            {"KeyNeck",
             Box({-1.1, lockY - 3.5, frontFace + 10}, {1.1, lockY + 3.5, frontFace + 16}, 0.2, 0.3), metal});
    AddPart(w, lock,
            {"KeyBow", SidePlate(lockY - 9, lockY + 9, frontFace + 16, frontFace + 32, 1.4, 5), keyPlastic});
    // The ring hangs through the bow's end; the spare key hangs from the ring, swung forwards.
    const V3 ringCentre{0, lockY - 8, frontFace + 29};
    MeshData ring = Ring(7, 0.7, 40, 10);
    // Recentre moves vertices by minus the given point, so passing the negated centre moves the
    // ring out to ringCentre. AddPart then recentres it on its own bounds.
    ring.Recentre(ringCentre * -1);
    AddPart(w, lock, {"Ring", ring, metal});
    // −70° about x, written as a glTF quaternion (x, y, z, w) = (sin θ/2, 0, 0, cos θ/2). The
    // spare's origin is 7 below the ring's centre, where the ring's radius puts its lowest point.
    const double swing = -70 * std::numbers::pi / 180;
    const int spare = w.Node(QJsonObject{
        {"name", "Spare"},
        {"translation", Metres(ringCentre - V3{0, 7, 0})},
        {"rotation", QJsonArray{std::sin(swing / 2), 0, 0, std::cos(swing / 2)}},
    });
    w.AddChild(lock, spare);
    // The spare's parts hang below its origin (y negative), so the rotation swings them about the
    // point where they meet the ring.
    AddPart(w, spare, {"SpareBow", SidePlate(-8, -1, -4, 4, 1.2, 2.5), keyPlastic});
    AddPart(w, spare, {"SpareBlade", Box({-0.9, -16.5, -1.5}, {0.9, -8, 1.5}, 0.15, 0.2), metal});

    // Measures are recorded in millimetres even though the model's units are metres. "inner" is
    // the full inside width, 2 × 50 = 100. The lid opens −105° about x around the Lid node's
    // origin, the hinge.
    const QJsonObject extras{
        {"units", "metres"},
        {"inside_mm", QJsonObject{{"inner", 2 * Inner},
                                  {"wall", Wall},
                                  {"back", Back},
                                  {"front", Front},
                                  {"floor", Floor},
                                  {"tray", TrayHeight}}},
        {"lid", QJsonObject{{"node", "Lid"}, {"opens_about", QJsonArray{1, 0, 0}}, {"opens_degrees", -105}}},
    };
    return w.Write(root, extras);
}

} // namespace Tessarine::ModelGen
