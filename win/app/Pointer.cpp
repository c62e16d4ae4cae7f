/*
 * Routes each left-button press, move and release either to a UI target or to the 3-D case. A
 * press first asks the UI for a target; if one is found, it is kept in pressed for the rest of the
 * gesture. A press that finds no target, lands off the UI and falls inside the scene rectangle
 * opens a Drag recording what the press began on. Moves hand the press to a Press handler or, once
 * past the threshold, turn it into a case drag. Release settles the gesture; a plain click on the
 * held disk arms the turn timer, which OnTurnTimer or CancelPendingTurn ends.
 */
#include "win/app/Pointer.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace Tessarine::Win::App {

Pointer::Pointer(Ui::Ui& ui, Caddy::CaddyScene& scene, Hooks hooks) : ui(ui), scene(scene), hooks(std::move(hooks)) {}

Scene::Vec2 Pointer::ScenePoint(QPointF pixels) const {
    // Pixels become DIPs, then fractions of the scene. At Scale 1.5, pixel x 300 is 200 DIPs; with
    // SceneRect x 100 and width 400 that gives 0.25.
    const QPointF dips = pixels / Scale;
    return {float((dips.x() - SceneRect.x()) / SceneRect.width()),
            float((dips.y() - SceneRect.y()) / SceneRect.height())};
}

bool Pointer::InScene(QPointF dips) const { return Ui::Ui::InRect(SceneRect, dips); }

void Pointer::OnMouseDown(QPointF pixels, bool doubleClick) {
    const QPointF pos = pixels / Scale;
    ui.Mouse = pos;
    if (auto target = ui.TargetAt(pos)) {
        pressed = target;
        // A target with a Press handler takes the whole gesture and never gets a Drag.
        if (target->Press) {
            hooks.Guard([&] { target->Press->Down(pos); });
            hooks.Invalidate();
            return;
        }
        if (target->DragStart) {
            drag = Drag{.DoubleClick = doubleClick, .Start = pixels, .Last = pixels};
        }
        // A double click on a target still inside its area asks to open the attachment row under
        // the point.
        if (doubleClick && Ui::Ui::InRect(target->Area, pos) && hooks.OpenHoveredAttachment) {
            hooks.OpenHoveredAttachment(pos);
        }
        return;
    }
    // Any other part of the UI swallows the press, as does a point outside the scene.
    if (ui.IsOverUi(pos) || !InScene(pos)) {
        return;
    }
    const Scene::Vec2 point = ScenePoint(pixels);
    const bool holding = Holding();
    // Grabbing marks the shutter as dragged, so it is asked only when a disk is in hand.
    const bool onShutter = holding && scene.GrabShutter(point);
    const bool onLifted = !holding && scene.IsOverLifted(point);
    // StartIndex lets a flip be counted from where the press began, not from the disk shown at
    // each move.
    drag = Drag{.StartIndex = scene.FrontIndex(),
                .Holding = holding,
                .OnShutter = onShutter,
                .OnLifted = onLifted,
                .DoubleClick = doubleClick,
                .Start = pixels,
                .Last = pixels};
}

void Pointer::OnMouseMove(QPointF pixels) {
    const QPointF pos = pixels / Scale;
    const auto before = ui.TargetAt(ui.Mouse);
    ui.Mouse = pos;
    const auto after = ui.TargetAt(pos);
    // Redraws only when the hovered target changes. Two distinct pointers that compare equal as
    // targets count as no change.
    if (before != after && (before == nullptr || after == nullptr || !(*before == *after))) {
        hooks.Invalidate();
    }
    if (pressed != nullptr && pressed->Press) {
        const auto target = pressed;
        hooks.Guard([&] { target->Press->Move(pos); });
        hooks.Invalidate();
        return;
    }
    if (!drag) {
        return;
    }
    const QPointF delta = (pixels - drag->Start) / Scale;
    // The delta is in DIPs and is compared with DragThreshold × Scale. At Scale 1.5 that is 9
    // DIPs, or 13.5 pixels.
    if (!drag->Moved && QLineF(QPointF(), delta).length() < DragThreshold * Scale) {
        return;
    }
    const bool firstMove = !drag->Moved;
    drag->Moved = true;
    if (firstMove && hooks.Dragged) {
        hooks.Dragged();
    }

    if (pressed != nullptr && pressed->DragStart) {
        if (firstMove) {
            // The press ends here: what the drag starts (a drag out of the window) runs its own loop.
            const auto target = std::move(pressed);
            pressed.reset();
            drag.reset();
            target->DragStart(pos);
        }
        return;
    }
    if (pressed != nullptr) {
        return; // a press on a plain button does not drag the case
    }

    const Scene::Vec2 point = ScenePoint(pixels);
    if (drag->OnLifted) {
        scene.DragLifted(point);
    } else if (drag->OnShutter) {
        // The shutter moves by the horizontal pixel step since the previous move, measured against
        // the scene's height in pixels.
        scene.DragShutter(float(pixels.x() - drag->Last.x()), float(SceneRect.height() * Scale));
    } else if (drag->Holding) {
        const bool inHand = Caddy::CaddyScene::IsInHandArea(point);
        scene.SetInHand(inHand);
        if (!inHand) {
            const QPointF step = (pixels - drag->Last) / Scale;
            scene.TurnHeld(float(step.x()), float(step.y()));
        }
    } else {
        // Down or to the left moves on to higher indexes.
        const double travel = std::abs(delta.y()) > std::abs(delta.x()) ? delta.y() : -delta.x();
        // Each FlipStep of travel moves one index, truncated toward zero. For example, 80 DIPs
        // gives 2, and from StartIndex 3 that is 5. The result is clamped to 0 through LastIndex,
        // and to 0 alone when LastIndex is negative.
        const int index =
            std::clamp(int(std::trunc(travel / FlipStep)) + drag->StartIndex, 0, std::max(0, scene.LastIndex()));
        if (index != scene.FrontIndex()) {
            scene.FlipTo(index);
        }
    }
    // Last is updated only after the step is used, so the turn and shutter steps stay relative to
    // the previous move.
    drag->Last = pixels;
    hooks.Invalidate();
}

void Pointer::OnMouseUp(QPointF pixels) {
    const QPointF pos = pixels / Scale;
    if (pressed != nullptr) {
        const auto target = std::move(pressed);
        pressed.reset();
        drag.reset();
        if (target->Press) {
            hooks.Guard([&] { target->Press->Up(pos); });
        } else if (target->Click && Ui::Ui::InRect(target->Area, pos)) {
            hooks.Guard(target->Click);
        }
        hooks.Invalidate();
        return;
    }
    if (!drag) {
        return;
    }
    // The drag is copied before it is reset, so the steps below read its final state.
    const Drag ended = *drag;
    drag.reset();
    if (ended.OnShutter) {
        scene.ReleaseShutter();
    }
    hooks.Invalidate();
    // A disk released in the hand area is lifted out, and the release goes no further.
    if (scene.InHand()) {
        scene.LiftHeld();
        return;
    }
    const Scene::Vec2 point = ScenePoint(pixels);
    if (ended.OnLifted) {
        if (ended.Moved) {
            scene.DropLifted(point);
        }
        return;
    }
    // A drag that moved, whether flipping or turning, ends without a click.
    if (ended.Moved) {
        return;
    }
    if (!Holding() || !scene.IsOverHeld(point)) {
        scene.Click(point);
        return;
    }
    // A second click cancels any turn still waiting, so a double click never turns the disk.
    CancelPendingTurn();
    if (ended.DoubleClick) {
        if (scene.IsOverHeldLabel(point) && hooks.EditLabel) {
            hooks.EditLabel();
        }
        return;
    }
    // The turn waits for the timer, which is started with the double-click time, so a second click
    // can still cancel it.
    turnPending = true;
    hooks.StartTurnTimer();
}

void Pointer::OnTurnTimer() {
    CancelPendingTurn();
    scene.TurnOver();
    hooks.Invalidate();
}

void Pointer::CancelPendingTurn() {
    if (turnPending) {
        turnPending = false;
        hooks.StopTurnTimer();
    }
}

void Pointer::OnLeave() {
    // Puts the UI's mouse point at (-1, -1), so the next hover test starts from there, and
    // redraws.
    ui.Mouse = QPointF(-1, -1);
    hooks.Invalidate();
}

} // namespace Tessarine::Win::App
