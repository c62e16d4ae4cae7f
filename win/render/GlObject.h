#pragma once
// One owner for each OpenGL name. A GlObject deletes its name when it goes away, through the Device
// that made it: at once when that device's context is current on this thread, otherwise at the
// device's next frame, so a texture freed from anywhere never deletes from the wrong context.

#include <QtGui/qopengl.h>
#include <cstdint>
#include <memory>
#include <utility>

namespace Tessarine::Win::Render {

class Device;

enum class GlKind : uint8_t {
    Buffer,
    Texture,
    Renderbuffer,
    Framebuffer,
    VertexArray,
    Sampler,
    Shader,
    Program
};

// Device::Release, reachable without the full Device type.
void ReleaseGlName(Device& device, GlKind kind, GLuint name) noexcept;

template <GlKind Kind>
class GlObject {
public:
    GlObject() = default;
    GlObject(std::shared_ptr<Device> device, GLuint name) : device(std::move(device)), name(name) {}
    GlObject(const GlObject&) = delete;
    GlObject& operator=(const GlObject&) = delete;
    GlObject(GlObject&& other) noexcept
        : device(std::move(other.device)), name(std::exchange(other.name, 0)) {}
    GlObject& operator=(GlObject&& other) noexcept {
        if (this != &other) {
            Reset();
            device = std::move(other.device);
            name = std::exchange(other.name, 0);
        }
        return *this;
    }
    ~GlObject() { Reset(); }

    GLuint Get() const noexcept { return name; }
    explicit operator bool() const noexcept { return name != 0; }

    void Reset() noexcept;

private:
    std::shared_ptr<Device> device;
    GLuint name = 0;
};

using GlBuffer = GlObject<GlKind::Buffer>;
using GlTexture = GlObject<GlKind::Texture>;
using GlRenderbuffer = GlObject<GlKind::Renderbuffer>;
using GlFramebuffer = GlObject<GlKind::Framebuffer>;
using GlVertexArray = GlObject<GlKind::VertexArray>;
using GlSampler = GlObject<GlKind::Sampler>;
using GlShader = GlObject<GlKind::Shader>;
using GlProgram = GlObject<GlKind::Program>;

template <GlKind Kind>
void GlObject<Kind>::Reset() noexcept {
    if (name != 0) {
        ReleaseGlName(*device, Kind, name);
        name = 0;
    }
    device.reset();
}

} // namespace Tessarine::Win::Render
