/*
 * Tests of the immediate-mode UI: each test draws through the canvas helpers, then asks the Ui for
 * targets at points, clicks them, or reads pixels back from the overlay. Hit tests answer from the
 * last finished frame, so most tests draw with Frames, and anything read while drawing, as hover
 * is, meets a finished frame with the same targets. The fixture's overlay, theme and ui live for
 * the whole test, so counters, ui.Mouse, theme.Dark and the scroll state carry over from one case
 * to the next.
 */
#include "win/ui/Ui.h"

#include "UiCanvas.h"
#include "win/render/Color.h"
#include "win/ui/Scroll.h"
#include "../render/Pixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace Tessarine::Win::Ui {
namespace {

using TestPixels::InkBounds;

// Fixes the window at 400 × 300 DIPs so that each test passes only its draw callback.
class UiTest : public testing::Test, protected Testing::UiCanvas {
protected:
    static constexpr QSize Window{400, 300};

    void Frame(const std::function<void()>& draw, int32_t minLayer = 0) { UiCanvas::Frame(Window, draw, minLayer); }
    void Frames(const std::function<void()>& draw, int32_t minLayer = 0) { UiCanvas::Frames(Window, draw, minLayer); }
    // toPoint rounds to the nearest pixel, and one pixel stands for one DIP at this size. The
    // pixel comes back premultiplied, so expected colours are premultiplied before they are
    // compared.
    QRgb PixelAt(QPointF dips) const { return overlay.Target().pixel(dips.toPoint()); }
};

// Targets are half-open rectangles: the toolbar target at (10, 20, 30, 40) holds 10 ≤ x < 40 and
// 20 ≤ y < 60, so its left and top edges hit and its right and bottom edges miss.
TEST_F(UiTest, HitTestTable) {
    int toolbar = 0, under = 0, over = 0, disabled = 0;
    const auto draw = [&] {
        ui.Add(QRectF(10, 20, 30, 40), [&] { ++toolbar; });                   // toolbar button, layer 0
        ui.Add(QRectF(100, 100, 100, 100), [&] { ++under; });                 // overlapped ...
        ui.Add(QRectF(150, 150, 100, 100), [&] { ++over; });                  // ... by a later target
        // The last argument turns the button off; it still registers a target, but one without a
        // Click.
        ui.Button(QRectF(300, 10, 60, 26), u"Send"_qs, [&] { ++disabled; }, ButtonStyle::Prominent, false);
        // A blocker counts as UI under the pointer but gives no target.
        ui.Block(QRectF(0, 250, 400, 50));                                     // panel without targets
    };
    Frames(draw);

    struct Case {
        const char* rule;
        QPointF point;
        // Each case ends in one of two ways: the counter it points at rises by exactly one, or
        // ClickAt returns false.
        int* clicks; // null: no click runs
        bool overUi;
    };
    const Case cases[] = {
        {"left and top edges are inside", {10, 20}, &toolbar, true},
        {"just inside the far corner", {39.99, 59.99}, &toolbar, true},
        {"the right edge is outside", {40, 30}, nullptr, false},
        {"the bottom edge is outside", {20, 60}, nullptr, false},
        {"just left of the left edge", {9.99, 30}, nullptr, false},
        {"only the first target", {120, 120}, &under, true},
        {"both: the later one wins", {175, 175}, &over, true},
        {"only the second target", {225, 225}, &over, true},
        {"a disabled button runs nothing but is over the UI", {310, 20}, nullptr, true},
        {"a blocker without a target", {5, 290}, nullptr, true},
        {"nothing there", {5, 5}, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // The counters carry over between cases because toolbar and over are each clicked twice,
        // so each case checks the rise, not the total.
        const int before = c.clicks ? *c.clicks : 0;
        EXPECT_EQ(ClickAt(c.point), c.clicks != nullptr);
        if (c.clicks) {
            EXPECT_EQ(*c.clicks, before + 1);
        }
        // Being over the UI is a separate question from having a clickable target: the blocker and
        // the disabled button answer true here while ClickAt returns false.
        EXPECT_EQ(ui.IsOverUi(c.point), c.overUi);
    }
    EXPECT_EQ(disabled, 0);
    // The disabled button's target is really there, with an empty Click, so it shadows anything
    // drawn under it.
    const auto disabledTarget = ui.TargetAt(QPointF(310, 20));
    ASSERT_NE(disabledTarget, nullptr) << "a disabled button still hides what lies beneath it";
    EXPECT_FALSE(disabledTarget->Click);
}

TEST_F(UiTest, LayersBelowMinLayerAreShutOut) {
    int toolbar = 0, sheet = 0;
    bool toolbarHovered = true, sheetHovered = false;
    // Set before drawing because IsHovered reads the pointer while the frame is being drawn.
    ui.Mouse = QPointF(20, 20);
    const auto draw = [&] {
        ui.Add(QRectF(10, 10, 40, 40), [&] { ++toolbar; });
        toolbarHovered = ui.IsHovered(QRectF(10, 10, 40, 40));
        // Layer applies to whatever is added after it in the same frame, so the scrim and the
        // sheet button go on layer 1 while the toolbar stays on 0.
        ui.Layer = 1; // the open sheet
        ui.Block(QRectF(0, 0, 400, 300));
        ui.Add(QRectF(100, 100, 80, 28), [&] { ++sheet; });
        sheetHovered = ui.IsHovered(QRectF(0, 0, 400, 300));
    };
    // minLayer 1 shuts layer 0 out of hit tests and hover alike. The toolbar at (20, 20) then
    // gives no target, yet the scrim still makes the point count as over the UI.
    Frames(draw, 1);
    EXPECT_EQ(ui.TargetAt(QPointF(20, 20)), nullptr);
    EXPECT_TRUE(ui.IsOverUi(QPointF(20, 20))) << "the click falls on the sheet's scrim";
    EXPECT_FALSE(toolbarHovered) << "toolbar buttons do not highlight under a sheet";
    EXPECT_TRUE(sheetHovered);
    EXPECT_TRUE(ClickAt(QPointF(110, 110)));
    EXPECT_EQ(sheet, 1);

    // The same draw still adds the layer-1 scrim over the whole window. Even so, the toolbar
    // answers at (20, 20) once layer 0 is let back in, so a blocker does not take a point away
    // from a target beneath it.
    Frames(draw, 0); // the sheet closed
    EXPECT_TRUE(ClickAt(QPointF(20, 20)));
    EXPECT_EQ(toolbar, 1);
    EXPECT_TRUE(toolbarHovered);
}

// The pointer meets what the screen shows: the targets and blockers of the last finished frame,
// also while the next one is being drawn.
TEST_F(UiTest, HitTestsUseTheFrameOnScreen) {
    // first lies in the first frame's target, second in the next frame's target, and blocked in
    // the first frame's blocker only.
    const QPointF first(20, 20), second(120, 120), blocked(205, 205);
    Frame([&] {
        ui.Add(QRectF(0, 0, 50, 50), [] {});
        ui.Block(QRectF(200, 200, 10, 10));
    });
    EXPECT_NE(ui.TargetAt(first), nullptr) << "a target takes part from the end of its own frame";
    EXPECT_TRUE(ui.IsOverUi(blocked)) << "and so does a blocker";
    // TargetAt hands out a shared_ptr, and EXPECT_EQ compares the pointers, so two queries without
    // a frame ending between them must return the same object.
    EXPECT_EQ(ui.TargetAt(first), ui.TargetAt(first)) << "the same object while the hit list stands";

    // The frame is driven by hand so that queries can be made between BeginFrame and EndFrame.
    overlay.Begin(Window);
    ui.BeginFrame();
    ui.Add(QRectF(100, 100, 50, 50), [] {});
    EXPECT_NE(ui.TargetAt(first), nullptr) << "while a frame is drawn, the one on screen answers";
    EXPECT_EQ(ui.TargetAt(second), nullptr);
    EXPECT_TRUE(ui.IsOverUi(blocked));
    // EndFrame swaps in the new hit list whole: the old target and the old blocker both stop
    // answering at the same moment.
    ui.EndFrame();
    overlay.End();
    EXPECT_EQ(ui.TargetAt(first), nullptr);
    EXPECT_NE(ui.TargetAt(second), nullptr);
    EXPECT_FALSE(ui.IsOverUi(blocked));
}

TEST_F(UiTest, BeginFrameStartsOnLayerZero) {
    // This first frame leaves Layer at 1, to show that the next BeginFrame resets it.
    Frame([&] {
        ui.Layer = 1;
        ui.Add(QRectF(0, 0, 10, 10));
    });
    Frame([&] {
        EXPECT_EQ(ui.Layer, 0);
        ui.Add(QRectF(0, 0, 10, 10));
    });
    Frame([] {}, 1);
    EXPECT_EQ(ui.TargetAt(QPointF(5, 5)), nullptr) << "the second frame registered on layer 0";
}

// Equality looks at Area, Layer, Tip and whether Click is set, not at which callable it holds: two
// different empty lambdas still compare equal. A NaN coordinate compares unequal to everything, so
// two targets with NaN in their areas are never equal.
TEST_F(UiTest, TargetsCompareByValue) {
    struct Case {
        const char* rule;
        Ui::Target a;
        Ui::Target b;
        bool equal;
    };
    const QRectF area(1, 2, 3, 4);
    const auto click = [] {};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"the same control in two frames", {.Area = area, .Click = click, .Tip = u"Send"_qs},
         {.Area = area, .Click = [] {}, .Tip = u"Send"_qs}, true},
        {"moved by a fraction", {.Area = area}, {.Area = area.translated(0.001, 0)}, false},
        {"another layer", {.Area = area}, {.Area = area, .Layer = 1}, false},
        {"another tip", {.Area = area, .Tip = u"a"_qs}, {.Area = area, .Tip = u"b"_qs}, false},
        {"a tip and none", {.Area = area, .Tip = u"a"_qs}, {.Area = area}, false},
        {"clickable and not", {.Area = area, .Click = click}, {.Area = area}, false},
        {"a NaN equals nothing", {.Area = QRectF(nan, 0, 1, 1)}, {.Area = QRectF(nan, 0, 1, 1)}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.rule;
    }
}

// A minimal IPress that counts Down calls; the test below compares instances of it by pointer.
class CountingPress : public Ui::IPress {
public:
    void Down(QPointF) override { ++downs; }
    void Move(QPointF) override {}
    void Up(QPointF) override {}
    int downs = 0;
};

// AddPress registers a target whose only handler is the given IPress. Equality compares that
// handler by identity: the same shared object matches, while another instance of the same class
// does not.
TEST_F(UiTest, PressTargetsCarryTheirHandlerOnly) {
    const auto press = std::make_shared<CountingPress>();
    Frames([&] { ui.AddPress(QRectF(0, 0, 100, 100), press); });
    const auto target = ui.TargetAt(QPointF(50, 50));
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Press, press);
    EXPECT_FALSE(target->Click || target->RightClick || target->DragStart || target->Tip);
    const auto other = std::make_shared<CountingPress>();
    EXPECT_FALSE(*target == (Ui::Target{.Area = target->Area, .Press = other})) << "handlers compare by identity";
    EXPECT_TRUE(*target == (Ui::Target{.Area = target->Area, .Press = press}));
}

TEST_F(UiTest, ButtonColoursFollowStyleHoverAndState) {
    const QRectF rect(20, 20, 120, 40);
    // A corner of the fill, clear of the label and the rounding.
    const QPointF sample(rect.x() + 8, rect.y() + 4);
    struct Case {
        ButtonStyle style;
        bool enabled;
        bool mouseOver;
        Render::Color fill;
    };
    // The light theme, so the Prominent and Danger cases can name fixed hex colours.
    theme.Dark = false;
    const Render::Color blue = Theme::Hex(0x0A6CD6, 1), hoverBlue = Theme::Hex(0x0A5FBD, 1);
    // Every disabled row expects the same fill as the idle button of its style, theme.Button() or
    // clear for Quiet, even with the pointer over it: a disabled button ignores hover.
    const Case cases[] = {
        {ButtonStyle::Plain, true, false, theme.Button()},
        {ButtonStyle::Plain, true, true, theme.ButtonHover()},
        {ButtonStyle::Plain, false, true, theme.Button()},
        {ButtonStyle::Prominent, true, false, blue},
        {ButtonStyle::Prominent, true, true, hoverBlue},
        {ButtonStyle::Prominent, false, true, theme.Button()},
        {ButtonStyle::Quiet, true, false, {0, 0, 0, 0}},
        {ButtonStyle::Quiet, true, true, theme.Button()},
        {ButtonStyle::Quiet, false, true, {0, 0, 0, 0}},
        {ButtonStyle::Danger, true, false, theme.Button()},
        {ButtonStyle::Danger, true, true, Theme::Hex(0xC0392B, 1)},
        {ButtonStyle::Danger, false, true, theme.Button()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "style " << int(c.style) << (c.enabled ? " enabled" : " disabled")
                                        << (c.mouseOver ? " under the pointer" : ""));
        // (-1, -1) lies outside the window and outside every target, so the button is drawn as not
        // hovered.
        ui.Mouse = c.mouseOver ? rect.center() : QPointF(-1, -1);
        Frame([&] { ui.Button(rect, u"OK"_qs, [] {}, c.style, c.enabled); });
        // Tolerance 1 allows for rounding in the blend; the hex value in the message is the pixel
        // actually read.
        EXPECT_TRUE(TestPixels::Near(PixelAt(sample), qPremultiply(c.fill.ToQColor().rgba()), 1))
            << std::hex << PixelAt(sample);
    }
}

// ButtonText depends only on style, enabled and hovered. Disabled always gives theme.Disabled();
// Danger shows the danger colour until hovered, then turns white on its red fill.
TEST_F(UiTest, ButtonTextColours) {
    struct Case {
        ButtonStyle style;
        bool enabled;
        bool hovered;
        Render::Color text;
    };
    const Case cases[] = {
        {ButtonStyle::Prominent, true, false, {1, 1, 1, 1}},
        {ButtonStyle::Danger, true, false, theme.Danger()},
        {ButtonStyle::Danger, true, true, {1, 1, 1, 1}},
        {ButtonStyle::Plain, true, true, theme.Text()},
        {ButtonStyle::Quiet, true, false, theme.Text()},
        {ButtonStyle::Prominent, false, false, theme.Disabled()},
        {ButtonStyle::Danger, false, true, theme.Disabled()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ui.ButtonText(c.style, c.enabled, c.hovered), c.text) << int(c.style) << c.enabled << c.hovered;
    }
}

// ButtonAt measures its label at size 13 and adds 22, and registers a 26-DIP-tall target. Because
// the right edge is excluded, a point half a DIP inside it hits and a point exactly on it misses.
TEST_F(UiTest, ButtonAtIsAsWideAsItsLabelPlus22) {
    float width = 0;
    Frames([&] { width = ui.ButtonAt(10, 10, u"Copy Address"_qs, [] {}); });
    EXPECT_FLOAT_EQ(width, ui.TextWidth(u"Copy Address"_qs, 13) + 22);
    const auto target = ui.TargetAt(QPointF(10 + width - 0.5f, 20));
    ASSERT_NE(target, nullptr);
    EXPECT_FLOAT_EQ(float(target->Area.width()), width);
    EXPECT_FLOAT_EQ(float(target->Area.height()), 26);
    EXPECT_EQ(ui.TargetAt(QPointF(10 + width, 20)), nullptr);
}

TEST_F(UiTest, IconButtonShowsAPillOnlyWhenHovered) {
    const QRectF rect(50, 50, 40, 26);
    // One DIP below the top edge at the centre x, this point is on the pill but above the glyph,
    // so any ink found there comes from the pill.
    const QPointF edge(rect.x() + 20, rect.y() + 1); // on the pill, above the glyph
    for (const bool hovered : {false, true}) {
        ui.Mouse = hovered ? rect.center() : QPointF(-1, -1);
        Frame([&] { ui.IconButton(rect, 0xE712, [] {}, u"More"_qs, 16); });
        EXPECT_EQ(qAlpha(PixelAt(edge)) != 0, hovered);
    }
}

// The line runs from (10, 40) for 100 DIPs and is one DIP tall, so ink covers exactly x 10 to 109
// on row 40.
TEST_F(UiTest, SeparatorIsOneDipInTheLineColour) {
    Frame([&] { ui.Separator(10, 40, 100); });
    EXPECT_EQ(InkBounds(overlay.Target()), QRect(10, 40, 100, 1));
    EXPECT_TRUE(TestPixels::Near(PixelAt(QPointF(50, 40)), qPremultiply(theme.Line().ToQColor().rgba()), 1));
}

TEST_F(UiTest, TipsShowForTheTargetUnderThePointerInsideTheWindow) {
    // Only the top strip carries a tip. (395, 35) sits near the top right corner, which forces the
    // card to be moved back inside the window. A pointer at (-1, -1) is outside the window and
    // shows no tip.
    const auto draw = [&] {
        ui.Add(QRectF(0, 0, 400, 40), [] {}, {}, u"Make a new disk"_qs);
        ui.Add(QRectF(0, 260, 400, 40), [] {}); // no tip
    };
    Frames(draw);
    struct Case {
        QPointF mouse;
        bool shows;
    };
    for (const Case& c : {Case{{10, 10}, true}, Case{{395, 35}, true}, Case{{10, 270}, false}, Case{{-1, -1}, false}}) {
        SCOPED_TRACE(testing::Message() << c.mouse.x() << ", " << c.mouse.y());
        ui.Mouse = c.mouse;
        EXPECT_EQ(ui.HoveredTip().has_value(), c.shows);
        // DrawTip draws into an overlay frame of its own with no Ui frame around it, so any ink in
        // that frame belongs to the tip card.
        overlay.Begin(QSize(400, 300));
        ui.DrawTip(QSizeF(400, 300));
        overlay.End();
        const QRect ink = InkBounds(overlay.Target());
        EXPECT_EQ(!ink.isNull(), c.shows);
        if (c.shows) {
            EXPECT_TRUE(QRect(0, 0, 400, 300).contains(ink)) << "the tip card left the window";
            EXPECT_FALSE(ink.contains(c.mouse.toPoint())) << "the tip covers the pointer";
        }
    }
}

// A frame the window does not draw again because nothing changed still counts as drawn: clicks
// then resolve against what it shows.
TEST_F(UiTest, ARepeatedFrameKeepsTheLastFramesTargetsHittable) {
    // Ui frames are run here without the overlay, because this test only looks at the hit list.
    const QRectF area(10, 10, 50, 20);
    ui.BeginFrame();
    ui.Add(area, [] {});
    ui.EndFrame();
    for (int repeat = 0; repeat < 2; ++repeat) {
        // Each repeat keeps the hit list of the last drawn frame, however many times it runs.
        ui.RepeatFrame();
        const auto target = ui.TargetAt(area.center());
        ASSERT_NE(target, nullptr) << repeat;
        EXPECT_EQ(target->Area, area);
    }
    ui.BeginFrame();
    ui.EndFrame();
    // After an empty frame has been drawn, repeating it keeps that empty list.
    ui.RepeatFrame();
    EXPECT_EQ(ui.TargetAt(area.center()), nullptr) << "a frame without the target";
}

// A tip explains its control and must leave it readable: below it, or above it where the window
// ends, never over it.
TEST_F(UiTest, ATipNeverCoversItsControl) {
    struct Case {
        const char* where;
        QRectF area;
        QPointF mouse;
        bool above;
    };
    // Only the bottom button has too little room below it (262 + 30 = 292 of 300) and takes its
    // tip above. The tall control ends at 240 and still has room below.
    const Case cases[] = {
        {"a toolbar button", QRectF(300, 8, 60, 28), QPointF(310, 30), false},
        {"a button at the bottom", QRectF(20, 262, 100, 30), QPointF(30, 270), true},
        {"a tall control", QRectF(0, 40, 80, 200), QPointF(40, 60), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        Frames([&] { ui.Add(c.area, [] {}, {}, u"Send the disk you are holding"_qs); });
        ui.Mouse = c.mouse;
        overlay.Begin(QSize(400, 300));
        ui.DrawTip(QSizeF(400, 300));
        overlay.End();
        const QRect ink = InkBounds(overlay.Target());
        ASSERT_FALSE(ink.isNull());
        // toAlignedRect widens the area to whole pixels, so even a tip card that only touches its
        // control fails this check.
        EXPECT_FALSE(ink.intersects(c.area.toAlignedRect())) << "the tip covers its control";
        EXPECT_TRUE(QRect(0, 0, 400, 300).contains(ink)) << "the tip card left the window";
        // The card lies above the control exactly when its lowest pixel row is above the control's
        // top edge.
        EXPECT_EQ(ink.bottom() < c.area.top(), c.above);
    }
}

// One bar for every scrolled view: the thumb goes where it is dragged, and the view with it in
// proportion; a press beside the thumb moves by one view's height towards the pointer; the thumb
// reads against its track in both themes; a view whose content fits has no bar at all.
TEST_F(UiTest, AScrollBarsThumbFollowsTheDragAndItsTrackMovesByAPage) {
    // The track runs from y 50 to 250 at x 380, its width taken from Ui::ScrollBarWidth.
    const QRectF track(380, 50, Ui::ScrollBarWidth, 200);
    const float visible = 200;
    const auto scroll = std::make_shared<Scroll>();
    // Returns a draw callback that holds content by value and the rest by reference, so a single
    // scroll object lives through frames of different content lengths. The max offset is set
    // before ScrollBar in every frame, because the bar reads it.
    const auto draw = [&](float content) {
        return [&, content] {
            scroll->SetMaxOffset(content - visible);
            ui.ScrollBar(track, visible, scroll);
        };
    };
    Frames(draw(1000));
    // Content 1000 with 200 visible leaves 800 to scroll. The thumb then takes 200 × 200 / 1000 =
    // 40 DIPs of track.
    ASSERT_FLOAT_EQ(scroll->MaxOffset(), 800);
    // A fifth of the content shows: the thumb is a fifth of the track, at its top.
    EXPECT_EQ(scroll->Thumb(), QRectF(track.x(), track.y(), track.width(), 40));

    struct Hit {
        const char* where;
        QPointF point;
        bool hits;
    };
    // The grip reaches a little to the left of the bar: 377.5 still takes the press and 376.5 does
    // not. At y 250 the point sits on the track's excluded bottom edge.
    const Hit hits[] = {
        {"on the thumb", {383, 60}, true},
        {"on the track below it", {383, 240}, true},
        {"beside the bar, within the grip", {377.5, 60}, true},
        {"beyond the grip", {376.5, 60}, false},
        {"below the track", {383, 250}, false},
    };
    for (const Hit& h : hits) {
        SCOPED_TRACE(h.where);
        const auto target = ui.TargetAt(h.point);
        EXPECT_EQ(target != nullptr && target->Press == scroll, h.hits);
    }

    // The thumb taken in its middle and dragged: half its travel moves the view half its range.
    const auto press = ui.TargetAt(QPointF(383, 70))->Press;
    // The thumb spans 50 to 90, so y 70 is its middle. It can travel 200 − 40 = 160 DIPs, so a
    // move of 80 is half of that, giving half of 800 = 400. Moves beyond either end clamp to 0 or
    // 800, and x plays no part. At y 110 the thumb has moved 40 of 160, which gives 200.
    press->Down(QPointF(383, 70));
    press->Move(QPointF(383, 150));
    EXPECT_FLOAT_EQ(scroll->Offset(), 400);
    press->Move(QPointF(200, 500));
    EXPECT_FLOAT_EQ(scroll->Offset(), 800) << "past the end of the track, wherever sideways";
    press->Move(QPointF(383, -100));
    EXPECT_FLOAT_EQ(scroll->Offset(), 0) << "and above its start";
    press->Move(QPointF(383, 110));
    press->Up(QPointF(383, 110));
    EXPECT_FLOAT_EQ(scroll->Offset(), 200);
    press->Move(QPointF(383, 200));
    EXPECT_FLOAT_EQ(scroll->Offset(), 200) << "a move after the release drags nothing";

    // Drawn where it takes the pointer, in the secondary colour on a track in the line colour.
    for (const bool dark : {false, true}) {
        // The drag left the offset at 200, a quarter of 800, so the thumb starts a quarter of its
        // 160-DIP travel down: 50 + 40 = 90. Both samples are unpremultiplied before they are
        // compared with theme colours.
        theme.Dark = dark;
        Frame(draw(1000));
        const QRectF thumb = scroll->Thumb();
        EXPECT_FLOAT_EQ(float(thumb.top()), 50 + 160.0f / 4);
        const QColor onThumb = QColor::fromRgba(qUnpremultiply(PixelAt(thumb.center())));
        const QColor onTrack = QColor::fromRgba(qUnpremultiply(PixelAt(QPointF(track.center().x(), track.bottom() - 10))));
        EXPECT_TRUE(TestPixels::Near(onThumb.rgba(), theme.Secondary().ToQColor().rgba(), 2)) << dark;
        EXPECT_TRUE(TestPixels::Near(onTrack.rgba(), theme.Line().ToQColor().rgba(), 2)) << dark;
        // A contrast ratio of at least 3 between the thumb and track colours must hold in both
        // themes.
        EXPECT_GE(Render::ContrastRatio(theme.Secondary(), theme.Line()), 3.0f) << dark;
    }
    theme.Dark = false;

    // A press on the track: one page towards the pointer, as far as the content goes.
    struct Page {
        float y;
        float offset;
    };
    // The offset starts at 200. Presses at y 245 page down by the visible height of 200, giving
    // 400, 600, then 800. The fourth press meets the thumb itself, now at 210 to 250, and presses
    // that do not move leave it at 800. Presses at y 55 then page back up to 600 and 400. Each
    // press comes after a fresh frame, so the thumb and its target are where the last offset put
    // them.
    const Page pages[] = {{245, 400}, {245, 600}, {245, 800}, {245, 800}, {55, 600}, {55, 400}};
    for (const Page& p : pages) {
        Frame(draw(1000));
        const auto target = ui.TargetAt(QPointF(383, p.y));
        ASSERT_NE(target, nullptr);
        target->Press->Down(QPointF(383, p.y));
        target->Press->Up(QPointF(383, p.y));
        EXPECT_FLOAT_EQ(scroll->Offset(), p.offset) << p.y;
    }

    // A long list keeps a thumb the pointer can take.
    Frame(draw(100000));
    // A proportional thumb would be 200 × 200 / 100000 = 0.4 DIPs, so it is held at the minimum
    // length.
    EXPECT_FLOAT_EQ(float(scroll->Thumb().height()), Scroll::MinThumbLength);

    // Content that fits: no bar, nothing to press, and the view at its start.
    Frame(draw(150));
    // Content of 150 is shorter than the 200 visible, so the max offset would be −50; the view
    // rests at 0, nothing at all is drawn, and no target is registered.
    EXPECT_FLOAT_EQ(scroll->Offset(), 0);
    EXPECT_TRUE(InkBounds(overlay.Target()).isNull());
    EXPECT_EQ(ui.TargetAt(QPointF(383, 60)), nullptr);
}

} // namespace
} // namespace Tessarine::Win::Ui
