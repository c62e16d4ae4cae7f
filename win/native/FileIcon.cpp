/*
 * Draws the program's diskette icon with QPainter on a 64-unit grid scaled to the requested size,
 * encodes it as PNG bytes, and writes those bytes into a folder. WriteInto renders at 256 pixels
 * and compares them with any file already there, so repeated calls leave an identical icon
 * untouched.
 */
#include "win/native/FileIcon.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSaveFile>

#include <system_error>

namespace Tessarine::Win::Native {

QImage FileIcon::Draw(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // For a size of 32 the factor is 0.5, so the grid's point 58 lands at pixel 29.
    painter.scale(size / 64.0, size / 64.0); // drawn on a 64-unit grid

    // The shell, with its cut corner at the top right.
    QPainterPath shell;
    shell.moveTo(8, 6);
    shell.lineTo(50, 6);
    shell.lineTo(58, 14);
    shell.lineTo(58, 56);
    shell.quadTo(58, 58, 56, 58);
    shell.lineTo(8, 58);
    shell.quadTo(6, 58, 6, 56);
    shell.lineTo(6, 8);
    shell.quadTo(6, 6, 8, 6);
    painter.fillPath(shell, QColor(0x1F, 0x4E, 0x8C));

    // The metal shutter and the window in it.
    painter.fillRect(QRectF(18, 6, 26, 18), QColor(0xC9, 0xCE, 0xD6));
    // Filled after the shutter, in the shell's colour, so it reads as an opening in it.
    painter.fillRect(QRectF(34, 9, 6, 12), QColor(0x1F, 0x4E, 0x8C));

    // The label with a few written lines.
    painter.setBrush(QColor(0xFA, 0xF7, 0xEE));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(12, 30, 40, 26), 2, 2);
    painter.setPen(QPen(QColor(0x0A, 0x6C, 0xD6), 1.6, Qt::SolidLine, Qt::RoundCap));
    for (double y : {37.0, 43.0, 49.0}) {
        // The last line stops at 36 rather than 48, shorter than the two above it.
        painter.drawLine(QPointF(16, y), QPointF(y == 49.0 ? 36 : 48, y));
    }
    painter.end();
    return image;
}

QByteArray FileIcon::Png(int size) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Draw(size).save(&buffer, "PNG");
    return bytes;
}

std::filesystem::path FileIcon::WriteInto(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    auto path = folder / FileName;
    QByteArray bytes = Png(256);
    QString name = QString::fromStdString(path.string());
    QFile existing(name);
    // The sizes are compared first, so a file of another length is never read whole.
    if (std::filesystem::is_regular_file(path) && existing.open(QIODevice::ReadOnly) && existing.size() == bytes.size() && existing.readAll() == bytes) {
        return path;
    }
    // QSaveFile writes beside the target and replaces it only on commit, so a reader never sees a
    // half-written icon.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw std::filesystem::filesystem_error("Could not write the file icon",
                                                path, std::make_error_code(std::errc::io_error));
    }
    return path;
}

} // namespace Tessarine::Win::Native
