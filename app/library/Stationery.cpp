#include "app/library/Stationery.h"

#include <algorithm>
#include <cmath>

namespace Tessarine::Win::App {
namespace {

// A ruled line darkens the paper it is drawn on, with a slight blue cast so that it reads as ink
// on every paper, even black.
uint8_t Ruled(uint8_t channel, double lift) {
    double value = std::trunc(channel * 0.78 + lift);
    return static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
}

} // namespace

std::vector<uint8_t> Stationery::BlankLabel(uint32_t paperColour) {
    const uint8_t red = static_cast<uint8_t>(paperColour >> 16);
    const uint8_t green = static_cast<uint8_t>(paperColour >> 8);
    const uint8_t blue = static_cast<uint8_t>(paperColour);

    std::vector<uint8_t> pixels(LabelBytes);
    for (size_t at = 0; at < pixels.size(); at += 3) {
        pixels[at] = red;
        pixels[at + 1] = green;
        pixels[at + 2] = blue;
    }

    const uint8_t lineRed = Ruled(red, 8.8);
    const uint8_t lineGreen = Ruled(green, 11.0);
    const uint8_t lineBlue = Ruled(blue, 15.4);
    for (int row = FirstRuleRow; row < RuleLimitRow; row += RuleStep) {
        for (int column = RuleLeft; column <= RuleRight; ++column) {
            size_t at = (static_cast<size_t>(row) * LabelSide + static_cast<size_t>(column)) * 3;
            pixels[at] = lineRed;
            pixels[at + 1] = lineGreen;
            pixels[at + 2] = lineBlue;
        }
    }
    return pixels;
}

} // namespace Tessarine::Win::App
