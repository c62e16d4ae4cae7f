// The 3.5-inch diskette, 90 × 94 × 3.3 mm, centred on the origin with its front towards +z, the label
// at the top edge and the metal shutter at the bottom edge.

#include "GltfWriter.h"
#include "Models.h"

namespace Tessarine::ModelGen {

namespace {

constexpr double HalfThickness = 1.65;
// The label lies this far proud of the shell, so the two never fight for the same depth.
constexpr double LabelLift = 0.05;
// Decals (marks, openings) sit just above the surface they are printed on.
constexpr double DecalLift = 0.03;
// The metal hub stands proud of the back; with everything else it stays within the 3.8 mm the
// scene allows a disk.
constexpr double HubLift = 0.2;

// Shutter, in disk space, and its window; it slides along +x by the travel.
constexpr double ShutterLeft = -25.2, ShutterRight = 22.8, ShutterBottom = -47.2, ShutterTop = -14.8;
constexpr double ShutterLift = 0.15;
constexpr double WindowLeft = -4.8, WindowRight = 2.4, WindowBottom = -42.5, WindowTop = -21;
constexpr double Travel = 13.1;

// Label rows of the 320 × 320 picture: back flap 0 to 57, top-edge strip 58 to 72, front 73 to 319.
constexpr double Rows = 320, TopEdgeRow = 58, FrontRow = 73;
constexpr double LabelLeft = -35, LabelRight = 35, LabelBottom = -7, BackFlapBottom = 34.3, Top = 47;

std::vector<V2> ShellOutline() {
    // A rounded rectangle with one chamfered corner (bottom left), counter-clockwise.
    std::vector<V2> rounded = RoundedRect(-45, -47, 45, 47, 1.2, 6);
    std::vector<V2> outline;
    const size_t perCorner = rounded.size() / 4;
    outline.insert(outline.end(), rounded.begin(), rounded.begin() + long(3 * perCorner));
    outline.push_back({-45, -47 + 3.5});
    outline.push_back({-45 + 3.5, -47});
    return outline;
}

MeshData Label() {
    const double z = HalfThickness + LabelLift, top = Top + LabelLift;
    const double vFront = FrontRow / Rows, vTopEdge = TopEdgeRow / Rows;
    const auto u = [](double x) { return (x - LabelLeft) / (LabelRight - LabelLeft); };
    MeshData m;
    m.Quad({LabelLeft, LabelBottom, z}, {LabelRight, LabelBottom, z}, {LabelRight, top, z},
           {LabelLeft, top, z}, {0, 0, 1},
           {V2{u(LabelLeft), 1}, V2{u(LabelRight), 1}, V2{u(LabelRight), vFront}, V2{u(LabelLeft), vFront}});
    m.Quad({LabelLeft, top, z}, {LabelRight, top, z}, {LabelRight, top, -z}, {LabelLeft, top, -z}, {0, 1, 0},
           {V2{u(LabelLeft), vFront}, V2{u(LabelRight), vFront}, V2{u(LabelRight), vTopEdge},
            V2{u(LabelLeft), vTopEdge}});
    // Folded over the edge, the back flap keeps each column at its x; row 0 ends at the flap's bottom.
    m.Quad(
        {LabelRight, BackFlapBottom, -z}, {LabelLeft, BackFlapBottom, -z}, {LabelLeft, top, -z},
        {LabelRight, top, -z}, {0, 0, -1},
        {V2{u(LabelRight), 0}, V2{u(LabelLeft), 0}, V2{u(LabelLeft), vTopEdge}, V2{u(LabelRight), vTopEdge}});
    return m;
}

MeshData Shutter() {
    MeshData m;
    const double z = HalfThickness + ShutterLift;
    for (const bool back : {false, true}) {
        const double face = back ? -z : z;
        m.Rect(ShutterLeft, ShutterBottom, WindowLeft, ShutterTop, face, back);
        m.Rect(WindowRight, ShutterBottom, ShutterRight, ShutterTop, face, back);
        m.Rect(WindowLeft, ShutterBottom, WindowRight, WindowBottom, face, back);
        m.Rect(WindowLeft, WindowTop, WindowRight, ShutterTop, face, back);
        // The window's rim, facing into the opening, and the plate's exposed edges.
        const double inner = back ? -HalfThickness : HalfThickness;
        const auto wall = [&](V3 a, V3 b, V3 normal) {
            m.Quad({a.x, a.y, inner}, {b.x, b.y, inner}, {b.x, b.y, face}, {a.x, a.y, face}, normal);
        };
        wall({WindowLeft, WindowBottom}, {WindowLeft, WindowTop}, {1, 0, 0});
        wall({WindowRight, WindowBottom}, {WindowRight, WindowTop}, {-1, 0, 0});
        wall({WindowLeft, WindowBottom}, {WindowRight, WindowBottom}, {0, 1, 0});
        wall({WindowLeft, WindowTop}, {WindowRight, WindowTop}, {0, -1, 0});
        wall({ShutterLeft, ShutterTop}, {ShutterRight, ShutterTop}, {0, 1, 0});
        wall({ShutterLeft, ShutterBottom}, {ShutterLeft, ShutterTop}, {-1, 0, 0});
        wall({ShutterRight, ShutterBottom}, {ShutterRight, ShutterTop}, {1, 0, 0});
    }
    // The fold round the bottom edge.
    m.Quad({ShutterLeft, ShutterBottom, -z}, {ShutterRight, ShutterBottom, -z},
           {ShutterRight, ShutterBottom, z}, {ShutterLeft, ShutterBottom, z}, {0, -1, 0});
    return m;
}

MeshData Hub() {
    // The metal hub in the middle of the back, standing a little proud of the shell.
    return Cylinder(0, -2, 12.5, -HalfThickness - HubLift, -HalfThickness + 0.1, 48, 0.12);
}

MeshData Details() {
    MeshData m;
    const double front = HalfThickness + DecalLift, hubFace = -HalfThickness - HubLift - DecalLift;
    for (const bool back : {false, true}) {
        const double z = back ? -front : front;
        // The head opening, under the shutter's window once the shutter has slid open.
        m.Rect(WindowLeft + Travel, WindowBottom, WindowRight + Travel, WindowTop, z, back);
        // The write-protect window with its slider, and the density hole.
        m.Rect(-41, -44, -37, -38, z, back);
        m.Rect(37, -44, 41, -40, z, back);
    }
    // The hub's centre hole and drive-pin slot.
    m.Rect(-2, -4, 2, 0, hubFace, true);
    m.Rect(4.5, -5.5, 7.5, -1.5, hubFace, true);
    return m;
}

MeshData Mark() {
    MeshData m;
    const double z = HalfThickness + DecalLift;
    // The insertion arrow on the front, pointing at the shutter edge.
    m.Fan({{36.5, -8, z}, {41.5, -8, z}, {39, -12.5, z}}, {0, 0, 1});
    m.Rect(38.3, -8, 39.7, -3, z, false);
    // The write-protect slider, half across its window on the back: the disk is writable.
    m.Rect(-41, -41, -37, -38, -(z + DecalLift), true);
    // Grip ridges on the back.
    for (int k = 0; k < 4; ++k) {
        m.Rect(37, -10 + 2.0 * k, 43, -9.3 + 2.0 * k, -z, true);
    }
    return m;
}

} // namespace

std::vector<uint8_t> MakeDiskette() {
    GltfWriter w;
    const int shellMaterial = w.Material(GltfWriter::Plain("Shell", 0x23252B, 0.55, 0));
    const int markMaterial = w.Material(GltfWriter::Plain("Mark", 0x131417, 0.7, 0));
    const int labelTexture = w.Texture(BlankLabel());
    const int labelMaterial = w.Material(QJsonObject{
        {"name", "Label"},
        {"pbrMetallicRoughness", QJsonObject{{"baseColorTexture", QJsonObject{{"index", labelTexture}}},
                                             {"roughnessFactor", 0.9},
                                             {"metallicFactor", 0}}},
    });
    const int shutterMaterial = w.Material(GltfWriter::Plain("Shutter", 0xC8CCD0, 0.32, 1));
    const int hubMaterial = w.Material(GltfWriter::Plain("Hub", 0xB4B8BE, 0.38, 1));
    const int detailsMaterial = w.Material(GltfWriter::Plain("Details", 0x161616, 0.8, 0));

    const int root = w.Node(QJsonObject{{"name", "Diskette"}});
    w.AddChild(
        root, w.Node(QJsonObject{{"name", "Shell"},
                                 {"mesh", w.Mesh(Extrude(ShellOutline(), -HalfThickness, HalfThickness, 0.45),
                                                 shellMaterial)}}));
    w.AddChild(root, w.Node(QJsonObject{{"name", "Mark"}, {"mesh", w.Mesh(Mark(), markMaterial)}}));
    w.AddChild(root, w.Node(QJsonObject{{"name", "Label"}, {"mesh", w.Mesh(Label(), labelMaterial, true)}}));
    // The shutter's node sits at the shutter's centre; the scene slides it by moving that point.
    const V3 shutterCentre{(ShutterLeft + ShutterRight) / 2, (ShutterBottom + ShutterTop) / 2, 0};
    MeshData shutter = Shutter();
    shutter.Recentre(shutterCentre);
    w.AddChild(root, w.Node(QJsonObject{{"name", "Shutter"},
                                        {"translation", Metres(shutterCentre)},
                                        {"mesh", w.Mesh(shutter, shutterMaterial)}}));
    w.AddChild(root, w.Node(QJsonObject{{"name", "Hub"}, {"mesh", w.Mesh(Hub(), hubMaterial)}}));
    w.AddChild(root, w.Node(QJsonObject{{"name", "Details"}, {"mesh", w.Mesh(Details(), detailsMaterial)}}));

    const QJsonObject extras{
        {"units", "metres"},
        {"size_mm", QJsonArray{90, 94, 3.3}},
        {"label", QJsonObject{{"pixels", QJsonArray{320, 320}},
                              {"rows", QJsonObject{{"back_flap", QJsonArray{0, 57}},
                                                   {"top_edge", QJsonArray{58, 72}},
                                                   {"front", QJsonArray{73, 319}}}}}},
        {"shutter",
         QJsonObject{{"node", "Shutter"}, {"opens_along", QJsonArray{1, 0, 0}}, {"travel_mm", Travel}}},
    };
    return w.Write(root, extras);
}

} // namespace Tessarine::ModelGen
