#include "SceneFixture.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <utility>

namespace Tessarine::Win::Render {
namespace {

using namespace Testing;

constexpr int B = 0, G = 1, R = 2, A = 3;

TEST_F(RendererTest, ResizeClampsToOnePixelAndIgnoresAnUnchangedSize) {
    struct Case {
        int Width, Height, ExpectedWidth, ExpectedHeight;
    };
    for (const Case& c : {Case{0, 0, 1, 1}, Case{1, 1, 1, 1}, Case{-5, 7, 1, 7}, Case{640, 480, 640, 480}}) {
        renderer->Resize(c.Width, c.Height);
        EXPECT_EQ(renderer->Width(), c.ExpectedWidth);
        EXPECT_EQ(renderer->Height(), c.ExpectedHeight);
        const auto made = renderer->Counters().RenderbuffersCreated;
        renderer->Resize(c.Width, c.Height);
        EXPECT_EQ(renderer->Counters().RenderbuffersCreated, made) << "a second resize to the same size";
    }
}

// Unlit colour is encoded by the shader alone; lit colour scales with exposure; the clear colour is
// encoded too. Tolerances cover the rasteriser's rounding.
TEST_F(RendererTest, ColourIsEncodedOnceAndUnlitIgnoresTheLight) {
    struct Case {
        const char* Rule;
        Material Surface;
        Renderer::Lighting Light;
        int ExpectedGreen; // -1: only "darker than 10"
    };
    Renderer::Lighting dark;
    dark.Exposure = 0;
    dark.SunStrength = 0;
    dark.RoomStrength = 0;
    const Case cases[] = {
        {"unlit 0.5 is sRGB 188", Unlit({0.5f, 0.5f, 0.5f}), {}, Encoded(0.5f)},
        {"unlit ignores exposure and strengths", Unlit({0.5f, 0.5f, 0.5f}), dark, Encoded(0.5f)},
        {"unlit 0.002 is on the linear segment", Unlit({0.002f, 0.002f, 0.002f}), {}, Encoded(0.002f)},
        {"lit with exposure 0 is black", Matte({0.8f, 0.8f, 0.8f}), dark, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Rule);
        auto root = std::make_shared<Node>("Root");
        root->Add(Quad("Quad", 40, 40, c.Surface));
        Frame(*root, FrontCamera(30, float(WindowWidth) / WindowHeight), c.Light, {0.5f, 0.25f, 0.0f});
        const Picture picture = ReadWindow();
        EXPECT_NEAR(picture.At(WindowWidth / 2, WindowHeight / 2)[G], c.ExpectedGreen, 1);
        const Bgra corner = picture.At(1, 1);
        EXPECT_NEAR(corner[R], Encoded(0.5f), 1);
        EXPECT_NEAR(corner[G], Encoded(0.25f), 1);
        EXPECT_EQ(corner[B], 0);
        EXPECT_EQ(corner[A], 255);
    }
}

// Textures are stored as sRGB and decoded when sampled, so a texel comes out as it went in; rows
// from the top of the picture land at the top of the quad.
TEST_F(RendererTest, TexturesAreSrgbAndUpright) {
    std::vector<uint8_t> pixels(64 * 64 * 4);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = &pixels[size_t(y * 64 + x) * 4];
            const bool top = y < 32;
            p[B] = top ? 0 : 188;
            p[G] = 0;
            p[R] = top ? 188 : 0;
            p[A] = 255;
        }
    }
    Material material = Unlit({1, 1, 1});
    material.BaseColorTexture = std::make_shared<Texture>(64, 64, std::move(pixels));
    auto root = std::make_shared<Node>("Root");
    root->Add(Quad("Label", 40, 40, material));
    Frame(*root, FrontCamera(30, float(WindowWidth) / WindowHeight));
    const Picture picture = ReadWindow();
    const Bgra upper = picture.At(WindowWidth / 2, WindowHeight / 2 - 20);
    const Bgra lower = picture.At(WindowWidth / 2, WindowHeight / 2 + 20);
    EXPECT_NEAR(upper[R], 188, 2);
    EXPECT_NEAR(upper[B], 0, 2);
    EXPECT_NEAR(lower[B], 188, 2);
    EXPECT_NEAR(lower[R], 0, 2);
}

// A picture drawn far smaller than it is samples its smaller levels, which average light: a
// checker of black and white seen from afar is the grey of half the light (188), not of half the
// code (128), and not black as a texture without its levels would be. Labels kept as R, G, B bytes
// and B, G, R, A pictures alike; a new version of the same size replaces every level.
TEST_F(RendererTest, DistantTexturesShowTheirLevelsAveragedAsLight) {
    constexpr int Side = Texture::LabelSide;
    std::vector<uint8_t> checker(Texture::LabelRgbBytes);
    for (int y = 0; y < Side; ++y) {
        for (int x = 0; x < Side; ++x) {
            const uint8_t value = (x + y) % 2 ? 255 : 0;
            std::fill_n(checker.begin() + std::ptrdiff_t(size_t(y * Side + x) * 3), 3, value);
        }
    }
    struct Case {
        const char* rule;
        std::shared_ptr<Texture> texture;
    };
    for (const Case& c : {Case{"label bytes", Texture::FromSharedRgb(Scene::SharedBytes(checker))},
                          Case{"B, G, R, A", Texture::FromRgb(checker)}}) {
        Material material = Unlit({1, 1, 1});
        material.BaseColorTexture = c.texture;
        auto root = std::make_shared<Node>("Root");
        root->Add(Quad("Label", 10, 10, material));
        const auto camera = FrontCamera(30, float(WindowWidth) / WindowHeight);
        Frame(*root, camera);
        const Bgra grey = ReadWindow().At(WindowWidth / 2, WindowHeight / 2);
        for (int channel : {B, G, R}) {
            EXPECT_NEAR(grey[channel], 188, 4) << c.rule;
        }

        std::vector<uint8_t> red(size_t(Side) * Side * 4);
        for (size_t i = 0; i < red.size(); i += 4) {
            red[i + R] = 255;
            red[i + A] = 255;
        }
        c.texture->SetPixels(std::move(red));
        Frame(*root, camera);
        const Bgra changed = ReadWindow().At(WindowWidth / 2, WindowHeight / 2);
        EXPECT_NEAR(changed[R], 255, 2) << c.rule << ", the new version";
        EXPECT_NEAR(changed[B], 0, 2) << c.rule << ", the new version";
    }
}

TEST_F(RendererTest, ViewportConfinesDrawingButNotTheClear) {
    auto root = std::make_shared<Node>("Root");
    root->Add(Quad("Wall", 400, 400, Unlit({1, 1, 1})));
    // The top-left quarter, in the window's top-left coordinates.
    const Renderer::Viewport quarter{0, 0, WindowWidth / 2.0f, WindowHeight / 2.0f, 0, 1};
    Frame(*root, FrontCamera(30, float(WindowWidth) / WindowHeight), {}, {0, 0, 0}, quarter);
    const Picture picture = ReadWindow();
    EXPECT_EQ(picture.At(WindowWidth / 4, WindowHeight / 4)[G], 255) << "inside the viewport";
    EXPECT_EQ(picture.At(3 * WindowWidth / 4, 3 * WindowHeight / 4)[G], 0) << "outside: the clear colour";
    EXPECT_EQ(picture.At(WindowWidth / 4, 3 * WindowHeight / 4)[G], 0) << "below the viewport";
    EXPECT_EQ(picture.At(WindowWidth - 1, WindowHeight - 1)[A], 255);
}

// Front faces wind counter-clockwise as seen. A double-sided panel seen from behind is lit as if
// its normal pointed at the viewer, so it looks like the same panel seen from the front.
TEST_F(RendererTest, BackFacesAreCulledUnlessDoubleSidedAndThenLitFromTheSeenSide) {
    const auto brightness = [&](bool facingCamera, bool doubleSided) {
        Material material = Matte({0.8f, 0.8f, 0.8f});
        material.DoubleSided = doubleSided;
        auto quad = Quad("Panel", 40, 40, material);
        if (!facingCamera) {
            quad->Rotation = Quat::AxisAngle({1, 0, 0}, -std::numbers::pi_v<float> / 2);
        }
        auto root = std::make_shared<Node>("Root");
        root->Add(quad);
        Frame(*root, FrontCamera(30, float(WindowWidth) / WindowHeight), {}, {0, 0, 0});
        return ReadWindow().Brightness(WindowWidth / 2, WindowHeight / 2, 2);
    };
    const double front = brightness(true, false);
    EXPECT_GT(front, 60);
    EXPECT_EQ(brightness(false, false), 0) << "single-sided, seen from behind: culled";
    EXPECT_NEAR(brightness(false, true), front, 2) << "double-sided, seen from behind";
}

TEST_F(RendererTest, InvisibleNodesHideTheirWholeSubtree) {
    auto root = std::make_shared<Node>("Root");
    auto parent = root->Add(Quad("Parent", 10, 10, Unlit({1, 0, 0}), {-30, 0, 0}));
    parent->Add(Quad("Child", 10, 10, Unlit({0, 1, 0}), {30, 0, 0}));
    const auto camera = FrontCamera(30, float(WindowWidth) / WindowHeight);
    Frame(*root, camera);
    const auto drawsBefore = renderer->Counters().DrawCalls;
    parent->Visible = false;
    Frame(*root, camera);
    EXPECT_EQ(renderer->Counters().DrawCalls, drawsBefore) << "nothing drawn in the second frame";
    const Picture picture = ReadWindow();
    EXPECT_EQ(picture.At(WindowWidth / 2, WindowHeight / 2)[G], Encoded(0.2f));
}

// Two see-through quads overlap; the far one must be drawn first so the near one blends over it,
// whatever their order in the tree.
TEST_F(RendererTest, TransparentNodesBlendFarthestFirst) {
    for (bool nearFirstInTree : {true, false}) {
        SCOPED_TRACE(nearFirstInTree ? "near quad first in the tree" : "far quad first in the tree");
        auto root = std::make_shared<Node>("Root");
        auto nearQuad = Quad("Near", 30, 30, Unlit({0, 0, 1}, 0.5f), {0, 0, 10});
        auto farQuad = Quad("Far", 30, 30, Unlit({1, 0, 0}, 0.5f), {0, 0, -10});
        if (nearFirstInTree) {
            root->Add(nearQuad);
            root->Add(farQuad);
        } else {
            root->Add(farQuad);
            root->Add(nearQuad);
        }
        Frame(*root, FrontCamera(30, float(WindowWidth) / WindowHeight), {}, {0, 0, 0});
        const Bgra centre = ReadWindow().At(WindowWidth / 2, WindowHeight / 2);
        // Over black: near blue at half, far red at a quarter.
        EXPECT_NEAR(centre[B], 128, 3);
        EXPECT_NEAR(centre[R], 64, 3);
    }
}

// A quad at the origin faces the camera and the sun; a small occluder floats in front of it. The
// sun stands up and to the right, so the shadow falls down and to the left of the occluder.
class ShadowTest : public RendererTest {
protected:
    struct Spots {
        double AwayFromSun; // below-left of the occluder
        double TowardsSun;  // the mirror place, above-right
        // The two other mirror places, above-left and below-right: where a shadow map flipped in
        // one direction would put the shadow.
        double FlippedVertically;
        double FlippedHorizontally;
    };

    static Renderer::Lighting Portrait() {
        Renderer::Lighting lighting;
        lighting.Extent = 80;
        return lighting;
    }

    Spots Measure(const std::function<void(Node& root, Node& occluder)>& arrange,
                  const Renderer::Lighting& lighting = Portrait(),
                  Renderer::Quality quality = Renderer::Quality::Full) {
        auto root = std::make_shared<Node>("Root");
        root->Add(Quad("Backdrop", 120, 120, Matte({0.8f, 0.8f, 0.8f})));
        auto occluder = Quad("Occluder", 8, 8, Matte({0.8f, 0.8f, 0.8f}), {0, 0, 20});
        root->Add(occluder);
        arrange(*root, *occluder);
        renderer->Resize(200, 200);
        ResizeWindow(200, 200);
        renderer->Render(window.Get(), *root, FrontCamera(52), lighting, {0.2f, 0.2f, 0.2f}, std::nullopt, quality);
        const Picture picture = ReadWindow();
        // The shadow's centre is 20 × (110, 330) / 280 = (7.9, 23.6) mm from the occluder's; 200
        // pixels span 104 mm.
        const double pixelsPerMm = 200.0 / 104;
        const int dx = int(7.9 * pixelsPerMm), dy = int(23.6 * pixelsPerMm);
        return {picture.Brightness(100 - dx, 100 + dy, 2), picture.Brightness(100 + dx, 100 - dy, 2),
                picture.Brightness(100 - dx, 100 - dy, 2), picture.Brightness(100 + dx, 100 + dy, 2)};
    }
};

// In full and in the cheaper frames drawn while the case moves (another shadow filter on a
// software rasteriser).
TEST_F(ShadowTest, ShadowFallsOnTheSideAwayFromTheSun) {
    for (const Renderer::Quality quality : {Renderer::Quality::Full, Renderer::Quality::Motion}) {
        SCOPED_TRACE(quality == Renderer::Quality::Full ? "full" : "motion");
        const Spots spots = Measure([](Node&, Node&) {}, Portrait(), quality);
        EXPECT_LT(spots.AwayFromSun, spots.TowardsSun * 0.8);
        EXPECT_NEAR(spots.FlippedVertically, spots.TowardsSun, 3);
        EXPECT_NEAR(spots.FlippedHorizontally, spots.TowardsSun, 3);
    }
}

TEST_F(ShadowTest, OnlyOpaqueNodesWhoseAncestorsAllCastShadowsDoSo) {
    struct Case {
        const char* Rule;
        std::function<void(Node& root, Node& occluder)> Arrange;
    };
    const Case cases[] = {
        {"the occluder does not cast", [](Node&, Node& occluder) { occluder.CastsShadow = false; }},
        {"a parent that does not cast stops its children",
         [](Node& root, Node& occluder) {
             auto group = root.Add(std::make_shared<Node>("Group"));
             group->CastsShadow = false;
             group->Add(root.Children()[1]);
             EXPECT_TRUE(occluder.CastsShadow);
         }},
        {"a barely transparent occluder is drawn in the transparent pass",
         [](Node&, Node& occluder) { occluder.Material->Opacity = 0.999f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Rule);
        const Spots spots = Measure(c.Arrange);
        EXPECT_NEAR(spots.AwayFromSun, spots.TowardsSun, 3);
    }
}

// Points outside the sun's view compare against the border depth 1 and read as lit.
TEST_F(ShadowTest, PointsOutsideTheSunsViewAreLit) {
    Renderer::Lighting aside;
    aside.Extent = 80;
    aside.Target = {400, 0, 0};
    aside.Sun = aside.Target + Vec3{110, 330, 280};
    const Spots spots = Measure([](Node&, Node&) {}, aside);
    EXPECT_NEAR(spots.AwayFromSun, spots.TowardsSun, 3);
}

// A sun straight above its target has a view direction parallel to the usual up vector; the
// shadow must still fall straight down rather than the light turning into nonsense.
TEST_F(RendererTest, SunStraightOverheadStillCastsAShadowBelow) {
    auto root = std::make_shared<Node>("Root");
    auto floor = root->Add(std::make_shared<Node>("Floor"));
    floor->Mesh = Scene::Mesh::Plane(200, 200);
    floor->Material = Matte({0.8f, 0.8f, 0.8f});
    auto occluder = root->Add(std::make_shared<Node>("Occluder"));
    occluder->Mesh = Scene::Mesh::Plane(16, 16);
    occluder->Material = Matte({0.8f, 0.8f, 0.8f});
    occluder->Translation = {-30, 20, 0};
    Renderer::Lighting overhead;
    overhead.Extent = 120;
    overhead.Sun = {0, 330, 0};
    const Vec3 eye{0, 250, 250};
    const Renderer::Camera camera{Mat4::LookAtRH(eye, {0, 0, 0}, {0, 1, 0}),
                                  Mat4::PerspectiveFovRH(0.6f, float(WindowWidth) / WindowHeight, 10, 2000),
                                  eye};
    Frame(*root, camera, overhead);
    const Picture picture = ReadWindow();
    const auto pixel = [&](const Vec3& world) {
        const Vec3 ndc = (camera.View * camera.Projection).TransformPointProjective(world);
        return std::pair{int((ndc.X + 1) / 2 * WindowWidth), int((1 - ndc.Y) / 2 * WindowHeight)};
    };
    // Just in front of the occluder on the floor: under it from the sun, beside it for the camera.
    const auto [shadowX, shadowY] = pixel({-30, 0, 7});
    const auto [litX, litY] = pixel({30, 0, 7});
    const double shadowed = picture.Brightness(shadowX, shadowY, 1);
    const double lit = picture.Brightness(litX, litY, 1);
    EXPECT_GT(lit, 60);
    EXPECT_LT(shadowed, lit * 0.8);
}

// The light's shares, measured on a matte floor (albedo 0.8, facing up) in the window's lighting:
// the room alone, the sun on top of it, and the room's share left in a shadow; then a sun low
// over the floor, which must light it evenly rather than shadow it by itself.
class LightingTest : public RendererTest {
protected:
    static constexpr float Albedo = 0.8f;
    static constexpr int Size = 200;

    static float Linear(double encoded) {
        const double c = encoded / 255;
        return float(c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    // Linear light of a pixel: the mean of its three channels, each decoded.
    static float LinearAt(const Picture& picture, int x, int y, int r = 1) {
        return (Linear(picture.Mean(x, y, r, 0)) + Linear(picture.Mean(x, y, r, 1)) +
                Linear(picture.Mean(x, y, r, 2))) / 3;
    }

    // A floor 400 mm wide at y = 0 and, when asked, a 40 mm plate floating 30 mm above its centre,
    // seen from above and behind, so that the plate hides none of its shadow.
    Picture Floor(const Renderer::Lighting& lighting, bool plate) {
        auto root = std::make_shared<Node>("Root");
        auto floor = root->Add(std::make_shared<Node>("Floor"));
        floor->Mesh = Scene::Mesh::Plane(400, 400);
        floor->Material = Matte({Albedo, Albedo, Albedo});
        if (plate) {
            auto occluder = root->Add(std::make_shared<Node>("Plate"));
            occluder->Mesh = Scene::Mesh::Plane(40, 40);
            occluder->Material = Matte({Albedo, Albedo, Albedo});
            occluder->Translation = {0, 30, 0};
        }
        renderer->Resize(Size, Size);
        ResizeWindow(Size, Size);
        Frame(*root, Camera(), lighting);
        return ReadWindow();
    }
    Renderer::Camera Camera() const {
        const Vec3 eye{0, 250, -250};
        return {Mat4::LookAtRH(eye, {0, 0, 0}, {0, 1, 0}), Mat4::PerspectiveFovRH(0.9f, 1, 10, 2000), eye};
    }
    // The picture's pixel that shows a floor point.
    std::pair<int, int> PixelOf(const Vec3& world) const {
        const Renderer::Camera camera = Camera();
        const Vec3 ndc = (camera.View * camera.Projection).TransformPointProjective(world);
        return {int((ndc.X + 1) / 2 * Size), int((1 - ndc.Y) / 2 * Size)};
    }
};

TEST_F(LightingTest, RoomSunAndShadowKeepTheirShares) {
    Renderer::Lighting roomOnly;
    roomOnly.SunStrength = 0;
    const Picture room = Floor(roomOnly, true);
    const Picture lit = Floor(Renderer::Lighting{}, true);
    // The plate's shadow: 30 mm above the floor, the sun's direction (110, 330, 280) moves it by
    // 30 × (110, 280) / 330 away from the sun.
    const auto [shadowX, shadowY] = PixelOf({-10, 0, -25.5f});
    const auto [openX, openY] = PixelOf({80, 0, -40});

    // The room alone lights a floor facing straight up with its white ceiling: 0.42 × the albedo,
    // plus a little gloss.
    const float roomLight = LinearAt(room, openX, openY);
    EXPECT_NEAR(roomLight, 0.42f * Albedo, 0.03f);
    // The sun adds its light on top: 1.9 × nl × albedo / π for a matte floor, nl = 330 / |sun|.
    const float sunNl = 330 / std::sqrt(110.0f * 110 + 330 * 330 + 280 * 280);
    const float sunLight = 1.9f * sunNl * Albedo * 0.96f / std::numbers::pi_v<float>;
    EXPECT_NEAR(LinearAt(lit, openX, openY) - roomLight, sunLight, 0.05f);
    // In the shadow the sun is gone and 55 % of the room's light is left.
    EXPECT_NEAR(LinearAt(lit, shadowX, shadowY) / roomLight, 0.55f, 0.04f);
}

// A low sun grazes the floor: every point of it is lit, none shadowed by the floor itself.
TEST_F(LightingTest, ALowSunLightsTheFloorEvenly) {
    for (const float height : {25.0f, 40.0f, 80.0f}) {
        SCOPED_TRACE(height);
        Renderer::Lighting low;
        low.Sun = {0, height, 330};
        Renderer::Lighting roomOnly = low;
        roomOnly.SunStrength = 0;
        const Picture lit = Floor(low, false);
        const Picture room = Floor(roomOnly, false);
        int darkened = 0;
        for (int y = Size / 4; y < Size * 3 / 4; ++y) {
            for (int x = Size / 4; x < Size * 3 / 4; ++x) {
                if (LinearAt(lit, x, y, 0) <= LinearAt(room, x, y, 0) + 0.002f) {
                    ++darkened;
                }
            }
        }
        EXPECT_EQ(darkened, 0) << "pixels the sun did not reach";
    }
}

// The shadow bias grows as the sun grazes the receiving surface, from 0.0015 of the sun's depth
// range (1799 mm) facing it to 0.0045 edge-on: a wide plate hovering over the floor shadows it only
// when it is farther from the floor, along the sun's ray, than the bias (with the shadow pass's
// slope offset) at that angle; at 14 mm it shadows fully at every angle.
TEST_F(LightingTest, TheShadowBiasGrowsAsTheSunGrazes) {
    struct Case {
        const char* rule;
        float elevation; // degrees above the floor
        float along;     // the plate's distance from the floor along the sun's ray, mm
        bool shadowed;
    };
    const Case cases[] = {
        {"a high sun: 4 mm is beyond the small bias", 60, 4, true},
        {"a low sun: 6 mm is within the grazing bias", 8, 6, false},
        {"a lower sun: the same", 12, 6, false},
        {"a low sun: 14 mm is beyond it", 8, 14, true},
        {"a high sun: 14 mm", 60, 14, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const float e = c.elevation * std::numbers::pi_v<float> / 180;
        Renderer::Lighting lighting;
        lighting.Sun = {0, 330 * std::tan(e), 330};
        const float height = c.along * std::sin(e);
        auto root = std::make_shared<Node>("Root");
        auto floor = root->Add(std::make_shared<Node>("Floor"));
        floor->Mesh = Scene::Mesh::Plane(400, 400);
        floor->Material = Matte({Albedo, Albedo, Albedo});
        auto plate = root->Add(std::make_shared<Node>("Plate"));
        plate->Mesh = Scene::Mesh::Plane(120, 120);
        plate->Material = Matte({Albedo, Albedo, Albedo});
        plate->Translation = {0, height, 0};
        renderer->Resize(Size, Size);
        ResizeWindow(Size, Size);
        // A floor point just beyond the plate's far edge, inside its shadow, which falls away from the sun.
        const auto [x, y] = PixelOf({0, 0, -60 - 0.5f * height / std::tan(e)});
        Frame(*root, Camera(), lighting);
        const float withPlate = LinearAt(ReadWindow(), x, y);
        plate->Visible = false;
        Frame(*root, Camera(), lighting);
        const float open = LinearAt(ReadWindow(), x, y);
        if (c.shadowed) {
            EXPECT_LT(withPlate, open * 0.8f);
        } else {
            EXPECT_NEAR(withPlate, open, 0.01f);
        }
    }
}

// The overlay is premultiplied and already encoded: it lands on the frame as (ONE,
// ONE_MINUS_SRC_ALPHA) with its first row at the top, and the window stays opaque, also where a
// see-through surface blended its colour.
TEST_F(RendererTest, OverlayBlendsOverTheFrameAndLeavesItOpaque) {
    auto root = std::make_shared<Node>("Root");
    root->Add(Quad("Glass", 400, 400, Unlit({0, 0, 1}, 0.5f)));
    Frame(*root, FrontCamera(30, float(WindowWidth) / WindowHeight), {}, {0, 0, 0});
    const Picture frame = ReadWindow();
    ASSERT_GT(frame.At(WindowWidth / 2, WindowHeight / 2)[B], 0) << "the glass is drawn";
    EXPECT_EQ(frame.At(WindowWidth / 2, WindowHeight / 2)[A], 255);

    QImage overlay(WindowWidth, WindowHeight, QImage::Format_ARGB32_Premultiplied);
    overlay.fill(Qt::transparent);
    // A half-covering red band across the top ten rows.
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < WindowWidth; ++x) {
            overlay.setPixel(x, y, qRgba(128, 0, 0, 128));
        }
    }
    renderer->Composite(window.Get(), overlay);
    const Picture picture = ReadWindow();
    const Bgra band = picture.At(WindowWidth / 2, 5);
    const Bgra below = picture.At(WindowWidth / 2, WindowHeight / 2);
    const Bgra under = frame.At(WindowWidth / 2, 5);
    EXPECT_NEAR(band[R], 128 + under[R] * 127 / 255, 1);
    EXPECT_NEAR(band[B], under[B] * 127 / 255, 1);
    EXPECT_EQ(below[B], frame.At(WindowWidth / 2, WindowHeight / 2)[B]);
    EXPECT_EQ(below[R], 0);
    for (auto [x, y] : {std::pair{0, 0}, {WindowWidth / 2, 5}, {WindowWidth / 2, WindowHeight / 2}}) {
        EXPECT_EQ(picture.At(x, y)[A], 255);
    }
    EXPECT_THROW(renderer->Composite(window.Get(), overlay.convertToFormat(QImage::Format_RGB32)),
                 std::invalid_argument);
    EXPECT_THROW(renderer->Composite(window.Get(), overlay.copy(0, 0, 10, 10)), std::invalid_argument);
}

// Only the changed rectangle is sent when the renderer holds the overlay the change started from;
// either way the window shows the overlay as it now is, as after an upload of the whole image.
TEST_F(RendererTest, AnOverlayChangedInOnePlaceShowsAsUploadedWhole) {
    auto root = std::make_shared<Node>("Root");
    root->Add(Quad("Glass", 400, 400, Unlit({0, 0, 1}, 0.5f)));
    QImage overlay(WindowWidth, WindowHeight, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < WindowHeight; ++y) {
        for (int x = 0; x < WindowWidth; ++x) {
            const int alpha = (x * 7 + y * 3) % 256;
            overlay.setPixel(x, y, qRgba(alpha * (x % 5) / 4, alpha / 2, alpha * (y % 3) / 2, alpha));
        }
    }
    const auto paint = [&](QRect rect, QRgb colour) {
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                overlay.setPixel(x, y, colour);
            }
        }
    };
    const auto show = [&](const QImage& image, const std::optional<Overlay::Change>& change) {
        Frame(*root, FrontCamera(30, float(WindowWidth) / WindowHeight), {}, {0, 0, 0});
        renderer->Composite(window.Get(), image, change);
        return ReadWindow().Pixels;
    };
    // A copy has a cache key of its own: the renderer takes it whole.
    const auto shownWhole = [&] { return show(overlay.copy(), std::nullopt); };
    const auto bytesApart = [](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        size_t apart = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
            apart += a[i] != b[i] ? 1 : 0;
        }
        return apart;
    };

    show(overlay, std::nullopt);
    const qint64 uploaded = overlay.cacheKey();
    const QRect first(30, 20, 17, 9);
    paint(first, qRgba(200, 0, 0, 200));
    const auto partly = show(overlay, Overlay::Change{uploaded, first});
    EXPECT_EQ(bytesApart(partly, shownWhole()), 0u) << "the rectangle alone";

    // Two changes while the renderer saw neither; the second does not start from what it holds.
    show(overlay, std::nullopt);
    paint(QRect(2, 3, 5, 5), qRgba(0, 90, 0, 90));
    const qint64 between = overlay.cacheKey();
    const QRect second(WindowWidth - 9, WindowHeight - 4, 9, 4);
    paint(second, qRgba(0, 0, 0, 255));
    const auto again = show(overlay, Overlay::Change{between, second});
    EXPECT_EQ(bytesApart(again, shownWhole()), 0u) << "the whole image again";
}

} // namespace
} // namespace Tessarine::Win::Render
