// The label sidecar file: the sticker's base and layers, kept beside the disk so that the next edit
// of its label finds them again. Little-endian throughout, floats in IEEE 754 single precision:
//
//   "TSLD" (0x444C5354), version 1, SHA-256 of the 307,200 label bytes it belongs to,
//   base PNG (32-bit length + bytes), front cursor, back flap used, layer count (32-bit),
//   then per layer, bottom first: X, Y, Rotation, Scale, kind byte and
//     0 ink:     32-bit length + PNG of its canvas
//     1 picture: 32-bit length + PNG of its texture, width
//     2 words:   UTF-8 text with a 7-bit-group length, font size, colour (32-bit 0xRRGGBB)
//
// Anything may have written the file, so reading trusts nothing: every length is checked against
// what is left before anything is allocated, only PNG is decoded, a base or ink picture no larger
// than the canvas, the whole sidecar within one memory budget, words no longer than a block may be,
// no more layers than a label may hold, every float a finite number, and any fault leaves the
// sticker as it was. Bytes after the last layer are ignored.

#include "win/app/Sticker.h"

#include "core/Crypto.h"
#include "win/render/LabelArt.h"
#include "win/scene/Texture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace Tessarine::Win::App {

static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint32_t magic = 0x444C5354; // "TSLD"
constexpr uint32_t version = 1;

enum class Kind : uint8_t { Ink = 0, Picture = 1, Words = 2 };

// X, Y, Rotation, Scale, the kind byte and the shortest payload (an empty ink PNG's length).
constexpr size_t smallestLayerRecord = 4 * 4 + 1 + 4;

// All pictures of one sidecar together, ink canvases included, may take this much memory once
// decoded: one picture alone may already take Texture::Load's whole limit, and a few kilobytes of
// well-compressed PNGs could otherwise ask for gigabytes.
constexpr uint64_t decodeBudget = uint64_t(Scene::Texture::DecodeLimitMiB) << 20;
constexpr uint64_t canvasBytes = uint64_t(Render::Canvas::Side) * Render::Canvas::Side * 4;

constexpr std::array<uint8_t, 8> pngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Whatever is wrong with a sidecar; never leaves Load.
struct Unfit {};

class Writer {
public:
    void U32(uint32_t value) { Raw(&value, sizeof value); }
    void F32(float value) { Raw(&value, sizeof value); }
    void U8(uint8_t value) { bytes.push_back(value); }
    void Bytes(std::span<const uint8_t> data) { bytes.insert(bytes.end(), data.begin(), data.end()); }
    void Blob(std::span<const uint8_t> data) {
        if (data.size() > size_t(INT32_MAX)) {
            throw std::length_error("A picture is too large for the label's sidecar file.");
        }
        U32(uint32_t(data.size()));
        Bytes(data);
    }
    void String(const QString& text) {
        const QByteArray utf8 = text.toUtf8();
        uint32_t count = uint32_t(utf8.size());
        while (count >= 0x80) {
            U8(uint8_t(count | 0x80));
            count >>= 7;
        }
        U8(uint8_t(count));
        Bytes(std::span(reinterpret_cast<const uint8_t*>(utf8.constData()), size_t(utf8.size())));
    }

    std::vector<uint8_t> bytes;

private:
    void Raw(const void* value, size_t size) {
        const auto* first = static_cast<const uint8_t*>(value);
        bytes.insert(bytes.end(), first, first + size);
    }
};

class Reader {
public:
    explicit Reader(std::span<const uint8_t> bytes) : rest(bytes) {}

    std::span<const uint8_t> Take(size_t count) {
        if (count > rest.size()) {
            throw Unfit{};
        }
        const auto taken = rest.first(count);
        rest = rest.subspan(count);
        return taken;
    }
    uint8_t U8() { return Take(1)[0]; }
    uint32_t U32() {
        uint32_t value;
        std::memcpy(&value, Take(sizeof value).data(), sizeof value);
        return value;
    }
    // A count stored in 32 bits that must not be negative.
    size_t Count() {
        const auto value = int32_t(U32());
        if (value < 0) {
            throw Unfit{};
        }
        return size_t(value);
    }
    // Every float of a sidecar is a place, a turn, a size or a scale: one that is no finite number
    // could only make the label undrawable.
    float F32() {
        float value;
        std::memcpy(&value, Take(sizeof value).data(), sizeof value);
        if (!std::isfinite(value)) {
            throw Unfit{};
        }
        return value;
    }
    std::span<const uint8_t> Blob() { return Take(Count()); }
    // At most maxUnits UTF-16 code units, each of which takes at most three bytes of UTF-8.
    QString String(size_t maxUnits) {
        // Seven bits per byte, least significant first; at most five bytes and no more than a
        // non-negative 32-bit count.
        uint32_t count = 0;
        for (int shift = 0;; shift += 7) {
            if (shift == 35) {
                throw Unfit{};
            }
            const uint8_t group = U8();
            if (shift == 28 && group > 0x07) {
                throw Unfit{};
            }
            count |= uint32_t(group & 0x7F) << shift;
            if (!(group & 0x80)) {
                break;
            }
        }
        if (count > 3 * maxUnits) {
            throw Unfit{};
        }
        const auto utf8 = Take(count);
        QString text = QString::fromUtf8(reinterpret_cast<const char*>(utf8.data()), qsizetype(utf8.size()));
        if (size_t(text.size()) > maxUnits) {
            throw Unfit{};
        }
        return text;
    }
    size_t Left() const { return rest.size(); }

private:
    std::span<const uint8_t> rest;
};

Hash LabelDigest(std::span<const uint8_t> labelPixels) { return Crypto::Sha256(labelPixels); }

// Only PNG is read: other formats would widen what a file in the home folder can reach. Its header
// tells the size before anything is inflated.
QSize PngSize(std::span<const uint8_t> png) {
    if (png.size() < pngSignature.size() || !std::equal(pngSignature.begin(), pngSignature.end(), png.begin())) {
        return QSize();
    }
    QByteArray raw = QByteArray::fromRawData(reinterpret_cast<const char*>(png.data()), qsizetype(png.size()));
    QBuffer buffer(&raw);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    return size.isEmpty() ? QSize() : size;
}

// Decodes the sidecar's pictures within one memory budget: every canvas (the base and each ink
// layer) costs a whole canvas, every picture what it takes decoded.
class Decoder {
public:
    // A base or ink picture, drawn onto a canvas and then dropped; null when it is no PNG, does
    // not decode or is larger than a canvas (which would only crop it).
    std::shared_ptr<Scene::Texture> CanvasPng(std::span<const uint8_t> png) const {
        const QSize size = PngSize(png);
        if (!size.isValid() || size.width() > Render::Canvas::Side || size.height() > Render::Canvas::Side) {
            return nullptr;
        }
        return Scene::Texture::Load(png);
    }

    // A picture layer's texture, kept; null when it is no PNG or does not decode, also when it
    // alone needs more than the whole budget. One that would overrun what is left of the budget
    // spoils the whole sidecar.
    std::shared_ptr<Scene::Texture> PicturePng(std::span<const uint8_t> png) {
        const QSize size = PngSize(png);
        if (!size.isValid()) {
            return nullptr;
        }
        const uint64_t needed = uint64_t(size.width()) * uint64_t(size.height()) * 4;
        if (needed > decodeBudget) {
            return nullptr;
        }
        Spend(needed);
        return Scene::Texture::Load(png);
    }

    void Spend(uint64_t bytes) {
        if (bytes > decodeBudget - spent) {
            throw Unfit{};
        }
        spent += bytes;
    }

private:
    uint64_t spent = 0;
};

} // namespace

std::vector<uint8_t> Sticker::Save(std::span<const uint8_t> labelPixels) const {
    Writer out;
    out.U32(magic);
    out.U32(version);
    out.Bytes(LabelDigest(labelPixels));
    out.Blob(Canvas.ToTexture()->ToPng());
    out.F32(FrontCursor);
    out.F32(BackFlapUsed);
    out.U32(uint32_t(Layers.size()));
    for (const auto& layer : Layers) {
        out.F32(layer->X);
        out.F32(layer->Y);
        out.F32(layer->Rotation);
        out.F32(layer->Scale);
        if (const auto* ink = dynamic_cast<const Ink*>(layer.get())) {
            out.U8(uint8_t(Kind::Ink));
            out.Blob(ink->Canvas.ToTexture()->ToPng());
        } else if (const auto* picture = dynamic_cast<const Picture*>(layer.get())) {
            out.U8(uint8_t(Kind::Picture));
            out.Blob(picture->Texture ? picture->Texture->ToPng() : std::vector<uint8_t>());
            out.F32(picture->Width);
        } else if (const auto* words = dynamic_cast<const Words*>(layer.get())) {
            out.U8(uint8_t(Kind::Words));
            out.String(words->Text);
            out.F32(words->FontSize);
            out.U32(words->Colour);
        } else {
            throw std::logic_error("A sticker layer of an unknown kind cannot be saved.");
        }
    }
    return std::move(out.bytes);
}

bool Sticker::Load(std::span<const uint8_t> bytes, std::span<const uint8_t> labelPixels) {
    // The whole file is read before any picture is decoded, and everything is decoded before any
    // of it is applied.
    struct Record {
        float X, Y, Rotation, Scale;
        Kind Type;
        std::span<const uint8_t> Png;
        float Width = 0;
        QString Text;
        float FontSize = 0;
        uint32_t Colour = 0;
    };
    std::span<const uint8_t> basePng;
    float frontCursor = 0, backFlapUsed = 0;
    std::vector<Record> records;
    Decoder decoder;
    try {
        Reader in(bytes);
        if (in.U32() != magic || in.U32() != version) {
            return false;
        }
        const Hash digest = LabelDigest(labelPixels);
        if (!std::ranges::equal(in.Take(digest.size()), digest)) {
            return false;
        }
        decoder.Spend(canvasBytes);
        basePng = in.Blob();
        frontCursor = in.F32();
        backFlapUsed = in.F32();
        const size_t count = in.Count();
        if (count > in.Left() / smallestLayerRecord || count > MaxSidecarLayers) {
            return false;
        }
        records.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            Record record;
            record.X = in.F32();
            record.Y = in.F32();
            record.Rotation = in.F32();
            record.Scale = in.F32();
            record.Type = Kind(in.U8());
            switch (record.Type) {
            case Kind::Ink:
                // Every ink layer is a whole canvas, whatever its PNG holds.
                decoder.Spend(canvasBytes);
                record.Png = in.Blob();
                break;
            case Kind::Picture:
                record.Png = in.Blob();
                record.Width = in.F32();
                break;
            case Kind::Words:
                // Words are measured at every hit test and drawn at every change: a block of
                // unbounded length would hold the window up for seconds each time.
                record.Text = in.String(size_t(MaxWordsLength));
                record.FontSize = in.F32();
                record.Colour = in.U32();
                break;
            default:
                return false;
            }
            records.push_back(std::move(record));
        }
    } catch (const Unfit&) {
        return false;
    }

    std::vector<std::unique_ptr<Layer>> read;
    Render::Canvas fresh;
    try {
        const auto base = decoder.CanvasPng(basePng);
        if (!base) {
            return false;
        }
        fresh.DrawTexture(*base);
        for (Record& record : records) {
            std::unique_ptr<Layer> layer;
            if (record.Type == Kind::Ink) {
                auto ink = std::make_unique<Ink>();
                // Strokes that do not decode leave the layer empty but in its place.
                if (const auto strokes = decoder.CanvasPng(record.Png)) {
                    ink->Canvas.DrawTexture(*strokes);
                }
                layer = std::move(ink);
            } else if (record.Type == Kind::Picture) {
                auto texture = decoder.PicturePng(record.Png);
                if (!texture) {
                    continue; // a damaged picture is left out, the rest stays
                }
                auto picture = std::make_unique<Picture>();
                picture->Texture = std::move(texture);
                picture->Width = record.Width;
                layer = std::move(picture);
            } else {
                auto words = std::make_unique<Words>();
                words->Text = std::move(record.Text);
                words->FontSize = record.FontSize;
                words->Colour = record.Colour;
                layer = std::move(words);
            }
            layer->X = record.X;
            layer->Y = record.Y;
            layer->Rotation = record.Rotation;
            layer->Scale = record.Scale;
            read.push_back(std::move(layer));
        }
    } catch (const Unfit&) {
        return false;
    }

    Canvas = std::move(fresh);
    FrontCursor = frontCursor;
    BackFlapUsed = backFlapUsed;
    for (auto& layer : read) {
        Layers.push_back(std::move(layer));
    }
    Touch();
    return true;
}

} // namespace Tessarine::Win::App
