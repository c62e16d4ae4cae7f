// The outbox's portrait of a disk, made from the program's own diskette model with the window's
// portrait camera and light: a lone diskette scaled to millimetres, its label picture set.
#include "SceneFixture.h"
#include "win/caddy/CaddyModels.h"

#include <QImage>

namespace Tessarine::Win::Render {
namespace {

using namespace Testing;

constexpr int B = 0, G = 1, R = 2, A = 3;
constexpr int Size = PortraitSize;

// A white label whose front (rows 73 to 319) has a red block at its top left and a blue band along
// its bottom.
std::shared_ptr<Texture> MarkedLabel() {
    std::vector<uint8_t> pixels(size_t(320) * 320 * 4, 255);
    for (int y = 0; y < 320; ++y) {
        for (int x = 0; x < 320; ++x) {
            uint8_t* p = &pixels[size_t(y * 320 + x) * 4];
            if (y >= 90 && y < 140 && x < 120) {
                p[B] = 0, p[G] = 0, p[R] = 255;
            } else if (y >= 280) {
                p[B] = 255, p[G] = 0, p[R] = 0;
            }
        }
    }
    return std::make_shared<Texture>(320, 320, std::move(pixels));
}

std::shared_ptr<Node> PortraitScene(bool withBackdrop) {
    auto root = std::make_shared<Node>("Portrait");
    auto disk = Caddy::CaddyModels::LoadDisk().Root->Clone();
    disk->Scale = {1000, 1000, 1000};
    Node* label = disk->Find("Label");
    EXPECT_NE(label, nullptr);
    if (label && label->Material) {
        label->Material->BaseColorTexture = MarkedLabel();
    }
    root->Add(disk);
    if (withBackdrop) {
        root->Add(Quad("Backdrop", 200, 200, Matte({0.8f, 0.8f, 0.8f}), {0, 0, -20}));
    }
    return root;
}

class DiskettePortraitTest : public RendererTest {
protected:
    Picture Portrait(bool withBackdrop) {
        const Vec3 eye{0, 0, 52 / std::tan(10 * std::numbers::pi_v<float> / 180)};
        const Renderer::Camera camera{Mat4::LookAtRH(eye, {0, 0, 0}, {0, 1, 0}),
                                      Mat4::PerspectiveFovRH(0.34906587f, 1, 10, 2000), eye};
        Renderer::Lighting lighting;
        lighting.Target = {0, 0, 0};
        lighting.Extent = 80;
        auto picture = renderer->RenderToTexture(*PortraitScene(withBackdrop), camera, lighting, Size);
        png = picture->ToPng();
        return Picture::Of(*picture);
    }

    std::vector<uint8_t> png;
};

TEST_F(DiskettePortraitTest, PngHasTransparentCornersAndAnUprightLabel) {
    const Picture picture = Portrait(false);
    const QImage decoded = QImage::fromData(png.data(), int(png.size()), "PNG");
    ASSERT_EQ(decoded.size(), QSize(Size, Size));
    for (auto [x, y] : {std::pair{0, 0}, {Size - 1, 0}, {0, Size - 1}, {Size - 1, Size - 1}}) {
        EXPECT_EQ(qAlpha(decoded.pixel(x, y)), 0) << x << ", " << y;
        EXPECT_EQ(picture.At(x, y), (Bgra{0, 0, 0, 0}));
    }
    EXPECT_EQ(qAlpha(decoded.pixel(Size / 2, Size / 2)), 255);

    // Where the label's marks land: the red block high on the left of the front, the blue band at
    // the front's bottom edge (y = -7 mm), below it.
    long redX = 0, redY = 0, reds = 0, blueY = 0, blues = 0;
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const Bgra p = picture.At(x, y);
            if (p[R] > 120 && p[G] < 60 && p[B] < 60) {
                redX += x, redY += y, ++reds;
            } else if (p[B] > 120 && p[G] < 60 && p[R] < 60) {
                blueY += y, ++blues;
            }
        }
    }
    ASSERT_GT(reds, 200);
    ASSERT_GT(blues, 200);
    EXPECT_LT(double(redY) / reds, Size / 2.0) << "the mark in the scene's top half is in the top rows";
    EXPECT_LT(double(redX) / reds, Size / 2.0) << "and on the left";
    EXPECT_LT(double(redY) / reds, double(blueY) / blues);
    EXPECT_NEAR(double(blueY) / blues, Row(-4), 12);
}

// Against a backdrop 20 mm behind it, the disk's shadow falls down and to the left, away from the
// sun at (110, 330, 280): offset (-7.9, -23.6) mm from the disk's outline.
TEST_F(DiskettePortraitTest, ShadowFallsOnTheSideAwayFromTheSun) {
    const Picture picture = Portrait(true);
    const double left = picture.Brightness(Column(-49), Row(0), 1);
    const double right = picture.Brightness(Column(49), Row(0), 1);
    const double below = picture.Brightness(Column(0), Row(-50), 1);
    const double above = picture.Brightness(Column(0), Row(50), 1);
    EXPECT_LT(left, right * 0.8);
    EXPECT_LT(below, above * 0.8);
    EXPECT_NEAR(right, above, 6) << "both lit";
}

TEST_F(DiskettePortraitTest, WindowIsUnchangedByAPortrait) {
    auto root = PortraitScene(true);
    const auto camera = FrontCamera(60, float(WindowWidth) / WindowHeight);
    Frame(*root, camera);
    const Picture before = ReadWindow();
    Portrait(false);
    EXPECT_EQ(renderer->Width(), WindowWidth);
    EXPECT_EQ(renderer->Height(), WindowHeight);
    Frame(*root, camera);
    EXPECT_EQ(ReadWindow().Pixels, before.Pixels);
}

} // namespace
} // namespace Tessarine::Win::Render
