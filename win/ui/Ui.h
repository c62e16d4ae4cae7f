#pragma once
// The immediate-mode toolkit of the window's toolbar, panels, outbox card and sheets. There are no
// widget objects: each frame the drawing code paints through the Overlay and, in the same call,
// registers a hit target for whatever the user can click, press or drag. Pointer events that
// arrive between frames are resolved against the targets of the last finished frame, the one on
// screen.
//
// Everything is in device-independent pixels. UI thread only.
//
// Callbacks bound in a target are kept until the hit list that holds it is replaced, which is when
// the frame after the one that registered it is finished: they must not capture anything that can
// die sooner (a closed sheet) by plain reference.

#include "win/render/Color.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Tessarine::Win::Render {
class Overlay;
}

namespace Tessarine::Win::Ui {

class Scroll;
class Theme;

enum class ButtonStyle : int32_t { Plain = 0, Prominent = 1, Quiet = 2, Danger = 3 };

class Ui {
public:
    using Callback = std::function<void()>;
    using DragCallback = std::function<void(QPointF)>;

    // A handler that receives a whole press: down, every move, up (DIPs), wherever the pointer
    // goes meanwhile.
    class IPress {
    public:
        virtual ~IPress() = default;
        virtual void Down(QPointF point) = 0;
        virtual void Move(QPointF point) = 0;
        virtual void Up(QPointF point) = 0;
    };

    struct Target {
        QRectF Area{};
        int32_t Layer = 0;
        Callback Click{};
        Callback RightClick{};
        std::optional<QString> Tip{};
        DragCallback DragStart{};
        std::shared_ptr<IPress> Press{};

        // Area by exact coordinates (a NaN equals nothing), Layer, Tip and Press by value or
        // identity. Closures have no identity to compare, so the three callbacks compare by
        // whether they are there: the same control registered again in the next frame equals its
        // old target, which is what tells the window that the thing under the pointer is unchanged.
        friend bool operator==(const Target& a, const Target& b);
    };

    Ui(Render::Overlay& overlay, const Theme& theme);

    // What widgets outside the toolkit (the sheets) paint with.
    Render::Overlay& GetOverlay() const { return overlay; }
    const Theme& GetTheme() const { return theme; }

    // The layer given to targets registered now: 0 outside a sheet, 1 for the open sheet.
    int32_t Layer = 0;
    // Targets on a lower layer are ignored by hit tests and hover.
    int32_t MinLayer = 0;
    // The last pointer position; (-1, -1) before the first and after the pointer left the window.
    QPointF Mouse{-1, -1};

    // Starts a frame: Layer goes back to 0, and targets and blockers registered from here on
    // belong to it. The hit lists stay the last finished frame's meanwhile. The window sets
    // MinLayer next, before drawing anything.
    void BeginFrame();
    // Ends a frame: its targets and blockers become the hit lists at once.
    void EndFrame();
    // Stands for a frame that would draw exactly what the last one drew, without drawing it: the
    // hit lists become what that frame would have made them.
    void RepeatFrame();

    // Registers a target on the current layer. Every argument but the area may be empty.
    void Add(const QRectF& area, Callback click = {}, Callback rightClick = {}, std::optional<QString> tip = {},
             DragCallback dragStart = {});
    // Registers a target whose press goes to a handler; it has no callbacks or tip.
    void AddPress(const QRectF& area, std::shared_ptr<IPress> press);
    // Marks a surface under which the 3-D case must not react although no target lies there.
    void Block(const QRectF& area);

    // The target under the point: the last registered of the hit list whose layer is at least
    // MinLayer and whose area holds the point; null when there is none. The same object is
    // returned for as long as the hit list stands.
    std::shared_ptr<const Target> TargetAt(QPointF point) const;
    // Over a target, or over a blocker of the last frame drawn (layers play no part there).
    bool IsOverUi(QPointF point) const;
    // The pointer is in the rectangle being drawn now, on a layer that is not shut out.
    bool IsHovered(const QRectF& rect) const;
    // Half-open containment: left and top edges inside, right and bottom edges outside.
    static bool InRect(const QRectF& rect, QPointF point);

    float TextWidth(const QString& text, float size, int weight = 400) const;
    float TextHeight(const QString& text, float size, float width, int weight = 400) const;

    // A filled rounded button with its label centred. A disabled button registers its rectangle
    // and tip without a click, so it swallows the click and hides whatever lies beneath it.
    void Button(const QRectF& rect, const QString& text, Callback click, ButtonStyle style = ButtonStyle::Plain,
                bool enabled = true, float size = 13, std::optional<QString> tip = {});
    // A button as wide as its label plus 22 at (x, y); returns that width.
    float ButtonAt(float x, float y, const QString& text, Callback click, ButtonStyle style = ButtonStyle::Plain,
                   bool enabled = true, float size = 13, std::optional<QString> tip = {}, float height = 26);
    // An icon glyph centred in the rectangle, on a pill while hovered. It has no disabled state.
    void IconButton(const QRectF& rect, char32_t glyph, Callback click, std::optional<QString> tip = {},
                    float size = 16);
    // A one-DIP line in the theme's line colour.
    void Separator(float x, float y, float width);

    // The bar of a scrolled view whose content moves up by the scroll's offset: the track (as wide
    // as ScrollBarWidth, as tall as the bar) and on it the thumb, as long against the track as the
    // view (visible DIPs) is against the content. It takes the pointer over a strip ScrollGrabWidth
    // wide: the thumb can be dragged, and a press beside it moves by a page (see Scroll). Nothing
    // is drawn or registered while the content fits. Called after the view's own targets, which it
    // then covers in that strip.
    static constexpr float ScrollBarWidth = 6;
    static constexpr float ScrollGrabWidth = 12;
    void ScrollBar(const QRectF& track, float visible, const std::shared_ptr<Scroll>& scroll);

    // The tip of the target under the pointer, if it has one.
    std::optional<QString> HoveredTip() const;
    // Draws HoveredTip in a small edged card below its control (above it where the window ends),
    // kept inside the window (DIPs). The window calls it last in a frame, once the pointer has
    // rested long enough for a tip.
    void DrawTip(QSizeF window);

    // Button colours: fill and text for a style in a state. A dangerous button under the pointer
    // turns the accent red with white text: no red reads on the dark theme's hover grey.
    Render::Color ButtonFill(ButtonStyle style, bool hovered, bool enabled) const;
    Render::Color ButtonText(ButtonStyle style, bool enabled, bool hovered = false) const;

private:
    Render::Overlay& overlay;
    const Theme& theme;

    std::vector<std::shared_ptr<const Target>> targets;
    std::vector<std::shared_ptr<const Target>> hits;
    std::vector<QRectF> blockers;
    std::vector<QRectF> blockerHits;
};

} // namespace Tessarine::Win::Ui
