#pragma once
// A yes-or-no question whose yes is a dangerous action ("Erase", "Throw Away"). Only the confirm
// button confirms: Enter does nothing here, so a key pressed out of habit destroys nothing.
#include "win/app/Sheet.h"

namespace Tessarine::Win::App {

class ConfirmSheet : public Sheet {
public:
    ConfirmSheet(SheetHost& owner, QString title, QString message, QString confirmLabel, Action action);

    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    // Closes the sheet, then runs the action. The window runs button clicks under its guard, so a
    // failing action ends in an alert.
    void Confirm();

    const QString Title;
    const QString Message;
    const QString ConfirmLabel;
    const Action ConfirmAction;
};

} // namespace Tessarine::Win::App
