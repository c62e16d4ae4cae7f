/*
 * Builds the core's exception, keeping the code beside the runtime_error message.
 */
#include "core/TessarineException.h"

namespace Tessarine {

TessarineException::TessarineException(int code, const std::string& message)
    : std::runtime_error(message), code(code) {}

} // namespace Tessarine
