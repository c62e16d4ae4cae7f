/*
 * Paints the 2-D layer into an off-screen premultiplied image between Begin and End, through one
 * QPainter whose world transform is the caller's DIP transform followed by Scale. End compares the
 * finished back image with the kept target and copies only the rectangle that differs, recording
 * the target's earlier cacheKey with it. While its size holds, Target() therefore stays the same
 * image. Clips are kept as a stack of pixel rectangles and set with the transform briefly cleared,
 * and fonts are cached per family, weight and size. Drawing and measuring text share one line
 * layout, and every drawing call goes through Painter(), which throws outside a frame.
 */
#include "win/render/Overlay.h"

#include "win/render/Fonts.h"
#include "win/render/LabelArt.h"
#include "win/scene/Texture.h"

#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Tessarine::Win::Render {

namespace {

// Paragraph ends as the text boxes deliver them (CR LF, CR, LF, U+2029) become line separators,
// which QTextLayout breaks at.
QString WithLineSeparators(QString text) {
    // CR LF is replaced before lone CR and LF; otherwise each pair would become two separators and
    // leave an empty line between.
    text.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    text.replace(QChar('\r'), QChar::LineSeparator);
    text.replace(QChar('\n'), QChar::LineSeparator);
    text.replace(QChar::ParagraphSeparator, QChar::LineSeparator);
    return text;
}

Qt::Alignment ToQt(TextAlign align) {
    switch (align) {
    case TextAlign::Trailing: return Qt::AlignRight;
    case TextAlign::Center: return Qt::AlignHCenter;
    case TextAlign::Justified: return Qt::AlignJustify;
    // Leading falls through to the final return, so left alignment is also what any other value
    // gets.
    case TextAlign::Leading: break;
    }
    return Qt::AlignLeft;
}

// Lays the text out in lines of the given width, one under the other from y 0, line gaps
// included as a text box spaces them. Returns the height of the block.
qreal LayOut(QTextLayout& layout, qreal width, Qt::Alignment align) {
    QTextOption option(align);
    // Breaking inside a word happens only when one word alone is wider than the line.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // With leading included, each line's height adds the font's leading, and y advances by
        // that height, so stacked lines keep the gaps of a text box.
        line.setLeadingIncluded(true);
        // A negative width, from a rectangle too small for its content, is clamped to 0 before
        // reaching the layout.
        line.setLineWidth(std::max<qreal>(0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

} // namespace

void Overlay::Begin(QSize backBufferPixels) {
    if (Drawing()) {
        throw std::logic_error("Overlay::Begin called while a frame is being drawn");
    }
    // A zero or negative size becomes 1 × 1, so the painter is always begun on a real image.
    backBufferPixels = backBufferPixels.expandedTo(QSize(1, 1));
    drawingTexts.clear();
    if (back.size() != backBufferPixels) {
        back = QImage(backBufferPixels, QImage::Format_ARGB32_Premultiplied);
        Fonts::At96Dpi(back);
    }
    // The same buffer is reused across frames, so it must be cleared each time.
    back.fill(Qt::transparent);
    painter.begin(&back);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                           QPainter::SmoothPixmapTransform);
    clips.clear();
    // SetTransform goes through Painter(), so it must come after painter.begin; it also puts Scale
    // on the painter before the first drawing call.
    SetTransform(QTransform());
}

void Overlay::End() {
    if (Drawing()) {
        painter.end();
        drawnTexts = std::move(drawingTexts);
        // A moved-from vector is only valid, not certainly empty; clearing it starts the next
        // frame's list from nothing.
        drawingTexts.clear();
        // Copied rather than swapped: Target() stays the one image while its size stays.
        if (target.size() != back.size() || target.format() != back.format()) {
            target = back.copy();
            lastChange.reset();
        } else if (const QRect changed = ChangedRect(back, target); !changed.isEmpty()) {
            // The key is read before writing, since writing through scanLine can give the image a
            // new cacheKey.
            const qint64 from = target.cacheKey();
            const size_t bytes = size_t(changed.width()) * 4;
            for (int y = changed.top(); y <= changed.bottom(); ++y) {
                std::memcpy(target.scanLine(y) + size_t(changed.left()) * 4,
                            back.constScanLine(y) + size_t(changed.left()) * 4, bytes);
            }
            lastChange = Change{from, changed};
        }
    }
    // This runs on every path, including an End with no frame open.
    clips.clear();
}

void Overlay::ReleaseTarget() {
    // The painter is ended before the images it was drawing into are dropped.
    if (Drawing()) {
        painter.end();
    }
    clips.clear();
    target = QImage();
    back = QImage();
    lastChange.reset();
}

// Both images must be the same size with 4-byte pixels; End calls this only after checking size
// and format.
QRect Overlay::ChangedRect(const QImage& a, const QImage& b) {
    // Whole rows are compared first, so a frame that changed in one place costs little more than
    // one pass over the image; only the changed rows are searched for the changed columns.
    const int width = a.width(), height = a.height();
    const size_t rowBytes = size_t(width) * 4;
    const auto rowDiffers = [&](int y) {
        return std::memcmp(a.constScanLine(y), b.constScanLine(y), rowBytes) != 0;
    };
    int top = 0;
    while (top < height && !rowDiffers(top)) {
        ++top;
    }
    if (top == height) {
        return {};
    }
    int bottom = height - 1;
    // No bound is needed: row top is known to differ, so the scan stops there at the latest.
    while (!rowDiffers(bottom)) {
        --bottom;
    }
    // left starts at width and right at -1 so that the first differing row sets both. Later rows
    // only look beyond what is already found: once left is 3, a row is checked at columns 0 to 2
    // only.
    int left = width, right = -1;
    for (int y = top; y <= bottom; ++y) {
        const auto* pa = reinterpret_cast<const uint32_t*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const uint32_t*>(b.constScanLine(y));
        int x = 0;
        while (x < left && pa[x] == pb[x]) {
            ++x;
        }
        left = std::min(left, x);
        int r = width - 1;
        while (r > right && pa[r] == pb[r]) {
            --r;
        }
        right = std::max(right, r);
    }
    // A QRect built from two corners includes both, so left 3 and right 5 give a width of 3.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QPainter& Overlay::Painter() {
    if (!Drawing()) {
        throw std::logic_error("Overlay drawing outside Begin and End");
    }
    return painter;
}

void Overlay::SetTransform(const QTransform& dipTransform) {
    transform = dipTransform;
    // The DIP transform applies first, then the scale: under identity with Scale 1.5, the point
    // (10, 0) DIPs lands on pixel 15.
    Painter().setWorldTransform(transform * QTransform::fromScale(Scale, Scale));
}

void Overlay::PushClip(const QRectF& rect) {
    // Snapped to whole pixels like an aliased clip: a pixel is inside when its centre is.
    const QRectF exact = Painter().worldTransform().mapRect(rect);
    // Edges 2.5 and 7.4 snap to 2 and 7, keeping pixels 2 to 6, whose centres 2.5 to 6.5 lie in
    // the rectangle.
    auto snap = [](qreal edge) { return int(std::ceil(edge - 0.5)); };
    QRect pixels(QPoint(snap(exact.left()), snap(exact.top())),
                 QPoint(snap(exact.right()) - 1, snap(exact.bottom()) - 1));
    if (!clips.empty()) {
        // Intersecting with the enclosing clip keeps a nested clip from reaching outside it.
        pixels = pixels.intersected(clips.back());
    }
    // An empty result is still pushed, so each PopClip matches one PushClip.
    clips.push_back(pixels.isValid() ? pixels : QRect());
    ApplyClip();
}

void Overlay::PopClip() {
    if (clips.empty()) {
        throw std::logic_error("Overlay::PopClip without PushClip");
    }
    clips.pop_back();
    ApplyClip();
}

void Overlay::ApplyClip() {
    QPainter& p = Painter();
    if (clips.empty()) {
        p.setClipping(false);
        return;
    }
    // The stored rectangles are already in target pixels; with the transform left on, the painter
    // would map them through the DIP transform and Scale again.
    const QTransform world = p.worldTransform();
    p.resetTransform();
    p.setClipRect(clips.back(), Qt::ReplaceClip);
    p.setWorldTransform(world);
}

QFont Overlay::Format(const QString& family, float size, int weight) {
    // Size is compared exactly as a float, so 12 and 12.0001 are cached as separate fonts.
    const auto key = std::make_tuple(family, weight, size);
    auto found = formats.find(key);
    if (found == formats.end()) {
        found = formats.emplace(key, Fonts::Make(family, size, weight)).first;
    }
    return found->second;
}

QFont Overlay::TextFormat(float size, int weight) { return Format(Fonts::Ui, size, weight); }

void Overlay::DrawText(const QString& text, const QRectF& rect, float size, Color color, int weight,
                       TextAlign align, ParagraphAlign paragraph) {
    QPainter& p = Painter();
    if (RecordTexts) {
        drawingTexts.push_back(DrawnText{text, rect, color});
    }
    QTextLayout layout(WithLineSeparators(text), TextFormat(size, weight), Fonts::Device());
    const qreal height = LayOut(layout, rect.width(), ToQt(align));
    qreal y = rect.y();
    // A block taller than the rectangle gets a negative offset: with a height of 20 and a block of
    // 30, Center moves it up by 5 and Far by 10.
    if (paragraph == ParagraphAlign::Far) {
        y += rect.height() - height;
    } else if (paragraph == ParagraphAlign::Center) {
        y += (rect.height() - height) / 2;
    }
    p.setPen(color.ToQColor());
    layout.draw(&p, QPointF(rect.x(), y));
}

float Overlay::TextWidth(const QString& text, float size, int weight) {
    QTextLayout layout(WithLineSeparators(text), TextFormat(size, weight), Fonts::Device());
    // Only lines wider than 4000 wrap here; the result is the largest line advance.
    LayOut(layout, 4000, Qt::AlignLeft);
    qreal width = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        width = std::max(width, layout.lineAt(i).horizontalAdvance());
    }
    return float(width);
}

float Overlay::TextHeight(const QString& text, float size, float width, int weight) {
    QTextLayout layout(WithLineSeparators(text), TextFormat(size, weight), Fonts::Device());
    return float(LayOut(layout, width, Qt::AlignLeft));
}

void Overlay::DrawIcon(char32_t glyph, const QRectF& rect, float size, Color color) {
    QPainter& p = Painter();
    const char32_t codePoint = Fonts::IconCodePoint(glyph);
    QTextLayout layout(QString::fromUcs4(&codePoint, 1), Format(Fonts::Icons, size, 400), Fonts::Device());
    const qreal height = LayOut(layout, rect.width(), Qt::AlignHCenter);
    p.setPen(color.ToQColor());
    // Horizontal centring comes from the layout's alignment, vertical centring from half the
    // height left over.
    layout.draw(&p, QPointF(rect.x(), rect.y() + (rect.height() - height) / 2));
}

bool Overlay::FontExists(const QString& family) { return Fonts::Exists(family); }

void Overlay::DrawTexture(const Scene::Texture& texture, const QRectF& destination, std::optional<QRectF> source,
                          float opacity) {
    QPainter& p = Painter();
    // The image wraps the texture's own bytes for this one call: on a raster target there is no
    // device copy to make, so nothing is cached per texture and a changed texture shows at once.
    const QImage view = LabelArt::View(texture);
    // A texture that gives no image draws nothing.
    if (view.isNull()) {
        return;
    }
    p.setOpacity(opacity);
    p.drawImage(destination, view, source.value_or(QRectF(view.rect())));
    // Opacity is set back to 1 so that later drawing is not faded.
    p.setOpacity(1);
}

void Overlay::FillRect(const QRectF& rect, Color color) {
    Painter().fillRect(rect, color.ToQColor());
}

void Overlay::FillRoundedRect(const QRectF& rect, float radius, Color color) {
    QPainter& p = Painter();
    p.setPen(Qt::NoPen);
    p.setBrush(color.ToQColor());
    p.drawRoundedRect(rect, radius, radius);
    // The brush is cleared so that drawing through Painter() afterwards does not fill with this
    // colour.
    p.setBrush(Qt::NoBrush);
}

void Overlay::DrawRoundedRect(const QRectF& rect, float radius, Color color, float strokeWidth) {
    QPainter& p = Painter();
    p.setPen(Pen(color, strokeWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect, radius, radius);
}

void Overlay::DrawPixels(const QPixmap& picture, QPointF topLeft) {
    QPainter& p = Painter();
    const QTransform world = p.worldTransform();
    // At Scale 1.5, the point (10.2, 4) DIPs maps to (15.3, 6) and is drawn at pixel (15, 6),
    // unscaled and unresampled under an identity transform.
    const QPointF at = world.map(topLeft);
    // Its own ratio would have the painter shrink it to its size in DIPs.
    QPixmap pixels = picture;
    pixels.setDevicePixelRatio(1);
    p.setWorldTransform(QTransform());
    p.drawPixmap(QPoint(int(std::lround(at.x())), int(std::lround(at.y()))), pixels);
    p.setWorldTransform(world);
}

void Overlay::DrawOutline(const QRectF& rect, float radius, Color color) {
    QPainter& p = Painter();
    const QTransform world = p.worldTransform();
    // In pixels: the rectangle's sides on whole pixels, and a line of whole pixels (one per DIP,
    // rounded, at least one) lying inside it, so that no half-covered pixel pales the colour.
    const QRectF exact = world.mapRect(rect);
    const QRectF snapped(QPointF(std::round(exact.left()), std::round(exact.top())),
                         QPointF(std::round(exact.right()), std::round(exact.bottom())));
    // At Scale 1.5, the line is 2 pixels wide. Its centre sits 1 pixel inside each snapped side,
    // so it covers exactly the outer 2 pixels. The corner shrinks by that same 1 pixel, so the
    // outer edge keeps a radius of radius × Scale.
    const qreal width = std::max<qreal>(1, std::round(Scale));
    const qreal corner = std::max<qreal>(0, radius * Scale - width / 2);
    // Everything here is already in pixels, so the painter draws with an identity transform.
    p.setWorldTransform(QTransform());
    p.setPen(Pen(color, float(width)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(snapped.adjusted(width / 2, width / 2, -width / 2, -width / 2), corner, corner);
    p.setWorldTransform(world);
}

void Overlay::DrawLine(QPointF from, QPointF to, Color color, float strokeWidth, Stroke stroke) {
    QPainter& p = Painter();
    p.setPen(Pen(color, strokeWidth, stroke));
    p.drawLine(from, to);
}

QPen Overlay::Pen(Color color, float strokeWidth, Stroke stroke) {
    // Flat caps end a line exactly at its points, and mitred joins keep corners sharp.
    QPen pen(QBrush(color.ToQColor()), strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    if (stroke == Stroke::Dashed) {
        // A QPen dash pattern is measured in pen widths, so a 2-wide pen draws dashes of 8 and
        // gaps of 6. An offset of 0 starts each line on a dash.
        pen.setDashPattern({4, 3});
        pen.setDashOffset(0);
    }
    return pen;
}

} // namespace Tessarine::Win::Render
