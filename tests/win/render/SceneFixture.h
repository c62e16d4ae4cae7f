#pragma once
// A renderer on the tests' shared context, a framebuffer standing in for the window's, and small
// scenes built from quads: enough to see where things land in a picture without golden images.

#include "GlContext.h"
#include "win/render/Renderer.h"
#include "win/scene/Material.h"
#include "win/scene/Mesh.h"
#include "win/scene/Node.h"
#include "win/scene/Texture.h"

#include <QOpenGLFunctions_3_3_Core>
#include <array>
#include <cmath>
#include <numbers>

namespace Tessarine::Win::Render::Testing {

using Scene::Mat4;
using Scene::Material;
using Scene::Node;
using Scene::Quat;
using Scene::Texture;
using Scene::Vec3;

using Bgra = std::array<int, 4>;

// Pixels B, G, R, A with rows from the top.
struct Picture {
    int Width = 0;
    int Height = 0;
    std::vector<uint8_t> Pixels;

    Bgra At(int x, int y) const {
        const size_t i = (size_t(y) * size_t(Width) + size_t(x)) * 4;
        return {Pixels[i], Pixels[i + 1], Pixels[i + 2], Pixels[i + 3]};
    }
    // Mean of one channel over a square of side 2r + 1 around (x, y).
    double Mean(int x, int y, int r, int channel) const {
        double sum = 0;
        int count = 0;
        for (int j = y - r; j <= y + r; ++j) {
            for (int i = x - r; i <= x + r; ++i) {
                sum += At(i, j)[channel];
                ++count;
            }
        }
        return sum / count;
    }
    double Brightness(int x, int y, int r) const {
        return (Mean(x, y, r, 0) + Mean(x, y, r, 1) + Mean(x, y, r, 2)) / 3;
    }

    static Picture Of(const Texture& texture) {
        return {texture.Width(), texture.Height(), texture.Pixels()};
    }
};

inline int Encoded(float linear) {
    return int(std::lround(Renderer::Encode(linear) * 255));
}

// A w × h quad in the XY plane facing +Z (towards a camera on +z), its texture's top row at +y.
inline std::shared_ptr<Node> Quad(const std::string& name, float w, float h, const Material& material,
                                  const Vec3& at = {}) {
    auto node = std::make_shared<Node>(name);
    node->Mesh = Scene::Mesh::Plane(w, h);
    node->Material = material;
    node->Rotation = Quat::AxisAngle({1, 0, 0}, std::numbers::pi_v<float> / 2);
    node->Translation = at;
    return node;
}

inline Material Unlit(const Vec3& linear, float opacity = 1) {
    Material material;
    material.Unlit = true;
    material.BaseColor = linear;
    material.Opacity = opacity;
    return material;
}

inline Material Matte(const Vec3& linear) {
    Material material;
    material.BaseColor = linear;
    material.Roughness = 0.9f;
    return material;
}

inline std::shared_ptr<Texture> SolidTexture(int w, int h, Bgra colour) {
    std::vector<uint8_t> pixels(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        for (size_t c = 0; c < 4; ++c) {
            pixels[i + c] = uint8_t(colour[c]);
        }
    }
    return std::make_shared<Texture>(w, h, std::move(pixels));
}

// A camera on the +z axis looking at the origin with +y up; the view covers ±halfHeight at z = 0.
inline Renderer::Camera FrontCamera(float halfHeight, float aspect = 1) {
    const float fov = 20 * std::numbers::pi_v<float> / 180;
    const Vec3 eye{0, 0, halfHeight / std::tan(fov / 2)};
    return {Mat4::LookAtRH(eye, {0, 0, 0}, {0, 1, 0}), Mat4::PerspectiveFovRH(fov, aspect, 10, 2000), eye};
}

class RendererTest : public GlTest {
protected:
    static constexpr int WindowWidth = 160;
    static constexpr int WindowHeight = 120;

    void SetUp() override {
        GlTest::SetUp();
        renderer = std::make_unique<Renderer>(WindowWidth, WindowHeight);
        device = renderer->GetDevice().shared_from_this();
        window = device->NewFramebuffer();
        windowColor = device->NewRenderbuffer();
        ResizeWindow(WindowWidth, WindowHeight);
    }

    void TearDown() override {
        if (context && context->MakeCurrent()) {
            window = {};
            windowColor = {};
            renderer.reset();
        }
    }

    // The window's framebuffer: single-sampled RGBA8, as a QOpenGLWidget has.
    void ResizeWindow(int w, int h) {
        auto& gl = Gl();
        gl.glBindRenderbuffer(GL_RENDERBUFFER, windowColor.Get());
        gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, window.Get());
        gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                                     windowColor.Get());
        renderer->Resize(w, h);
    }

    void Frame(const Node& root, const Renderer::Camera& camera, const Renderer::Lighting& lighting = {},
               const Vec3& clear = {0.2f, 0.2f, 0.2f},
               const std::optional<Renderer::Viewport>& viewport = {}) {
        renderer->Render(window.Get(), root, camera, lighting, clear, viewport);
    }

    Picture ReadWindow() {
        auto& gl = Gl();
        const int w = renderer->Width(), h = renderer->Height();
        std::vector<uint8_t> bottomUp(size_t(w) * size_t(h) * 4);
        gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, window.Get());
        gl.glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl.glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, bottomUp.data());
        Picture picture{w, h, std::vector<uint8_t>(bottomUp.size())};
        const size_t row = size_t(w) * 4;
        for (size_t y = 0; y < size_t(h); ++y) {
            std::copy_n(bottomUp.data() + (size_t(h) - 1 - y) * row, row, picture.Pixels.data() + y * row);
        }
        return picture;
    }

    std::unique_ptr<Renderer> renderer;
    std::shared_ptr<Device> device;
    GlFramebuffer window;
    GlRenderbuffer windowColor;
};

// Portrait pictures are PortraitSize pixels square and show ±52 mm around the disk's centre; these
// turn millimetres in the scene into the picture's columns and rows.
constexpr int PortraitSize = 360;
constexpr double PortraitPixelsPerMm = PortraitSize / 104.0;
inline int Column(float xMm) {
    return int(std::lround(PortraitSize / 2.0 + xMm * PortraitPixelsPerMm));
}
inline int Row(float yMm) {
    return int(std::lround(PortraitSize / 2.0 - yMm * PortraitPixelsPerMm));
}

} // namespace Tessarine::Win::Render::Testing
