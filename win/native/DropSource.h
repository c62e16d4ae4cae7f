#pragma once
// Dragging one file out of the window into another program: a mail being written, a chat, a folder.
// The file travels as a local file URL, the form every X11 file drop target reads. UI thread only.

#include <filesystem>
#include <functional>

class QWidget;

namespace Tessarine::Win::Native {

namespace DropSource {

// How long a drop target may take to say it has finished with a dropped file: as long as Qt keeps
// the drag's data for it.
inline constexpr int FinishWaitMs = 10 * 60 * 1000;

// Drags the file from the source widget, offering copy and move, and returns once the drag itself
// has ended (a nested event loop handles the application's events meanwhile); false when the path
// names no regular file, and then no drag starts.
//
// Letting go over a target is not yet handing the file over: the target fetches it and only then
// says whether it took it. `ended` runs once, later, on the UI thread: true exactly when the target
// confirmed that it took the file (XDND's finish message with the drop accepted and an action);
// false when the user pressed Esc, the target refused the file or turned the drop down, or it said
// nothing within FinishWaitMs. It never runs once the source widget is gone.
bool DragFile(QWidget& source, const std::filesystem::path& path, std::function<void(bool taken)> ended);

} // namespace DropSource

} // namespace Tessarine::Win::Native
