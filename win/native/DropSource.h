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

// How long, once the target has said it took the file, it has to read it. A file manager says so
// first and copies afterwards, after asking the user about a name already taken if need be: the
// question is given time to be answered, as long as a browser's download is waited for.
inline constexpr int TakeWaitMs = 2 * 60 * 1000;

// Drags the file from the source widget, offering copy and move, and returns once the drag itself
// has ended (a nested event loop handles the application's events meanwhile); false when the path
// names no regular file, and then no drag starts. The file lies alone in a folder of its own, which
// is served over while the drag lasts (ServedFile), so that reads of it are seen.
//
// Letting go over a target is not yet handing the file over, and nor is the target's word alone: a
// file manager confirms first and then may still cancel at a name already taken or fail at a folder
// it may not write. `ended` runs once, later, on the UI thread: true exactly when the target said
// it took the file (XDND's finish message for this drop, with the drop accepted and an action) and
// the file was read to its end by one program (within TakeWaitMs of the message, or before it).
// False when the user pressed Esc, the target refused the file or turned the drop down, said
// nothing within FinishWaitMs, never read the whole file, or when the reads could not be seen (no
// FUSE here; then only once TakeWaitMs has passed since the message, so that the target can still
// copy the file): a disk is kept rather than lost. By the time it runs, the folder is no longer
// served, so the caller may remove it. It never runs once the source widget is gone.
bool DragFile(QWidget& source, const std::filesystem::path& path, std::function<void(bool taken)> ended);

} // namespace DropSource

} // namespace Tessarine::Win::Native
