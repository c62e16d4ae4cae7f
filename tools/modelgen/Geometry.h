#pragma once
// Triangle meshes for the model generator, authored in millimetres: quads and fans wound
// counter-clockwise seen from the side their normal points to, bevelled extrusions, cylinders and
// rings.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Tessarine::ModelGen {

struct V2 {
    double x = 0, y = 0;
};

struct V3 {
    double x = 0, y = 0, z = 0;
    V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator*(double s) const { return {x * s, y * s, z * s}; }
    double Dot(const V3& o) const { return x * o.x + y * o.y + z * o.z; }
    V3 Cross(const V3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    V3 Unit() const {
        const double l = std::sqrt(Dot(*this));
        return l > 0 ? *this * (1 / l) : V3{};
    }
};

struct MeshData {
    std::vector<V3> positions;
    std::vector<V3> normals;
    std::vector<V2> uvs; // empty, or one per position
    std::vector<uint32_t> indices;

    uint32_t Vertex(const V3& p, const V3& n, V2 uv = {});
    // Corners counter-clockwise seen from where the normal points.
    void Quad(const V3& a, const V3& b, const V3& c, const V3& d, const V3& normal);
    void Quad(const V3& a, const V3& b, const V3& c, const V3& d, const V3& normal,
              const std::array<V2, 4>& uv);
    // A flat rectangle at z = depth facing +z (or −z when facingBack), x0..x1 × y0..y1.
    void Rect(double x0, double y0, double x1, double y1, double depth, bool facingBack);
    // A convex polygon, its points counter-clockwise seen from the normal side.
    void Fan(const std::vector<V3>& points, const V3& normal);
    void Append(const MeshData& other);
    // Moves every position by −centre: the mesh then sits around its node's origin.
    void Recentre(const V3& centre);
};

// A convex outline (counter-clockwise in XY) extruded from z = back to z = front, its front and back
// edges bevelled by `bevel`.
MeshData Extrude(const std::vector<V2>& outline, double back, double front, double bevel);
// A rectangle with rounded corners (radius r, `steps` segments per corner), counter-clockwise.
std::vector<V2> RoundedRect(double x0, double y0, double x1, double y1, double r, int steps);
// A bevelled box with rounded vertical edges.
MeshData Box(const V3& min, const V3& max, double bevel, double radius);
// A closed cylinder along z from z0 to z1 around (cx, cy).
MeshData Cylinder(double cx, double cy, double radius, double z0, double z1, int segments, double bevel);
// A ring (torus) around the z axis through the origin.
MeshData Ring(double radius, double tube, int segments, int sides);
// Rotates a mesh by a quarter turn so that its z axis becomes the given axis: 'x' or 'y'.
MeshData TurnZTo(const MeshData& mesh, char axis);

} // namespace Tessarine::ModelGen
