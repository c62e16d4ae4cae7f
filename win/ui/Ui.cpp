#include "win/ui/Ui.h"

#include "win/render/Overlay.h"
#include "win/ui/Scroll.h"
#include "win/ui/Theme.h"

#include <algorithm>
#include <ranges>

namespace Tessarine::Win::Ui {
namespace {

constexpr uint32_t ProminentHoverBlue = 0x0A5FBD;
constexpr uint32_t DangerRed = 0xC0392B;
constexpr Render::Color Transparent{0, 0, 0, 0};
constexpr Render::Color White{1, 1, 1, 1};

constexpr float ButtonRadius = 5;
constexpr float TipSize = 12;
constexpr float TipPadding = 6;
constexpr float TipMaxWidth = 320;
// Below the pointer's hot spot, clear of the arrow drawn there.
constexpr float TipOffsetY = 20;
// Between a tip and its control.
constexpr float TipGap = 4;

bool SameRect(const QRectF& a, const QRectF& b) {
    // Exact comparison on purpose: QRectF's own == is fuzzy, and NaN must equal nothing.
    return a.x() == b.x() && a.y() == b.y() && a.width() == b.width() && a.height() == b.height();
}

} // namespace

bool operator==(const Ui::Target& a, const Ui::Target& b) {
    return SameRect(a.Area, b.Area) && a.Layer == b.Layer && bool(a.Click) == bool(b.Click) &&
           bool(a.RightClick) == bool(b.RightClick) && a.Tip == b.Tip && bool(a.DragStart) == bool(b.DragStart) &&
           a.Press == b.Press;
}

Ui::Ui(Render::Overlay& overlay, const Theme& theme) : overlay(overlay), theme(theme) {}

void Ui::BeginFrame() {
    // The hit lists stay those of the frame on screen until this one is finished: what is being
    // drawn is not what the user points at yet.
    targets.clear();
    blockers.clear();
    Layer = 0;
}

void Ui::EndFrame() {
    // From now on the pointer meets what this frame shows. A list one frame older would answer
    // with a layout the screen no longer shows, such as a sheet's card before it took its
    // measured height, and a click would land on whatever stood there then.
    hits = std::move(targets);
    targets.clear();
    blockerHits = std::move(blockers);
    blockers.clear();
}

void Ui::RepeatFrame() {
    // The hit lists already hold what the last frame registered, which a repeated frame shows.
}

void Ui::Add(const QRectF& area, Callback click, Callback rightClick, std::optional<QString> tip,
             DragCallback dragStart) {
    targets.push_back(std::make_shared<const Target>(
        Target{area, Layer, std::move(click), std::move(rightClick), std::move(tip), std::move(dragStart), nullptr}));
}

void Ui::AddPress(const QRectF& area, std::shared_ptr<IPress> press) {
    targets.push_back(std::make_shared<const Target>(Target{area, Layer, {}, {}, {}, {}, std::move(press)}));
}

void Ui::Block(const QRectF& area) { blockers.push_back(area); }

bool Ui::InRect(const QRectF& rect, QPointF point) {
    return rect.x() <= point.x() && point.x() < rect.x() + rect.width() && rect.y() <= point.y() &&
           point.y() < rect.y() + rect.height();
}

std::shared_ptr<const Ui::Target> Ui::TargetAt(QPointF point) const {
    for (auto it = hits.rbegin(); it != hits.rend(); ++it) {
        const auto& target = *it;
        if (target->Layer >= MinLayer && InRect(target->Area, point)) {
            return target;
        }
    }
    return nullptr;
}

bool Ui::IsOverUi(QPointF point) const {
    return TargetAt(point) != nullptr ||
           std::ranges::any_of(blockerHits, [&](const QRectF& blocker) { return InRect(blocker, point); });
}

bool Ui::IsHovered(const QRectF& rect) const { return Layer >= MinLayer && InRect(rect, Mouse); }

float Ui::TextWidth(const QString& text, float size, int weight) const {
    return overlay.TextWidth(text, size, weight);
}

float Ui::TextHeight(const QString& text, float size, float width, int weight) const {
    return overlay.TextHeight(text, size, width, weight);
}

Render::Color Ui::ButtonFill(ButtonStyle style, bool hovered, bool enabled) const {
    switch (style) {
    case ButtonStyle::Prominent:
        return !enabled ? theme.Button() : Theme::Hex(hovered ? ProminentHoverBlue : Theme::AccentBlue, 1);
    case ButtonStyle::Quiet:
        return enabled && hovered ? theme.Button() : Transparent;
    case ButtonStyle::Danger:
        if (enabled && hovered) {
            return Theme::Hex(DangerRed, 1);
        }
        break;
    case ButtonStyle::Plain:
        break;
    }
    return enabled && hovered ? theme.ButtonHover() : theme.Button();
}

Render::Color Ui::ButtonText(ButtonStyle style, bool enabled, bool hovered) const {
    if (!enabled) {
        return theme.Disabled();
    }
    switch (style) {
    case ButtonStyle::Prominent:
        return White;
    case ButtonStyle::Danger:
        return hovered ? White : theme.Danger();
    case ButtonStyle::Plain:
    case ButtonStyle::Quiet:
        break;
    }
    return theme.Text();
}

void Ui::Button(const QRectF& rect, const QString& text, Callback click, ButtonStyle style, bool enabled, float size,
                std::optional<QString> tip) {
    const bool hovered = enabled && IsHovered(rect);
    overlay.FillRoundedRect(rect, ButtonRadius, ButtonFill(style, hovered, enabled));
    overlay.DrawText(text, rect, size, ButtonText(style, enabled, hovered), 400, Render::TextAlign::Center,
                     Render::ParagraphAlign::Center);
    Add(rect, enabled ? std::move(click) : Callback{}, {}, std::move(tip), {});
}

float Ui::ButtonAt(float x, float y, const QString& text, Callback click, ButtonStyle style, bool enabled, float size,
                   std::optional<QString> tip, float height) {
    const float width = TextWidth(text, size, 400) + 22;
    Button(QRectF(x, y, width, height), text, std::move(click), style, enabled, size, std::move(tip));
    return width;
}

void Ui::IconButton(const QRectF& rect, char32_t glyph, Callback click, std::optional<QString> tip, float size) {
    if (IsHovered(rect)) {
        overlay.FillRoundedRect(rect, float(rect.height() / 2), theme.Button());
    }
    overlay.DrawIcon(glyph, rect, size, theme.Text());
    Add(rect, std::move(click), {}, std::move(tip), {});
}

void Ui::Separator(float x, float y, float width) { overlay.FillRect(QRectF(x, y, width, 1), theme.Line()); }

void Ui::ScrollBar(const QRectF& track, float visible, const std::shared_ptr<Scroll>& scroll) {
    if (scroll == nullptr || scroll->MaxOffset() <= 0 || track.height() <= 0) {
        return;
    }
    scroll->Lay(track, visible);
    const float radius = float(track.width() / 2);
    // The track in the line colour and the thumb in the secondary text colour, more than 3:1 apart
    // in either theme, so where the view stands reads at a glance.
    overlay.FillRoundedRect(track, radius, theme.Line());
    overlay.FillRoundedRect(scroll->Thumb(), radius, theme.Secondary());
    const float grab = std::max(ScrollGrabWidth, float(track.width()));
    AddPress(QRectF(track.center().x() - grab / 2, track.y(), grab, track.height()), scroll);
}

std::optional<QString> Ui::HoveredTip() const {
    const auto target = TargetAt(Mouse);
    if (target == nullptr || !target->Tip || target->Tip->isEmpty()) {
        return std::nullopt;
    }
    return target->Tip;
}

void Ui::DrawTip(QSizeF window) {
    const auto target = TargetAt(Mouse);
    const std::optional<QString> tip = HoveredTip();
    if (!tip || target == nullptr) {
        return;
    }
    const float width = std::min(TextWidth(*tip, TipSize), TipMaxWidth);
    const float height = TextHeight(*tip, TipSize, width);
    // Below its control, never over it: the control stays readable while the tip explains it.
    // Where the window ends below, above the control; where neither fits, below the pointer.
    const QRectF area = target->Area;
    QRectF card(Mouse.x(), area.bottom() + TipGap, width + 2 * TipPadding, height + 2 * TipPadding);
    if (card.bottom() > window.height()) {
        card.moveTop(area.top() - TipGap - card.height());
    }
    if (card.top() < 0) {
        card.moveTop(std::min(Mouse.y() + TipOffsetY, window.height() - card.height()));
    }
    if (card.right() > window.width()) {
        card.moveLeft(std::max(0.0, window.width() - card.width()));
    }
    // A soft shadow and an edge in the secondary text colour set the card apart from the glass
    // buttons and panels it may stand over, in either theme.
    overlay.FillRoundedRect(card.translated(0, 1.5).adjusted(-1, -1, 1, 1), 5, Render::Color{0, 0, 0, 0.16f});
    overlay.FillRoundedRect(card, 4, theme.Panel());
    overlay.DrawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 4, theme.Secondary(), 1);
    overlay.DrawText(*tip, card.adjusted(TipPadding, TipPadding, -TipPadding, -TipPadding), TipSize, theme.Text());
}

} // namespace Tessarine::Win::Ui
