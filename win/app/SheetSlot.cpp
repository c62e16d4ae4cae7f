#include "win/app/SheetSlot.h"

#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Tessarine::Win::App {

namespace {

// A measured height closer than this to the last one is the same layout, not a reason to redraw.
constexpr float HeightTolerance = 0.5f;

} // namespace

SheetSlot::~SheetSlot() { Dispose(); }

void SheetSlot::Open(std::shared_ptr<Sheet> sheet) {
    if (sheet == nullptr) {
        throw std::invalid_argument("SheetSlot::Open needs a sheet");
    }
    if (sheet->Disposed()) {
        throw std::invalid_argument("A disposed sheet cannot be opened again");
    }
    if (sheet == current) {
        return;
    }
    if (current != nullptr) {
        Close(current.get());
    }
    current = std::move(sheet);
}

bool SheetSlot::Close(const Sheet* sheet) {
    if (sheet == nullptr || sheet != current.get()) {
        return false;
    }
    // Cleared before Dispose runs, so that whatever Dispose sets off finds no open sheet; the
    // sheet itself lives on while the caller (often the sheet's own action) still holds it.
    const std::shared_ptr<Sheet> closing = std::move(current);
    current.reset();
    closing->Dispose();
    return true;
}

bool SheetSlot::Cancel() {
    // Held for the call: Cancel closes the sheet, which would otherwise end it inside its own call.
    const std::shared_ptr<Sheet> sheet = current;
    if (sheet == nullptr) {
        return false;
    }
    sheet->Cancel();
    return true;
}

bool SheetSlot::Wheel(float dips) {
    const std::shared_ptr<Sheet> sheet = current;
    return sheet != nullptr && sheet->Wheel(dips);
}

bool SheetSlot::Enter() {
    const std::shared_ptr<Sheet> sheet = current;
    if (sheet == nullptr) {
        return false;
    }
    sheet->Enter();
    return true;
}

QRectF SheetSlot::CardRect(float sheetWidth, float sheetHeight, QSizeF window) {
    const float width = std::min(sheetWidth, float(window.width()) - WindowMargin);
    const float height = std::min(sheetHeight + 2 * Margin, float(window.height()) - WindowMargin);
    const float x = (float(window.width()) - width) / 2;
    const float y = std::max(MinTop, (float(window.height()) - height) / 2 - MinTop);
    return QRectF(x, y, width, height);
}

bool SheetSlot::Draw(Ui::Ui& ui, QSizeF window) {
    // Held for the frame: a sheet may close itself while drawing (a finished task, say).
    const std::shared_ptr<Sheet> sheet = current;
    if (sheet == nullptr) {
        return false;
    }
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    ui.Layer = Layer;
    const QRectF whole(0, 0, window.width(), window.height());
    overlay.FillRect(whole, theme.Scrim());
    ui.Block(whole);

    const QRectF card = CardRect(sheet->Width(), sheet->Height, window);
    overlay.FillRoundedRect(card, Radius, theme.Panel());
    overlay.DrawRoundedRect(card, Radius, theme.Line(), 1);
    // Swallows presses on the card that no control of the sheet takes.
    ui.Add(card);

    sheet->ViewHeight = std::max(0.0f, float(window.height()) - WindowMargin - 2 * Margin);
    const float measured = sheet->Draw(ui, float(card.x()) + Margin, float(card.y()) + Margin,
                                       float(card.width()) - 2 * Margin);
    if (std::abs(measured - sheet->Height) > HeightTolerance) {
        sheet->Height = measured;
        return true;
    }
    return false;
}

void SheetSlot::Dispose() {
    if (current != nullptr) {
        const std::shared_ptr<Sheet> sheet = std::move(current);
        current.reset();
        sheet->Dispose();
    }
}

} // namespace Tessarine::Win::App
