// The window's kept picture: an unchanged frame copies it, any change to what the picture shows
// draws the scene again, and the overlay is uploaded only when it is another image.
#include "SceneFixture.h"

#include <QImage>

#include <functional>

namespace Tessarine::Win::Render {
namespace {

using namespace Testing;

constexpr int G = 1, R = 2;

// What one window frame is drawn from.
struct FrameInput {
    std::shared_ptr<Node> Root;
    std::shared_ptr<Node> Quad;
    std::shared_ptr<Texture> Paper;
    Renderer::Camera Camera;
    Vec3 Clear{0.2f, 0.2f, 0.2f};
    std::optional<Renderer::Viewport> Viewport;
};

class RendererPictureTest : public RendererTest {
protected:
    FrameInput MakeInput() {
        FrameInput input;
        input.Root = std::make_shared<Node>("Root");
        input.Paper = SolidTexture(8, 8, {0, 0, 255, 255});
        Material textured = Unlit({1, 1, 1});
        textured.BaseColorTexture = input.Paper;
        input.Root->Add(Quad("Paper", 20, 20, textured, {-25, 0, 0}));
        input.Quad = input.Root->Add(Quad("Quad", 20, 20, Unlit({1, 0, 0}), {25, 0, 0}));
        input.Camera = FrontCamera(30, float(WindowWidth) / WindowHeight);
        return input;
    }

    void Draw(const FrameInput& input) {
        Frame(*input.Root, input.Camera, {}, input.Clear, input.Viewport);
    }

    // Paints the window's framebuffer black, so a frame that drew nothing there shows.
    void Blacken() {
        auto& gl = Gl();
        gl.glBindFramebuffer(GL_FRAMEBUFFER, window.Get());
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT);
    }

    // The frame as a renderer that keeps nothing draws it.
    Picture DrawnAfresh(const FrameInput& input) {
        renderer->ForgetPicture();
        Blacken();
        Draw(input);
        return ReadWindow();
    }
};

TEST_F(RendererPictureTest, AnUnchangedFrameCopiesTheKeptPictureAndEveryChangeDrawsAgain) {
    struct Case {
        const char* Change;
        std::function<void(FrameInput&)> Apply;
    };
    const Case cases[] = {
        {"a material's colour", [](FrameInput& in) { in.Quad->Material->BaseColor = {0, 1, 0}; }},
        {"a material's opacity", [](FrameInput& in) { in.Quad->Material->Opacity = 0.5f; }},
        {"a node's place", [](FrameInput& in) { in.Quad->Translation.Y += 12; }},
        {"a hidden node", [](FrameInput& in) { in.Quad->Visible = false; }},
        {"a node added", [](FrameInput& in) { in.Root->Add(Quad("More", 5, 5, Unlit({0, 0, 1}), {0, 20, 1})); }},
        {"a texture's new pixels",
         [](FrameInput& in) { in.Paper->SetPixels(SolidTexture(8, 8, {0, 255, 0, 255})->Pixels()); }},
        {"another texture", [](FrameInput& in) {
             in.Root->Children().front()->Material->BaseColorTexture = SolidTexture(8, 8, {255, 0, 0, 255});
         }},
        {"the camera", [](FrameInput& in) { in.Camera = FrontCamera(40, float(WindowWidth) / WindowHeight); }},
        {"the clear colour", [](FrameInput& in) { in.Clear = {0.6f, 0.1f, 0.1f}; }},
        {"the viewport",
         [](FrameInput& in) { in.Viewport = Renderer::Viewport{0, 0, WindowWidth / 2.0f, float(WindowHeight)}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Change);
        FrameInput input = MakeInput();
        Draw(input);
        const Picture before = ReadWindow();
        const uint64_t scenes = renderer->ScenesDrawn();
        const uint64_t draws = renderer->Counters().DrawCalls;

        Blacken();
        Draw(input);
        EXPECT_EQ(renderer->ScenesDrawn(), scenes) << "nothing changed";
        EXPECT_EQ(renderer->Counters().DrawCalls, draws);
        EXPECT_EQ(ReadWindow().Pixels, before.Pixels) << "the kept picture fills the window";

        c.Apply(input);
        Blacken();
        Draw(input);
        EXPECT_EQ(renderer->ScenesDrawn(), scenes + 1);
        const Picture after = ReadWindow();
        EXPECT_NE(after.Pixels, before.Pixels);
        EXPECT_EQ(after.Pixels, DrawnAfresh(input).Pixels);
    }
}

TEST_F(RendererPictureTest, AResizeAndAnOffscreenPictureLeaveNoStalePicture) {
    FrameInput input = MakeInput();
    Draw(input);
    const uint64_t scenes = renderer->ScenesDrawn();

    // A picture of its own in between does not disturb the window's.
    const auto portrait = renderer->RenderToTexture(*input.Root, input.Camera, {}, 32);
    ASSERT_TRUE(portrait);
    Blacken();
    Draw(input);
    EXPECT_EQ(renderer->ScenesDrawn(), scenes);
    EXPECT_EQ(ReadWindow().Pixels, DrawnAfresh(input).Pixels);

    ResizeWindow(WindowWidth / 2, WindowHeight);
    const uint64_t resized = renderer->ScenesDrawn();
    Draw(input);
    EXPECT_EQ(renderer->ScenesDrawn(), resized + 1);
    EXPECT_EQ(ReadWindow().Pixels, DrawnAfresh(input).Pixels);
}

// On a software rasteriser a frame in motion is single-sampled; the frame at rest after it is drawn
// again in full, with smoothed edges. Elsewhere motion frames are full ones.
TEST_F(RendererPictureTest, TheFrameAtRestIsDrawnInFullAfterMotion) {
    auto root = std::make_shared<Node>("Root");
    // Turned in the picture's plane, so that its edges are slanted.
    auto turned = root->Add(std::make_shared<Node>("Turned"));
    turned->Rotation = Scene::Quat::AxisAngle({0, 0, 1}, 0.3f);
    turned->Add(Quad("Quad", 30, 30, Unlit({1, 1, 1})));
    const auto camera = FrontCamera(30, float(WindowWidth) / WindowHeight);
    const Vec3 black{0, 0, 0};
    // Pixels neither background nor quad: the edges' blend of both.
    const auto partial = [this] {
        const Picture picture = ReadWindow();
        int count = 0;
        for (int y = 0; y < picture.Height; ++y) {
            for (int x = 0; x < picture.Width; ++x) {
                const int red = picture.At(x, y)[R];
                count += red > 10 && red < 245 ? 1 : 0;
            }
        }
        return count;
    };

    renderer->Render(window.Get(), *root, camera, {}, black, std::nullopt, Renderer::Quality::Motion);
    const uint64_t scenes = renderer->ScenesDrawn();
    const Picture inMotion = ReadWindow();
    renderer->Render(window.Get(), *root, camera, {}, black, std::nullopt, Renderer::Quality::Full);
    const Picture atRest = ReadWindow();
    EXPECT_GT(partial(), 50) << "4x multisampled edges";
    renderer->Render(window.Get(), *root, camera, {}, black, std::nullopt, Renderer::Quality::Full);
    EXPECT_EQ(ReadWindow().Pixels, atRest.Pixels);
    if (renderer->Software()) {
        EXPECT_EQ(renderer->ScenesDrawn(), scenes + 1) << "at rest, drawn again, then kept";
        EXPECT_NE(inMotion.Pixels, atRest.Pixels) << "drawn cheaper in motion";
    } else {
        EXPECT_EQ(renderer->ScenesDrawn(), scenes) << "a GPU draws motion frames in full";
        EXPECT_EQ(inMotion.Pixels, atRest.Pixels);
    }
}

// A motion frame is drawn afresh each time it is asked for (no kept picture in between) and fills
// the window's target, its viewport scaled with it; the frame at rest keeps its picture again.
TEST_F(RendererPictureTest, AMotionFrameIsDrawnAfreshIntoTheWholeTarget) {
    FrameInput input = MakeInput();
    input.Viewport = Renderer::Viewport{0, 0, WindowWidth / 2.0f, float(WindowHeight)};
    const auto motion = [&] {
        Blacken();
        renderer->Render(window.Get(), *input.Root, input.Camera, {}, input.Clear, input.Viewport,
                         Renderer::Quality::Motion);
        return ReadWindow();
    };
    const uint64_t scenes = renderer->ScenesDrawn();
    const Picture first = motion();
    EXPECT_EQ(motion().Pixels, first.Pixels);
    const Picture full = DrawnAfresh(input);
    if (!renderer->Software()) {
        EXPECT_EQ(first.Pixels, full.Pixels) << "a GPU draws motion frames in full";
        return;
    }
    EXPECT_EQ(renderer->ScenesDrawn(), scenes + 3) << "both motion frames drawn, then the rest frame";
    // The clear colour beside the viewport, the paper and the quad inside it where the full frame
    // has them.
    for (const auto& [x, y] : {std::pair{WindowWidth - 3, 3}, {WindowWidth / 4 - 12, WindowHeight / 2},
                               {WindowWidth / 4 + 12, WindowHeight / 2}}) {
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(first.At(x, y)[channel], full.At(x, y)[channel], 2) << x << ", " << y;
        }
    }
    Draw(input);
    EXPECT_EQ(renderer->ScenesDrawn(), scenes + 3) << "at rest the kept picture is copied";
}

// A software rasteriser compiles the code of each way of drawing on its first draw, for a long
// moment on the window's thread. Whatever quality the window's first frame asks for, the frames
// after it, moving or at rest, draw in no way it has not drawn in; and the first frame shows what
// was asked for, like any later frame of its quality.
class RendererFirstFrameTest : public RendererPictureTest,
                               public testing::WithParamInterface<Renderer::Quality> {};

TEST_P(RendererFirstFrameTest, LeavesNoWayOfDrawingToMeetLater) {
    if (!renderer->Software()) {
        GTEST_SKIP() << "a GPU draws motion frames in full";
    }
    const Renderer::Quality first = GetParam();
    const Renderer::Quality other =
        first == Renderer::Quality::Motion ? Renderer::Quality::Full : Renderer::Quality::Motion;
    FrameInput input = MakeInput();
    // See-through surfaces with a texture and without, in front of the opaque ones.
    Material glass = Unlit({0, 1, 0}, 0.5f);
    input.Root->Add(Quad("Glass", 12, 12, glass, {-25, 0, 5}));
    glass.BaseColorTexture = input.Paper;
    input.Root->Add(Quad("Textured glass", 12, 12, glass, {25, 0, 5}));
    const auto frame = [&](Renderer::Quality quality) {
        Blacken();
        renderer->Render(window.Get(), *input.Root, input.Camera, {}, input.Clear, std::nullopt, quality);
        return ReadWindow();
    };

    const Picture firstPicture = frame(first);
    const uint64_t ways = renderer->WaysFirstDrawn();
    EXPECT_EQ(renderer->ScenesDrawn(), 1u) << "the unseen frame is no picture of the window";
    EXPECT_GE(ways, 9u) << "the shadow, then four kinds of surface in each quality";

    EXPECT_NE(frame(other).Pixels, firstPicture.Pixels);
    input.Camera = FrontCamera(34, float(WindowWidth) / WindowHeight);
    frame(first);
    frame(other);
    EXPECT_EQ(renderer->WaysFirstDrawn(), ways);

    input.Camera = FrontCamera(30, float(WindowWidth) / WindowHeight);
    renderer->ForgetPicture();
    EXPECT_EQ(frame(first).Pixels, firstPicture.Pixels);
}

INSTANTIATE_TEST_SUITE_P(Qualities, RendererFirstFrameTest,
                         testing::Values(Renderer::Quality::Motion, Renderer::Quality::Full),
                         [](const testing::TestParamInfo<Renderer::Quality>& info) {
                             return info.param == Renderer::Quality::Motion ? "InMotion" : "AtRest";
                         });

TEST_F(RendererPictureTest, TheOverlayIsUploadedOnlyWhenItIsAnotherImage) {
    FrameInput input = MakeInput();
    QImage overlay(WindowWidth, WindowHeight, QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    const auto composite = [&] {
        Draw(input);
        renderer->Composite(window.Get(), overlay);
        return ReadWindow();
    };
    // The scene's own texture is uploaded in the first frame.
    Draw(input);
    const uint64_t uploads = renderer->Counters().TextureUploads;
    composite();
    EXPECT_EQ(renderer->Counters().TextureUploads, uploads + 1);
    const Picture again = composite();
    EXPECT_EQ(renderer->Counters().TextureUploads, uploads + 1) << "the same image";
    EXPECT_EQ(again.At(2, 2)[R], Encoded(0.2f)) << "still blended over the picture";

    overlay.setPixel(2, 2, qRgba(0, 255, 0, 255));
    const Picture changed = composite();
    EXPECT_EQ(renderer->Counters().TextureUploads, uploads + 2);
    EXPECT_EQ(changed.At(2, 2)[G], 255);
    EXPECT_EQ(changed.At(2, 2)[R], 0);

    ResizeWindow(WindowWidth, WindowHeight / 2);
    overlay = overlay.copy(0, 0, WindowWidth, WindowHeight / 2);
    const Picture resized = composite();
    EXPECT_EQ(renderer->Counters().TextureUploads, uploads + 3);
    EXPECT_EQ(resized.At(2, 2)[G], 255);
}

} // namespace
} // namespace Tessarine::Win::Render
