#pragma once
// The routines labels are made with: a fresh ruled label, pen segments, handwritten word blocks,
// the monospace band of the top-edge strip, pictures placed and turned, picture shrinking, and the
// conversions between stored label bytes and textures.
//
// A stored label is 320 × 320 pixels of R, G, B bytes, rows from the top (307,200 bytes): rows 0 to
// 57 are the back flap, 58 to 72 the top-edge strip, 73 to 319 the front. In memory labels and
// pictures are premultiplied B, G, R, A textures. Colours are 0xRRGGBB, drawn opaque.
// UI thread only: the font cache is shared without a lock.
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace Tessarine::Win::Scene {
class Texture;
}

namespace Tessarine::Win::Render {

class Canvas;

class LabelArt {
public:
    static constexpr int Side = 320;
    static constexpr size_t RgbBytes = size_t(Side) * Side * 3;
    static constexpr int TopEdgeTop = 58;
    static constexpr int TopEdgeRows = 15;
    static constexpr int FrontTop = TopEdgeTop + TopEdgeRows;
    // Word blocks wrap, and over-long words are squeezed, to this width.
    static constexpr double WordsWidth = 292;

    // Stored label bytes to a 320 × 320 texture (alpha 255); a short array leaves the rest
    // transparent, bytes beyond the label are ignored.
    static std::shared_ptr<Scene::Texture> FromRgb(std::span<const uint8_t> label);
    // A 320 × 320 texture to stored label bytes, colour as stored and alpha dropped (labels are
    // opaque). Throws std::invalid_argument for any other size.
    static std::vector<uint8_t> ToRgb(const Scene::Texture& texture);
    // An image of the texture's pixels that owns its copy.
    static QImage Bitmap(const Scene::Texture& texture);
    // An image over the texture's own bytes, valid while the texture lives and keeps its pixels.
    static QImage View(const Scene::Texture& texture);

    // Clears the canvas to the paper colour and draws the three writing rules of the front.
    static void FreshLabel(Canvas& canvas, uint32_t paper);
    // One straight pen stroke with round ends, 8 pixels wide when thick, else 3.2; a segment of
    // no length leaves a round dot.
    static void InkSegment(Canvas& canvas, QPointF from, QPointF to, uint32_t ink, bool thick);

    // Width and height of the block DrawWords draws: lines wrapped at WordsWidth, each line
    // round(size × 1.08) high, at least one line.
    static QSizeF Measure(const QString& text, float size);
    // A handwritten block centred on the point and turned by the angle (radians). Leaves the
    // painter's transform at identity.
    static void DrawWords(QPainter& painter, const QString& text, float size, uint32_t color,
                          QPointF centre, float angle);
    // The picture stretched to the size, centred on the point and turned by the angle, filtered
    // linearly. Leaves the painter's transform at identity.
    static void DrawPicture(QPainter& painter, const QImage& bitmap, QPointF centre, QSizeF size,
                            float angle);
    // Fills the top-edge strip with the band colour and writes the text in capitals across it.
    static void DrawBand(Canvas& canvas, const QString& text, uint32_t band, uint32_t textColor);
    // The longer side becomes largestSide and the shorter ⌊short × largestSide / long⌋, at least 1;
    // a texture that already fits is returned itself. Throws std::invalid_argument when
    // largestSide < 1.
    static std::shared_ptr<Scene::Texture> Downscale(const std::shared_ptr<Scene::Texture>& texture,
                                                     int largestSide);

    using WidthFunction = std::function<double(const QString&)>;
    // Greedy word wrapping: words are split at spaces only (runs of spaces collapse), and a word
    // wider than the maximum keeps a line of its own.
    static std::vector<QString> Lines(const QString& text, const WidthFunction& width, double maxWidth);
    // Rotation by the angle, then translation to the centre. The angle is reduced into −π..π, and
    // within a thousandth of a degree of a quarter turn the rotation is exact.
    static QTransform Turn(float angle, QPointF centre);

    // The handwriting family of word blocks.
    static QString HandFont();

    // How many fonts are kept for drawing and measuring, at most, and how many are kept now.
    static constexpr size_t FontsKept = 16;
    static size_t CachedFonts();

private:
    static QFont Format(const QString& family, float size, bool bold);
    static double Width(const QString& text, const QFont& font);
    // One line with its line box's top-left at (x, y) under the base transform; the transform is
    // left as set.
    static void DrawLine(QPainter& painter, const QString& text, const QFont& font, double x, double y,
                         double lineBox, double maxWidth, const QTransform& base);
};

} // namespace Tessarine::Win::Render
