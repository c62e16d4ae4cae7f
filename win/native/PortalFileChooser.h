#pragma once
// The desktop portal's file chooser (org.freedesktop.portal.FileChooser on the session bus): the
// open and save dialogs of the user's own desktop, whatever toolkit the program is built with.
// A desktop without the portal gives none, and the caller shows a dialog of its own. UI thread
// only; while the chooser is up, the program's windows take no input.

#include "win/native/Shell.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

class QWidget;

namespace Tessarine::Win::Native::PortalFileChooser {

// The chosen files as absolute paths in the chooser's order, empty when the user cancelled; none
// when the session has no portal file chooser.
std::optional<std::vector<std::filesystem::path>> OpenFiles(QWidget* owner, bool several,
                                                            std::span<const FileFilter> filters,
                                                            const std::filesystem::path& folder);

// The chosen path (none inside for a cancel); none when the session has no portal file chooser.
// A name typed without an extension gets the suggested name's one, and when that names a file
// that is there already the user is asked before it is replaced.
std::optional<std::optional<std::filesystem::path>> SaveFile(QWidget* owner, const QString& suggestedName,
                                                             const std::filesystem::path& folder);

// The suggested name's extension without its dot, empty when it has none ("a.txt" gives "txt",
// "a" and "a." give nothing).
QString DefaultSuffix(const QString& suggestedName);

} // namespace Tessarine::Win::Native::PortalFileChooser
