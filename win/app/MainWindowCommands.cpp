// The main window's commands on the library: each changes the library, and the case follows it.
// Also the disk in hand, popup menus, and attaching files to the held disk.
#include "win/app/MainWindow.h"

#include "app/library/Files.h"
#include "app/library/IncomingFiles.h"
#include "app/library/IoError.h"
#include "core/Wrappers.h"
#include "win/native/Clipboard.h"
#include "win/native/Menus.h"

#include <QScopedValueRollback>

#include <cerrno>
#include <sys/stat.h>

namespace Tessarine::Win::App {

namespace fs = std::filesystem;

namespace {

static_assert(Volume::Capacity == 1'474'560, "the sentence below names the capacity");

// The armoured text of a file: every 3 bytes as 4 base64 characters, in lines of 64 between its
// two markers, each line ending in so many more characters.
constexpr size_t ArmouredBytes(size_t fileBytes, size_t endOfLine) {
    const size_t characters = (fileBytes + 2) / 3 * 4;
    const size_t lines = (characters + Wrappers::ColumnsPerLine - 1) / Wrappers::ColumnsPerLine + 2;
    return Wrappers::BeginMarker.size() + characters + Wrappers::EndMarker.size() + lines * endOfLine;
}
static_assert(MainWindow::MaxPastedTextBytes >= ArmouredBytes(MainWindow::MaxReceivedFileBytes, 4),
              "a file received can be pasted as text, its lines ended by \"> \" and CR LF");
static_assert(MainWindow::MaxPastedTextBytes <= Wrappers::MaxTextSize, "what is pasted is looked into for armour");
static_assert(MainWindow::MaxPastedTextBytes <= IncomingFiles::MaxBytes, "what is pasted can be kept");

// The reading rules' failures, said as what they mean for a file the user wants to attach.
IoError CouldNotAttach(const fs::path& path, const IoError& error) {
    const std::string start = "Could not attach " + path.string() + ": ";
    switch (error.Code()) {
    case ENOENT:
        return IoError(start + "there is no such file.", error.Code());
    case EFBIG:
        return IoError(start + "it is larger than a whole disk (1,474,560 bytes).", error.Code());
    case EINVAL:
        return IoError(start + "it is not a regular file.", error.Code());
    default:
        return error;
    }
}

// Whole seconds since 1970 of the file's last change; 0 when the file system cannot say.
int64_t LastWriteSeconds(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return 0;
    }
    return int64_t(status.st_mtime);
}

} // namespace

void MainWindow::NewDisk() {
    Guard([this] { MakeDisk(); });
}

void MainWindow::MakeDisk() {
    TakeIntoHand(Library::IdHex(*library.NewDisk()));
}

void MainWindow::TakeIntoHand(const std::string& fileId) {
    // The library raised Changed before it names a disk to us, so the case shows the disk already.
    const std::ptrdiff_t index = library.IndexOf(fileId);
    if (index >= 0) {
        scene.TakeOut(int(index));
    }
    Invalidate();
}

void MainWindow::Refresh() {
    scene.SetDisks(CaddyDisks(), false);
    if (heldId && library.Find(*heldId) == nullptr) {
        Hold(std::nullopt);
    } else if (heldId && heldId != readmeDiskId && !readmeChanged) {
        // Never over an unsaved README: the box keeps edits across changes of the library.
        LoadReadme();
    }
    // The overlay keeps nothing of a texture between frames: dropping the entry releases it.
    std::erase_if(labelImages, [&](const auto& entry) { return library.Find(entry.first) == nullptr; });
    Invalidate();
}

std::optional<std::string> MainWindow::HeldId() const { return heldId; }

void MainWindow::SetHeld(const std::optional<std::string>& fileId) {
    heldId = fileId;
    selectedAttachment = -1;
    attachmentScroll->MoveTo(0);
    attachmentListArea = QRectF();
    UpdateAspect();
}

void MainWindow::Hold(const std::optional<std::string>& fileId) {
    if (restoringHand || fileId == heldId) {
        return;
    }
    // Back to the disk whose unsaved README the box still holds: the box is already right.
    const bool boxHoldsIt = readmeChanged && readmeDiskId == fileId;
    // A README that failed to save when its disk was put aside is not tried again on the way
    // through: nothing has changed it since.
    const bool failedBefore = readmeChanged && readmeFailure && readmeDiskId != heldId;
    if (readmeCommit || (!boxHoldsIt && !failedBefore && ReadmeSavedOnAThread())) {
        // A README too long to write at once is written on a thread: its disk stays in the hand
        // until it is on disk, and only then goes where it was sent.
        StartReadmeCommit().Hand = fileId;
        KeepInHand(readmeCommit->DiskId);
        return;
    }
    // The edit of the disk put aside goes into that disk before anything else is shown.
    std::optional<QString> failure;
    if (!boxHoldsIt) {
        failure = failedBefore ? readmeFailure : SaveReadme();
    }
    if (failure && fileId) {
        // The box must never show one disk's README under another's panel, and whatever sheet
        // may take the question's place must not leave it so.
        KeepEditedDiskWhileAsking(*failure, *fileId);
        return;
    }
    SetHeld(fileId);
    if (fileId && !arrivalTakes) {
        NoteDiskWork();
    }
    if (boxHoldsIt) {
        return;
    }
    if (failure) {
        // Taking a disk out puts the one in hand back first: the user is asked only when no disk
        // follows, which is known once the scene's events have all run.
        QMetaObject::invokeMethod(
            this, [this] { RunFromControl([this] { AskAboutPutBackReadme(); }); }, Qt::QueuedConnection);
        return;
    }
    ShowHeldReadme();
}

void MainWindow::ShowHeldReadme() {
    if (heldId) {
        LoadReadme();
    } else {
        StopReadingReadme();
        readmeDiskId.reset();
    }
}

void MainWindow::KeepInHand(const std::optional<std::string>& fileId) {
    const std::optional<std::string> kept = fileId && library.Find(*fileId) ? fileId : std::nullopt;
    {
        const QScopedValueRollback<bool> restoring(restoringHand, true);
        if (kept) {
            scene.TakeOut(int(library.IndexOf(*kept)));
        } else {
            scene.PutBack();
        }
    }
    if (heldId != kept) {
        SetHeld(kept);
    }
    Invalidate();
}

void MainWindow::KeepEditedDiskWhileAsking(const QString& failure, const std::string& wanted) {
    KeepInHand(readmeDiskId);
    AskAboutUnsavedReadme(failure, [this, wanted] {
        if (library.Find(wanted)) {
            TakeIntoHand(wanted);
        } else {
            ShowHeldReadme();
        }
    });
}

void MainWindow::ShowMenu(QPointF pixels, const std::vector<MenuEntry>& items) {
    NoteDiskWork();
    std::vector<Native::Menus::MenuItem> shown;
    shown.reserve(items.size());
    for (const MenuEntry& item : items) {
        shown.push_back({item.Label, bool(item.Run)});
    }
    const QPoint screen = mapToGlobal((pixels / devicePixelRatioF()).toPoint());
    const int chosen = ChooseMenuItem ? ChooseMenuItem(screen, shown) : Native::Menus::ShowMenu(this, screen, shown);
    if (chosen > 0 && size_t(chosen) <= items.size() && items[size_t(chosen) - 1].Run) {
        Guard(items[size_t(chosen) - 1].Run);
    }
    Invalidate();
}

void MainWindow::ShowDiskMenu(QPointF pixels) {
    // The panel's own commands, so that the two never disagree about what a disk in hand offers.
    const std::vector<PanelButton> buttons = PanelButtons();
    ShowMenu(pixels, {
                         {u"Attach…"_qs, buttons[0].Run},
                         {u"Edit Label…"_qs, buttons[1].Run},
                         {u"Send…"_qs, buttons[2].Run},
                         {u"History"_qs, buttons[3].Run},
                     });
}

void MainWindow::Paste() {
    if (sheets.IsOpen() || pasting) {
        return;
    }
    // Files, then text: one paste, so an owner that hangs holds up the window once, not per format.
    const Native::Clipboard::Paste paste;
    const Native::Clipboard::FileList files = Native::Clipboard::ReadFileList();
    // As with a drop: part of what was copied cannot be had here, so none of it is taken.
    if (files.OtherComputer) {
        TellOnAnotherComputer(*files.OtherComputer);
        return;
    }
    if (!files.Paths.empty()) {
        OpenFiles(files.Paths, Origin::User);
        return;
    }
    // A disk with a long chain is megabytes of text, which may take a while to come.
    CheckingChanged(1);
    const Asking asked{diskWork, Origin::User};
    pasting = std::make_unique<Native::Clipboard::TextTransfer>(
        MaxPastedTextBytes, [this, asked](Native::Clipboard::TextTransfer::Result result) {
            Post([this, asked, result = std::move(result)] { PastedText(result, asked); });
        });
}

void MainWindow::PastedText(const Native::Clipboard::TextTransfer::Result& result, const Asking& asked) {
    using Outcome = Native::Clipboard::TextTransfer::Outcome;
    pasting.reset();
    CheckingChanged(-1);
    if (result.What == Outcome::Text && !result.Utf8->empty()) {
        // The library tells armoured disk text from a disk file itself.
        StartReceiving({Incoming{{}, result.Utf8}}, asked);
        return;
    }
    QString told;
    switch (result.What) {
    case Outcome::TooLarge:
        told = u"That text is too large to paste. Get the disk as a file, then drag it in or use Receive."_qs;
        break;
    case Outcome::Unanswered:
        told = QString::fromUtf8(Native::Clipboard::UnansweredPaste);
        break;
    default:
        told = u"There is no disk on the clipboard."_qs;
        break;
    }
    // The text may have taken a while: work the user has started in a sheet since is not pushed
    // aside for it.
    const auto& open = sheets.Current();
    if (open && open->HoldsUnsavedWork()) {
        ShowBackgroundAlert(told);
    } else {
        ShowAlert(told);
    }
}

void MainWindow::ReceiveText(const QString& text) {
    // The library tells armoured disk text from a disk file itself.
    const QByteArray utf8 = text.toUtf8();
    auto bytes = std::make_shared<const std::vector<uint8_t>>(utf8.begin(), utf8.end());
    StartReceiving({Incoming{{}, std::move(bytes)}}, Asking{diskWork, Origin::User});
}

void MainWindow::Attach() {
    if (!heldId) {
        return;
    }
    const std::vector<fs::path> paths = GetShell().OpenFiles(this, true, {});
    if (!paths.empty()) {
        AttachFiles(paths);
    }
}

void MainWindow::AttachFiles(const std::vector<fs::path>& paths) {
    // Attachments take room the README's edit may need: it is saved first, and nothing is attached
    // while it cannot be.
    if (!heldId || !CommitReadme([this, paths] { AttachFiles(paths); })) {
        return;
    }
    NoteDiskWork();
    const std::string fileId = *heldId;
    Guard([&] { library.Edit(fileId, [&](Disk& disk) { PutFiles(disk, paths); }); });
}

void MainWindow::PutFiles(Disk& disk, const std::vector<fs::path>& paths) {
    for (const fs::path& path : paths) {
        std::error_code error;
        if (fs::is_directory(path, error)) {
            const fs::path name = path.has_filename() ? path.filename() : path.parent_path().filename();
            throw AppError(name.string() +
                           " is a folder. A disk has no folders; attach a zip of it instead.");
        }
        std::vector<uint8_t> bytes;
        try {
            // Outside input: a FIFO or a device must never hang the window, and nothing larger
            // than a disk can ever fit on one.
            bytes = ReadRegularFile(path, size_t(Volume::Capacity));
        } catch (const IoError& failure) {
            throw CouldNotAttach(path, failure);
        }
        disk.Volume().Put(path.filename().string(), bytes, LastWriteSeconds(path));
    }
}

} // namespace Tessarine::Win::App
