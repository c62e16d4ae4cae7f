// What the window does with drops: files are received, a web link is opened in the browser while
// the Downloads folder is watched for the disk file it fetches, and a disk of the outbox is dragged
// out as a file into another program.
#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "win/app/MainWindow.h"
#include "win/native/DropSource.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QUrl>

namespace Tessarine::Win::App {

namespace fs = std::filesystem;

namespace {

const char* const NoDiskDropped = "Download the attachment, then drag it in or use Receive.";

} // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    dropTarget.DragEnter(*event);
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
    dropTarget.DragMove(*event);
}

void MainWindow::dropEvent(QDropEvent* event) {
    dropTarget.Drop(*event);
}

bool MainWindow::CanDrop(QPoint) const {
    return sheets.Current() == nullptr;
}

void MainWindow::OnDrop(const Native::Dropped& dropped, QPoint screen) {
    if (dropped.OtherComputer) {
        TellOnAnotherComputer(*dropped.OtherComputer);
    } else if (!dropped.Paths.empty()) {
        DropFiles(dropped.Paths, mapFromGlobal(QPointF(screen)));
    } else if (dropped.Link && !dropped.Link->isEmpty()) {
        FetchThroughBrowser(*dropped.Link);
    } else {
        ShowAlert(QString::fromUtf8(NoDiskDropped));
    }
    Invalidate();
}

void MainWindow::TellOnAnotherComputer(const QString& host) {
    ShowAlert(u"The file is on another computer, "_qs + host + u". Copy it to this computer, then drag it in."_qs);
}

void MainWindow::DropFiles(const std::vector<fs::path>& paths, QPointF dips) {
    if (sheets.Current() != nullptr) {
        return;
    }
    // Files dropped on the panel of the disk in hand become its attachments, in one edit.
    const QRectF panel = CurrentLayout().Panel;
    if (heldId && dips.x() >= panel.left() && dips.x() < panel.right() && dips.y() >= panel.top() &&
        dips.y() < panel.bottom()) {
        AttachFiles(paths);
        return;
    }
    // Anywhere else they are disk files to receive. A disk of the outbox dragged back onto the
    // window is served only while its drag lasts, which is over before the file would be read: its
    // bytes are at hand.
    std::vector<Incoming> items;
    for (const fs::path& path : paths) {
        const auto own = draggedOut.find(path);
        items.push_back(Incoming{path, own != draggedOut.end() ? own->second : nullptr});
    }
    StartReceiving(std::move(items), Asking{diskWork, Origin::User});
}

QString MainWindow::WebmailHost() {
    return QString::fromUtf8(TESSARINE_WEBMAIL_HOST);
}

void MainWindow::FetchThroughBrowser(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https"_qs && scheme != u"http"_qs) {
        // Mail programs drag an attachment as a link of their own (imap:, mailbox:, …) that no
        // browser fetches: the user has to save the file first.
        ShowAlert(QString::fromUtf8(NoDiskDropped));
        return;
    }
    QString address = link;
    // The webmail service shows an attachment in the page unless the link asks it to download.
    if (!WebmailHost().isEmpty() && url.host().endsWith(WebmailHost(), Qt::CaseInsensitive)) {
        address.replace(u"disp=safe"_qs, u"disp=attd"_qs, Qt::CaseSensitive);
    }
    const std::optional<fs::path> downloads = DownloadsFolder();
    std::error_code error;
    if (!downloads || !fs::is_directory(*downloads, error)) {
        ShowAlert(QString::fromUtf8(NoDiskDropped));
        return;
    }
    watcher.reset();
    const uint64_t number = ++watchNumber;
    watchAsked = Asking{diskWork, Origin::Background};
    watcher = std::make_unique<DownloadWatch>(
        *downloads, WatchLimit,
        [this, number](const fs::path& path) {
            Post([this, path, number] { OpenDownloadedFile(path, number); });
        },
        [this, number] { Post([this, number] { StopWatching(number); }); });
    GetShell().ShellExecuteW(this, address);
}

void MainWindow::OpenDownloadedFile(const fs::path& path, uint64_t fromWatch) {
    std::error_code error;
    // Only the first disk received of a watch is opened; a replaced or ended watch opens nothing.
    if (!watcher || fromWatch != watchNumber || !fs::exists(path, error)) {
        return;
    }
    // A disk file that cannot be received need not be the download: another may have come into the
    // folder first. The watch goes on while its time lasts, and ends once a disk was received. The
    // browser finished while the user may have turned to something else, so a failure is told as
    // work in the background is.
    StartReceiving({Incoming{path, nullptr}}, watchAsked, [this, fromWatch](size_t received) {
        if (received > 0) {
            StopWatching(fromWatch);
        }
    });
}

void MainWindow::StopWatching(uint64_t fromWatch) {
    if (watcher && fromWatch == watchNumber) {
        watcher.reset();
    }
}

void MainWindow::SaveChosenFile(const fs::path& path, std::span<const uint8_t> bytes) {
    // Told before the file has its name, so that the watch never takes it for the browser's.
    WriteChosenFile(path, bytes, [this](const FileIdentity& file) {
        if (watcher) {
            watcher->Ignore(file);
        }
    });
}

void MainWindow::DragOutgoing(const OutgoingDisk& outgoing) {
    // A copy: the entry may be the library's own, which forgetting it removes. The drag may settle
    // minutes from now, after the disk was taken back and sent again under the same id: what it
    // settles is this send alone.
    const OutgoingDisk dragged = outgoing;
    std::shared_ptr<TemporaryExport> exported;
    if (!Guard([&] { exported = library.ExportTemp(dragged); })) {
        return;
    }
    const fs::path file = exported->File();
    draggedOut.emplace(file, dragged.File);
    // The drag runs a loop of its own; posted work waits until it has ended. The disk leaves the
    // outbox only once the program it was dropped on says it took the file and has read it to its
    // end: one that cannot read it (a sandboxed mail or chat program with a /tmp of its own), or a
    // file manager that confirms and then stops at a name already taken, leaves the user still
    // holding it. Even a whole read proves no copy (a file manager that fails to write it has read
    // it all), so the disk leaves for the Trash. The exported copy goes once the drag has settled.
    Native::DropSource::DragFile(*this, file, [this, dragged, file, exported](bool taken) mutable {
        draggedOut.erase(file);
        exported.reset();
        if (taken) {
            Post([this, dragged] {
                Guard([&] { library.ForgetHandedOver(dragged); });
                Invalidate();
            });
        }
    });
    Invalidate();
}

} // namespace Tessarine::Win::App
