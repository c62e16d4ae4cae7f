#include "win/app/Sheet.h"

#include "win/app/Errors.h"
#include "win/native/Clipboard.h"
#include "win/native/TextField.h"
#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include <QApplication>
#include <QRectF>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace Tessarine::Win::App {

namespace {

constexpr float TitleSize = 20;
constexpr int TitleWeight = 600;
constexpr float TitleBoxHeight = 30;
constexpr float TitleAdvance = 34;
constexpr float SubtitleSize = 13;
constexpr float SubtitleGap = 10;
constexpr float ButtonTextSize = 13;
constexpr float ButtonPadding = 26;

} // namespace

uint32_t FieldTextColour(bool dark) { return dark ? 0xECECEE : 0x1D1D1F; }
uint32_t FieldBackColour(bool dark) { return dark ? 0x1E1E20 : 0xFFFFFF; }

void SheetHost::RunFromControl(const Action& action) {
    try {
        action();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (const auto message = Errors::UserMessage(error)) {
            ShowAlert(QString::fromStdString(*message));
        } else {
            std::fprintf(stderr, "Tessarine: %s\n", Errors::Sentence(error).c_str());
        }
    }
}

Sheet::Sheet(SheetHost& owner) : owner(owner) {}

Sheet::~Sheet() = default;

float Sheet::Width() const { return DefaultWidth; }

void Sheet::Cancel() { Close(); }

void Sheet::Enter() {}

void Sheet::Dispose() {
    disposed = true;
    for (const auto& field : fields) {
        if (field->GetKind() == Native::TextField::Kind::Password) {
            field->Wipe();
        }
    }
    fields.clear();
}

bool Sheet::Wheel(float) { return false; }

bool Sheet::ScrollBy(float dips) { return scroll->Wheel(dips); }

void Sheet::DrawHeldRow(Ui::Ui& ui, float y) {
    if (!heldRow) {
        return;
    }
    const HeldRow row = std::move(*heldRow);
    heldRow.reset();
    ButtonRow(ui, row.X, y, row.Width, row.Buttons);
}

void Sheet::HideFields() {
    for (const auto& field : fields) {
        if (QWidget* control = field->Widget()) {
            control->hide();
        }
    }
}

void Sheet::ShowFieldsOnly(const std::optional<QRectF>& area) {
    shownArea = area;
    for (const auto& field : fields) {
        field->ShowOnly(area);
    }
}

bool Sheet::HoldsUnsavedWork() const { return false; }

bool Sheet::FocusNextField(bool forward) {
    std::vector<Native::TextField*> shown;
    for (const auto& field : fields) {
        if (const QWidget* control = field->Widget(); control != nullptr && control->isVisible()) {
            shown.push_back(field.get());
        }
    }
    if (shown.empty()) {
        return false;
    }
    // The order the eye reads the card in, not the order the sheet made its fields in.
    std::stable_sort(shown.begin(), shown.end(), [](const Native::TextField* a, const Native::TextField* b) {
        const QRect first = a->Widget()->geometry();
        const QRect second = b->Widget()->geometry();
        return first.top() != second.top() ? first.top() < second.top() : first.left() < second.left();
    });
    const QWidget* focused = QApplication::focusWidget();
    const auto at = std::find_if(shown.begin(), shown.end(),
                                 [focused](const Native::TextField* field) { return field->Widget() == focused; });
    const auto count = std::ptrdiff_t(shown.size());
    std::ptrdiff_t next = 0;
    if (at == shown.end()) {
        next = forward ? 0 : count - 1;
    } else {
        next = ((at - shown.begin()) + (forward ? 1 : -1) + count) % count;
    }
    Native::TextField& field = *shown[size_t(next)];
    if (shownArea) {
        // The content moves up by the offset, so a field below the view wants a larger one.
        const QRect place = field.Widget()->geometry();
        const float below = float(place.bottom() + 1) - float(shownArea->bottom());
        const float above = float(shownArea->top()) - float(place.top());
        if (below > 0 && scroll->MoveTo(scroll->Offset() + below)) {
            owner.Invalidate();
        } else if (above > 0 && scroll->MoveTo(scroll->Offset() - above)) {
            owner.Invalidate();
        }
    }
    field.Focus();
    return true;
}

bool Sheet::SpeaksOfDiskInHand() const { return true; }

void Sheet::Close() { owner.CloseSheet(this); }

Sheet::Action Sheet::Live(Action action) {
    return [self = shared_from_this(), action = std::move(action)] {
        if (!self->disposed && action) {
            action();
        }
    };
}

float Sheet::Heading(Ui::Ui& ui, const QString& title, float x, float y, float width,
                     const std::optional<QString>& subtitle) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    // A title too long for one line wraps, and everything under it moves down by the lines it added.
    const float titleHeight = ui.TextHeight(title, TitleSize, width, TitleWeight);
    overlay.DrawText(title, QRectF(x, y, width, std::max(TitleBoxHeight, titleHeight)), TitleSize, theme.Text(),
                     TitleWeight);
    y += std::max(TitleAdvance, titleHeight + (TitleAdvance - TitleBoxHeight));
    if (subtitle) {
        const float height = ui.TextHeight(*subtitle, SubtitleSize, width, 400);
        overlay.DrawText(*subtitle, QRectF(x, y, width, height + 2), SubtitleSize, theme.Secondary(), 400);
        y += height + SubtitleGap;
    }
    return y;
}

float Sheet::ButtonRow(Ui::Ui& ui, float x, float y, float width, std::span<const ButtonSpec> buttons) {
    if (holdRow) {
        heldRow = HeldRow{x, width, std::vector<ButtonSpec>(buttons.begin(), buttons.end())};
        return y + ButtonHeight;
    }
    float right = x + width;
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
        const ButtonSpec& button = *it;
        const float buttonWidth = ui.TextWidth(button.Label, ButtonTextSize, 400) + ButtonPadding;
        right -= buttonWidth;
        ui.Button(QRectF(right, y, buttonWidth, ButtonHeight), button.Label, Live(button.Action), button.Style,
                  button.Enabled, ButtonTextSize);
        right -= ButtonGap;
    }
    return y + ButtonHeight;
}

Native::TextField& Sheet::AddField(const QString& cue) { return MakeField(cue, false); }

Native::TextField& Sheet::AddSecretField(const QString& cue) { return MakeField(cue, true); }

Native::TextField& Sheet::MakeField(const QString& cue, bool secret) {
    using Kind = Native::TextField::Kind;
    // Whatever the field sets off, its Enter and its change handlers, runs through the owner.
    auto field = std::make_unique<Native::TextField>(
        owner.FieldParent(), cue, secret ? Kind::Password : Kind::SingleLine,
        [host = &owner](const std::function<void()>& raise) { host->RunFromControl(raise); });
    field->SetStyle(FieldTextColour(owner.Dark()), FieldBackColour(owner.Dark()));
    // The field is the connection's context and the sheet owns the field, so the sheet is there
    // whenever the slot runs; it is held for the call, since Enter may close it. Fields are often
    // made in a constructor, before any shared owner exists, so the hold is taken only then.
    QObject::connect(field.get(), &Native::TextField::Submitted, field.get(), [this] {
        if (const auto self = weak_from_this().lock(); self != nullptr && !disposed) {
            Enter();
        }
    });
    // Esc in a field is Esc for the sheet, as it is on the window: a field with the focus must not
    // keep the user from going back or closing.
    QObject::connect(field.get(), &Native::TextField::Cancelled, field.get(), [this] {
        if (const auto self = weak_from_this().lock(); self != nullptr && !disposed) {
            Cancel();
            owner.Invalidate();
        }
    });
    // A paste that gave up says so over the sheet, which keeps what was typed.
    QObject::connect(field.get(), &Native::TextField::PasteUnanswered, field.get(), [this] {
        if (const auto self = weak_from_this().lock(); self != nullptr && !disposed) {
            owner.TellOver(QString::fromUtf8(Native::Clipboard::UnansweredPaste));
        }
    });
    fields.push_back(std::move(field));
    return *fields.back();
}

} // namespace Tessarine::Win::App
