/*
 * Builds indexed triangle meshes in millimetres. MeshData keeps parallel position, normal and uv
 * arrays plus triangle indices. Each primitive (Quad, Fan, Rect) appends its own unshared
 * vertices, so every face keeps a flat normal. Extrude turns a convex counter-clockwise outline
 * into a closed solid: it fans an inset front face, walks three bevel and wall bands round every
 * edge, then fans the reversed inset back face. Box and Cylinder only build outlines for it. Ring
 * fills a torus grid directly, and TurnZTo rotates finished meshes.
 */
#include "Geometry.h"

#include <numbers>

namespace Tessarine::ModelGen {

namespace {

constexpr double Pi = std::numbers::pi;

// Unit normal of triangle abc by the right-hand rule. A degenerate triangle gives the zero vector,
// because Unit returns zero for zero length.
V3 FaceNormal(const V3& a, const V3& b, const V3& c) {
    return (b - a).Cross(c - a).Unit();
}

// The outline moved inwards by `by` along each edge's normal.
std::vector<V2> Inset(const std::vector<V2>& outline, double by) {
    const size_t n = outline.size();
    std::vector<V2> inset(n);
    for (size_t k = 0; k < n; ++k) {
        // Neighbours wrap around, so the outline counts as closed and needs no repeated first
        // point.
        const V2& p = outline[(k + n - 1) % n];
        const V2& c = outline[k];
        const V2& q = outline[(k + 1) % n];
        const V3 e1 = V3{c.x - p.x, c.y - p.y, 0}.Unit();
        const V3 e2 = V3{q.x - c.x, q.y - c.y, 0}.Unit();
        // Inward (left-hand) normals of a counter-clockwise outline.
        const V3 n1{-e1.y, e1.x, 0}, n2{-e2.y, e2.x, 0};
        // The point moves along the bisector, scaled so that its component along each normal is
        // exactly `by`, since (n1 + n2)·n1 = 1 + n1·n2. Take corner (10,0) of the square
        // (0,0),(10,0),(10,10),(0,10) with by = 2: n1 = (0,1), n2 = (−1,0), their dot is 0, and
        // the point moves to (8,2).
        const V3 offset = (n1 + n2) * (by / (1 + n1.Dot(n2)));
        inset[k] = {c.x + offset.x, c.y + offset.y};
    }
    return inset;
}

} // namespace

// Every vertex gets a uv, (0,0) by default, so uvs grows in step with positions. The returned
// value is the new vertex's index.
uint32_t MeshData::Vertex(const V3& p, const V3& n, V2 uv) {
    positions.push_back(p);
    normals.push_back(n);
    uvs.push_back(uv);
    return uint32_t(positions.size() - 1);
}

void MeshData::Quad(const V3& a, const V3& b, const V3& c, const V3& d, const V3& normal) {
    // Without uvs, all four corners get (0,0).
    Quad(a, b, c, d, normal, {V2{0, 0}, V2{0, 0}, V2{0, 0}, V2{0, 0}});
}

void MeshData::Quad(const V3& a, const V3& b, const V3& c, const V3& d, const V3& normal,
                    const std::array<V2, 4>& uv) {
    const V3 n = normal.Unit();
    // Four new vertices each time, shared only by this quad's two triangles.
    const uint32_t i0 = Vertex(a, n, uv[0]), i1 = Vertex(b, n, uv[1]), i2 = Vertex(c, n, uv[2]),
                   i3 = Vertex(d, n, uv[3]);
    // Wound so that the triangles face where the normal points, whichever way the corners came.
    if ((b - a).Cross(c - a).Dot(n) < 0) {
        indices.insert(indices.end(), {i0, i2, i1, i0, i3, i2});
    } else {
        indices.insert(indices.end(), {i0, i1, i2, i0, i2, i3});
    }
}

void MeshData::Rect(double x0, double y0, double x1, double y1, double depth, bool facingBack) {
    if (facingBack) {
        // Corners run from x1 back to x0, so they stay counter-clockwise seen from −z.
        Quad({x1, y0, depth}, {x0, y0, depth}, {x0, y1, depth}, {x1, y1, depth}, {0, 0, -1});
    } else {
        Quad({x0, y0, depth}, {x1, y0, depth}, {x1, y1, depth}, {x0, y1, depth}, {0, 0, 1});
    }
}

void MeshData::Fan(const std::vector<V3>& points, const V3& normal) {
    const V3 n = normal.Unit();
    // first is taken before the points are added, so the indices refer to this fan's own vertices.
    const uint32_t first = uint32_t(positions.size());
    for (const V3& p : points) {
        Vertex(p, n);
    }
    // Winding is judged from the first three points alone. The fan therefore needs at least three
    // points, and the polygon must be convex for that choice to suit every triangle.
    const bool reversed = (points[1] - points[0]).Cross(points[2] - points[0]).Dot(n) < 0;
    // n points give n − 2 triangles, all sharing the first point.
    for (uint32_t i = 1; i + 1 < points.size(); ++i) {
        if (reversed) {
            indices.insert(indices.end(), {first, first + i + 1, first + i});
        } else {
            indices.insert(indices.end(), {first, first + i, first + i + 1});
        }
    }
}

void MeshData::Append(const MeshData& other) {
    // Other's indices are shifted by the vertex count held before the append: with 40 vertices
    // here, other's index 3 becomes 43.
    const uint32_t base = uint32_t(positions.size());
    positions.insert(positions.end(), other.positions.begin(), other.positions.end());
    normals.insert(normals.end(), other.normals.begin(), other.normals.end());
    uvs.insert(uvs.end(), other.uvs.begin(), other.uvs.end());
    for (uint32_t i : other.indices) {
        indices.push_back(base + i);
    }
}

void MeshData::Recentre(const V3& centre) {
    for (V3& p : positions) {
        p = p - centre;
    }
}

MeshData Extrude(const std::vector<V2>& outline, double back, double front, double bevel) {
    // The front and back faces use the inset outline and the side wall uses the full outline, so
    // the bevel bands join the two.
    const std::vector<V2> inset = Inset(outline, bevel);
    const size_t n = outline.size();
    const auto at = [](const V2& p, double z) { return V3{p.x, p.y, z}; };
    MeshData mesh;
    std::vector<V3> face;
    for (const V2& p : inset) {
        face.push_back(at(p, front));
    }
    mesh.Fan(face, {0, 0, 1});
    // Ring depths are the front face, the start of the side wall, the end of the side wall and the
    // back face. With bevel 0 the first and last bands have zero area, and FaceNormal gives them a
    // zero normal.
    const double z[4] = {front, front - bevel, back + bevel, back};
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        // Bands from the front face round the side to the back face, each seen from outside.
        const V3 ring[4][2] = {{at(inset[i], z[0]), at(inset[j], z[0])},
                               {at(outline[i], z[1]), at(outline[j], z[1])},
                               {at(outline[i], z[2]), at(outline[j], z[2])},
                               {at(inset[i], z[3]), at(inset[j], z[3])}};
        for (int band = 0; band < 3; ++band) {
            const V3 &topI = ring[band][0], &topJ = ring[band][1];
            const V3 &lowI = ring[band + 1][0], &lowJ = ring[band + 1][1];
            // lowI→lowJ follows the outline edge counter-clockwise and topJ lies towards +z, so
            // the computed normal points outwards and Quad keeps this winding. Each band is its
            // own flat quad.
            mesh.Quad(lowI, lowJ, topJ, topI, FaceNormal(lowI, lowJ, topJ));
        }
    }
    face.clear();
    // Reversed order keeps the back face counter-clockwise seen from −z.
    for (size_t k = n; k-- > 0;) {
        face.push_back(at(inset[k], back));
    }
    mesh.Fan(face, {0, 0, -1});
    return mesh;
}

std::vector<V2> RoundedRect(double x0, double y0, double x1, double y1, double r, int steps) {
    std::vector<V2> outline;
    // The arc centres (bottom-right, top-right, top-left, bottom-left) pair with start angles
    // −π/2, 0, π/2 and π, so the points run counter-clockwise. The straight sides are the gaps
    // between one arc's last point and the next arc's first.
    const V2 centres[4] = {{x1 - r, y0 + r}, {x1 - r, y1 - r}, {x0 + r, y1 - r}, {x0 + r, y0 + r}};
    for (int corner = 0; corner < 4; ++corner) {
        const double start = -Pi / 2 + corner * Pi / 2;
        // s runs to steps inclusive, so each corner adds steps + 1 points; Box's 3 steps give 16
        // outline points.
        for (int s = 0; s <= steps; ++s) {
            const double a = start + (Pi / 2) * s / steps;
            outline.push_back({centres[corner].x + r * std::cos(a), centres[corner].y + r * std::sin(a)});
        }
    }
    return outline;
}

MeshData Box(const V3& min, const V3& max, double bevel, double radius) {
    return Extrude(RoundedRect(min.x, min.y, max.x, max.y, radius, 3), min.z, max.z, bevel);
}

MeshData Cylinder(double cx, double cy, double radius, double z0, double z1, int segments, double bevel) {
    std::vector<V2> circle;
    for (int s = 0; s < segments; ++s) {
        // Angles rise from 0, giving counter-clockwise points with no repeated closing point.
        const double a = 2 * Pi * s / segments;
        circle.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
    }
    return Extrude(circle, z0, z1, bevel);
}

MeshData Ring(double radius, double tube, int segments, int sides) {
    MeshData mesh;
    // The inclusive loops duplicate the seam: there are (segments + 1) × (sides + 1) vertices, the
    // last row and column coinciding with the first, so each quad indexes its neighbours without
    // wrapping.
    for (int i = 0; i <= segments; ++i) {
        const double a = 2 * Pi * i / segments;
        for (int j = 0; j <= sides; ++j) {
            const double b = 2 * Pi * j / sides;
            // n is the unit direction from the tube's centre circle to the surface point, used
            // both as the offset and as the normal.
            const V3 n{std::cos(b) * std::cos(a), std::cos(b) * std::sin(a), std::sin(b)};
            mesh.Vertex(V3{radius * std::cos(a), radius * std::sin(a), 0} + n * tube, n);
        }
    }
    const uint32_t row = uint32_t(sides + 1);
    for (uint32_t i = 0; i < uint32_t(segments); ++i) {
        for (uint32_t j = 0; j < uint32_t(sides); ++j) {
            const uint32_t a = i * row + j, b = (i + 1) * row + j, c = (i + 1) * row + j + 1,
                           d = i * row + j + 1;
            // a→b steps along the ring and b→c around the tube. At the outer equator these run
            // along +y and +z, whose cross product is the outward +x.
            mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
        }
    }
    return mesh;
}

MeshData TurnZTo(const MeshData& mesh, char axis) {
    // Cyclic permutations of the axes are proper rotations, so winding stays outward.
    const auto turn = [axis](const V3& v) { return axis == 'x' ? V3{v.z, v.x, v.y} : V3{v.y, v.z, v.x}; };
    // Only positions and normals change; uvs and indices are copied unchanged.
    MeshData turned = mesh;
    for (V3& p : turned.positions) {
        p = turn(p);
    }
    for (V3& n : turned.normals) {
        n = turn(n);
    }
    return turned;
}

} // namespace Tessarine::ModelGen
