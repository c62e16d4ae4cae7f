/*
 * Builds solid materials from 0xRRGGBB colours by splitting out each byte and linearising it with
 * the sRGB decoding curve.
 */
#include "win/scene/Material.h"

#include <cmath>

namespace Tessarine::Win::Scene {

Material Material::Solid(uint32_t rgb, float roughness, float metallic) {
    Material m;
    m.BaseColor = Linear(rgb);
    m.Roughness = roughness;
    m.Metallic = metallic;
    return m;
}

Vec3 Material::Linear(uint32_t rgb) {
    return {LinearChannel((rgb >> 16) & 0xFF), LinearChannel((rgb >> 8) & 0xFF), LinearChannel(rgb & 0xFF)};
}

float Material::LinearChannel(int channel) {
    const float x = channel / 255.0f;
    // Below 0.04045 the curve is a straight line; byte 128 gives x ≈ 0.502, above it, so ((0.502 +
    // 0.055) / 1.055)^2.4 ≈ 0.216.
    return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}

} // namespace Tessarine::Win::Scene
