/*
 * Draws label art and converts between stored RGB label bytes and premultiplied B, G, R, A
 * textures. It makes a fresh ruled label, pen strokes, wrapped handwritten word blocks, the
 * top-edge band and turned pictures, and it shrinks pictures. Measuring and drawing share one
 * small most-recently-used font cache and the fixed 96-DPI device from Fonts, so Measure and
 * DrawWords break the same text into the same lines. DrawWords, DrawPicture and DrawBand each
 * reset the painter's transform before returning, so they can be called one after another on one
 * painter.
 */
#include "win/render/LabelArt.h"

#include "win/render/Canvas.h"
#include "win/render/Fonts.h"
#include "win/scene/Texture.h"
#include "win/ui/Theme.h"

#include <QFontMetricsF>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <numbers>
#include <stdexcept>

namespace Tessarine::Win::Render {

// Format_ARGB32_Premultiplied keeps each pixel as one 32-bit word: B, G, R, A in memory only here.
static_assert(std::endian::native == std::endian::little);

namespace {

// Alpha 1 turns a 0xRRGGBB theme colour into a fully opaque QColor.
QColor Opaque(uint32_t rgb) { return Ui::Theme::Hex(rgb, 1).ToQColor(); }

// The three front rules lie at y = 169, 215 and 261. Each is one pixel high, runs from x = 22 to
// 298, and is blended over the paper at 22% alpha.
constexpr uint32_t ruleColor = 0x283246;
constexpr float ruleAlpha = 0.22f;
constexpr int ruleRows[] = {169, 215, 261};

// Copies one scanline at a time, so the texture's rows are packed at width × 4 bytes whatever
// stride the image keeps; callers pass a 32-bit-per-pixel image.
std::shared_ptr<Scene::Texture> FromImage(const QImage& image) {
    const size_t rowBytes = size_t(image.width()) * 4;
    std::vector<uint8_t> pixels(rowBytes * size_t(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        std::memcpy(pixels.data() + rowBytes * size_t(y), image.constScanLine(y), rowBytes);
    }
    return std::make_shared<Scene::Texture>(image.width(), image.height(), std::move(pixels));
}

} // namespace

std::shared_ptr<Scene::Texture> LabelArt::FromRgb(std::span<const uint8_t> label) {
    return Scene::Texture::FromRgb(label);
}

std::vector<uint8_t> LabelArt::ToRgb(const Scene::Texture& texture) {
    const std::vector<uint8_t>& pixels = texture.Pixels();
    // Checks the pixel count as well as the declared size, so a buffer that disagrees with the
    // size is never read past its end.
    if (texture.Width() != Side || texture.Height() != Side || pixels.size() != size_t(Side) * Side * 4) {
        throw std::invalid_argument("A label picture must be 320 × 320 pixels.");
    }
    std::vector<uint8_t> rgb(RgbBytes);
    // Reads 4 source bytes for every 3 output bytes, and memory order is B, G, R, A. For pixel 1,
    // i = 4 and o = 3, so bytes 6, 5 and 4 become R, G and B. Colour is copied as stored without
    // un-premultiplying, which matches straight colour when alpha is 255.
    for (size_t i = 0, o = 0; o < RgbBytes; i += 4, o += 3) {
        rgb[o] = pixels[i + 2];
        rgb[o + 1] = pixels[i + 1];
        rgb[o + 2] = pixels[i];
    }
    return rgb;
}

QImage LabelArt::View(const Scene::Texture& texture) {
    // A texture with no pixels gives a null image instead of an image over an empty buffer.
    if (texture.Width() <= 0 || texture.Height() <= 0) {
        return QImage();
    }
    // The stride is width × 4, matching the packed rows. The image borrows the texture's bytes
    // through a const pointer and owns none of them.
    return QImage(texture.Pixels().data(), texture.Width(), texture.Height(), qsizetype(texture.Width()) * 4,
                  QImage::Format_ARGB32_Premultiplied);
}

// copy() gives the image its own bytes, so it may outlive the texture.
QImage LabelArt::Bitmap(const Scene::Texture& texture) { return View(texture).copy(); }

void LabelArt::FreshLabel(Canvas& canvas, uint32_t paper) {
    Canvas::Painter painter(canvas);
    // Source mode replaces every pixel, alpha included, with the paper instead of blending with
    // the old contents; blending is restored for the rules.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(canvas.Image().rect(), Opaque(paper));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QColor rule = Ui::Theme::Hex(ruleColor, ruleAlpha).ToQColor();
    for (int row : ruleRows) {
        painter.fillRect(QRectF(22, row, 276, 1), rule);
    }
}

void LabelArt::InkSegment(Canvas& canvas, QPointF from, QPointF to, uint32_t ink, bool thick) {
    const double width = thick ? 8 : 3.2;
    Canvas::Painter painter(canvas);
    if (from == to) {
        // A stroke of no length has no direction for its caps; the round caps together make a dot.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Opaque(ink));
        painter.drawEllipse(from, width / 2, width / 2);
        return;
    }
    // Round caps reach half the width past each end, so segments that share end points join
    // without gaps.
    painter.setPen(QPen(QBrush(Opaque(ink)), width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawLine(from, to);
}

QString LabelArt::HandFont() { return Fonts::Hand; }

namespace {

// One cache entry: the request (family, size, bold) and the font made for it.
struct KeptFont {
    QString Family;
    float Size;
    bool Bold;
    QFont Font;
};

// The fonts asked for last, the latest first. A block being sized asks for another size at every
// step of the pointer, so only a few are kept; Qt keeps the glyphs of its own accord. Never
// destroyed: fonts must not outlive the GUI application in static destructors.
std::deque<KeptFont>& KeptFonts() {
    static auto& kept = *new std::deque<KeptFont>;
    return kept;
}

} // namespace

size_t LabelArt::CachedFonts() { return KeptFonts().size(); }

QFont LabelArt::Format(const QString& family, float size, bool bold) {
    std::deque<KeptFont>& kept = KeptFonts();
    // Sizes are compared exactly, so only the same float value asked for earlier is a hit.
    const auto found = std::find_if(kept.begin(), kept.end(), [&](const KeptFont& font) {
        return font.Size == size && font.Bold == bold && font.Family == family;
    });
    if (found != kept.end()) {
        // A hit moves to the front, so the back entry is always the one asked for longest ago.
        KeptFont font = std::move(*found);
        kept.erase(found);
        kept.push_front(std::move(font));
    } else {
        // A miss makes the font at weight 600 when bold, else 400. Once more than FontsKept (16)
        // fonts are held, the oldest is dropped.
        kept.push_front({family, size, bold, Fonts::Make(family, size, bold ? 600 : 400)});
        if (kept.size() > FontsKept) {
            kept.pop_back();
        }
    }
    return kept.front().Font;
}

double LabelArt::Width(const QString& text, const QFont& font) {
    // Measured against the 96-DPI device, so widths do not depend on the screen the program runs
    // on.
    return QFontMetricsF(font, Fonts::Device()).horizontalAdvance(text);
}

std::vector<QString> LabelArt::Lines(const QString& text, const WidthFunction& width, double maxWidth) {
    std::vector<QString> lines;
    QString current;
    // SkipEmptyParts drops the empty pieces that runs of spaces leave, so "a  b" is read as the
    // two words a and b.
    for (const QString& word : text.split(QChar(' '), Qt::SkipEmptyParts)) {
        // The first word of a line is taken without measuring, which is how a word wider than
        // maxWidth gets a line of its own.
        if (current.isEmpty()) {
            current = word;
            continue;
        }
        QString candidate = current + QChar(' ') + word;
        // With maxWidth 292, if "one two" measures 280 and "one two three" measures 310, the line
        // ends before "three" and the next line starts with it.
        if (width(candidate) > maxWidth) {
            lines.push_back(current);
            current = word;
        } else {
            current = std::move(candidate);
        }
    }
    // Empty or all-space text gives no lines; Measure still counts it as one line high.
    if (!current.isEmpty()) {
        lines.push_back(current);
    }
    return lines;
}

namespace {

// round(size × 1.08), halves to even, as the block's line pitch.
double LineHeight(float size) { return std::nearbyint(size * 1.08f); }

} // namespace

QSizeF LabelArt::Measure(const QString& text, float size) {
    const QFont font = Format(HandFont(), size, false);
    // Uses the same font, width function and WordsWidth as DrawWords, so the measured block
    // matches the drawn one.
    const auto lines = Lines(text, [&](const QString& line) { return Width(line, font); }, WordsWidth);
    double width = 0;
    for (const QString& line : lines) {
        // A line wider than WordsWidth counts as WordsWidth, because DrawLine squeezes it to that
        // width.
        width = std::max(width, std::min(WordsWidth, Width(line, font)));
    }
    // At size 20 each line is round(21.6) = 22 pixels high, so three lines make a block 66 high.
    return QSizeF(width, double(std::max<size_t>(1, lines.size())) * LineHeight(size));
}

QTransform LabelArt::Turn(float angle, QPointF centre) {
    // std::remainder brings the angle into −π..π; 7 radians becomes 7 − 2π ≈ 0.717.
    const double reduced = std::remainder(double(angle), 2 * std::numbers::pi);
    double cos, sin;
    // Near 0, π/2, ±π and −π/2 the exact cosine and sine are used, so quarter turns carry no
    // rounding residue from std::cos and std::sin.
    if (reduced > -1.7453292e-5 && reduced < 1.7453292e-5) {
        cos = 1, sin = 0;
    } else if (reduced > 1.570779 && reduced < 1.5708138) {
        cos = 0, sin = 1;
    } else if (reduced < -3.1415753 || reduced > 3.1415753) {
        cos = -1, sin = 0;
    } else if (reduced > -1.5708138 && reduced < -1.570779) {
        cos = 0, sin = -1;
    } else {
        cos = std::cos(reduced), sin = std::sin(reduced);
    }
    // Maps (x, y) to (x·cos − y·sin + cx, x·sin + y·cos + cy): the rotation comes first, then the
    // move to the centre.
    return QTransform(cos, sin, -sin, cos, centre.x(), centre.y());
}

void LabelArt::DrawLine(QPainter& painter, const QString& text, const QFont& font, double x, double y,
                        double lineBox, double maxWidth, const QTransform& base) {
    const QFontMetricsF metrics(font, Fonts::Device());
    const double width = metrics.horizontalAdvance(text);
    // An over-long line is squeezed towards its left end rather than cut.
    const double squeeze = width > maxWidth ? maxWidth / width : 1;
    // Qt applies the leftmost factor first. The text is squeezed about its own left edge, moved to
    // its line box, then turned and placed by base. Width 350 against maxWidth 292 gives a squeeze
    // of about 0.834.
    painter.setWorldTransform(QTransform::fromScale(squeeze, 1) * QTransform::fromTranslate(x, y) * base);
    painter.setFont(font);
    // The handwriting font declares an ascent and descent far beyond its letters; a baseline that
    // centres the capitals in the line box keeps a block on its point whatever the font declares,
    // and for fonts with ordinary metrics lands where the ascent would put it.
    painter.drawText(QPointF(0, (lineBox + metrics.capHeight()) / 2), text);
}

void LabelArt::DrawWords(QPainter& painter, const QString& text, float size, uint32_t color, QPointF centre,
                         float angle) {
    const QFont font = Format(HandFont(), size, false);
    const QSizeF block = Measure(text, size);
    const double lineHeight = LineHeight(size);
    const auto lines = Lines(text, [&](const QString& line) { return Width(line, font); }, WordsWidth);
    const QTransform turn = Turn(angle, centre);
    painter.setPen(Opaque(color));
    for (size_t i = 0; i < lines.size(); ++i) {
        DrawLine(painter, lines[i], font, -block.width() / 2, lineHeight * double(i) - block.height() / 2,
                 lineHeight, WordsWidth, turn);
    }
    painter.resetTransform();
}

void LabelArt::DrawPicture(QPainter& painter, const QImage& bitmap, QPointF centre, QSizeF size, float angle) {
    // The picture is drawn around the origin, so the turn spins it about its own centre.
    painter.setWorldTransform(Turn(angle, centre));
    painter.drawImage(QRectF(QPointF(-size.width() / 2, -size.height() / 2), size), bitmap);
    painter.resetTransform();
}

void LabelArt::DrawBand(Canvas& canvas, const QString& text, uint32_t band, uint32_t textColor) {
    Canvas::Painter painter(canvas);
    // Fills rows 58 to 72 across the whole width; the band colour is opaque, so it covers what was
    // there.
    painter.fillRect(QRectF(0, TopEdgeTop, Side, TopEdgeRows), Opaque(band));
    const QFont font = Format(Fonts::Mono, 11, true);
    // The line box is the font's line spacing, centred in the 15-row strip, so its top is 58 + (15
    // − spacing) / 2.
    const double height = QFontMetricsF(font, Fonts::Device()).lineSpacing();
    painter.setPen(Opaque(textColor));
    // Text starts 8 pixels in and is squeezed to at most 304 wide, which leaves 8 pixels free on
    // the right as well.
    DrawLine(painter, text.toUpper(), font, 8, TopEdgeTop + (TopEdgeRows - height) * 0.5, height, 304,
             QTransform());
    painter.resetTransform();
}

std::shared_ptr<Scene::Texture> LabelArt::Downscale(const std::shared_ptr<Scene::Texture>& texture,
                                                    int largestSide) {
    if (largestSide < 1) {
        throw std::invalid_argument("A picture cannot be shrunk below one pixel.");
    }
    const int width = texture->Width(), height = texture->Height();
    const int longer = std::max(width, height);
    // When nothing needs shrinking, the same shared texture is returned, not a copy.
    if (longer <= largestSide) {
        return texture;
    }
    // Whole-number arithmetic: the longer side lands exactly on the limit, which a float factor
    // can miss by one.
    auto shrink = [&](int side) {
        // For 1000 × 400 with a limit of 256, the width becomes exactly 256 and the height ⌊400 ×
        // 256 / 1000⌋ = 102. The 64-bit product keeps large sides from overflowing, and both sides
        // of a square take the limit.
        return side == longer ? largestSide : std::max(1, int(int64_t(side) * largestSide / longer));
    };
    // Ignoring the aspect ratio is safe because shrink already keeps the proportions;
    // SmoothTransformation filters the pixels instead of picking them.
    const QImage scaled = View(*texture).scaled(shrink(width), shrink(height), Qt::IgnoreAspectRatio,
                                                 Qt::SmoothTransformation);
    // The conversion makes sure FromImage copies premultiplied 32-bit pixels, whatever format
    // scaling produced.
    return FromImage(scaled.convertToFormat(QImage::Format_ARGB32_Premultiplied));
}

} // namespace Tessarine::Win::Render
