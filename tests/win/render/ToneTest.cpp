#include "win/render/Tone.h"

#include <QColor>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace Tessarine::Win::Render {
namespace {

Color Rgb(uint32_t rgb) {
    return Color{float((rgb >> 16) & 0xFF) / 255, float((rgb >> 8) & 0xFF) / 255, float(rgb & 0xFF) / 255, 1};
}

// The README box's fields of the two themes.
constexpr uint32_t LightField = 0xFFFFFF;
constexpr uint32_t DarkField = 0x1E1E20;

// Hue in degrees as a colour picker gives it, an independent measure of "the same colour".
float HueOf(uint32_t rgb) { return float(QColor::fromRgb(QRgb(rgb)).hsvHueF() * 360); }

float HueDistance(float a, float b) {
    const float d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

TEST(ToneTest, EveryInkReadsOnBothFieldsInItsOwnHue) {
    struct Case {
        const char* ink;
        uint32_t rgb;
    };
    // The stationery inks, then colours any RTF may carry: black and white, pure primaries, a
    // yellow (light at its fullest), navy, a pale pink, a mid grey.
    const Case cases[] = {
        {"red ink", 0xC0392B},  {"blue ink", 0x1F4FD1}, {"green ink", 0x2E8B57}, {"black", 0x000000},
        {"white", 0xFFFFFF},    {"pure red", 0xFF0000}, {"pure blue", 0x0000FF}, {"yellow", 0xFFFF00},
        {"navy", 0x000080},     {"pale pink", 0xFFD0E0}, {"mid grey", 0x808080},
    };
    for (const uint32_t field : {LightField, DarkField}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.ink) + (field == DarkField ? " on the dark field" : " on the light field"));
            const uint32_t tone = ReadableOn(c.rgb, field);
            EXPECT_GE(ContrastRatio(Rgb(tone), Rgb(field)), 4.5f) << std::hex << tone;
            const QColor before = QColor::fromRgb(QRgb(c.rgb));
            if (before.hsvSaturationF() > 0.3) {
                // A colour picker's hue is not the eye's: a deep blue made lighter at the hue the
                // eye sees drifts by some 20 degrees on the picker's wheel, but stays a blue.
                EXPECT_LT(HueDistance(HueOf(tone), HueOf(c.rgb)), 25.0f) << "keeps its hue: " << std::hex << tone;
            }
            EXPECT_EQ(ReadableOn(c.rgb, field), tone) << "the same ink always gives the same tone";
            if (ContrastRatio(Rgb(c.rgb), Rgb(field)) >= ReadableContrast) {
                EXPECT_EQ(tone, c.rgb) << "an ink that reads is shown as it is";
            }
        }
    }
}

TEST(ToneTest, TheToneStaysAsCloseToTheInkAsReadingAllows) {
    // Red ink on the dark field (about 3:1) must lighten; it lightens no more than it has to, so
    // it stays a red and does not turn pink or white.
    const uint32_t red = ReadableOn(0xC0392Bu, DarkField);
    EXPECT_LT(ContrastRatio(Rgb(red), Rgb(DarkField)), 5.2f) << std::hex << red;
    EXPECT_GT((red >> 16) & 0xFF, (red >> 8) & 0xFF) << "still a red";
    // Green ink falls just short on white and is only just darkened.
    const uint32_t green = ReadableOn(0x2E8B57u, LightField);
    EXPECT_NE(green, 0x2E8B57u);
    EXPECT_LT(ContrastRatio(Rgb(green), Rgb(LightField)), 5.0f) << std::hex << green;
}

TEST(ToneTest, AColourOfTheDrawingKeepsItsAlpha) {
    const Color ink{0.12f, 0.31f, 0.82f, 0.5f};
    const Color tone = ReadableOn(ink, Rgb(DarkField));
    EXPECT_FLOAT_EQ(tone.A, 0.5f);
    EXPECT_GE(ContrastRatio(tone, Rgb(DarkField)), 4.5f);
    for (const float channel : {tone.R, tone.G, tone.B}) {
        EXPECT_FLOAT_EQ(channel * 255, std::round(channel * 255)) << "whole channels, as drawn";
    }
}

} // namespace
} // namespace Tessarine::Win::Render
