// Off-screen pictures, as the outbox's portrait of a disk uses them: the portrait's camera and
// light, a transparent background and rows from the top, with the window's frame untouched.
#include "SceneFixture.h"

namespace Tessarine::Win::Render {
namespace {

using namespace Testing;

constexpr int B = 0, G = 1, R = 2, A = 3;
constexpr int Size = PortraitSize;

// A stand-in for the diskette: a 90 × 94 mm shell, a label 4 mm in front of it whose picture is
// red above and blue below, and a small white marker at the shell's top right.
std::shared_ptr<Node> StandInDisk() {
    auto disk = std::make_shared<Node>("Diskette");
    disk->Add(Quad("Shell", 90, 94, Matte({0.6f, 0.6f, 0.6f})));
    std::vector<uint8_t> pixels(size_t(64) * 64 * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const bool top = i < pixels.size() / 2;
        pixels[i + B] = top ? 0 : 255;
        pixels[i + G] = 0;
        pixels[i + R] = top ? 255 : 0;
        pixels[i + A] = 255;
    }
    Material label = Matte({1, 1, 1});
    label.BaseColorTexture = std::make_shared<Texture>(64, 64, std::move(pixels));
    disk->Add(Quad("Label", 50, 30, label, {0, 10, 4}));
    disk->Add(Quad("Mark", 6, 6, Unlit({0, 1, 0}), {36, 38, 1}));
    return disk;
}

Renderer::Lighting PortraitLight() {
    Renderer::Lighting lighting;
    lighting.Target = {0, 0, 0};
    lighting.Extent = 80;
    return lighting;
}

class PortraitTest : public RendererTest {
protected:
    Picture Portrait(const Node& root) {
        return Picture::Of(*renderer->RenderToTexture(root, FrontCamera(52), PortraitLight(), Size));
    }
};

TEST_F(PortraitTest, BackgroundIsTransparentAndColourPremultiplied) {
    auto root = std::make_shared<Node>("Portrait");
    root->Add(StandInDisk());
    const Picture picture = Portrait(*root);
    ASSERT_EQ(picture.Width, Size);
    ASSERT_EQ(picture.Height, Size);
    for (auto [x, y] : {std::pair{0, 0}, {Size - 1, 0}, {0, Size - 1}, {Size - 1, Size - 1}}) {
        EXPECT_EQ(picture.At(x, y), (Bgra{0, 0, 0, 0})) << x << ", " << y;
    }
    EXPECT_EQ(picture.At(Size / 2, Size / 2)[A], 255);
    // The resolve averages edge samples with the transparent background: colour never exceeds alpha.
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const Bgra p = picture.At(x, y);
            ASSERT_LE(std::max({p[B], p[G], p[R]}), p[A]) << x << ", " << y;
        }
    }
}

TEST_F(PortraitTest, PictureIsUprightWithRowsFromTheTop) {
    auto root = std::make_shared<Node>("Portrait");
    root->Add(StandInDisk());
    const Picture picture = Portrait(*root);
    // The marker sits at the shell's top right, so in the top rows and right columns.
    long sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const Bgra p = picture.At(x, y);
            if (p[G] > 200 && p[R] < 50 && p[B] < 50) {
                sumX += x, sumY += y, ++count;
            }
        }
    }
    ASSERT_GT(count, 100);
    EXPECT_NEAR(double(sumX) / count, Column(36), 3);
    EXPECT_NEAR(double(sumY) / count, Row(38), 3);
    // The label's picture: red above, blue below.
    const Bgra upper = picture.At(Column(0), Row(20));
    const Bgra lower = picture.At(Column(0), Row(0));
    EXPECT_GT(upper[R], 3 * upper[B]);
    EXPECT_GT(lower[B], 3 * lower[R]);
}

// The sun stands up and to the right of the camera: the label's shadow falls on the shell below it
// and to its left, and not above or to the right of it.
TEST_F(PortraitTest, LabelShadowFallsAwayFromTheSun) {
    auto root = std::make_shared<Node>("Portrait");
    root->Add(StandInDisk());
    const Picture picture = Portrait(*root);
    // The shadow is offset 4 × (110, 330) / 280 = (1.6, 4.7) mm from the label's outline.
    const double below = picture.Brightness(Column(0), Row(-7.5f), 1);
    const double above = picture.Brightness(Column(0), Row(27.5f), 1);
    const double left = picture.Brightness(Column(-26), Row(0), 1);
    const double right = picture.Brightness(Column(26), Row(20), 1);
    EXPECT_LT(below, above * 0.8);
    EXPECT_LT(left, right * 0.8);
    EXPECT_NEAR(above, right, 4) << "both lit";
}

TEST_F(PortraitTest, WindowSizeBindingsAndNextFrameAreUnchanged) {
    auto root = std::make_shared<Node>("Root");
    root->Add(StandInDisk());
    const auto camera = FrontCamera(52, float(WindowWidth) / WindowHeight);
    Frame(*root, camera);
    const Picture before = ReadWindow();

    Gl().glBindFramebuffer(GL_FRAMEBUFFER, window.Get());
    const auto portrait = renderer->RenderToTexture(*root, FrontCamera(52), PortraitLight(), 96);
    EXPECT_EQ(portrait->Width(), 96);
    EXPECT_EQ(renderer->Width(), WindowWidth);
    EXPECT_EQ(renderer->Height(), WindowHeight);
    EXPECT_FALSE(renderer->Offscreen());
    GLint draw = 0, read = 0;
    Gl().glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    Gl().glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    EXPECT_EQ(GLuint(draw), window.Get());
    EXPECT_EQ(GLuint(read), window.Get());

    Frame(*root, camera);
    EXPECT_EQ(ReadWindow().Pixels, before.Pixels);
    // The whole window is drawn again, not just a picture-sized corner of it.
    Frame(*root, camera, {}, {1, 1, 1});
    const Picture white = ReadWindow();
    for (auto [x, y] : {std::pair{0, 0},
                        {WindowWidth - 1, 0},
                        {0, WindowHeight - 1},
                        {WindowWidth - 1, WindowHeight - 1}}) {
        EXPECT_EQ(white.At(x, y), (Bgra{255, 255, 255, 255})) << x << ", " << y;
    }
}

TEST_F(PortraitTest, FailedPictureLeavesTheWindowAsItWas) {
    auto root = std::make_shared<Node>("Root");
    root->Add(StandInDisk());
    const auto camera = FrontCamera(52, float(WindowWidth) / WindowHeight);
    Frame(*root, camera);
    const Picture before = ReadWindow();
    GLint largest = 0;
    Gl().glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
    Gl().glBindFramebuffer(GL_FRAMEBUFFER, window.Get());
    EXPECT_THROW(renderer->RenderToTexture(*root, FrontCamera(52), PortraitLight(), largest + 1),
                 GraphicsError);
    EXPECT_THROW(renderer->RenderToTexture(*root, FrontCamera(52), PortraitLight(), 0),
                 std::invalid_argument);
    EXPECT_EQ(renderer->Width(), WindowWidth);
    EXPECT_FALSE(renderer->Offscreen());
    GLint draw = 0;
    Gl().glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    EXPECT_EQ(GLuint(draw), window.Get());
    Frame(*root, camera);
    EXPECT_EQ(ReadWindow().Pixels, before.Pixels);
}

// GPU copies are made once; a changed picture is uploaded once, into the texture it already has.
TEST_F(RendererTest, UnchangedSceneMakesNothingAndAChangedPictureUploadsOnce) {
    auto root = std::make_shared<Node>("Root");
    Material material = Unlit({1, 1, 1});
    material.BaseColorTexture = SolidTexture(32, 32, {0, 0, 255, 255});
    auto texture = material.BaseColorTexture;
    root->Add(Quad("Label", 40, 40, material));
    root->Add(Quad("Plain", 10, 10, Matte({1, 1, 1}), {25, 0, 0}));
    const auto camera = FrontCamera(30, float(WindowWidth) / WindowHeight);

    Frame(*root, camera);
    const DeviceCounters first = renderer->Counters();
    EXPECT_EQ(first.TextureUploads, 1u);
    Frame(*root, camera);
    Frame(*root, camera);
    const DeviceCounters later = renderer->Counters();
    EXPECT_EQ(later.BuffersCreated, first.BuffersCreated);
    EXPECT_EQ(later.TexturesCreated, first.TexturesCreated);
    EXPECT_EQ(later.ShadersCreated, first.ShadersCreated);
    EXPECT_EQ(later.ProgramsCreated, first.ProgramsCreated);
    EXPECT_EQ(later.RenderbuffersCreated, first.RenderbuffersCreated);
    EXPECT_EQ(later.FramebuffersCreated, first.FramebuffersCreated);
    EXPECT_EQ(later.TextureUploads, first.TextureUploads);
    EXPECT_EQ(ReadWindow().At(WindowWidth / 2, WindowHeight / 2)[R], 255);

    texture->SetPixels(SolidTexture(32, 32, {255, 0, 0, 255})->Pixels());
    Frame(*root, camera);
    EXPECT_EQ(renderer->Counters().TextureUploads, first.TextureUploads + 1);
    EXPECT_EQ(renderer->Counters().TexturesCreated, first.TexturesCreated);
    const Bgra centre = ReadWindow().At(WindowWidth / 2, WindowHeight / 2);
    EXPECT_EQ(centre[B], 255);
    EXPECT_EQ(centre[R], 0);
}

TEST_F(RendererTest, TextureDroppedWithoutTheContextIsDeletedByTheNextFrame) {
    auto root = std::make_shared<Node>("Root");
    root->Add(Quad("Label", 40, 40, Unlit({1, 1, 1})))->Material->BaseColorTexture =
        SolidTexture(16, 16, {0, 255, 0, 255});
    const auto camera = FrontCamera(30, float(WindowWidth) / WindowHeight);
    Frame(*root, camera);
    const size_t live = device->LiveNames();

    context->Context->doneCurrent();
    root->Children()[0]->Detach();
    ASSERT_TRUE(context->MakeCurrent());
    EXPECT_EQ(device->QueuedNames(), 4u) << "texture, vertex array, vertex and index buffers";
    Frame(*root, camera);
    EXPECT_EQ(device->QueuedNames(), 0u);
    EXPECT_EQ(device->LiveNames(), live - 4);
}

// Meshes and textures keep their GPU copies in their own slots; a new renderer must not draw with
// the names of one that is gone.
TEST_F(RendererTest, SceneOutlivingItsRendererIsRebuiltByTheNext) {
    auto root = std::make_shared<Node>("Root");
    Material material = Unlit({1, 1, 1});
    material.BaseColorTexture = SolidTexture(16, 16, {0, 0, 255, 255});
    root->Add(Quad("Label", 40, 40, material));
    const auto camera = FrontCamera(30, float(WindowWidth) / WindowHeight);
    Frame(*root, camera);
    const Picture before = ReadWindow();

    window = {};
    windowColor = {};
    renderer = std::make_unique<Renderer>(WindowWidth, WindowHeight);
    device = renderer->GetDevice().shared_from_this();
    window = device->NewFramebuffer();
    windowColor = device->NewRenderbuffer();
    ResizeWindow(WindowWidth, WindowHeight);
    Frame(*root, camera);
    EXPECT_EQ(renderer->Counters().TextureUploads, 1u);
    EXPECT_GE(renderer->Counters().BuffersCreated, 4u) << "two uniform buffers and the quad's two";
    EXPECT_EQ(ReadWindow().Pixels, before.Pixels);
}

} // namespace
} // namespace Tessarine::Win::Render
