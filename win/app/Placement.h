#pragma once
// The window placement file: one line without a line end, "left top right bottom state", the
// restored rectangle's edges as decimal integers and the state "maximized" or "normal", e.g.
// "80 60 1320 860 normal". Right and bottom are exclusive, so width = right − left.

#include <QMargins>
#include <QRect>
#include <QSize>

#include <optional>
#include <string>
#include <string_view>

namespace Tessarine::Win::App {

struct Placement {
    // A smaller rectangle is a damaged file, not a window the user made.
    static constexpr int MinWidth = 200;
    static constexpr int MinHeight = 150;

    QRect Restored;
    bool Maximized = false;

    // Splits at every space without trimming: exactly five fields; each of the first four a decimal
    // integer with white space around it and a leading sign allowed; the state counts as maximised
    // only when it is exactly "maximized". None for anything else or a rectangle below the minimum.
    static std::optional<Placement> Parse(std::string_view text);
    std::string Format() const;

    // The window's first inside rectangle on a screen whose available area (without panels and
    // docks) is given, inside the frame a window manager draws around it: the usual one where the
    // whole frame fits; else no larger than fits, moved no further than it must be for the frame,
    // title bar included, to lie inside the area.
    static QRect First(const QRect& usual, const QRect& available, const QMargins& frame = {});
    // A restored inside rectangle whose title bar would lie above the available area, out of the
    // pointer's reach, comes down just far enough; any other stays where the user left it.
    static QRect Reachable(const QRect& restored, const QRect& available, const QMargins& frame);
    // The least inside size the user may make the window: the wanted one, or less where the frame
    // at that size would not fit the available area.
    static QSize Minimum(const QSize& wanted, const QRect& available, const QMargins& frame = {});
};

} // namespace Tessarine::Win::App
