#pragma once
// Pictures for the models: a small supersampled canvas for flat shapes, and a PNG encoder whose output
// depends only on the pixels (no time stamps, no text chunks).

#include <cstdint>
#include <functional>
#include <vector>

namespace Tessarine::ModelGen {

struct Colour {
    double r, g, b, a = 1;
    static Colour Hex(uint32_t rgb, double alpha = 1) {
        return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
    }
};

class Picture {
public:
    Picture(int width, int height);

    // Paints `colour` over every pixel part that `inside` covers, sampled 4 × 4 times per pixel.
    void Fill(const std::function<bool(double x, double y)>& inside, const Colour& colour);
    void FillRect(double x0, double y0, double x1, double y1, const Colour& colour);
    void FillCircle(double cx, double cy, double r, const Colour& colour);
    // A convex polygon, in either winding.
    void FillPolygon(const std::vector<std::pair<double, double>>& points, const Colour& colour);

    // Straight R, G, B, A bytes, rows from the top.
    std::vector<uint8_t> Rgba() const;
    int Width() const { return width; }
    int Height() const { return height; }

private:
    int width, height;
    // Premultiplied colour per pixel.
    std::vector<double> pixels;
};

std::vector<uint8_t> EncodePng(int width, int height, const std::vector<uint8_t>& rgba);

} // namespace Tessarine::ModelGen
