/*
 * Stores indexed triangle arrays, moving them in without copying, and builds a flat rectangle of
 * four corners and two triangles.
 */
#include "win/scene/Mesh.h"

namespace Tessarine::Win::Scene {

Mesh::Mesh(std::vector<Vec3> positions, std::vector<Vec3> normals, std::optional<std::vector<Vec2>> uvs,
           std::vector<uint32_t> indices)
    : Positions(std::move(positions)), Normals(std::move(normals)), Uvs(std::move(uvs)),
      Indices(std::move(indices)) {}

std::shared_ptr<Mesh> Mesh::Plane(float width, float depth) {
    const float w = width / 2, d = depth / 2;
    // The cross product of triangle 0-1-2 points along +Y, matching the normals. u follows x and v
    // follows z, each 0 at the negative edge.
    return std::make_shared<Mesh>(std::vector<Vec3>{{-w, 0, -d}, {-w, 0, d}, {w, 0, d}, {w, 0, -d}},
                                  std::vector<Vec3>(4, Vec3{0, 1, 0}),
                                  std::vector<Vec2>{{0, 0}, {0, 1}, {1, 1}, {1, 0}},
                                  std::vector<uint32_t>{0, 1, 2, 0, 2, 3});
}

} // namespace Tessarine::Win::Scene
