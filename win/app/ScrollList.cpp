#include "win/app/ScrollList.h"

#include "win/render/Overlay.h"

#include <QRectF>

#include <algorithm>
#include <vector>

namespace Tessarine::Win::App {

namespace {

// Far enough to cover any card around the list.
constexpr float CoverReach = 100000;

} // namespace

float ScrollList::Draw(Ui::Ui& ui, float x, float y, float width, float available, size_t count,
                       const RowHeight& heightOf, const DrawRow& draw) {
    std::vector<float> tops(count + 1, 0);
    for (size_t row = 0; row < count; ++row) {
        tops[row + 1] = tops[row] + heightOf(row);
    }
    return Draw(ui, x, y, width, available, tops, draw);
}

float ScrollList::Draw(Ui::Ui& ui, float x, float y, float width, float available, std::span<const float> tops,
                       const DrawRow& draw) {
    const size_t count = tops.empty() ? 0 : tops.size() - 1;
    const float total = count == 0 ? 0 : tops.back();
    const float visible = std::min(total, std::max(available, MinimumHeight));
    scroll->SetMaxOffset(total - visible);
    if (total <= 0) {
        return 0;
    }

    Render::Overlay& overlay = ui.GetOverlay();
    const float offset = scroll->Offset();
    const bool scrolls = scroll->MaxOffset() > 0;
    if (scrolls) {
        const float side = BarGap + Ui::Ui::ScrollBarWidth;
        overlay.PushClip(QRectF(x - side, y, width + 2 * side, visible));
    }
    // The first row whose bottom lies below the view's top.
    size_t row = size_t(std::upper_bound(tops.begin() + 1, tops.end(), offset) - (tops.begin() + 1));
    for (; row < count && tops[row] < offset + visible; ++row) {
        draw(row, y + tops[row] - offset);
    }
    if (scrolls) {
        overlay.PopClip();
        // Rows cut off at the edges still registered their controls: the card beyond the list
        // takes presses there instead.
        ui.Add(QRectF(x - CoverReach, y - CoverReach, width + 2 * CoverReach, CoverReach));
        ui.Add(QRectF(x - CoverReach, y + visible, width + 2 * CoverReach, CoverReach));
        ui.ScrollBar(QRectF(x + width + BarGap, y, Ui::Ui::ScrollBarWidth, visible), visible, scroll);
    }
    return visible;
}

bool ScrollList::Wheel(float dips) { return scroll->Wheel(dips); }

} // namespace Tessarine::Win::App
