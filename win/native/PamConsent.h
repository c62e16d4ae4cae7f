#pragma once
// The consent check of this desktop: the password dialog over the window, each answer checked by
// the system's authentication modules on a worker thread while the dialog says it is checking,
// the result back on the UI thread. A wrong password asks again; only the account the program
// runs as can be verified.

#include "win/native/Consent.h"

#include <string>

namespace Tessarine::Win::Native {

class PamConsent final : public Consent {
public:
    // The service whose stacks decide, normally the one the program installs (see DefaultService).
    explicit PamConsent(std::string service);

    // The service name the program was built with: a file of that name under /etc/pam.d, which
    // the program installs, includes the system's common auth and account stacks.
    static std::string DefaultService();

    void VerifyPassword(QWidget* owner, const QString& message, std::function<void(ConsentResult)> done) override;

    const std::string& Service() const { return service; }

private:
    std::string service;
};

} // namespace Tessarine::Win::Native
