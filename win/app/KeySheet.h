#pragma once
// "Your Key": the public key line to hand out, and the secret key line, shown only once the person
// at the computer has proved to be the signed-in user.
#include "win/app/Sheet.h"

#include <QString>

namespace Tessarine {
class KeyPair;
}

namespace Tessarine::Win::App {

class MainWindow;

class KeySheet : public Sheet {
public:
    static constexpr float SheetWidth = 600;
    static constexpr float KeyTextSize = 13;
    static constexpr float SecretTextSize = 12;

    explicit KeySheet(MainWindow& window);

    float Width() const override;
    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    void Enter() override;
    bool SpeaksOfDiskInHand() const override { return false; }

    // The public line goes on the clipboard; the button says "Copied" while the last copy reached
    // it, for the rest of the sheet's life.
    void CopyKey();
    // Hides the secret at once; otherwise asks for proof first, one request at a time.
    void ToggleSecret();
    // The password check; only a verified answer shows the secret.
    void AskWindowsPassword();

    // The public key line in its edged box; returns the line's height (the box is 16 taller).
    static float DrawKeyBox(Ui::Ui& ui, const QString& line, float x, float y, float width);
    // The public key line of the key, as the sheets show and copy it.
    static QString PublicLine(const KeyPair& key);
    // The sentence the password dialog shows.
    static QString ConsentMessage();

    bool Copied = false;
    bool ShowingSecret = false;
    // A password check is pending.
    bool Busy = false;

private:
    MainWindow& window;
};

} // namespace Tessarine::Win::App
