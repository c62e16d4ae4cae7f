/*
 * Turns the state values and resource shapes declared in Pipeline.h into GL calls. Each Apply
 * overload sets only the few switches its state value covers. Each Make creates its objects
 * through the Device, configures them, checks for GL errors and returns them by value.
 * KeepFramebufferBindings saves the draw and read bindings and later rebinds them, so a Make that
 * binds a new framebuffer leaves the caller's target bound.
 */
#include "win/render/Pipeline.h"

#include <QOpenGLFunctions_3_3_Core>
#include <algorithm>

namespace Tessarine::Win::Render {

namespace {

// GL_EXT_texture_filter_anisotropic / GL_ARB_texture_filter_anisotropic; not in the 3.3 headers.
constexpr GLenum TextureMaxAnisotropy = 0x84FE;
// These are queried and set only when UseAnisotropy returns true in Samplers::Make.
constexpr GLenum MaxTextureMaxAnisotropy = 0x84FF;

} // namespace

// glGetIntegerv reports the bindings as GLint, and the destructor casts them back to GLuint.
KeepFramebufferBindings::KeepFramebufferBindings(GlFunctions& gl) : gl(gl) {
    gl.glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    gl.glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
}

// Restoring draw and read separately keeps a split binding exact, which binding GL_FRAMEBUFFER
// once would collapse into one framebuffer.
KeepFramebufferBindings::~KeepFramebufferBindings() {
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(draw));
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(read));
}

// The front face is set counter-clockwise on every call, whatever the state. A bias of 0 turns
// offset fill off rather than applying a zero offset, and the constant units stay 0, so the shadow
// state's 1.5 pushes depth back only in proportion to a face's depth slope.
void Apply(GlFunctions& gl, const RasterizerState& state) {
    if (state.CullBackFaces) {
        gl.glEnable(GL_CULL_FACE);
        gl.glCullFace(GL_BACK);
    } else {
        gl.glDisable(GL_CULL_FACE);
    }
    gl.glFrontFace(GL_CCW);
    if (state.SlopeScaledDepthBias != 0) {
        gl.glEnable(GL_POLYGON_OFFSET_FILL);
        gl.glPolygonOffset(state.SlopeScaledDepthBias, 0);
    } else {
        gl.glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

// The depth test and its LEQUAL comparison are set on every call and only the mask varies, so a
// read-only pass still tests against the depth already written.
void Apply(GlFunctions& gl, const DepthState& state) {
    gl.glEnable(GL_DEPTH_TEST);
    gl.glDepthFunc(GL_LEQUAL);
    gl.glDepthMask(state.Write ? GL_TRUE : GL_FALSE);
}

// All four channels are made writable again on every call, so a mask left by an earlier pass does
// not carry into this one.
void Apply(GlFunctions& gl, const BlendState& state) {
    if (state.Alpha) {
        gl.glEnable(GL_BLEND);
        gl.glBlendEquation(GL_FUNC_ADD);
        gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        gl.glDisable(GL_BLEND);
    }
    gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// Matching is by prefix and names only llvmpipe, so softpipe still gets anisotropic filtering when
// it is offered.
bool Samplers::UseAnisotropy(bool offered, std::string_view rendererName) {
    return offered && !rendererName.starts_with("llvmpipe");
}

Samplers Samplers::Make(Device& device) {
    GlFunctions& gl = device.Gl();
    Samplers samplers;

    samplers.Linear = device.NewSampler();
    const GLuint linear = samplers.Linear.Get();
    gl.glSamplerParameteri(linear, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    gl.glSamplerParameteri(linear, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glSamplerParameteri(linear, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glSamplerParameteri(linear, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glSamplerParameteri(linear, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    gl.glSamplerParameterf(linear, GL_TEXTURE_LOD_BIAS, 0);
    samplers.Anisotropic = UseAnisotropy(device.HasExtension("GL_EXT_texture_filter_anisotropic") ||
                                             device.HasExtension("GL_ARB_texture_filter_anisotropic"),
                                         device.RendererName());
    // supported starts at 1, so a query that writes nothing clamps to 1. A driver maximum of 16
    // gives 8, and a maximum of 4 gives 4.
    if (samplers.Anisotropic) {
        GLfloat supported = 1;
        gl.glGetFloatv(MaxTextureMaxAnisotropy, &supported);
        gl.glSamplerParameterf(linear, TextureMaxAnisotropy, std::min(MaxAnisotropy, supported));
    }

    samplers.Shadow = device.NewSampler();
    const GLuint shadow = samplers.Shadow.Get();
    const GLfloat border[] = {1, 1, 1, 1};
    gl.glSamplerParameteri(shadow, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl.glSamplerParameteri(shadow, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl.glSamplerParameteri(shadow, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_BORDER);
    gl.glSamplerParameteri(shadow, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_BORDER);
    gl.glSamplerParameteri(shadow, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_BORDER);
    gl.glSamplerParameterfv(shadow, GL_TEXTURE_BORDER_COLOR, border);
    // With comparison on, a lookup returns pass or fail against the reference depth. The linear
    // filters then blend the results of neighbouring texels.
    gl.glSamplerParameteri(shadow, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    gl.glSamplerParameteri(shadow, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    gl.glSamplerParameterf(shadow, GL_TEXTURE_LOD_BIAS, 0);

    // One check after the last parameter covers every call above.
    device.Check("making the samplers");
    return samplers;
}

ShadowMap ShadowMap::Make(Device& device, int size) {
    GlFunctions& gl = device.Gl();
    ShadowMap map;
    map.Size = size;
    map.Depth = device.NewTexture();
    gl.glBindTexture(GL_TEXTURE_2D, map.Depth.Get());
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, size, size, 0,
                    GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    // Limiting the levels to 0 makes the single level allocated a complete texture without
    // mipmaps.
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    device.Check("making the shadow map");

    KeepFramebufferBindings keep(gl);
    map.Framebuffer = device.NewFramebuffer();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, map.Framebuffer.Get());
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, map.Depth.Get(), 0);
    // A framebuffer without a colour attachment is complete only when its draw and read buffers
    // are GL_NONE.
    gl.glDrawBuffer(GL_NONE);
    gl.glReadBuffer(GL_NONE);
    device.CheckFramebuffer(GL_FRAMEBUFFER, "making the shadow map's framebuffer");
    device.Check("making the shadow map's framebuffer");
    return map;
}

MultisampleTargets MultisampleTargets::Make(Device& device, int width, int height, int samples) {
    GlFunctions& gl = device.Gl();
    MultisampleTargets targets;
    targets.Width = width;
    targets.Height = height;

    targets.Color = device.NewRenderbuffer();
    gl.glBindRenderbuffer(GL_RENDERBUFFER, targets.Color.Get());
    // A samples value of 0 allocates single-sampled storage.
    gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
    targets.Depth = device.NewRenderbuffer();
    gl.glBindRenderbuffer(GL_RENDERBUFFER, targets.Depth.Get());
    gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH24_STENCIL8, width, height);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    device.Check("making the multisampled targets");

    // A resize happens while the window's target is bound.
    KeepFramebufferBindings keep(gl);
    targets.Framebuffer = device.NewFramebuffer();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, targets.Framebuffer.Get());
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, targets.Color.Get());
    // One depth-stencil attachment carries both the depth and the stencil bits of the
    // renderbuffer.
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                                 targets.Depth.Get());
    device.CheckFramebuffer(GL_FRAMEBUFFER, "making the multisampled framebuffer");
    device.Check("making the multisampled framebuffer");
    return targets;
}

} // namespace Tessarine::Win::Render
