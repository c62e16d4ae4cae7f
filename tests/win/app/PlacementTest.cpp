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

// The first window on a screen: the usual rectangle where it fits the available area with the frame a
// window manager draws around it; else as much of it as fits, moved only as far as it must for the
// whole frame, title bar included, to lie inside.
TEST(PlacementTest, TheFirstWindowFitsTheScreensAvailableArea) {
    const QRect usual(80, 60, 1240, 800);
    // Borders of 1, a title bar of 22 and a foot of 5, as a common window manager draws them.
    const QMargins frame(1, 22, 1, 5);
    struct Case {
        const char* rule;
        QRect available;
        QMargins frame;
        QRect first;
    };
    const Case cases[] = {
        {"a large screen keeps the usual place and size", QRect(0, 0, 1600, 1000), {}, usual},
        {"a 1280 x 800 screen: moved left and up, the usual size", QRect(0, 0, 1280, 800), {}, QRect(40, 0, 1240, 800)},
        {"a panel at the top of that screen", QRect(0, 32, 1280, 768), {}, QRect(40, 32, 1240, 768)},
        {"a smaller screen: as large as it", QRect(0, 0, 1024, 768), {}, QRect(0, 0, 1024, 768)},
        {"a screen right of another", QRect(1920, 0, 1366, 768), {}, QRect(1920, 0, 1240, 768)},
        {"a dock on the left", QRect(70, 0, 1530, 900), {}, QRect(80, 60, 1240, 800)},
        {"no area known: the usual", QRect(), {}, usual},
        {"a frame on a large screen: the usual inside", QRect(0, 0, 1600, 1000), frame, usual},
        {"a frame on 1280 x 800: the title bar comes onto the screen", QRect(0, 0, 1280, 800), frame,
         QRect(39, 22, 1240, 773)},
        {"a frame on 1024 x 600: the frame is the screen", QRect(0, 0, 1024, 600), frame, QRect(1, 22, 1022, 573)},
        {"a frame under a top panel", QRect(0, 32, 1280, 768), frame, QRect(39, 54, 1240, 741)},
        {"a frame on a screen right of another", QRect(1920, 0, 1366, 768), frame, QRect(1921, 22, 1240, 741)},
        {"a frame wider than the area leaves a pixel inside", QRect(0, 0, 10, 10), QMargins(8, 8, 8, 8),
         QRect(8, 8, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const QRect first = Placement::First(usual, c.available, c.frame);
        EXPECT_EQ(first, c.first);
        if (!c.available.isEmpty() && c.available.width() > c.frame.left() + c.frame.right()) {
            EXPECT_TRUE(c.available.contains(first.marginsAdded(c.frame)));
        }
    }
}

// The least size the user may drag the window to: the wanted one where it fits with the frame; else
// what fits, whatever scale made the screen small in logical pixels.
TEST(PlacementTest, TheLeastSizeFitsTheScreen) {
    const QSize wanted(720, 480);
    const QMargins frame(1, 11, 1, 3);
    struct Case {
        const char* rule;
        QRect available;
        QMargins frame;
        QSize least;
    };
    const Case cases[] = {
        {"a large screen: the wanted size", QRect(0, 0, 1280, 800), frame, wanted},
        {"1280 x 800 at twice the scale", QRect(0, 0, 640, 400), {}, QSize(640, 400)},
        {"1024 x 600 at twice the scale, framed", QRect(0, 0, 512, 300), frame, QSize(510, 286)},
        {"only the height is short", QRect(0, 0, 1000, 400), {}, QSize(720, 400)},
        {"no area known", QRect(), frame, wanted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(Placement::Minimum(wanted, c.available, c.frame), c.least);
    }
}

// A restored window keeps the place the user gave it, unless its title bar would be out of reach
// above the screen's available area.
TEST(PlacementTest, ARestoredWindowKeepsItsTitleBarInReach) {
    const QRect area(0, 32, 1280, 768);
    const QMargins frame(1, 22, 1, 5);
    struct Case {
        const char* rule;
        QRect restored;
        QRect placed;
    };
    const Case cases[] = {
        {"on the screen: where it was", QRect(200, 100, 900, 700), QRect(200, 100, 900, 700)},
        {"partly off to the right and below: where it was", QRect(900, 400, 900, 700), QRect(900, 400, 900, 700)},
        {"the title bar just on the area", QRect(40, 54, 1240, 741), QRect(40, 54, 1240, 741)},
        {"the inside at the area's top: down by the title bar", QRect(40, 32, 1240, 741), QRect(40, 54, 1240, 741)},
        {"far above: down onto the area", QRect(0, -500, 900, 700), QRect(0, 54, 900, 700)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(Placement::Reachable(c.restored, area, frame), c.placed);
    }
}

} // namespace
