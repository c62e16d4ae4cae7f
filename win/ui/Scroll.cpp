/*
 * Keeps a scroll offset within 0 … maxOffset and maps it to and from a thumb on the track last
 * given to Lay; Down, Move and Up turn a press into page steps or a thumb drag.
 */
#include "win/ui/Scroll.h"

#include <algorithm>

namespace Tessarine::Win::Ui {

void Scroll::SetMaxOffset(float max) {
    maxOffset = std::max(0.0f, max);
    // Shrinking the range pulls an offset beyond it back to the new end.
    offset = std::clamp(offset, 0.0f, maxOffset);
}

bool Scroll::MoveTo(float to) {
    const float moved = std::clamp(to, 0.0f, maxOffset);
    if (moved == offset) {
        return false;
    }
    offset = moved;
    return true;
}

void Scroll::Lay(const QRectF& bar, float visible) {
    track = bar;
    page = std::max(0.0f, visible);
    const float length = float(track.height());
    // A 200 DIP track, a page of 100 and 300 more content give 200 × 100 / 400 = 50; the min keeps
    // a track shorter than 24 from getting a longer thumb.
    const float total = page + maxOffset;
    // As much of the track as of the content shows.
    thumbLength = total > 0 ? std::clamp(length * page / total, std::min(MinThumbLength, length), length) : length;
}

QRectF Scroll::Thumb() const {
    const float travel = float(track.height()) - thumbLength;
    // With nothing to scroll the thumb sits at the track's top.
    const float along = maxOffset > 0 ? travel * offset / maxOffset : 0;
    return QRectF(track.x(), track.y() + along, track.width(), thumbLength);
}

void Scroll::Down(QPointF point) {
    grip.reset();
    if (maxOffset <= 0) {
        return;
    }
    const QRectF thumb = Thumb();
    if (point.y() < thumb.top()) {
        MoveTo(offset - page);
    } else if (point.y() >= thumb.bottom()) {
        MoveTo(offset + page);
    } else {
        grip = float(point.y() - thumb.top());
    }
}

void Scroll::Move(QPointF point) {
    const float travel = float(track.height()) - thumbLength;
    // Only a press that took the thumb drags, and a thumb filling the track has no travel to
    // divide by.
    if (!grip || travel <= 0) {
        return;
    }
    // The thumb's top goes where the pointer is less the grip, and the view as far along its range.
    MoveTo((float(point.y()) - *grip - float(track.y())) / travel * maxOffset);
}

void Scroll::Up(QPointF) { grip.reset(); }

} // namespace Tessarine::Win::Ui
