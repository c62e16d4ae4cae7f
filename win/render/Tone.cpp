#include "win/render/Tone.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Tessarine::Win::Render {
namespace {

// Björn Ottosson's Oklab, from and to linear sRGB.
struct Lab {
    double L = 0;
    double A = 0;
    double B = 0;
};

using Linear = std::array<double, 3>;

Lab ToLab(const Linear& rgb) {
    const double l = std::cbrt(0.4122214708 * rgb[0] + 0.5363325363 * rgb[1] + 0.0514459929 * rgb[2]);
    const double m = std::cbrt(0.2119034982 * rgb[0] + 0.6806995451 * rgb[1] + 0.1073969566 * rgb[2]);
    const double s = std::cbrt(0.0883024619 * rgb[0] + 0.2817188376 * rgb[1] + 0.6299787005 * rgb[2]);
    return Lab{0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
               1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
               0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

Linear FromLab(const Lab& lab) {
    const double l = std::pow(lab.L + 0.3963377774 * lab.A + 0.2158037573 * lab.B, 3);
    const double m = std::pow(lab.L - 0.1055613458 * lab.A - 0.0638541728 * lab.B, 3);
    const double s = std::pow(lab.L - 0.0894841775 * lab.A - 1.2914855480 * lab.B, 3);
    return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

bool InGamut(const Linear& rgb) {
    constexpr double Slack = 1e-7;
    return std::ranges::all_of(rgb, [](double c) { return c >= -Slack && c <= 1 + Slack; });
}

// Whole channels, as the colour will be drawn.
Color Quantised(const Linear& rgb, float alpha) {
    const auto channel = [](double linear) {
        return float(std::lround(std::clamp(LinearToSrgb(std::clamp(linear, 0.0, 1.0)), 0.0, 1.0) * 255)) / 255;
    };
    return Color{channel(rgb[0]), channel(rgb[1]), channel(rgb[2]), alpha};
}

// The colour of the hue at a lightness, with as much of the chroma as the gamut allows. Grey is in
// the gamut at every lightness, so there always is one.
Linear AtLightness(double lightness, double a, double b) {
    Linear best = FromLab(Lab{lightness, 0, 0});
    if (InGamut(FromLab(Lab{lightness, a, b}))) {
        return FromLab(Lab{lightness, a, b});
    }
    double low = 0;
    double high = 1;
    for (int i = 0; i < 24; ++i) {
        const double share = (low + high) / 2;
        const Linear tried = FromLab(Lab{lightness, a * share, b * share});
        if (InGamut(tried)) {
            low = share;
            best = tried;
        } else {
            high = share;
        }
    }
    return best;
}

} // namespace

Color ReadableOn(const Color& ink, const Color& back, float ratio) {
    const Color opaqueBack{back.R, back.G, back.B, 1};
    if (ContrastRatio(ink, opaqueBack) >= ratio) {
        return ink;
    }
    const Lab lab = ToLab({SrgbToLinear(double(std::clamp(ink.R, 0.0f, 1.0f))), SrgbToLinear(double(std::clamp(ink.G, 0.0f, 1.0f))),
                           SrgbToLinear(double(std::clamp(ink.B, 0.0f, 1.0f)))});
    // Away from the background: lighter on a dark one, darker on a light one.
    const bool lighter = ContrastRatio(Color{1, 1, 1, 1}, opaqueBack) >= ContrastRatio(Color{0, 0, 0, 1}, opaqueBack);
    const double end = lighter ? 1 : 0;
    const auto tone = [&](double lightness) { return Quantised(AtLightness(lightness, lab.A, lab.B), ink.A); };
    const auto reads = [&](double lightness) { return ContrastRatio(tone(lightness), opaqueBack) >= ratio; };
    if (!reads(end)) {
        // Nothing of this hue reads there: the furthest tone is the best there is.
        return tone(end);
    }
    double fails = std::clamp(lab.L, 0.0, 1.0);
    double passes = end;
    for (int i = 0; i < 40; ++i) {
        const double middle = (fails + passes) / 2;
        (reads(middle) ? passes : fails) = middle;
    }
    return tone(passes);
}

uint32_t ReadableOn(uint32_t ink, uint32_t back, float ratio) {
    const auto colour = [](uint32_t rgb) {
        return Color{float((rgb >> 16) & 0xFF) / 255, float((rgb >> 8) & 0xFF) / 255, float(rgb & 0xFF) / 255, 1};
    };
    const Color toned = ReadableOn(colour(ink), colour(back), ratio);
    const auto byte = [](float channel) { return uint32_t(std::lround(channel * 255)); };
    return (byte(toned.R) << 16) | (byte(toned.G) << 8) | byte(toned.B);
}

} // namespace Tessarine::Win::Render
