/*
 * Loads shader text from the program's Qt resources and turns it into GL objects through the
 * Device. CompileStage builds one stage from a shared source and selects the stage with a macro.
 * LinkProgram joins the compiled stages into a program. On failure, each step throws GraphicsError
 * with the driver's log, which ShaderLog or ProgramLog reads.
 */
#include "win/render/Shaders.h"

#include <QFile>
#include <QOpenGLFunctions_3_3_Core>
#include <stdexcept>

namespace Tessarine::Win::Render {

namespace {

// The reported log length includes the closing NUL, so the string is cut at the first NUL. A
// shader with no log gives an empty string.
std::string ShaderLog(GlFunctions& gl, GLuint shader) {
    GLint length = 0;
    gl.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(size_t(std::max(length, 0)), '\0');
    if (length > 0) {
        gl.glGetShaderInfoLog(shader, length, nullptr, log.data());
        log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    }
    return log;
}

// Works like ShaderLog, but reads a program's link log.
std::string ProgramLog(GlFunctions& gl, GLuint program) {
    GLint length = 0;
    gl.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
    std::string log(size_t(std::max(length, 0)), '\0');
    if (length > 0) {
        gl.glGetProgramInfoLog(program, length, nullptr, log.data());
        log.resize(log.find('\0') == std::string::npos ? log.size() : log.find('\0'));
    }
    return log;
}

} // namespace

std::string ReadResource(std::string_view name) {
    QFile file(QStringLiteral(":/") + QString::fromUtf8(name.data(), qsizetype(name.size())));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::logic_error(std::string(name));
    }
    QByteArray bytes = file.readAll();
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    }
    return bytes.toStdString();
}

GlShader CompileStage(Device& device, GLenum stage, const std::string& source, std::string_view entry,
                      std::string_view sourceName, std::string_view variant) {
    GlFunctions& gl = device.Gl();
    GlShader shader = device.NewShader(stage);
    // The entry name becomes a macro set to 1, so the shared source can pick its stage with
    // #ifdef; a variant adds a second macro in the same way.
    std::string header = "#version 330 core\n#define " + std::string(entry) + " 1\n";
    if (!variant.empty()) {
        header += "#define " + std::string(variant) + " 1\n";
    }
    const char* strings[] = {header.c_str(), source.c_str()};
    const GLint lengths[] = {GLint(header.size()), GLint(source.size())};
    // Lengths are passed explicitly, so the driver reads exactly header.size() and source.size()
    // bytes of each string.
    gl.glShaderSource(shader.Get(), 2, strings, lengths);
    gl.glCompileShader(shader.Get());
    GLint compiled = GL_FALSE;
    gl.glGetShaderiv(shader.Get(), GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        throw GraphicsError("compiling " + std::string(entry) + " of " + std::string(sourceName), 0,
                            ShaderLog(gl, shader.Get()));
    }
    // This runs only after the compile status check, so a compile failure reports the driver's log
    // rather than a bare GL error.
    device.Check("glCompileShader");
    return shader;
}

GlProgram LinkProgram(Device& device, std::initializer_list<const GlShader*> stages, std::string_view name) {
    GlFunctions& gl = device.Gl();
    GlProgram program = device.NewProgram();
    for (const GlShader* stage : stages) {
        gl.glAttachShader(program.Get(), stage->Get());
    }
    gl.glLinkProgram(program.Get());
    // The stages are detached once linking is done, so the program holds no shader objects and
    // they can be freed on their own.
    for (const GlShader* stage : stages) {
        gl.glDetachShader(program.Get(), stage->Get());
    }
    GLint linked = GL_FALSE;
    gl.glGetProgramiv(program.Get(), GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) {
        throw GraphicsError("linking " + std::string(name), 0, ProgramLog(gl, program.Get()));
    }
    device.Check("glLinkProgram");
    return program;
}

} // namespace Tessarine::Win::Render
