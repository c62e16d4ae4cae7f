#include "win/render/Color.h"

#include <gtest/gtest.h>

namespace Tessarine::Win::Render {
namespace {

Color Rgb(uint32_t rgb) {
    return Color{float((rgb >> 16) & 0xFF) / 255, float((rgb >> 8) & 0xFF) / 255, float(rgb & 0xFF) / 255, 1};
}

// Ratios published with WCAG 2.x and its techniques, the lightest greys that pass and fail on
// white among them; the ratio is the same whichever colour comes first.
TEST(ColorTest, ContrastRatioMatchesWcagsOwnFigures) {
    struct Case {
        uint32_t a;
        uint32_t b;
        float ratio;
    };
    const Case cases[] = {
        {0x000000, 0xFFFFFF, 21.0f}, {0xFFFFFF, 0xFFFFFF, 1.0f},  {0x767676, 0xFFFFFF, 4.54f},
        {0x777777, 0xFFFFFF, 4.48f}, {0x959595, 0xFFFFFF, 3.0f},  {0xFF0000, 0xFFFFFF, 4.0f},
        {0x0000FF, 0xFFFFFF, 8.59f}, {0x00FF00, 0x000000, 15.3f},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(ContrastRatio(Rgb(c.a), Rgb(c.b)), c.ratio, 0.01f) << std::hex << c.a << " on " << c.b;
        EXPECT_FLOAT_EQ(ContrastRatio(Rgb(c.a), Rgb(c.b)), ContrastRatio(Rgb(c.b), Rgb(c.a)));
    }
}

TEST(ColorTest, OverMixesByTheTopColoursAlpha) {
    EXPECT_EQ(Over(Color{1, 1, 1, 0}, Rgb(0x336699)), Rgb(0x336699)) << "a clear colour leaves what is under it";
    EXPECT_EQ(Over(Color{1, 0, 0, 1}, Rgb(0x336699)), Rgb(0xFF0000)) << "an opaque one hides it";
    const Color half = Over(Color{1, 1, 1, 0.5f}, Color{0, 0, 0, 1});
    EXPECT_FLOAT_EQ(half.R, 0.5f);
    EXPECT_FLOAT_EQ(half.A, 1);
}

} // namespace
} // namespace Tessarine::Win::Render
