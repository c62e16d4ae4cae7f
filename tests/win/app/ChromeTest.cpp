#include "win/app/Chrome.h"

#include "win/app/Layout.h"
#include "win/render/Fonts.h"
#include "../render/Pixels.h"
#include "../ui/UiCanvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using TestPixels::InkBounds;

class ChromeTest : public testing::Test, protected Ui::Testing::UiCanvas {
protected:
    static constexpr QSize Window{1000, 600};

    void Frame(const std::function<void()>& draw, int32_t minLayer = 0) { UiCanvas::Frame(Window, draw, minLayer); }
    void Frames(const std::function<void()>& draw, int32_t minLayer = 0) { UiCanvas::Frames(Window, draw, minLayer); }
    // The colour of the button's face at its left end, clear of icon and label.
    QRgb FaceOf(const QRectF& rect) const {
        return overlay.Target().pixel(QPoint(int(rect.x()) + 3, int(rect.center().y())));
    }
    std::vector<ToolbarButton> Buttons(bool holding, bool door) {
        std::vector<ToolbarButton> buttons{
            {Render::Icon::NewDisk, u"New Disk"_qs, [this] { ++runs[0]; }},
            {Render::Icon::Receive, u"Receive"_qs, [this] { ++runs[1]; }},
            {Render::Icon::Send, u"Send"_qs, [this] { ++runs[2]; }, holding, u"Send the disk you are holding"_qs},
        };
        if (door) {
            buttons.push_back({Render::Icon::Door, u"At the Door (2)"_qs, [this] { ++runs[3]; }});
        }
        buttons.push_back({Render::Icon::Contacts, u"Contacts"_qs, [this] { ++runs[4]; }});
        buttons.push_back({Render::Icon::Key, u"Your Key"_qs, [this] { ++runs[5]; }});
        return buttons;
    }
    // Where DrawToolbar puts each button: right-aligned from 10 short of the edge, 8 apart.
    std::vector<QRectF> Rects(const std::vector<ToolbarButton>& buttons) {
        std::vector<QRectF> rects(buttons.size());
        float x = float(Window.width()) - 10;
        for (size_t i = buttons.size(); i-- > 0;) {
            const float width = ui.TextWidth(buttons[i].Label, 13) + 42;
            x -= width;
            rects[i] = QRectF(x, 8, width, 30);
            x -= 8;
        }
        return rects;
    }

    int runs[6]{};
};

TEST_F(ChromeTest, ToolbarButtonsRunTheirCommandsOnlyWhenEnabled) {
    const auto buttons = Buttons(false, false);
    const auto rects = Rects(buttons);
    Frames([&] { Chrome::DrawToolbar(ui, float(Window.width()), buttons, false); });

    EXPECT_FLOAT_EQ(float(rects.back().right()), float(Window.width()) - 10)
        << "without the door button the others close up to the right edge";
    for (size_t i = 0; i < buttons.size(); ++i) {
        const auto target = ui.TargetAt(rects[i].center());
        ASSERT_NE(target, nullptr) << buttons[i].Label.toStdString();
        EXPECT_EQ(target->Area, rects[i]);
        EXPECT_EQ(bool(target->Click), buttons[i].Enabled) << buttons[i].Label.toStdString();
        if (target->Click) {
            target->Click();
        }
    }
    EXPECT_EQ(runs[2], 0) << "Send does nothing while no disk is in hand";
    EXPECT_EQ(runs[0] + runs[1] + runs[4] + runs[5], 4);
    EXPECT_EQ(ui.TargetAt(rects[2].center())->Tip, u"Send the disk you are holding"_qs);
    EXPECT_FALSE(ui.TargetAt(rects[0].center())->Tip) << "only Send has a tip";
    EXPECT_TRUE(ui.IsOverUi(QPointF(3, 20))) << "the bar itself keeps the pointer off the case";
    EXPECT_FALSE(ui.IsOverUi(QPointF(3, 46)));

    const auto withDoor = Buttons(true, true);
    const auto doorRects = Rects(withDoor);
    Frames([&] { Chrome::DrawToolbar(ui, float(Window.width()), withDoor, false); });
    EXPECT_LT(doorRects[0].x(), rects[0].x()) << "the door button pushes the others left";
    ui.TargetAt(doorRects[3].center())->Click();
    ui.TargetAt(doorRects[2].center())->Click();
    EXPECT_EQ(runs[3], 1);
    EXPECT_EQ(runs[2], 1) << "Send runs with a disk in hand";
}

TEST_F(ChromeTest, ToolbarHoverAndDisabledColours) {
    const auto buttons = Buttons(false, false);
    const auto rects = Rects(buttons);
    struct Case {
        const char* rule;
        size_t under;
        bool sheetOpen;
        bool dark;
        Render::Color face;
    };
    const Ui::Theme light{false}, dark{true};
    const Case cases[] = {
        {"hovered", 1, false, false, light.ButtonHover()},
        {"hovered, dark", 1, false, true, dark.ButtonHover()},
        {"a sheet shuts out the hover", 1, true, false, light.Button()},
        {"a disabled button shows no hover", 2, false, false, light.Button()},
    };
    for (const Case& c : cases) {
        theme.Dark = c.dark;
        ui.Mouse = rects[c.under].center();
        Frame([&] { Chrome::DrawToolbar(ui, float(Window.width()), buttons, c.sheetOpen); });
        EXPECT_EQ(FaceOf(rects[c.under]), c.face.ToQColor().rgba()) << c.rule;
        EXPECT_EQ(FaceOf(rects[0]), theme.Button().ToQColor().rgba()) << c.rule << ": the others stay plain";
    }

    // The disabled label is drawn in the disabled colour: no pixel of it is as dark as the text.
    theme.Dark = false;
    ui.Mouse = QPointF(-1, -1);
    Frame([&] { Chrome::DrawToolbar(ui, float(Window.width()), buttons, false); });
    const auto darkest = [&](const QRectF& label) {
        int least = 255;
        for (int y = int(label.top()); y < int(label.bottom()); ++y) {
            for (int x = int(label.left()); x < int(label.right()); ++x) {
                least = std::min(least, qGray(overlay.Target().pixel(x, y)));
            }
        }
        return least;
    };
    const auto labelOf = [](const QRectF& r) { return QRectF(r.x() + 30, r.y(), r.width() - 34, r.height()); };
    EXPECT_GE(darkest(labelOf(rects[2])), qGray(theme.Disabled().ToQColor().rgb()) - 2);
    EXPECT_LT(darkest(labelOf(rects[1])), qGray(theme.Disabled().ToQColor().rgb()) - 40);
}

TEST_F(ChromeTest, EmptyCaseOffersToMakeADisk) {
    const QRectF scene = Layout::Of(QSizeF(Window), false).Scene;
    int lid = 0, made = 0;
    const auto draw = [&](bool hasDisks) {
        Frames([&] {
            Chrome::DrawSceneChrome(ui, scene, true, hasDisks, Layout::Hint(false, false), [&] { ++lid; },
                                    [&] { ++made; });
        });
    };
    const QRectF card = Chrome::EmptyCardRect(scene);
    const QRectF hintBox(scene.x() + 12, scene.bottom() - 44, scene.width() - 24, 36);

    draw(false);
    EXPECT_EQ(card.center(), scene.center()) << "the card is centred in the scene";
    const auto make = ui.TargetAt(card.center());
    ASSERT_NE(make, nullptr);
    EXPECT_EQ(make->Area, QRectF(card.x() + 50, card.y() + 22, 120, 30));
    make->Click();
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(ui.IsOverUi(card.topLeft() + QPointF(2, 2))) << "the card's margin keeps clicks off the case";
    EXPECT_TRUE(InkBounds(overlay.Target(), hintBox.toRect()).isNull()) << "no hint over an empty case";

    draw(true);
    EXPECT_FALSE(ui.IsOverUi(card.center())) << "no card over a case with disks";
    const QRect ink = InkBounds(overlay.Target(), hintBox.toRect());
    ASSERT_FALSE(ink.isNull());
    EXPECT_GT(ink.top(), hintBox.center().y()) << "one line of hint sits at the bottom of its box";
    EXPECT_NEAR(ink.center().x(), hintBox.center().x(), 3) << "centred";

    const QRectF lidRect = Chrome::LidButtonRect(ui, scene, true);
    EXPECT_FLOAT_EQ(float(lidRect.right()), float(scene.right()) - 10);
    EXPECT_FLOAT_EQ(float(lidRect.y()), float(scene.y()) + 10);
    EXPECT_FLOAT_EQ(float(lidRect.width()), ui.TextWidth(u"Close the lid"_qs, 12) + 18);
    ui.TargetAt(lidRect.center())->Click();
    EXPECT_EQ(lid, 1);
    const QRectF closedLid = Chrome::LidButtonRect(ui, scene, false);
    EXPECT_FLOAT_EQ(float(closedLid.width()), ui.TextWidth(u"Open the lid"_qs, 12) + 18);
    EXPECT_FLOAT_EQ(float(closedLid.right()), float(scene.right()) - 10);
}

// The hint line in the smallest windows a screen allows, in logical pixels: 720 x 480, and 1280 x 800
// or 1024 x 600 at twice the scale under a window manager's frame. Where it shows, it stays in its
// backed box over the case, below the lid button's row, in lines a sentence reads in; where the
// scene beside the panel is too narrow for such lines, there is none.
TEST_F(ChromeTest, TheHintLineReadsInTheSmallestWindowsOrIsLeftOut) {
    struct Case {
        const char* rule;
        QSizeF window;
        bool holding;
        bool shown;
    };
    const Case cases[] = {
        {"the least window, empty-handed", {720, 480}, false, true},
        {"the least window, a disk in hand", {720, 480}, true, true},
        {"1280 x 800 at twice the scale, a disk in hand", {638, 386}, true, true},
        {"1024 x 600 at twice the scale, empty-handed", {510, 286}, false, true},
        {"1024 x 600 at twice the scale, a disk in hand: the case is a sliver", {510, 286}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const QRectF scene = Layout::Of(c.window, c.holding).Scene;
        const QString hint = Layout::Hint(c.holding, false);
        QRectF drawn;
        Frames([&] { drawn = Chrome::DrawSceneChrome(ui, scene, true, true, hint, [] {}, [] {}); });
        const QRectF box = Chrome::HintRect(ui, scene, hint);
        EXPECT_EQ(drawn, box) << "the line drawn is the one measured";
        // Below the lid button's row, whatever the scene shows there is the hint's.
        const QRect below(QPoint(int(scene.left()), int(scene.top()) + 44),
                          QPoint(int(scene.right()) - 1, int(scene.bottom()) - 1));
        const QRect ink = InkBounds(overlay.Target(), below);
        ASSERT_EQ(!box.isEmpty(), c.shown);
        if (!c.shown) {
            EXPECT_TRUE(ink.isNull()) << "nothing drawn for a hint left out";
            continue;
        }
        EXPECT_TRUE(scene.contains(box)) << "inside the scene";
        EXPECT_FLOAT_EQ(float(box.bottom()), float(scene.bottom()) - 8);
        EXPECT_GE(box.top(), scene.top() + 44) << "below the lid button's row";
        const float oneLine = ui.TextWidth(hint, 12) + 1;
        EXPECT_GE(std::min<float>(float(box.width()) - 20, oneLine), std::min(160.0f, oneLine))
            << "lines of some thirty characters or more";
        ASSERT_FALSE(ink.isNull());
        EXPECT_TRUE(box.toAlignedRect().adjusted(-1, -1, 1, 1).contains(ink))
            << "no line falls out of the box: ink from y " << ink.top() << ", box from " << box.top();
        // The backing covers the box, so the line never stands on the case alone.
        const QPoint middle = box.center().toPoint();
        EXPECT_GT(qAlpha(overlay.Target().pixel(QPoint(int(box.left()) + 3, middle.y()))), 100);
    }
}

// The hint line stands on the case, whose parts and labels may be of any colour: drawn over black
// and over white, its letters read against their backing at 4.5:1 in both themes.
TEST_F(ChromeTest, TheHintLineReadsOverTheDarkestAndTheLightestCase) {
    const QRectF scene = Layout::Of(QSizeF(720, 480), true).Scene;
    const QString hint = Layout::Hint(true, false);
    for (const bool dark : {false, true}) {
        theme.Dark = dark;
        Frame([&] { Chrome::DrawSceneChrome(ui, scene, true, true, hint, [] {}, [] {}); });
        const QRect box = Chrome::HintRect(ui, scene, hint).toAlignedRect();
        for (const int backdrop : {0, 255}) {
            SCOPED_TRACE(std::string(dark ? "dark" : "light") + (backdrop ? ", over white" : ", over black"));
            // The overlay's pixels are premultiplied: laid over the backdrop by what they leave.
            const auto shown = [&](QPoint at) {
                const QRgb pixel = overlay.Target().pixel(at);
                const int rest = backdrop * (255 - qAlpha(pixel)) / 255;
                const QColor mixed(qRed(pixel) + rest, qGreen(pixel) + rest, qBlue(pixel) + rest);
                return Render::Color::FromQColor(mixed);
            };
            // The backing beside the letters, in the box's left padding.
            const Render::Color backing = shown(QPoint(box.left() + 4, box.center().y()));
            // Only the letters' part of the box: its rounded corners let the backdrop through.
            float best = 1;
            for (int y = box.top(); y <= box.bottom(); ++y) {
                for (int x = box.left() + 8; x <= box.right() - 8; ++x) {
                    best = std::max(best, Render::ContrastRatio(shown(QPoint(x, y)), backing));
                }
            }
            EXPECT_GE(best, 4.5f);
        }
    }
}

// The glass boxes on the desk, the lid button and the "Checking a disk" box, show their shape:
// across their left side some pixel stands out at 3:1 from the desk beside it, in both themes.
TEST_F(ChromeTest, TheGlassBoxesOnTheDeskHaveAnEdge) {
    const QRectF scene = Layout::Of(QSizeF(Window), false).Scene;
    for (const bool dark : {false, true}) {
        theme.Dark = dark;
        const Render::Color desk = Ui::Theme::Hex(dark ? 0x1A1B1E : 0xD8D2C4, 1);
        QRectF checking;
        Frame([&] {
            Chrome::DrawSceneChrome(ui, scene, true, true, Layout::Hint(false, false), [] {}, [] {});
            checking = Chrome::DrawChecking(ui, scene, 1, 0.5f);
        });
        // The overlay's pixels are premultiplied: laid over the desk by what they leave.
        const auto shown = [&](QPoint at) {
            const QColor pixel = QColor::fromRgba(overlay.Target().pixel(at));
            const float rest = 1 - pixel.alphaF();
            return Render::Color{float(pixel.redF()) + desk.R * rest, float(pixel.greenF()) + desk.G * rest,
                                 float(pixel.blueF()) + desk.B * rest, 1};
        };
        const QRectF boxes[] = {Chrome::LidButtonRect(ui, scene, true), checking};
        for (const QRectF& box : boxes) {
            SCOPED_TRACE(std::string(dark ? "dark, " : "light, ") + (box == checking ? "checking" : "lid"));
            const int y = int(box.center().y());
            float best = 1;
            for (int x = int(box.left()) - 1; x <= int(box.left()) + 2; ++x) {
                best = std::max(best, Render::ContrastRatio(shown(QPoint(x, y)), desk));
            }
            EXPECT_GE(best, 3.0f);
        }
    }
}

TEST_F(ChromeTest, NoMakeADiskCardUnderAnOpenSheet) {
    const QRectF scene = Layout::Of(QSizeF(Window), false).Scene;
    Frames([&] {
        Chrome::DrawSceneChrome(ui, scene, true, false, Layout::Hint(false, false), [] {}, [] {}, true);
    });
    const QRectF card = Chrome::EmptyCardRect(scene);
    EXPECT_TRUE(InkBounds(overlay.Target(), card.toRect()).isNull());
    EXPECT_EQ(ui.TargetAt(card.center()), nullptr);
}

} // namespace
} // namespace Tessarine::Win::App
