// What one frame of the case costs on the CPU with 100 disks: the scene's easing step, then the walk
// the renderer makes over the tree before drawing (every visible, drawable node with its world
// matrix and shadow flag, the see-through ones sorted far to near). Once at rest, and while the user
// flips through the case so that the disks keep moving. The walk is the renderer's, repeated here
// without a GL context.

#include "win/caddy/CaddyModels.h"
#include "win/caddy/CaddyScene.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace Tessarine::Win {
namespace {

using Scene::Mat4;
using Scene::Node;

struct Drawn {
    const Node* node;
    Mat4 world;
    bool castsShadow;
    float depth;
};

struct Collected {
    std::vector<Drawn> opaque;
    std::vector<Drawn> transparent;

    void Clear() {
        opaque.clear();
        transparent.clear();
    }
};

void Collect(const Node& node, const Mat4& parentWorld, bool inheritedShadow, const Mat4& view,
             Collected& out) {
    if (!node.Visible) {
        return;
    }
    const Mat4 world = node.LocalMatrix() * parentWorld;
    const bool castsShadow = inheritedShadow && node.CastsShadow;
    if (node.Mesh && node.Material) {
        const float depth = view.TransformPoint({world(3, 0), world(3, 1), world(3, 2)}).Z;
        (node.Material->Opacity < 1 ? out.transparent : out.opaque)
            .push_back({&node, world, castsShadow, depth});
    }
    for (const auto& child : node.Children()) {
        Collect(*child, world, castsShadow, view, out);
    }
}

std::unique_ptr<Caddy::CaddyScene> HundredDisks() {
    const Caddy::CaddyModels::Disk model = Caddy::CaddyModels::LoadDisk();
    auto scene =
        std::make_unique<Caddy::CaddyScene>(model.Root, model.ShutterTravel, Scene::Texture::FromSharedRgb);
    scene->SetCase(Caddy::CaddyModels::LoadCase("/nonexistent"));
    std::vector<Caddy::CaddyDisk> disks;
    for (int i = 0; i < 100; ++i) {
        disks.emplace_back(std::to_string(i),
                           std::vector<uint8_t>(Scene::Texture::LabelRgbBytes, uint8_t(i)));
    }
    scene->SetDisks(std::move(disks), true, 50);
    scene->SetOpen(true);
    while (scene->Update(0.05f)) {
    }
    return scene;
}

void CaddyUpdateAndCollect(benchmark::State& state, bool flipping) {
    const auto scene = HundredDisks();
    Collected drawn;
    int frame = 0;
    for (auto _ : state) {
        if (flipping && frame % 30 == 0) {
            scene->FlipTo(scene->FrontIndex() == 30 ? 70 : 30);
        }
        ++frame;
        benchmark::DoNotOptimize(scene->Update(1.0f / 60));
        drawn.Clear();
        Collect(*scene->Root(), Mat4::Identity(), true, scene->ViewMatrix(), drawn);
        std::stable_sort(drawn.transparent.begin(), drawn.transparent.end(),
                         [](const Drawn& a, const Drawn& b) { return a.depth < b.depth; });
        benchmark::DoNotOptimize(drawn.opaque.data());
    }
    state.counters["drawn"] = double(drawn.opaque.size() + drawn.transparent.size());
}

void CaddyUpdateAndCollectAtRest(benchmark::State& state) {
    CaddyUpdateAndCollect(state, false);
}
BENCHMARK(CaddyUpdateAndCollectAtRest)->Unit(benchmark::kMicrosecond);

void CaddyUpdateAndCollectFlipping(benchmark::State& state) {
    CaddyUpdateAndCollect(state, true);
}
BENCHMARK(CaddyUpdateAndCollectFlipping)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace Tessarine::Win
