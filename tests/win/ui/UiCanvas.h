#pragma once
// The toolkit over an overlay of its own, drawn frame by frame as the window draws: targets are
// registered in one frame and points are resolved against them once it is finished, as the window
// does.

#include "win/render/Overlay.h"
#include "win/ui/Theme.h"
#include "win/ui/Ui.h"

#include <QPointF>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>

namespace Tessarine::Win::Ui::Testing {

class UiCanvas {
public:
    // One frame of this size in DIPs: what `draw` registers; hit tests look at minLayer and above.
    void Frame(QSize size, const std::function<void()>& draw, int32_t minLayer = 0) {
        overlay.Begin(size);
        ui.BeginFrame();
        ui.MinLayer = minLayer;
        draw();
        ui.EndFrame();
        overlay.End();
    }
    // The same frame twice, as the window draws a frame and the one after it that changes nothing.
    void Frames(QSize size, const std::function<void()>& draw, int32_t minLayer = 0) {
        Frame(size, draw, minLayer);
        Frame(size, draw, minLayer);
    }
    // A left click as the window resolves it: the Click of the target at the point, the target held
    // for the call; false when there is no target there or it has no Click.
    bool ClickAt(QPointF point) {
        const std::shared_ptr<const Ui::Target> target = ui.TargetAt(point);
        if (target == nullptr || !target->Click) {
            return false;
        }
        target->Click();
        return true;
    }

    Render::Overlay overlay;
    Theme theme;
    Ui ui{overlay, theme};
};

} // namespace Tessarine::Win::Ui::Testing
