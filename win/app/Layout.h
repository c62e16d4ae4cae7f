#pragma once
// Where the main window puts things, in DIPs: the toolbar across the top, the 3-D case below it,
// and, while a disk is in hand, the disk panel on the right.
#include <QRectF>
#include <QSizeF>
#include <QString>

namespace Tessarine::Win::App {

struct Layout {
    static constexpr float ToolbarHeight = 46;
    static constexpr float PanelShare = 0.4f;
    static constexpr float MinPanelWidth = 420;
    static constexpr float MaxPanelWidth = 560;

    QRectF Toolbar;
    QRectF Scene;
    QRectF Panel;

    // The panel's width: none while no disk is in hand, else 0.4 of the window within 420 … 560.
    static float PanelWidth(float windowWidth, bool holding);
    // Scene and panel never shrink below one DIP, so the camera's aspect stays defined.
    static Layout Of(QSizeF client, bool holding);

    // The line under the case that says what the pointer can do now.
    static QString Hint(bool holding, bool moving);
};

} // namespace Tessarine::Win::App
