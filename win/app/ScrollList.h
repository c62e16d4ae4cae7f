#pragma once
// A list of rows inside a sheet that may be taller than the card: it shows the part that fits,
// moves with the wheel and its scroll bar, and draws only the rows that can be seen, so a list of
// ten thousand rows costs a frame what a list of ten does. UI thread only.
#include "win/ui/Scroll.h"
#include "win/ui/Ui.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

namespace Tessarine::Win::App {

class ScrollList {
public:
    // How far one notch of the wheel (120 units) moves the list.
    static constexpr float NotchDips = 48;
    // The list never shrinks below this, however small the window.
    static constexpr float MinimumHeight = 60;
    // Between the rows and the scroll bar at their right.
    static constexpr float BarGap = 10;

    using RowHeight = std::function<float(size_t row)>;
    using DrawRow = std::function<void(size_t row, float top)>;

    // Draws the rows that fall inside (x, y, width, visible height), clipped to it, and gives the
    // height the list takes: all of it when it fits in available, else available (at least
    // MinimumHeight). Presses on the part of the card above and below the list, where hidden rows'
    // controls lie, are swallowed; controls registered after this call stay reachable there.
    float Draw(Ui::Ui& ui, float x, float y, float width, float available, size_t count, const RowHeight& heightOf,
               const DrawRow& draw);

    // The same for rows whose tops are known: tops holds each row's top from the list's top, then
    // the bottom of the last row (one more entry than there are rows). The rows in view are found
    // by halving, so a frame costs the same however many rows there are.
    float Draw(Ui::Ui& ui, float x, float y, float width, float available, std::span<const float> tops,
               const DrawRow& draw);

    // Moves the view by a wheel turn in DIPs (positive: towards the first row); true when it moved.
    bool Wheel(float dips);

    float Offset() const { return scroll->Offset(); }
    // How far the view can move: the rows' height less what shows, as the last Draw found it.
    float MaxOffset() const { return scroll->MaxOffset(); }

private:
    std::shared_ptr<Ui::Scroll> scroll = std::make_shared<Ui::Scroll>();
};

} // namespace Tessarine::Win::App
