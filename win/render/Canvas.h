#pragma once
// The 320 × 320 off-screen surface labels are drawn on: premultiplied B, G, R, A, the layout of a
// Texture, so reading it back is one copy. One pixel of the canvas is one label pixel.
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <memory>
#include <span>

namespace Tessarine::Win::Scene {
class Texture;
}

namespace Tessarine::Win::Render {

class Canvas {
public:
    static constexpr int Side = 320;

    // Fully transparent.
    Canvas();
    // Painted with a stored label (R, G, B bytes; a short array leaves the rest transparent).
    explicit Canvas(std::span<const uint8_t> label);

    // Draws the texture over the canvas at (0, 0), pixel for pixel, blending source over.
    void DrawTexture(const Scene::Texture& texture);
    // A new 320 × 320 texture of the canvas as drawn (premultiplied).
    std::shared_ptr<Scene::Texture> ToTexture() const;

    // The surface itself, for drawing through a Canvas::Painter or reading pixels.
    QImage& Image() { return image; }
    const QImage& Image() const { return image; }

    // A painter on a canvas (or any label-sized image) with the antialiasing every label routine
    // assumes; drawing ends when it goes out of scope.
    class Painter : public QPainter {
    public:
        explicit Painter(Canvas& canvas) : Painter(canvas.Image()) {}
        explicit Painter(QImage& image);
    };

private:
    QImage image;
};

} // namespace Tessarine::Win::Render
