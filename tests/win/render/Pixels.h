#pragma once
// Pixel helpers shared by the drawing tests.
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QString>

#include <cstdlib>

namespace TestPixels {

// The smallest rectangle holding every pixel that is not fully transparent.
inline QRect InkBounds(const QImage& image, QRect within = QRect()) {
    if (within.isNull()) {
        within = image.rect();
    }
    QRect bounds;
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// The ink of a text drawn in a font sized in pixels, which no DPI scales: what a 96-DPI device
// shows for that em size.
inline QRect ReferenceInk(const QString& family, int pixelSize, const QString& text) {
    QImage image(800, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QFont font(family);
    font.setPixelSize(pixelSize);
    font.setHintingPreference(QFont::PreferNoHinting);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(QPointF(20, 150), text);
    painter.end();
    return InkBounds(image);
}

// Premultiplied B, G, R, A of one pixel compared channel by channel with a tolerance.
inline bool Near(QRgb actual, QRgb expected, int tolerance) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance &&
           std::abs(qAlpha(actual) - qAlpha(expected)) <= tolerance;
}

} // namespace TestPixels
