/*
 * Checks the 320 × 320 Canvas: a new one converts to an all-transparent texture, label RGB bytes
 * passed to its constructor come back unchanged through LabelArt::ToRgb, and DrawTexture blends a
 * texture over the image pixel by pixel.
 */
#include "win/render/Canvas.h"

#include "win/render/LabelArt.h"
#include "win/scene/Texture.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace Tessarine::Win::Render;
using Tessarine::Win::Scene::Texture;

TEST(CanvasTest, NewCanvasIsTransparent) {
    const auto texture = Canvas().ToTexture();
    EXPECT_EQ(texture->Width(), 320);
    EXPECT_EQ(texture->Height(), 320);
    // 320 × 320 pixels at four bytes each is 409,600 bytes.
    ASSERT_EQ(texture->Pixels().size(), 409600u);
    EXPECT_TRUE(std::all_of(texture->Pixels().begin(), texture->Pixels().end(), [](uint8_t b) { return b == 0; }));
}

TEST(CanvasTest, LabelBytesComeBackUnchanged) {
    std::vector<uint8_t> label(LabelArt::RgbBytes);
    for (size_t i = 0; i < label.size(); ++i) {
        // Adding i >> 9 into the pattern keeps it from repeating every 256 bytes, so shifted or
        // swapped channels would not compare equal by chance.
        label[i] = uint8_t((i * 131) ^ (i >> 9));
    }
    EXPECT_EQ(LabelArt::ToRgb(*Canvas(label).ToTexture()), label);
}

TEST(CanvasTest, TextureIsDrawnPixelForPixelSourceOver) {
    Canvas canvas;
    LabelArt::FreshLabel(canvas, 0xFFFFFF);
    // Premultiplied black at half alpha over white gives mid grey; a transparent pixel changes nothing.
    std::vector<uint8_t> pixels(size_t(320) * 320 * 4, 0);
    // Byte offset of pixel (7, 10) is (10 × 320 + 7) × 4; only its alpha is set, so its colour
    // bytes stay zero.
    const size_t at = (size_t(10) * 320 + 7) * 4;
    pixels[at + 3] = 128;
    canvas.DrawTexture(Texture(320, 320, pixels));
    EXPECT_EQ(canvas.Image().pixel(7, 10), qRgba(127, 127, 127, 255));
    EXPECT_EQ(canvas.Image().pixel(8, 10), qRgba(255, 255, 255, 255));
}
