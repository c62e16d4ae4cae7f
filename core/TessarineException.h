#pragma once
// The disk core's one exception: a code the core's own handlers can branch on, and a finished
// sentence that the app shows to the user as it stands.

#include <stdexcept>
#include <string>

namespace Tessarine {

namespace ErrorCode {
inline constexpr int Malformed = 0;
inline constexpr int UnsupportedVersion = 1;
inline constexpr int BadKey = 2;
inline constexpr int BadSignature = 3;
inline constexpr int NotStamped = 4;
inline constexpr int BrokenChain = 5;
inline constexpr int BadLabel = 6;
inline constexpr int Tampered = 7;
inline constexpr int NotHolder = 8;
inline constexpr int WrongRecipient = 9;
inline constexpr int CannotOpen = 10;
inline constexpr int WrongState = 11;
inline constexpr int DiskFull = 12;
inline constexpr int TooManyAttachments = 13;
inline constexpr int BadName = 14;
inline constexpr int NotRtf = 15;
} // namespace ErrorCode

class TessarineException : public std::runtime_error {
public:
    TessarineException(int code, const std::string& message);

    int Code() const noexcept { return code; }

private:
    int code;
};

// The program's one way of saying that the user (or shutdown) stopped a long operation.
class OperationCancelled : public std::runtime_error {
public:
    OperationCancelled() : std::runtime_error("The operation was cancelled.") {}
};

} // namespace Tessarine
