#pragma once
// The renderer's one failure: an OpenGL call that did not do what was asked. It carries what the
// driver said (the GL error, the framebuffer status, or the compiler's or linker's log) so that a
// report from a user's machine names the actual fault.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace Tessarine::Win::Render {

class GraphicsError : public std::runtime_error {
public:
    // operation: the GL call or step that failed ("glTexImage2D", "link Surface").
    // code: the GL error or framebuffer status (a GLenum), 0 when the driver gave only a log.
    GraphicsError(std::string operation, uint32_t code, std::string log = {});

    const std::string& Operation() const noexcept { return operation; }
    uint32_t Code() const noexcept { return code; }
    // The shader compiler's or linker's own text; empty for other failures.
    const std::string& Log() const noexcept { return log; }

    // The GL name of an error or framebuffer status ("GL_OUT_OF_MEMORY"), or its hex value.
    static std::string CodeName(uint32_t code);

private:
    std::string operation;
    uint32_t code;
    std::string log;
};

} // namespace Tessarine::Win::Render
