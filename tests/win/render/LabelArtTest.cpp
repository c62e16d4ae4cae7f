/*
 * Tests LabelArt's drawing helpers on 320 × 320 canvases. The tests cover the fresh ruled paper,
 * round-ended ink strokes, the coloured band, word measuring and greedy wrapping, exact quarter
 * turns, centred and turned words and pictures, downscaling, and the conversion between BGRA
 * textures and three-byte RGB labels. Results are read back from Canvas::Image or a texture and
 * checked with the InkBounds, ReferenceInk and Near helpers. SampleLabels also writes PNG files
 * for people to look at, and checks that each one reloads to identical pixels.
 */
#include "win/render/LabelArt.h"

#include "win/render/Canvas.h"
#include "win/render/Fonts.h"
#include "win/scene/Texture.h"
#include "Pixels.h"

#include <QCoreApplication>
#include <QDir>
#include <QFont>
#include <QPainter>

#include <gtest/gtest.h>

#include <numbers>

using namespace Tessarine::Win::Render;
using Tessarine::Win::Scene::Texture;
using TestPixels::InkBounds;
using TestPixels::ReferenceInk;
using TestPixels::Near;

namespace {

constexpr double pi = std::numbers::pi;

// Texture pixels are laid out blue, green, red, alpha; the colour is taken as already
// premultiplied and copied into every pixel unchanged.
std::shared_ptr<Texture> Solid(int width, int height, QRgb premultiplied) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = uint8_t(qBlue(premultiplied));
        pixels[i + 1] = uint8_t(qGreen(premultiplied));
        pixels[i + 2] = uint8_t(qRed(premultiplied));
        pixels[i + 3] = uint8_t(qAlpha(premultiplied));
    }
    return std::make_shared<Texture>(width, height, std::move(pixels));
}

// Turns 0xRRGGBB into an opaque QRgb to compare with image pixels.
QRgb Rgb(uint32_t rgb) { return qRgb(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF); }

// A word far wider than a block, in the handwriting font at size 20.
const QString wideWord = "Wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww";

} // namespace

TEST(LabelArtTest, FreshLabelIsPaperWithThreeRules) {
    constexpr uint32_t paper = 0xF4E9C8;
    Canvas canvas;
    LabelArt::FreshLabel(canvas, paper);
    const auto rgb = LabelArt::ToRgb(*canvas.ToTexture());
    // Rules are the paper mixed with 22 % of a dark ink colour; for the red channel, 0xF4 × 0.78 +
    // 0x28 × 0.22 = 190.32 + 8.8 = 199.12, which rounds to 199.
    auto blend = [](int p, int r) { return int(std::lround(p * 0.78 + r * 0.22)); };
    const QRgb rule = qRgb(blend(0xF4, 0x28), blend(0xE9, 0x32), blend(0xC8, 0x46));
    int ruled = 0;
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 320; ++x) {
            const uint8_t* p = &rgb[(size_t(y) * 320 + size_t(x)) * 3];
            // The rules lie on rows 169, 215 and 261 from column 22 to 297 inclusive, which is 276
            // pixels each, hence the 3 × 276 at the end.
            const bool onRule = (y == 169 || y == 215 || y == 261) && x >= 22 && x <= 297;
            const QRgb expected = onRule ? rule : Rgb(paper);
            // A tolerance of 1 allows for rounding in the blend.
            ASSERT_TRUE(Near(qRgb(p[0], p[1], p[2]), expected, 1)) << x << "," << y;
            ruled += onRule;
        }
    }
    EXPECT_EQ(ruled, 3 * 276);
}

TEST(LabelArtTest, ZeroLengthSegmentLeavesARoundDot) {
    Canvas canvas;
    // The point sits at a pixel centre and the pen is thick, so the dot is expected to be a disc
    // of radius 4 covering pixels 96 to 104.
    LabelArt::InkSegment(canvas, QPointF(100.5, 100.5), QPointF(100.5, 100.5), 0x1A3A8A, true);
    const QImage& image = canvas.Image();
    EXPECT_EQ(image.pixel(100, 100), qRgba(0x1A, 0x3A, 0x8A, 255));
    EXPECT_EQ(qAlpha(image.pixel(103, 100)), 255) << "radius 4";
    EXPECT_EQ(qAlpha(image.pixel(105, 100)), 0);
    // Pixel (103, 103) has its centre 3√2 ≈ 4.24 from the dot's centre, which is outside a
    // radius-4 disc but inside a square.
    EXPECT_LT(qAlpha(image.pixel(103, 103)), 128) << "round, not square";
    EXPECT_EQ(InkBounds(image), QRect(QPoint(96, 96), QPoint(104, 104)));
}

TEST(LabelArtTest, SegmentHasRoundEndsAndItsWidth) {
    struct Case {
        bool thick;
        int halfWidth;
    };
    // A thick stroke has half width 4 and a thin one half width 1.
    for (const Case& c : {Case{true, 4}, Case{false, 1}}) {
        Canvas canvas;
        LabelArt::InkSegment(canvas, QPointF(50, 50.5), QPointF(150, 50.5), 0x000000, c.thick);
        const QRect ink = InkBounds(canvas.Image());
        EXPECT_NEAR(ink.left(), 50 - c.halfWidth - 1, 1) << c.thick;
        EXPECT_NEAR(ink.right(), 150 + c.halfWidth, 1) << c.thick;
        EXPECT_EQ(qAlpha(canvas.Image().pixel(100, 50)), 255) << c.thick;
        // Two pixels past the half width, the row must be clear of ink.
        EXPECT_EQ(qAlpha(canvas.Image().pixel(100, 50 + c.halfWidth + 2)), 0) << c.thick;
    }
}

TEST(LabelArtTest, BandFillsRows58To72Only) {
    constexpr uint32_t paper = 0xFFFFFF, band = 0x2E7D32, text = 0xFFEB3B;
    Canvas canvas;
    LabelArt::FreshLabel(canvas, paper);
    LabelArt::DrawBand(canvas, "disk one", band, text);
    const QImage& image = canvas.Image();
    // Columns 0, 5 and 319 take in both edges of the strip and a point to the left of where the
    // letters begin.
    for (int x : {0, 5, 319}) {
        EXPECT_EQ(image.pixel(x, 57), Rgb(paper)) << x;
        EXPECT_EQ(image.pixel(x, 73), Rgb(paper)) << x;
        for (int y = 58; y <= 72; ++y) {
            EXPECT_EQ(image.pixel(x, y), Rgb(band)) << x << "," << y;
        }
    }
    // The letters are in the strip, in the text colour, from x 8 on.
    QRect letters;
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 320; ++x) {
            // The tolerance also counts antialiased letter pixels whose colour is close to the
            // text colour.
            if (Near(image.pixel(x, y), Rgb(text), 40)) {
                letters |= QRect(x, y, 1, 1);
            }
        }
    }
    ASSERT_FALSE(letters.isNull());
    EXPECT_GE(letters.top(), 58);
    EXPECT_LE(letters.bottom(), 72);
    EXPECT_NEAR(letters.left(), 8, 2);
}

TEST(LabelArtTest, MeasureGivesLinePitchAndBlockWidth) {
    struct Case {
        const char* rule;
        QString text;
        float size;
        double height;
    };
    // Height is the number of lines times the rounded line pitch: 20 × 1.08 = 21.6 rounds to 22,
    // so three wrapped lines give 66, and 25 × 1.08 gives exactly 27.
    const Case cases[] = {
        {"size 20: 21.6 rounds to 22", "hello", 20, 22},
        {"size 25: 27", "hello", 25, 27},
        {"three lines at size 20", wideWord + " " + wideWord + " " + wideWord, 20, 66},
        {"no words still take one line", "   ", 20, 22},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LabelArt::Measure(c.text, c.size).height(), c.height) << c.rule;
    }
    // Empty text has zero width, yet blank text still takes one line of height.
    EXPECT_EQ(LabelArt::Measure("", 20).width(), 0);
    // A word wider than the block has its width clamped to WordsWidth instead of overflowing.
    EXPECT_EQ(LabelArt::Measure(wideWord, 20).width(), LabelArt::WordsWidth) << "squeezed to the block";
    // A doubled space collapses, so both strings measure the same.
    EXPECT_EQ(LabelArt::Measure("two  words", 20), LabelArt::Measure("two words", 20));
    EXPECT_GT(LabelArt::Measure("two words", 20).width(), LabelArt::Measure("two", 20).width());
}

// Labels travel with their disks: the words burnt into one are the same pixels on every desktop.
// Also run with QT_FONT_DPI=144.
TEST(LabelArtTest, WordsKeepTheirPixelSizeAtAnyDesktopDpi) {
    // At each size, the ink must match to within 2 pixels what ReferenceInk reports for
    // Fonts::Hand at that pixel size, so a change in desktop DPI must not change the drawn size.
    for (const float size : {20.0f, 30.0f}) {
        SCOPED_TRACE(size);
        Canvas canvas;
        {
            // The painter lives only inside the braces, and the canvas is inspected after it is
            // gone.
            Canvas::Painter painter(canvas);
            LabelArt::DrawWords(painter, "HIH", size, 0x000000, QPointF(160, 200), 0);
        }
        const QRect ink = InkBounds(canvas.Image());
        const QRect reference = ReferenceInk(Fonts::Hand, int(size), "HIH");
        ASSERT_FALSE(ink.isNull());
        ASSERT_FALSE(reference.isNull());
        EXPECT_NEAR(ink.height(), reference.height(), 2);
        EXPECT_NEAR(ink.width(), reference.width(), 2);
    }
    EXPECT_EQ(LabelArt::Measure("hello", 20).height(), 22);
    EXPECT_EQ(LabelArt::Measure(wideWord, 20).width(), LabelArt::WordsWidth);
}

TEST(LabelArtTest, LinesWrapGreedilyAtSpaces) {
    // Ten units per character, so widths are easy to reason about.
    const LabelArt::WidthFunction width = [](const QString& s) { return 10.0 * double(s.size()); };
    struct Case {
        const char* rule;
        QString text;
        double maxWidth;
        std::vector<QString> lines;
    };
    // At ten units per character, "aa bb" measures exactly 50 and fits a maxWidth of 50, while
    // "dddddddd" measures 80 and still gets a line of its own rather than being split.
    const Case cases[] = {
        {"a line may fill the width exactly", "aa bb cc", 50, {"aa bb", "cc"}},
        {"a long word keeps a line of its own", "cc dddddddd e", 50, {"cc", "dddddddd", "e"}},
        {"runs of spaces collapse", "  a   b  ", 100, {"a b"}},
        {"tabs and line breaks stay inside words", "a\tb c\nd", 100, {"a\tb c\nd"}},
        {"nothing but spaces gives no lines", "    ", 100, {}},
        {"empty text gives no lines", "", 100, {}},
    };
    for (const Case& c : cases) {
        // Only spaces separate words; tabs and newlines are kept as ordinary characters.
        EXPECT_EQ(LabelArt::Lines(c.text, width, c.maxWidth), c.lines) << c.rule;
    }
}

TEST(LabelArtTest, QuarterTurnsAreExact) {
    struct Case {
        const char* rule;
        double angle;
        double cos, sin;
    };
    // Turn must give exact 0 and ±1 for angles that reduce to a multiple of π/2, including after
    // reduction by whole turns, and for angles within 1e-5 rad of one, which is about 0.00057°.
    const Case cases[] = {
        {"0", 0, 1, 0},
        {"π/2", pi / 2, 0, 1},
        {"π", pi, -1, 0},
        {"−π/2", -pi / 2, 0, -1},
        {"3π/2 reduces to −π/2", 3 * pi / 2, 0, -1},
        {"π/2 + 4π", pi / 2 + 4 * pi, 0, 1},
        {"−π", -pi, -1, 0},
        {"2π", 2 * pi, 1, 0},
        {"within a thousandth of a degree", 1e-5, 1, 0},
        {"0.01 is computed", 0.01, std::cos(0.01f), std::sin(0.01f)},
    };
    for (const Case& c : cases) {
        const QTransform t = LabelArt::Turn(float(c.angle), QPointF(160, 100));
        // 0.01 rad is not snapped, so it is compared within 1e-7 against float cosine and sine.
        if (c.angle == 0.01) {
            EXPECT_NEAR(t.m11(), c.cos, 1e-7) << c.rule;
            EXPECT_NEAR(t.m12(), c.sin, 1e-7) << c.rule;
        } else {
            EXPECT_EQ(t.m11(), c.cos) << c.rule;
            EXPECT_EQ(t.m12(), c.sin) << c.rule;
            EXPECT_EQ(t.m21(), -c.sin) << c.rule;
            EXPECT_EQ(t.m22(), c.cos) << c.rule;
        }
        // The origin maps to the given point, so Turn rotates about the origin and then moves the
        // origin to that point.
        EXPECT_EQ(t.map(QPointF(0, 0)), QPointF(160, 100)) << c.rule;
    }
}

TEST(LabelArtTest, WordsAreCentredAndTurned) {
    struct Case {
        const char* rule;
        float angle;
        bool upright; // the block is wider than tall
    };
    for (const Case& c : {Case{"level", 0, true}, Case{"upside down", float(pi), true},
                          Case{"quarter turn", float(pi / 2), false}}) {
        Canvas canvas;
        {
            Canvas::Painter painter(canvas);
            LabelArt::DrawWords(painter, "Hello there", 30, 0x000000, QPointF(160, 200), c.angle);
            // DrawWords must restore the painter's world transform after drawing turned text.
            EXPECT_TRUE(painter.worldTransform().isIdentity()) << c.rule;
        }
        const QRect ink = InkBounds(canvas.Image());
        ASSERT_FALSE(ink.isNull()) << c.rule;
        EXPECT_NEAR(QRectF(ink).center().x(), 160, 8) << c.rule;
        EXPECT_NEAR(QRectF(ink).center().y(), 200, 8) << c.rule;
        // The wide text block stays wider than tall when turned by 0 or π and becomes taller than
        // wide after a quarter turn.
        EXPECT_EQ(ink.width() > ink.height(), c.upright) << c.rule;
    }
}

TEST(LabelArtTest, OverlongWordIsSqueezedFromItsLeftEnd) {
    Canvas canvas;
    {
        Canvas::Painter painter(canvas);
        // The squeezed word must stay within the 292-pixel block, 146 either side of its centre at
        // 160, with 3 pixels of slack; a width over 270 shows it was compressed rather than cut
        // off.
        LabelArt::DrawWords(painter, wideWord, 20, 0x000000, QPointF(160, 160), 0);
        // If this blank text drew anything, ink near y 40 would pull the ink box's top above row
        // 120.
        LabelArt::DrawWords(painter, "   ", 20, 0x000000, QPointF(160, 40), 0);
    }
    const QRect ink = InkBounds(canvas.Image());
    EXPECT_GE(ink.left(), 160 - 146 - 3);
    EXPECT_LE(ink.right(), 160 + 146 + 3);
    EXPECT_GT(ink.width(), 270) << "squeezed, not cut";
    EXPECT_GT(ink.top(), 120) << "blank words draw nothing";
}

TEST(LabelArtTest, PictureIsPlacedAndTurned) {
    // Left half red, right half blue.
    auto picture = Solid(100, 50, qRgba(255, 0, 0, 255));
    std::vector<uint8_t> pixels = picture->Pixels();
    for (int y = 0; y < 50; ++y) {
        for (int x = 50; x < 100; ++x) {
            uint8_t* p = &pixels[(size_t(y) * 100 + size_t(x)) * 4];
            // Byte 0 is blue and byte 2 is red, so the right half becomes opaque blue; alpha is
            // already 255.
            p[0] = 255, p[2] = 0;
        }
    }
    picture->SetPixels(pixels);
    const QImage bitmap = LabelArt::Bitmap(*picture);
    struct Case {
        const char* rule;
        float angle;
        QPoint red, blue;
    };
    // The 100 × 50 picture is centred at (160, 160), so points 30 pixels either side of the centre
    // fall in each half; with y pointing down, a turn of π/2 moves the left half up.
    const Case cases[] = {
        {"level", 0, {130, 160}, {190, 160}},
        {"upside down", float(pi), {190, 160}, {130, 160}},
        {"quarter turn: left goes up", float(pi / 2), {160, 130}, {160, 190}},
    };
    for (const Case& c : cases) {
        Canvas canvas;
        {
            Canvas::Painter painter(canvas);
            LabelArt::DrawPicture(painter, bitmap, QPointF(160, 160), QSizeF(100, 50), c.angle);
        }
        EXPECT_EQ(canvas.Image().pixel(c.red), qRgba(255, 0, 0, 255)) << c.rule;
        EXPECT_EQ(canvas.Image().pixel(c.blue), qRgba(0, 0, 255, 255)) << c.rule;
    }
}

TEST(LabelArtTest, DownscaleSizes) {
    struct Case {
        const char* rule;
        int width, height, limit;
        int expectedWidth, expectedHeight;
    };
    // The longer side becomes the limit and the shorter side is scaled down and truncated, but
    // never below 1: 767 × 1000 / 1023 ≈ 749.8 gives 749, 299 × 100 / 300 ≈ 99.7 gives 99, and 3 ×
    // 7 / 1000 gives 1.
    const Case cases[] = {
        {"halves", 100, 50, 40, 40, 20},
        {"a thin picture keeps one pixel", 1000, 1, 10, 10, 1},
        {"tall", 3, 1000, 7, 1, 7},
        {"the longer side lands exactly on the limit", 300, 299, 100, 100, 99},
        {"odd factor", 1023, 767, 1000, 1000, 749},
    };
    for (const Case& c : cases) {
        const auto result = LabelArt::Downscale(Solid(c.width, c.height, qRgba(40, 80, 120, 255)), c.limit);
        EXPECT_EQ(result->Width(), c.expectedWidth) << c.rule;
        EXPECT_EQ(result->Height(), c.expectedHeight) << c.rule;
        const QImage view = LabelArt::View(*result);
        EXPECT_TRUE(Near(view.pixel(view.width() / 2, view.height() / 2), qRgba(40, 80, 120, 255), 1)) << c.rule;
    }
    const auto fits = Solid(100, 50, qRgba(0, 0, 0, 255));
    // A texture that already fits, including one whose longer side equals the limit, is returned
    // as the same shared pointer; a limit of 0 throws.
    EXPECT_EQ(LabelArt::Downscale(fits, 200), fits) << "the very same texture";
    EXPECT_EQ(LabelArt::Downscale(fits, 100), fits);
    EXPECT_THROW(LabelArt::Downscale(fits, 0), std::invalid_argument);
}

TEST(LabelArtTest, RgbConversions) {
    std::vector<uint8_t> label(LabelArt::RgbBytes);
    for (size_t i = 0; i < label.size(); ++i) {
        // Adding i >> 11 keeps the pattern from repeating every 256 bytes, so a swapped channel
        // would show as a mismatch.
        label[i] = uint8_t(i * 7 + (i >> 11));
    }
    const auto texture = LabelArt::FromRgb(label);
    EXPECT_EQ(LabelArt::ToRgb(*texture), label);
    // Pixel (5, 2) is bytes 3 × (2 × 320 + 5) of the label, B, G, R, A in the texture.
    const size_t i = 2 * 320 + 5;
    EXPECT_EQ(texture->Pixels()[4 * i], label[3 * i + 2]);
    EXPECT_EQ(texture->Pixels()[4 * i + 2], label[3 * i]);
    EXPECT_EQ(texture->Pixels()[4 * i + 3], 255);

    // 300,000 bytes is 100,000 whole pixels, so pixel 99,999 is the last one filled from the
    // label.
    const auto shortLabel = LabelArt::FromRgb(std::span(label).first(300000));
    EXPECT_EQ(shortLabel->Pixels()[4 * 99999 + 3], 255);
    EXPECT_EQ(shortLabel->Pixels()[4 * 100000 + 3], 0) << "past a short label stays transparent";

    struct Bad {
        const char* rule;
        int width, height;
    };
    // ToRgb accepts only a texture of exactly 320 × 320.
    for (const Bad& b : {Bad{"too small", 319, 320}, Bad{"too tall", 320, 321}, Bad{"empty", 0, 0}}) {
        EXPECT_THROW(LabelArt::ToRgb(*Solid(b.width, b.height, 0)), std::invalid_argument) << b.rule;
    }
}

// Writes labels for people to look at to label-samples/ beside the test program.
TEST(LabelArtTest, SampleLabels) {
    const QString folder = QCoreApplication::applicationDirPath() + "/label-samples";
    ASSERT_TRUE(QDir().mkpath(folder));
    auto save = [&](const Canvas& canvas, const char* name) {
        const auto texture = canvas.ToTexture();
        const auto png = texture->ToPng();
        QFile file(folder + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()));
        file.close();
        // Reloading the saved PNG must give identical bytes, so the file loses nothing from the
        // canvas.
        const auto reread = Texture::Load(png);
        ASSERT_TRUE(reread);
        EXPECT_EQ(reread->Pixels(), texture->Pixels()) << name;
    };

    Canvas ink;
    LabelArt::FreshLabel(ink, 0xFBF6E9);
    const QPointF spiral[] = {{160, 150}, {175, 160}, {170, 185}, {145, 190}, {130, 165}, {140, 135}, {175, 125}, {200, 150}};
    // A zero-length thick segment puts a round dot at the spiral's start; the strokes after it
    // alternate thin and thick, with thick on even i.
    LabelArt::InkSegment(ink, spiral[0], spiral[0], 0x1F3A93, true);
    for (size_t i = 1; i < std::size(spiral); ++i) {
        LabelArt::InkSegment(ink, spiral[i - 1], spiral[i], 0x1F3A93, i % 2 == 0);
    }
    save(ink, "fresh-with-ink.png");

    Canvas words;
    LabelArt::FreshLabel(words, 0xFFF8DC);
    LabelArt::DrawBand(words, "Summer letters", 0x264653, 0xF4F1DE);
    {
        Canvas::Painter painter(words);
        const QSizeF first = LabelArt::Measure("Dear Ada,", 40);
        // DrawWords centres its block on the point, so adding half the measured size to (14, 85)
        // puts the block's top-left corner there.
        LabelArt::DrawWords(painter, "Dear Ada,", 40, 0x1D3557, QPointF(14 + first.width() / 2, 85 + first.height() / 2), 0);
        const QString body = "here are the photographs from the lake and the recipe you asked for";
        const QSizeF second = LabelArt::Measure(body, 28);
        LabelArt::DrawWords(painter, body, 28, 0x1D3557,
                            QPointF(14 + second.width() / 2, 85 + first.height() + 4 + second.height() / 2), -0.05f);
        const QSizeF back = LabelArt::Measure("from Tom", 20);
        // Turned by π and centred half a block left of 310 and half a block above 58, the
        // back-flap text ends at x 310 and at row 58, where the band begins.
        LabelArt::DrawWords(painter, "from Tom", 20, 0xC0392B, QPointF(310 - back.width() / 2, 58 - back.height() / 2), float(pi));
    }
    save(words, "words-band-and-back-flap.png");

    Canvas picture;
    LabelArt::FreshLabel(picture, 0xEAF4F4);
    std::vector<uint8_t> gradient(size_t(200) * 120 * 4);
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 200; ++x) {
            uint8_t* p = &gradient[(size_t(y) * 200 + size_t(x)) * 4];
            // Blue falls and red rises down the rows while green rises across the columns; 2 × 119
            // = 238 still fits in a byte.
            p[0] = uint8_t(255 - y * 2), p[1] = uint8_t(x), p[2] = uint8_t(y * 2), p[3] = 255;
        }
    }
    // 200 × 120 with a limit of 150 becomes 150 × 90, the same size the picture is drawn at.
    const auto photo = LabelArt::Downscale(std::make_shared<Texture>(200, 120, gradient), 150);
    {
        Canvas::Painter painter(picture);
        LabelArt::DrawPicture(painter, LabelArt::Bitmap(*photo), QPointF(160, 190), QSizeF(150, 90), 0.2f);
    }
    save(picture, "picture.png");
}
