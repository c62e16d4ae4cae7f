#pragma once
// The frame a window manager draws around the main window: its title bar and borders, as the
// manager tells them through _NET_FRAME_EXTENTS. The program places the window's inside, so it
// needs their size, and the room the screen has, to keep the whole frame on the screen. Without a
// window manager (or on another platform than X11) there is no frame. All in device pixels, in
// which the toolkit rounds what it places.

#include <QMargins>
#include <QRect>

#include <chrono>
#include <optional>

class QScreen;
class QWidget;

namespace Tessarine::Win::Native::WindowFrame {

// The frame around the top-level window; none while the window manager has not told it (not yet,
// or not at all).
std::optional<QMargins> Extents(QWidget& window);

// Asks the window manager what frame it will give the window before the window is shown, and
// waits at most the given time for the answer. Gives the frame when it came; none where no window
// manager runs, where it does not answer such questions, or when it took too long.
std::optional<QMargins> AskExtents(QWidget& window, std::chrono::milliseconds wait);

// The screen's area without the panels and docks a window manager keeps clear of windows; the
// whole screen where no manager says so.
QRect AvailablePixels(const QScreen& screen);

} // namespace Tessarine::Win::Native::WindowFrame
