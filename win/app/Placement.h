#pragma once
// The window placement file: one line without a line end, "left top right bottom state", the
// restored rectangle's edges as decimal integers and the state "maximized" or "normal", e.g.
// "80 60 1320 860 normal". Right and bottom are exclusive, so width = right − left.

#include <QRect>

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

    // The window's first rectangle on a screen whose available area (without panels and docks) is
    // given: the usual one where it fits; else no larger than the area, moved no further than it
    // must be to lie inside it.
    static QRect First(const QRect& usual, const QRect& available);
};

} // namespace Tessarine::Win::App
