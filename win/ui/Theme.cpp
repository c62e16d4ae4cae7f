/*
 * Gives each named colour one opaque light value and one dark value through Pick; Glass and Scrim
 * instead return translucent colours built directly.
 */
#include "win/ui/Theme.h"

namespace Tessarine::Win::Ui {

Color Theme::Text() const { return Pick(0x1D1D1F, 0xECECEE); }
Color Theme::Secondary() const { return Pick(0x6E6E73, 0x9A9AA0); }
// A disabled label still reads on a button's face (3:1), well below the contrast of enabled text.
Color Theme::Disabled() const { return Pick(0x7E7E83, 0x9C9CA2); }
Color Theme::Window() const { return Pick(0xF3F2EF, 0x232326); }
Color Theme::Panel() const { return Pick(0xFBFAF8, 0x2A2A2D); }
Color Theme::Field() const { return Pick(0xFFFFFF, 0x1E1E20); }
Color Theme::Line() const { return Pick(0xDCDAD5, 0x3E3E42); }
Color Theme::Button() const { return Pick(0xE6E4DF, 0x4A4A4E); }
Color Theme::ButtonHover() const { return Pick(0xDAD8D2, 0x58585D); }
Color Theme::Edge() const { return Pick(0x69696E, 0x7A7A80); }
Color Theme::Danger() const { return Pick(0xA93226, 0xFFADA5); }

Color Theme::Glass() const {
    // The glass lets the 3-D scene through more in the light theme: 22% against 12% in the dark.
    return Dark ? Color{0.17f, 0.17f, 0.18f, 0.88f} : Color{1, 1, 1, 0.78f};
}

Color Theme::Scrim() const {
    // The dark theme's veil is heavier: 45% black against 25%.
    return Dark ? Color{0, 0, 0, 0.45f} : Color{0, 0, 0, 0.25f};
}

} // namespace Tessarine::Win::Ui
