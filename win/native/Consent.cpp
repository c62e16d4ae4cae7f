#include "win/native/Consent.h"

namespace Tessarine::Win::Native {

namespace {

// Until the password dialog exists, nothing can be shown to ask with, so nothing is ever verified.
class NoDialog final : public Consent {
public:
    void VerifyPassword(QWidget*, const QString&, std::function<void(ConsentResult)> done) override {
        done(ConsentResult::PromptFailed);
    }
};

} // namespace

Consent& Consent::System() {
    static NoDialog consent;
    return consent;
}

} // namespace Tessarine::Win::Native
