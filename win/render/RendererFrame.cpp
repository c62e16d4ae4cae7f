// The passes of one picture: collect, shadow, opaque, transparent, resolve; and the GPU copies of
// meshes and textures they draw with.
#include "win/render/Renderer.h"
#include "win/render/MipChain.h"
#include "win/render/Shaders.h"
#include "win/scene/Mesh.h"
#include "win/scene/Node.h"
#include "win/scene/Texture.h"

#include <QOpenGLFunctions_3_3_Core>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

namespace Tessarine::Win::Render {

using Scene::Mat4;
using Scene::Vec3;

// Vertex and index buffers in a vertex array of their own. Built once: a mesh does not change after
// it has been drawn. A mesh the renderer cannot draw (no triangles, an index beyond its vertices)
// gets a copy with no indices and is skipped.
struct Renderer::GpuMesh {
    GlVertexArray VertexArray;
    GlBuffer Vertices;
    GlBuffer Indices;
    GLsizei IndexCount = 0;
    // The corners of the box round the mesh's positions.
    Vec3 Min;
    Vec3 Max;
    std::shared_ptr<const Device> Owner;
};

// The sRGB texture with its mip chain and the version of the pixels it holds.
struct Renderer::GpuTexture {
    GlTexture Texture;
    int Version = 0;
    int Width = 0;
    int Height = 0;
    std::shared_ptr<const Device> Owner;
};

namespace {

std::array<float, 3> ToArray(const Vec3& v) {
    return {v.X, v.Y, v.Z};
}

// The sun's view: from 900 units out along the direction to the sun, looking at the target.
Mat4 LightViewProjection(const Renderer::Lighting& lighting, Vec3& direction) {
    direction = (lighting.Sun - lighting.Target).Normalized();
    if (direction.LengthSquared() == 0) {
        direction = Vec3{0, 1, 0};
    }
    const Vec3 position = lighting.Target + direction * 900;
    // Looking straight down +y the usual up vector is parallel to the view; any other will do.
    Vec3 up{0, 1, 0};
    if (up.Cross(direction).LengthSquared() < 1e-12f) {
        up = Vec3{0, 0, -1};
    }
    const Mat4 view = Mat4::LookAtRH(position, lighting.Target, up);
    const Mat4 projection = Mat4::OrthographicRH(2 * lighting.Extent, 2 * lighting.Extent, 1, 1800);
    return view * projection;
}

} // namespace

void Renderer::Collect(const Scene::Node& node, const Mat4& parentWorld, bool inheritedShadow,
                       const Mat4& view) {
    if (!node.Visible) {
        return;
    }
    const Mat4 world = node.LocalMatrix() * parentWorld;
    const bool castsShadow = inheritedShadow && node.CastsShadow;
    if (node.Mesh && node.Material) {
        if (node.Material->Opacity < 1) {
            const Vec3 origin{world(3, 0), world(3, 1), world(3, 2)};
            transparent.push_back({&node, world, view.TransformPoint(origin).Z});
        } else {
            opaque.push_back({&node, world, castsShadow});
        }
    }
    for (const auto& child : node.Children()) {
        Collect(*child, world, castsShadow, view);
    }
}

// Ascending view depth, NaN first: with the camera looking down -z the farthest comes first.
bool Renderer::CompareDepth(const TransparentItem& a, const TransparentItem& b) {
    if (std::isnan(a.Depth) || std::isnan(b.Depth)) {
        return std::isnan(a.Depth) && !std::isnan(b.Depth);
    }
    return a.Depth < b.Depth;
}

bool Renderer::Draw(const Scene::Node& root, const Camera& camera, const Lighting& lighting,
                    const Vec3& clearColor, const std::optional<Viewport>& viewport,
                    GLuint targetFramebuffer, Quality quality) {
    device->DeleteQueued();

    opaque.clear();
    transparent.clear();
    Collect(root, Mat4::Identity(), true, camera.View);
    std::stable_sort(transparent.begin(), transparent.end(), CompareDepth);

    // Resolve every GPU copy first: whether an item is textured goes into its constants.
    const auto prepare = [this](const Scene::Node& node) {
        Prepared item{MeshBuffers(*node.Mesh), 0};
        if (node.Material->BaseColorTexture) {
            item.Texture = TextureView(*node.Material->BaseColorTexture);
        }
        return item;
    };
    preparedOpaque.clear();
    preparedTransparent.clear();
    for (const OpaqueItem& item : opaque) {
        preparedOpaque.push_back(prepare(*item.Node));
    }
    SortNearFirst(camera.View);
    for (const TransparentItem& item : transparent) {
        preparedTransparent.push_back(prepare(*item.Node));
    }

    // Cheaper frames only where they pay and only while the case moves; an offscreen picture is
    // always full.
    const bool motion = !offscreen && software && quality == Quality::Motion;
    if (motion && !motionShadowMap.Framebuffer) {
        motionShadowMap = ShadowMap::Make(*device, MotionShadowMapSize);
    }
    const ShadowMap& shadow = motion ? motionShadowMap : shadowMap;
    BuildConstants(camera, lighting, shadow.Size);

    // Where the picture is resolved: the window's kept picture, or the caller's target for an
    // offscreen picture. A motion frame is scaled up straight into the window's target: the next
    // frame draws the scene again anyway, and keeping a picture would cost another pass over the
    // window.
    GLuint resolveFramebuffer = targetFramebuffer;
    if (!offscreen) {
        nextKey.Constants.assign(reinterpret_cast<const uint8_t*>(&frameConstants),
                                 reinterpret_cast<const uint8_t*>(&frameConstants) + sizeof frameConstants);
        nextKey.Constants.insert(nextKey.Constants.end(), objectBlocks.begin(), objectBlocks.end());
        nextKey.Items.clear();
        const auto identify = [this](const Scene::Node& node, bool castsShadow) {
            const auto& texture = node.Material->BaseColorTexture;
            nextKey.Items.push_back({node.Mesh, texture, texture ? texture->Version() : 0,
                                     node.Material->DoubleSided, castsShadow});
        };
        for (const OpaqueItem& item : opaque) {
            identify(*item.Node, item.CastsShadow);
        }
        for (const TransparentItem& item : transparent) {
            identify(*item.Node, false);
        }
        nextKey.Clear = ToArray(clearColor);
        nextKey.Viewport = viewport ? std::array<int, 4>{int(std::lround(viewport->X)), int(std::lround(viewport->Y)),
                                                         int(std::lround(viewport->Width)),
                                                         int(std::lround(viewport->Height))}
                                    : std::array<int, 4>{0, 0, -1, -1};
        nextKey.DepthRange = viewport ? std::array<float, 2>{viewport->MinDepth, viewport->MaxDepth}
                                      : std::array<float, 2>{0, 1};
        nextKey.Mode = motion ? Quality::Motion : Quality::Full;
        nextKey.Width = width;
        nextKey.Height = height;
        if (pictureKey && *pictureKey == nextKey && picture.Framebuffer) {
            CopyPicture(targetFramebuffer);
            LeaveNeutralState(targetFramebuffer);
            device->Check("copying the kept picture");
            return false;
        }
        // Forgotten first: a failure below must not leave a half-drawn picture taken for this one.
        pictureKey.reset();
        if (!motion) {
            resolveFramebuffer = Picture().Framebuffer.Get();
        }
    }
    UploadConstants();

    gl.glDisable(GL_SCISSOR_TEST);
    gl.glDisable(GL_FRAMEBUFFER_SRGB);
    gl.glDisable(GL_STENCIL_TEST);
    gl.glDepthRange(0, 1);

    // Shadow pass: depth only, from the sun.
    gl.glBindFramebuffer(GL_FRAMEBUFFER, shadow.Framebuffer.Get());
    gl.glActiveTexture(GL_TEXTURE0 + ShadowMapUnit);
    gl.glBindTexture(GL_TEXTURE_2D, 0);
    Apply(gl, DepthWriteState);
    Apply(gl, OpaqueBlendState);
    Apply(gl, ShadowRasterizerState);
    gl.glViewport(0, 0, shadow.Size, shadow.Size);
    gl.glClearDepth(1.0);
    gl.glClear(GL_DEPTH_BUFFER_BIT);
    gl.glUseProgram(shadowProgram.Get());
    passWay = {shadowProgram.Get(), false, false, false};
    for (size_t i = 0; i < opaque.size(); ++i) {
        if (opaque[i].CastsShadow) {
            DrawItem(preparedOpaque[i], i);
        }
    }

    // Main pass into the multisampled targets, or the smaller single-sampled ones of a motion
    // frame. The clear covers the whole target; drawing only the viewport.
    const MultisampleTargets& drawn = motion ? MotionTargets() : targets;
    gl.glBindFramebuffer(GL_FRAMEBUFFER, drawn.Framebuffer.Get());
    gl.glViewport(0, 0, drawn.Width, drawn.Height);
    if (offscreen) {
        gl.glClearColor(0, 0, 0, 0);
    } else {
        gl.glClearColor(Encode(clearColor.X), Encode(clearColor.Y), Encode(clearColor.Z), 1);
    }
    gl.glClearDepth(1.0);
    gl.glClearStencil(0);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (viewport) {
        // The window lays out from the top-left; OpenGL counts rows from the bottom.
        const float scaleX = float(drawn.Width) / float(width);
        const float scaleY = float(drawn.Height) / float(height);
        const int x = int(std::lround(viewport->X * scaleX));
        const int w = int(std::lround(viewport->Width * scaleX));
        const int h = int(std::lround(viewport->Height * scaleY));
        const int y = drawn.Height - int(std::lround(viewport->Y * scaleY)) - h;
        gl.glViewport(x, y, std::max(w, 0), std::max(h, 0));
        gl.glDepthRange(viewport->MinDepth, viewport->MaxDepth);
    }
    // A window's picture keeps the alpha of its clear: it is shown opaque whatever blends over it.
    const auto keepAlpha = [this] {
        if (!offscreen) {
            gl.glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
        }
    };
    keepAlpha();
    if (motion && !motionSurfaceProgram) {
        motionSurfaceProgram = MakeSurfaceProgram(ReadResource(ShaderSourceName), MotionShadow);
    }
    const GLuint program = motion ? motionSurfaceProgram.Get() : surfaceProgram.Get();
    gl.glUseProgram(program);
    passWay = {program, false, offscreen, false};
    gl.glBindSampler(AlbedoUnit, samplers.Linear.Get());
    gl.glBindSampler(ShadowMapUnit, samplers.Shadow.Get());
    gl.glActiveTexture(GL_TEXTURE0 + ShadowMapUnit);
    gl.glBindTexture(GL_TEXTURE_2D, shadow.Depth.Get());
    for (size_t i = 0; i < opaque.size(); ++i) {
        Apply(gl, opaque[i].Node->Material->DoubleSided ? CullNoneState : CullBackState);
        DrawItem(preparedOpaque[i], i);
    }

    // Transparent pass, farthest first: tested against the opaque depth, writing none.
    Apply(gl, CullNoneState);
    Apply(gl, DepthReadOnlyState);
    Apply(gl, AlphaBlendState);
    keepAlpha();
    passWay.Blend = true;
    for (size_t i = 0; i < transparent.size(); ++i) {
        DrawItem(preparedTransparent[i], opaque.size() + i);
    }
    Apply(gl, OpaqueBlendState);
    Apply(gl, DepthWriteState);

    // Resolve the samples, or scale the motion frame up to the window.
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, drawn.Framebuffer.Get());
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFramebuffer);
    gl.glBlitFramebuffer(0, 0, drawn.Width, drawn.Height, 0, 0, width, height, GL_COLOR_BUFFER_BIT,
                         motion ? GL_LINEAR : GL_NEAREST);
    if (!offscreen && !motion) {
        CopyPicture(targetFramebuffer);
    }
    LeaveNeutralState(targetFramebuffer);
    device->Check("drawing a picture");
    if (!offscreen) {
        if (!motion) {
            pictureKey = std::move(nextKey);
        }
        nextKey = PictureKey();
    }
    return true;
}

MultisampleTargets& Renderer::MotionTargets() {
    const int motionWidth = std::max(1, int(std::lround(float(width) * MotionScale)));
    const int motionHeight = std::max(1, int(std::lround(float(height) * MotionScale)));
    if (!motionTargets.Framebuffer || motionTargets.Width != motionWidth || motionTargets.Height != motionHeight) {
        motionTargets = MultisampleTargets();
        motionTargets = MultisampleTargets::Make(*device, motionWidth, motionHeight, 0);
    }
    return motionTargets;
}

void Renderer::SortNearFirst(const Mat4& view) {
    // Opaque surfaces nearest first: the depth test then turns away most of what lies behind them
    // before it is shaded, which on a software rasteriser is most of a frame's cost. The key is the
    // view depth of the farthest corner of each item's box, so that a large surface under the
    // others (the desk) comes last. The picture is the same in any order.
    order.resize(opaque.size());
    keys.resize(opaque.size());
    for (size_t i = 0; i < opaque.size(); ++i) {
        order[i] = i;
        const GpuMesh* mesh = preparedOpaque[i].Mesh;
        float farthest = 0;
        if (mesh) {
            const Mat4 toView = opaque[i].World * view;
            farthest = std::numeric_limits<float>::infinity();
            for (int corner = 0; corner < 8; ++corner) {
                const Vec3 p{corner & 1 ? mesh->Max.X : mesh->Min.X, corner & 2 ? mesh->Max.Y : mesh->Min.Y,
                             corner & 4 ? mesh->Max.Z : mesh->Min.Z};
                // The camera looks down -z: the farthest point has the lowest z.
                farthest = std::min(farthest, toView.TransformPoint(p).Z);
            }
        }
        keys[i] = std::isnan(farthest) ? -std::numeric_limits<float>::infinity() : farthest;
    }
    std::stable_sort(order.begin(), order.end(), [this](size_t a, size_t b) { return keys[a] > keys[b]; });
    sortedOpaque.clear();
    sortedPrepared.clear();
    for (size_t i : order) {
        sortedOpaque.push_back(opaque[i]);
        sortedPrepared.push_back(preparedOpaque[i]);
    }
    std::swap(opaque, sortedOpaque);
    std::swap(preparedOpaque, sortedPrepared);
}

bool Renderer::ItemIdentity::operator==(const ItemIdentity& other) const {
    const auto sameOwner = [](const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
        return !a.owner_before(b) && !b.owner_before(a);
    };
    return sameOwner(Mesh, other.Mesh) && sameOwner(Texture, other.Texture) &&
           TextureVersion == other.TextureVersion && DoubleSided == other.DoubleSided &&
           CastsShadow == other.CastsShadow;
}

void Renderer::CopyPicture(GLuint targetFramebuffer) {
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, picture.Framebuffer.Get());
    gl.glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targetFramebuffer);
    gl.glDisable(GL_SCISSOR_TEST);
    gl.glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

MultisampleTargets& Renderer::Picture() {
    if (!picture.Framebuffer || picture.Width != width || picture.Height != height) {
        picture = MultisampleTargets();
        picture = MultisampleTargets::Make(*device, width, height, 0);
    }
    return picture;
}

void Renderer::BuildConstants(const Camera& camera, const Lighting& lighting, int shadowSize) {
    FrameConstants& frame = frameConstants;
    frame = FrameConstants{};
    Vec3 sunDirection;
    frame.ViewProjection = (camera.View * camera.Projection).M;
    frame.LightViewProjection = LightViewProjection(lighting, sunDirection).M;
    frame.Eye = ToArray(camera.Eye);
    frame.Exposure = lighting.Exposure;
    frame.SunDirection = ToArray(sunDirection);
    frame.SunStrength = lighting.SunStrength;
    frame.SunColor = ToArray(lighting.SunColor);
    frame.RoomStrength = lighting.RoomStrength;
    frame.ShadowTexel = {1.0f / float(shadowSize), 1.0f / float(shadowSize)};
    frame.Pad0 = {0, 0};

    // Every item's Object block in one upload; each draw binds its own range.
    const size_t count = opaque.size() + transparent.size();
    objectBlocks.assign(std::max<size_t>(count, 1) * objectStride, 0);
    const auto write = [this](size_t slot, const Mat4& world, const Scene::Material& material,
                              bool textured) {
        ObjectConstants object{};
        object.World = world.M;
        object.BaseColor = ToArray(material.BaseColor);
        object.Opacity = material.Opacity;
        object.Roughness = material.Roughness;
        object.Metallic = material.Metallic;
        object.Unlit = material.Unlit ? 1.0f : 0.0f;
        object.Textured = textured ? 1.0f : 0.0f;
        std::memcpy(objectBlocks.data() + slot * objectStride, &object, sizeof object);
    };
    for (size_t i = 0; i < opaque.size(); ++i) {
        write(i, opaque[i].World, *opaque[i].Node->Material, preparedOpaque[i].Texture != 0);
    }
    for (size_t i = 0; i < transparent.size(); ++i) {
        write(opaque.size() + i, transparent[i].World, *transparent[i].Node->Material,
              preparedTransparent[i].Texture != 0);
    }
}

void Renderer::UploadConstants() {
    gl.glBindBuffer(GL_UNIFORM_BUFFER, frameBuffer.Get());
    gl.glBufferData(GL_UNIFORM_BUFFER, sizeof frameConstants, &frameConstants, GL_STREAM_DRAW);
    gl.glBindBufferBase(GL_UNIFORM_BUFFER, FrameBinding, frameBuffer.Get());
    gl.glBindBuffer(GL_UNIFORM_BUFFER, objectBuffer.Get());
    gl.glBufferData(GL_UNIFORM_BUFFER, GLsizeiptr(objectBlocks.size()), objectBlocks.data(), GL_STREAM_DRAW);
    gl.glBindBuffer(GL_UNIFORM_BUFFER, 0);
    device->Check("uploading the constants");
}

void Renderer::DrawItem(const Prepared& item, size_t slot) {
    if (!item.Mesh || item.Mesh->IndexCount == 0) {
        return;
    }
    gl.glBindBufferRange(GL_UNIFORM_BUFFER, ObjectBinding, objectBuffer.Get(), GLintptr(slot * objectStride),
                         sizeof(ObjectConstants));
    // An untextured item draws with no texture bound rather than whatever the last item left: the
    // texture bound is part of what a software rasteriser compiles a draw for, and this way the
    // ways of drawing do not depend on the order of the items.
    gl.glActiveTexture(GL_TEXTURE0 + AlbedoUnit);
    gl.glBindTexture(GL_TEXTURE_2D, item.Texture);
    WayOfDrawing way = passWay;
    way.Textured = item.Texture != 0;
    if (std::ranges::find(waysDrawn, way) == waysDrawn.end()) {
        waysDrawn.push_back(way);
    }
    gl.glBindVertexArray(item.Mesh->VertexArray.Get());
    gl.glDrawElements(GL_TRIANGLES, item.Mesh->IndexCount, GL_UNSIGNED_INT, nullptr);
    device->CountDraw();
}

const Renderer::GpuMesh* Renderer::MeshBuffers(Scene::Mesh& mesh) {
    if (auto* cached = static_cast<GpuMesh*>(mesh.GpuCache.get()); cached && cached->Owner == device) {
        return cached;
    }
    auto gpu = std::make_shared<GpuMesh>();
    gpu->Owner = device;
    const size_t vertexCount = mesh.Positions.size();
    const bool indicesInRange = std::all_of(mesh.Indices.begin(), mesh.Indices.end(),
                                            [&](uint32_t index) { return index < vertexCount; });
    if (vertexCount > 0 && !mesh.Indices.empty() && indicesInRange) {
        std::vector<Vertex> vertices(vertexCount);
        const size_t uvCount = mesh.Uvs ? mesh.Uvs->size() : 0;
        for (size_t i = 0; i < vertexCount; ++i) {
            const Vec3& p = mesh.Positions[i];
            const Vec3 n = i < mesh.Normals.size() ? mesh.Normals[i] : Vec3{};
            const Scene::Vec2 uv = i < uvCount ? (*mesh.Uvs)[i] : Scene::Vec2{};
            vertices[i] = Vertex{{p.X, p.Y, p.Z}, {n.X, n.Y, n.Z}, {uv.X, uv.Y}};
        }
        gpu->VertexArray = device->NewVertexArray();
        gpu->Vertices = device->NewBuffer();
        gpu->Indices = device->NewBuffer();
        gl.glBindVertexArray(gpu->VertexArray.Get());
        gl.glBindBuffer(GL_ARRAY_BUFFER, gpu->Vertices.Get());
        gl.glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data(),
                        GL_STATIC_DRAW);
        gl.glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu->Indices.Get());
        gl.glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(mesh.Indices.size() * sizeof(uint32_t)),
                        mesh.Indices.data(), GL_STATIC_DRAW);
        gl.glEnableVertexAttribArray(0);
        gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                                 reinterpret_cast<const void*>(offsetof(Vertex, Position)));
        gl.glEnableVertexAttribArray(1);
        gl.glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                                 reinterpret_cast<const void*>(offsetof(Vertex, Normal)));
        gl.glEnableVertexAttribArray(2);
        gl.glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                                 reinterpret_cast<const void*>(offsetof(Vertex, Uv)));
        gl.glBindVertexArray(0);
        gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
        device->Check("making a mesh's buffers");
        gpu->IndexCount = GLsizei(mesh.Indices.size());
        gpu->Min = gpu->Max = mesh.Positions[0];
        for (const Vec3& p : mesh.Positions) {
            gpu->Min = Vec3{std::min(gpu->Min.X, p.X), std::min(gpu->Min.Y, p.Y), std::min(gpu->Min.Z, p.Z)};
            gpu->Max = Vec3{std::max(gpu->Max.X, p.X), std::max(gpu->Max.Y, p.Y), std::max(gpu->Max.Z, p.Z)};
        }
    }
    mesh.GpuCache = gpu;
    return gpu.get();
}

GLuint Renderer::TextureView(Scene::Texture& texture) {
    auto* cached = static_cast<GpuTexture*>(texture.GpuCache.get());
    if (cached && cached->Owner == device && cached->Version == texture.Version()) {
        return cached->Texture.Get();
    }
    if (texture.Width() <= 0 || texture.Height() <= 0) {
        return 0;
    }
    // A new version of the same size is uploaded into the texture that is there.
    std::shared_ptr<GpuTexture> gpu;
    if (cached && cached->Owner == device && cached->Width == texture.Width() &&
        cached->Height == texture.Height()) {
        gpu = std::static_pointer_cast<GpuTexture>(texture.GpuCache);
    } else {
        gpu = std::make_shared<GpuTexture>();
        gpu->Owner = device;
        gpu->Texture = device->NewTexture();
    }
    gl.glActiveTexture(GL_TEXTURE0 + AlbedoUnit);
    gl.glBindTexture(GL_TEXTURE_2D, gpu->Texture.Get());
    gl.glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    gl.glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    gl.glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // A label goes up as its stored R, G, B bytes (alpha reads as 1), any other picture as B, G, R, A.
    const std::span<const uint8_t> rgb = texture.RgbPixels();
    const bool asRgb = !rgb.empty();
    const std::span<const uint8_t> pixels = asRgb ? rgb : std::span<const uint8_t>(texture.Pixels());
    const GLenum format = asRgb ? GL_RGB : GL_BGRA;
    const bool reuse = gpu->Width == texture.Width() && gpu->Height == texture.Height();
    // The first row given is texture row 0, at v = 0: rows from the top meet coordinates that grow
    // downwards, as the models' coordinates do. The smaller levels are made here rather than by the
    // driver, whose mipmap generation costs more on a software rasteriser.
    const auto upload = [&](GLint level, int levelWidth, int levelHeight, const uint8_t* data) {
        if (reuse) {
            gl.glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, levelWidth, levelHeight, format, GL_UNSIGNED_BYTE,
                               data);
        } else {
            gl.glTexImage2D(GL_TEXTURE_2D, level, GL_SRGB8_ALPHA8, levelWidth, levelHeight, 0, format,
                            GL_UNSIGNED_BYTE, data);
        }
    };
    if (!reuse) {
        // Told the chain's length before the first level arrives, the driver makes room for every
        // level at once rather than moving the picture when the second level comes.
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL,
                           MipChain::LevelCount(texture.Width(), texture.Height()) - 1);
    }
    upload(0, texture.Width(), texture.Height(), pixels.data());
    const MipChain chain(texture.Width(), texture.Height(), asRgb ? 3 : 4, pixels);
    GLint level = 1;
    for (const MipChain::Level& smaller : chain.Levels()) {
        upload(level++, smaller.Width, smaller.Height, smaller.Bytes.data());
    }
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    device->Check("uploading a texture");
    device->CountUpload();
    gpu->Version = texture.Version();
    gpu->Width = texture.Width();
    gpu->Height = texture.Height();
    texture.GpuCache = gpu;
    return gpu->Texture.Get();
}

void Renderer::LeaveNeutralState(GLuint targetFramebuffer) {
    gl.glBindFramebuffer(GL_FRAMEBUFFER, targetFramebuffer);
    gl.glViewport(0, 0, width, height);
    gl.glDepthRange(0, 1);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_POLYGON_OFFSET_FILL);
    gl.glDisable(GL_BLEND);
    gl.glUseProgram(0);
    gl.glBindVertexArray(0);
    for (GLuint unit : {ShadowMapUnit, AlbedoUnit}) {
        gl.glActiveTexture(GL_TEXTURE0 + unit);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        gl.glBindSampler(unit, 0);
    }
}

} // namespace Tessarine::Win::Render
