#include "win/ui/Theme.h"

#include <gtest/gtest.h>

using Tessarine::Win::Render::Color;
using Tessarine::Win::Ui::Theme;

TEST(ThemeTest, HexSplitsChannelsAndKeepsAlpha) {
    struct Case {
        const char* rule;
        uint32_t rgb;
        float alpha;
        Color expected;
    };
    const Case cases[] = {
        {"white", 0xFFFFFF, 1, {1, 1, 1, 1}},
        {"black, half alpha", 0x000000, 0.5f, {0, 0, 0, 0.5f}},
        {"channel order is R, G, B", 0xFF8000, 1, {1, 128 / 255.0f, 0, 1}},
        {"the top byte is ignored", 0xAB0000FF, 1, {0, 0, 1, 1}},
        {"alpha is not clamped", 0x102030, 1.5f, {16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 1.5f}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Theme::Hex(c.rgb, c.alpha), c.expected) << c.rule;
    }
}

TEST(ThemeTest, WithAlphaKeepsTheColour) {
    Theme theme;
    const Color text = theme.Text();
    const Color faded = Theme::WithAlpha(text, 0.4f);
    EXPECT_EQ(faded, (Color{text.R, text.G, text.B, 0.4f}));
}

TEST(ThemeTest, EveryColourFollowsTheModeOnTheNextCall) {
    using Getter = Color (Theme::*)() const;
    struct Case {
        const char* name;
        Getter getter;
        Color light;
        Color dark;
    };
    const Case cases[] = {
        {"Text", &Theme::Text, Theme::Hex(0x1D1D1F, 1), Theme::Hex(0xECECEE, 1)},
        {"Secondary", &Theme::Secondary, Theme::Hex(0x6E6E73, 1), Theme::Hex(0x9A9AA0, 1)},
        {"Disabled", &Theme::Disabled, Theme::Hex(0xB0B0B5, 1), Theme::Hex(0x5C5C62, 1)},
        {"Window", &Theme::Window, Theme::Hex(0xF3F2EF, 1), Theme::Hex(0x232326, 1)},
        {"Panel", &Theme::Panel, Theme::Hex(0xFBFAF8, 1), Theme::Hex(0x2A2A2D, 1)},
        {"Field", &Theme::Field, Theme::Hex(0xFFFFFF, 1), Theme::Hex(0x1E1E20, 1)},
        {"Line", &Theme::Line, Theme::Hex(0xDCDAD5, 1), Theme::Hex(0x3E3E42, 1)},
        {"Button", &Theme::Button, Theme::Hex(0xE6E4DF, 1), Theme::Hex(0x4A4A4E, 1)},
        {"ButtonHover", &Theme::ButtonHover, Theme::Hex(0xDAD8D2, 1), Theme::Hex(0x58585D, 1)},
        {"Glass", &Theme::Glass, {1, 1, 1, 0.78f}, {0.17f, 0.17f, 0.18f, 0.88f}},
        {"Scrim", &Theme::Scrim, {0, 0, 0, 0.25f}, {0, 0, 0, 0.45f}},
    };
    Theme theme;
    for (const Case& c : cases) {
        theme.Dark = false;
        EXPECT_EQ((theme.*c.getter)(), c.light) << c.name;
        theme.Dark = true;
        EXPECT_EQ((theme.*c.getter)(), c.dark) << c.name;
    }
}
