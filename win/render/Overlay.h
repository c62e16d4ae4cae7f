#pragma once
// Everything 2-D drawn over the 3-D picture: toolbar, panels, sheets, the label preview. The overlay
// paints into a premultiplied image the size of the back buffer, transparent at the start of each
// frame; the renderer then blends Target() over the 3-D frame with (ONE, ONE_MINUS_SRC_ALPHA) and
// forces alpha to 1. Rectangles are (x, y, width, height) in device-independent pixels; the
// painter scales them by Scale. UI thread only.
#include "win/render/Color.h"
#include "win/render/Fonts.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QTransform>

#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace Tessarine::Win::Scene {
class Texture;
}

namespace Tessarine::Win::Render {

enum class TextAlign { Leading, Trailing, Center, Justified };
enum class ParagraphAlign { Near, Far, Center };
// Dashed: dashes of 4 and gaps of 3 stroke widths, flat caps, mitred joins.
enum class Stroke { Solid, Dashed };

class Overlay {
public:
    // One DIP is Scale pixels of the target; the main window sets it from the screen.
    float Scale = 1;

    // Starts a frame on a target of the back buffer's size in pixels: the image is kept while the
    // size stays, made anew when it changes, and cleared to transparent either way.
    void Begin(QSize backBufferPixels);
    // Ends the frame's drawing; Target() then holds the finished overlay. A frame that came out
    // the same as the one before leaves Target() untouched, its cacheKey included, so the renderer
    // does not upload it again; one that differs is copied over only where it differs.
    void End();

    // How Target() came to differ from its state before: the cacheKey it had then, and the
    // rectangle (pixels) outside which it is still the same. Whoever holds a copy of that state,
    // as the renderer does on the GPU, need only take the rectangle again.
    struct Change {
        qint64 From = 0;
        QRect Rect;
    };
    // The change of the last frame that differed from the one before it; none before such a frame
    // or after the target was made anew.
    std::optional<Change> LastChange() const { return lastChange; }
    bool Drawing() const { return painter.isActive(); }
    // Drops the target image (before a resize, or to free it while minimised).
    void ReleaseTarget();
    // What the renderer composites over the 3-D frame: premultiplied B, G, R, A. While a frame is
    // drawn, the image being drawn.
    const QImage& Target() const { return Drawing() ? back : target; }

    // The painter of the frame, for drawing the helpers below do not cover. Its clip is managed by
    // PushClip/PopClip and its transform by SetTransform: callers must not save() and restore()
    // across those.
    QPainter& Painter();

    // The DIP transform applied before the scale (identity at Begin).
    QTransform Transform() const { return transform; }
    void SetTransform(const QTransform& dipTransform);
    // Axis-aligned, pixel-snapped clip in DIPs under the current transform; nests.
    void PushClip(const QRectF& rect);
    void PopClip();

    // The interface font (Fonts::Ui) at a size and weight, cached.
    QFont TextFormat(float size, int weight);
    // Wraps at word boundaries (inside a word when it alone is too wide), aligns each line in the
    // width and the block in the height; text taller than the rectangle is not clipped.
    void DrawText(const QString& text, const QRectF& rect, float size, Color color, int weight = 400,
                  TextAlign align = TextAlign::Leading, ParagraphAlign paragraph = ParagraphAlign::Near);
    // Widest line, trailing spaces included, laid out 4000 wide.
    float TextWidth(const QString& text, float size, int weight = 400);
    // Height of the block wrapped at the width.
    float TextHeight(const QString& text, float size, float width, int weight = 400);

    // A text as a frame drew it: its rectangle in DIPs and its colour.
    struct DrawnText {
        QString Text;
        QRectF Rect;
        Color Colour;
    };
    // While on, the texts of each frame are kept in drawing order, so that tests can read back what
    // the window wrote where; off in the program, which then keeps nothing.
    bool RecordTexts = false;
    // The texts of the last finished frame, while RecordTexts is on.
    const std::vector<DrawnText>& DrawnTexts() const { return drawnTexts; }

    // One icon glyph (a code point of Render::Icon) centred in the rectangle.
    void DrawIcon(char32_t glyph, const QRectF& rect, float size, Color color);
    static bool FontExists(const QString& family);

    // The texture (premultiplied) stretched into the destination with linear filtering; source is
    // in texture pixels, the whole texture when absent. The texture's current pixels are drawn:
    // nothing is kept from one call to the next.
    void DrawTexture(const Scene::Texture& texture, const QRectF& destination,
                     std::optional<QRectF> source = std::nullopt, float opacity = 1);

    // A picture taken of the screen's own pixels (a control's grab), pixel for pixel with its top
    // left corner on the pixel nearest to the point (DIPs), as the control itself shows there.
    void DrawPixels(const QPixmap& picture, QPointF topLeft);

    void FillRect(const QRectF& rect, Color color);
    void FillRoundedRect(const QRectF& rect, float radius, Color color);
    void DrawRoundedRect(const QRectF& rect, float radius, Color color, float strokeWidth);
    // The edge of a control: a line about one DIP wide just inside the rectangle, on whole pixels
    // at any scale, so that it shows in its full colour rather than spread over two pale pixels.
    void DrawOutline(const QRectF& rect, float radius, Color color);
    void DrawLine(QPointF from, QPointF to, Color color, float strokeWidth, Stroke stroke = Stroke::Solid);
    static QPen Pen(Color color, float strokeWidth, Stroke stroke = Stroke::Solid);

private:
    QFont Format(const QString& family, float size, int weight);
    // The smallest rectangle outside which two images of one size and format are the same; empty
    // when they are the same everywhere.
    static QRect ChangedRect(const QImage& a, const QImage& b);
    void ApplyClip();

    // Target() is the last finished frame; a frame is drawn into back and copied over when it differs.
    QImage target;
    QImage back;
    std::optional<Change> lastChange;
    QPainter painter;
    QTransform transform;
    std::vector<QRect> clips; // in target pixels, each inside the one before
    std::vector<DrawnText> drawingTexts;
    std::vector<DrawnText> drawnTexts;
    std::map<std::tuple<QString, int, float>, QFont> formats;
};

} // namespace Tessarine::Win::Render
