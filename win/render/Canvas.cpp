/*
 * Keeps one Side × Side premultiplied ARGB image, paints textures onto it through its antialiasing
 * Painter, and copies it back out row by row into a new Texture.
 */
#include "win/render/Canvas.h"

#include "win/render/Fonts.h"
#include "win/render/LabelArt.h"
#include "win/scene/Texture.h"

#include <cstring>

namespace Tessarine::Win::Render {

Canvas::Canvas() : image(Side, Side, QImage::Format_ARGB32_Premultiplied) {
    Fonts::At96Dpi(image);
    // A new QImage's pixels are uninitialised, so the canvas starts out fully transparent here.
    image.fill(Qt::transparent);
}

// Delegating to the blank canvas first leaves whatever a short label does not cover transparent.
Canvas::Canvas(std::span<const uint8_t> label) : Canvas() {
    DrawTexture(*LabelArt::FromRgb(label));
}

void Canvas::DrawTexture(const Scene::Texture& texture) {
    Painter painter(*this);
    painter.drawImage(QPointF(0, 0), LabelArt::View(texture));
}

std::shared_ptr<Scene::Texture> Canvas::ToTexture() const {
    const size_t rowBytes = size_t(Side) * 4;
    std::vector<uint8_t> pixels(rowBytes * Side);
    // Copied per row because a QImage row may be padded beyond its pixels; Texture takes them
    // packed.
    for (int y = 0; y < Side; ++y) {
        std::memcpy(pixels.data() + rowBytes * size_t(y), image.constScanLine(y), rowBytes);
    }
    return std::make_shared<Scene::Texture>(Side, Side, std::move(pixels));
}

// The image goes through Fonts::At96Dpi before painting begins on it, just as the Canvas
// constructor does.
Canvas::Painter::Painter(QImage& image) : QPainter(&Fonts::At96Dpi(image)) {
    setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
}

} // namespace Tessarine::Win::Render
