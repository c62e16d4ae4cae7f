#include "win/render/MipChain.h"

#include "win/render/Color.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace Tessarine::Win::Render {

namespace {

// Linear light in 16 bits is fine enough that the darkest sRGB steps stay apart (about ten units
// between the first codes), so averaging and encoding need no floating point.
struct SrgbTables {
    std::array<uint16_t, 256> Decode{};
    std::array<uint8_t, 65536> Encode{};

    SrgbTables() {
        for (int code = 0; code < 256; ++code) {
            Decode[size_t(code)] = uint16_t(std::lround(SrgbToLinear(code / 255.0) * 65535));
        }
        // A linear value encodes to the nearest sRGB code, as the exact formula rounded would: code c
        // takes every value below the midpoint between c and c + 1, taken back to linear light.
        size_t next = 0;
        for (int code = 0; code < 255; ++code) {
            const double bound = SrgbToLinear((code + 0.5) / 255.0) * 65535;
            const size_t end = std::min<size_t>(Encode.size(), size_t(std::ceil(bound)));
            std::fill(Encode.begin() + std::ptrdiff_t(next),
                      Encode.begin() + std::ptrdiff_t(std::max(next, end)), uint8_t(code));
            next = std::max(next, end);
        }
        std::fill(Encode.begin() + std::ptrdiff_t(next), Encode.end(), uint8_t(255));
    }
};

const SrgbTables& Tables() {
    static const SrgbTables tables;
    return tables;
}

int Half(int side) {
    return std::max(1, side / 2);
}

// One destination pixel of an axis: up to three source pixels and their weights, summing to 1.
struct Taps {
    std::array<int, 3> Source{};
    std::array<float, 3> Weight{};
};

std::vector<Taps> AxisTaps(int from, int to) {
    std::vector<Taps> taps(static_cast<size_t>(to));
    if (from == to) {
        for (int i = 0; i < to; ++i) {
            taps[size_t(i)] = {{i, i, i}, {1, 0, 0}};
        }
        return taps;
    }
    if (from % 2 == 0) {
        for (int i = 0; i < to; ++i) {
            taps[size_t(i)] = {{2 * i, 2 * i + 1, 2 * i + 1}, {0.5f, 0.5f, 0}};
        }
        return taps;
    }
    // Odd: pixel i covers [i·from/to, (i+1)·from/to), which touches 2i, 2i+1 and 2i+2 only, since
    // from/to = 2 + 1/to.
    const float span = float(from) / float(to);
    for (int i = 0; i < to; ++i) {
        const float first = 1 - float(i) / float(to);
        const float last = float(i + 1) / float(to);
        taps[size_t(i)] = {{2 * i, 2 * i + 1, std::min(2 * i + 2, from - 1)},
                           {first / span, 1 / span, last / span}};
    }
    return taps;
}

// Both sides even: each pixel is the mean of a 2 × 2 block.
void HalveEven(const uint8_t* source, int width, int height, int channels, uint8_t* target) {
    const SrgbTables& t = Tables();
    const int halfWidth = width / 2, halfHeight = height / 2;
    const size_t sourceRow = size_t(width) * size_t(channels);
    for (int y = 0; y < halfHeight; ++y) {
        const uint8_t* upper = source + sourceRow * size_t(2 * y);
        const uint8_t* lower = upper + sourceRow;
        uint8_t* out = target + size_t(y) * size_t(halfWidth) * size_t(channels);
        for (int x = 0; x < halfWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                const unsigned sum = unsigned(t.Decode[upper[c]]) + t.Decode[upper[c + channels]] +
                                     t.Decode[lower[c]] + t.Decode[lower[c + channels]];
                out[c] = t.Encode[(sum + 2) / 4];
            }
            if (channels == 4) {
                out[3] = uint8_t((unsigned(upper[3]) + upper[7] + lower[3] + lower[7] + 2) / 4);
            }
            upper += 2 * channels;
            lower += 2 * channels;
            out += channels;
        }
    }
}

// Any sides: separable taps over linear values, rows first.
void HalveAny(const uint8_t* source, int width, int height, int channels, uint8_t* target) {
    const SrgbTables& t = Tables();
    const int toWidth = Half(width), toHeight = Half(height);
    const std::vector<Taps> across = AxisTaps(width, toWidth);
    const std::vector<Taps> down = AxisTaps(height, toHeight);
    const size_t rowValues = size_t(toWidth) * size_t(channels);
    std::vector<float> rows(size_t(height) * rowValues);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + size_t(y) * size_t(width) * size_t(channels);
        float* out = rows.data() + size_t(y) * rowValues;
        for (int x = 0; x < toWidth; ++x) {
            const Taps& tap = across[size_t(x)];
            for (int c = 0; c < channels; ++c) {
                float sum = 0;
                for (size_t k = 0; k < 3; ++k) {
                    const uint8_t value = in[size_t(tap.Source[k]) * size_t(channels) + size_t(c)];
                    sum += tap.Weight[k] * float(c < 3 ? t.Decode[value] : value);
                }
                out[size_t(x) * size_t(channels) + size_t(c)] = sum;
            }
        }
    }
    for (int y = 0; y < toHeight; ++y) {
        const Taps& tap = down[size_t(y)];
        uint8_t* out = target + size_t(y) * rowValues;
        for (size_t i = 0; i < rowValues; ++i) {
            float sum = 0;
            for (size_t k = 0; k < 3; ++k) {
                sum += tap.Weight[k] * rows[size_t(tap.Source[k]) * rowValues + i];
            }
            const long rounded = std::lround(sum);
            out[i] = int(i % size_t(channels)) < 3 ? t.Encode[size_t(std::clamp(rounded, 0L, 65535L))]
                                                   : uint8_t(std::clamp(rounded, 0L, 255L));
        }
    }
}

} // namespace

int MipChain::LevelCount(int width, int height) {
    int count = 1;
    for (int side = std::max(width, height); side > 1; side /= 2) {
        ++count;
    }
    return count;
}

MipChain::MipChain(int width, int height, int channels, std::span<const uint8_t> pixels) {
    if (width <= 0 || height <= 0 || (channels != 3 && channels != 4) ||
        pixels.size() != size_t(width) * size_t(height) * size_t(channels)) {
        throw std::invalid_argument("A mip chain needs width × height pixels of 3 or 4 bytes.");
    }
    // One allocation for every level, laid out in order.
    size_t total = 0;
    for (int w = width, h = height; w > 1 || h > 1;) {
        w = Half(w);
        h = Half(h);
        total += size_t(w) * size_t(h) * size_t(channels);
    }
    bytes.resize(total);
    levels.reserve(size_t(LevelCount(width, height) - 1));
    const uint8_t* source = pixels.data();
    uint8_t* target = bytes.data();
    for (int w = width, h = height; w > 1 || h > 1;) {
        if (w % 2 == 0 && h % 2 == 0) {
            HalveEven(source, w, h, channels, target);
        } else {
            HalveAny(source, w, h, channels, target);
        }
        w = Half(w);
        h = Half(h);
        const size_t size = size_t(w) * size_t(h) * size_t(channels);
        levels.push_back({w, h, std::span<const uint8_t>(target, size)});
        source = target;
        target += size;
    }
}

} // namespace Tessarine::Win::Render
