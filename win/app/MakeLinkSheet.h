#pragma once
// Turns the README's selected text into a link to the address the user types, or takes its link
// away. Only addresses the README may hold become links; any other leaves the selection as it was
// and says so under the field.
#include "win/app/Sheet.h"

#include <QString>

#include <optional>

namespace Tessarine::Win::App {

class Readme;

class MakeLinkSheet : public Sheet {
public:
    // The after-change action runs after every change the sheet makes to the README.
    MakeLinkSheet(SheetHost& owner, Readme& readme, Action afterChange);

    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    // "Make Link", and Enter in the address field.
    void Enter() override;
    void RemoveLink();

    // "Link “…”" for the selected text: its first 39 characters and "…" when it is longer than 40.
    static QString Title(const QString& selection);

    Native::TextField& AddressField;
    std::optional<QString> Error;

private:
    Readme& readme;
    const Action afterChange;
    // A hidden field takes no focus: the field gets it once it is first shown.
    bool focusGiven = false;
};

} // namespace Tessarine::Win::App
