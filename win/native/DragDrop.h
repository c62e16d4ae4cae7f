#pragma once
// The window as a drop target: files from other programs, web links dragged from a browser and
// Internet shortcut (.url) files are turned into one Dropped value for the window's handler.
// On X11 a drop offers its data as MIME types: files as local URLs of text/uri-list, links as a
// non-file URL of text/uri-list, text/x-moz-url or _NETSCAPE_URL. Mail programs' attachments that
// Windows offers as virtual files without a path have no counterpart that Qt delivers here: such a
// drop offers nothing usable and is refused. UI thread only.

#include "win/native/Dropped.h"

#include <QPoint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QMimeData;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QWidget;

namespace Tessarine::Win::Native {

namespace DataObject {
// Internet shortcuts are a few lines of text; anything larger is not one.
constexpr size_t MaxUrlFileBytes = 64 * 1024;

// The drop offers at least one local file.
bool HasFiles(const QMimeData& data);
// The drop offers files or something that may hold a link; only such drags show the copy cursor.
bool Offers(const QMimeData& data);
// The local files of the drop's URL list, in its order: addresses of this computer (see
// FileAddress).
std::vector<std::filesystem::path> ReadPaths(const QMimeData& data);
// The host of the first file of another computer in the drop's URL list; none when there is none.
std::optional<QString> OtherComputer(const QMimeData& data);
// The rest of the first line of an Internet shortcut that starts with "url=" in any letter case,
// as written; none when there is no such line or the file cannot be read (also when it is not a
// regular file or larger than MaxUrlFileBytes); a file the user may not read throws its IoError.
// UTF-8 unless a byte-order mark says UTF-16 or UTF-32; lines end at CR LF, LF or CR.
std::optional<QString> ReadUrlFile(const std::filesystem::path& path);
// The dragged web address: the first URL of text/uri-list that is not a local file, else the first
// line of text/x-moz-url, else of _NETSCAPE_URL; none when the drop holds none of them.
std::optional<QString> ReadUrl(const QMimeData& data);
// The whole drop: files without .url files and without repeats, the first .url file's address
// (empty when it has none) and, when no other file came, the dragged link; none when the drop
// carries nothing usable. A drop with a file of another computer gives only that computer's name.
std::optional<Dropped> Read(const QMimeData& data);
// The path's text ends in ".url", the three letters in any case.
bool IsUrlFile(const std::filesystem::path& path);
} // namespace DataObject

// The window's side of a drag over it, fed with the window's drag events: a drag is offered the copy
// action while it carries something usable and CanDrop agrees at the pointer, and an accepted drop
// calls OnDrop with what it carried and the pointer in global (screen) coordinates. Errors reading
// the drop end it quietly; errors of the handler pass on to the window's own event handling.
class DropTarget {
public:
    using CanDropCallback = std::function<bool(QPoint screen)>;
    using OnDropCallback = std::function<void(const Dropped& dropped, QPoint screen)>;

    // The widget forwards its drag events here and outlives the target.
    DropTarget(QWidget& widget, CanDropCallback canDrop, OnDropCallback onDrop);

    void DragEnter(QDragEnterEvent& event);
    void DragMove(QDragMoveEvent& event);
    void Drop(QDropEvent& event);
    // Set by each drag entering: whether it carries something usable.
    bool Accepting() const { return accepting; }

private:
    QPoint Screen(const QDropEvent& event) const;

    QWidget& widget;
    CanDropCallback canDrop;
    OnDropCallback onDrop;
    bool accepting = false;
};

} // namespace Tessarine::Win::Native
