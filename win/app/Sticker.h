#pragma once
// The editable form of a disk's label: a base picture plus a stack of ink, picture and words layers
// that can still be moved, turned, sized or peeled off. Render flattens it into label pixels; Save
// and Load keep the layers in the label's sidecar file, so the next edit finds them again as long as
// the label is still exactly the one they were saved with. UI thread only.

#include "win/render/Canvas.h"

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Tessarine::Win::Scene {
class Texture;
}

namespace Tessarine::Win::App {

enum class StickerMode : int32_t { Pen = 0, Move = 1 };

class Sticker {
public:
    // Label pixels are 320 × 320 × (R, G, B); points are in label pixels, y downwards.
    static constexpr float FreshFrontCursor = 85;
    static constexpr float FreshBackFlapUsed = 5;
    // Pictures are kept at most this many pixels on their longer side.
    static constexpr int PictureLimit = 1024;
    // The most UTF-16 code units one block of words holds: ten times what fills the front, and
    // few enough that drawing and picking the block stay quick.
    static constexpr int MaxWordsLength = 1000;
    // The most layers a sidecar may hold: each is something added by hand, and every one costs a
    // decoding when the editor opens and a drawing at every change after.
    static constexpr size_t MaxSidecarLayers = 4096;

    class Layer {
    public:
        virtual ~Layer() = default;

        // Width and height in label pixels, before the turn.
        virtual QSizeF Size() const = 0;
        // True when the point lies in the turned box of Size, widened by 4 pixels on every side.
        bool Contains(QPointF point) const;

        float Rotation = 0; // radians, about the centre
        float Scale = 1;
        float X = 0; // the centre
        float Y = 0;
    };

    // Pen strokes on a transparent label-sized canvas; never selected or picked, and its centre,
    // turn and scale play no part in drawing.
    class Ink final : public Layer {
    public:
        QSizeF Size() const override;

        Render::Canvas Canvas;
    };

    class Picture final : public Layer {
    public:
        // Width × Scale wide, keeping the texture's aspect.
        QSizeF Size() const override;

        std::shared_ptr<Scene::Texture> Texture; // premultiplied B, G, R, A
        float Width = 0;
    };

    class Words final : public Layer {
    public:
        // The block LabelArt draws for Text at FontSize × Scale.
        QSizeF Size() const override;

        QString Text;
        float FontSize = 0;
        uint32_t Colour = 0; // 0xRRGGBB
    };

    // The label pixels paint the base; its paper is read from the top-edge strip's pixel (2, 58).
    // A sidecar is loaded over it when given; one that does not fit is ignored.
    explicit Sticker(std::span<const uint8_t> labelPixels,
                     std::optional<std::span<const uint8_t>> sidecar = std::nullopt);
    Sticker(const Sticker&) = delete;
    Sticker& operator=(const Sticker&) = delete;

    // Marks a change, so the editor knows to render again.
    void Touch();
    // The base, then every layer bottom first, flattened into a new 320 × 320 texture.
    std::shared_ptr<Scene::Texture> Render() const;
    // The same picture as 320 × 320 premultiplied ARGB32 pixels, row by row. The base and every
    // layer but the top one are kept flattened from one call to the next and drawn again only when
    // one of them changed: a pen stroke, or a drag of the top layer, draws one layer a move.
    std::vector<uint8_t> RenderPixels() const;

    // One pen segment from the last point of the stroke (a dot when it starts) to the point, on
    // the top ink layer; a new ink layer is put on top when a picture or words lie there.
    void DrawTo(QPointF point);
    // Wipes the label to a fresh one of the paper: every layer goes, the cursors start over.
    void Fresh(uint32_t paper);
    // A words block under the last one on the front, at size 40 for the first block on a fresh
    // label and 28 after it.
    void AddFrontWords(const QString& text);
    // A words block on the back flap, upside down so that it reads upright once folded; false,
    // with nothing added, when the flap has no room for it.
    bool AddBackFlapWords(const QString& text);
    // The picture, shrunk to PictureLimit, fitted into the front and centred on it.
    void AddPicture(std::shared_ptr<Scene::Texture> texture);
    // Puts the layer on top, selects it and switches to moving.
    void AddLayer(std::unique_ptr<Layer> layer);
    // The topmost picture or words under the point, or null.
    Layer* LayerAt(QPointF point) const;
    // Removes the selected picture or words, if any.
    void PeelSelected();

    // The sidecar bytes of the current state, for the label pixels about to be stored.
    std::vector<uint8_t> Save(std::span<const uint8_t> labelPixels) const;
    // Takes the base, cursors and layers from a sidecar written for exactly these label pixels.
    // Anything wrong with it leaves the sticker untouched and returns false.
    bool Load(std::span<const uint8_t> bytes, std::span<const uint8_t> labelPixels);

    Render::Canvas Canvas; // the base picture; top-edge words are burned into it
    std::vector<std::unique_ptr<Layer>> Layers; // bottom first
    Layer* Selected = nullptr; // a picture or words of Layers, or null
    StickerMode Mode = StickerMode::Pen;
    int32_t Changes = 0;
    uint32_t InkColour = 0;
    uint32_t PaperColour = 0;
    float FrontCursor = FreshFrontCursor; // top of the next front block
    float BackFlapUsed = FreshBackFlapUsed; // height taken on the back flap
    bool Thick = false;
    bool ShowingBack = false;
    std::optional<QPointF> LastPoint; // the stroke in progress

private:
    // What one layer looked like when it was drawn: equal seals draw the same pixels. Canvases are
    // told apart by their image's cache key, which changes whenever the image may have been drawn on.
    struct Seal {
        const Layer* Drawn = nullptr;
        float X = 0, Y = 0, Rotation = 0, Scale = 1;
        qint64 Canvas = 0;
        std::shared_ptr<Scene::Texture> Picture;
        int PictureVersion = 0;
        float Width = 0;
        QString Text;
        float FontSize = 0;
        uint32_t Colour = 0;
        bool operator==(const Seal&) const = default;
    };
    static Seal SealOf(const Layer& layer);
    static void DrawLayer(QPainter& painter, const Layer& layer);

    // The base and the layers below the top one, flattened, with what they were drawn from.
    mutable QImage underlay;
    mutable qint64 underlayBase = 0;
    mutable std::vector<Seal> underlaySeals;
};

} // namespace Tessarine::Win::App
