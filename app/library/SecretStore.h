#pragma once
// Where the default home keeps the user's secret key line: the desktop's keyring in the program,
// an in-memory store in tests. A store moves text and knows nothing of keys.

#include <optional>
#include <string>

namespace Tessarine::Win::App {

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The text kept under the target name, or none only when the store definitely holds no such
    // entry. A locked, refusing or unreachable store throws IoError instead: reading "no key" there
    // would make the program create a new key over the user's real one.
    virtual std::optional<std::string> Read(const std::string& target) = 0;

    // Creates the entry of that target name, or replaces the one there in place. Throws IoError.
    virtual void Write(const std::string& target, const std::string& userName, const std::string& secret) = 0;
};

} // namespace Tessarine::Win::App
