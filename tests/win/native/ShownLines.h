#pragma once
// What a text box shows, read from a picture of it: the bands of rows that hold ink (one per line
// of text, as lines of text leave blank rows between them) and the ink of one band as a mask, so
// that a box and a reference beside it can be compared by what they draw.
#include <QColor>
#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace Tessarine::Win::Native::Testing {

// Whether a pixel differs from the field enough to be ink (text, not the field's own shading).
inline bool IsInk(QColor pixel, QColor field) {
    return std::abs(pixel.red() - field.red()) + std::abs(pixel.green() - field.green()) +
               std::abs(pixel.blue() - field.blue()) >
           120;
}

struct Band {
    int Top = 0;
    int Bottom = 0; // the last row with ink
    int Left = 0;
    int Right = 0; // the last column with ink
};

// The bands of rows of the area holding ink, top to bottom, each with its ink's left and right.
inline std::vector<Band> InkBands(const QImage& picture, QRect area, QColor field) {
    std::vector<Band> bands;
    area = area.intersected(picture.rect());
    bool inBand = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        int left = -1;
        int right = -1;
        for (int x = area.left(); x <= area.right(); ++x) {
            if (IsInk(picture.pixelColor(x, y), field)) {
                left = left < 0 ? x : left;
                right = x;
            }
        }
        if (left < 0) {
            inBand = false;
            continue;
        }
        if (!inBand) {
            bands.push_back({y, y, left, right});
            inBand = true;
        }
        Band& band = bands.back();
        band.Bottom = y;
        band.Left = std::min(band.Left, left);
        band.Right = std::max(band.Right, right);
    }
    return bands;
}

// The share of the ink pixels of two bands that both draw, each band taken from its own top left:
// 1 when the two draw the same glyphs in the same places.
inline double SameInk(const QImage& a, const Band& inA, QColor fieldA, const QImage& b, const Band& inB,
                      QColor fieldB) {
    const int width = std::max(inA.Right - inA.Left, inB.Right - inB.Left) + 1;
    const int height = std::max(inA.Bottom - inA.Top, inB.Bottom - inB.Top) + 1;
    int both = 0;
    int either = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const QPoint pa(inA.Left + x, inA.Top + y);
            const QPoint pb(inB.Left + x, inB.Top + y);
            const bool inkA = a.rect().contains(pa) && IsInk(a.pixelColor(pa), fieldA);
            const bool inkB = b.rect().contains(pb) && IsInk(b.pixelColor(pb), fieldB);
            both += inkA && inkB ? 1 : 0;
            either += inkA || inkB ? 1 : 0;
        }
    }
    return either == 0 ? 1 : double(both) / either;
}

} // namespace Tessarine::Win::Native::Testing
