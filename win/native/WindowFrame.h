#pragma once
// The frame a window manager draws around the main window: its title bar and borders, as the
// manager tells them through _NET_FRAME_EXTENTS. The program places the window's inside, so it
// needs their size to keep the whole frame on the screen. Without a window manager (or on another
// platform than X11) there is no frame.

#include <QMargins>

#include <chrono>
#include <optional>

class QWidget;

namespace Tessarine::Win::Native::WindowFrame {

// The frame around the top-level window in logical pixels, rounded up; none while the window
// manager has not told it (not yet, or not at all).
std::optional<QMargins> Extents(QWidget& window);

// Asks the window manager what frame it will give the window before the window is shown, and
// waits at most the given time for the answer. Gives the frame when it came; none where no window
// manager runs, where it does not answer such questions, or when it took too long.
std::optional<QMargins> AskExtents(QWidget& window, std::chrono::milliseconds wait);

} // namespace Tessarine::Win::Native::WindowFrame
