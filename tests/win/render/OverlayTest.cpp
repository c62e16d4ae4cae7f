/*
 * Exercises Overlay, whose frames run from Begin(size) to End: Begin makes or reuses a
 * premultiplied ARGB target of that pixel size and clears it, and drawing calls between take DIPs
 * that Scale and SetTransform map to pixels. Across frames the image is kept, its cacheKey changes
 * only when a frame comes out different, and LastChange names the changed rectangle and the key it
 * changed from. Text measuring, fonts, icons and textures are checked against Qt's own fonts and
 * known pixels.
 */
#include "win/render/Overlay.h"

#include "win/render/Fonts.h"
#include "win/scene/Texture.h"
#include "Pixels.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QRawFont>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace Tessarine::Win::Render;
using TestPixels::InkBounds;
using TestPixels::ReferenceInk;

namespace {

// Four floats in 0..1; red coming out as qRgba(255, 0, 0, 255) below shows the order is red,
// green, blue, alpha.
constexpr Color red{1, 0, 0, 1};
constexpr Color blue{0, 0, 1, 1};
constexpr Color black{0, 0, 0, 1};

// The premultiplied pixel value as the target stores it.
QRgb Stored(QRgb straight) { return qPremultiply(straight); }

} // namespace

TEST(OverlayTest, ScaleMapsDipsToPixels) {
    Overlay overlay;
    overlay.Scale = 1.5f;
    overlay.Begin(QSize(200, 100));
    // At Scale 1.5 the rectangle 10..110 by 10..30 DIPs becomes pixels 15..165 by 15..45, so the
    // last inked column is 164 and the last row 44.
    overlay.FillRect(QRectF(10, 10, 100, 20), red);
    overlay.End();
    EXPECT_EQ(InkBounds(overlay.Target()), QRect(QPoint(15, 15), QPoint(164, 44)));
    EXPECT_EQ(overlay.Target().pixel(90, 30), qRgba(255, 0, 0, 255));
}

TEST(OverlayTest, TargetIsKeptAcrossFramesAndClearedEachFrame) {
    Overlay overlay;
    overlay.Begin(QSize(40, 30));
    overlay.FillRect(QRectF(0, 0, 40, 30), red);
    overlay.End();
    // The address of the pixel data tells whether the next Begin of the same size reuses the image
    // or makes a new one.
    const uchar* firstFrame = overlay.Target().constBits();

    overlay.Begin(QSize(40, 30));
    overlay.End();
    EXPECT_EQ(overlay.Target().constBits(), firstFrame) << "same size, same image";
    EXPECT_TRUE(InkBounds(overlay.Target()).isNull()) << "each frame starts transparent";

    overlay.ReleaseTarget();
    EXPECT_TRUE(overlay.Target().isNull());
    overlay.Begin(QSize(64, 48));
    overlay.End();
    EXPECT_EQ(overlay.Target().size(), QSize(64, 48));
    EXPECT_THROW(overlay.Painter(), std::logic_error) << "drawing outside a frame";
}

// The renderer uploads the target again only when its cacheKey changes: a frame drawn the same
// must leave it, a frame drawn differently must renew it and show.
TEST(OverlayTest, ATargetChangesOnlyWhenTheFrameComesOutDifferent) {
    struct Case {
        const char* Frame;
        QRectF Fill;
        bool Changes;
    };
    // Each case is compared with the frame just before it: 10 × 11 differs from the first 10 × 10
    // fill, repeating it does not, and an empty frame differs from a filled one once and then no
    // more.
    const Case cases[] = {
        {"the same frame again", QRectF(0, 0, 10, 10), false},
        {"one pixel more", QRectF(0, 0, 10, 11), true},
        {"the same as the one before", QRectF(0, 0, 10, 11), false},
        {"nothing", QRectF(), true},
        {"nothing again", QRectF(), false},
    };
    Overlay overlay;
    overlay.Begin(QSize(40, 30));
    overlay.FillRect(QRectF(0, 0, 10, 10), red);
    overlay.End();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Frame);
        // Read before Begin: the unchanged cases show that the clear Begin does cannot alone renew
        // the key.
        const qint64 key = overlay.Target().cacheKey();
        overlay.Begin(QSize(40, 30));
        if (!c.Fill.isNull()) {
            overlay.FillRect(c.Fill, red);
        }
        overlay.End();
        EXPECT_EQ(overlay.Target().cacheKey() != key, c.Changes);
        EXPECT_EQ(InkBounds(overlay.Target()), c.Fill.isNull() ? QRect() : c.Fill.toRect());
    }
}

// A frame that differs from the one before says which rectangle changed and from which state of the
// target, so that a copy of that state needs only the rectangle; the target itself then holds the
// whole new frame, as drawn on a fresh overlay.
TEST(OverlayTest, AChangedFrameSaysWhereItChangedAndFromWhatTarget) {
    struct Case {
        const char* Frame;
        std::vector<std::pair<QRectF, Color>> Fills;
        QRect Changed; // null: the target stays as it was
    };
    // In the third case the frame before held red over x 0..9 and blue over x 20..25, y 5..8; red
    // now covers 1..10, so pixels differ from column 0 (red gone) to 25 (blue gone) over rows
    // 0..9, giving QPoint(0, 0) to QPoint(25, 9).
    const Case cases[] = {
        {"a second fill beside the first",
         {{QRectF(0, 0, 10, 10), red}, {QRectF(20, 5, 6, 4), blue}},
         QRect(20, 5, 6, 4)},
        {"the same again", {{QRectF(0, 0, 10, 10), red}, {QRectF(20, 5, 6, 4), blue}}, QRect()},
        {"the first fill one pixel to the right, the second gone",
         {{QRectF(1, 0, 10, 10), red}},
         QRect(QPoint(0, 0), QPoint(25, 9))},
        {"one corner pixel",
         {{QRectF(1, 0, 10, 10), red}, {QRectF(39, 29, 1, 1), blue}},
         QRect(39, 29, 1, 1)},
    };
    Overlay overlay;
    overlay.Begin(QSize(40, 30));
    overlay.FillRect(QRectF(0, 0, 10, 10), red);
    overlay.End();
    EXPECT_FALSE(overlay.LastChange()) << "a new target has no state before it";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Frame);
        const qint64 before = overlay.Target().cacheKey();
        const auto changeBefore = overlay.LastChange();
        overlay.Begin(QSize(40, 30));
        // A fresh overlay drawn with the same fills is the reference: the reused target must hold
        // the whole frame, not just the changed rectangle over stale pixels.
        Overlay alone;
        alone.Begin(QSize(40, 30));
        for (const auto& [rect, colour] : c.Fills) {
            overlay.FillRect(rect, colour);
            alone.FillRect(rect, colour);
        }
        overlay.End();
        alone.End();
        EXPECT_EQ(overlay.Target(), alone.Target());
        if (c.Changed.isNull()) {
            EXPECT_EQ(overlay.Target().cacheKey(), before);
            ASSERT_TRUE(overlay.LastChange());
            EXPECT_EQ(overlay.LastChange()->Rect, changeBefore->Rect) << "the change of the frame before";
        } else {
            ASSERT_TRUE(overlay.LastChange());
            // From is the cacheKey the target had before this frame, so a holder of that state
            // needs to copy only Rect.
            EXPECT_EQ(overlay.LastChange()->From, before);
            EXPECT_EQ(overlay.LastChange()->Rect, c.Changed);
            EXPECT_NE(overlay.Target().cacheKey(), before);
        }
    }
    overlay.Begin(QSize(41, 30));
    overlay.End();
    EXPECT_FALSE(overlay.LastChange()) << "a target made anew";
}

TEST(OverlayTest, FillAndOutlineKeepTheirOwnColours) {
    Overlay overlay;
    overlay.Begin(QSize(100, 100));
    // The fill comes first and the 2-pixel outline over it on the same rectangle; each keeps its
    // own colour rather than taking the last one set.
    overlay.FillRoundedRect(QRectF(10, 10, 80, 80), 8, red);
    overlay.DrawRoundedRect(QRectF(10, 10, 80, 80), 8, blue, 2);
    overlay.End();
    const QImage& image = overlay.Target();
    EXPECT_EQ(image.pixel(50, 50), Stored(qRgba(255, 0, 0, 255)));
    EXPECT_EQ(image.pixel(50, 10), Stored(qRgba(0, 0, 255, 255))) << "the outline straddles the edge";
    // Pixel (10, 10) lies about 10.6 pixels from the corner arc's centre at (18, 18), beyond the
    // radius of 8 plus half the outline, so nothing covers it.
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0) << "the corner is rounded off";
}

TEST(OverlayTest, DashedLineAlternatesInStrokeWidths) {
    Overlay overlay;
    overlay.Begin(QSize(60, 10));
    overlay.DrawLine(QPointF(0, 5), QPointF(60, 5), black, 2, Stroke::Dashed);
    overlay.End();
    // Dashes of 4 × 2 pixels, gaps of 3 × 2: ink on 0-7, 14-21; none on 8-13, 22-27.
    for (int x : {1, 6, 15, 20}) {
        EXPECT_EQ(qAlpha(overlay.Target().pixel(x, 5)), 255) << x;
    }
    for (int x : {9, 12, 23, 26}) {
        EXPECT_EQ(qAlpha(overlay.Target().pixel(x, 5)), 0) << x;
    }
}

TEST(OverlayTest, ClipsNestAndFollowTheTransform) {
    Overlay overlay;
    overlay.Scale = 2;
    overlay.Begin(QSize(200, 200));
    overlay.SetTransform(QTransform::fromTranslate(10, 10));
    overlay.PushClip(QRectF(0, 0, 40, 40)); // pixels 20..99
    overlay.PushClip(QRectF(20, 20, 60, 60)); // pixels 60..179, inside the first: 60..99
    // Moved by (10, 10) and doubled, the fill spans pixels 0..200 each way, wider than every clip,
    // so its ink shows exactly the clip in force.
    overlay.FillRect(QRectF(-10, -10, 100, 100), red);
    // Ink gathers across fills in one frame, so after each PopClip the bounds grow to the next
    // clip out and, with none left, to the whole target.
    overlay.PopClip();
    EXPECT_EQ(InkBounds(overlay.Target()), QRect(QPoint(60, 60), QPoint(99, 99)));
    overlay.FillRect(QRectF(-10, -10, 100, 100), red);
    overlay.PopClip();
    EXPECT_EQ(InkBounds(overlay.Target()), QRect(QPoint(20, 20), QPoint(99, 99)));
    overlay.FillRect(QRectF(-10, -10, 100, 100), red);
    overlay.End();
    EXPECT_EQ(InkBounds(overlay.Target()), QRect(QPoint(0, 0), QPoint(199, 199)));
}

TEST(OverlayTest, CentredTextSitsInTheMiddle) {
    Overlay overlay;
    const QRectF box(20, 10, 200, 60);
    overlay.Begin(QSize(240, 80));
    overlay.DrawText("Tessarine", box, 14, black, 400, TextAlign::Center, ParagraphAlign::Center);
    overlay.End();
    const QRect ink = InkBounds(overlay.Target());
    ASSERT_FALSE(ink.isNull());
    // TextWidth measures the advance without drawing, so the ink is allowed to differ from it by 3
    // pixels.
    const float width = overlay.TextWidth("Tessarine", 14);
    EXPECT_NEAR(ink.width(), width, 3);
    EXPECT_NEAR(QRectF(ink).center().x(), box.center().x(), 1.5);
    // Ink of a line without descenders sits a little above the line box's middle.
    EXPECT_NEAR(QRectF(ink).center().y(), box.center().y(), 4);
}

TEST(OverlayTest, TextGoesWhereItsAlignmentsSay) {
    const QRectF box(20, 20, 200, 100);
    struct Case {
        const char* rule;
        TextAlign align;
        ParagraphAlign paragraph;
        bool nearLeft, nearRight, nearTop, nearBottom;
    };
    const Case cases[] = {
        {"leading, near", TextAlign::Leading, ParagraphAlign::Near, true, false, true, false},
        {"trailing, far", TextAlign::Trailing, ParagraphAlign::Far, false, true, false, true},
        {"centred across, near", TextAlign::Center, ParagraphAlign::Near, false, false, true, false},
    };
    for (const Case& c : cases) {
        Overlay overlay;
        overlay.Begin(QSize(240, 140));
        overlay.DrawText("Hold", box, 14, black, 400, c.align, c.paragraph);
        overlay.End();
        const QRect ink = InkBounds(overlay.Target());
        ASSERT_FALSE(ink.isNull()) << c.rule;
        // Near means within 4 pixels across and 12 down; the larger vertical margin allows for the
        // space above and below the ink within a line.
        EXPECT_EQ(ink.left() - box.left() < 4, c.nearLeft) << c.rule;
        EXPECT_EQ(box.right() - ink.right() < 4, c.nearRight) << c.rule;
        EXPECT_EQ(ink.top() - box.top() < 12, c.nearTop) << c.rule;
        EXPECT_EQ(box.bottom() - ink.bottom() < 12, c.nearBottom) << c.rule;
    }
}

TEST(OverlayTest, LongTextWrapsInsideTheWidthAndIsNotClipped) {
    Overlay overlay;
    const QString text = "one two three four five six seven eight nine ten";
    const QRectF box(10, 10, 90, 20);
    const float lineHeight = overlay.TextHeight("one", 13, 90);
    const float height = overlay.TextHeight(text, 13, 90);
    EXPECT_GE(height, 3 * lineHeight);
    EXPECT_FLOAT_EQ(std::fmod(height, lineHeight), 0) << "whole lines";

    overlay.Begin(QSize(120, 200));
    overlay.DrawText(text, box, 13, black);
    overlay.End();
    const QRect ink = InkBounds(overlay.Target());
    EXPECT_GE(ink.left(), 10);
    EXPECT_LE(ink.right(), 100);
    // The box is 20 DIPs high, yet ink reaches more than a line past its bottom: DrawText keeps
    // wrapped lines that overflow instead of cutting them.
    EXPECT_GT(ink.bottom(), box.bottom() + lineHeight) << "overflow stays visible";
}

TEST(OverlayTest, TextWidthCountsTrailingSpacesAndTheWidestLine) {
    Overlay overlay;
    // A newline makes the result the widest line rather than the sum of the lines.
    EXPECT_GT(overlay.TextWidth("ab  ", 13), overlay.TextWidth("ab", 13));
    EXPECT_FLOAT_EQ(overlay.TextWidth("wide line\nab", 13), overlay.TextWidth("wide line", 13));
    EXPECT_GT(overlay.TextWidth("ab", 13, 700), overlay.TextWidth("ab", 13, 400));
    EXPECT_FLOAT_EQ(overlay.TextWidth("", 13), 0);
}

// The toolbar, sheets and label texts are sized in DIPs whatever DPI the desktop states. Also run
// with QT_FONT_DPI=144.
TEST(OverlayTest, TextKeepsItsPixelSizeAtAnyDesktopDpi) {
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        Overlay overlay;
        overlay.Scale = scale;
        // The target grows with Scale while the box stays in DIPs, so the ink is compared with a
        // font of 20 × scale pixels, which no DPI setting affects.
        overlay.Begin(QSize(400, 120) * int(scale));
        overlay.DrawText("HIH", QRectF(10, 10, 380, 100), 20, black, 400);
        overlay.End();
        const QRect ink = InkBounds(overlay.Target());
        const QRect reference = ReferenceInk(Fonts::Ui, int(20 * scale), "HIH");
        ASSERT_FALSE(ink.isNull());
        EXPECT_NEAR(ink.height(), reference.height(), 2);
        EXPECT_NEAR(ink.width(), reference.width(), 2);
    }
    QFont font(Fonts::Ui);
    font.setPixelSize(20);
    font.setHintingPreference(QFont::PreferNoHinting);
    Overlay overlay;
    // TextWidth at 20 DIPs must agree with Qt's advance for the same family at 20 pixels,
    // unhinted, to within half a pixel.
    EXPECT_NEAR(overlay.TextWidth("Make a Disk", 20), QFontMetricsF(font).horizontalAdvance("Make a Disk"), 0.5);
}

TEST(OverlayTest, StandInFontsAreInstalled) {
    for (const char* family : {Fonts::Ui, Fonts::Icons, Fonts::Hand, Fonts::Mono}) {
        EXPECT_TRUE(Overlay::FontExists(family)) << family;
        EXPECT_EQ(QRawFont::fromFont(Fonts::Make(family, 12, 400)).familyName(), family)
            << "no substitute font";
    }
    EXPECT_FALSE(Overlay::FontExists("No Such Family 7f3a"));
}

TEST(OverlayTest, EveryIconDrawsAGlyphOfTheIconFont) {
    const QRawFont icons = QRawFont::fromFont(Fonts::Make(Fonts::Icons, 16, 400));
    Overlay overlay;
    for (const IconGlyph& entry : Fonts::IconTable()) {
        // Each entry maps a Named code to an InFont code; the icon font must hold the latter, and
        // DrawIcon given the former must ink it.
        EXPECT_TRUE(icons.supportsCharacter(entry.InFont)) << std::hex << uint32_t(entry.InFont);

        const QRectF box(4, 4, 32, 32);
        overlay.Begin(QSize(40, 40));
        overlay.DrawIcon(entry.Named, box, 16, black);
        overlay.End();
        const QRect ink = InkBounds(overlay.Target());
        ASSERT_FALSE(ink.isNull()) << std::hex << uint32_t(entry.Named);
        // toAlignedRect of (4, 4, 32, 32) is pixels 4..35; the glyph must fit there and be centred
        // on (20, 20) to within 3 pixels.
        EXPECT_TRUE(box.toAlignedRect().contains(ink)) << std::hex << uint32_t(entry.Named);
        EXPECT_NEAR(QRectF(ink).center().x(), box.center().x(), 3) << std::hex << uint32_t(entry.Named);
        EXPECT_NEAR(QRectF(ink).center().y(), box.center().y(), 3) << std::hex << uint32_t(entry.Named);
    }
}

TEST(OverlayTest, TexturesAreStretchedCutAndFaded) {
    // 2 × 2 texture, premultiplied B, G, R, A: red, green / blue, white.
    Tessarine::Win::Scene::Texture texture(2, 2, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255});
    struct Case {
        const char* rule;
        std::optional<QRectF> source;
        float opacity;
        QPoint at;
        QRgb expected;
    };
    // With no source the 2 × 2 texture is stretched whole over 40 × 40, each texel covering a
    // 20-pixel quadrant, so (2, 2), (37, 2) and (2, 37) read red, green and blue; opacity 0.5 on
    // red gives 127.5 in both red and alpha of the premultiplied pixel, within 1 of 128.
    const Case cases[] = {
        {"top left", std::nullopt, 1, {2, 2}, qRgba(255, 0, 0, 255)},
        {"top right", std::nullopt, 1, {37, 2}, qRgba(0, 255, 0, 255)},
        {"bottom left", std::nullopt, 1, {2, 37}, qRgba(0, 0, 255, 255)},
        {"a source texel fills the rectangle", QRectF(1, 1, 1, 1), 1, {37, 2}, qRgba(255, 255, 255, 255)},
        {"opacity fades", QRectF(0, 0, 1, 1), 0.5f, {20, 20}, qRgba(128, 0, 0, 128)},
    };
    Overlay overlay;
    for (const Case& c : cases) {
        overlay.Begin(QSize(40, 40));
        overlay.DrawTexture(texture, QRectF(0, 0, 40, 40), c.source, c.opacity);
        overlay.End();
        EXPECT_TRUE(TestPixels::Near(overlay.Target().pixel(c.at), c.expected, 1)) << c.rule;
    }

    std::vector<uint8_t> black(16, 0);
    for (size_t i = 3; i < black.size(); i += 4) {
        black[i] = 255;
    }
    // SetPixels changes the same Texture object, so the next DrawTexture must see its new bytes
    // rather than the ones drawn before.
    texture.SetPixels(black);
    overlay.Begin(QSize(40, 40));
    overlay.DrawTexture(texture, QRectF(0, 0, 40, 40));
    overlay.End();
    EXPECT_EQ(overlay.Target().pixel(2, 2), qRgba(0, 0, 0, 255)) << "changed pixels show at once";
}
