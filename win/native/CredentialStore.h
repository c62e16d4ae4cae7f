#pragma once
// The default home's secret key in the desktop's keyring, through the Secret Service: one item per
// target name, labelled with that name, found by an attribute holding it, kept in the default
// (persistent) collection and replaced in place when written again.

#include "app/library/SecretStore.h"

#include <optional>
#include <string>

namespace Tessarine::Win::Native {

class CredentialStore final : public App::SecretStore {
public:
    std::optional<std::string> Read(const std::string& target) override;
    void Write(const std::string& target, const std::string& userName, const std::string& secret) override;
};

} // namespace Tessarine::Win::Native
