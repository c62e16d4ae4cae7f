#pragma once
// The native child controls (the README box and the sheets' text fields): their colours, their
// font and their place in the window. The owner of a control sets them through QPalette, QFont and
// the control's geometry; nothing here keeps state.

#include <QColor>
#include <QFont>
#include <QRectF>

#include <cstdint>

class QWidget;

namespace Tessarine::Win::Native::Controls {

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

// Places a child control at a rectangle in DIPs: every value truncated toward zero, width and
// height at least 1; then shows or hides it. A hidden control still moves, so it reappears
// where the last frame put it.
void Place(QWidget& control, const QRectF& dips, bool visible);

} // namespace Tessarine::Win::Native::Controls
