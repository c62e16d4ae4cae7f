#pragma once
// A physically based surface. Copying a material copies every field but shares the texture, which
// is how each node gets a colour of its own over a common picture.

#include "win/scene/Maths.h"

#include <cstdint>
#include <memory>

namespace Tessarine::Win::Scene {

class Texture;

struct Material {
    std::shared_ptr<Texture> BaseColorTexture;
    float Roughness = 0.5f;
    float Metallic = 0;
    // Below 1 the node is drawn in the transparent pass, back to front, and casts no shadow.
    float Opacity = 1;
    bool Unlit = false;
    bool DoubleSided = false;
    // Linear RGB.
    Vec3 BaseColor{1, 1, 1};

    // A material of an sRGB colour 0xRRGGBB, every other field at its default.
    static Material Solid(uint32_t rgb, float roughness, float metallic);
    // 0xRRGGBB in sRGB to linear RGB.
    static Vec3 Linear(uint32_t rgb);
    // One sRGB byte to linear, by the IEC 61966-2-1 decoding curve.
    static float LinearChannel(int channel);
};

} // namespace Tessarine::Win::Scene
