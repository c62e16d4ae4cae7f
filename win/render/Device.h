#pragma once
// The OpenGL context a renderer draws with, seen as a device: it makes every GL object (so it
// knows each live name and counts what it made), deletes names, keeps the names whose owners went
// away while the context was not current until the next frame, and turns GL errors into
// GraphicsError. One device serves one renderer; every call but Release needs its context current.

#include "win/render/GlObject.h"
#include "win/render/GraphicsError.h"

#include <QMetaObject>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;

namespace Tessarine::Win::Render {

using GlFunctions = QOpenGLFunctions_3_3_Core;

// What a device has made and done since it was created. Tests read these to see that an unchanged
// scene makes nothing new and that a changed picture is uploaded once.
struct DeviceCounters {
    uint64_t BuffersCreated = 0;
    uint64_t TexturesCreated = 0;
    uint64_t RenderbuffersCreated = 0;
    uint64_t FramebuffersCreated = 0;
    uint64_t ShadersCreated = 0;
    uint64_t ProgramsCreated = 0;
    uint64_t TextureUploads = 0;
    uint64_t DrawCalls = 0;
};

class Device : public std::enable_shared_from_this<Device> {
public:
    // Binds to the context current on this thread. Throws GraphicsError when there is none or it
    // does not offer OpenGL 3.3 core functions.
    static std::shared_ptr<Device> ForCurrentContext();
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    GlFunctions& Gl() const { return *gl; }
    QOpenGLContext* Context() const { return context; }
    // True when this device's context is current on the calling thread.
    bool IsCurrent() const;
    bool HasExtension(const char* name) const;
    // The driver's name for what draws (GL_RENDERER), such as "llvmpipe (LLVM 15.0.6, 256 bits)".
    std::string RendererName() const;

    // Throws GraphicsError carrying the first pending GL error, naming the operation; clears the
    // rest so one fault is not reported twice.
    void Check(const char* operation);
    // Throws GraphicsError carrying the status unless the framebuffer bound to target is complete.
    void CheckFramebuffer(GLenum target, const char* operation);

    GlBuffer NewBuffer();
    GlTexture NewTexture();
    GlRenderbuffer NewRenderbuffer();
    GlFramebuffer NewFramebuffer();
    GlVertexArray NewVertexArray();
    GlSampler NewSampler();
    // stage: GL_VERTEX_SHADER or GL_FRAGMENT_SHADER.
    GlShader NewShader(GLenum stage);
    GlProgram NewProgram();

    // An owner is done with a name: deleted now when the context is current on this thread,
    // otherwise queued for DeleteQueued. Safe from any thread; does nothing once retired.
    void Release(GlKind kind, GLuint name) noexcept;
    // Deletes the queued names; run at the start of every frame.
    void DeleteQueued();
    // Deletes every name still alive and makes later releases do nothing, so caches that outlive
    // their renderer never delete a name that has since been given to someone else.
    void Retire();

    size_t LiveNames() const;
    size_t QueuedNames() const;
    DeviceCounters& Counters() { return counters; }
    // Objects created or uploads counted from outside (texture uploads, draws).
    void CountUpload() { ++counters.TextureUploads; }
    void CountDraw() { ++counters.DrawCalls; }

private:
    Device(QOpenGLContext* context, GlFunctions* gl);

    using Key = uint64_t;
    static Key KeyOf(GlKind kind, GLuint name) { return (Key(kind) << 32) | name; }
    void Delete(GlKind kind, GLuint name);
    void Adopt(GlKind kind, GLuint name, const char* operation);
    void Forget();

    QOpenGLContext* context;
    GlFunctions* gl;
    QMetaObject::Connection contextGone;
    DeviceCounters counters;

    // Release may come from any thread; the rest runs on the context's thread.
    mutable std::mutex mutex;
    bool retired = false;
    std::unordered_set<Key> live;
    std::vector<Key> queued;
};

} // namespace Tessarine::Win::Render
