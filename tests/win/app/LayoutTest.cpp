/*
 * Checks how Layout::Of divides a window's client area and which hint text Layout::Hint picks. Of
 * puts a 46-DIP toolbar across the top. The scene fills the rest, and a panel sits to its right
 * only while the second argument is true.
 */
#include "win/app/Layout.h"

#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

TEST(LayoutTest, PanelAndSceneShareTheWindow) {
    struct Case {
        const char* rule;
        QSizeF client;
        bool holding;
        QRectF scene;
        QRectF panel;
    };
    // With a disk held, the panel is 0.4 of the width, kept between 420 and 560. At 1200 that
    // gives 480, and the scene gets 1200 − 480 = 720. The scene never drops below 1 DIP, but the
    // panel is not clipped: at 400 wide it starts at 400 − 420 = −20, and at 30 high its height is
    // 30 − 46 = −16.
    const Case cases[] = {
        {"no disk in hand: the case takes the whole width", {1240, 800}, false, {0, 46, 1240, 754}, {1240, 46, 0, 754}},
        {"0.4 × 900 = 360 is raised to 420", {900, 700}, true, {0, 46, 480, 654}, {480, 46, 420, 654}},
        {"0.4 × 1200 = 480 stands", {1200, 700}, true, {0, 46, 720, 654}, {720, 46, 480, 654}},
        {"0.4 × 1600 = 640 is capped at 560", {1600, 700}, true, {0, 46, 1040, 654}, {1040, 46, 560, 654}},
        {"a panel wider than the window leaves a one-DIP scene", {400, 700}, true, {0, 46, 1, 654}, {-20, 46, 420, 654}},
        {"a window lower than the toolbar leaves a one-DIP scene", {800, 30}, false, {0, 46, 800, 1}, {800, 46, 0, -16}},
    };
    for (const Case& c : cases) {
        const Layout layout = Layout::Of(c.client, c.holding);
        // The toolbar always spans the full client width, whatever the other two areas do.
        EXPECT_EQ(layout.Toolbar, QRectF(0, 0, c.client.width(), 46)) << c.rule;
        EXPECT_EQ(layout.Scene, c.scene) << c.rule;
        EXPECT_EQ(layout.Panel, c.panel) << c.rule;
    }
}

TEST(LayoutTest, HintFollowsWhatTheHandHolds) {
    EXPECT_TRUE(Layout::Hint(true, false).startsWith(u"Drag to turn it"_qs));
    EXPECT_TRUE(Layout::Hint(true, true).startsWith(u"Drag to turn it"_qs)) << "a disk in hand comes first";
    // Only the second flag set gives its own hint, and with neither flag the whole sentence is
    // compared.
    EXPECT_TRUE(Layout::Hint(false, true).startsWith(u"Flip to where it should go"_qs));
    EXPECT_EQ(Layout::Hint(false, false), u"Drag across the case to flip through it. Click a disk to take it out."_qs);
}

} // namespace
} // namespace Tessarine::Win::App
