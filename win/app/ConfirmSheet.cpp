/*
 * Draws a title and message above Cancel and a danger-styled confirm button, and returns the
 * height used below y. Only Confirm, reached from that button, runs the action.
 */
#include "win/app/ConfirmSheet.h"

namespace Tessarine::Win::App {

namespace {

constexpr float HeadingToButtons = 6;

} // namespace

ConfirmSheet::ConfirmSheet(SheetHost& owner, QString title, QString message, QString confirmLabel, Action action)
    : Sheet(owner), Title(std::move(title)), Message(std::move(message)), ConfirmLabel(std::move(confirmLabel)),
      ConfirmAction(std::move(action)) {}

float ConfirmSheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    const float buttonsY = Heading(ui, Title, x, y, width, Message) + HeadingToButtons;
    const ButtonSpec buttons[] = {
        {u"Cancel"_qs, [this] { Cancel(); }, Ui::ButtonStyle::Plain, true},
        {ConfirmLabel, [this] { Confirm(); }, Ui::ButtonStyle::Danger, true},
    };
    return ButtonRow(ui, x, buttonsY, width, buttons) - y;
}

void ConfirmSheet::Confirm() {
    // Once closed the question is gone: a late second call must not repeat the action.
    if (Disposed()) {
        return;
    }
    // Closing first marks the sheet as disposed before the action runs. A second click that
    // arrives during or after the action therefore returns at the check above.
    Close();
    if (ConfirmAction) {
        ConfirmAction();
    }
}

} // namespace Tessarine::Win::App
