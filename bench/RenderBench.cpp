// Frame time of the case as the window draws it (1280 × 800, 30 disks standing in the tray, the lid
// open) and the time of one 360 × 360 portrait, on whatever OpenGL the machine offers (Mesa's
// software rasteriser under scripts/session.sh). The scene is built here from boxes of the models'
// sizes, so the numbers measure the renderer, not the models' triangle counts.

#include "win/render/Renderer.h"
#include "win/scene/Material.h"
#include "win/scene/Mesh.h"
#include "win/scene/Node.h"
#include "win/scene/Texture.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <benchmark/benchmark.h>
#include <numbers>

namespace Tessarine::Win::Render {
namespace {

using Scene::Mat4;
using Scene::Material;
using Scene::Mesh;
using Scene::Node;
using Scene::Quat;
using Scene::Texture;
using Scene::Vec2;
using Scene::Vec3;

constexpr float Pi = std::numbers::pi_v<float>;

// One application and one context for the whole program; never torn down, as the process ends.
QOpenGLContext* BenchContext() {
    static QOpenGLContext* context = []() -> QOpenGLContext* {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "tessarine_bench";
            static char* argv[] = {name, nullptr};
            if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
            }
            new QGuiApplication(argc, argv);
        }
        auto* made = new QOpenGLContext;
        made->setFormat(Renderer::SurfaceFormat());
        auto* surface = new QOffscreenSurface;
        surface->setFormat(made->format());
        surface->create();
        if (!made->create() || !made->makeCurrent(surface)) {
            return nullptr;
        }
        return made;
    }();
    return context;
}

// An axis-aligned box centred on the origin with outward normals and 0..1 coordinates per face.
std::shared_ptr<Mesh> Box(float w, float h, float d) {
    std::vector<Vec3> positions, normals;
    std::vector<Vec2> uvs;
    std::vector<uint32_t> indices;
    const Vec3 half{w / 2, h / 2, d / 2};
    const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {1.0f, -1.0f}) {
            const Vec3 n = axes[axis] * sign;
            const Vec3 u = axes[(axis + 1) % 3];
            const Vec3 v = n.Cross(u);
            const auto base = uint32_t(positions.size());
            const auto scale = [&](const Vec3& p) { return Vec3{p.X * half.X, p.Y * half.Y, p.Z * half.Z}; };
            for (auto [a, b] : {std::pair{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}}) {
                positions.push_back(scale(n + u * a + v * b));
                normals.push_back(n);
                uvs.push_back({(a + 1) / 2, (1 - b) / 2});
            }
            for (uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) {
                indices.push_back(base + i);
            }
        }
    }
    return std::make_shared<Mesh>(positions, normals, uvs, indices);
}

std::shared_ptr<Node> Part(const std::string& name, const std::shared_ptr<Mesh>& mesh,
                           const Material& material, const Vec3& at) {
    auto node = std::make_shared<Node>(name);
    node->Mesh = mesh;
    node->Material = material;
    node->Translation = at;
    return node;
}

std::shared_ptr<Texture> Label(uint8_t tone) {
    std::vector<uint8_t> pixels(size_t(320) * 320 * 4, tone);
    for (size_t i = 3; i < pixels.size(); i += 4) {
        pixels[i] = 255;
    }
    return std::make_shared<Texture>(320, 320, std::move(pixels));
}

// A diskette of the model's parts and sizes, standing on its bottom edge, facing +z.
std::shared_ptr<Node> Disk(int index) {
    static const auto shell = Box(90, 94, 3.3f);
    static const auto label = Box(70, 54, 0.2f);
    static const auto shutter = Box(48, 32.4f, 3.5f);
    static const auto hub = Box(25, 25, 3.4f);
    static const auto mark = Box(8, 8, 3.4f);
    static const auto details = Box(4, 4, 3.4f);
    auto disk = std::make_shared<Node>("Diskette");
    disk->Add(Part("Shell", shell, Material::Solid(0x2F5D8A + uint32_t(index) * 0x010203, 0.45f, 0), {}));
    Material labelMaterial = Material::Solid(0xFFFFFF, 0.9f, 0);
    labelMaterial.BaseColorTexture = Label(uint8_t(150 + index * 3));
    disk->Add(Part("Label", label, labelMaterial, {0, 20, 1.8f}));
    disk->Add(Part("Shutter", shutter, Material::Solid(0xC0C0C8, 0.3f, 1), {-1.2f, -31, 0}));
    disk->Add(Part("Hub", hub, Material::Solid(0x888888, 0.4f, 1), {0, -10, 0}));
    disk->Add(Part("Mark", mark, Material::Solid(0x222222, 0.5f, 0), {38, -40, 0}));
    disk->Add(Part("Details", details, Material::Solid(0x333333, 0.5f, 0), {-40, -42, 0}));
    return disk;
}

// The case at the window's scale: a tray with thirty disks, the smoke-glass lid open about its
// hinge, the lock in front, all on a desk.
std::shared_ptr<Node> CaseScene() {
    auto root = std::make_shared<Node>("Root");
    root->Add(Part("Desk", Box(3000, 1, 3000), Material::Solid(0xD8D2C4, 0.8f, 0), {0, -4.5f, 0}));
    auto tray = root->Add(std::make_shared<Node>("Tray"));
    const Material plastic = Material::Solid(0x3A3A3E, 0.5f, 0);
    tray->Add(Part("TrayBase", Box(114, 4, 259), plastic, {0, -2, 10.5f}));
    tray->Add(Part("TrayLeft", Box(3, 32, 248), plastic, {-51.5f, 16, 10.5f}));
    tray->Add(Part("TrayRight", Box(3, 32, 248), plastic, {51.5f, 16, 10.5f}));
    tray->Add(Part("TrayFront", Box(100, 32, 3), plastic, {0, 16, 134.5f}));
    tray->Add(Part("TrayBack", Box(100, 32, 3), plastic, {0, 16, -113.5f}));
    for (int i = 0; i < 30; ++i) {
        auto disk = Disk(i);
        disk->Translation = {0, 47, -100 + i * 7.5f};
        disk->Rotation = Quat::AxisAngle({1, 0, 0}, -0.12f);
        root->Add(disk);
    }
    Material smoke = Material::Solid(0x404048, 0.1f, 0);
    smoke.Opacity = 0.46f;
    smoke.DoubleSided = true;
    auto lid = root->Add(std::make_shared<Node>("Lid"));
    lid->Translation = {0, 32, -115};
    lid->Rotation = Quat::AxisAngle({1, 0, 0}, -105 * Pi / 180);
    lid->CastsShadow = false;
    lid->Add(Part("LidTop", Box(106, 2, 251), smoke, {0, 80, 125.5f}));
    lid->Add(Part("LidFront", Box(106, 80, 2), smoke, {0, 40, 251}));
    lid->Add(Part("LidBack", Box(106, 80, 2), smoke, {0, 40, 0}));
    lid->Add(Part("LidLeft", Box(2, 80, 251), smoke, {-53, 40, 125.5f}));
    lid->Add(Part("LidRight", Box(2, 80, 251), smoke, {53, 40, 125.5f}));
    lid->Add(Part("LidSlope", Box(106, 2, 40), smoke, {0, 78, 230}));
    auto lock = root->Add(std::make_shared<Node>("Lock"));
    const Material metal = Material::Solid(0xB8B8C0, 0.3f, 1);
    for (int i = 0; i < 7; ++i) {
        lock->Add(Part("LockPart", Box(8, 8, 8), metal, {float(i - 3) * 9, 14, 150 + float(i % 2) * 10}));
    }
    return root;
}

// Argument 0: a full frame; 1: a frame drawn while the case moves (cheaper on a software rasteriser).
void CaseFrame(benchmark::State& state) {
    const auto quality = state.range(0) == 0 ? Renderer::Quality::Full : Renderer::Quality::Motion;
    if (!BenchContext()) {
        state.SkipWithError("no OpenGL 3.3 core context (run under scripts/session.sh)");
        return;
    }
    constexpr int width = 1280, height = 800;
    Renderer renderer(width, height);
    auto& gl = renderer.GetDevice().Gl();
    GlRenderbuffer color = renderer.GetDevice().NewRenderbuffer();
    GlFramebuffer window = renderer.GetDevice().NewFramebuffer();
    gl.glBindRenderbuffer(GL_RENDERBUFFER, color.Get());
    gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    gl.glBindFramebuffer(GL_FRAMEBUFFER, window.Get());
    gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color.Get());

    const auto scene = CaseScene();
    const Vec3 eye{0, 330, 520};
    const Renderer::Camera camera{Mat4::LookAtRH(eye, {0, 20, 0}, {0, 1, 0}),
                                  Mat4::PerspectiveFovRH(Pi / 6, float(width) / height, 10, 4000), eye};
    const Renderer::Lighting lighting;
    const Vec3 desk = Material::Linear(0xD8D2C4);
    // The first frame makes the GPU copies; the window's later frames only draw.
    renderer.Render(window.Get(), *scene, camera, lighting, desk);
    gl.glFinish();
    const uint64_t drawsBefore = renderer.Counters().DrawCalls;
    for (auto _ : state) {
        // Every frame draws the scene, as one in motion does, rather than copying the kept picture.
        renderer.ForgetPicture();
        renderer.Render(window.Get(), *scene, camera, lighting, desk, std::nullopt, quality);
        // The rasteriser works when flushed; wait for it, as a presented frame does.
        gl.glFinish();
    }
    state.counters["draws/frame"] =
        double(renderer.Counters().DrawCalls - drawsBefore) / double(state.iterations());
}
BENCHMARK(CaseFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void Portrait(benchmark::State& state) {
    if (!BenchContext()) {
        state.SkipWithError("no OpenGL 3.3 core context (run under scripts/session.sh)");
        return;
    }
    Renderer renderer(1280, 800);
    auto root = std::make_shared<Node>("Portrait");
    root->Add(Disk(0));
    const Vec3 eye{0, 0, 52 / std::tan(10 * Pi / 180)};
    const Renderer::Camera camera{Mat4::LookAtRH(eye, {0, 0, 0}, {0, 1, 0}),
                                  Mat4::PerspectiveFovRH(0.34906587f, 1, 10, 2000), eye};
    Renderer::Lighting lighting;
    lighting.Extent = 80;
    benchmark::DoNotOptimize(renderer.RenderToTexture(*root, camera, lighting, 360));
    for (auto _ : state) {
        benchmark::DoNotOptimize(renderer.RenderToTexture(*root, camera, lighting, 360));
    }
}
BENCHMARK(Portrait)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace Tessarine::Win::Render
