/*
 * Builds the message every GraphicsError carries and gives GL codes readable names. The
 * std::runtime_error base is built first, so Describe reads operation and log before the members
 * move them away. CodeName turns a known GL error or framebuffer status into its GL name, and any
 * other code into hex.
 */
#include "win/render/GraphicsError.h"

#include <cstdio>

namespace Tessarine::Win::Render {

namespace {

std::string Describe(const std::string& operation, uint32_t code, const std::string& log) {
    std::string text = "OpenGL failed in " + operation;
    // A code of 0 means the driver gave only a log, so no name is added: "OpenGL failed in link
    // Surface." followed by the log on the next line.
    if (code != 0) {
        text += " (" + GraphicsError::CodeName(code) + ")";
    }
    text += ".";
    if (!log.empty()) {
        text += "\n" + log;
    }
    return text;
}

} // namespace

GraphicsError::GraphicsError(std::string operation, uint32_t code, std::string log)
    : std::runtime_error(Describe(operation, code, log)), operation(std::move(operation)), code(code),
      log(std::move(log)) {}

std::string GraphicsError::CodeName(uint32_t code) {
    switch (code) {
    case 0x0500:
        return "GL_INVALID_ENUM";
    case 0x0501:
        return "GL_INVALID_VALUE";
    case 0x0502:
        return "GL_INVALID_OPERATION";
    case 0x0505:
        return "GL_OUT_OF_MEMORY";
    case 0x0506:
        return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case 0x8219:
        return "GL_FRAMEBUFFER_UNDEFINED";
    case 0x8CD6:
        return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
    case 0x8CD7:
        return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
    case 0x8CDB:
        return "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER";
    case 0x8CDC:
        return "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER";
    case 0x8CDD:
        return "GL_FRAMEBUFFER_UNSUPPORTED";
    case 0x8D56:
        return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
    // Unknown codes print as at least four upper-case hex digits, so 0x0507 gives "0x0507"; 16
    // bytes hold "0x", eight digits and the terminator of any 32-bit value.
    default: {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%04X", static_cast<unsigned>(code));
        return hex;
    }
    }
}

} // namespace Tessarine::Win::Render
