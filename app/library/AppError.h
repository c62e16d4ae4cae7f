#pragma once
// A failure the user must hear about that is neither the disk core's nor the file system's: its
// message is a finished sentence, shown as it stands.

#include <stdexcept>
#include <string>

namespace Tessarine::Win::App {

class AppError : public std::runtime_error {
public:
    explicit AppError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Tessarine::Win::App
