#pragma once
// The window-modal dialog in which the signed-in user types their password: the account is shown
// and cannot be changed, the password is echoed as dots, and while the system checks it the
// dialog says so and takes no second answer. It only asks; PamConsent decides what the answer is
// worth. UI thread only.

#include <QDialog>
#include <QString>

#include <cstddef>
#include <functional>
#include <span>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Tessarine::Win::Native {

class PasswordDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr const char* WrongPassword = "That password is not right. Try again.";
    static constexpr const char* Checking = "Checking your password\u2026";

    PasswordDialog(QWidget* owner, const QString& account, const QString& message);

    // Hands the typed password (UTF-8) to take and wipes every copy the dialog held: the field's
    // text and the encoding made on the way. take must copy what it keeps; the span dies with it.
    void TakePassword(const std::function<void(std::span<const char>)>& take);

    // Checking: the field and OK are shut while the system answers; Cancel stays.
    void SetChecking(bool checking);
    // Back to asking after a wrong password, with the wrong-password line shown.
    void AskAgain();
    bool IsChecking() const { return checking; }

    // For tests: the password field, the account as shown, and the lines.
    QLineEdit& PasswordField() const { return *password; }
    QString AccountShown() const;
    bool WrongShown() const;
    bool CheckingShown() const;
    QPushButton& OkButton() const { return *ok; }
    QPushButton& CancelButton() const { return *cancel; }

    // For tests: sees each buffer that held the password just after it was wiped, before it is
    // released, so that a test can tell that it holds only zeros.
    static std::function<void(std::span<const std::byte>)> WipeWatch;
    static void Watch(std::span<const std::byte> wiped);

signals:
    // OK or Enter with a password typed.
    void Submitted();

protected:
    void changeEvent(QEvent* event) override;

private:
    void FitWidth();
    void FitHeight();
    void ShowWrongInRed();

    QLabel* text = nullptr;
    QLabel* accountName = nullptr;
    QLineEdit* password = nullptr;
    QLabel* wrong = nullptr;
    QLabel* busy = nullptr;
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    bool checking = false;
};

} // namespace Tessarine::Win::Native
