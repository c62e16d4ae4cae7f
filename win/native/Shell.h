#pragma once
// The desktop's shell services the window and the sheets call: the open and save dialogs, handing
// a file or a web address to the program the desktop chooses for it, and the Downloads folder.
// One interface, so that tests put their own in place and never start a browser or block on a
// dialog; `Shell::System` is the desktop's. UI thread only; the dialogs are modal to their owner.

#include <QString>

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

class QWidget;

namespace Tessarine::Win::Native {

// One entry of an open dialog's type list, e.g. {"Disks", "*.vimble *.zip *.txt"}.
struct FileFilter {
    QString Name;
    QString Patterns; // glob patterns separated by spaces
};

class Shell {
public:
    virtual ~Shell() = default;

    // Opens a local file (an absolute path) or a web or mail address with the desktop's program
    // for it. Nothing is reported: when no program takes it, nothing happens.
    virtual void ShellExecuteW(QWidget* owner, const QString& fileOrAddress) = 0;
    // The chosen files as absolute paths in the dialog's order; empty when the user cancels or the
    // dialog cannot be shown. An empty filter list shows every file.
    virtual std::vector<std::filesystem::path> OpenFiles(QWidget* owner, bool several,
                                                         std::span<const FileFilter> filters) = 0;
    // The chosen path to save to, or none when the user cancels or the dialog cannot be shown. The
    // suggested name fills the name box; its extension is added to a name typed without one, and
    // an existing file is replaced only after the user agreed.
    virtual std::optional<std::filesystem::path> SaveFile(QWidget* owner, const QString& suggestedName) = 0;

    // The desktop's own services.
    static Shell& System();
};

namespace KnownFolders {
// The user's Downloads folder, or none when the desktop names none or it does not exist.
std::optional<std::filesystem::path> Downloads();
} // namespace KnownFolders

} // namespace Tessarine::Win::Native
