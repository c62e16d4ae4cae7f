#pragma once
// The smaller levels of a texture, made on the processor as OpenGL filters an sRGB texture: colour
// averaged as linear light, alpha averaged as stored. Making them here spares the driver's mipmap
// generation, which on a software rasteriser compiles its shaders on first use and costs more per
// texture than this does.

#include <cstdint>
#include <span>
#include <vector>

namespace Tessarine::Win::Render {

class MipChain {
public:
    struct Level {
        int Width;
        int Height;
        // Width × Height pixels in the picture's own layout, rows from the top, no padding.
        std::span<const uint8_t> Bytes;
    };

    // pixels: width × height pixels of `channels` bytes each, 3 (three sRGB colours) or 4 (three sRGB
    // colours, then alpha), rows from the top, no padding. Throws std::invalid_argument when the
    // sizes disagree. An even side is halved by averaging pairs; an odd side by a box filter of
    // exact area, each smaller pixel covering width / (width / 2) of the larger ones with partial
    // weights at its edges.
    MipChain(int width, int height, int channels, std::span<const uint8_t> pixels);

    // The levels after level 0 (the picture itself), each side halved and rounded down, never
    // below 1, down to 1 × 1.
    const std::vector<Level>& Levels() const { return levels; }

    // Every level, level 0 included, of a width × height picture.
    static int LevelCount(int width, int height);

private:
    std::vector<uint8_t> bytes;
    std::vector<Level> levels;
};

} // namespace Tessarine::Win::Render
