#include "win/app/KeySheet.h"

#include "win/app/MainWindow.h"
#include "win/native/TextField.h"
#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include "core/KeyPair.h"

#include <QRectF>

#include <sodium.h>

#include <string>

namespace Tessarine::Win::App {

namespace {

constexpr float KeyBoxPadding = 8;
constexpr float KeyBoxRadius = 6;

// The secret line for one frame's drawing: made from the key when the frame needs it, and every
// copy of it zeroed when the frame is done with it.
class DrawnSecret {
public:
    explicit DrawnSecret(const KeyPair& key) {
        std::string line = key.SecretText();
        text = QString::fromLatin1(line.data(), qsizetype(line.size()));
        sodium_memzero(line.data(), line.size());
    }
    ~DrawnSecret() { Native::WipeText(text); }
    DrawnSecret(const DrawnSecret&) = delete;
    DrawnSecret& operator=(const DrawnSecret&) = delete;

    const QString& Text() const { return text; }

private:
    QString text;
};

} // namespace

KeySheet::KeySheet(MainWindow& window) : Sheet(window), window(window) {}

float KeySheet::Width() const { return SheetWidth; }

void KeySheet::Enter() { Close(); }

QString KeySheet::PublicLine(const KeyPair& key) { return QString::fromStdString(key.Public().ToString()); }

// The password of the account, not the keyring's: on a machine where the keyring was given a
// password of its own, "your password" reads as either.
QString KeySheet::ConsentMessage() {
    return QStringLiteral(
        "Enter the password you use to sign in to this computer to show your Tessarine secret key.");
}

float KeySheet::DrawKeyBox(Ui::Ui& ui, const QString& line, float x, float y, float width) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    const float height = ui.TextHeight(line, KeyTextSize, width, 400);
    const QRectF box(x, y, width, height + 2 * KeyBoxPadding);
    overlay.FillRoundedRect(box, KeyBoxRadius, theme.Field());
    // Outlined as the text fields are: the field's own colour hardly differs from the card's.
    overlay.DrawOutline(box, KeyBoxRadius, theme.Edge());
    overlay.DrawText(line, QRectF(x + KeyBoxPadding, y + KeyBoxPadding, width - 2 * KeyBoxPadding, height + 2),
                     KeyTextSize, theme.Text(), 400);
    return height;
}

float KeySheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    const KeyPair& key = window.GetLibrary().Key();

    const float y0 = Heading(ui, QStringLiteral("Your Key"), x, y, width,
                             QStringLiteral("Give this line to anyone who should be able to send you a disk."));
    const float keyHeight = DrawKeyBox(ui, PublicLine(key), x, y0, width);
    const float y1 = y0 + keyHeight + 24;
    ui.ButtonAt(x, y1, Copied ? QStringLiteral("Copied") : QStringLiteral("Copy"), Live([this] { CopyKey(); }));
    const float y2 = y1 + 40;
    ui.ButtonAt(x, y2, ShowingSecret ? QStringLiteral("Hide Secret Key") : QStringLiteral("Show Secret Key"),
                Live([this] { ToggleSecret(); }), Ui::ButtonStyle::Quiet, !Busy);
    float y3 = y2 + 34;
    if (ShowingSecret) {
        const QString warning =
            QStringLiteral("Keep this to yourself. Anyone with it can pass on every disk you hold.");
        const float warningHeight = ui.TextHeight(warning, 13, width, 400);
        overlay.DrawText(warning, QRectF(x, y3, width, warningHeight + 2), 13, ui.GetTheme().Danger(), 400);
        const float y4 = y3 + warningHeight + 8;
        const DrawnSecret secret(key);
        const float secretHeight = ui.TextHeight(secret.Text(), SecretTextSize, width - 2 * KeyBoxPadding, 400);
        const QRectF secretBox(x, y4, width, secretHeight + 2 * KeyBoxPadding);
        overlay.FillRoundedRect(secretBox, KeyBoxRadius, theme.Field());
        overlay.DrawOutline(secretBox, KeyBoxRadius, theme.Edge());
        overlay.DrawText(secret.Text(),
                         QRectF(x + KeyBoxPadding, y4 + KeyBoxPadding, width - 2 * KeyBoxPadding, secretHeight + 2),
                         SecretTextSize, theme.Text(), 400);
        y3 = y4 + secretHeight + 24;
    }
    const ButtonSpec done{QStringLiteral("Done"), [this] { Close(); }, Ui::ButtonStyle::Prominent, true};
    return ButtonRow(ui, x, y3 + 4, width, {&done, 1}) - y;
}

void KeySheet::CopyKey() {
    Copied = window.CopyText(PublicLine(window.GetLibrary().Key()));
    window.Invalidate();
}

void KeySheet::ToggleSecret() {
    if (ShowingSecret) {
        ShowingSecret = false;
        window.Invalidate();
        return;
    }
    if (Busy) {
        return;
    }
    // This desktop has no presence verifier to ask first: the password is the only proof.
    AskWindowsPassword();
}

void KeySheet::AskWindowsPassword() {
    // The check answers later, after its own dialog: the button stays disabled until then, so a
    // second click cannot start a second request.
    Busy = true;
    window.Invalidate();
    const auto self = std::static_pointer_cast<KeySheet>(shared_from_this());
    window.GetConsent().VerifyPassword(&window, ConsentMessage(), [self](Native::ConsentResult result) {
        self->Busy = false;
        if (self->Disposed()) {
            return;
        }
        if (result == Native::ConsentResult::Verified) {
            self->ShowingSecret = true;
        }
        self->window.Invalidate();
    });
}

} // namespace Tessarine::Win::App
