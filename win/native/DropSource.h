#pragma once
// Dragging one file out of the window into another program: a mail being written, a chat, a folder.
// The file travels as a local file URL, the form every X11 file drop target reads. UI thread only.

#include <filesystem>

class QWidget;

namespace Tessarine::Win::Native {

namespace DropSource {
// Drags the file from the source widget, offering copy and move, and returns once the drag has
// ended: true exactly when a target took the file (copied or moved), false when the user pressed
// Esc, the target refused it, or the path names no regular file (then no drag starts). While it
// runs a nested event loop handles the application's events.
bool DragFile(QWidget& source, const std::filesystem::path& path);
} // namespace DropSource

} // namespace Tessarine::Win::Native
