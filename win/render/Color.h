#pragma once
// The colour of all 2-D drawing: straight (not premultiplied) sRGB channels from 0 to 1.
#include <QColor>

namespace Tessarine::Win::Render {

struct Color {
    float R = 0;
    float G = 0;
    float B = 0;
    float A = 0;

    friend bool operator==(const Color&, const Color&) = default;

    // Channels outside 0..1 are clamped, as a drawing surface would.
    QColor ToQColor() const {
        auto clamp = [](float v) { return v < 0 ? 0.0f : v > 1 ? 1.0f : v; };
        return QColor::fromRgbF(clamp(R), clamp(G), clamp(B), clamp(A));
    }
};

} // namespace Tessarine::Win::Render
