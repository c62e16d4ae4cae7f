#pragma once
// The left mouse button from press to release, over the window's UI and over the 3-D case: a
// press goes to a UI target of an earlier frame first, is swallowed by any other surface of the
// UI, and only then reaches the case. Past a small threshold a press becomes a drag: it flips
// through the case, turns the held disk, slides its shutter, carries it into the corner to be
// moved, or carries the lifted disk back into the case. A click on the held disk turns it over
// once the double-click time has passed without a second click.
//
// Points arrive in the window's pixels; the UI works in DIPs (pixels / Scale), the case in
// fractions of the scene rectangle. UI thread only.
#include "win/caddy/CaddyScene.h"
#include "win/ui/Ui.h"

#include <QPointF>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

namespace Tessarine::Win::App {

class Pointer {
public:
    using Action = std::function<void()>;

    // One left press that began on a drag-capable UI target or in the scene.
    struct Drag {
        int StartIndex = 0;
        // The pointer has passed the drag threshold.
        bool Moved = false;
        // A disk was in hand when the press began.
        bool Holding = false;
        bool OnShutter = false;
        // The press began on the disk lifted out for reordering.
        bool OnLifted = false;
        bool DoubleClick = false;
        QPointF Start; // pixels
        QPointF Last;  // pixels, at the previous move
    };

    // What the pointer needs of the window.
    struct Hooks {
        // Runs an action, turning a user-facing failure into an alert.
        std::function<void(const Action&)> Guard;
        std::function<void()> Invalidate;
        // A double click on the held disk's label.
        std::function<void()> EditLabel;
        // A double click on a UI target: the attachment row under the point opens.
        std::function<void(QPointF)> OpenHoveredAttachment;
        // The click-to-turn delay: start it (the double-click time), or stop it.
        std::function<void()> StartTurnTimer;
        std::function<void()> StopTurnTimer;
        // A press has become a drag.
        std::function<void()> Dragged;
    };

    // A drag starts this many DIPs × Scale from the press (so 6 pixels at scale 1, 13.5 at 1.5).
    static constexpr float DragThreshold = 6;
    // Pointer travel per disk when flipping through the case, DIPs.
    static constexpr float FlipStep = 34;

    Pointer(Ui::Ui& ui, Caddy::CaddyScene& scene, Hooks hooks);

    // DPI / 96, and the scene rectangle as last laid out (DIPs); the window keeps both current.
    float Scale = 1;
    QRectF SceneRect;

    void OnMouseDown(QPointF pixels, bool doubleClick);
    void OnMouseMove(QPointF pixels);
    void OnMouseUp(QPointF pixels);
    // The click-to-turn delay ran out: the held disk turns over.
    void OnTurnTimer();
    void CancelPendingTurn();
    // The pointer left the window: no hover remains.
    void OnLeave();

    // The point as fractions of the scene rectangle, 0 to 1 inside it.
    Scene::Vec2 ScenePoint(QPointF pixels) const;
    // Half-open, like every hit test of the UI.
    bool InScene(QPointF dips) const;

    const std::optional<Drag>& CurrentDrag() const { return drag; }
    const std::shared_ptr<const Ui::Ui::Target>& Pressed() const { return pressed; }
    bool TurnPending() const { return turnPending; }

private:
    bool Holding() const { return scene.Held().has_value(); }

    Ui::Ui& ui;
    Caddy::CaddyScene& scene;
    Hooks hooks;
    std::optional<Drag> drag;
    std::shared_ptr<const Ui::Ui::Target> pressed;
    bool turnPending = false;
};

} // namespace Tessarine::Win::App
