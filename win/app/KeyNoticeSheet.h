#pragma once
// The first sheet in a new home: the user's new public key, where the secret key is kept, and,
// while the home holds no disks, the way to bring a secret key the user already has. Its end
// completes the first run: the welcome disk, the door, the file-type offer.
#include "win/app/Sheet.h"

#include "core/KeyPair.h"

#include <QString>

#include <cstddef>
#include <optional>

namespace Tessarine::Win::Native {
class TextField;
}

namespace Tessarine::Win::App {

class MainWindow;

class KeyNoticeSheet : public Sheet {
public:
    static constexpr float SheetWidth = 600;
    // A file that holds a key line has no reason to be larger; anything larger is not read.
    static constexpr size_t MaxKeyFileBytes = 64 * 1024;

    explicit KeyNoticeSheet(MainWindow& window);

    float Width() const override;
    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    // Esc: finishes on the first page, goes back on the second.
    void Cancel() override;
    // Enter: finishes on the first page, uses the field's key on the second.
    void Enter() override;
    // The first run is not over until the user has seen the key and finished.
    bool HoldsUnsavedWork() const override;
    bool SpeaksOfDiskInHand() const override { return false; }

    void CopyKey();
    void ShowUseKey();
    // The key from a text file the user picks in the open dialog.
    void OpenKeyFile();
    void Back();
    // Makes the key found in the text the home's key and finishes; otherwise the page tells why.
    void UseKey(const QString& text);
    // Ends the first run, whatever fails on the way: the notice is not shown again, the welcome
    // disk is made, the door opens when disks wait, and the file type is offered.
    void Finish();

    // The first white-space-separated piece that starts with "vimble-secret:" (letter case
    // counts), parsed; none when there is no such piece or it does not parse, even when a later
    // piece would.
    static std::optional<KeyPair> FindSecret(const QString& text);

    bool Copied = false;
    bool UseKeyPage = false;
    // Made when the second page is first shown.
    Native::TextField* SecretField = nullptr;
    std::optional<QString> Error;

private:
    float DrawNotice(Ui::Ui& ui, float x, float y, float width);
    float DrawUseKey(Ui::Ui& ui, float x, float y, float width);

    MainWindow& window;
};

} // namespace Tessarine::Win::App
