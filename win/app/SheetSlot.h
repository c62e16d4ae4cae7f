#pragma once
// The window's side of the sheets: the one open sheet, how it is opened, drawn as a card over a
// scrim, reached by Enter and Esc, and closed. The window owns one SheetSlot and forwards its
// SheetHost operations here. UI thread only.
#include "win/app/Sheet.h"

#include <QRectF>
#include <QSizeF>

#include <memory>
#include <vector>

namespace Tessarine::Win::App {

class SheetSlot {
public:
    // The sheet's layer: while a sheet is open nothing beneath it reacts.
    static constexpr int32_t Layer = 1;
    static constexpr float Margin = 24;
    static constexpr float WindowMargin = 40;
    static constexpr float MinTop = 20;
    static constexpr float Radius = 12;
    // Between the scrolled content and the bottom row held under it.
    static constexpr float HeldRowGap = 16;

    SheetSlot() = default;
    SheetSlot(const SheetSlot&) = delete;
    SheetSlot& operator=(const SheetSlot&) = delete;
    ~SheetSlot();

    const std::shared_ptr<Sheet>& Current() const { return current; }
    bool IsOpen() const { return current != nullptr; }
    // The sheets that stepped aside for the open one, the latest last.
    const std::vector<std::shared_ptr<Sheet>>& Aside() const { return aside; }

    // Closes the open sheet, and those that stepped aside for it, then makes this one current. A
    // sheet already disposed cannot be shown again; opening the open sheet once more changes
    // nothing.
    void Open(std::shared_ptr<Sheet> sheet);
    // Makes this sheet current in place of the open one, which steps aside as it stands (its text
    // fields hidden, nothing disposed) and is current again once this one closes.
    void OpenOver(std::shared_ptr<Sheet> sheet);
    // Closes and disposes the sheet when it is the open one, and the one that stepped aside for it
    // comes back; or when it is one that stepped aside, it goes from there. True when it was either.
    bool Close(const Sheet* sheet);
    // Esc and Enter for the open sheet; false when no sheet is open.
    bool Cancel();
    bool Enter();
    // The wheel for the open sheet: its own list first, else its whole content; true when either
    // moved.
    bool Wheel(float dips);

    // The card for a sheet of the given width and content height in a window of this size (DIPs):
    // at most the window less 40 each way, 20 above the centre but never closer than 20 to the top.
    static QRectF CardRect(float sheetWidth, float sheetHeight, QSizeF window);
    // Draws the scrim, the card and the sheet on the sheet layer; true when the sheet measured a
    // new height, so that another frame must follow with a card that fits. Content taller than the
    // card can be shows scrolled, clipped to the card above its bottom row, which stays in view.
    bool Draw(Ui::Ui& ui, QSizeF window);

    // The window goes: the open sheet is disposed without closing through the host.
    void Dispose();

private:
    // Draws the sheet's content moved up by its scroll offset, clipped to the card above the held
    // bottom row; gives the height it measured.
    float DrawScrolled(Ui::Ui& ui, Sheet& sheet, const QRectF& card);

    std::shared_ptr<Sheet> current;
    std::vector<std::shared_ptr<Sheet>> aside;
};

} // namespace Tessarine::Win::App
