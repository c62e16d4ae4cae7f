#pragma once
// Contrast as the screen shows it: the strongest contrast that any pixel of an area of a picture
// makes with a colour. Over text, that is the contrast of the text's own colour where a stroke
// covers a whole pixel; across an edge, that of the edge's colour.
#include "win/native/RichBox.h"
#include "win/render/Color.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <functional>

namespace Tessarine::Win::Native::Testing {

inline float StrongestContrast(
    const QImage& picture, const QRect& area, const Render::Color& behind,
    const std::function<bool(QColor)>& counts = [](QColor) { return true; }) {
    float best = 1;
    const QRect inside = area.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            if (counts(pixel)) {
                best = std::max(best, Render::ContrastRatio(Render::Color::FromQColor(pixel), behind));
            }
        }
    }
    return best;
}

// Where the README box shows the characters from start to end of one line, in the pixels of a grab
// of its viewport.
inline QRect CharactersArea(RichBox& box, int start, int end, qreal scale) {
    return QRectF(QPointF(box.CaretRect(start).topLeft()) * scale, QPointF(box.CaretRect(end).bottomLeft()) * scale)
        .toAlignedRect();
}

} // namespace Tessarine::Win::Native::Testing
