/*
 * Rasterises shapes into a Picture held as premultiplied floating-point RGBA, then encodes it as
 * an 8-bit RGBA PNG. Every Fill variant goes through one supersampling loop that composites the
 * colour over what is already there. Draw order therefore matters: later shapes cover earlier
 * ones. Rgba converts back to straight 8-bit colour, and EncodePng wraps those bytes in a
 * signature followed by IHDR, one zlib IDAT and IEND chunks.
 */
#include "Png.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <zlib.h>

namespace Tessarine::ModelGen {

Picture::Picture(int width, int height)
    : width(width), height(height), pixels(size_t(width) * height * 4, 0) {}

void Picture::Fill(const std::function<bool(double, double)>& inside, const Colour& colour) {
    constexpr int n = 4;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int hits = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    // 16 samples at the centres of a 4 × 4 subgrid per pixel. The share that hit
                    // sets the coverage: 8 hits of an opaque colour give alpha 0.5.
                    hits += inside(x + (sx + 0.5) / n, y + (sy + 0.5) / n) ? 1 : 0;
                }
            }
            if (hits == 0) {
                continue;
            }
            const double a = colour.a * hits / (n * n);
            double* p = &pixels[(size_t(y) * width + x) * 4];
            // Source-over in premultiplied form: the new colour is weighted by a and the old one
            // by 1 − a, alpha included.
            p[0] = colour.r * a + p[0] * (1 - a);
            p[1] = colour.g * a + p[1] * (1 - a);
            p[2] = colour.b * a + p[2] * (1 - a);
            p[3] = a + p[3] * (1 - a);
        }
    }
}

void Picture::FillRect(double x0, double y0, double x1, double y1, const Colour& colour) {
    // Half-open on both axes, so rectangles sharing an edge do not cover the same samples.
    Fill([=](double x, double y) { return x >= x0 && x < x1 && y >= y0 && y < y1; }, colour);
}

void Picture::FillCircle(double cx, double cy, double r, const Colour& colour) {
    Fill([=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r; }, colour);
}

void Picture::FillPolygon(const std::vector<std::pair<double, double>>& points, const Colour& colour) {
    Fill(
        [&points](double x, double y) {
            int sign = 0;
            for (size_t i = 0; i < points.size(); ++i) {
                const auto [ax, ay] = points[i];
                const auto [bx, by] = points[(i + 1) % points.size()];
                // The sign of this cross product tells which side of edge a→b the sample lies on.
                // Zero, meaning on the edge's line, is ignored.
                const double side = (bx - ax) * (y - ay) - (by - ay) * (x - ax);
                const int s = side > 0 ? 1 : side < 0 ? -1 : 0;
                if (s != 0) {
                    // A sample is inside when every edge sees it on the same side, which holds for
                    // convex polygons of either winding.
                    if (sign != 0 && s != sign) {
                        return false;
                    }
                    sign = s;
                }
            }
            return true;
        },
        colour);
}

std::vector<uint8_t> Picture::Rgba() const {
    std::vector<uint8_t> out(pixels.size());
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const double a = pixels[i + 3];
        for (int c = 0; c < 3; ++c) {
            // Divides out the premultiplied alpha. Fully transparent pixels get colour 0.
            const double straight = a > 0 ? pixels[i + c] / a : 0;
            out[i + c] = uint8_t(std::lround(std::clamp(straight, 0.0, 1.0) * 255));
        }
        out[i + 3] = uint8_t(std::lround(std::clamp(a, 0.0, 1.0) * 255));
    }
    return out;
}

namespace {

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    // Big-endian, as PNG stores integers.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(uint8_t(v >> shift));
    }
}

void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    PutU32(out, uint32_t(data.size()));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length.
    PutU32(out, uint32_t(crc32(0, out.data() + start, uInt(out.size() - start))));
}

} // namespace

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> out{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    PutU32(header, uint32_t(width));
    PutU32(header, uint32_t(height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8-bit RGBA, deflate, adaptive filters, no interlace
    Chunk(out, "IHDR", header);

    // Every row with the "up" filter, which suits the flat areas of these pictures.
    const size_t row = size_t(width) * 4;
    std::vector<uint8_t> raw;
    raw.reserve((row + 1) * height);
    for (int y = 0; y < height; ++y) {
        // Filter byte 2 starts each row. Each byte stores its difference from the byte above
        // modulo 256, so 10 under 200 is stored as 66, and the first row subtracts 0.
        raw.push_back(2);
        for (size_t i = 0; i < row; ++i) {
            // rgba is read as width × height × 4 bytes, rows top to bottom.
            const uint8_t above = y > 0 ? rgba[(y - 1) * row + i] : 0;
            raw.push_back(uint8_t(rgba[y * row + i] - above));
        }
    }
    // compressBound leaves room for the worst case. compress2 writes a zlib stream, the form IDAT
    // carries, and updates size to the bytes actually used.
    uLongf size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(size);
    if (compress2(packed.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK) {
        throw std::runtime_error("zlib could not compress a picture");
    }
    packed.resize(size);
    Chunk(out, "IDAT", packed);
    Chunk(out, "IEND", {});
    return out;
}

} // namespace Tessarine::ModelGen
