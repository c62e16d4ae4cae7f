#include "win/native/PasswordDialog.h"

#include "win/native/Controls.h"
#include "win/native/DialogEdge.h"
#include "win/render/Color.h"
#include "win/ui/Theme.h"

#include <QByteArray>
#include <QEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace Tessarine::Win::Native {

namespace {

// The dialog is at least this wide, and its sentence takes at most this width before it wraps.
constexpr int MinimumWidth = 400;
constexpr int WidestText = 480;
constexpr int SideMargin = 20;

// Zeroes the characters of a string in place, also when the string shares its buffer with another
// (the field's own text): that shared buffer is the copy to wipe, so no detaching copy is made.
void WipeShared(const QString& text) {
    if (text.isEmpty()) {
        return;
    }
    auto* characters = const_cast<QChar*>(text.constData());
    const size_t bytes = size_t(text.size()) * sizeof(QChar);
    sodium_memzero(characters, bytes);
    PasswordDialog::Watch(std::as_bytes(std::span(characters, size_t(text.size()))));
}

} // namespace

std::function<void(std::span<const std::byte>)> PasswordDialog::WipeWatch;

void PasswordDialog::Watch(std::span<const std::byte> wiped) {
    if (WipeWatch) {
        WipeWatch(wiped);
    }
}

PasswordDialog::PasswordDialog(QWidget* owner, const QString& account, const QString& message)
    : QDialog(owner != nullptr ? owner->window() : nullptr) {
    setWindowTitle(QStringLiteral("Tessarine"));
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The window's theme is the truth, not the desktop's palette: the dialog takes the window's
    // colours, and follows them when the theme changes while it is open.
    setAttribute(Qt::WA_WindowPropagation, true);
    setFont(Controls::ControlFont());

    text = new QLabel(message, this);
    text->setWordWrap(true);

    accountName = new QLabel(account, this);
    accountName->setTextInteractionFlags(Qt::NoTextInteraction);
    QFont bold = accountName->font();
    bold.setWeight(QFont::DemiBold);
    accountName->setFont(bold);

    password = new QLineEdit(this);
    // Password echo also keeps the text from the clipboard, from drags and from the X11 primary
    // selection, which any program may read.
    password->setEchoMode(QLineEdit::Password);
    password->setContextMenuPolicy(Qt::NoContextMenu);
    password->setDragEnabled(false);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Account"), accountName);
    form->addRow(QStringLiteral("Password"), password);

    wrong = new QLabel(QString::fromUtf8(WrongPassword), this);
    wrong->hide();
    ShowWrongInRed();

    busy = new QLabel(QString::fromUtf8(Checking), this);
    busy->hide();

    auto* buttons = new QDialogButtonBox(this);
    // Words only: the style's stock pictures on the buttons add nothing to a two-button question.
    ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    ok->setEnabled(false);
    connect(password, &QLineEdit::textChanged, this, [this](const QString& typed) {
        ok->setEnabled(!checking && !typed.isEmpty());
    });
    connect(ok, &QPushButton::clicked, this, [this] {
        if (!checking && !password->text().isEmpty()) {
            emit Submitted();
        }
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(SideMargin, 18, SideMargin, 16);
    layout->setSpacing(12);
    layout->addWidget(text);
    layout->addLayout(form);
    layout->addWidget(wrong);
    layout->addWidget(busy);
    layout->addWidget(buttons);
    FitWidth();
    FitHeight();
    DialogEdge::Give(*this);
    password->setFocus(Qt::OtherFocusReason);
}

void PasswordDialog::TakePassword(const std::function<void(std::span<const char>)>& take) {
    const QString typed = password->text();
    QByteArray encoded = typed.toUtf8();
    try {
        take(std::span<const char>(encoded.constData(), size_t(encoded.size())));
    } catch (...) {
        sodium_memzero(encoded.data(), size_t(encoded.size()));
        WipeShared(typed);
        password->clear();
        throw;
    }
    sodium_memzero(encoded.data(), size_t(encoded.size()));
    Watch(std::as_bytes(std::span(encoded.constData(), size_t(encoded.size()))));
    // The field's text shares its buffer with typed: wiping typed wipes the field's own copy.
    WipeShared(typed);
    password->clear();
}

void PasswordDialog::SetChecking(bool on) {
    checking = on;
    password->setEnabled(!on);
    ok->setEnabled(!on && !password->text().isEmpty());
    busy->setVisible(on);
    if (on) {
        wrong->hide();
    }
    FitHeight();
}

void PasswordDialog::AskAgain() {
    SetChecking(false);
    wrong->show();
    FitHeight();
    password->setFocus(Qt::OtherFocusReason);
}

void PasswordDialog::FitWidth() {
    // The sentence takes as few lines as the widest text allows, and then the narrowest width that
    // keeps them that few: one line as long as the sentence, or lines of even length, never a last
    // word left alone on its line.
    const int fewest = text->heightForWidth(WidestText);
    int low = 1;
    int high = WidestText;
    while (low < high) {
        const int middle = (low + high) / 2;
        if (text->heightForWidth(middle) <= fewest) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    // The label wraps at the width it is given, which must not be wider than the one found.
    text->setFixedWidth(high);
    setFixedWidth(std::max(MinimumWidth, high + 2 * SideMargin));
}

void PasswordDialog::FitHeight() {
    // The wrapped message makes the height depend on the width, and a window's layout then leaves
    // its height alone: the dialog is given the height its lines need at its width, so that a line
    // shown takes new room instead of squeezing the password field.
    QLayout* lines = layout();
    lines->invalidate();
    setFixedHeight(lines->totalHeightForWidth(width()));
}

void PasswordDialog::ShowWrongInRed() {
    // The window's red text of its light or its dark theme, whichever reads on the dialog's
    // background.
    QPalette redText = palette();
    const Render::Color back = Render::Color::FromQColor(redText.color(QPalette::Window));
    const Render::Color deep = Ui::Theme{.Dark = false}.Danger();
    const Render::Color pale = Ui::Theme{.Dark = true}.Danger();
    const bool deepReads = Render::ContrastRatio(deep, back) >= Render::ContrastRatio(pale, back);
    redText.setColor(QPalette::WindowText, (deepReads ? deep : pale).ToQColor());
    wrong->setPalette(redText);
}

void PasswordDialog::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && wrong != nullptr) {
        ShowWrongInRed();
    }
}

QString PasswordDialog::AccountShown() const { return accountName->text(); }

bool PasswordDialog::WrongShown() const { return wrong->isVisible(); }

bool PasswordDialog::CheckingShown() const { return busy->isVisible(); }

} // namespace Tessarine::Win::Native
