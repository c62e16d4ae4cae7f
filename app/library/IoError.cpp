/*
 * Builds an IoError from an errno value: one finished sentence naming the action, the path and the
 * system's reason, with the errno also kept as its code.
 */
#include "app/library/IoError.h"

#include <system_error>

namespace Tessarine::Win::App {

IoError IoError::FromErrno(std::string_view action, const std::filesystem::path& path, int errnoValue) {
    std::string message = "Could not ";
    message += action;
    message += ' ';
    message += path.string();
    message += ": ";
    // The generic category gives the portable errno text, so the sentence does not vary with which
    // platform-specific category raised the error.
    message += std::generic_category().message(errnoValue);
    message += " (error " + std::to_string(errnoValue) + ").";
    return IoError(message, errnoValue);
}

} // namespace Tessarine::Win::App
