#pragma once
// The house stock of label colours: the inks to write with, the papers to write on, and the blank
// label every new disk gets. The label editor, the sticker model and the caddy all rely on these
// exact values, so they live in one table each.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Tessarine::Win::App {

struct StationeryColour {
    std::string_view Name;
    uint32_t Colour; // 0xRRGGBB, sRGB
};

class Stationery {
public:
    Stationery() = delete;

    // The first entry of each table is the default.
    static constexpr std::array<StationeryColour, 4> Inks{{
        {"Black", 0x1C1C22},
        {"Red", 0xC0392B},
        {"Blue", 0x1F4FD1},
        {"Green", 0x2E8B57},
    }};
    static constexpr std::array<StationeryColour, 5> Papers{{
        {"White", 0xF7F4EC},
        {"Yellow", 0xF5E08A},
        {"Pink", 0xF3B7C0},
        {"Green", 0xBFE3CF},
        {"Blue", 0xBCD7F5},
    }};

    static constexpr int LabelSide = 320;
    static constexpr size_t LabelBytes = LabelSide * LabelSide * 3;
    // The ruled lines of a blank label: one pixel high, every RuleStep rows from FirstRuleRow while
    // the row is above RuleLimitRow, from column RuleLeft to RuleRight inclusive.
    static constexpr int FirstRuleRow = 169;
    static constexpr int RuleStep = 46;
    static constexpr int RuleLimitRow = 306;
    static constexpr int RuleLeft = 22;
    static constexpr int RuleRight = 297;

    // A sheet of the paper colour with its ruled lines: 320 × 320 pixels of R, G, B, rows from the
    // top.
    static std::vector<uint8_t> BlankLabel(uint32_t paperColour);
};

} // namespace Tessarine::Win::App
