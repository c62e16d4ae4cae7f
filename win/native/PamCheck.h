#pragma once
// One question to the system's authentication modules: is this the password of the account the
// program runs as, and may that account be used now? The account is always the one of the real
// user id, never a name that anyone typed. Blocking: a wrong password costs the modules' failure
// delay, so this never runs on the UI thread.

#include <optional>
#include <span>
#include <string>

namespace Tessarine::Win::Native {

enum class PamAnswer {
    Verified,
    // The password was not the account's: the user may try again.
    WrongPassword,
    // The password was right, but the account may not be used now (expired, locked, a new
    // password required).
    Refused,
    // The modules could not decide: no stack for the service, an unreadable password store, an
    // error in a module.
    Failed,
};

// The login name of the real user id, or none when the user database does not know it.
std::optional<std::string> CurrentAccount();

// Runs the service's auth stack, then its account stack, for CurrentAccount with this password
// (UTF-8). The modules get their own copy of the password through the conversation; the caller
// keeps and wipes the one it passes here.
PamAnswer CheckOwnPassword(const std::string& service, std::span<const char> password);

} // namespace Tessarine::Win::Native
