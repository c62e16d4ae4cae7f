#pragma once
// The colour of all 2-D drawing: straight (not premultiplied) sRGB channels from 0 to 1.
#include <QColor>

#include <algorithm>
#include <cmath>
#include <concepts>

namespace Tessarine::Win::Render {

struct Color {
    float R = 0;
    float G = 0;
    float B = 0;
    float A = 0;

    friend bool operator==(const Color&, const Color&) = default;

    static Color FromQColor(const QColor& colour) {
        return Color{float(colour.redF()), float(colour.greenF()), float(colour.blueF()), float(colour.alphaF())};
    }

    // Channels outside 0..1 are clamped, as a drawing surface would.
    QColor ToQColor() const {
        auto clamp = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
        return QColor::fromRgbF(clamp(R), clamp(G), clamp(B), clamp(A));
    }
};

// The sRGB transfer function, both ways, for channels from 0 to 1: an encoded channel's linear
// light, and the encoding of linear light. Computed in the caller's precision.
template <std::floating_point T>
T SrgbToLinear(T encoded) {
    return encoded <= T(0.04045) ? encoded / T(12.92) : std::pow((encoded + T(0.055)) / T(1.055), T(2.4));
}

template <std::floating_point T>
T LinearToSrgb(T linear) {
    return linear <= T(0.0031308) ? T(12.92) * linear : T(1.055) * std::pow(linear, T(1) / T(2.4)) - T(0.055);
}

// The relative luminance of WCAG 2.x: the linear light of the colour's sRGB channels, weighted
// by how bright the eye finds each; alpha plays no part.
inline float RelativeLuminance(const Color& colour) {
    const auto linear = [](float channel) { return SrgbToLinear(std::clamp(channel, 0.0f, 1.0f)); };
    return 0.2126f * linear(colour.R) + 0.7152f * linear(colour.G) + 0.0722f * linear(colour.B);
}

// The contrast ratio of WCAG 2.x between two opaque colours, from 1 (the same) to 21 (black and
// white), in either order. Body text reads at 4.5 and more; shapes that must be seen at 3.
inline float ContrastRatio(const Color& a, const Color& b) {
    const float la = RelativeLuminance(a);
    const float lb = RelativeLuminance(b);
    return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

// A colour laid by its alpha over an opaque one, mixed in sRGB as the overlay blends: what shows.
inline Color Over(const Color& top, const Color& under) {
    const float a = std::clamp(top.A, 0.0f, 1.0f);
    return Color{top.R * a + under.R * (1 - a), top.G * a + under.G * (1 - a), top.B * a + under.B * (1 - a), 1};
}

} // namespace Tessarine::Win::Render
