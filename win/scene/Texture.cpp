/*
 * Holds pictures as B, G, R, A bytes and converts them between forms. Stored label R, G, B bytes
 * become pixels through RgbToBgra, either at once or on the first Pixels call under the mutex.
 * Picture files go through Qt into straight-alpha pixels, which Load then premultiplies. ToPng
 * undoes the premultiplication before Qt encodes. SetPixels replaces the pixels and drops the
 * label bytes, so later calls work from the new pixels.
 */
#include "win/scene/Texture.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace Tessarine::Win::Scene {

// QImage::Format_ARGB32 keeps each pixel as one 32-bit word, which is B, G, R, A in memory only here.
static_assert(std::endian::native == std::endian::little);

namespace {

size_t ByteCount(int width, int height) {
    if (width < 0 || height < 0) {
        throw std::invalid_argument("A texture cannot have a negative size.");
    }
    // The product is taken in size_t rather than int: a 320 × 320 label gives 409600 bytes.
    return size_t(width) * size_t(height) * 4;
}

// A label's B, G, R, A pixels from its stored R, G, B bytes; pixels the bytes do not reach stay
// transparent and bytes beyond the label are ignored.
std::vector<uint8_t> RgbToBgra(std::span<const uint8_t> label) {
    // 320 × 320 = 102400 pixels; the output is always the full 409600 bytes, zeroed (transparent
    // black) first.
    constexpr size_t count = size_t(Texture::LabelSide) * Texture::LabelSide;
    std::vector<uint8_t> pixels(count * 4, 0);
    // Pixel i needs bytes 3i to 3i+2: a 7-byte label fills pixels 0 and 1 (byte 5 exists) but not
    // pixel 2 (byte 8 does not).
    for (size_t i = 0; i < count && 3 * i + 2 < label.size(); ++i) {
        // Stored R at 3i lands at 4i+2 and stored B at 3i+2 lands at 4i, giving the B, G, R, A
        // order.
        pixels[4 * i] = label[3 * i + 2];
        pixels[4 * i + 1] = label[3 * i + 1];
        pixels[4 * i + 2] = label[3 * i];
        pixels[4 * i + 3] = 255;
    }
    return pixels;
}

} // namespace

Texture::Texture(int width, int height, std::vector<uint8_t> pixels)
    : pixels(std::move(pixels)), width(width), height(height) {
    if (this->pixels.size() != ByteCount(width, height)) {
        throw std::invalid_argument("A texture's pixels must be width × height × 4 bytes.");
    }
}

Texture::Texture(const SharedBytes& label) : width(LabelSide), height(LabelSide) {
    if (label.Size() >= LabelRgbBytes) {
        // A full label keeps only its first 307200 bytes, sharing their owner, and leaves pixels
        // empty until Pixels asks for them.
        rgb = label.First(LabelRgbBytes);
    } else {
        // A short label is rare enough to convert at once; its missing pixels stay transparent.
        pixels = RgbToBgra(label.Span());
    }
}

const std::vector<uint8_t>& Texture::Pixels() const {
    const std::lock_guard lock(making);
    // The lock makes concurrent first calls convert once; every later call returns the same vector
    // without converting again.
    if (pixels.empty() && !rgb.Empty()) {
        pixels = RgbToBgra(rgb.Span());
    }
    return pixels;
}

void Texture::SetPixels(std::vector<uint8_t> newPixels) {
    // width and height never change after construction, so a replacement must match the original
    // size.
    if (newPixels.size() != ByteCount(width, height)) {
        throw std::invalid_argument("A texture's pixels must be width × height × 4 bytes.");
    }
    const std::lock_guard lock(making);
    pixels = std::move(newPixels);
    // Clearing the label bytes empties RgbPixels and stops Pixels from ever converting them over
    // the new pixels.
    rgb = {};
    ++version;
}

void Texture::Premultiply() {
    if (!rgb.Empty()) {
        // Every label pixel is opaque.
        return;
    }
    // Alpha 128 and value 200 give 200 × 128 / 255 = 100 (rounded down); alpha 0 gives 0.
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        const unsigned alpha = pixels[i + 3];
        if (alpha == 255) {
            continue;
        }
        for (size_t c = 0; c < 3; ++c) {
            pixels[i + c] = uint8_t(pixels[i + c] * alpha / 255);
        }
    }
}

std::shared_ptr<Texture> Texture::Decode(std::span<const uint8_t> file) {
    QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), qsizetype(file.size()));
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        return nullptr;
    }
    QImageReader reader(&buffer);
    // The picture keeps its stored orientation; any orientation tag in the file is not applied.
    reader.setAutoTransform(false);
    // Qt refuses a picture whose decoded size exceeds this many MiB, and read then returns a null
    // image.
    reader.setAllocationLimit(DecodeLimitMiB);
    QImage image = reader.read();
    if (image.isNull()) {
        return nullptr;
    }
    // ARGB32 is straight alpha held as one 32-bit word per pixel: B, G, R, A in little-endian memory.
    image = image.convertToFormat(QImage::Format_ARGB32);
    // The conversion returns a null image when it cannot allocate.
    if (image.isNull()) {
        return nullptr;
    }
    const int width = image.width(), height = image.height();
    // Rows are copied one at a time through constScanLine, so the QImage's own row stride never
    // has to equal width × 4.
    const size_t rowBytes = size_t(width) * 4;
    std::vector<uint8_t> pixels(rowBytes * size_t(height));
    for (int y = 0; y < height; ++y) {
        std::memcpy(pixels.data() + rowBytes * size_t(y), image.constScanLine(y), rowBytes);
    }
    return std::make_shared<Texture>(width, height, std::move(pixels));
}

std::shared_ptr<Texture> Texture::Load(std::span<const uint8_t> file) {
    auto texture = Decode(file);
    if (texture) {
        // A null from Decode is passed on unchanged.
        texture->Premultiply();
    }
    return texture;
}

std::vector<uint8_t> Texture::ToPng() const {
    QImage image(width, height, QImage::Format_ARGB32);
    // A zero width or height makes a null QImage, which is how an empty texture ends in this
    // error.
    if (image.isNull()) {
        throw std::runtime_error("The picture could not be encoded as PNG.");
    }
    const size_t rowBytes = size_t(width) * 4;
    // For a label texture this may build the pixels first.
    const std::vector<uint8_t>& pixels = Pixels();
    for (int y = 0; y < height; ++y) {
        const uint8_t* source = pixels.data() + rowBytes * size_t(y);
        uint8_t* row = image.scanLine(y);
        for (size_t i = 0; i < rowBytes; i += 4) {
            const unsigned alpha = source[i + 3];
            for (size_t c = 0; c < 3; ++c) {
                const unsigned value = source[i + c];
                // Premultiplied 100 at alpha 128 becomes 100 × 255 / 128 = 199; the min caps
                // colour above alpha at 255, and alpha 0 or 255 leaves the value as it is.
                row[i + c] = (alpha == 0 || alpha == 255) ? uint8_t(value)
                                                          : uint8_t(std::min(255u, value * 255 / alpha));
            }
            row[i + 3] = uint8_t(alpha);
        }
    }
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(image)) {
        throw std::runtime_error("The picture could not be encoded as PNG.");
    }
    return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

std::shared_ptr<Texture> Texture::FromRgb(std::span<const uint8_t> label) {
    // Always converts at once, giving a LabelSide square texture whatever the input length.
    return std::make_shared<Texture>(LabelSide, LabelSide, RgbToBgra(label));
}

std::shared_ptr<Texture> Texture::FromSharedRgb(const SharedBytes& label) {
    // The constructor keeps a full label's bytes unconverted and converts a short one at once.
    return std::make_shared<Texture>(label);
}

} // namespace Tessarine::Win::Scene
