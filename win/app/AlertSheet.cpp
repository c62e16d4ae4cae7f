/*
 * Tells the user something with a message and one OK button. ShowAlert and TellOver both open an
 * AlertSheet on the host, Draw lays the wrapped message out above the button row, and either OK or
 * Enter closes the sheet.
 */
#include "win/app/AlertSheet.h"

#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include <QRectF>

namespace Tessarine::Win::App {

namespace {

constexpr float MessageSize = 14;
constexpr float MessageToButtons = 18;

} // namespace

void SheetHost::ShowAlert(const QString& message) { OpenSheet(std::make_shared<AlertSheet>(*this, message)); }

void SheetHost::TellOver(const QString& message) { ShowAlert(message); }

AlertSheet::AlertSheet(SheetHost& owner, QString message) : Sheet(owner), Message(std::move(message)) {}

float AlertSheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    const float height = ui.TextHeight(Message, MessageSize, width, 400);
    ui.GetOverlay().DrawText(Message, QRectF(x, y, width, height + 2), MessageSize, ui.GetTheme().Text(), 400);
    const ButtonSpec ok{u"OK"_qs, [this] { Close(); }, Ui::ButtonStyle::Prominent, true};
    ButtonRow(ui, x, y + height + MessageToButtons, width, {&ok, 1});
    // The height used below y: a message wrapping to 40 DIPs gives 40 + 18 + ButtonHeight.
    return height + MessageToButtons + ButtonHeight;
}

void AlertSheet::Enter() { Close(); }

} // namespace Tessarine::Win::App
