#pragma once
// Where one scrolled view stands: how far its content is moved up, and how far it can be. The view's
// owner keeps one from frame to frame, tells it the range while laying the view out and draws the
// content moved up by Offset; Ui::ScrollBar draws the view's bar and hands the bar's presses here,
// so that every scrolled list of the window answers the mouse the same way: the thumb follows a
// drag, and a press on the track beside it moves by one page towards the pointer.
//
// Held by a shared pointer: the bar's target keeps it, so a press still under way when its view
// has gone (a sheet closed meanwhile) moves nothing that is gone. UI thread only.
#include "win/ui/Ui.h"

#include <QPointF>
#include <QRectF>

#include <optional>

namespace Tessarine::Win::Ui {

class Scroll final : public Ui::IPress {
public:
    // However little of the content shows, the thumb stays long enough to take with the pointer.
    static constexpr float MinThumbLength = 24;

    float Offset() const { return offset; }
    float MaxOffset() const { return maxOffset; }

    // The range as the owner lays the view out now: the content's height less what shows. The
    // offset is kept within it.
    void SetMaxOffset(float max);
    // Moves the view, kept within 0 … MaxOffset; true when it moved.
    bool MoveTo(float to);
    // A turn of the wheel in DIPs, positive towards the top; true when the view moved.
    bool Wheel(float dips) { return MoveTo(offset - dips); }

    // The bar as Ui::ScrollBar lays it out: its track, and the height of the view (one page).
    void Lay(const QRectF& track, float visible);
    // The thumb within the track laid out last, where the offset puts it now.
    QRectF Thumb() const;
    // The track laid out last, and how far a press on it moves the view: the view's height.
    const QRectF& Track() const { return track; }
    float Page() const { return page; }

    // The press on the bar: on the thumb it takes the thumb, which then follows the pointer; on the
    // track above or below it, the view moves by a page that way.
    void Down(QPointF point) override;
    void Move(QPointF point) override;
    void Up(QPointF point) override;

private:
    float offset = 0;
    float maxOffset = 0;
    QRectF track;
    float page = 0;
    float thumbLength = 0;
    // While the thumb is held: how far below its top the pointer took it.
    std::optional<float> grip;
};

} // namespace Tessarine::Win::Ui
