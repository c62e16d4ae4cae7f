// Start-up cost of the two models, and what each disk's label costs the scene: turning label bytes
// into a texture, and a label picture's round trip through PNG (the label sidecar file).

#include "win/caddy/CaddyModels.h"
#include "win/scene/Texture.h"

#include <benchmark/benchmark.h>

namespace Tessarine::Win {
namespace {

void LoadDiskModel(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Caddy::CaddyModels::LoadDisk());
    }
}
BENCHMARK(LoadDiskModel)->Unit(benchmark::kMillisecond);

void LoadCaseModel(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Caddy::CaddyModels::LoadCase("/nonexistent"));
    }
}
BENCHMARK(LoadCaseModel)->Unit(benchmark::kMillisecond);

std::vector<uint8_t> SomeLabel() {
    std::vector<uint8_t> label(Scene::Texture::LabelRgbBytes);
    for (size_t i = 0; i < label.size(); ++i) {
        label[i] = uint8_t((i * 31) ^ (i >> 7));
    }
    return label;
}

void LabelTexture(benchmark::State& state) {
    const std::vector<uint8_t> label = SomeLabel();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Scene::Texture::FromRgb(label));
    }
}
BENCHMARK(LabelTexture)->Unit(benchmark::kMicrosecond);

void LabelPngRoundTrip(benchmark::State& state) {
    const auto texture = Scene::Texture::FromRgb(SomeLabel());
    for (auto _ : state) {
        const std::vector<uint8_t> png = texture->ToPng();
        benchmark::DoNotOptimize(Scene::Texture::Load(png));
    }
}
BENCHMARK(LabelPngRoundTrip)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine::Win
