/*
 * Wraps one OpenGL 3.3 core context and keeps count of every GL name made through it, so that the
 * wrappers can give their names back even where the context is not current. Each New* generates a
 * name, Adopt records it in live under a key of kind and name, and the returned wrapper is given a
 * shared_ptr to the device. Release deletes a name at once when the context is current and queues
 * it otherwise, for DeleteQueued to delete with the context current. Retire deletes everything
 * still held, and Forget, run when the context is destroyed, drops it all without GL calls. One
 * mutex guards live, queued and retired.
 */
#include "win/render/Device.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>

namespace Tessarine::Win::Render {

void ReleaseGlName(Device& device, GlKind kind, GLuint name) noexcept {
    device.Release(kind, name);
}

std::shared_ptr<Device> Device::ForCurrentContext() {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context) {
        throw GraphicsError("making the device: no OpenGL context is current", 0);
    }
    auto* gl = QOpenGLVersionFunctionsFactory::get<GlFunctions>(context);
    if (!gl || !gl->initializeOpenGLFunctions()) {
        const auto format = context->format();
        throw GraphicsError("making the device: OpenGL 3.3 core is not available (the context is " +
                                std::to_string(format.majorVersion()) + "." +
                                std::to_string(format.minorVersion()) + ")",
                            0);
    }
    // A shared_ptr is required because every New* calls shared_from_this.
    return std::shared_ptr<Device>(new Device(context, gl));
}

Device::Device(QOpenGLContext* context, GlFunctions* gl) : context(context), gl(gl) {
    // The driver frees every name with the context; afterwards they may belong to a new context
    // at the same address, so forget them rather than delete them later.
    contextGone = QObject::connect(context, &QOpenGLContext::aboutToBeDestroyed, [this] { Forget(); });
}

Device::~Device() {
    QObject::disconnect(contextGone);
}

bool Device::IsCurrent() const {
    return context && QOpenGLContext::currentContext() == context;
}

bool Device::HasExtension(const char* name) const {
    return context->hasExtension(name);
}

std::string Device::RendererName() const {
    const auto* name = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER));
    return name ? std::string(name) : std::string();
}

void Device::Check(const char* operation) {
    // glGetError returns one recorded error per call. The first one goes into the exception, and
    // the rest are drained so that a later Check does not report stale ones.
    GLenum first = gl->glGetError();
    if (first == GL_NO_ERROR) {
        return;
    }
    // A lost context reports errors forever; a bounded drain cannot hang.
    for (int i = 0; i < 32 && gl->glGetError() != GL_NO_ERROR; ++i) {
    }
    throw GraphicsError(operation, first);
}

void Device::CheckFramebuffer(GLenum target, const char* operation) {
    GLenum status = gl->glCheckFramebufferStatus(target);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        throw GraphicsError(operation, status);
    }
}

void Device::Adopt(GlKind kind, GLuint name, const char* operation) {
    // Name 0 means the call failed. Check throws with the GL error if one is recorded, and
    // otherwise the error is thrown with code 0.
    if (name == 0) {
        Check(operation);
        throw GraphicsError(operation, 0);
    }
    std::lock_guard lock(mutex);
    // DeleteQueued and Retire read a key back as the kind in the high 32 bits and the name in the
    // low 32.
    live.insert(KeyOf(kind, name));
}

GlBuffer Device::NewBuffer() {
    GLuint name = 0;
    gl->glGenBuffers(1, &name);
    Adopt(GlKind::Buffer, name, "glGenBuffers");
    ++counters.BuffersCreated;
    return GlBuffer(shared_from_this(), name);
}

GlTexture Device::NewTexture() {
    GLuint name = 0;
    gl->glGenTextures(1, &name);
    Adopt(GlKind::Texture, name, "glGenTextures");
    ++counters.TexturesCreated;
    return GlTexture(shared_from_this(), name);
}

GlRenderbuffer Device::NewRenderbuffer() {
    GLuint name = 0;
    gl->glGenRenderbuffers(1, &name);
    Adopt(GlKind::Renderbuffer, name, "glGenRenderbuffers");
    ++counters.RenderbuffersCreated;
    return GlRenderbuffer(shared_from_this(), name);
}

GlFramebuffer Device::NewFramebuffer() {
    GLuint name = 0;
    gl->glGenFramebuffers(1, &name);
    Adopt(GlKind::Framebuffer, name, "glGenFramebuffers");
    ++counters.FramebuffersCreated;
    return GlFramebuffer(shared_from_this(), name);
}

GlVertexArray Device::NewVertexArray() {
    GLuint name = 0;
    gl->glGenVertexArrays(1, &name);
    Adopt(GlKind::VertexArray, name, "glGenVertexArrays");
    // Vertex arrays and samplers have no counter.
    return GlVertexArray(shared_from_this(), name);
}

GlSampler Device::NewSampler() {
    GLuint name = 0;
    gl->glGenSamplers(1, &name);
    Adopt(GlKind::Sampler, name, "glGenSamplers");
    return GlSampler(shared_from_this(), name);
}

GlShader Device::NewShader(GLenum stage) {
    GLuint name = gl->glCreateShader(stage);
    Adopt(GlKind::Shader, name, "glCreateShader");
    ++counters.ShadersCreated;
    return GlShader(shared_from_this(), name);
}

GlProgram Device::NewProgram() {
    GLuint name = gl->glCreateProgram();
    Adopt(GlKind::Program, name, "glCreateProgram");
    ++counters.ProgramsCreated;
    return GlProgram(shared_from_this(), name);
}

void Device::Delete(GlKind kind, GLuint name) {
    switch (kind) {
    case GlKind::Buffer:
        gl->glDeleteBuffers(1, &name);
        break;
    case GlKind::Texture:
        gl->glDeleteTextures(1, &name);
        break;
    case GlKind::Renderbuffer:
        gl->glDeleteRenderbuffers(1, &name);
        break;
    case GlKind::Framebuffer:
        gl->glDeleteFramebuffers(1, &name);
        break;
    case GlKind::VertexArray:
        gl->glDeleteVertexArrays(1, &name);
        break;
    case GlKind::Sampler:
        gl->glDeleteSamplers(1, &name);
        break;
    case GlKind::Shader:
        gl->glDeleteShader(name);
        break;
    case GlKind::Program:
        gl->glDeleteProgram(name);
        break;
    }
}

void Device::Release(GlKind kind, GLuint name) noexcept {
    std::lock_guard lock(mutex);
    // A name that is not live (already released, or dropped by Retire or Forget) is ignored, so a
    // second release makes no GL call.
    if (retired || live.erase(KeyOf(kind, name)) == 0) {
        return;
    }
    // Deleting needs the device's context current on the calling thread; otherwise the name waits
    // in queued.
    if (IsCurrent()) {
        Delete(kind, name);
    } else {
        queued.push_back(KeyOf(kind, name));
    }
}

void Device::DeleteQueued() {
    std::vector<Key> due;
    {
        std::lock_guard lock(mutex);
        // Swapped out under the lock and deleted outside it, so Release is not held up by GL
        // calls.
        due.swap(queued);
    }
    for (Key key : due) {
        Delete(static_cast<GlKind>(key >> 32), static_cast<GLuint>(key));
    }
}

void Device::Retire() {
    std::lock_guard lock(mutex);
    if (retired) {
        return;
    }
    retired = true;
    // When the context is not current, the names are dropped without deletion, since no GL call
    // would reach this context.
    if (IsCurrent()) {
        for (Key key : queued) {
            Delete(static_cast<GlKind>(key >> 32), static_cast<GLuint>(key));
        }
        for (Key key : live) {
            Delete(static_cast<GlKind>(key >> 32), static_cast<GLuint>(key));
        }
    }
    queued.clear();
    live.clear();
}

void Device::Forget() {
    std::lock_guard lock(mutex);
    // Setting retired makes later Release calls return early, and a null context makes IsCurrent
    // false from then on.
    retired = true;
    queued.clear();
    live.clear();
    context = nullptr;
}

size_t Device::LiveNames() const {
    std::lock_guard lock(mutex);
    return live.size();
}

size_t Device::QueuedNames() const {
    std::lock_guard lock(mutex);
    return queued.size();
}

} // namespace Tessarine::Win::Render
