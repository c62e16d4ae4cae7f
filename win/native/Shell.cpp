#include "win/native/Shell.h"

#include "win/native/PortalFileChooser.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>

#include <system_error>

namespace Tessarine::Win::Native {

namespace fs = std::filesystem;

namespace {

// The file system's own bytes for a name the dialog gives, whatever characters it holds.
fs::path PathOf(const QString& name) {
    return fs::path(QFile::encodeName(name).toStdString());
}

// Dialogs open where downloaded disks usually are, else in the home folder; never in the
// program's working folder.
QString StartFolder() {
    if (const auto downloads = KnownFolders::Downloads()) {
        return QFile::decodeName(downloads->c_str());
    }
    return QDir::homePath();
}

QString FilterText(std::span<const FileFilter> filters) {
    QStringList entries;
    for (const FileFilter& filter : filters) {
        entries.push_back(filter.Name + u" ("_qs + filter.Patterns + u')');
    }
    return entries.join(u";;"_qs);
}

// A dialog of Qt's own wears its owner's palette, the window's theme rather than the desktop's, and
// follows it while it is open, as the password dialog does.
void WearOwnersTheme(QFileDialog& dialog, QWidget* owner) {
    dialog.setAttribute(Qt::WA_WindowPropagation, true);
    if (owner != nullptr) {
        dialog.setPalette(owner->window()->palette());
    }
}

class SystemShell final : public Shell {
public:
    void ShellExecuteW(QWidget*, const QString& fileOrAddress) override {
        const QUrl url = QDir::isAbsolutePath(fileOrAddress) ? QUrl::fromLocalFile(fileOrAddress)
                                                             : QUrl(fileOrAddress, QUrl::StrictMode);
        if (url.isValid()) {
            QDesktopServices::openUrl(url);
        }
    }

    // The desktop's own chooser comes first: the portal's where the session has one, else the
    // platform theme's, which QFileDialog shows by itself; Qt's own dialog when there is neither.
    // None of them changes the process's current folder.
    std::vector<fs::path> OpenFiles(QWidget* owner, bool several, std::span<const FileFilter> filters) override {
        if (auto chosen = PortalFileChooser::OpenFiles(owner, several, filters, PathOf(StartFolder()))) {
            return std::move(*chosen);
        }
        QFileDialog dialog(owner, QString(), StartFolder(), FilterText(filters));
        WearOwnersTheme(dialog, owner);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        std::vector<fs::path> paths;
        if (dialog.exec() != QDialog::Accepted) {
            return paths;
        }
        for (const QString& name : dialog.selectedFiles()) {
            paths.push_back(PathOf(QFileInfo(name).absoluteFilePath()));
        }
        return paths;
    }

    std::optional<fs::path> SaveFile(QWidget* owner, const QString& suggestedName) override {
        if (auto chosen = PortalFileChooser::SaveFile(owner, suggestedName, PathOf(StartFolder()))) {
            return std::move(*chosen);
        }
        QFileDialog dialog(owner, QString(), StartFolder());
        WearOwnersTheme(dialog, owner);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(suggestedName);
        if (const QString suffix = PortalFileChooser::DefaultSuffix(suggestedName); !suffix.isEmpty()) {
            dialog.setDefaultSuffix(suffix);
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        return PathOf(QFileInfo(dialog.selectedFiles().front()).absoluteFilePath());
    }
};

} // namespace

Shell& Shell::System() {
    static SystemShell shell;
    return shell;
}

std::optional<fs::path> KnownFolders::Downloads() {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    const fs::path path = PathOf(folder);
    std::error_code error;
    if (!fs::is_directory(path, error)) {
        return std::nullopt;
    }
    return path;
}

} // namespace Tessarine::Win::Native
