#include "win/ui/Theme.h"

#include "UiCanvas.h"
#include "win/ui/Ui.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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
        {"Disabled", &Theme::Disabled, Theme::Hex(0x7E7E83, 1), Theme::Hex(0x9C9CA2, 1)},
        {"Window", &Theme::Window, Theme::Hex(0xF3F2EF, 1), Theme::Hex(0x232326, 1)},
        {"Panel", &Theme::Panel, Theme::Hex(0xFBFAF8, 1), Theme::Hex(0x2A2A2D, 1)},
        {"Field", &Theme::Field, Theme::Hex(0xFFFFFF, 1), Theme::Hex(0x1E1E20, 1)},
        {"Line", &Theme::Line, Theme::Hex(0xDCDAD5, 1), Theme::Hex(0x3E3E42, 1)},
        {"Button", &Theme::Button, Theme::Hex(0xE6E4DF, 1), Theme::Hex(0x4A4A4E, 1)},
        {"ButtonHover", &Theme::ButtonHover, Theme::Hex(0xDAD8D2, 1), Theme::Hex(0x58585D, 1)},
        {"Edge", &Theme::Edge, Theme::Hex(0x69696E, 1), Theme::Hex(0x7A7A80, 1)},
        {"Danger", &Theme::Danger, Theme::Hex(0xA93226, 1), Theme::Hex(0xFFADA5, 1)},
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

namespace {

using Tessarine::Win::Render::ContrastRatio;
using Tessarine::Win::Render::Over;
using Tessarine::Win::Ui::ButtonStyle;

// What lies behind a text: an opaque surface of the theme, or a translucent one laid over the 3-D
// case, whose parts and labels may be of any colour: such a text must read over black and white.
struct Behind {
    std::function<Color(const Theme&)> surface;
    bool overTheCase = false;
};

// The worst contrast of a text against what lies behind it.
float WorstContrast(const Color& text, const Behind& behind, const Theme& theme) {
    const Color surface = behind.surface(theme);
    if (!behind.overTheCase) {
        return ContrastRatio(text, surface);
    }
    float worst = 21;
    for (const Color& backdrop : {Color{0, 0, 0, 1}, Color{1, 1, 1, 1}}) {
        worst = std::min(worst, ContrastRatio(text, Over(surface, backdrop)));
    }
    return worst;
}

} // namespace

// Every text the window draws in a colour of the theme, against each surface it is drawn on, in
// both themes, reaches the 4.5:1 of body text. Disabled labels are left out: they are meant to
// recede, and are held only to the 3:1 that keeps them legible on a button's face.
TEST(ThemeTest, EveryTextReadsAgainstWhatIsBehindIt) {
    using Tessarine::Win::Ui::Testing::UiCanvas;
    UiCanvas canvas;
    Tessarine::Win::Ui::Ui& ui = canvas.ui;
    const auto text = [](Color (Theme::*getter)() const) {
        return [getter](const Theme& theme) { return (theme.*getter)(); };
    };
    const Behind window{text(&Theme::Window)};
    const Behind panel{text(&Theme::Panel)};
    const Behind field{text(&Theme::Field)};
    const Behind glass{text(&Theme::Glass), true};
    // The outbox card: the panel's colour at 0.9 on the column's glass.
    const Behind outboxCard{[](const Theme& theme) { return Theme::WithAlpha(theme.Panel(), 0.9f); }, true};
    // The selected attachment row: the accent blue at 0.18 on the list's field.
    const Behind selectedRow{[](const Theme& theme) { return Over(Theme::Hex(0x0A6CD6, 0.18f), theme.Field()); }};

    struct Case {
        std::string where;
        std::function<Color(const Theme&)> text;
        Behind behind;
    };
    std::vector<Case> cases = {
        {"body text on the toolbar", text(&Theme::Text), window},
        {"body text on panels, sheet cards and tips", text(&Theme::Text), panel},
        {"body text in fields, lists and key boxes", text(&Theme::Text), field},
        {"secondary text on panels and sheet cards", text(&Theme::Secondary), panel},
        {"secondary text in fields and lists", text(&Theme::Secondary), field},
        {"secondary text on the door's cards", text(&Theme::Secondary), window},
        {"error and warning lines on sheet cards and the panel", text(&Theme::Danger), panel},
        {"lid button, outbox heading and hint line on glass over the case", text(&Theme::Text), glass},
        {"the outbox card's recipient", text(&Theme::Text), outboxCard},
        {"a selected attachment's name and size", text(&Theme::Text), selectedRow},
    };
    // Buttons: each style's label on its own fill, at rest and under the pointer. A quiet button
    // has no fill at rest: it stands on a sheet card.
    const std::pair<ButtonStyle, const char*> styles[] = {{ButtonStyle::Plain, "plain"},
                                                           {ButtonStyle::Prominent, "prominent"},
                                                           {ButtonStyle::Quiet, "quiet"},
                                                           {ButtonStyle::Danger, "danger"}};
    for (const auto& [style, name] : styles) {
        for (const bool hovered : {false, true}) {
            cases.push_back({std::string(name) + (hovered ? " button under the pointer" : " button"),
                             [&ui, style = style, hovered](const Theme&) { return ui.ButtonText(style, true, hovered); },
                             {[&ui, style = style, hovered](const Theme& theme) {
                                  return Over(ui.ButtonFill(style, hovered, true), theme.Panel());
                              }}});
        }
    }

    for (const bool dark : {false, true}) {
        canvas.theme.Dark = dark;
        for (const Case& c : cases) {
            const float ratio = WorstContrast(c.text(canvas.theme), c.behind, canvas.theme);
            EXPECT_GE(ratio, 4.5f) << c.where << (dark ? ", dark" : ", light");
        }
    }
}

// The edge that shows a control's shape stands out at 3:1 from every surface the window lays
// controls on, in both themes: fields and lists on panels and cards, the toolbar, the fields
// themselves, and the desk under the case, on which the lid button and the hint line stand (as the
// scene's light leaves it: in the light theme a shade darker than its own colour).
TEST(ThemeTest, TheEdgeStandsOutFromEverySurfaceControlsStandOn) {
    struct Surface {
        const char* name;
        std::function<Color(const Theme&)> colour;
    };
    const Surface surfaces[] = {
        {"window", [](const Theme& theme) { return theme.Window(); }},
        {"panel", [](const Theme& theme) { return theme.Panel(); }},
        {"field", [](const Theme& theme) { return theme.Field(); }},
        {"desk", [](const Theme& theme) { return Theme::Hex(theme.Dark ? 0x1A1B1E : 0xCCC6B8, 1); }},
    };
    Theme theme;
    for (const bool dark : {false, true}) {
        theme.Dark = dark;
        for (const Surface& surface : surfaces) {
            EXPECT_GE(ContrastRatio(theme.Edge(), surface.colour(theme)), 3.0f)
                << surface.name << (dark ? ", dark" : ", light");
        }
    }
}
