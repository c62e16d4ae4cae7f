#pragma once
// Contrast as the screen shows it: the strongest contrast that any pixel of an area of a picture
// makes with a colour. Over text, that is the contrast of the text's own colour where a stroke
// covers a whole pixel; across an edge, that of the edge's colour.
#include "win/render/Color.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QTextCursor>
#include <QTextEdit>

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

// Where a text box shows the characters from start to end of one line, in the pixels of a grab of
// its viewport.
inline QRect CharactersArea(QTextEdit& edit, int start, int end, qreal scale) {
    QTextCursor from(edit.document());
    from.setPosition(start);
    QTextCursor to(edit.document());
    to.setPosition(end);
    return QRectF(QPointF(edit.cursorRect(from).topLeft()) * scale, QPointF(edit.cursorRect(to).bottomLeft()) * scale)
        .toAlignedRect();
}

} // namespace Tessarine::Win::Native::Testing
