#pragma once
// The one palette of the window's 2-D drawing, light or dark. Nothing is cached: every getter works
// from Dark when it is asked, so a change of mode shows on the next frame.
#include "win/render/Color.h"

#include <cstdint>

namespace Tessarine::Win::Ui {

using Render::Color;

class Theme {
public:
    bool Dark = false;

    Color Text() const;
    Color Secondary() const;
    Color Disabled() const;
    Color Window() const;
    Color Panel() const;
    Color Field() const;
    Color Line() const;
    Color Button() const;
    Color ButtonHover() const;
    // The edge of a control whose shape must be seen: a field's outline, a list's box, a menu's
    // border, a scroll bar's thumb, a button over the case. It stands out at 3:1 from every surface
    // the window lays controls on: the window, the panels, the fields and the desk under the case.
    Color Edge() const;
    // Red text: the labels of dangerous buttons and the lines that report an error or warn. The
    // accent red #C0392B reads on the light cards but not on grey buttons nor in the dark, so the
    // text takes a deeper red in the light and a pale one in the dark; the accent stays for fills.
    Color Danger() const;
    // Translucent panels over the 3-D scene.
    Color Glass() const;
    // The veil over the window behind an open sheet.
    Color Scrim() const;

    // The accent of both themes: prominent buttons, the current tool, selections, progress.
    static constexpr uint32_t AccentBlue = 0x0A6CD6;

    // 0xRRGGBB to a colour; bits above the low 24 are ignored and alpha is taken as given. Inline,
    // like WithAlpha, so the label routines of the render library use them without linking this one.
    static constexpr Color Hex(uint32_t rgb, float alpha) {
        return Color{float((rgb >> 16) & 0xFF) / 255.0f, float((rgb >> 8) & 0xFF) / 255.0f,
                     float(rgb & 0xFF) / 255.0f, alpha};
    }

    static constexpr Color WithAlpha(Color color, float alpha) {
        color.A = alpha;
        return color;
    }

    static constexpr Color Accent() { return Hex(AccentBlue, 1.0f); }

private:
    Color Pick(uint32_t light, uint32_t dark) const { return Hex(Dark ? dark : light, 1.0f); }
};

} // namespace Tessarine::Win::Ui
