#include "win/native/Controls.h"

#include "win/render/Color.h"
#include "win/render/Fonts.h"

#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Tessarine::Win::Native::Controls {

namespace {

// A cue must read like any text (4.5:1), with a little to spare for the font's thin strokes.
constexpr float CueContrast = 4.6f;
constexpr int CueSteps = 50;

} // namespace

QColor Rgb(uint32_t rrggbb) {
    return QColor((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF);
}

QFont ControlFont() {
    QFont font(QString::fromLatin1(Render::Fonts::Ui));
    font.setPixelSize(ControlFontPixels);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
}

QColor CueColour(const QColor& text, const QColor& back) {
    const Render::Color ink = Render::Color::FromQColor(text);
    const Render::Color base = Render::Color::FromQColor(back);
    Render::Color cue = ink;
    // From the background towards the text, the first mix that reads; the text itself at worst.
    for (int step = 1; step < CueSteps; ++step) {
        const float share = float(step) / CueSteps;
        const Render::Color mix = Render::Over(Render::Color{ink.R, ink.G, ink.B, share}, base);
        if (Render::ContrastRatio(mix, base) >= CueContrast) {
            cue = mix;
            break;
        }
    }
    return cue.ToQColor();
}

void SetFieldColours(QWidget& control, uint32_t text, uint32_t back) {
    QPalette palette = control.palette();
    const QColor textColour = Rgb(text);
    const QColor backColour = Rgb(back);
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Text, textColour);
        palette.setColor(group, QPalette::Base, backColour);
        palette.setColor(group, QPalette::PlaceholderText, CueColour(textColour, backColour));
    }
    // Disabled fields keep the theme's background so a hidden sheet never flashes system grey.
    palette.setColor(QPalette::Disabled, QPalette::Base, backColour);
    control.setPalette(palette);
}

void Place(QWidget& control, const QRectF& dips, bool visible) {
    const auto truncate = [](qreal value) { return static_cast<int>(std::trunc(value)); };
    control.setGeometry(truncate(dips.x()), truncate(dips.y()), std::max(1, truncate(dips.width())),
                        std::max(1, truncate(dips.height())));
    control.setVisible(visible);
}

} // namespace Tessarine::Win::Native::Controls
