/*
 * Hands out one PamConsent, for the default service, built on the first call and kept thereafter.
 */
#include "win/native/Consent.h"

#include "win/native/PamConsent.h"

namespace Tessarine::Win::Native {

Consent& Consent::System() {
    static PamConsent consent(PamConsent::DefaultService());
    return consent;
}

} // namespace Tessarine::Win::Native
