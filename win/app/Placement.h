#pragma once
// The window placement file: one line without a line end, "left top right bottom state", the
// restored rectangle's edges as decimal integers and the state "maximized" or "normal", e.g.
// "80 60 1320 860 normal". Right and bottom are exclusive, so width = right − left.

#include <QMargins>
#include <QPoint>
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

    // A screen as a window is placed on it: its available area (without panels and docks) and the
    // frame a window manager draws around the window, both in the screen's device pixels, and the
    // scale by which the toolkit turns the window's logical pixels into device pixels, measured from
    // the screen's origin and each edge rounded.
    struct Screen {
        QRect Available;
        QMargins Frame;
        qreal Scale = 1;
        QPoint Origin;
    };

    // The window's inside rectangle (logical pixels) as the user can reach it on the screen: where
    // its whole frame, title bar and buttons included, lies on the available area once the toolkit
    // has rounded it to device pixels, the rectangle as given; else first no larger than fits, then
    // moved no further than it must be.
    static QRect Fit(const QRect& inside, const Screen& screen);
    // The least inside size the user may make the window: the wanted one, or the largest that fits
    // the available area with its frame.
    static QSize Minimum(const QSize& wanted, const Screen& screen);
};

} // namespace Tessarine::Win::App
