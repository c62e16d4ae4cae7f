#pragma once
// Proof that the person at the computer is the signed-in user, asked before the secret key is
// shown. This desktop has no presence verifier, so the only way is the user's own password: a
// dialog of ours over the window, checked by the system's authentication modules for the current
// user only. Only `ConsentResult::Verified` counts as proof; every other code keeps the secret hidden.
// One interface, so that window tests put their own in place; `Consent::System` is the real one.

#include <QString>

#include <cstdint>
#include <functional>

class QWidget;

namespace Tessarine::Win::Native {

enum class ConsentResult : int32_t {
    Verified = 0,
    DeviceNotPresent = 1,
    NotConfiguredForUser = 2, // the account was refused: expired, locked, a new password required
    DisabledByPolicy = 3,
    DeviceBusy = 4,
    RetriesExhausted = 5,
    Canceled = 6,
    PromptFailed = 100, // the dialog could not be shown
    Failed = 101,       // the password check itself failed
};

class Consent {
public:
    virtual ~Consent() = default;

    // Asks for the signed-in user's password, window-modal over owner, with message as the
    // dialog's explanation; a wrong password asks again. done runs exactly once, on the UI thread,
    // after the dialog has gone; the window is never blocked while the password is checked. When
    // the owner itself is destroyed while the dialog is up, done is dropped unrun: nobody is left
    // to tell.
    virtual void VerifyPassword(QWidget* owner, const QString& message, std::function<void(ConsentResult)> done) = 0;

    static Consent& System();
};

} // namespace Tessarine::Win::Native
