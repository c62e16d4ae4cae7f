/*
 * Draws the window's own controls with the Ui's overlay and registers their click targets or
 * blocked areas: the toolbar, the lid button, the hint line under the case, the checking indicator
 * and the empty card with its Make a Disk button. Every rectangle comes from the scene rectangle
 * passed in and the sizes in DIPs below. That way the lid button's rectangle and the hint's box
 * can be computed without drawing, as HintRect does to keep clear of the lid row.
 */
#include "win/app/Chrome.h"

#include "win/app/Layout.h"
#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include <algorithm>

namespace Tessarine::Win::App {

namespace {

constexpr float ToolbarInset = 10;
constexpr float ToolbarButtonTop = 8;
constexpr float ToolbarButtonHeight = 30;
constexpr float ToolbarButtonPadding = 42;
constexpr float ToolbarGap = 8;
constexpr float ToolbarRadius = 6;
constexpr float IconSize = 14;
constexpr float LabelSize = 13;

constexpr float LidTextSize = 12;
constexpr float LidPadding = 18;
constexpr float LidHeight = 24;
constexpr float LidInset = 10;
constexpr float LidRadius = 5;

constexpr float HintSize = 12;
constexpr float HintInset = 12;
constexpr float HintBottom = 44;
constexpr float HintHeight = 36;
constexpr float HintPaddingX = 10;
constexpr float HintRadius = 6;
// A sentence wrapped into lines narrower than some thirty characters becomes a column of lone words.
constexpr float HintLeastWidth = 160;

constexpr float CheckingHeight = 30;
constexpr float CheckingBarHeight = 3;
constexpr float CheckingBarInset = 5;

constexpr float CardWidth = 220;
constexpr float CardHeight = 72;
constexpr float CardRadius = 12;

} // namespace

void Chrome::DrawToolbar(Ui::Ui& ui, float windowWidth, std::span<const ToolbarButton> buttons, bool sheetOpen) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    const QRectF bar(0, 0, windowWidth, Layout::ToolbarHeight);
    overlay.FillRect(bar, theme.Window());
    ui.Separator(0, Layout::ToolbarHeight - 1, windowWidth);
    ui.Block(bar);

    // Buttons are laid out from the right edge leftwards, walking the list backwards so that the
    // first one ends up leftmost. A label 60 DIPs wide gives a button 102 wide.
    float x = windowWidth - ToolbarInset;
    for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
        const ToolbarButton& button = *it;
        const float width = ui.TextWidth(button.Label, LabelSize, 400) + ToolbarButtonPadding;
        x -= width;
        const QRectF rect(x, ToolbarButtonTop, width, ToolbarButtonHeight);
        const bool hovered = button.Enabled && !sheetOpen && Ui::Ui::InRect(rect, ui.Mouse);
        overlay.FillRoundedRect(rect, ToolbarRadius, hovered ? theme.ButtonHover() : theme.Button());
        const Render::Color foreground = button.Enabled ? theme.Text() : theme.Disabled();
        overlay.DrawIcon(button.Icon, QRectF(x + 8, ToolbarButtonTop, 18, ToolbarButtonHeight), IconSize, foreground);
        overlay.DrawText(button.Label, QRectF(x + 30, ToolbarButtonTop, width - 34, ToolbarButtonHeight), LabelSize,
                         foreground, 400, Render::TextAlign::Leading, Render::ParagraphAlign::Center);
        // A disabled button still registers its rectangle and tip, but with an empty action in
        // place of its own.
        ui.Add(rect, button.Enabled ? button.Action : std::function<void()>{}, {}, button.Tip);
        x -= ToolbarGap;
    }
}

QString Chrome::LidText(bool open) { return open ? u"Close the lid"_qs : u"Open the lid"_qs; }

QRectF Chrome::LidButtonRect(const Ui::Ui& ui, const QRectF& scene, bool open) {
    const float width = ui.TextWidth(LidText(open), LidTextSize, 400) + LidPadding;
    // The button sits LidInset in from the scene's top right corner. Its width follows the label,
    // so it changes between the open and closed states.
    return QRectF(scene.x() + scene.width() - width - LidInset, scene.y() + LidInset, width, LidHeight);
}

QRectF Chrome::HintRect(Ui::Ui& ui, const QRectF& scene, const QString& hint) {
    // The line's own box sits on the bottom of its place under the case and grows upwards by as
    // many lines as a narrow scene makes it wrap into, so that no line falls out of it.
    const float room = std::max(0.0f, float(scene.width()) - 2 * HintInset - 2 * HintPaddingX);
    const float lineWidth = ui.TextWidth(hint, HintSize, 400) + 1;
    // A line that fits the room is shown however narrow the room is. Only a line that must wrap
    // into a room under HintLeastWidth gives no hint.
    if (lineWidth > room && room < HintLeastWidth) {
        return {};
    }
    const float textWidth = std::min(room, lineWidth);
    const float textHeight = ui.GetOverlay().TextHeight(hint, HintSize, textWidth, 400);
    // The box's bottom sits HintBottom − HintHeight = 8 DIPs above the scene's bottom. The text
    // height measured at textWidth sets how far the box grows up from there.
    const float bottom = float(scene.y() + scene.height()) - HintBottom + HintHeight;
    const float width = textWidth + 2 * HintPaddingX;
    const QRectF box(scene.x() + scene.width() / 2 - width / 2, bottom - textHeight, width, textHeight);
    // Over the case, below the row the lid button stands in, or not at all.
    if (box.top() < scene.top() + 2 * LidInset + LidHeight) {
        return {};
    }
    return box;
}

QString Chrome::CheckingText(size_t count) {
    return count == 1 ? u"Checking a disk\u2026"_qs : u"Checking "_qs + QString::number(count) + u" disks\u2026"_qs;
}

QRectF Chrome::DrawChecking(Ui::Ui& ui, const QRectF& scene, size_t count, float phase) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    const QString text = CheckingText(count);
    const float width = ui.TextWidth(text, LidTextSize, 400) + LidPadding;
    const QRectF box(scene.x() + LidInset, scene.y() + LidInset, width, CheckingHeight);
    overlay.FillRoundedRect(box, LidRadius, theme.Glass());
    // Glass on the desk, as the lid button beside it is, and outlined as it is.
    overlay.DrawOutline(box, LidRadius, theme.Edge());
    // The text fills the box above the bar. In the 30-DIP box the bar's top is 22 DIPs down, so
    // the text area is 22 high.
    const float barTop = float(box.bottom()) - CheckingBarInset - CheckingBarHeight;
    overlay.DrawText(text, QRectF(box.x(), box.y(), box.width(), barTop - box.y()), LidTextSize, theme.Text(), 400,
                     Render::TextAlign::Center, Render::ParagraphAlign::Center);
    // The track is inset 7 DIPs at each side. The moving bar is 30% of it: phase 0 puts the bar at
    // the track's left end and phase 1 at its right end.
    const QRectF track(box.x() + CheckingBarInset + 2, barTop, box.width() - 2 * (CheckingBarInset + 2),
                       CheckingBarHeight);
    overlay.FillRoundedRect(track, CheckingBarHeight / 2, theme.Line());
    const float barWidth = 0.3f * float(track.width());
    overlay.FillRoundedRect(QRectF(track.x() + phase * (track.width() - barWidth), track.y(), barWidth, track.height()),
                            CheckingBarHeight / 2, Ui::Theme::Accent());
    // As with the toolbar, Block keeps the pointer off the case under the box.
    ui.Block(box);
    return box;
}

QRectF Chrome::EmptyCardRect(const QRectF& scene) {
    // Centred in the scene: for an 800 × 600 scene at the origin, the card spans 290 to 510 across
    // and 264 to 336 down.
    return QRectF(scene.x() + scene.width() / 2 - CardWidth / 2, scene.y() + scene.height() / 2 - CardHeight / 2,
                  CardWidth, CardHeight);
}

QRectF Chrome::DrawSceneChrome(Ui::Ui& ui, const QRectF& scene, bool open, bool hasDisks, const QString& hint,
                               std::function<void()> toggleLid, std::function<void()> newDisk,
                               bool sheetOpen) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    const QRectF lid = LidButtonRect(ui, scene, open);
    overlay.FillRoundedRect(lid, LidRadius, theme.Glass());
    // The glass alone hardly differs from a dark desk: the edge keeps the button's shape.
    overlay.DrawOutline(lid, LidRadius, theme.Edge());
    overlay.DrawText(LidText(open), lid, LidTextSize, theme.Text(), 400, Render::TextAlign::Center,
                     Render::ParagraphAlign::Center);
    ui.Add(lid, std::move(toggleLid));

    // With disks no card is drawn. If the hint box is empty, nothing more is drawn and the caller
    // gets the empty rectangle.
    if (hasDisks) {
        const QRectF box = HintRect(ui, scene, hint);
        if (box.isEmpty()) {
            return {};
        }
        // The line stands on the case, whose parts and labels may be of any colour: on the
        // theme's glass in the body text colour it reads over the darkest and the lightest alike.
        overlay.FillRoundedRect(box, HintRadius, theme.Glass());
        overlay.DrawOutline(box, HintRadius, theme.Edge());
        // Far alignment keeps the text on the box's bottom, which is where HintRect grows the box
        // upwards from.
        overlay.DrawText(hint, box.adjusted(HintPaddingX, 0, -HintPaddingX, 0), HintSize, theme.Text(), 400,
                         Render::TextAlign::Center, Render::ParagraphAlign::Far);
        return box;
    }
    if (sheetOpen) {
        return {};
    }
    const QRectF card = EmptyCardRect(scene);
    overlay.FillRoundedRect(card, CardRadius, theme.Glass());
    ui.Block(card);
    // The 120-wide button is centred in the 220-wide card: 50 + 120 + 50.
    ui.Button(QRectF(card.x() + 50, card.y() + 22, 120, 30), u"Make a Disk"_qs, std::move(newDisk),
              Ui::ButtonStyle::Prominent, true, 13);
    return {};
}

} // namespace Tessarine::Win::App
