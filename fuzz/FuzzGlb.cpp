// A case model can be any file a user drops beside the program: whatever the bytes, loading either
// refuses them with a GlbError or gives a tree whose meshes keep their promises to the renderer.
// Seed it with the generated models, e.g.
//   build/fuzz/fuzz/FuzzGlb -max_total_time=120 corpus-glb build/fuzz/win/caddy/models

#include "win/scene/Glb.h"

#include <cstdlib>

using namespace Tessarine::Win::Scene;

namespace {

// Pictures are Qt's to decode; here only the bytes handed over matter.
std::shared_ptr<Texture> CountingDecoder(std::span<const uint8_t> bytes) {
    if (bytes.empty()) {
        return nullptr;
    }
    const uint8_t first = bytes.front(), last = bytes.back();
    return std::make_shared<Texture>(1, 1, std::vector<uint8_t>{first, last, 0, 255});
}

void CheckTree(Node& root) {
    for (Node& node : root.Walk()) {
        if (!node.Mesh) {
            continue;
        }
        const Mesh& mesh = *node.Mesh;
        if (mesh.Normals.size() < mesh.Positions.size() ||
            (mesh.Uvs && mesh.Uvs->size() != mesh.Positions.size())) {
            std::abort();
        }
        for (const uint32_t index : mesh.Indices) {
            if (index >= mesh.Positions.size()) {
                std::abort();
            }
        }
        if (!node.Material) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const Glb::Model model = Glb::Load(std::span<const uint8_t>(data, size), CountingDecoder);
        if (!model.Root) {
            std::abort();
        }
        CheckTree(*model.Root);
    } catch (const GlbError&) {
    }
    return 0;
}
