#pragma once
// A file, a folder or a system service failed. Like the core's errors it carries a finished sentence
// for the user, so the window's guard can show it as it stands; the code is the errno value or the
// service's own error code (0 when none applies), for callers that must tell causes apart.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Tessarine::Win::App {

class IoError : public std::runtime_error {
public:
    explicit IoError(const std::string& message, int code = 0) : std::runtime_error(message), code(code) {}

    int Code() const noexcept { return code; }

    // "Could not <action> <path>: <system's reason> (error <errno>)."
    static IoError FromErrno(std::string_view action, const std::filesystem::path& path, int errnoValue);

private:
    int code;
};

} // namespace Tessarine::Win::App
