#pragma once
// Indexed triangles in a node's own space. A mesh is not changed once made: the renderer builds its
// GPU buffers the first time it is drawn and keeps them, and several nodes may share one mesh.

#include "win/scene/Maths.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace Tessarine::Win::Scene {

class Mesh {
public:
    // Normals need at least as many entries as positions; missing coordinates read as (0, 0); every
    // index must be below the number of positions (the loader checks what it reads).
    Mesh(std::vector<Vec3> positions, std::vector<Vec3> normals, std::optional<std::vector<Vec2>> uvs,
         std::vector<uint32_t> indices);

    // A width × depth rectangle in the XZ plane centred on the origin, facing +Y, coordinates 0..1.
    static std::shared_ptr<Mesh> Plane(float width, float depth);

    std::vector<Vec3> Positions;
    std::vector<Vec3> Normals;
    std::optional<std::vector<Vec2>> Uvs;
    std::vector<uint32_t> Indices;
    // Owned by the renderer: whatever it keeps for this mesh on the GPU, empty until first drawn.
    std::shared_ptr<void> GpuCache;
};

} // namespace Tessarine::Win::Scene
