/*
 * Works out the main window's rectangles from its client size and whether a disk is in hand, and
 * picks the hint line's words. The toolbar and the scene take the full width while no disk is
 * held.
 */
#include "win/app/Layout.h"

#include <algorithm>

namespace Tessarine::Win::App {

float Layout::PanelWidth(float windowWidth, bool holding) {
    // For a 1000-DIP window, 0.4 gives 400, which is raised to 420; for 1600 DIPs, 640 is lowered
    // to 560.
    return holding ? std::clamp(PanelShare * windowWidth, MinPanelWidth, MaxPanelWidth) : 0;
}

Layout Layout::Of(QSizeF client, bool holding) {
    const float width = float(client.width());
    const float height = float(client.height());
    const float panel = PanelWidth(width, holding);
    // The panel sits flush against the right edge. With no disk in hand its width is zero, so the
    // scene fills the whole width.
    return Layout{
        QRectF(0, 0, width, ToolbarHeight),
        QRectF(0, ToolbarHeight, std::max(1.0f, width - panel), std::max(1.0f, height - ToolbarHeight)),
        QRectF(width - panel, ToolbarHeight, panel, height - ToolbarHeight),
    };
}

// Holding is checked first, so a disk in hand wins over moving.
QString Layout::Hint(bool holding, bool moving) {
    if (holding) {
        return u"Drag to turn it, or into the top right corner to move it. Drag the shutter to slide it open. "
               u"Click it to turn it over, anywhere else to put it back."_qs;
    }
    if (moving) {
        return u"Flip to where it should go, then drag it from the corner into the case. Or take out another "
               u"disk and it goes back where it was."_qs;
    }
    return u"Drag across the case to flip through it. Click a disk to take it out."_qs;
}

} // namespace Tessarine::Win::App
