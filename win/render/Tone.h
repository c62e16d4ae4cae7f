#pragma once
// A colour shown as a tone that reads on a given background: the same hue, lighter or darker in a
// perceptual space (Oklab) until its contrast with the background is reached. Colours that already
// read are kept exactly, and the same colour on the same background always gives the same tone.
#include "win/render/Color.h"

#include <cstdint>

namespace Tessarine::Win::Render {

// The contrast of body text, with a little to spare for thin strokes and rounding.
inline constexpr float ReadableContrast = 4.6f;

// The tone of ink that reads at `ratio` on the opaque `back`: ink itself when it already does,
// else the tone nearest to it in lightness that does, its chroma lowered only where the lighter or
// darker colour would leave the sRGB gamut. Channels come out whole (n / 255); alpha is ink's.
Color ReadableOn(const Color& ink, const Color& back, float ratio = ReadableContrast);

// The same for 0xRRGGBB colours; bits above the low 24 are ignored.
uint32_t ReadableOn(uint32_t ink, uint32_t back, float ratio = ReadableContrast);

} // namespace Tessarine::Win::Render
