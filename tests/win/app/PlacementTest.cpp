#include "win/app/Placement.h"

#include <gtest/gtest.h>

using Tessarine::Win::App::Placement;

namespace {

TEST(PlacementTest, ParsesOnlyTheExactFormat) {
    struct Case {
        const char* rule;
        std::string text;
        bool valid;
        QRect restored = {};
        bool maximized = false;
    };
    const Case cases[] = {
        {"a normal window", "80 60 1320 860 normal", true, QRect(80, 60, 1240, 800), false},
        {"a maximised window", "80 60 1320 860 maximized", true, QRect(80, 60, 1240, 800), true},
        {"the state is compared exactly", "80 60 1320 860 Maximized", true, QRect(80, 60, 1240, 800), false},
        {"a line end belongs to the state", "80 60 1320 860 maximized\n", true, QRect(80, 60, 1240, 800), false},
        {"any other state word is normal", "80 60 1320 860 ", true, QRect(80, 60, 1240, 800), false},
        {"negative edges on a screen left of the first", "-1300 -20 -60 780 normal", true,
         QRect(-1300, -20, 1240, 800), false},
        {"a leading plus sign", "+80 60 1320 860 normal", true, QRect(80, 60, 1240, 800), false},
        {"white space around a number that is no space", "\t80 60\t 1320 860\r normal", true,
         QRect(80, 60, 1240, 800), false},
        {"the smallest window kept", "0 0 200 150 normal", true, QRect(0, 0, 200, 150), false},
        {"too narrow", "0 0 199 150 normal", false},
        {"too low", "0 0 200 149 normal", false},
        {"150 x 100", "80 60 230 160 normal", false},
        {"right left of left", "1320 60 80 860 normal", false},
        {"four fields", "80 60 1320 860", false},
        {"six fields", "80 60 1320 860 normal x", false},
        {"two spaces make an empty field", "80  60 1320 860 normal", false},
        {"a leading space makes an empty field", " 80 60 1320 860 normal", false},
        {"a number that is not one", "80 60 wide 860 normal", false},
        {"a number with a fraction", "80 60 1320.5 860 normal", false},
        {"two signs", "+-80 60 1320 860 normal", false},
        {"a number beyond 32 bits", "80 60 4294967296 860 normal", false},
        {"edges that would wrap around", "-2147483648 0 2147483647 800 normal", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto placement = Placement::Parse(c.text);
        ASSERT_EQ(placement.has_value(), c.valid);
        if (placement) {
            EXPECT_EQ(placement->Restored, c.restored);
            EXPECT_EQ(placement->Maximized, c.maximized);
        }
    }
}

TEST(PlacementTest, FormatsOneLineThatParsesBack) {
    const Placement placements[] = {
        {QRect(80, 60, 1240, 800), false},
        {QRect(-1300, -20, 1240, 800), true},
    };
    const char* texts[] = {"80 60 1320 860 normal", "-1300 -20 -60 780 maximized"};
    for (size_t i = 0; i < std::size(placements); ++i) {
        const std::string text = placements[i].Format();
        EXPECT_EQ(text, texts[i]);
        const auto back = Placement::Parse(text);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->Restored, placements[i].Restored);
        EXPECT_EQ(back->Maximized, placements[i].Maximized);
    }
}

// The first window on a screen: the usual rectangle where it fits the available area; else as much
// of it as fits, moved only as far as it must to lie inside.
TEST(PlacementTest, TheFirstWindowFitsTheScreensAvailableArea) {
    const QRect usual(80, 60, 1240, 800);
    struct Case {
        const char* rule;
        QRect available;
        QRect first;
    };
    const Case cases[] = {
        {"a large screen keeps the usual place and size", QRect(0, 0, 1600, 1000), usual},
        {"a 1280 x 800 screen: moved left and up, the usual size", QRect(0, 0, 1280, 800), QRect(40, 0, 1240, 800)},
        {"a panel at the top of that screen", QRect(0, 32, 1280, 768), QRect(40, 32, 1240, 768)},
        {"a smaller screen: as large as it", QRect(0, 0, 1024, 768), QRect(0, 0, 1024, 768)},
        {"a screen right of another", QRect(1920, 0, 1366, 768), QRect(1920, 0, 1240, 768)},
        {"a dock on the left", QRect(70, 0, 1530, 900), QRect(80, 60, 1240, 800)},
        {"no area known: the usual", QRect(), usual},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const QRect first = Placement::First(usual, c.available);
        EXPECT_EQ(first, c.first);
        if (!c.available.isEmpty()) {
            EXPECT_TRUE(c.available.contains(first));
        }
    }
}

} // namespace
