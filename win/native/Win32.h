#pragma once
// Colours and fonts of the native child controls (the README box and the sheets' text fields).
// The owner of a control sets them through QPalette and QFont; nothing here keeps state.

#include <QColor>
#include <QFont>
#include <QString>

#include <cstdint>
#include <optional>

class QWidget;

namespace Tessarine::Win::Native::Win32 {

// Child controls write at 14 device-independent pixels; Qt's logical pixels are DIPs, so the
// window's scale is applied by Qt and not here.
inline constexpr int ControlFontPixels = 14;

// A theme colour 0xRRGGBB as an opaque QColor. Bits above the low 24 are ignored, so a value that
// carries an alpha or flag byte on top gives the same colour as its low three bytes.
QColor Rgb(uint32_t rrggbb);

// The font of the README box and the text fields: the UI family at ControlFontPixels, weight 400.
QFont ControlFont();

// The cue text of a field: between its text and its background, as faint as still reads there.
QColor CueColour(const QColor& text, const QColor& back);

// Text and background of an editable control: the text, cue and base roles of its palette.
void SetFieldColours(QWidget& control, uint32_t text, uint32_t back);

// The clipboard's text (the CLIPBOARD selection, never PRIMARY), UTF-16 unchanged; none when it
// holds no text or cannot be read. Bounded like any outside input.
std::optional<QString> GetClipboardText();
// Replaces the clipboard's contents with the text; the empty text is an empty text. True when the
// clipboard holds the text afterwards, read back as another program would be given it.
bool SetClipboardText(const QString& text);

} // namespace Tessarine::Win::Native::Win32
