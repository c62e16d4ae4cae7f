/*
 * Draws the library's door list as a scrolling column of cards, one per disk, then a Done button
 * that closes the sheet. Each card's buttons hand their entry to the window or the library through
 * the window's Guard and then ask for a redraw, so the next frame reads the changed list.
 */
#include "win/app/DoorSheet.h"

#include "win/app/MainWindow.h"
#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include <QRectF>

#include <vector>

namespace Tessarine::Win::App {

namespace {

constexpr float ButtonsToRow = 8;

} // namespace

DoorSheet::DoorSheet(MainWindow& window) : Sheet(window), window(window) {}

float DoorSheet::Width() const { return SheetWidth; }

void DoorSheet::Enter() { Close(); }

bool DoorSheet::Wheel(float dips) { return list.Wheel(dips); }

float DoorSheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    const float top = y;
    y = Heading(ui, QStringLiteral("At the Door"), x, y, width,
                QStringLiteral("These came from people who are not in your contacts. Let one in to open it."));
    // A copy: the buttons change the library's list while this one is walked.
    const std::vector<DoorstepDisk> door = window.GetLibrary().Doorstep();
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    // The list gets only what is left of the view height after the heading, the gap and the Done
    // row, so those stay in view however many cards there are.
    const float available = ViewHeight - (y - top) - ButtonsToRow - ButtonHeight;
    y += list.Draw(
        ui, x, y, width, available, door.size(), [](size_t) { return CardAdvance; },
        [&](size_t row, float cardTop) {
            const DoorstepDisk& entry = door[row];
            overlay.FillRoundedRect(QRectF(x, cardTop, width, CardHeight), 8, theme.Window());
            overlay.DrawText(QStringLiteral("From ") + QString::fromStdString(entry.From.ToString()),
                             QRectF(x + 10, cardTop + 8, width - 20, 20), 12, theme.Secondary(), 400);
            float buttonX = x + 10;
            // Each lambda holds its own copy of entry, so it still has the disk once this frame's
            // copied list is gone; each next button starts 8 DIPs past what ButtonAt returns.
            buttonX += ui.ButtonAt(buttonX, cardTop + 36, QStringLiteral("Let It In"),
                                   Live([this, entry] { LetIn(entry); })) +
                       8;
            buttonX += ui.ButtonAt(buttonX, cardTop + 36, QStringLiteral("Copy Key"),
                                   Live([this, entry] { CopyKey(entry); })) +
                       8;
            ui.ButtonAt(buttonX, cardTop + 36, QStringLiteral("Refuse"), Live([this, entry] { Refuse(entry); }),
                        Ui::ButtonStyle::Danger);
        });
    const ButtonSpec done{QStringLiteral("Done"), [this] { Close(); }, Ui::ButtonStyle::Prominent, true};
    // The sheet's height, counted from its top down through the button row.
    return ButtonRow(ui, x, y + ButtonsToRow, width, {&done, 1}) - top;
}

void DoorSheet::LetIn(const DoorstepDisk& entry) {
    // Invalidate runs whatever Guard's call did, so the next frame shows the door list as the
    // library left it.
    window.Guard([&] { window.LetIn(entry); });
    window.Invalidate();
}

void DoorSheet::CopyKey(const DoorstepDisk& entry) { window.CopyText(QString::fromStdString(entry.From.ToString())); }

void DoorSheet::Refuse(const DoorstepDisk& entry) {
    window.Guard([&] { window.GetLibrary().RefuseDoorstep(entry); });
    window.Invalidate();
}

} // namespace Tessarine::Win::App
