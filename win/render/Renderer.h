#pragma once
// Draws the 3-D case with OpenGL 3.3 core: a shadow map from the sun, the opaque nodes in tree
// order, the transparent ones far to near, all 4× multisampled and resolved into the caller's
// framebuffer (the window's) or read back as a picture. It keeps the GPU copies of meshes and
// textures in their GpuCache slots, made on first use and re-uploaded when a texture's version
// changes.
//
// Every call, construction and destruction included, needs the renderer's context current on the
// calling thread (the UI thread). GL state is left neutral after a frame: the target framebuffer
// bound, no program, depth test, culling or blending.

#include "win/render/Device.h"
#include "win/render/Pipeline.h"
#include "win/scene/Maths.h"

#include <QImage>
#include <QSurfaceFormat>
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
    void Render(GLuint targetFramebuffer, const Scene::Node& root, const Camera& camera,
                const Lighting& lighting, const Scene::Vec3& clearColor,
                const std::optional<Viewport>& viewport = std::nullopt);

    // A size × size picture on a transparent background: B, G, R, A rows from the top, sRGB-encoded
    // and premultiplied by the multisample resolve. The window's targets, size and framebuffer
    // bindings are back as they were on every path out.
    std::shared_ptr<Scene::Texture> RenderToTexture(const Scene::Node& root, const Camera& camera,
                                                    const Lighting& lighting, int size);

    // Blends the 2-D overlay (QImage::Format_ARGB32_Premultiplied, Width × Height, rows from the
    // top) over the frame in targetFramebuffer with (ONE, ONE_MINUS_SRC_ALPHA), then makes the
    // target's alpha 1 everywhere, as the window shows it opaque. Throws std::invalid_argument for
    // another format or size.
    void Composite(GLuint targetFramebuffer, const QImage& overlay);

    // The sRGB encoding of one linear channel, unclamped.
    static float Encode(float linear);

    const DeviceCounters& Counters() { return device->Counters(); }
    Device& GetDevice() { return *device; }

private:
    struct GpuMesh;
    struct GpuTexture;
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
    // What one item draws with, resolved before any constants are written.
    struct Prepared {
        const GpuMesh* Mesh;
        GLuint Texture;
    };

    void Collect(const Scene::Node& node, const Scene::Mat4& parentWorld, bool inheritedShadow,
                 const Scene::Mat4& view);
    static bool CompareDepth(const TransparentItem& a, const TransparentItem& b);
    void Draw(const Scene::Node& root, const Camera& camera, const Lighting& lighting,
              const Scene::Vec3& clearColor, const std::optional<Viewport>& viewport,
              GLuint targetFramebuffer);
    void UploadConstants(const Camera& camera, const Lighting& lighting);
    void DrawItem(const Prepared& item, size_t slot);
    const GpuMesh* MeshBuffers(Scene::Mesh& mesh);
    GLuint TextureView(Scene::Texture& texture);
    void LeaveNeutralState(GLuint targetFramebuffer);

    std::shared_ptr<Device> device;
    GlFunctions& gl;
    GlProgram surfaceProgram;
    GlProgram shadowProgram;
    GlProgram compositeProgram;
    // The overlay's pixels, kept while its size stays; drawn by a vertex array without buffers.
    GlTexture overlayTexture;
    int overlayWidth = 0;
    int overlayHeight = 0;
    GlVertexArray emptyVertexArray;
    GlBuffer frameBuffer;
    GlBuffer objectBuffer;
    Samplers samplers;
    ShadowMap shadowMap;
    MultisampleTargets targets;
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
    std::vector<uint8_t> objectBlocks;
};

} // namespace Tessarine::Win::Render
