/*
 * Splits a 32-bit overlay image into square tiles, one band of tile rows at a time, and returns
 * each horizontal run of tiles holding any nonzero pixel as a rectangle in pixels. A pixel whose
 * 32 bits are all zero, such as premultiplied transparent, counts as empty. Tiles on the right and
 * bottom edges are cut to the image.
 */
#include "win/render/OverlayCover.h"

#include <algorithm>
#include <cstdint>

namespace Tessarine::Win::Render {

namespace {

bool TileHoldsAnything(const QImage& overlay, int left, int top, int width, int height) {
    for (int y = top; y < top + height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(overlay.constScanLine(y)) + left;
        if (std::any_of(row, row + width, [](uint32_t pixel) { return pixel != 0; })) {
            return true;
        }
    }
    return false;
}

} // namespace

std::vector<QRect> CoveredTiles(const QImage& overlay, int tile) {
    std::vector<QRect> covered;
    // A null image, a tile below 1 or a depth other than 32 gives an empty list.
    if (overlay.isNull() || tile < 1 || overlay.depth() != 32) {
        return covered;
    }
    for (int top = 0; top < overlay.height(); top += tile) {
        const int height = std::min(tile, overlay.height() - top);
        const int columns = (overlay.width() + tile - 1) / tile;
        int runStart = -1;
        // One step past the last column closes a run that reaches the right edge.
        for (int column = 0; column <= columns; ++column) {
            const int left = column * tile;
            const bool holds = column < columns && TileHoldsAnything(overlay, left, top,
                                                                     std::min(tile, overlay.width() - left), height);
            if (holds && runStart < 0) {
                runStart = left;
            } else if (!holds && runStart >= 0) {
                // With tiles of 10 on an image 25 wide where only the last column holds, the run
                // starts at 20 and closes at column 3 with a width of min(30, 25) − 20 = 5.
                covered.emplace_back(runStart, top, std::min(left, overlay.width()) - runStart, height);
                runStart = -1;
            }
        }
    }
    return covered;
}

} // namespace Tessarine::Win::Render
