/*
 * Checks the ink and paper tables and the blank label that Stationery builds: a 320 × 320 image,
 * three bytes per pixel in row-major order, filled with the paper colour and crossed by three
 * ruled lines whose colour is derived from that paper.
 */
#include "app/library/Stationery.h"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace Tessarine::Win::App {
namespace {

using Rgb = std::array<uint8_t, 3>;

// Reads one pixel's red, green and blue bytes; for example, column 22 of row 169 starts at byte
// (169 × 320 + 22) × 3 = 162 306.
Rgb PixelAt(const std::vector<uint8_t>& label, int column, int row) {
    size_t at = (static_cast<size_t>(row) * 320 + static_cast<size_t>(column)) * 3;
    return {label[at], label[at + 1], label[at + 2]};
}

// Splits 0xRRGGBB into its three bytes; the casts drop anything above bit 23.
Rgb Channels(uint32_t colour) {
    return {static_cast<uint8_t>(colour >> 16), static_cast<uint8_t>(colour >> 8), static_cast<uint8_t>(colour)};
}

TEST(StationeryTest, TablesKeepTheirOrderAndDefaults) {
    EXPECT_EQ(Stationery::Inks[0].Name, "Black");
    EXPECT_EQ(Stationery::Inks[0].Colour, 0x1C1C22u);
    EXPECT_EQ(Stationery::Inks[3].Name, "Green");
    EXPECT_EQ(Stationery::Papers[0].Name, "White");
    EXPECT_EQ(Stationery::Papers[0].Colour, 0xF7F4ECu);
    EXPECT_EQ(Stationery::Papers[4].Name, "Blue");
    EXPECT_EQ(Stationery::Papers[4].Colour, 0xBCD7F5u);
}

// The ruled colour of every paper, worked out by hand from c × 0.78 + (8.8, 11, 15.4), truncated.
TEST(StationeryTest, BlankLabelPixelsForEveryPaper) {
    struct Case {
        uint32_t paper;
        Rgb line;
    };
    // White traced through the formula: 247 × 0.78 + 8.8 = 201.46, 244 × 0.78 + 11 = 201.32 and
    // 236 × 0.78 + 15.4 = 199.48, truncated to 201, 201, 199.
    const Case cases[] = {
        {0xF7F4EC, {201, 201, 199}}, // White
        {0xF5E08A, {199, 185, 123}}, // Yellow
        {0xF3B7C0, {198, 153, 165}}, // Pink
        {0xBFE3CF, {157, 188, 176}}, // Green
        {0xBCD7F5, {155, 178, 206}}, // Blue
        {0x000000, {8, 11, 15}},     // the lift alone
        {0xFFFFFF, {207, 209, 214}}, // never beyond 255
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.paper));
        const std::vector<uint8_t> label = Stationery::BlankLabel(c.paper);
        ASSERT_EQ(label.size(), 307'200u);
        const Rgb paper = Channels(c.paper);

        // Each ruled line runs from column 22 to column 297 inclusive, so columns 21 and 298 on
        // the same row must still be paper.
        for (int row : {169, 215, 261}) {
            EXPECT_EQ(PixelAt(label, 22, row), c.line) << "row " << row;
            EXPECT_EQ(PixelAt(label, 297, row), c.line) << "row " << row;
            EXPECT_EQ(PixelAt(label, 21, row), paper) << "row " << row;
            EXPECT_EQ(PixelAt(label, 298, row), paper) << "row " << row;
        }
        // Everything else is paper: count the ruled pixels over the whole label.
        int ruled = 0;
        for (int row = 0; row < 320; ++row)
            for (int column = 0; column < 320; ++column)
                if (PixelAt(label, column, row) != paper)
                    ++ruled;
        // Three lines of 297 − 22 + 1 = 276 pixels each; a thicker line or any stray pixel changes
        // this count.
        EXPECT_EQ(ruled, 3 * 276);
        EXPECT_EQ(PixelAt(label, 0, 0), paper);
        EXPECT_EQ(PixelAt(label, 100, 170), paper);
        EXPECT_EQ(PixelAt(label, 100, 307), paper);
    }
}

} // namespace
} // namespace Tessarine::Win::App
