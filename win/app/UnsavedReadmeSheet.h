#pragma once
// Asked before the window replaces or closes a README that could not be saved: the user keeps
// editing (Esc too) or lets the changes go, and can first copy the text out. Enter does nothing, so
// no key pressed out of habit throws text away.
#include "win/app/Sheet.h"

namespace Tessarine::Win::App {

class UnsavedReadmeSheet : public Sheet {
public:
    // Without a keep action (the README's disk is gone) the sheet offers no Keep Editing. answered,
    // when given, hears first that the user kept editing or let the changes go.
    UnsavedReadmeSheet(SheetHost& owner, QString failure, Action keep, Action copyText, Action discard,
                       Action answered = {});

    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    void Cancel() override;
    // The question stands between the user and an edit that is not saved anywhere.
    bool HoldsUnsavedWork() const override;
    void KeepEditing();
    void CopyText();
    void Discard();

    const QString Failure;

private:
    const Action keep;
    const Action copyText;
    const Action discard;
    const Action answered;
};

} // namespace Tessarine::Win::App
