#include "win/native/Win32.h"

#include "win/native/Clipboard.h"
#include "win/native/ServerTime.h"
#include "win/render/Color.h"
#include "win/render/Fonts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <QPalette>
#include <QWidget>

#include <memory>

namespace Tessarine::Win::Native::Win32 {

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

std::optional<QString> GetClipboardText() {
    return Clipboard::ReadText();
}

bool SetClipboardText(const QString& text) {
    if (QGuiApplication::instance() == nullptr) {
        return false;
    }
    // Qt claims the clipboard with its own idea of the server's time, which may lag behind another
    // program's copy or, after a drag, run ahead of the server; the server refuses either claim.
    ServerTime::SetQtTimeToNow();
    // Set as text/plain, which Qt offers to other programs as UTF8_STRING and its kin; an empty
    // text is offered as an empty text, not as no text.
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
    // A claim the server refused leaves the clipboard as it was, and Qt reports nothing of it.
    return GetClipboardText() == text;
}

} // namespace Tessarine::Win::Native::Win32
