#pragma once
// A picture in memory: B, G, R, A bytes per pixel, rows from the top with no padding. It is the
// system's one picture type, for model textures as for labels, pasted pictures and portraits.
// Textures from Load, FromRgb and 2-D drawing hold premultiplied colour; Decode alone keeps straight
// alpha, which is what the 3-D renderer blends for model textures.
// A texture made from shared label bytes keeps those bytes and makes its B, G, R, A pixels only when
// they are asked for: a case full of disks then costs no picture memory until a label is drawn, and
// the renderer uploads the label bytes as they are.

#include "win/scene/SharedBytes.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace Tessarine::Win::Scene {

class Texture {
public:
    // The side of a label picture and the size of its stored form (R, G, B per pixel).
    static constexpr int LabelSide = 320;
    static constexpr size_t LabelRgbBytes = size_t(LabelSide) * LabelSide * 3;
    // The most memory one decoded picture may take; larger pictures are refused before decoding.
    static constexpr int DecodeLimitMiB = 256;

    // Throws std::invalid_argument unless pixels holds exactly width × height × 4 bytes.
    Texture(int width, int height, std::vector<uint8_t> pixels);
    // The LabelSide × LabelSide texture of stored label bytes, as FromSharedRgb.
    explicit Texture(const SharedBytes& label);

    int Width() const { return width; }
    int Height() const { return height; }
    // Made on the first call for a texture of label bytes; safe to call from several threads at once.
    const std::vector<uint8_t>& Pixels() const;
    // The R, G, B bytes of a whole label (Width × Height × 3, rows from the top) while this texture
    // still shows them unchanged; empty for any other texture.
    std::span<const uint8_t> RgbPixels() const { return rgb.Span(); }
    // Counts the changes made through SetPixels, so GPU and overlay copies know they are stale.
    int Version() const { return version; }

    // Replaces the pixels (same size, else std::invalid_argument) and increments the version, also
    // when the bytes are the same.
    void SetPixels(std::vector<uint8_t> newPixels);

    // Multiplies B, G and R by alpha / 255, rounded down, in place; leaves the version alone.
    void Premultiply();

    // Any picture file Qt reads (first frame, no orientation applied), with straight alpha; null
    // when the bytes are not a picture Qt can read or the picture is too large.
    static std::shared_ptr<Texture> Decode(std::span<const uint8_t> file);
    // Decode, then Premultiply.
    static std::shared_ptr<Texture> Load(std::span<const uint8_t> file);
    // PNG of the pixels, taken as premultiplied and stored straight. Throws std::runtime_error when
    // the picture cannot be encoded (an empty texture).
    std::vector<uint8_t> ToPng() const;
    // The 320 × 320 texture of stored label bytes; a short input leaves the rest transparent and
    // bytes beyond the label are ignored.
    static std::shared_ptr<Texture> FromRgb(std::span<const uint8_t> label);
    // The same picture, keeping the label bytes rather than copying or converting them.
    static std::shared_ptr<Texture> FromSharedRgb(const SharedBytes& label);

    // Owned by the renderer: whatever it keeps for this texture on the GPU, empty until first drawn.
    std::shared_ptr<void> GpuCache;

private:
    // Made from the label form on demand, under `making`.
    mutable std::vector<uint8_t> pixels;
    mutable std::mutex making;
    SharedBytes rgb;
    int width;
    int height;
    int version = 0;
};

} // namespace Tessarine::Win::Scene
