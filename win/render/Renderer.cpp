#include "win/render/Renderer.h"

#include "win/render/Color.h"
#include "win/render/OverlayCover.h"
#include "win/render/Shaders.h"
#include "win/scene/Texture.h"

#include <QOpenGLFunctions_3_3_Core>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Tessarine::Win::Render {

QSurfaceFormat Renderer::SurfaceFormat() {
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    // The renderer multisamples and keeps depth in targets of its own.
    format.setSamples(0);
    format.setSwapInterval(1);
    return format;
}

Renderer::Renderer(int width, int height) : device(Device::ForCurrentContext()), gl(device->Gl()) {
    GLint samplesSupported = 0;
    gl.glGetIntegerv(GL_MAX_SAMPLES, &samplesSupported);
    if (samplesSupported < Samples) {
        throw GraphicsError("making the renderer: " + std::to_string(Samples) +
                                "x multisampling is not supported (the most is " +
                                std::to_string(samplesSupported) + ")",
                            0);
    }

    const std::string source = ReadResource(ShaderSourceName);
    surfaceProgram = MakeSurfaceProgram(source, {});
    {
        GlShader shadowVS = CompileStage(*device, GL_VERTEX_SHADER, source, ShadowVS, ShaderSourceName);
        // The shadow pass writes depth only, so it has no fragment stage.
        shadowProgram = LinkProgram(*device, {&shadowVS}, "Shadow");
        BindBlocks(shadowProgram.Get());
        GlShader compositeVS = CompileStage(*device, GL_VERTEX_SHADER, source, CompositeVS, ShaderSourceName);
        GlShader compositePS =
            CompileStage(*device, GL_FRAGMENT_SHADER, source, CompositePS, ShaderSourceName);
        compositeProgram = LinkProgram(*device, {&compositeVS, &compositePS}, "Composite");
    }
    gl.glUseProgram(compositeProgram.Get());
    gl.glUniform1i(gl.glGetUniformLocation(compositeProgram.Get(), "Overlay"), AlbedoUnit);
    gl.glUseProgram(0);
    device->Check("setting up the shader programs");

    frameBuffer = device->NewBuffer();
    objectBuffer = device->NewBuffer();
    gl.glBindBuffer(GL_UNIFORM_BUFFER, frameBuffer.Get());
    gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(FrameConstants), nullptr, GL_STREAM_DRAW);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, objectBuffer.Get());
    gl.glBufferData(GL_UNIFORM_BUFFER, sizeof(ObjectConstants), nullptr, GL_STREAM_DRAW);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    GLint alignment = 1;
    gl.glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
    alignment = std::max(alignment, 1);
    objectStride = (sizeof(ObjectConstants) + size_t(alignment) - 1) / size_t(alignment) * size_t(alignment);
    device->Check("making the uniform buffers");

    const std::string rendererName = device->RendererName();
    software = rendererName.starts_with("llvmpipe") || rendererName.starts_with("softpipe");
    samplers = Samplers::Make(*device);
    shadowMap = ShadowMap::Make(*device);
    Resize(width, height);
}

GlProgram Renderer::MakeSurfaceProgram(const std::string& source, std::string_view variant) {
    GlShader vertex = CompileStage(*device, GL_VERTEX_SHADER, source, SurfaceVS, ShaderSourceName);
    GlShader pixel = CompileStage(*device, GL_FRAGMENT_SHADER, source, SurfacePS, ShaderSourceName, variant);
    GlProgram program = LinkProgram(*device, {&vertex, &pixel}, variant.empty() ? "Surface" : variant);
    BindBlocks(program.Get());
    gl.glUseProgram(program.Get());
    gl.glUniform1i(gl.glGetUniformLocation(program.Get(), "Albedo"), AlbedoUnit);
    gl.glUniform1i(gl.glGetUniformLocation(program.Get(), "ShadowMap"), ShadowMapUnit);
    gl.glUseProgram(0);
    device->Check("setting up a surface program");
    return program;
}

void Renderer::BindBlocks(GLuint program) {
    const GLuint frameIndex = gl.glGetUniformBlockIndex(program, "Frame");
    const GLuint objectIndex = gl.glGetUniformBlockIndex(program, "Object");
    if (frameIndex != GL_INVALID_INDEX) {
        gl.glUniformBlockBinding(program, frameIndex, FrameBinding);
    }
    if (objectIndex != GL_INVALID_INDEX) {
        gl.glUniformBlockBinding(program, objectIndex, ObjectBinding);
    }
}

Renderer::~Renderer() {
    // Mesh and texture copies outlive the renderer in their GpuCache slots; retiring deletes their
    // names now and turns their later release into nothing.
    device->Retire();
}

void Renderer::Resize(int newWidth, int newHeight) {
    newWidth = std::max(newWidth, 1);
    newHeight = std::max(newHeight, 1);
    if (newWidth == width && newHeight == height) {
        return;
    }
    // Drop the old targets first so both sizes never need memory at once.
    targets = MultisampleTargets();
    picture = MultisampleTargets();
    motionTargets = MultisampleTargets();
    pictureKey.reset();
    targets = MultisampleTargets::Make(*device, newWidth, newHeight);
    width = newWidth;
    height = newHeight;
}

void Renderer::ForgetPicture() { pictureKey.reset(); }

std::string Renderer::ReadResource(std::string_view name) {
    return Render::ReadResource(name);
}

float Renderer::Encode(float x) { return LinearToSrgb(x); }

void Renderer::Render(GLuint targetFramebuffer, const Scene::Node& root, const Camera& camera,
                      const Lighting& lighting, const Scene::Vec3& clearColor,
                      const std::optional<Viewport>& viewport, Quality quality) {
    // A software rasteriser compiles the code of each way of drawing on its first draw, on this
    // thread, for up to a few hundred milliseconds in all. Motion and rest frames draw in ways of
    // their own, so the first frame is drawn in the other quality too, unseen: the window's start
    // pays for both before its first picture, rather than stalling when the case first comes to
    // rest, perhaps in the middle of the user's input.
    if (software && !offscreen && !bothQualitiesDrawn) {
        bothQualitiesDrawn = true;
        Draw(root, camera, lighting, clearColor, viewport, targetFramebuffer,
             quality == Quality::Full ? Quality::Motion : Quality::Full);
    }
    if (Draw(root, camera, lighting, clearColor, viewport, targetFramebuffer, quality)) {
        ++scenesDrawn;
    }
}

void Renderer::Composite(GLuint targetFramebuffer, const QImage& overlay,
                         const std::optional<Overlay::Change>& change) {
    if (overlay.format() != QImage::Format_ARGB32_Premultiplied || overlay.width() != width ||
        overlay.height() != height) {
        throw std::invalid_argument(
            "The overlay must be a premultiplied ARGB32 image of the renderer's size.");
    }
    gl.glActiveTexture(GL_TEXTURE0 + AlbedoUnit);
    bool upload = overlayKey != overlay.cacheKey();
    if (!overlayTexture || overlayWidth != width || overlayHeight != height) {
        upload = true;
        // A new texture holds nothing of any earlier image.
        overlayKey.reset();
        overlayTexture = device->NewTexture();
        gl.glBindTexture(GL_TEXTURE_2D, overlayTexture.Get());
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        overlayWidth = width;
        overlayHeight = height;
    }
    gl.glBindTexture(GL_TEXTURE_2D, overlayTexture.Get());
    if (upload) {
        // The texture holds the image the change started from: only the changed part is sent. On
        // a software rasteriser an upload costs in proportion to its pixels, and a pointer moving
        // over one panel changes a small part of the window.
        QRect part = overlay.rect();
        if (change && overlayKey == change->From) {
            part = change->Rect.intersected(overlay.rect());
        }
        // Forgotten first: a failed upload must not pass for this image.
        overlayKey.reset();
        gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(overlay.bytesPerLine() / 4));
        gl.glPixelStorei(GL_UNPACK_SKIP_ROWS, part.top());
        gl.glPixelStorei(GL_UNPACK_SKIP_PIXELS, part.left());
        // ARGB32 is stored B, G, R, A in memory on the little-endian machines this program runs on.
        if (!part.isEmpty()) {
            gl.glTexSubImage2D(GL_TEXTURE_2D, 0, part.left(), part.top(), part.width(), part.height(),
                               GL_BGRA, GL_UNSIGNED_BYTE, overlay.constBits());
        }
        gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
        gl.glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
        CoverOverlay(overlay);
        device->Check("uploading the overlay");
        device->CountUpload();
        overlayKey = overlay.cacheKey();
    }

    if (overlayCoverCorners > 0) {
        gl.glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer);
        gl.glViewport(0, 0, width, height);
        gl.glDisable(GL_SCISSOR_TEST);
        gl.glDisable(GL_DEPTH_TEST);
        gl.glDisable(GL_CULL_FACE);
        gl.glDisable(GL_FRAMEBUFFER_SRGB);
        gl.glEnable(GL_BLEND);
        gl.glBlendEquation(GL_FUNC_ADD);
        gl.glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        // The frame under the overlay is opaque and stays so.
        gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        gl.glUseProgram(compositeProgram.Get());
        gl.glBindVertexArray(overlayCoverArray.Get());
        gl.glDrawArrays(GL_TRIANGLES, 0, overlayCoverCorners);
        device->CountDraw();
        gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        gl.glDisable(GL_BLEND);
        gl.glUseProgram(0);
        gl.glBindVertexArray(0);
    }
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    device->Check("drawing the overlay");
}

void Renderer::CoverOverlay(const QImage& overlay) {
    overlayCoverCorners = 0;
    const std::vector<QRect> covered = CoveredTiles(overlay);
    // Two triangles a rectangle, in clip space; OpenGL counts rows from the bottom.
    std::vector<float> corners;
    corners.reserve(covered.size() * 12);
    const auto clipX = [this](int x) { return 2.0f * float(x) / float(width) - 1.0f; };
    const auto clipY = [this](int y) { return 1.0f - 2.0f * float(y) / float(height); };
    for (const QRect& rect : covered) {
        const float left = clipX(rect.left()), right = clipX(rect.left() + rect.width());
        const float top = clipY(rect.top()), bottom = clipY(rect.top() + rect.height());
        corners.insert(corners.end(), {left, bottom, right, bottom, right, top, left, bottom, right, top, left, top});
    }
    if (!overlayCoverArray) {
        overlayCoverArray = device->NewVertexArray();
        overlayCoverBuffer = device->NewBuffer();
        gl.glBindVertexArray(overlayCoverArray.Get());
        gl.glBindBuffer(GL_ARRAY_BUFFER, overlayCoverBuffer.Get());
        gl.glEnableVertexAttribArray(0);
        gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 2 * sizeof(float), nullptr);
        gl.glBindVertexArray(0);
    }
    gl.glBindBuffer(GL_ARRAY_BUFFER, overlayCoverBuffer.Get());
    gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(corners.size() * sizeof(float)), corners.data(), GL_STREAM_DRAW);
    gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    overlayCoverCorners = GLsizei(corners.size() / 2);
}

std::shared_ptr<Scene::Texture> Renderer::RenderToTexture(const Scene::Node& root, const Camera& camera,
                                                          const Lighting& lighting, int size) {
    if (size < 1) {
        throw std::invalid_argument("A picture needs at least one pixel.");
    }
    KeepFramebufferBindings keepBindings(gl);

    // The picture's own targets: multisampled ones to draw into and a single-sampled one to resolve
    // into and read back.
    MultisampleTargets pictureTargets = MultisampleTargets::Make(*device, size, size);
    GlRenderbuffer resolved = device->NewRenderbuffer();
    gl.glBindRenderbuffer(GL_RENDERBUFFER, resolved.Get());
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size, size);
    gl.glBindRenderbuffer(GL_RENDERBUFFER, 0);
    GlFramebuffer resolveFramebuffer = device->NewFramebuffer();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, resolveFramebuffer.Get());
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolved.Get());
    device->CheckFramebuffer(GL_FRAMEBUFFER, "making the picture's framebuffer");
    device->Check("making the picture's targets");

    // Swap the window's targets out for the picture's; put them back whatever happens.
    struct Restore {
        Renderer& renderer;
        MultisampleTargets& kept;
        int width;
        int height;
        ~Restore() {
            std::swap(renderer.targets, kept);
            renderer.width = width;
            renderer.height = height;
            renderer.offscreen = false;
        }
    };
    std::vector<uint8_t> bottomUp(size_t(size) * size_t(size) * 4);
    {
        Restore restore{*this, pictureTargets, width, height};
        std::swap(targets, pictureTargets);
        width = size;
        height = size;
        offscreen = true;
        Draw(root, camera, lighting, Scene::Vec3{}, std::nullopt, resolveFramebuffer.Get(), Quality::Full);
    }

    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, resolveFramebuffer.Get());
    gl.glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl.glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    gl.glPixelStorei(GL_PACK_SKIP_ROWS, 0);
    gl.glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
    gl.glReadPixels(0, 0, size, size, GL_BGRA, GL_UNSIGNED_BYTE, bottomUp.data());
    device->Check("reading the picture back");

    // OpenGL's first row is the bottom one; a Texture's is the top.
    const size_t rowBytes = size_t(size) * 4;
    std::vector<uint8_t> pixels(bottomUp.size());
    for (size_t row = 0; row < size_t(size); ++row) {
        std::memcpy(pixels.data() + row * rowBytes, bottomUp.data() + (size_t(size) - 1 - row) * rowBytes,
                    rowBytes);
    }
    return std::make_shared<Scene::Texture>(size, size, std::move(pixels));
}

} // namespace Tessarine::Win::Render
