/*
 * Checks Texture, whose pixels are stored as B, G, R, A bytes in rows. Premultiply scales colour
 * by alpha, rounding down. ToPng writes straight colour by dividing that back out. Decode reads
 * any image Qt can read and keeps straight colour, while Load premultiplies what it decodes. The
 * version counter counts each SetPixels but not Premultiply. Label textures are built from RGB
 * bytes at a fixed side of 320. A texture made from shared bytes points at those bytes until it is
 * changed.
 */
#include "win/scene/Texture.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <array>
#include <gtest/gtest.h>

namespace Tessarine::Win::Scene {
namespace {

using Pixel = std::array<uint8_t, 4>; // B, G, R, A

// The width is the number of pixels and the height is 1, so pixel i is at byte 4 × i.
Texture OneRow(const std::vector<Pixel>& row) {
    std::vector<uint8_t> bytes;
    for (const Pixel& p : row) {
        bytes.insert(bytes.end(), p.begin(), p.end());
    }
    return Texture(int(row.size()), 1, bytes);
}

Pixel At(const Texture& t, size_t i) {
    const auto& p = t.Pixels();
    return {p[4 * i], p[4 * i + 1], p[4 * i + 2], p[4 * i + 3]};
}

// Writes to a memory buffer through Qt's writer for the given format.
std::vector<uint8_t> Encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    EXPECT_TRUE(writer.write(image));
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(Texture, PremultipliesWithRoundingDown) {
    struct Case {
        const char* rule;
        Pixel in, out;
    };
    // 200 × 128 / 255 = 100.4 gives 100, and 50 × 128 / 255 = 25.1 gives 25. In the last case, 254
    // × 254 / 255 = 253.004 gives 253, and 1 × 254 / 255 = 0.996 gives 0.
    const Case cases[] = {
        {"half alpha halves, rounded down", {200, 100, 50, 128}, {100, 50, 25, 128}},
        {"alpha 0 clears the colour", {200, 100, 50, 0}, {0, 0, 0, 0}},
        {"alpha 255 is untouched", {200, 100, 50, 255}, {200, 100, 50, 255}},
        {"white at alpha 1", {255, 255, 255, 1}, {1, 1, 1, 1}},
        {"254 × 254 / 255 rounds down to 253", {254, 1, 0, 254}, {253, 0, 0, 254}},
    };
    std::vector<Pixel> row;
    for (const Case& c : cases) {
        row.push_back(c.in);
    }
    Texture t = OneRow(row);
    t.Premultiply();
    // Premultiply changes the pixels but does not count as a version.
    EXPECT_EQ(t.Version(), 0);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(At(t, i), cases[i].out) << cases[i].rule;
    }
}

TEST(Texture, PngStoresStraightColourOfPremultipliedPixels) {
    struct Case {
        const char* rule;
        Pixel stored, encoded;
    };
    // 100 × 255 / 128 = 199.2 gives 199, 50 → 99 and 25 → 49. In the clamped case, 10 × 255 / 5 =
    // 510 is held at 255. Alpha 0 and 255 pass through as stored.
    const Case cases[] = {
        {"un-premultiplied by integer division", {100, 50, 25, 128}, {199, 99, 49, 128}},
        {"clamped at 255", {10, 10, 10, 5}, {255, 255, 255, 5}},
        {"opaque as stored", {1, 2, 3, 255}, {1, 2, 3, 255}},
        {"transparent as stored", {7, 8, 9, 0}, {7, 8, 9, 0}},
    };
    std::vector<Pixel> row;
    for (const Case& c : cases) {
        row.push_back(c.stored);
    }
    const Texture t = OneRow(row);
    const std::vector<uint8_t> before = t.Pixels();
    const std::vector<uint8_t> png = t.ToPng();
    // Encoding must not change the stored, premultiplied pixels.
    EXPECT_EQ(t.Pixels(), before);

    // Read back by Qt's own reader, independently of Texture.Decode.
    QImage image;
    ASSERT_TRUE(image.loadFromData(png.data(), int(png.size()), "PNG"));
    // ARGB32 is Qt's straight-alpha format, so pixel() returns the colour just as the file holds
    // it.
    image = image.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.width(), int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const QRgb p = image.pixel(int(i), 0);
        const Pixel actual{uint8_t(qBlue(p)), uint8_t(qGreen(p)), uint8_t(qRed(p)), uint8_t(qAlpha(p))};
        EXPECT_EQ(actual, cases[i].encoded) << cases[i].rule;
    }

    // Decode keeps that straight form; Load premultiplies it again.
    const auto decoded = Texture::Decode(png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(At(*decoded, 0), (Pixel{199, 99, 49, 128}));
    const auto loaded = Texture::Load(png);
    ASSERT_TRUE(loaded);
    // 199 × 128 / 255 = 99.9 gives 99, then 99 → 49 and 49 → 24.
    EXPECT_EQ(At(*loaded, 0), (Pixel{99, 49, 24, 128}));
    // The transparent pixel, stored as 7, 8, 9 at alpha 0, comes back cleared by premultiplying.
    EXPECT_EQ(At(*loaded, 3), (Pixel{0, 0, 0, 0}));
}

TEST(Texture, DecodesWhatQtReadsAndRefusesTheRest) {
    // The fill and set colours give different values to every channel, so any channel swap would
    // show.
    QImage bmp(3, 2, QImage::Format_RGB32);
    bmp.fill(QColor(10, 20, 30));
    bmp.setPixel(2, 1, qRgb(200, 100, 0));
    const auto decoded = Texture::Decode(Encode(bmp, "bmp"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Width(), 3);
    EXPECT_EQ(decoded->Height(), 2);
    EXPECT_EQ(At(*decoded, 0), (Pixel{30, 20, 10, 255}));
    // Pixel (2, 1) is index 1 × 3 + 2 = 5. qRgb(200, 100, 0) reads in B, G, R order as 0, 100,
    // 200.
    EXPECT_EQ(At(*decoded, 5), (Pixel{0, 100, 200, 255}));

    const std::vector<uint8_t> garbage{'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
    EXPECT_FALSE(Texture::Decode(garbage));
    EXPECT_FALSE(Texture::Load({}));
    std::vector<uint8_t> cut = Encode(bmp, "png");
    // A PNG cut in half keeps a valid signature but loses its data, and must still be refused.
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(Texture::Decode(cut));
}

// The bitwise CRC-32 that PNG puts after each chunk, worked over its type and data bytes.
uint32_t Crc32(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
        }
    }
    return ~crc;
}

TEST(Texture, GivesNothingForAHeaderPromisingAHugePicture) {
    // A PNG whose header promises 40,000 × 40,000 pixels (6.4 GB decoded) and holds nothing more:
    // refused without allocating or waiting for data that never comes.
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13};
    // The chunk type followed by its thirteen data bytes, matching the length of 13 written before
    // it.
    const uint8_t header[] = {'I', 'H', 'D', 'R', 0, 0, 0x9C, 0x40, 0, 0, 0x9C, 0x40, 8, 6, 0, 0, 0};
    png.insert(png.end(), std::begin(header), std::end(header));
    // A correct checksum keeps the chunk well formed, so a refusal can rest only on the size the
    // header promises.
    const uint32_t crc = Crc32(header, sizeof header);
    // PNG stores integers most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8) {
        png.push_back(uint8_t(crc >> shift));
    }
    EXPECT_FALSE(Texture::Decode(png));
}

TEST(Texture, FromRgbSwapsChannelsAndLeavesAShortLabelTransparent) {
    // 300,000 bytes make 100,000 RGB pixels, fewer than the 320 × 320 = 102,400 a label holds.
    std::vector<uint8_t> label(300000);
    for (size_t i = 0; i < label.size(); ++i) {
        // The pattern gives neighbouring bytes different values, so a swap or shift of channels
        // would show.
        label[i] = uint8_t(i * 7 + i / 3);
    }
    const auto t = Texture::FromRgb(label);
    EXPECT_EQ(t->Width(), 320);
    EXPECT_EQ(t->Height(), 320);
    EXPECT_EQ(t->Version(), 0);
    // Pixel (x, y) of the label is pixel (x, y) of the texture.
    for (size_t i : {size_t(0), size_t(1), size_t(320 * 5 + 17), size_t(99999)}) {
        // RGB byte 3 × i is red and goes to the third slot of B, G, R, A; the alpha is always
        // opaque.
        EXPECT_EQ(At(*t, i), (Pixel{label[3 * i + 2], label[3 * i + 1], label[3 * i], 255})) << i;
    }
    // Pixels 100,000 up to the last one, 102,399, have no source bytes and stay transparent black.
    for (size_t i : {size_t(100000), size_t(102399)}) {
        EXPECT_EQ(At(*t, i), (Pixel{0, 0, 0, 0})) << i;
    }
    // Extra bytes are dropped: 409,600 = 102,400 pixels × 4 bytes, and the last pixel is filled
    // from the data.
    std::vector<uint8_t> longer(Texture::LabelRgbBytes + 30, 9);
    const auto full = Texture::FromRgb(longer);
    EXPECT_EQ(full->Pixels().size(), 409600u);
    EXPECT_EQ(At(*full, 102399), (Pixel{9, 9, 9, 255}));
}

TEST(Texture, SizeIsCheckedAndEveryChangeCounts) {
    // A 2 × 2 texture needs exactly 16 bytes, so 15 is refused, and so are negative sizes.
    EXPECT_THROW(Texture(2, 2, std::vector<uint8_t>(15)), std::invalid_argument);
    EXPECT_THROW(Texture(-1, -4, std::vector<uint8_t>(16)), std::invalid_argument);
    Texture t(2, 2, std::vector<uint8_t>(16, 1));
    const std::vector<uint8_t> same = t.Pixels();
    // Setting the same pixels twice still counts twice.
    t.SetPixels(same);
    t.SetPixels(same);
    EXPECT_EQ(t.Version(), 2);
    // A wrong size throws and leaves both the version and the pixels as they were.
    EXPECT_THROW(t.SetPixels(std::vector<uint8_t>(12)), std::invalid_argument);
    EXPECT_EQ(t.Version(), 2);
    EXPECT_EQ(t.Pixels(), same);
}

// A label texture kept from shared bytes is the same picture as one converted at once, yet holds the
// caller's bytes rather than a copy until its B, G, R, A pixels are asked for.
TEST(Texture, SharedLabelBytesShowTheSamePictureWithoutACopy) {
    struct Case {
        const char* rule;
        size_t size;
        bool keepsBytes;
    };
    // Only a whole label keeps the caller's bytes. A short one is converted at once, because its
    // missing pixels must be filled.
    for (const Case& c : {Case{"a whole label", Texture::LabelRgbBytes, true},
                          Case{"bytes beyond the label are ignored", Texture::LabelRgbBytes + 30, true},
                          Case{"a short label leaves the rest transparent", 300000, false}}) {
        std::vector<uint8_t> label(c.size);
        for (size_t i = 0; i < label.size(); ++i) {
            label[i] = uint8_t(i * 7 + i / 3);
        }
        const SharedBytes shared(label);
        const auto t = Texture::FromSharedRgb(shared);
        EXPECT_EQ(t->Width(), Texture::LabelSide) << c.rule;
        EXPECT_EQ(t->Height(), Texture::LabelSide) << c.rule;
        EXPECT_EQ(t->Version(), 0) << c.rule;
        if (c.keepsBytes) {
            // Same address and trimmed to the label's size: the texture shows the shared bytes
            // without a copy.
            EXPECT_EQ(t->RgbPixels().data(), shared.Span().data()) << c.rule;
            EXPECT_EQ(t->RgbPixels().size(), Texture::LabelRgbBytes) << c.rule;
        } else {
            EXPECT_TRUE(t->RgbPixels().empty()) << c.rule;
        }
        // However they are held, the B, G, R, A pixels equal those of the converting constructor.
        EXPECT_EQ(t->Pixels(), Texture::FromRgb(label)->Pixels()) << c.rule;
    }
}

TEST(Texture, ChangingASharedLabelTextureLeavesItsBytesBehind) {
    const SharedBytes label(std::vector<uint8_t>(Texture::LabelRgbBytes, 200));
    Texture t(label);
    // The label is opaque, so premultiplying leaves 200 in every channel.
    t.Premultiply();
    EXPECT_EQ(At(t, 5), (Pixel{200, 200, 200, 255}));
    std::vector<uint8_t> fresh(size_t(Texture::LabelSide) * Texture::LabelSide * 4, 9);
    // Replacing the pixels counts one version and detaches the texture from the label bytes.
    t.SetPixels(fresh);
    EXPECT_EQ(t.Version(), 1);
    EXPECT_TRUE(t.RgbPixels().empty()) << "the texture no longer shows the label bytes";
    EXPECT_EQ(t.Pixels(), fresh);
    EXPECT_EQ(label.Span()[0], 200) << "the shared bytes are not touched";
}

} // namespace
} // namespace Tessarine::Win::Scene
