/*
 * Draws the unsaved-README question and routes its buttons to the caller's actions. Keep Editing
 * and Discard share one path: each returns at once if the sheet is disposed, otherwise closes the
 * sheet, tells answered, then runs its own action. Copy Text runs its action and leaves the sheet
 * open, so the user can copy and then still choose. Cancel takes the Keep Editing path, and a
 * missing action is skipped.
 */
#include "win/app/UnsavedReadmeSheet.h"

namespace Tessarine::Win::App {

namespace {

constexpr float HeadingToButtons = 6;

} // namespace

UnsavedReadmeSheet::UnsavedReadmeSheet(SheetHost& owner, QString failure, Action keep, Action copyText,
                                       Action discard, Action answered)
    : Sheet(owner), Failure(std::move(failure)), keep(std::move(keep)), copyText(std::move(copyText)),
      discard(std::move(discard)), answered(std::move(answered)) {}

float UnsavedReadmeSheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    // Without keep, copying the text is the only way left to hold on to the changes, so the advice
    // says so.
    const QString advice = keep ? u" Keep editing, or discard your changes."_qs
                                : u" Copy the text to keep it, or discard your changes."_qs;
    // Heading's result plus the fixed gap gives the y at which the button row starts.
    const float buttonsY = Heading(ui, u"Your README is not saved."_qs, x, y, width, Failure + advice) +
                           HeadingToButtons;
    std::vector<ButtonSpec> buttons = {
        {u"Copy Text"_qs, [this] { CopyText(); }, Ui::ButtonStyle::Plain, true},
        {u"Discard Changes"_qs, [this] { Discard(); }, Ui::ButtonStyle::Danger, true},
    };
    if (keep) {
        buttons.push_back({u"Keep Editing"_qs, [this] { KeepEditing(); }, Ui::ButtonStyle::Prominent, true});
    }
    // The height the sheet took: where the button row ends, less the y it started at.
    return ButtonRow(ui, x, buttonsY, width, buttons) - y;
}

void UnsavedReadmeSheet::Cancel() { KeepEditing(); }

bool UnsavedReadmeSheet::HoldsUnsavedWork() const { return true; }

void UnsavedReadmeSheet::KeepEditing() {
    if (Disposed()) {
        return;
    }
    // The sheet is closed before any callback runs, so each callback sees it already gone.
    Close();
    if (answered) {
        answered();
    }
    if (keep) {
        keep();
    }
}

void UnsavedReadmeSheet::CopyText() {
    if (!Disposed() && copyText) {
        copyText();
    }
}

void UnsavedReadmeSheet::Discard() {
    if (Disposed()) {
        return;
    }
    Close();
    if (answered) {
        answered();
    }
    if (discard) {
        discard();
    }
}

} // namespace Tessarine::Win::App
