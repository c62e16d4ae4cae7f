/*
 * Keeps a label as a base canvas under a stack of layers, bottom first. The constructor reads the
 * paper colour and loads any sidecar. The Add methods put a layer on top and select it, and DrawTo
 * extends the top ink layer. Each edit calls Touch, so the editor sees Changes move and renders
 * again. RenderPixels caches the base plus every layer but the top in an underlay, matched by
 * seals, so inking or dragging the top layer redraws just that layer.
 */
#include "win/app/Sticker.h"

#include "app/library/Stationery.h"
#include "win/render/LabelArt.h"
#include "win/scene/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace Tessarine::Win::App {

using Render::LabelArt;

namespace {

// The top-edge strip's pixel (2, 58) holds the paper: the band is painted in it and nothing else
// is drawn there.
constexpr size_t paperPixelOffset = (size_t(58) * 320 + 2) * 3;
// Word blocks start 14 pixels from the front's left edge and stack 4 pixels apart.
constexpr float frontLeft = 14;
constexpr float frontGap = 4;
constexpr float firstFrontSize = 40;
constexpr float laterFrontSize = 28;
// Back-flap blocks are right-aligned at x 310 and stack upwards from the fold at row 58; the flap
// holds blocks up to 56 rows of height used.
constexpr float backFlapSize = 20;
constexpr float backFlapRight = 310;
constexpr float backFlapFold = 58;
constexpr float backFlapLimit = 56;
constexpr float backFlapGap = 2;
// Pictures are fitted into the front and centred on it.
constexpr float frontWidth = 320;
constexpr float frontHeight = 247;
constexpr QPointF frontMiddle(160, 196.5);
// How far outside its box a press still picks a layer.
constexpr double pickMargin = 4;

} // namespace

bool Sticker::Layer::Contains(QPointF point) const {
    // Turns the offset from the centre by minus Rotation into the layer's own axes: a layer turned
    // by pi maps a point 10 right of its centre to lx = -10, still inside a box 30 wide.
    const double dx = point.x() - double(X), dy = point.y() - double(Y);
    const double cos = std::cos(double(Rotation)), sin = std::sin(double(Rotation));
    const double lx = cos * dx + sin * dy;
    const double ly = -sin * dx + cos * dy;
    const QSizeF size = Size();
    return std::abs(lx) <= size.width() / 2 + pickMargin && std::abs(ly) <= size.height() / 2 + pickMargin;
}

QSizeF Sticker::Ink::Size() const { return QSizeF(Render::Canvas::Side, Render::Canvas::Side); }

QSizeF Sticker::Picture::Size() const {
    const double width = double(Width) * double(Scale);
    // With no texture, or one with no width, the height is zero, and the division below is never
    // reached.
    if (!Texture || Texture->Width() <= 0) {
        return QSizeF(width, 0);
    }
    // Height keeps the texture's aspect: a 200 × 100 texture at Width 320 and Scale 1 gives 320 ×
    // 160.
    return QSizeF(width, width * Texture->Height() / Texture->Width());
}

QSizeF Sticker::Words::Size() const { return LabelArt::Measure(Text, FontSize * Scale); }

Sticker::Sticker(std::span<const uint8_t> labelPixels, std::optional<std::span<const uint8_t>> sidecar)
    : Canvas(labelPixels), InkColour(Stationery::Inks.front().Colour),
      PaperColour(Stationery::Papers.front().Colour) {
    // The offset is (58 × 320 + 2) × 3 = 55686, the red byte of that pixel in 3-byte rows; a
    // shorter buffer keeps the first stationery paper.
    if (labelPixels.size() > paperPixelOffset + 2) {
        PaperColour = uint32_t(labelPixels[paperPixelOffset]) << 16 |
                      uint32_t(labelPixels[paperPixelOffset + 1]) << 8 | labelPixels[paperPixelOffset + 2];
    }
    if (sidecar) {
        // A sidecar that does not match leaves the sticker as it is, so the paper and ink set
        // above remain.
        Load(*sidecar, labelPixels);
    }
}

void Sticker::Touch() {
    // Only inequality matters to the editor, so the count may wrap.
    Changes = int32_t(uint32_t(Changes) + 1);
}

// The layer's address is part of the seal, so a layer replaced or moved in the stack differs even
// when it looks the same.
Sticker::Seal Sticker::SealOf(const Layer& layer) {
    Seal seal;
    seal.Drawn = &layer;
    seal.X = layer.X;
    seal.Y = layer.Y;
    seal.Rotation = layer.Rotation;
    seal.Scale = layer.Scale;
    if (const auto* ink = dynamic_cast<const Ink*>(&layer)) {
        seal.Canvas = ink->Canvas.Image().cacheKey();
    } else if (const auto* picture = dynamic_cast<const Picture*>(&layer)) {
        seal.Picture = picture->Texture;
        seal.PictureVersion = picture->Texture ? picture->Texture->Version() : 0;
        seal.Width = picture->Width;
    } else if (const auto* words = dynamic_cast<const Words*>(&layer)) {
        seal.Text = words->Text;
        seal.FontSize = words->FontSize;
        seal.Colour = words->Colour;
    }
    return seal;
}

// Ink is drawn at the origin with no turn or scale, since its canvas covers the whole label.
void Sticker::DrawLayer(QPainter& painter, const Layer& layer) {
    if (const auto* ink = dynamic_cast<const Ink*>(&layer)) {
        painter.drawImage(QPointF(0, 0), ink->Canvas.Image());
    } else if (const auto* picture = dynamic_cast<const Picture*>(&layer)) {
        if (picture->Texture) {
            LabelArt::DrawPicture(painter, LabelArt::View(*picture->Texture), QPointF(layer.X, layer.Y),
                                  picture->Size(), layer.Rotation);
        }
    } else if (const auto* words = dynamic_cast<const Words*>(&layer)) {
        LabelArt::DrawWords(painter, words->Text, words->FontSize * words->Scale, words->Colour,
                            QPointF(layer.X, layer.Y), layer.Rotation);
    }
}

std::shared_ptr<Scene::Texture> Sticker::Render() const {
    return std::make_shared<Scene::Texture>(Render::Canvas::Side, Render::Canvas::Side, RenderPixels());
}

std::vector<uint8_t> Sticker::RenderPixels() const {
    // Every layer but the top goes into the underlay; with no layers only the base does, and the
    // top step below is skipped.
    const size_t below = Layers.empty() ? 0 : Layers.size() - 1;
    std::vector<Seal> seals;
    seals.reserve(below);
    for (size_t i = 0; i < below; ++i) {
        seals.push_back(SealOf(*Layers[i]));
    }
    const qint64 base = Canvas.Image().cacheKey();
    // Rebuilt when it was never made, when the base canvas may have been drawn on, or when any
    // lower seal differs, including when the number of layers below changed.
    if (underlay.isNull() || base != underlayBase || seals != underlaySeals) {
        // Drawn onto a blank picture as the whole label is, so the pixels are the same whether
        // the top layer goes on now or later.
        underlay = QImage(Render::Canvas::Side, Render::Canvas::Side, QImage::Format_ARGB32_Premultiplied);
        underlay.fill(Qt::transparent);
        {
            Render::Canvas::Painter painter(underlay);
            painter.drawImage(QPointF(0, 0), Canvas.Image());
            for (size_t i = 0; i < below; ++i) {
                DrawLayer(painter, *Layers[i]);
            }
        }
        underlayBase = base;
        underlaySeals = std::move(seals);
    }
    // Drawn straight into the pixels a texture then takes over: no picture in between to copy.
    const size_t rowBytes = size_t(Render::Canvas::Side) * 4;
    std::vector<uint8_t> pixels(rowBytes * Render::Canvas::Side);
    // The image only wraps the vector's bytes and is used only while pixels lives.
    QImage target(pixels.data(), Render::Canvas::Side, Render::Canvas::Side, qsizetype(rowBytes),
                  QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < Render::Canvas::Side; ++y) {
        // The cached underlay is copied, never drawn on, so the next call can reuse it.
        std::memcpy(target.scanLine(y), underlay.constScanLine(y), rowBytes);
    }
    if (!Layers.empty()) {
        Render::Canvas::Painter painter(target);
        DrawLayer(painter, *Layers.back());
    }
    return pixels;
}

void Sticker::DrawTo(QPointF point) {
    // Only an ink layer at the very top is continued; a stroke after a picture or words starts a
    // new ink layer above it.
    Ink* ink = Layers.empty() ? nullptr : dynamic_cast<Ink*>(Layers.back().get());
    if (!ink) {
        // Appended without selecting: ink is never picked up.
        Layers.push_back(std::make_unique<Ink>());
        ink = static_cast<Ink*>(Layers.back().get());
    }
    // With no LastPoint the segment runs from the point to itself, a dot.
    LabelArt::InkSegment(ink->Canvas, LastPoint.value_or(point), point, InkColour, Thick);
    LastPoint = point;
    Touch();
}

void Sticker::Fresh(uint32_t paper) {
    PaperColour = paper;
    LabelArt::FreshLabel(Canvas, paper);
    Layers.clear();
    Selected = nullptr;
    FrontCursor = FreshFrontCursor;
    BackFlapUsed = FreshBackFlapUsed;
    Touch();
}

void Sticker::AddFrontWords(const QString& text) {
    // Size 40 is used only while the cursor still stands at its fresh value 85.
    const float size = FrontCursor == FreshFrontCursor ? firstFrontSize : laterFrontSize;
    const QSizeF block = LabelArt::Measure(text, size);
    auto words = std::make_unique<Words>();
    words->Text = text;
    words->FontSize = size;
    words->Colour = InkColour;
    // X and Y are the block's centre: a block 100 × 40 at cursor 85 centres at (64, 105), and the
    // cursor then moves to 129.
    words->X = float(frontLeft + block.width() / 2);
    words->Y = float(FrontCursor + block.height() / 2);
    AddLayer(std::move(words));
    // No lower bound: blocks past the bottom of the label are still added.
    FrontCursor += float(block.height()) + frontGap;
}

bool Sticker::AddBackFlapWords(const QString& text) {
    const QSizeF block = LabelArt::Measure(text, backFlapSize);
    // With 5 used, a block 20 high fits (25 ≤ 56), and BackFlapUsed becomes 27 after it.
    if (BackFlapUsed + block.height() > backFlapLimit) {
        return false;
    }
    auto words = std::make_unique<Words>();
    words->Text = text;
    words->FontSize = backFlapSize;
    words->Colour = InkColour;
    words->Rotation = std::numbers::pi_v<float>;
    words->X = float(backFlapRight - block.width() / 2);
    // Blocks stack upwards from the fold: with 5 used and a block 20 high, Y = 58 - 5 - 10 = 43.
    words->Y = float(backFlapFold - BackFlapUsed - block.height() / 2);
    AddLayer(std::move(words));
    BackFlapUsed += float(block.height()) + backFlapGap;
    return true;
}

void Sticker::AddPicture(std::shared_ptr<Scene::Texture> texture) {
    if (!texture || texture->Width() <= 0 || texture->Height() <= 0) {
        throw std::invalid_argument("A picture on a label needs at least one pixel.");
    }
    auto shrunk = LabelArt::Downscale(texture, PictureLimit);
    // The smaller ratio makes the picture fill one side of the 320 × 247 front: a shrunk 640 × 200
    // texture gives min(0.5, 1.235) = 0.5, so Width is 320.
    const float fit = std::min(frontWidth / float(shrunk->Width()), frontHeight / float(shrunk->Height()));
    auto picture = std::make_unique<Picture>();
    picture->Width = fit * float(shrunk->Width());
    picture->Texture = std::move(shrunk);
    picture->X = float(frontMiddle.x());
    picture->Y = float(frontMiddle.y());
    AddLayer(std::move(picture));
}

void Sticker::AddLayer(std::unique_ptr<Layer> layer) {
    Layers.push_back(std::move(layer));
    // Selected points into Layers, so Fresh and PeelSelected clear it whenever they remove layers.
    Selected = Layers.back().get();
    Mode = StickerMode::Move;
    Touch();
}

Sticker::Layer* Sticker::LayerAt(QPointF point) const {
    // Walks from the top so the layer drawn last wins; ink is skipped, as it covers the whole
    // label and would always be hit.
    for (auto layer = Layers.rbegin(); layer != Layers.rend(); ++layer) {
        if (!dynamic_cast<const Ink*>(layer->get()) && (*layer)->Contains(point)) {
            return layer->get();
        }
    }
    return nullptr;
}

void Sticker::PeelSelected() {
    // An ink layer is never removed here. Selected is cleared and Touch called even when nothing
    // was removed.
    if (Selected && !dynamic_cast<const Ink*>(Selected)) {
        std::erase_if(Layers, [&](const auto& layer) { return layer.get() == Selected; });
    }
    Selected = nullptr;
    Touch();
}

} // namespace Tessarine::Win::App
