/*
 * Tests CoveredTiles, which splits a premultiplied ARGB overlay into 32-pixel tiles and returns
 * rectangles over those holding any pixel that is not all zero. Covered tiles next to each other
 * in one tile row join into one rectangle, an empty tile breaks the run, tile rows never merge,
 * and tiles at the right and bottom edges are cut to the image.
 */
#include "win/render/OverlayCover.h"

#include <gtest/gtest.h>

#include <QColor>
#include <vector>

namespace Tessarine::Win::Render {
namespace {

QImage Clear(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

TEST(OverlayCoverTest, CoversTheTilesThatHoldAnythingAndNoOthers) {
    struct Case {
        const char* rule;
        int width;
        int height;
        std::vector<QPoint> marks;
        std::vector<QRect> expected;
    };
    // A pixel's tile is its coordinate divided by 32: (40, 5) falls in tile column 1, row 0,
    // giving {32, 0, 32, 32}; in a 70 × 40 image the last tile starts at (64, 32) and is cut to 6
    // × 8.
    const Case cases[] = {
        {"an empty overlay", 96, 64, {}, {}},
        {"one pixel", 96, 64, {{40, 5}}, {{32, 0, 32, 32}}},
        {"the first and last pixel of a tile", 96, 64, {{32, 32}, {63, 63}}, {{32, 32, 32, 32}}},
        {"neighbours in a row are one rectangle", 96, 64, {{1, 1}, {33, 30}, {95, 2}}, {{0, 0, 96, 32}}},
        {"a gap splits a row", 96, 64, {{1, 1}, {95, 2}}, {{0, 0, 32, 32}, {64, 0, 32, 32}}},
        {"rows stay apart", 96, 64, {{1, 1}, {1, 40}}, {{0, 0, 32, 32}, {0, 32, 32, 32}}},
        {"tiles cut by the right and bottom edges", 70, 40, {{69, 39}}, {{64, 32, 6, 8}}},
        {"a run that reaches a cut right edge", 70, 40, {{40, 3}, {66, 3}}, {{32, 0, 38, 32}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        QImage overlay = Clear(c.width, c.height);
        for (const QPoint& mark : c.marks) {
            overlay.setPixel(mark, qRgba(10, 20, 30, 40));
        }
        EXPECT_EQ(CoveredTiles(overlay), c.expected);
    }
}

// Only a pixel that is all zero adds nothing under (ONE, ONE_MINUS_SRC_ALPHA): a colour with zero
// alpha still adds light.
TEST(OverlayCoverTest, ATransparentPixelThatAddsLightCounts) {
    QImage overlay = Clear(64, 64);
    overlay.setPixel(5, 5, qRgba(40, 0, 0, 0));
    EXPECT_EQ(CoveredTiles(overlay), (std::vector<QRect>{{0, 0, 32, 32}}));
    EXPECT_TRUE(CoveredTiles(QImage()).empty());
}

} // namespace
} // namespace Tessarine::Win::Render
