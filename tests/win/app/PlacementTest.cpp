#include "win/app/Placement.h"

#include <gtest/gtest.h>

#include <cmath>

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

// The device pixels a logical rectangle takes, rounded as the toolkit rounds them: each edge
// (from the screen's origin) and each side on its own, half away from zero.
QRect InPixels(const QRect& logical, const Placement::Screen& screen) {
    const auto round = [](double value) { return int(std::lround(value)); };
    return QRect(round((logical.x() - screen.Origin.x()) * screen.Scale) + screen.Origin.x(),
                 round((logical.y() - screen.Origin.y()) * screen.Scale) + screen.Origin.y(),
                 round(logical.width() * screen.Scale), round(logical.height() * screen.Scale));
}

// A screen with this available area, frame and scale.
Placement::Screen On(const QRect& available, const QMargins& frame = {}, qreal scale = 1, const QPoint& origin = {}) {
    return Placement::Screen{available, frame, scale, origin};
}

// A window on a screen, the first one or one restored from the placement file: where its whole frame
// fits the screen's available area in device pixels it stays exactly as it is; else it is made no
// larger than fits, then moved only as far as it must be for the whole frame, title bar included, to
// lie inside.
TEST(PlacementTest, AWindowIsFittedWhollyIntoTheScreensAvailableArea) {
    const QRect usual(80, 60, 1240, 800);
    // Borders of 1, a title bar of 22 and a foot of 5, as openbox draws them.
    const QMargins frame(1, 22, 1, 5);
    struct Case {
        const char* rule;
        QRect inside;
        Placement::Screen screen;
        QRect fitted;
    };
    const Case cases[] = {
        {"a large screen keeps the usual place and size", usual, On(QRect(0, 0, 1600, 1000)), usual},
        {"a 1280 x 800 screen: moved left and up, the usual size", usual, On(QRect(0, 0, 1280, 800)),
         QRect(40, 0, 1240, 800)},
        {"a panel at the top of that screen", usual, On(QRect(0, 32, 1280, 768)), QRect(40, 32, 1240, 768)},
        {"a smaller screen: as large as it", usual, On(QRect(0, 0, 1024, 768)), QRect(0, 0, 1024, 768)},
        {"a screen right of another", usual, On(QRect(1920, 0, 1366, 768)), QRect(1920, 0, 1240, 768)},
        {"a dock on the left", usual, On(QRect(70, 0, 1530, 900)), usual},
        {"no area known: as it is", usual, On(QRect()), usual},
        {"a frame on a large screen: the usual inside", usual, On(QRect(0, 0, 1600, 1000), frame), usual},
        {"a frame on 1280 x 800: the title bar comes onto the screen", usual, On(QRect(0, 0, 1280, 800), frame),
         QRect(39, 22, 1240, 773)},
        {"a frame on 1024 x 600: the frame is the screen", usual, On(QRect(0, 0, 1024, 600), frame),
         QRect(1, 22, 1022, 573)},
        {"a frame under a top panel", usual, On(QRect(0, 32, 1280, 768), frame), QRect(39, 54, 1240, 741)},
        {"a frame on a screen right of another", usual, On(QRect(1920, 0, 1366, 768), frame),
         QRect(1921, 22, 1240, 741)},
        {"a frame wider than the area leaves a pixel inside", usual, On(QRect(0, 0, 10, 10), QMargins(8, 8, 8, 8)),
         QRect(8, 8, 1, 1)},
        // At 1.25 a logical pixel is not a whole device pixel: the inside cannot start at the 22nd
        // row, and at the 23rd its height is one pixel less than the plain sum gives.
        {"at 1.25 the frame's last row stays on the screen", usual, On(QRect(0, 0, 1280, 800), frame, 1.25),
         QRect(1, 19, 1022, 617)},
        {"at twice the scale on 1024 x 600", usual, On(QRect(0, 0, 1024, 600), frame, 2), QRect(1, 11, 510, 286)},
        {"at twice the scale, a screen right of another", QRect(1300, 60, 1240, 800),
         On(QRect(1280, 0, 1024, 600), frame, 2, QPoint(1280, 0)), QRect(1281, 11, 510, 286)},

        {"restored on the screen: where it was", QRect(200, 100, 900, 600), On(QRect(0, 32, 1280, 768), frame),
         QRect(200, 100, 900, 600)},
        {"restored with the frame just on the area", QRect(39, 54, 1240, 741), On(QRect(0, 32, 1280, 768), frame),
         QRect(39, 54, 1240, 741)},
        {"restored with the inside at the area's top: down by the title bar", QRect(39, 32, 1240, 741),
         On(QRect(0, 32, 1280, 768), frame), QRect(39, 54, 1240, 741)},
        {"restored with its right border a pixel off: in by a pixel", QRect(40, 54, 1240, 741),
         On(QRect(0, 32, 1280, 768), frame), QRect(39, 54, 1240, 741)},
        {"restored far above and at the left edge: down and in onto the area", QRect(0, -500, 900, 700),
         On(QRect(0, 32, 1280, 768), frame), QRect(1, 54, 900, 700)},
        {"restored partly off to the right and below: moved on, its size kept", QRect(900, 400, 900, 700),
         On(QRect(0, 0, 1280, 800), frame), QRect(379, 95, 900, 700)},
        {"restored from a larger screen: its size first, then its place", QRect(100, 100, 1800, 1000),
         On(QRect(0, 0, 1280, 800), frame), QRect(1, 22, 1278, 773)},
        {"restored from a larger screen without a frame", QRect(100, 100, 1800, 1000), On(QRect(0, 0, 1280, 800)),
         QRect(0, 0, 1280, 800)},
        {"restored at twice the scale from a larger screen", QRect(50, 50, 900, 500),
         On(QRect(0, 0, 1280, 800), frame, 2),
         QRect(1, 11, 638, 386)},
        {"restored at 1.25 on the screen: where it was", QRect(100, 100, 800, 500),
         On(QRect(0, 0, 1280, 800), frame, 1.25), QRect(100, 100, 800, 500)},
        {"restored at 1.25 one device row too low: up by a logical pixel", QRect(100, 137, 800, 500),
         On(QRect(0, 0, 1280, 800), frame, 1.25), QRect(100, 136, 800, 500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const QRect fitted = Placement::Fit(c.inside, c.screen);
        EXPECT_EQ(fitted, c.fitted);
        const QMargins& edges = c.screen.Frame;
        if (!c.screen.Available.isEmpty() && c.screen.Available.width() > edges.left() + edges.right()) {
            EXPECT_TRUE(c.screen.Available.contains(InPixels(fitted, c.screen).marginsAdded(edges)));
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
        Placement::Screen screen;
        QSize least;
    };
    const Case cases[] = {
        {"a large screen: the wanted size", On(QRect(0, 0, 1280, 800), frame), wanted},
        {"1280 x 800 at twice the scale", On(QRect(0, 0, 1280, 800), {}, 2), QSize(640, 400)},
        {"1024 x 600 at twice the scale, framed", On(QRect(0, 0, 1024, 600), frame, 2), QSize(510, 292)},
        {"only the height is short", On(QRect(0, 0, 1000, 400)), QSize(720, 400)},
        {"at 1.25, the rounding kept inside", On(QRect(0, 0, 1024, 600), QMargins(1, 22, 1, 5), 1.25), QSize(720, 457)},
        {"no area known", On(QRect(), frame), wanted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const QSize least = Placement::Minimum(wanted, c.screen);
        EXPECT_EQ(least, c.least);
        // The window made that small can stand on the screen with its frame.
        const QRect placed = Placement::Fit(QRect(c.screen.Available.topLeft(), least), c.screen);
        EXPECT_EQ(placed.size(), least);
    }
}

} // namespace
