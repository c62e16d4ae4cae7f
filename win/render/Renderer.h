#pragma once
// Draws the 3-D case with OpenGL 3.3 core: a shadow map from the sun, the opaque nodes nearest
// first, the transparent ones far to near, all 4× multisampled and resolved into the caller's
// framebuffer (the window's) or read back as a picture. The window's last picture is kept: a
// frame whose scene, camera, light and viewport are what the last one drew copies it instead of
// drawing the scene again, so a frame where only the 2-D overlay changed costs the overlay alone.
// It keeps the GPU copies of meshes and textures in their GpuCache slots, made on first use and
// re-uploaded when a texture's version changes.
//
// Every call, construction and destruction included, needs the renderer's context current on the
// calling thread (the UI thread). GL state is left neutral after a frame: the target framebuffer
// bound, no program, depth test, culling or blending.

#include "win/render/Device.h"
#include "win/render/Overlay.h"
#include "win/render/Pipeline.h"
#include "win/scene/Maths.h"

#include <QImage>
#include <QSurfaceFormat>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tessarine::Win::Scene {
class Mesh;
class Node;
class Texture;
} // namespace Tessarine::Win::Scene

namespace Tessarine::Win::Render {

class Renderer {
public:
    // The light of one picture.
    struct Lighting {
        float SunStrength = 1.9f;
        float RoomStrength = 0.42f;
        float Exposure = 1.0f;
        // Half the width and height of the sun's orthographic view, in scene units.
        float Extent = 330;
        Scene::Vec3 Sun{110, 330, 280};
        Scene::Vec3 Target{0, 0, 0};
        // Linear.
        Scene::Vec3 SunColor{1.0f, 0.98f, 0.95f};
    };

    struct Camera {
        Scene::Mat4 View;
        // Depth 0 (near) to 1 (far), as Scene::Mat4's projections make it.
        Scene::Mat4 Projection;
        Scene::Vec3 Eye;
    };

    // Target pixels from the top-left corner, like the window's layout.
    struct Viewport {
        float X = 0;
        float Y = 0;
        float Width = 0;
        float Height = 0;
        float MinDepth = 0;
        float MaxDepth = 1;
    };

    // How a window frame is drawn. Motion is for frames while the case moves: on a software
    // rasteriser they are drawn single-sampled at three quarters of the window's size and scaled up,
    // with a 1024² shadow map read in one filtered tap, which the eye cannot tell apart from the
    // full picture in motion and which costs a fraction of it; on a GPU Motion is Full.
    // The frame the case comes to rest on is drawn Full.
    enum class Quality { Full, Motion };

    // The format the window's widget (and any context the renderer runs in) should ask for.
    static QSurfaceFormat SurfaceFormat();

    // Builds the device, shaders, states, samplers and shadow map in the current context, then
    // Resize (width, height). Throws GraphicsError (a compile or link failure with the driver's log)
    // and std::logic_error when the shader resource is missing.
    Renderer(int width, int height);
    // Deletes every GL object the renderer made, the GPU copies of meshes and textures included.
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Recreates the multisampled targets at the size of the window's framebuffer, each side at
    // least 1; nothing when the size is unchanged.
    void Resize(int width, int height);
    int Width() const { return width; }
    int Height() const { return height; }
    // True only while RenderToTexture draws.
    bool Offscreen() const { return offscreen; }

    static std::string ReadResource(std::string_view name);

    // One window frame into targetFramebuffer, which must be single-sampled GL_RGBA8 of Width ×
    // Height (a QOpenGLWidget's defaultFramebufferObject()). clearColor is linear RGB; drawing is
    // confined to the viewport (the whole target without one) while the clear covers everything.
    // The frame is opaque: see-through surfaces blend their colour and leave alpha at 1.
    // A full frame equal to the last one drawn (the same nodes, poses, materials, texture versions,
    // camera, light, clear colour, viewport and quality) copies the kept picture instead; a motion
    // frame on a software rasteriser keeps no picture and is drawn each time.
    void Render(GLuint targetFramebuffer, const Scene::Node& root, const Camera& camera,
                const Lighting& lighting, const Scene::Vec3& clearColor,
                const std::optional<Viewport>& viewport = std::nullopt, Quality quality = Quality::Full);
    // The next Render draws the scene even when nothing in it changed.
    void ForgetPicture();
    // Mesa's software rasteriser draws (llvmpipe, softpipe): Motion frames are cheaper there.
    bool Software() const { return software; }
    // Pictures of the scene drawn into the window since the renderer was made; a frame that copies
    // the kept picture does not count.
    uint64_t ScenesDrawn() const { return scenesDrawn; }
    // How many ways of drawing (program, blending, alpha written or kept, textured or not) have
    // been drawn with for the first time since the renderer was made. A software rasteriser
    // compiles code for each on its first draw, on the calling thread, for 50 to 150 ms.
    uint64_t WaysFirstDrawn() const { return waysDrawn.size(); }

    // A size × size picture on a transparent background: B, G, R, A rows from the top, sRGB-encoded
    // and premultiplied by the multisample resolve. The window's targets, size and framebuffer
    // bindings are back as they were on every path out.
    std::shared_ptr<Scene::Texture> RenderToTexture(const Scene::Node& root, const Camera& camera,
                                                    const Lighting& lighting, int size);

    // Blends the 2-D overlay (QImage::Format_ARGB32_Premultiplied, Width × Height, rows from the
    // top) over the frame in targetFramebuffer with (ONE, ONE_MINUS_SRC_ALPHA), where the overlay
    // holds anything; the target's alpha is left as it is (a window frame's is 1 everywhere).
    // Throws std::invalid_argument for another format or size. The image is uploaded only when it
    // is not the one uploaded last (its cacheKey, which every change of a QImage renews, differs),
    // and then only the changed rectangle when the change says how it differs from the image
    // uploaded last.
    void Composite(GLuint targetFramebuffer, const QImage& overlay,
                   const std::optional<Overlay::Change>& change = std::nullopt);

    // The sRGB encoding of one linear channel, unclamped.
    static float Encode(float linear);

    const DeviceCounters& Counters() { return device->Counters(); }
    Device& GetDevice() { return *device; }

private:
    struct GpuMesh;
    struct GpuTexture;
    // What a drawn item's look depends on beyond its constants: what it draws and how. Meshes and
    // textures are watched, not kept, and compared by owner: one made where a freed one lived never
    // passes for it.
    struct ItemIdentity {
        std::weak_ptr<const void> Mesh;
        std::weak_ptr<const void> Texture;
        int TextureVersion;
        bool DoubleSided;
        bool CastsShadow;
        bool operator==(const ItemIdentity& other) const;
    };
    // Everything a window picture depends on.
    struct PictureKey {
        std::vector<uint8_t> Constants;
        std::vector<ItemIdentity> Items;
        std::array<float, 3> Clear{};
        std::array<int, 4> Viewport{};
        std::array<float, 2> DepthRange{};
        Quality Mode = Quality::Full;
        int Width = 0;
        int Height = 0;
        bool operator==(const PictureKey&) const = default;
    };
    struct OpaqueItem {
        const Scene::Node* Node;
        Scene::Mat4 World;
        bool CastsShadow;
    };
    struct TransparentItem {
        const Scene::Node* Node;
        Scene::Mat4 World;
        float Depth;
    };
    // What a software rasteriser compiles the code of a draw for, as far as the renderer varies it.
    struct WayOfDrawing {
        GLuint Program = 0;
        bool Blend = false;
        bool WritesAlpha = false;
        bool Textured = false;
        bool operator==(const WayOfDrawing&) const = default;
    };
    // What one item draws with, resolved before any constants are written.
    struct Prepared {
        const GpuMesh* Mesh;
        GLuint Texture;
    };

    void Collect(const Scene::Node& node, const Scene::Mat4& parentWorld, bool inheritedShadow,
                 const Scene::Mat4& view);
    static bool CompareDepth(const TransparentItem& a, const TransparentItem& b);
    // Puts opaque and preparedOpaque in drawing order, nearest first.
    void SortNearFirst(const Scene::Mat4& view);
    // False when a window frame copied the kept picture instead of drawing the scene.
    bool Draw(const Scene::Node& root, const Camera& camera, const Lighting& lighting,
              const Scene::Vec3& clearColor, const std::optional<Viewport>& viewport,
              GLuint targetFramebuffer, Quality quality);
    void BuildConstants(const Camera& camera, const Lighting& lighting, int shadowSize);
    void UploadConstants();
    // The window's kept picture, made at the current size when missing.
    MultisampleTargets& Picture();
    void CopyPicture(GLuint targetFramebuffer);
    void DrawItem(const Prepared& item, size_t slot);
    const GpuMesh* MeshBuffers(Scene::Mesh& mesh);
    GLuint TextureView(Scene::Texture& texture);
    void LeaveNeutralState(GLuint targetFramebuffer);
    // Compiles and links the surface stages, "variant" defined beside the pixel stage, and points
    // the program's blocks and samplers at the renderer's slots.
    GlProgram MakeSurfaceProgram(const std::string& source, std::string_view variant);
    void BindBlocks(GLuint program);
    // The targets of motion frames, made at the current size when missing.
    MultisampleTargets& MotionTargets();
    // The triangles that cover the overlay's non-empty tiles, into overlayCoverBuffer.
    void CoverOverlay(const QImage& overlay);

    std::shared_ptr<Device> device;
    GlFunctions& gl;
    GlProgram surfaceProgram;
    // Motion frames on a software rasteriser: surfaces with a one-tap shadow, made on first use.
    GlProgram motionSurfaceProgram;
    GlProgram shadowProgram;
    GlProgram compositeProgram;
    // The overlay's pixels, kept while its size stays, and the triangles over its non-empty tiles.
    GlTexture overlayTexture;
    int overlayWidth = 0;
    int overlayHeight = 0;
    GlVertexArray overlayCoverArray;
    GlBuffer overlayCoverBuffer;
    GLsizei overlayCoverCorners = 0;
    GlBuffer frameBuffer;
    GlBuffer objectBuffer;
    Samplers samplers;
    ShadowMap shadowMap;
    MultisampleTargets targets;
    // Motion frames on a software rasteriser: a smaller shadow map, and single-sampled targets at
    // MotionScale of the window's size, made on first use.
    ShadowMap motionShadowMap;
    MultisampleTargets motionTargets;
    // The window's last picture, single-sampled with depth of its own so that Motion frames draw
    // straight into it; empty until the first window frame and after a resize.
    MultisampleTargets picture;
    std::optional<PictureKey> pictureKey;
    PictureKey nextKey;
    // The overlay image last uploaded, by its cacheKey.
    std::optional<qint64> overlayKey;
    bool software = false;
    uint64_t scenesDrawn = 0;
    // Whether a window frame has been drawn in both qualities yet.
    bool bothQualitiesDrawn = false;
    // The pass under way; DrawItem adds whether the item is textured.
    WayOfDrawing passWay;
    std::vector<WayOfDrawing> waysDrawn;
    // Distance between two Object blocks in the per-picture upload: 96 rounded up to the driver's
    // uniform-buffer offset alignment.
    size_t objectStride = sizeof(ObjectConstants);
    int width = 0;
    int height = 0;
    bool offscreen = false;

    // Rebuilt for every picture; kept to reuse their storage.
    std::vector<OpaqueItem> opaque;
    std::vector<TransparentItem> transparent;
    std::vector<Prepared> preparedOpaque;
    std::vector<Prepared> preparedTransparent;
    std::vector<size_t> order;
    std::vector<float> keys;
    std::vector<OpaqueItem> sortedOpaque;
    std::vector<Prepared> sortedPrepared;
    std::vector<uint8_t> objectBlocks;
    FrameConstants frameConstants{};
};

} // namespace Tessarine::Win::Render
