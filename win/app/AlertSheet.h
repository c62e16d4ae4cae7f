#pragma once
// A message with OK: how the window tells the user that something failed.
#include "win/app/Sheet.h"

namespace Tessarine::Win::App {

class AlertSheet : public Sheet {
public:
    AlertSheet(SheetHost& owner, QString message);

    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    // Enter closes the alert, as OK does.
    void Enter() override;
    bool SpeaksOfDiskInHand() const override { return false; }

    const QString Message;
};

} // namespace Tessarine::Win::App
