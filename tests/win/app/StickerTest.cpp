/*
 * Checks that a Sticker's layers render as a full redraw would, that words, pictures and ink land
 * where the label's front and back flap expect, and that the sidecar file saves and loads. The
 * helpers in the first anonymous namespace build solid and shaded textures and redraw every layer
 * from scratch for comparison. The second namespace writes sidecar bytes field by field, so tests
 * can compare Save against a separate encoding and feed Load broken data. Tests treat the label as
 * 320 by 320 pixels, with rows 0 to 57 as the back flap and rows 73 to 319 as the front. Every
 * refused Load must leave the sticker flat and its Changes count untouched.
 */
#include "win/app/Sticker.h"

#include "app/library/Stationery.h"
#include "core/Crypto.h"
#include "win/render/Canvas.h"
#include "win/render/LabelArt.h"
#include "win/render/Pixels.h"
#include "win/scene/Texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

using namespace Tessarine::Win::App;
using Tessarine::Win::Render::LabelArt;
using Tessarine::Win::Scene::Texture;

namespace {

// Colours are written as 0xRRGGBB, the form that InkColour, PaperColour and Words::Colour are
// compared in; Opaque turns them into QRgb for pixel checks.
constexpr uint32_t paleYellow = 0xF5E08A;
constexpr uint32_t red = 0xC0392B;

// Writes bytes in blue, green, red, alpha order with alpha always 255, and the rendering checks
// rely on that order: a texture of qRgb(0, 128, 255) must come out as that colour.
std::shared_ptr<Texture> Solid(int width, int height, QRgb colour) {
    // Multiplying in size_t keeps the byte count in size_t rather than in an int product.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = uint8_t(qBlue(colour));
        pixels[i + 1] = uint8_t(qGreen(colour));
        pixels[i + 2] = uint8_t(qRed(colour));
        pixels[i + 3] = 255;
    }
    return std::make_shared<Texture>(width, height, std::move(pixels));
}

// Splits a 0xRRGGBB value into its three channels and adds full alpha; for example, 0x102030 gives
// qRgb(16, 32, 48).
QRgb Opaque(uint32_t rgb) { return qRgb(int(rgb >> 16 & 0xFF), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)); }

// The rendered label as an image that owns its pixels.
QImage Rendered(const Sticker& sticker) { return LabelArt::Bitmap(*sticker.Render()); }

// Pixels in the rectangle whose colour is near the given one.
int CountNear(const QImage& image, QRect area, QRgb colour, int tolerance = 40) {
    // Both loops run up to bottom() and right() inclusive, which QRect puts at top + height − 1
    // and left + width − 1, so QRect(0, 73, 320, 10) covers rows 73 to 82.
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            count += TestPixels::Near(image.pixel(x, y), colour, tolerance) ? 1 : 0;
        }
    }
    return count;
}

// With no argument the label is blank on paleYellow, the paper that several tests then look for in
// rendered pixels.
std::vector<uint8_t> BlankLabel(uint32_t paper = paleYellow) { return Stationery::BlankLabel(paper); }

// A picture with smooth shading, so that scaling and turning it shows in every pixel.
std::shared_ptr<Texture> Shaded(int width, int height, int seed) {
    // Channel 0 rises across the width and channel 1 down the height, while the seed shifts
    // channel 2, so swapping in a texture of the same size with another seed changes its pixels,
    // which the step-by-step test needs.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            p[0] = uint8_t(x * 255 / width);
            p[1] = uint8_t(y * 255 / height);
            p[2] = uint8_t(seed * 60 + (x + y) % 50);
            p[3] = 255;
        }
    }
    return std::make_shared<Texture>(width, height, std::move(pixels));
}

// The label as its layers define it: a blank picture, the base drawn on it, then every layer bottom
// first, all in one go.
QImage AllAtOnce(const Sticker& sticker) {
    // A 320 by 320 premultiplied image, the label's size, starts fully transparent so that the
    // base decides every pixel it covers.
    QImage image(320, 320, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own block, so it has finished with the image before the image
        // is returned.
        Tessarine::Win::Render::Canvas::Painter painter(image);
        painter.drawImage(QPointF(0, 0), sticker.Canvas.Image());
        // Layers are drawn in vector order with index 0 first, so later layers cover earlier ones.
        for (const auto& layer : sticker.Layers) {
            const QPointF centre(layer->X, layer->Y);
            // An ink layer's canvas spans the whole label and is drawn at the origin; its X, Y,
            // Rotation and Scale play no part here.
            if (const auto* ink = dynamic_cast<const Sticker::Ink*>(layer.get())) {
                painter.drawImage(QPointF(0, 0), ink->Canvas.Image());
            } else if (const auto* picture = dynamic_cast<const Sticker::Picture*>(layer.get())) {
                // Pictures are drawn centred on X, Y at the layer's Size() and turned by Rotation.
                LabelArt::DrawPicture(painter, LabelArt::View(*picture->Texture), centre, picture->Size(),
                                      layer->Rotation);
            } else if (const auto* words = dynamic_cast<const Sticker::Words*>(layer.get())) {
                // Words are drawn at their font size multiplied by the layer's Scale, centred on
                // X, Y and turned by Rotation.
                LabelArt::DrawWords(painter, words->Text, words->FontSize * words->Scale, words->Colour,
                                    centre, layer->Rotation);
            }
        }
    }
    return image;
}

// Counts pixels that differ at all. It walks only a's size, so both images must be the same size,
// as two renders of one sticker are.
int PixelsApart(const QImage& a, const QImage& b) {
    int apart = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            apart += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return apart;
}

} // namespace

// Rendering after every step of an edit, as the editor does after every pointer move, shows exactly
// what drawing all the layers at once shows, whichever layer the step changed.
TEST(StickerTest, RenderedAfterEveryStepShowsWhatTheLayersDrawnAtOnceShow) {
    Sticker sticker(BlankLabel());
    // These hold pointers to layers that the steps create, so that later steps can change those
    // layers directly.
    Sticker::Layer* first = nullptr;
    Sticker::Layer* words = nullptr;
    Sticker::Layer* dragged = nullptr;
    // Each step names the rule it checks and holds a change. The steps run in order on one shared
    // sticker, so each builds on what the steps before it left.
    const struct Step {
        const char* rule;
        std::function<void()> change;
    } steps[] = {
        {"a picture goes on, small",
         [&] {
             sticker.AddPicture(Shaded(64, 48, 1));
             // AddPicture selects the new layer, so Selected is the picture just added.
             first = sticker.Selected;
             first->Scale = 0.4f;
         }},
        {"words go on above it",
         [&] {
             sticker.AddFrontWords("Hello there");
             words = sticker.Selected;
         }},
        {"a stroke starts a layer of ink on top", [&] { sticker.DrawTo(QPointF(30, 150)); }},
        {"the stroke goes on", [&] { sticker.DrawTo(QPointF(60, 160)); }},
        {"and on", [&] { sticker.DrawTo(QPointF(90, 140)); }},
        {"a second stroke on the same ink",
         [&] {
             // Clearing LastPoint ends the first stroke, so the next DrawTo starts fresh at (200,
             // 250) instead of joining from (90, 140); ink is still the top layer, so the stroke
             // stays on it.
             sticker.LastPoint.reset();
             sticker.Thick = true;
             sticker.DrawTo(QPointF(200, 250));
             sticker.DrawTo(QPointF(250, 230));
         }},
        {"the words under the ink change colour",
         [&] {
             // The words lie under the ink, so this checks that a change beneath another layer
             // still reaches the render.
             static_cast<Sticker::Words&>(*words).Colour = 0x1F4FD1;
             sticker.Touch();
         }},
        {"the picture at the bottom moves", [&] { first->X += 20; }},
        {"the picture at the bottom turns and grows",
         [&] {
             // Turning and scaling together change the picture's corners, not only its place.
             first->Rotation = 0.7f;
             first->Scale = 0.6f;
         }},
        {"the picture at the bottom gets new pixels",
         [&] { dynamic_cast<Sticker::Picture&>(*first).Texture->SetPixels(Shaded(64, 48, 4)->Pixels()); }},
        {"the top edge is written into the base",
         [&] { LabelArt::DrawBand(sticker.Canvas, "along the top", sticker.PaperColour, red); }},
        {"a picture goes on top",
         [&] {
             sticker.AddPicture(Shaded(40, 40, 2));
             dragged = sticker.Selected;
         }},
        {"the top picture is dragged", [&] { dragged->X -= 7.5f; }},
        {"and dragged on", [&] { dragged->Y += 11.25f; }},
        {"the top picture gets new pixels",
         [&] { dynamic_cast<Sticker::Picture&>(*dragged).Texture->SetPixels(Shaded(40, 40, 3)->Pixels()); }},
        {"the top picture is peeled off", [&] { sticker.PeelSelected(); }},
        {"the words are peeled off from under the ink",
         [&] {
             // The words are selected by hand although they lie under the ink, and PeelSelected
             // removes them all the same.
             sticker.Selected = words;
             sticker.PeelSelected();
         }},
        {"a fresh label", [&] { sticker.Fresh(Stationery::Papers[1].Colour); }},
        {"a stroke on the fresh label", [&] { sticker.DrawTo(QPointF(160, 160)); }},
    };
    // before holds the previous step's render, so each step is compared with the one before it.
    QImage before = Rendered(sticker);
    for (const auto& step : steps) {
        step.change();
        const QImage rendered = Rendered(sticker);
        // A step that showed nothing would pass the next check trivially, so each step must first
        // change at least one pixel.
        EXPECT_GT(PixelsApart(rendered, before), 0) << step.rule << ": the step shows";
        // The render after each step must match a from-scratch redraw exactly, with no tolerance.
        EXPECT_EQ(PixelsApart(rendered, AllAtOnce(sticker)), 0) << step.rule;
        before = rendered;
    }
}

TEST(StickerTest, PaperIsReadFromTheTopEdgeStrip) {
    const auto label = BlankLabel(paleYellow);
    struct Case {
        const char* rule;
        size_t bytes;
        uint32_t paper;
    } cases[] = {
        {"the whole label gives its paper", label.size(), paleYellow},
        {"pixel (2, 58) is the last one needed", 55'689, paleYellow},
        {"a label ending before it keeps the first paper", 55'688, Stationery::Papers.front().Colour},
    };
    // Label bytes are RGB, three per pixel and 960 per row of 320. Pixel (2, 58) starts at (58 ×
    // 320 + 2) × 3 = 55,686 and ends at byte 55,689, so 55,688 bytes cut it and the first entry of
    // Stationery::Papers is used instead.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // The sticker is built from only the first c.bytes bytes of the label.
        const Sticker sticker{std::span(label).first(c.bytes)};
        EXPECT_EQ(sticker.PaperColour, c.paper);
        // Ink, mode and both cursors start the same whatever paper is read.
        EXPECT_EQ(sticker.InkColour, Stationery::Inks.front().Colour);
        EXPECT_EQ(sticker.Mode, StickerMode::Pen);
        EXPECT_EQ(sticker.FrontCursor, 85);
        EXPECT_EQ(sticker.BackFlapUsed, 5);
    }
    // The base is the label itself: its paper pixel comes back unchanged.
    const QImage flat = Rendered(Sticker(label));
    EXPECT_EQ(flat.pixel(2, 58), Opaque(paleYellow));
    EXPECT_EQ(flat.pixel(160, 100), Opaque(paleYellow));
    // Rendering a sticker with no layers gives back the label byte for byte.
    EXPECT_EQ(LabelArt::ToRgb(*Sticker(label).Render()), label);
}

TEST(StickerTest, FrontWordsStackDownFromTheTopOfTheFront) {
    Sticker sticker(BlankLabel());
    sticker.InkColour = red;
    const QString texts[] = {"Holiday", "Photos from the lake", "and more"};
    // 85 is where FrontCursor starts on a new sticker, as the paper test shows.
    float top = 85;
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        sticker.AddFrontWords(texts[i]);
        ASSERT_EQ(sticker.Layers.size(), i + 1);
        const auto* words = dynamic_cast<const Sticker::Words*>(sticker.Layers.back().get());
        ASSERT_NE(words, nullptr);
        // The first block is set at size 40 and every later one at 28.
        const float size = i == 0 ? 40 : 28;
        const QSizeF block = LabelArt::Measure(texts[i], size);
        EXPECT_EQ(words->FontSize, size);
        EXPECT_EQ(words->Colour, red);
        // X and Y are the block's centre, so half its measured size is taken off to find its
        // top-left corner, which must sit at x 14 and at the cursor.
        EXPECT_FLOAT_EQ(words->Y - float(block.height()) / 2, top);
        EXPECT_FLOAT_EQ(words->X - float(block.width()) / 2, 14);
        EXPECT_EQ(words->Rotation, 0);
        EXPECT_EQ(sticker.Selected, words);
        EXPECT_EQ(sticker.Mode, StickerMode::Move);
        // Each block moves the cursor down by its own height plus a gap of 4.
        top += float(block.height()) + 4;
        EXPECT_FLOAT_EQ(sticker.FrontCursor, top);
    }
    // The first block's red ink lies below row 85 and none above it on the front.
    const QImage image = Rendered(sticker);
    const QSizeF first = LabelArt::Measure(texts[0], 40);
    // Rows 73 to 82 of the front, above the first block and stopping two rows short of 85, must
    // hold no red.
    EXPECT_EQ(CountNear(image, QRect(0, 73, 320, 85 - 73 - 2), Opaque(red)), 0);
    // More than 20 red pixels inside the first block's box show it was drawn where it was placed.
    EXPECT_GT(CountNear(image, QRect(14, 85, int(first.width()), int(first.height())), Opaque(red)), 20);
}

TEST(StickerTest, BackFlapHoldsTwoLinesAndRefusesTheThird) {
    Sticker sticker(BlankLabel());
    EXPECT_TRUE(sticker.AddBackFlapWords("To Anna"));
    EXPECT_TRUE(sticker.AddBackFlapWords("from Ben"));
    // Changes and BackFlapUsed are read after two lines so the refused third line can be shown to
    // change neither.
    const auto changes = sticker.Changes;
    const float used = sticker.BackFlapUsed;
    EXPECT_FALSE(sticker.AddBackFlapWords("third"));
    EXPECT_EQ(sticker.Layers.size(), 2u);
    EXPECT_EQ(sticker.BackFlapUsed, used);
    EXPECT_EQ(sticker.Changes, changes);

    // Right-aligned at x 310, stacking upwards from the fold, upside down.
    float bottom = 58 - 5;
    const QString texts[] = {"To Anna", "from Ben"};
    for (size_t i = 0; i < std::size(texts); ++i) {
        SCOPED_TRACE(i);
        const auto& words = dynamic_cast<const Sticker::Words&>(*sticker.Layers[i]);
        const QSizeF block = LabelArt::Measure(texts[i], 20);
        EXPECT_EQ(words.FontSize, 20);
        // Flap words are placed by their right edge: centre plus half width is 310.
        EXPECT_FLOAT_EQ(words.X + float(block.width()) / 2, 310);
        // The first line's bottom sits at 58 − 5 = 53, and each later line sits higher by its own
        // height plus 2.
        EXPECT_FLOAT_EQ(words.Y + float(block.height()) / 2, bottom);
        EXPECT_FLOAT_EQ(words.Rotation, std::numbers::pi_v<float>);
        bottom -= float(block.height()) + 2;
    }
    // The words are drawn on the flap and nowhere on the front.
    const QImage image = Rendered(sticker);
    const QRgb ink = Opaque(sticker.InkColour);
    // The ink must show in rows 0 to 57, the flap, and be absent from rows 73 to 319, the front.
    EXPECT_GT(CountNear(image, QRect(0, 0, 320, 58), ink), 20);
    EXPECT_EQ(CountNear(image, QRect(0, 73, 320, 247), ink), 0);
}

TEST(StickerTest, PictureIsFittedIntoTheFrontAndCentredOnIt) {
    struct Case {
        const char* rule;
        int width, height;
        int keptWidth, keptHeight;
    } cases[] = {
        {"a small picture is kept as it is", 200, 100, 200, 100},
        {"a large one is shrunk to 1024 on its longer side", 3000, 1500, 1024, 512},
    };
    // Both pictures are 2:1, so both fill the 320 width at 160 high. Only the stored texture
    // differs: a large source is scaled to 1024 on its longer side, so 3000 × 1500 becomes 1024 ×
    // 512.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Sticker sticker(BlankLabel());
        sticker.AddPicture(Solid(c.width, c.height, qRgb(0, 128, 255)));
        ASSERT_EQ(sticker.Layers.size(), 1u);
        const auto* picture = dynamic_cast<const Sticker::Picture*>(sticker.Layers[0].get());
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->Texture->Width(), c.keptWidth);
        EXPECT_EQ(picture->Texture->Height(), c.keptHeight);
        EXPECT_FLOAT_EQ(float(picture->Size().width()), 320);
        EXPECT_FLOAT_EQ(float(picture->Size().height()), 160);
        // The centre is the middle of the front, which spans rows 73 to 319: (73 + 320) / 2 =
        // 196.5.
        EXPECT_FLOAT_EQ(picture->X, 160);
        EXPECT_FLOAT_EQ(picture->Y, 196.5f);
        EXPECT_EQ(sticker.Selected, picture);
        EXPECT_EQ(sticker.Mode, StickerMode::Move);

        const QImage image = Rendered(sticker);
        EXPECT_TRUE(TestPixels::Near(image.pixel(160, 196), qRgb(0, 128, 255), 2));
        // (5, 120) lies just inside the picture's left edge at 0 and its top at 116.5.
        EXPECT_TRUE(TestPixels::Near(image.pixel(5, 120), qRgb(0, 128, 255), 2));
        // 160 high about 196.5: rows 117 to 276; the paper shows above and below.
        EXPECT_EQ(image.pixel(160, 114), Opaque(paleYellow));
        EXPECT_EQ(image.pixel(160, 279), Opaque(paleYellow));
    }
}

TEST(StickerTest, TurnedLayerIsHitUpToFourPixelsOutsideItsEdge) {
    Sticker sticker(BlankLabel());
    sticker.AddPicture(Solid(200, 100, qRgb(10, 20, 30))); // 320 × 160
    Sticker::Layer& layer = *sticker.Layers[0];
    layer.X = 150;
    layer.Y = 170;
    layer.Scale = 0.5f; // 160 × 80
    const double angle = 0.6;
    layer.Rotation = float(angle);
    // Points out from the centre along the layer's own axes, turned onto the label.
    auto at = [&](double along, double across) {
        return QPointF(150 + along * std::cos(angle) - across * std::sin(angle),
                       170 + along * std::sin(angle) + across * std::cos(angle));
    };
    struct Case {
        const char* rule;
        QPointF point;
        bool hit;
    } cases[] = {
        {"the centre", at(0, 0), true},
        {"4 beyond the right edge", at(80 + 3.99, 0), true},
        {"5 beyond the right edge", at(80 + 5, 0), false},
        {"4 beyond the left edge", at(-80 - 3.99, 10), true},
        {"5 beyond the left edge", at(-80 - 5, 10), false},
        {"4 below the bottom edge", at(-30, 40 + 3.99), true},
        {"5 below the bottom edge", at(-30, 40 + 5), false},
        {"4 above the top edge", at(70, -40 - 3.99), true},
        {"5 above the top edge", at(70, -40 - 5), false},
        {"just beyond a corner", at(80 + 4.5, 40 + 4.5), false},
        // Unturned the box would reach here, turned it does not.
        {"inside the unturned box only", QPointF(150 + 75, 170 - 35), false},
    };
    // Points 3.99 out hit and points 5 out miss, which pins the margin at 4. The last case lies 75
    // right of and 35 above the centre, inside the unturned half sizes of 80 and 40, but turned
    // back by 0.6 it is about 42 along and 71 across, past 40 + 4.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(layer.Contains(c.point), c.hit);
        // With one layer, LayerAt must give that layer exactly where Contains is true, and nullptr
        // elsewhere.
        EXPECT_EQ(sticker.LayerAt(c.point), c.hit ? &layer : nullptr);
    }
}

TEST(StickerTest, TopmostPictureOrWordsIsPickedAndInkNever) {
    Sticker sticker(BlankLabel());
    sticker.AddPicture(Solid(100, 100, qRgb(0, 0, 0)));
    Sticker::Layer* picture = sticker.Layers.back().get();
    sticker.AddFrontWords("over the picture");
    Sticker::Layer* words = sticker.Layers.back().get();
    // The words are moved onto the picture's centre so that both cover (160, 196).
    words->X = picture->X;
    words->Y = picture->Y;
    // The dot of ink lands on top of both layers at that point.
    sticker.DrawTo(QPointF(160, 196));

    // The words, added after the picture, win over it, and the ink above them is passed over.
    EXPECT_EQ(sticker.LayerAt(QPointF(160, 196)), words);
    // Away from the words, the picture below them is found.
    EXPECT_EQ(sticker.LayerAt(QPointF(160, 100)), picture);
    // Only ink lies here: a stroke is never picked.
    sticker.DrawTo(QPointF(300, 310));
    EXPECT_EQ(sticker.LayerAt(QPointF(300, 310)), nullptr);
}

TEST(StickerTest, PenAfterWordsGoesOnANewInkLayerAbove) {
    Sticker sticker(BlankLabel());
    sticker.InkColour = red;
    sticker.AddFrontWords("Hello");
    Sticker::Layer* words = sticker.Layers.back().get();
    const QPointF wordsCentre(words->X, words->Y);

    // Changes is read before the stroke so the stroke can be shown to count exactly one change.
    const auto changes = sticker.Changes;
    sticker.DrawTo(wordsCentre);
    ASSERT_EQ(sticker.Layers.size(), 2u);
    auto* ink = dynamic_cast<Sticker::Ink*>(sticker.Layers[1].get());
    ASSERT_NE(ink, nullptr);
    EXPECT_EQ(sticker.Layers[0].get(), words);
    EXPECT_EQ(sticker.Selected, words); // the new ink is not selected
    EXPECT_EQ(sticker.Changes, changes + 1);
    // A stroke starts with a dot where the pen went down.
    EXPECT_GT(qAlpha(ink->Canvas.Image().pixel(int(wordsCentre.x()), int(wordsCentre.y()))), 200);

    // The stroke goes on on the same layer.
    sticker.DrawTo(wordsCentre + QPointF(30, 0));
    EXPECT_EQ(sticker.Layers.size(), 2u);
    // The pixel 15 right of the start is halfway along the 30-pixel move, so it shows that the
    // second DrawTo drew a line from the last point, not a second dot.
    EXPECT_GT(qAlpha(ink->Canvas.Image().pixel(int(wordsCentre.x()) + 15, int(wordsCentre.y()))), 200);
    // LastPoint holds the pen's latest point, which the next DrawTo continues from.
    EXPECT_EQ(sticker.LastPoint, wordsCentre + QPointF(30, 0));

    // Ink is drawn over the words: the stroke's colour shows where both lie.
    static_cast<Sticker::Words&>(*words).Colour = 0x1F4FD1;
    const QImage image = Rendered(sticker);
    // Ten pixels right of the start, the stroke covers the words, and that pixel must be the
    // stroke's red rather than the words' new blue.
    EXPECT_TRUE(TestPixels::Near(image.pixel(int(wordsCentre.x()) + 10, int(wordsCentre.y())), Opaque(red), 8));

    // Words or a picture on top make the next stroke start a new ink layer.
    sticker.LastPoint.reset();
    sticker.AddPicture(Solid(10, 10, qRgb(0, 0, 0)));
    sticker.DrawTo(QPointF(20, 20));
    // Layers are now words, ink, picture and then a new ink at index 3, because the picture lies
    // above the first ink.
    ASSERT_EQ(sticker.Layers.size(), 4u);
    EXPECT_NE(dynamic_cast<Sticker::Ink*>(sticker.Layers[3].get()), nullptr);
}

TEST(StickerTest, PeelingRemovesTheSelectedLayerButNeverInk) {
    Sticker sticker(BlankLabel());
    // Ink comes first, then words, then a stroke that goes on a new ink layer above the words:
    // three layers, with the words still selected.
    sticker.DrawTo(QPointF(40, 100));
    sticker.AddFrontWords("peel me");
    sticker.DrawTo(QPointF(60, 120));
    ASSERT_EQ(sticker.Layers.size(), 3u);

    // Peeling the selected words leaves the two ink layers and clears the selection.
    sticker.PeelSelected();
    EXPECT_EQ(sticker.Selected, nullptr);
    ASSERT_EQ(sticker.Layers.size(), 2u);
    EXPECT_NE(dynamic_cast<Sticker::Ink*>(sticker.Layers[0].get()), nullptr);
    EXPECT_NE(dynamic_cast<Sticker::Ink*>(sticker.Layers[1].get()), nullptr);

    // Nothing selected: nothing goes, but it counts as a change.
    const auto changes = sticker.Changes;
    sticker.PeelSelected();
    EXPECT_EQ(sticker.Layers.size(), 2u);
    EXPECT_EQ(sticker.Changes, changes + 1);

    // Even an ink layer forced into the selection stays.
    sticker.Selected = sticker.Layers[0].get();
    sticker.PeelSelected();
    EXPECT_EQ(sticker.Layers.size(), 2u);
    // The ink stays, but the selection is still cleared.
    EXPECT_EQ(sticker.Selected, nullptr);
}

TEST(StickerTest, FreshWipesTheLabelAndStartsTheCursorsOver) {
    Sticker sticker(BlankLabel(paleYellow));
    sticker.AddFrontWords("gone");
    ASSERT_TRUE(sticker.AddBackFlapWords("gone too"));
    sticker.DrawTo(QPointF(10, 300));
    sticker.Thick = true;
    sticker.ShowingBack = true;
    sticker.InkColour = red;

    const uint32_t pink = Stationery::Papers[2].Colour;
    // Layers, selection, paper and both cursors are reset.
    sticker.Fresh(pink);
    EXPECT_TRUE(sticker.Layers.empty());
    EXPECT_EQ(sticker.Selected, nullptr);
    EXPECT_EQ(sticker.PaperColour, pink);
    EXPECT_EQ(sticker.FrontCursor, 85);
    EXPECT_EQ(sticker.BackFlapUsed, 5);
    // What the user chose for the pen stays.
    EXPECT_EQ(sticker.Mode, StickerMode::Move);
    EXPECT_TRUE(sticker.Thick);
    EXPECT_TRUE(sticker.ShowingBack);
    EXPECT_EQ(sticker.InkColour, red);
    // The fresh render may differ from the blank pink label by at most 1 per byte.
    const auto fresh = LabelArt::ToRgb(*sticker.Render());
    const auto blank = Stationery::BlankLabel(pink);
    ASSERT_EQ(fresh.size(), blank.size());
    for (size_t i = 0; i < fresh.size(); ++i) {
        ASSERT_LE(std::abs(int(fresh[i]) - int(blank[i])), 1) << "byte " << i;
    }

    // The next front words are the first block of a fresh label again.
    sticker.AddFrontWords("new");
    // 40 is the size of a first front block, so the next words start the front over.
    EXPECT_EQ(dynamic_cast<const Sticker::Words&>(*sticker.Layers[0]).FontSize, 40);
}

// The label sidecar file, written here field by field as its layout says, independently of the
// sticker's own writer.
namespace {

// Appends sidecar fields to bytes in the order calls are chained. Each method returns *this, so a
// sidecar is built left to right in the order of its layout.
class SidecarBytes {
public:
    // Writes the value little-endian, lowest byte first.
    SidecarBytes& U32(uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(uint8_t(value >> (8 * i)));
        }
        return *this;
    }
    // A float goes out as its raw bits through U32, so NaN and infinity are written exactly.
    SidecarBytes& F32(float value) { return U32(std::bit_cast<uint32_t>(value)); }
    SidecarBytes& U8(uint8_t value) {
        bytes.push_back(value);
        return *this;
    }
    SidecarBytes& Raw(std::span<const uint8_t> data) {
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    // A length-prefixed block: the byte count as a U32, then the bytes.
    SidecarBytes& Blob(std::span<const uint8_t> data) { return U32(uint32_t(data.size())).Raw(data); }
    SidecarBytes& Text(const QByteArray& utf8) {
        // The length goes out in 7-bit groups, lowest group first, with the top bit set on every
        // group but the last; 160 is written as 0xA0 then 0x01.
        for (uint32_t count = uint32_t(utf8.size());; count >>= 7) {
            if (count < 0x80) {
                U8(uint8_t(count));
                break;
            }
            // OR with 0x80 and then truncation to a byte keeps the low seven bits and sets the
            // continue bit.
            U8(uint8_t(count | 0x80));
        }
        return Raw(std::span(reinterpret_cast<const uint8_t*>(utf8.data()), size_t(utf8.size())));
    }
    // Magic, version and the digest of the label.
    SidecarBytes& Head(std::span<const uint8_t> label, uint32_t version = 1) {
        // The magic is written little-endian, so the file starts with the letters TSLD that the
        // save test checks. The digest covers the label bytes passed in, which ties the sidecar to
        // that label.
        return U32(0x444C5354).U32(version).Raw(Tessarine::Crypto::Sha256(label));
    }
    SidecarBytes& Place(float x, float y, float rotation, float scale, uint8_t kind) {
        // Every layer starts with its centre, turn, scale and a kind byte. The save test writes
        // the kinds as 0 for ink, 1 for a picture and 2 for words.
        return F32(x).F32(y).F32(rotation).F32(scale).U8(kind);
    }

    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Png(const Texture& texture) { return texture.ToPng(); }

// The label's RGB bytes as a PNG: the base that a sidecar for an untouched label holds.
std::vector<uint8_t> BasePng(std::span<const uint8_t> label) { return Png(*Texture::FromRgb(label)); }

// A PNG whose second half is gone: its data and end chunks fail their checks.
std::vector<uint8_t> Damaged(std::vector<uint8_t> png) {
    std::fill(png.begin() + std::ptrdiff_t(png.size() / 2), png.end(), uint8_t(0));
    return png;
}

// The sticker as the label alone makes it: no layers, the flat label as base, fresh cursors.
void ExpectFlat(const Sticker& sticker, std::span<const uint8_t> label) {
    EXPECT_TRUE(sticker.Layers.empty());
    EXPECT_EQ(sticker.FrontCursor, 85);
    EXPECT_EQ(sticker.BackFlapUsed, 5);
    // The base canvas, read back as RGB, must equal the label byte for byte.
    EXPECT_TRUE(std::ranges::equal(LabelArt::ToRgb(*sticker.Canvas.ToTexture()), label));
}

} // namespace

TEST(StickerSidecarTest, SaveWritesEveryFieldInOrder) {
    const auto label = BlankLabel();
    Sticker sticker(label);
    // The stroke comes first, so ink is layer 0, followed by the picture, the front words and the
    // flap words.
    sticker.DrawTo(QPointF(30, 290));
    sticker.AddPicture(Solid(4, 2, qRgb(200, 40, 10)));
    Sticker::Layer& picture = *sticker.Layers.back();
    picture.X = 100.25f;
    picture.Y = -3.5f;
    picture.Rotation = 0.75f;
    picture.Scale = 1.5f;
    // Over 127 bytes of UTF-8, so its length takes two 7-bit groups.
    const QString text = QString("Grüße aus Zürich ").repeated(8);
    sticker.AddFrontWords(text);
    ASSERT_TRUE(sticker.AddBackFlapWords("back"));
    // stored is the rendered label; its digest goes in the head, and Save is given the same bytes
    // below.
    const auto stored = LabelArt::ToRgb(*sticker.Render());

    const auto& ink = dynamic_cast<const Sticker::Ink&>(*sticker.Layers[0]);
    const auto& front = dynamic_cast<const Sticker::Words&>(*sticker.Layers[2]);
    const auto& flap = dynamic_cast<const Sticker::Words&>(*sticker.Layers[3]);
    // Each copy of the phrase takes 20 bytes, with ü and ß taking two each, so eight copies make
    // 160 and the length is written 0xA0 0x01.
    ASSERT_GT(text.toUtf8().size(), 127);
    SidecarBytes expected;
    // After the head come the base PNG, both cursors and a layer count of 4.
    expected.Head(stored).Blob(Png(*sticker.Canvas.ToTexture())).F32(sticker.FrontCursor).F32(sticker.BackFlapUsed).U32(4);
    // An ink layer is stored as its placement plus a PNG of its whole canvas.
    expected.Place(ink.X, ink.Y, ink.Rotation, ink.Scale, 0).Blob(Png(*ink.Canvas.ToTexture()));
    // The picture's PNG is of the original 4 × 2 texture, and 320 is its width on the label.
    expected.Place(100.25f, -3.5f, 0.75f, 1.5f, 1).Blob(Png(*Solid(4, 2, qRgb(200, 40, 10)))).F32(320);
    // Front words are stored as text, font size 40 and the ink colour they were added in.
    expected.Place(front.X, front.Y, 0, 1, 2).Text(text.toUtf8()).F32(40).U32(sticker.InkColour);
    // Flap words are stored with their half turn and size 20.
    expected.Place(flap.X, flap.Y, std::numbers::pi_v<float>, 1, 2).Text("back").F32(20).U32(sticker.InkColour);

    const auto saved = sticker.Save(stored);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "TSLD");
    EXPECT_EQ(saved, expected.bytes);
}

TEST(StickerSidecarTest, EveryLayerKindComesBack) {
    const auto label = BlankLabel();
    Sticker sticker(label);
    // A band is drawn into the base, so the saved base differs from a flat label.
    LabelArt::DrawBand(sticker.Canvas, "top edge words", sticker.PaperColour, 0x1C1C22);
    sticker.Thick = true;
    sticker.DrawTo(QPointF(40, 280));
    sticker.DrawTo(QPointF(120, 300));
    sticker.AddPicture(Solid(30, 20, qRgb(0, 160, 90)));
    // A negative turn and a fractional scale check that signed and non-integer floats come back.
    sticker.Layers.back()->Rotation = -1.25f;
    sticker.Layers.back()->Scale = 0.5f;
    sticker.AddFrontWords("Front words");
    // The ink colour changes before the flap words and the last stroke, so not every layer shares
    // one colour.
    sticker.InkColour = 0x2E8B57;
    ASSERT_TRUE(sticker.AddBackFlapWords("Back flap"));
    // Words lie on top, so this stroke starts a second ink layer.
    sticker.DrawTo(QPointF(200, 100));
    const auto pixels = LabelArt::ToRgb(*sticker.Render());

    // The sidecar is made against the rendered pixels and loaded with the same pixels, so the
    // digest in its head matches.
    const Sticker loaded(pixels, sticker.Save(pixels));
    EXPECT_EQ(loaded.FrontCursor, sticker.FrontCursor);
    EXPECT_EQ(loaded.BackFlapUsed, sticker.BackFlapUsed);
    // A loaded sticker has nothing selected.
    EXPECT_EQ(loaded.Selected, nullptr);
    // The base is the saved one, band and all, not the flattened label.
    EXPECT_EQ(loaded.Canvas.Image(), sticker.Canvas.Image());
    ASSERT_EQ(loaded.Layers.size(), sticker.Layers.size());
    for (size_t i = 0; i < sticker.Layers.size(); ++i) {
        SCOPED_TRACE(i);
        const Sticker::Layer& was = *sticker.Layers[i];
        const Sticker::Layer& is = *loaded.Layers[i];
        // Placement floats must come back bit for bit.
        EXPECT_EQ(is.X, was.X);
        EXPECT_EQ(is.Y, was.Y);
        EXPECT_EQ(is.Rotation, was.Rotation);
        EXPECT_EQ(is.Scale, was.Scale);
        if (const auto* ink = dynamic_cast<const Sticker::Ink*>(&was)) {
            const auto* back = dynamic_cast<const Sticker::Ink*>(&is);
            ASSERT_NE(back, nullptr);
            // Antialiased edges pass through straight alpha and back.
            const QImage& a = ink->Canvas.Image();
            const QImage& b = back->Canvas.Image();
            // Every pixel of the 320 × 320 ink canvas may differ by at most 2, and the inked box
            // must be the same and not empty.
            for (int y = 0; y < 320; ++y) {
                for (int x = 0; x < 320; ++x) {
                    ASSERT_TRUE(TestPixels::Near(a.pixel(x, y), b.pixel(x, y), 2)) << x << ", " << y;
                }
            }
            EXPECT_FALSE(TestPixels::InkBounds(b).isNull());
            EXPECT_EQ(TestPixels::InkBounds(b), TestPixels::InkBounds(a));
        } else if (const auto* picture = dynamic_cast<const Sticker::Picture*>(&was)) {
            const auto* back = dynamic_cast<const Sticker::Picture*>(&is);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->Width, picture->Width);
            // The stored texture keeps its 30-pixel width, so it was not resized on the way
            // through.
            EXPECT_EQ(back->Texture->Width(), 30);
            EXPECT_EQ(back->Texture->Pixels(), picture->Texture->Pixels());
        } else {
            const auto& words = dynamic_cast<const Sticker::Words&>(was);
            const auto* back = dynamic_cast<const Sticker::Words*>(&is);
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(back->Text, words.Text);
            EXPECT_EQ(back->FontSize, words.FontSize);
            EXPECT_EQ(back->Colour, words.Colour);
        }
    }
    // And the label it renders is the one that was saved.
    const auto again = LabelArt::ToRgb(*loaded.Render());
    // The label rebuilt from the loaded layers may differ from the saved pixels by at most 2 per
    // byte.
    for (size_t i = 0; i < again.size(); ++i) {
        ASSERT_LE(std::abs(int(again[i]) - int(pixels[i])), 2) << "byte " << i;
    }
    // Layers that came back can still be moved and peeled.
    Sticker moved(pixels, sticker.Save(pixels));
    // (160, 196.5) is where AddPicture centred the picture, so a layer is found there.
    moved.Selected = moved.LayerAt(QPointF(160, 196.5));
    ASSERT_NE(moved.Selected, nullptr);
    moved.PeelSelected();
    EXPECT_EQ(moved.Layers.size(), sticker.Layers.size() - 1);
}

TEST(StickerSidecarTest, ASidecarThatDoesNotFitIsIgnored) {
    const auto label = BlankLabel();
    auto changed = label;
    // Flipping one bit of byte 1000 gives a label whose digest no longer matches the head written
    // for the original.
    changed[1000] ^= 1;
    const auto base = BasePng(label);
    const auto picture = Png(*Solid(8, 8, qRgb(1, 2, 3)));
    // Everything up to the layer count.
    auto upToLayers = [&](uint32_t version = 1) {
        SidecarBytes b;
        b.Head(label, version).Blob(base).F32(120).F32(30);
        return b;
    };
    struct Case {
        const char* rule;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"another magic", [&] {
             auto b = upToLayers().U32(0);
             // Byte 3 is the last byte of the little-endian magic.
             b.bytes[3] = 'X';
             return b.bytes;
         }()},
        {"version 2", upToLayers(2).U32(0).bytes},
        {"version 0", upToLayers(0).U32(0).bytes},
        {"written for another label", SidecarBytes().Head(changed).Blob(base).F32(120).F32(30).U32(0).bytes},
        {"a base that is no picture", SidecarBytes().Head(label).Blob(std::vector<uint8_t>(64, 7)).F32(1).F32(1).U32(0).bytes},
        {"a damaged base", SidecarBytes().Head(label).Blob(Damaged(base)).F32(1).F32(1).U32(0).bytes},
        {"a base length past the end", SidecarBytes().Head(label).U32(0x7FFFFFFF).Raw(base).bytes},
        {"a negative base length", SidecarBytes().Head(label).U32(0xFFFFFFFF).Raw(base).bytes},
        {"a negative layer count", upToLayers().U32(0x80000000).bytes},
        {"more layers than bytes", upToLayers().U32(1000).Place(1, 2, 3, 4, 2).Text("x").F32(9).U32(0).bytes},
        {"a kind that does not exist", upToLayers().U32(1).Place(1, 2, 3, 1, 3).U32(0).U32(0).U32(0).bytes},
        {"a negative picture length",
         upToLayers().U32(1).Place(1, 2, 3, 1, 1).U32(0xFFFFFFFE).Raw(picture).F32(5).bytes},
        {"a picture length past the end",
         upToLayers().U32(1).Place(1, 2, 3, 1, 1).U32(uint32_t(picture.size() + 5)).Raw(picture).F32(5).bytes},
        {"an ink length past the end", upToLayers().U32(1).Place(1, 2, 3, 1, 0).U32(1'000'000).Raw(picture).bytes},
        {"a string length that has not ended after five groups",
         upToLayers().U32(1).Place(1, 2, 3, 1, 2).U8(0x81).U8(0x80).U8(0x80).U8(0x80).U8(0x80).U8(0).U32(0).U32(0).bytes},
        {"a string length beyond 32 bits",
         upToLayers().U32(1).Place(1, 2, 3, 1, 2).U8(0x81).U8(0x80).U8(0x80).U8(0x80).U8(0x10).U32(0).U32(0).bytes},
        {"a string past the end", upToLayers().U32(1).Place(1, 2, 3, 1, 2).U8(40).Raw(std::vector<uint8_t>(20, 'a')).bytes},
        {"a later layer cut short",
         upToLayers().U32(2).Place(1, 2, 3, 1, 2).Text("kept?").F32(20).U32(0).Place(1, 2, 3, 1, 1).Blob(picture).bytes},
        {"a picture beyond what memory has left after the layers below it", [&] {
             // The base and 650 canvases leave less than the picture's 700 × 700 × 4 bytes.
             auto b = upToLayers().U32(652);
             for (int i = 0; i < 650; ++i) {
                 // Each of these ink layers has a zero-length blob.
                 b.Place(0, 0, 0, 1, 0).U32(0);
             }
             b.Place(1, 2, 0, 1, 2).Text("below").F32(20).U32(0);
             // Only this 700 × 700 picture goes past what is left. The test expects the whole
             // sidecar refused, unlike a damaged picture, which is dropped alone.
             return b.Place(1, 2, 0, 1, 1).Blob(Png(*Solid(700, 700, qRgb(1, 2, 3)))).F32(50).bytes;
         }()},
        {"words longer than a layer holds",
         upToLayers().U32(1).Place(1, 2, 0, 1, 2).Text(QByteArray(Sticker::MaxWordsLength + 1, 'w')).F32(20).U32(0).bytes},
        {"a megabyte of words",
         upToLayers().U32(1).Place(1, 2, 0, 1, 2).Text(QByteArray(1 << 20, 'w')).F32(20).U32(0).bytes},
        {"a font size that is no number",
         upToLayers().U32(1).Place(1, 2, 0, 1, 2).Text("x").F32(std::numeric_limits<float>::quiet_NaN()).U32(0).bytes},
        {"an endless font size",
         upToLayers().U32(1).Place(1, 2, 0, 1, 2).Text("x").F32(std::numeric_limits<float>::infinity()).U32(0).bytes},
        {"a scale that is no number",
         upToLayers().U32(1).Place(1, 2, 0, std::numeric_limits<float>::quiet_NaN(), 2).Text("x").F32(20).U32(0).bytes},
        {"an endless scale",
         upToLayers().U32(1).Place(1, 2, 0, std::numeric_limits<float>::infinity(), 2).Text("x").F32(20).U32(0).bytes},
        {"a centre that is no number",
         upToLayers().U32(1).Place(std::numeric_limits<float>::quiet_NaN(), 2, 0, 1, 2).Text("x").F32(20).U32(0).bytes},
        {"an endless turn",
         upToLayers().U32(1).Place(1, 2, -std::numeric_limits<float>::infinity(), 1, 2).Text("x").F32(20).U32(0).bytes},
        {"an endless picture width",
         upToLayers().U32(1).Place(1, 2, 0, 1, 1).Blob(picture).F32(std::numeric_limits<float>::infinity()).bytes},
        {"a front cursor that is no number",
         SidecarBytes().Head(label).Blob(base).F32(std::numeric_limits<float>::quiet_NaN()).F32(30).U32(0).bytes},
        {"more layers than a label holds", [&] {
             // One layer more than MaxSidecarLayers, each a small valid words layer, so only the
             // count is out of range.
             auto b = upToLayers().U32(Sticker::MaxSidecarLayers + 1);
             for (size_t i = 0; i <= Sticker::MaxSidecarLayers; ++i) {
                 b.Place(1, 2, 0, 1, 2).Text("w").F32(20).U32(0);
             }
             return b.bytes;
         }()},
        {"ink layers beyond what memory allows", [&] {
             // Each of the 800 zero-length ink layers is the same as those accepted in the picture
             // case above, so this case rests on their number.
             auto b = upToLayers().U32(800);
             for (int i = 0; i < 800; ++i) {
                 b.Place(0, 0, 0, 1, 0).U32(0);
             }
             return b.bytes;
         }()},
    };
    // The case names read 0xFFFFFFFF, 0xFFFFFFFE and 0x80000000 as negative, as they are as signed
    // 32-bit values. In the length cases, 0x81 followed by four 0x80 groups never ends, and a
    // fifth group of 0x10 holds 0x10 × 2^28 = 2^32.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Each case gets a fresh sticker, so one case cannot leave state behind for the next.
        Sticker sticker(label);
        const auto changes = sticker.Changes;
        EXPECT_FALSE(sticker.Load(c.bytes, label));
        // A refused sidecar counts no change.
        EXPECT_EQ(sticker.Changes, changes);
        ExpectFlat(sticker, label);
        // The constructor that takes a sidecar must fall back to the flat label in the same way.
        ExpectFlat(Sticker(label, c.bytes), label);
    }
    // The fixture itself is sound: without the fault it loads.
    Sticker sticker(label);
    // The same builder with nothing broken loads, so each refusal above comes from its own broken
    // field.
    EXPECT_TRUE(sticker.Load(upToLayers().U32(1).Place(1, 2, 3, 1, 2).Text("kept").F32(20).U32(0).bytes, label));
    EXPECT_EQ(sticker.Layers.size(), 1u);
    // FrontCursor comes from the sidecar's 120, not the default 85.
    EXPECT_EQ(sticker.FrontCursor, 120);
    // As many layers as a label holds load.
    auto most = upToLayers().U32(Sticker::MaxSidecarLayers);
    for (size_t i = 0; i < Sticker::MaxSidecarLayers; ++i) {
        most.Place(1, 2, 0, 1, 2).Text("w").F32(20).U32(0);
    }
    Sticker crowded(label);
    EXPECT_TRUE(crowded.Load(most.bytes, label));
    EXPECT_EQ(crowded.Layers.size(), Sticker::MaxSidecarLayers);
    // Words as long as a layer may hold load, whatever their letters take in UTF-8.
    for (const QString& longest : {QString(Sticker::MaxWordsLength, u'w'), QString(Sticker::MaxWordsLength, u'\u20AC')}) {
        Sticker full(label);
        EXPECT_TRUE(full.Load(upToLayers().U32(1).Place(1, 2, 0, 1, 2).Text(longest.toUtf8()).F32(20).U32(0).bytes, label));
        ASSERT_EQ(full.Layers.size(), 1u);
        EXPECT_EQ(dynamic_cast<const Sticker::Words&>(*full.Layers[0]).Text, longest);
    }
}

TEST(StickerSidecarTest, ASidecarCutShortAnywhereIsIgnored) {
    const auto label = BlankLabel();
    Sticker source(label);
    source.DrawTo(QPointF(50, 50));
    source.AddPicture(Solid(3, 3, qRgb(9, 9, 9)));
    source.AddFrontWords("é");
    const auto pixels = LabelArt::ToRgb(*source.Render());
    // whole is a complete sidecar of ink, a picture and words, with 'é' taking two bytes.
    const auto whole = source.Save(pixels);

    Sticker sticker(pixels);
    const auto changes = sticker.Changes;
    // Every prefix, from zero bytes up to one byte short of the whole, must be refused, including
    // cuts inside a PNG or a string.
    for (size_t length = 0; length < whole.size(); ++length) {
        ASSERT_FALSE(sticker.Load(std::span(whole).first(length), pixels)) << "cut at " << length;
    }
    // After all those refusals the sticker has counted no change and is still flat.
    EXPECT_EQ(sticker.Changes, changes);
    ExpectFlat(sticker, pixels);
    // The same sticker then takes the whole sidecar, so the earlier refusals left nothing in the
    // way.
    EXPECT_TRUE(sticker.Load(whole, pixels));
    EXPECT_EQ(sticker.Layers.size(), 3u);
}

TEST(StickerSidecarTest, ADamagedPictureIsLeftOutAndTheRestKept) {
    const auto label = BlankLabel();
    const auto good = Solid(6, 3, qRgb(0, 0, 200));
    const auto damaged = Damaged(Png(*Solid(40, 40, qRgb(200, 0, 0))));
    // Zeroing the PNG's second half makes Texture::Load return nullptr, which the test confirms
    // first.
    ASSERT_EQ(Texture::Load(damaged), nullptr);
    Tessarine::Win::Render::Canvas strokes;
    // A straight thick stroke from (10, 10) to (100, 10), drawn on a separate canvas to be saved
    // as ink.
    LabelArt::InkSegment(strokes, QPointF(10, 10), QPointF(100, 10), 0x1C1C22, true);

    SidecarBytes b;
    // Cursors 90 and 7, then five layers: damaged ink, a damaged picture, good ink, a good picture
    // and words.
    b.Head(label).Blob(BasePng(label)).F32(90).F32(7).U32(5);
    b.Place(1, 2, 0, 1, 0).Blob(Damaged(Png(*strokes.ToTexture())));
    b.Place(11, 12, 0.5f, 2, 1).Blob(damaged).F32(77);
    b.Place(21, 22, 0, 1, 0).Blob(Png(*strokes.ToTexture()));
    b.Place(31, 32, 1.5f, 0.25f, 1).Blob(Png(*good)).F32(99);
    b.Place(41, 42, 0, 1, 2).Text("still here").F32(28).U32(0xC0392B);

    Sticker sticker(label, b.bytes);
    // Four layers come back, because the damaged picture is dropped.
    ASSERT_EQ(sticker.Layers.size(), 4u);
    // Damaged strokes leave their ink layer empty, in its place.
    const auto* emptyInk = dynamic_cast<const Sticker::Ink*>(sticker.Layers[0].get());
    ASSERT_NE(emptyInk, nullptr);
    EXPECT_TRUE(TestPixels::InkBounds(emptyInk->Canvas.Image()).isNull());
    const auto* ink = dynamic_cast<const Sticker::Ink*>(sticker.Layers[1].get());
    ASSERT_NE(ink, nullptr);
    EXPECT_EQ(TestPixels::InkBounds(ink->Canvas.Image()), TestPixels::InkBounds(strokes.Image()));
    const auto* picture = dynamic_cast<const Sticker::Picture*>(sticker.Layers[2].get());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->X, 31);
    EXPECT_EQ(picture->Scale, 0.25f);
    // Width is read as stored, 99, not worked out again from the texture.
    EXPECT_EQ(picture->Width, 99);
    EXPECT_EQ(picture->Texture->Pixels(), good->Pixels());
    const auto* words = dynamic_cast<const Sticker::Words*>(sticker.Layers[3].get());
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->Text, "still here");
    EXPECT_EQ(words->Y, 42);
    EXPECT_EQ(words->Colour, 0xC0392Bu);
    EXPECT_EQ(sticker.FrontCursor, 90);
    EXPECT_EQ(sticker.BackFlapUsed, 7);
}

TEST(StickerSidecarTest, BytesAfterTheLastLayerAreIgnored) {
    const auto label = BlankLabel();
    Sticker source(label);
    source.AddFrontWords("words");
    auto bytes = source.Save(label);
    const size_t exact = bytes.size();
    // Trailing bytes, including the letters TSLD, follow the last layer.
    bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF, 0xFF, 3, 'T', 'S', 'L', 'D'});

    // The layer count decides where reading ends, so the trailing bytes are never read as a layer.
    Sticker sticker(label, bytes);
    ASSERT_EQ(sticker.Layers.size(), 1u);
    EXPECT_EQ(dynamic_cast<const Sticker::Words&>(*sticker.Layers[0]).Text, "words");
    // A second Save of the source is exactly as long as the first.
    EXPECT_EQ(source.Save(label).size(), exact);
}
