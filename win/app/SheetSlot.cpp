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
// Far enough to cover any window around the card.
constexpr float CoverReach = 100000;
// The scroll bar stands this far in from the card's right edge and the shown part's ends.
constexpr float BarInset = 10;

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
    // Each close brings back the sheet that stepped aside for the one closed, which goes next.
    while (current != nullptr) {
        Close(current.get());
    }
    current = std::move(sheet);
}

void SheetSlot::OpenOver(std::shared_ptr<Sheet> sheet) {
    if (current == nullptr || sheet == current) {
        Open(std::move(sheet));
        return;
    }
    if (sheet == nullptr || sheet->Disposed()) {
        throw std::invalid_argument("SheetSlot::OpenOver needs a sheet that can be shown");
    }
    current->HideFields();
    aside.push_back(std::move(current));
    current = std::move(sheet);
}

bool SheetSlot::Close(const Sheet* sheet) {
    if (sheet == nullptr) {
        return false;
    }
    std::shared_ptr<Sheet> closing;
    if (sheet == current.get()) {
        // Replaced before Dispose runs, so that whatever Dispose sets off finds the sheet gone;
        // the sheet itself lives on while the caller (often the sheet's own action) still holds it.
        closing = std::move(current);
        current.reset();
        if (!aside.empty()) {
            current = std::move(aside.back());
            aside.pop_back();
        }
    } else {
        const auto found = std::find_if(aside.begin(), aside.end(),
                                        [sheet](const std::shared_ptr<Sheet>& waiting) { return waiting.get() == sheet; });
        if (found == aside.end()) {
            return false;
        }
        closing = std::move(*found);
        aside.erase(found);
    }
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
    return sheet != nullptr && (sheet->Wheel(dips) || sheet->ScrollBy(dips));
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
    float measured = 0;
    if (sheet->Height > float(card.height()) - 2 * Margin + HeightTolerance) {
        measured = DrawScrolled(ui, *sheet, card);
    } else {
        sheet->scroll->SetMaxOffset(0);
        measured = sheet->Draw(ui, float(card.x()) + Margin, float(card.y()) + Margin, float(card.width()) - 2 * Margin);
        sheet->ShowFieldsOnly(std::nullopt);
    }
    if (std::abs(measured - sheet->Height) > HeightTolerance) {
        sheet->Height = measured;
        return true;
    }
    return false;
}

float SheetSlot::DrawScrolled(Ui::Ui& ui, Sheet& sheet, const QRectF& card) {
    Render::Overlay& overlay = ui.GetOverlay();
    const QRectF content = card.adjusted(Margin, Margin, -Margin, -Margin);
    const float rowTop = float(content.bottom()) - Sheet::ButtonHeight;
    // The content slides under the card's top edge and stops short of the row held at its foot.
    const QRectF shown(card.left(), card.top() + 1, card.width(), rowTop - HeldRowGap - card.top() - 1);
    // Everything above the bottom row (its own gap to the row included) must come into view.
    const float visible = rowTop - HeldRowGap - float(content.top());
    sheet.scroll->SetMaxOffset(sheet.Height - Sheet::ButtonHeight - visible);

    overlay.PushClip(shown);
    sheet.holdRow = true;
    sheet.heldRow.reset();
    float measured = 0;
    try {
        measured =
            sheet.Draw(ui, float(content.x()), float(content.y()) - sheet.scroll->Offset(), float(content.width()));
    } catch (...) {
        sheet.holdRow = false;
        overlay.PopClip();
        throw;
    }
    sheet.holdRow = false;
    overlay.PopClip();
    sheet.ShowFieldsOnly(shown);

    // The controls of the part scrolled out of sight still registered their areas: the card beyond
    // the shown part takes presses there instead.
    ui.Add(QRectF(-CoverReach, shown.top() - CoverReach, 2 * CoverReach, CoverReach));
    ui.Add(QRectF(-CoverReach, shown.bottom(), 2 * CoverReach, CoverReach));

    ui.ScrollBar(QRectF(card.right() - BarInset - Ui::Ui::ScrollBarWidth, shown.top() + BarInset,
                        Ui::Ui::ScrollBarWidth, shown.height() - 2 * BarInset),
                 visible, sheet.scroll);
    ui.Separator(float(content.left()), rowTop - HeldRowGap / 2, float(content.width()));
    sheet.DrawHeldRow(ui, rowTop);
    return measured;
}

void SheetSlot::Dispose() {
    std::vector<std::shared_ptr<Sheet>> going = std::move(aside);
    aside.clear();
    if (current != nullptr) {
        going.push_back(std::move(current));
        current.reset();
    }
    for (const auto& sheet : going) {
        sheet->Dispose();
    }
}

} // namespace Tessarine::Win::App
