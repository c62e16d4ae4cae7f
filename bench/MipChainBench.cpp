// What a texture's smaller levels cost on the processor: a label as its stored R, G, B bytes, and a
// model's B, G, R, A picture with an odd side, which takes the slower filter.

#include "win/render/MipChain.h"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>

namespace Tessarine::Win::Render {
namespace {

std::vector<uint8_t> Picture(int width, int height, int channels) {
    std::vector<uint8_t> bytes(size_t(width) * size_t(height) * size_t(channels));
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = uint8_t((i * 31) ^ (i >> 7));
    }
    return bytes;
}

void BM_MipChain(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1)), channels = int(state.range(2));
    const std::vector<uint8_t> pixels = Picture(width, height, channels);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MipChain(width, height, channels, pixels).Levels().data());
    }
}
BENCHMARK(BM_MipChain)
    ->Args({320, 320, 3})
    ->Args({1024, 1024, 4})
    ->Args({321, 200, 4})
    ->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace Tessarine::Win::Render
