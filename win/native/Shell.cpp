#include "win/native/Shell.h"

#include "win/native/DialogEdge.h"
#include "win/native/PortalFileChooser.h"
#include "win/native/WindowFrame.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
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

// Qt's own dialog takes the size it likes, which on a small screen at a large scale stands past the
// screen's edges with its buttons out of reach: it is made no larger than the owner's screen holds
// with the frame a window manager draws (the owner's own), and Qt then centres it over the owner
// within the screen.
void FitOnScreen(QDialog& dialog, QWidget* owner) {
    const QScreen* screen = owner != nullptr ? owner->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect area = WindowFrame::AvailablePixels(*screen);
    const QMargins frame =
        owner != nullptr ? WindowFrame::Extents(*owner->window()).value_or(QMargins()) : QMargins();
    const qreal scale = screen->devicePixelRatio();
    // Whole logical pixels, rounded down: Qt's rounding of them back stays inside.
    const QSize room(int(qreal(area.width() - frame.left() - frame.right()) / scale),
                     int(qreal(area.height() - frame.top() - frame.bottom()) / scale));
    if (area.isEmpty() || room.isEmpty()) {
        return;
    }
    dialog.adjustSize();
    dialog.setMinimumSize(dialog.minimumSize().boundedTo(room));
    dialog.resize(dialog.size().boundedTo(room));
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
        DialogEdge::Give(dialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
        FitOnScreen(dialog, owner);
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
        DialogEdge::Give(dialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.selectFile(suggestedName);
        if (const QString suffix = PortalFileChooser::DefaultSuffix(suggestedName); !suffix.isEmpty()) {
            dialog.setDefaultSuffix(suffix);
        }
        FitOnScreen(dialog, owner);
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
