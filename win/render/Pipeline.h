#pragma once
// What the renderer sets up once or on a resize: the vertex and uniform-block layouts shared with
// Shaders.glsl, the fixed pipeline states, the samplers, the sun's shadow map and the 4×
// multisampled colour and depth targets. OpenGL has no state objects, so each state is a small
// value applied in one call.

#include "win/render/Device.h"

#include <array>
#include <cstddef>
#include <string_view>

namespace Tessarine::Win::Render {

// The GPU vertex; attribute locations 0, 1, 2 in the shader.
struct Vertex {
    std::array<float, 3> Position;
    std::array<float, 3> Normal;
    std::array<float, 2> Uv;
};
static_assert(sizeof(Vertex) == 32 && offsetof(Vertex, Normal) == 12 && offsetof(Vertex, Uv) == 24);

// Uniform block "Frame" (binding 0), std140, matrices row by row as the scene stores them.
struct FrameConstants {
    std::array<float, 16> ViewProjection;
    std::array<float, 16> LightViewProjection;
    std::array<float, 3> Eye;
    float Exposure;
    std::array<float, 3> SunDirection;
    float SunStrength;
    std::array<float, 3> SunColor;
    float RoomStrength;
    std::array<float, 2> ShadowTexel;
    std::array<float, 2> Pad0;
};
static_assert(sizeof(FrameConstants) == 192 && offsetof(FrameConstants, Eye) == 128 &&
              offsetof(FrameConstants, Exposure) == 140 && offsetof(FrameConstants, SunDirection) == 144 &&
              offsetof(FrameConstants, SunStrength) == 156 && offsetof(FrameConstants, SunColor) == 160 &&
              offsetof(FrameConstants, RoomStrength) == 172 && offsetof(FrameConstants, ShadowTexel) == 176 &&
              offsetof(FrameConstants, Pad0) == 184);

// Uniform block "Object" (binding 1), std140, one per drawn node.
struct ObjectConstants {
    std::array<float, 16> World;
    std::array<float, 3> BaseColor;
    float Opacity;
    float Roughness;
    float Metallic;
    float Unlit;
    float Textured;
};
static_assert(sizeof(ObjectConstants) == 96 && offsetof(ObjectConstants, BaseColor) == 64 &&
              offsetof(ObjectConstants, Opacity) == 76 && offsetof(ObjectConstants, Roughness) == 80 &&
              offsetof(ObjectConstants, Metallic) == 84 && offsetof(ObjectConstants, Unlit) == 88 &&
              offsetof(ObjectConstants, Textured) == 92);

inline constexpr GLuint FrameBinding = 0;
inline constexpr GLuint ObjectBinding = 1;
inline constexpr GLuint AlbedoUnit = 0;
inline constexpr GLuint ShadowMapUnit = 1;

inline constexpr int ShadowMapSize = 2048;
// The shadow map of frames drawn while the case moves on a software rasteriser.
inline constexpr int MotionShadowMapSize = 1024;
// The side of a motion frame's picture, as a share of the window's.
inline constexpr float MotionScale = 0.75f;
inline constexpr int Samples = 4;
inline constexpr float MaxAnisotropy = 8;

// Front faces wind counter-clockwise as seen; the shadow pass culls nothing and pushes depth back
// along the slope so lit faces do not shadow themselves.
struct RasterizerState {
    bool CullBackFaces;
    float SlopeScaledDepthBias;
};
inline constexpr RasterizerState CullBackState{true, 0};
inline constexpr RasterizerState CullNoneState{false, 0};
inline constexpr RasterizerState ShadowRasterizerState{false, 1.5f};

// Both test less-or-equal; transparent surfaces are tested against the opaque depth but write none.
struct DepthState {
    bool Write;
};
inline constexpr DepthState DepthWriteState{true};
inline constexpr DepthState DepthReadOnlyState{false};

// Opaque replaces the target; alpha blends (SRC_ALPHA, ONE_MINUS_SRC_ALPHA) for colour and alpha.
struct BlendState {
    bool Alpha;
};
inline constexpr BlendState OpaqueBlendState{false};
inline constexpr BlendState AlphaBlendState{true};

// Restores the draw and read framebuffer bindings on every path out of a scope, so work done on
// the side (a resize, a picture) never leaves the window's target unbound.
class KeepFramebufferBindings {
public:
    explicit KeepFramebufferBindings(GlFunctions& gl);
    ~KeepFramebufferBindings();
    KeepFramebufferBindings(const KeepFramebufferBindings&) = delete;
    KeepFramebufferBindings& operator=(const KeepFramebufferBindings&) = delete;

private:
    GlFunctions& gl;
    GLint draw = 0;
    GLint read = 0;
};

void Apply(GlFunctions& gl, const RasterizerState& state);
void Apply(GlFunctions& gl, const DepthState& state);
void Apply(GlFunctions& gl, const BlendState& state);

// The two samplers: "Linear" (trilinear, clamped, 8× anisotropic when the driver offers it) and
// the shadow comparison sampler (less-or-equal against the reference, bilinear, border depth 1 so
// that points outside the map read as lit).
struct Samplers {
    GlSampler Linear;
    GlSampler Shadow;
    bool Anisotropic = false;

    static Samplers Make(Device& device);
    // Anisotropic filtering is used where the driver offers it, except on Mesa's software
    // rasteriser: llvmpipe can spend seconds, even minutes, on one frame that filters a surface
    // seen nearly edge-on (a label while the case flips) anisotropically. Trilinear filtering
    // there costs a little sharpness and nothing else.
    static bool UseAnisotropy(bool offered, std::string_view rendererName);
};

// The sun's depth picture: a size² (2048² unless asked otherwise) 32-bit float depth texture in a
// framebuffer without colour.
struct ShadowMap {
    GlTexture Depth;
    GlFramebuffer Framebuffer;
    int Size = 0;

    static ShadowMap Make(Device& device, int size = ShadowMapSize);
};

// Colour (RGBA8) and depth (24-bit depth, 8-bit stencil) renderbuffers of one size, 4× multisampled
// unless asked otherwise (0 makes them single-sampled), attached to a framebuffer of their own;
// resolved into a single-sampled target by a blit.
struct MultisampleTargets {
    GlRenderbuffer Color;
    GlRenderbuffer Depth;
    GlFramebuffer Framebuffer;
    int Width = 0;
    int Height = 0;

    static MultisampleTargets Make(Device& device, int width, int height, int samples = Samples);
};

} // namespace Tessarine::Win::Render
