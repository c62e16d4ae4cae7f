// How disk files reach the main window and what it does when one comes in: files chosen with
// Receive, opened from the command line or handed over by a second start, dropped, pasted or let
// in at the door, each read and checked away from the window and settled here; the disk that
// arrives comes into the hand. Also the outbox's portrait of a disk, drawn with the window's renderer.
#include "win/app/MainWindow.h"

#include "app/library/AppError.h"
#include "app/library/Files.h"
#include "app/library/IncomingFiles.h"
#include "app/library/IoError.h"
#include "win/app/ReceiveFailures.h"
#include "win/scene/Node.h"
#include "win/scene/Texture.h"

#include <QOpenGLContext>
#include <QScopedValueRollback>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>
#include <utility>

namespace Tessarine::Win::App {

namespace fs = std::filesystem;

namespace {

// Portraits: 360 pixels square, the diskette's centre with 52 mm on every side.
constexpr int PortraitSize = 360;
constexpr float PortraitHalfView = 52;
constexpr float PortraitFieldOfView = 20 * std::numbers::pi_v<float> / 180;

// How often the bar of the disks being checked moves: smooth, and little enough to leave the
// processors to the checks.
constexpr int CheckWatchMs = 33;

static_assert(MainWindow::MaxReceivedFileBytes == 134'217'728, "the sentence below names the limit");
static_assert(MainWindow::MaxReceivedFileBytes <= IncomingFiles::MaxBytes, "whatever is read can be kept");

// The reading rules' failures, said as what they mean for a file the user wants to receive.
IoError CouldNotReceive(const fs::path& path, const IoError& error) {
    const std::string start = "Could not receive " + path.string() + ": ";
    switch (error.Code()) {
    case ENOENT:
        return IoError(start + "there is no such file.", error.Code());
    case EISDIR:
        return IoError(start + "it is a folder, not a disk file.", error.Code());
    case EFBIG:
        return IoError(start + "it is larger than 134,217,728 bytes, too large to be a disk file.", error.Code());
    case EINVAL:
        return IoError(start + "it is not a regular file.", error.Code());
    default:
        return error;
    }
}

} // namespace

void MainWindow::Receive() {
    static const Native::FileFilter filters[] = {{u"Disks"_qs, u"*.vimble *.zip *.txt"_qs}, {u"Every file"_qs, u"*"_qs}};
    OpenFiles(GetShell().OpenFiles(this, true, filters), Origin::User);
}

struct MainWindow::ReceiveRequest {
    explicit ReceiveRequest(Library::Intake intake) : Intake(std::move(intake)) {}

    std::vector<Incoming> Items;
    Asking Asked;
    // What the checks need of the library, as it was when the request came; the settling sees it
    // as it is then.
    Library::Intake Intake;
    // The place in line of the first item.
    uint64_t First = 0;
    size_t Left = 0;
    std::vector<ReceiveFailures::Failure> Listed;
    size_t Failed = 0;
    std::function<void(size_t received)> Done;
};

namespace {

// A file named to be received, read by the reading rules.
Bytes ReadNamed(const fs::path& path) {
    try {
        // A regular file only: a FIFO or a device handed over by name must never hang.
        return std::make_shared<const std::vector<uint8_t>>(
            ReadRegularFile(path, MainWindow::MaxReceivedFileBytes));
    } catch (const IoError& error) {
        throw CouldNotReceive(path, error);
    }
}

} // namespace

bool MainWindow::KeepItem(IncomingFiles& incoming, Incoming& item) {
    // Kept by an earlier run, or kept already and handed on as what it holds: read when checked.
    if (!item.Kept.empty()) {
        return !item.Given;
    }
    const bool named = !item.Given;
    if (named) {
        try {
            item.Given = ReadNamed(item.Path);
        } catch (...) {
            item.Failure = std::current_exception();
            return true;
        }
    }
    try {
        item.Kept = incoming.Keep(item.LetIn ? IncomingFiles::Kind::LetIn : IncomingFiles::Kind::Handed,
                                  item.Path, *item.Given);
    } catch (const IoError&) {
    }
    return named || !item.Kept.empty();
}

void MainWindow::CheckItem(const std::shared_ptr<ReceiveRequest>& request, size_t at, std::stop_token stop) {
    Incoming& item = request->Items[at];
    Bytes given;
    if (!item.Failure) {
        try {
            given = std::exchange(item.Given, nullptr);
            if (!given && !item.Kept.empty()) {
                IncomingFiles::Kept kept;
                try {
                    kept = IncomingFiles::Read(item.Kept);
                } catch (const AppError&) {
                    throw; // damaged: told, then forgotten
                } catch (const IoError& error) {
                    // Unreadable now is no proof of damage, and the file may be the only copy: it
                    // stays for the next start.
                    item.Kept.clear();
                    throw AppError("A disk kept to be received could not be read. " +
                                   std::string(error.what()));
                } catch (...) {
                    item.Kept.clear();
                    throw;
                }
                item.Path = kept.From;
                item.LetIn = kept.What == IncomingFiles::Kind::LetIn;
                given = std::move(kept.File);
            } else if (!given) {
                given = ReadNamed(item.Path);
            }
        } catch (...) {
            item.Failure = std::current_exception();
        }
    }
    std::function<void()> settle;
    if (item.LetIn && !item.Failure) {
        CheckedDisk checked = request->Intake.Check(*given, stop);
        settle = [this, request, at, checked = std::move(checked)] { SettleChecked(request, at, checked); };
    } else {
        ArrivingFile arriving;
        if (item.Failure) {
            arriving.Failure = item.Failure;
        } else {
            arriving = request->Intake.Examine(given, stop);
        }
        settle = [this, request, at, arriving = std::move(arriving)] {
            SettleArrival(request, at, arriving);
        };
    }
    given = nullptr;
    if (stop.stop_requested()) {
        return;
    }
    Post([this, place = request->First + at, settle = std::move(settle)]() mutable {
        SettleInLine(place, std::move(settle));
    });
}

void MainWindow::OpenFiles(const std::vector<fs::path>& paths, Origin origin) {
    std::vector<Incoming> items;
    for (const fs::path& path : paths) {
        items.push_back(Incoming{path, nullptr});
    }
    StartReceiving(std::move(items), Asking{diskWork, origin});
}

void MainWindow::OpenFile(const fs::path& path) { OpenFiles({path}, Origin::User); }

void MainWindow::LetIn(const DoorstepDisk& entry) {
    // The entry may be the library's own, which leaving the door removes.
    const Bytes file = entry.File;
    library.RefuseDoorstep(entry);
    StartReceiving({Incoming{{}, file, true}}, Asking{diskWork, Origin::User});
}

void MainWindow::StartReceiving(std::vector<Incoming> items, Asking asked,
                                std::function<void(size_t received)> done) {
    if (items.empty()) {
        return;
    }
    auto request = std::make_shared<ReceiveRequest>(library.MakeIntake());
    request->Items = std::move(items);
    request->Asked = asked;
    request->First = receiving.joined;
    receiving.joined += request->Items.size();
    request->Left = request->Items.size();
    request->Done = std::move(done);
    CheckingChanged(std::ptrdiff_t(request->Items.size()));
    // Kept at once, beside the checks of earlier requests, which may take seconds each; each item
    // is checked once it is kept.
    checks.Keep([this, request, &incoming = library.Incoming()] {
        for (size_t at = 0; at < request->Items.size(); ++at) {
            Incoming& item = request->Items[at];
            const bool readAgain = KeepItem(incoming, item);
            {
                const std::lock_guard held(receiving.lock);
                if (readAgain && (receiving.begun >= ChecksAhead || !receiving.kept.empty())) {
                    item.Given = nullptr;
                }
                receiving.kept.push_back(
                    [this, request, at](std::stop_token stop) { CheckItem(request, at, stop); });
            }
            BeginChecks();
        }
    });
}

void MainWindow::BeginChecks() {
    const std::lock_guard held(receiving.lock);
    while (receiving.begun < ChecksAhead && !receiving.kept.empty()) {
        ++receiving.begun;
        checks.Run(std::move(receiving.kept.front()));
        receiving.kept.pop_front();
    }
}

void MainWindow::SettleInLine(uint64_t place, std::function<void()> settle) {
    receiving.ahead.emplace(place, std::move(settle));
    while (!receiving.ahead.empty() && receiving.ahead.begin()->first == receiving.settled) {
        const std::function<void()> next = std::move(receiving.ahead.begin()->second);
        receiving.ahead.erase(receiving.ahead.begin());
        ++receiving.settled;
        next();
        {
            const std::lock_guard held(receiving.lock);
            --receiving.begun;
        }
        BeginChecks();
    }
}

void MainWindow::SettleArrival(const std::shared_ptr<ReceiveRequest>& request, size_t item,
                               const ArrivingFile& arriving) {
    const QScopedValueRollback<std::optional<Asking>> asked(settling, request->Asked);
    const QScopedValueRollback<fs::path*> kept(settlingKept, &request->Items[item].Kept);
    const std::optional<QString> failure = Attempt([&] {
        if (const Bytes unchecked = library.Receive(arriving)) {
            // The sender became a contact while the file was on its way here: checked now, and
            // kept until then.
            StartReceiving({Incoming{request->Items[item].Path, unchecked, true,
                                     std::exchange(request->Items[item].Kept, {})}},
                           request->Asked);
            return;
        }
        // A disk from someone who is not a contact stays in the library's doorstep list until
        // the user lets it in or refuses it. The door's button says it is there; its sheet opens
        // only where it takes nothing from the user.
        if (!library.Doorstep().empty() && !sheets.IsOpen() && ArrivalMayTakeOver(request->Asked)) {
            OpenDoorSheet();
        }
    });
    SettledItem(request, item, failure);
}

void MainWindow::SettleChecked(const std::shared_ptr<ReceiveRequest>& request, size_t item,
                               const CheckedDisk& checked) {
    const QScopedValueRollback<std::optional<Asking>> asked(settling, request->Asked);
    const QScopedValueRollback<fs::path*> kept(settlingKept, &request->Items[item].Kept);
    SettledItem(request, item, Attempt([&] { library.Accept(checked); }));
}

void MainWindow::SettledItem(const std::shared_ptr<ReceiveRequest>& request, size_t item,
                             const std::optional<QString>& failure) {
    CheckingChanged(-1);
    // Stored, left at the door, taken back, or refused with the sentence below: nothing of it is
    // left to keep. A door entry lives in memory only, as the door always does.
    if (const fs::path kept = std::exchange(request->Items[item].Kept, {}); !kept.empty()) {
        try {
            IncomingFiles::Forget(kept);
        } catch (const IoError&) {
            // The next start receives it once more, and says it is here already.
        }
    }
    if (failure && ++request->Failed <= MaxListedFailures) {
        request->Listed.push_back({request->Items[item].Path, *failure});
    }
    if (--request->Left > 0) {
        return;
    }
    if (request->Done) {
        request->Done(request->Items.size() - request->Failed);
    }
    if (request->Failed == 0) {
        return;
    }
    const QString told = ReceiveFailures::Told(request->Listed, request->Failed);
    // The check may have taken a while: work the user has started in a sheet since is not
    // pushed aside for it.
    const auto& open = sheets.Current();
    if (request->Asked.From == Origin::User && !(open && open->HoldsUnsavedWork())) {
        ShowAlert(told);
        return;
    }
    ShowBackgroundAlert(told);
    if (request->Asked.From == Origin::Background) {
        // Asked for outside the window (a command line, another start, a download): the terminal
        // the program was started from hears of them as well.
        for (const QString& line : told.split(u'\n', Qt::SkipEmptyParts)) {
            std::fprintf(stderr, "Tessarine: %s\n", line.toUtf8().constData());
        }
        std::fflush(stderr);
    }
}

void MainWindow::CheckWaitingDisks() {
    const auto check = [this](auto waiting, auto admit) {
        CheckingChanged(1);
        // Behind whatever the user hands over meanwhile, which they wait for.
        checks.Run(
            [this, waiting, admit](std::stop_token stop) {
                CheckedDisk checked = Library::CheckAtRest(waiting, stop);
                if (stop.stop_requested()) {
                    return;
                }
                Post([this, waiting, admit, checked = std::move(checked)] {
                    CheckingChanged(-1);
                    (library.*admit)(waiting, checked);
                });
            },
            BackgroundChecks::Lane::Back);
    };
    for (const WaitingDisk& waiting : library.Waiting()) {
        check(waiting, &Library::Admit);
    }
    for (const WaitingOutgoing& waiting : library.WaitingOutbox()) {
        check(waiting, &Library::AdmitOutgoing);
    }
}

void MainWindow::ReceiveLeftIncoming() {
    std::vector<Incoming> items;
    for (const fs::path& left : library.Incoming().Left()) {
        items.push_back(Incoming{{}, nullptr, false, left});
    }
    // Asked for before this start, by the user or by another program, and told as work done in
    // the background is.
    StartReceiving(std::move(items), Asking{diskWork, Origin::Background});
}

void MainWindow::CheckingChanged(std::ptrdiff_t by) {
    checking = size_t(std::ptrdiff_t(checking) + by);
    if (checking > 0 && !checkWatch.isActive()) {
        checkWatch.start(CheckWatchMs);
    }
    Invalidate();
}

void MainWindow::OnCheckWatch() {
    if (checking == 0) {
        checkWatch.stop();
        return;
    }
    // The sliding bar moves while disks are checked, but the window is never kept drawing: on a
    // slow (software) device the frames leave at least twice their own time free for input.
    const double sinceLast = Clock() - lastTime;
    if (!dirty && sinceLast >= std::max(CheckWatchMs / 1000.0, 3 * lastFrameSeconds)) {
        Invalidate();
    }
}

void MainWindow::OnDiskArrived(const std::string& fileId) {
    // Raised in the middle of the library's own operation: the case follows once it has finished.
    Post([this, fileId, asked = settling.value_or(Asking{diskWork, Origin::User})] {
        ShowArrivedDisk(fileId, asked);
    });
}

void MainWindow::ShowArrivedDisk(const std::string& fileId) {
    ShowArrivedDisk(fileId, Asking{diskWork, Origin::User});
}

void MainWindow::ShowArrivedDisk(const std::string& fileId, const Asking& asked) {
    // The case shows it already, at the place the library gave it.
    if (!ArrivalMayTakeOver(asked)) {
        Invalidate();
        return;
    }
    const QScopedValueRollback<bool> taking(arrivalTakes, true);
    TakeIntoHand(fileId);
}

bool MainWindow::ArrivalMayTakeOver(const Asking& asked) const {
    if (asked.Work != diskWork || pointer.Pressed() != nullptr || pointer.CurrentDrag() || liftMoving) {
        return false;
    }
    const auto speaks = [](const std::shared_ptr<Sheet>& sheet) {
        return sheet && sheet->SpeaksOfDiskInHand();
    };
    if (speaks(sheets.Current()) || std::ranges::any_of(sheets.Aside(), speaks)) {
        return false;
    }
    // Asked for outside the window, the disk may come while the user writes.
    return asked.From == Origin::User || focusWidget() != readmeBox->Widget();
}

void MainWindow::OnForkFound(const ForkedDisk& forked) {
    // The copy is kept until the user has accepted or refused it.
    const fs::path kept = settlingKept ? std::exchange(*settlingKept, {}) : fs::path();
    Post([this, forked, kept] { OpenForkSheet(forked, kept); });
}

Bytes MainWindow::RenderPortrait(const Disk& disk) {
    QOpenGLContext* const own = context();
    if (!renderer || own == nullptr) {
        return nullptr;
    }
    // Called from the library (a send being finished), possibly while another context is current.
    QOpenGLContext* const previous = QOpenGLContext::currentContext();
    QSurface* const previousSurface = previous ? previous->surface() : nullptr;
    if (previous != own) {
        makeCurrent();
    }
    Bytes png;
    try {
        auto root = std::make_shared<Scene::Node>("Portrait");
        // Named by the disk id, so the shell has the colour the disk has in the case.
        root->Add(scene.MakePortrait(Caddy::CaddyDisk::Sharing(
            Library::DiskIdHex(disk),
            Scene::SharedBytes(disk.Label().SharedPixels(), Tessarine::Label::PixelsSize))));
        const Scene::Vec3 eye{0, 0, PortraitHalfView / std::tan(PortraitFieldOfView / 2)};
        const Render::Renderer::Camera camera{Scene::Mat4::LookAtRH(eye, {0, 0, 0}, {0, 1, 0}),
                                              Scene::Mat4::PerspectiveFovRH(PortraitFieldOfView, 1, 10, 2000), eye};
        Render::Renderer::Lighting portraitLighting;
        portraitLighting.Target = {0, 0, 0};
        portraitLighting.Extent = 80;
        const auto picture = renderer->RenderToTexture(*root, camera, portraitLighting, PortraitSize);
        png = std::make_shared<const std::vector<uint8_t>>(picture->ToPng());
    } catch (const std::exception& error) {
        // The outbox shows the label instead; a send never fails for want of a picture.
        qWarning("Tessarine: the disk's picture could not be drawn: %s", error.what());
        png = nullptr;
    }
    if (previous == nullptr) {
        doneCurrent();
    } else if (previous != own) {
        previous->makeCurrent(previousSurface);
    }
    return png;
}

} // namespace Tessarine::Win::App
