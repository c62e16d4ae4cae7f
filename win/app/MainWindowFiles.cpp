// How disk files reach the main window and what it does when one comes in: files chosen with
// Receive, opened from the command line or handed over by a second start, dropped, pasted or let
// in at the door, each read and checked away from the window and settled here; the disk that
// arrives comes into the hand. Also the outbox's portrait of a disk, drawn with the window's renderer.
#include "win/app/MainWindow.h"

#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "core/Grouped.h"
#include "win/scene/Node.h"
#include "win/scene/Texture.h"

#include <QOpenGLContext>
#include <QStringList>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <numbers>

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
    struct Failure {
        fs::path Path;
        QString Sentence;
    };
    std::vector<Incoming> Items;
    Origin From;
    size_t Left;
    std::vector<Failure> Listed;
    size_t Failed = 0;
    std::function<void(size_t received)> Done;
};

void MainWindow::OpenFiles(const std::vector<fs::path>& paths, Origin origin) {
    std::vector<Incoming> items;
    for (const fs::path& path : paths) {
        items.push_back(Incoming{path, nullptr});
    }
    StartReceiving(std::move(items), origin);
}

void MainWindow::OpenFile(const fs::path& path) { OpenFiles({path}, Origin::User); }

void MainWindow::LetIn(const DoorstepDisk& entry) {
    library.RefuseDoorstep(entry);
    StartReceiving({Incoming{{}, entry.File, true}}, Origin::User);
}

void MainWindow::StartReceiving(std::vector<Incoming> items, Origin origin,
                                std::function<void(size_t received)> done) {
    if (items.empty()) {
        return;
    }
    auto request = std::make_shared<ReceiveRequest>(ReceiveRequest{std::move(items), origin, 0, {}, 0, std::move(done)});
    request->Left = request->Items.size();
    CheckingChanged(std::ptrdiff_t(request->Items.size()));
    // What the checks need of the library, as it is now; the settling sees it as it is then.
    checks.Queue([this, request, intake = library.MakeIntake()](std::stop_token stop) {
        for (size_t at = 0; at < request->Items.size() && !stop.stop_requested(); ++at) {
            const Incoming& item = request->Items[at];
            if (item.LetIn) {
                CheckedDisk checked = intake.Check(*item.Given, stop);
                if (stop.stop_requested()) {
                    return;
                }
                Post([this, request, at, checked = std::move(checked)] { SettleChecked(request, at, checked); });
                continue;
            }
            ArrivingFile arriving;
            try {
                if (item.Path.empty()) {
                    arriving = intake.Examine(*item.Given, stop);
                } else {
                    std::vector<uint8_t> bytes;
                    try {
                        // A regular file only: a FIFO or a device handed over by name must never hang.
                        bytes = ReadRegularFile(item.Path, MaxReceivedFileBytes);
                    } catch (const IoError& error) {
                        throw CouldNotReceive(item.Path, error);
                    }
                    arriving = intake.Examine(bytes, stop);
                }
            } catch (...) {
                arriving.Failure = std::current_exception();
            }
            if (stop.stop_requested()) {
                return;
            }
            Post([this, request, at, arriving = std::move(arriving)] { SettleArrival(request, at, arriving); });
        }
    });
}

void MainWindow::SettleArrival(const std::shared_ptr<ReceiveRequest>& request, size_t item,
                               const ArrivingFile& arriving) {
    const std::optional<QString> failure = Attempt([&] {
        if (const Bytes unchecked = library.Receive(arriving)) {
            // The sender became a contact while the file was on its way here: checked now.
            StartReceiving({Incoming{request->Items[item].Path, unchecked, true}}, request->From);
            return;
        }
        // A disk from someone who is not a contact stays in the library's doorstep list until
        // the user lets it in or refuses it.
        if (!library.Doorstep().empty() && !sheets.IsOpen()) {
            OpenDoorSheet();
        }
    });
    SettledItem(request, item, failure);
}

void MainWindow::SettleChecked(const std::shared_ptr<ReceiveRequest>& request, size_t item,
                               const CheckedDisk& checked) {
    SettledItem(request, item, Attempt([&] { library.Accept(checked); }));
}

void MainWindow::SettledItem(const std::shared_ptr<ReceiveRequest>& request, size_t item,
                             const std::optional<QString>& failure) {
    CheckingChanged(-1);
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
    QString told;
    if (request->Failed == 1) {
        told = request->Listed.front().Sentence;
    } else {
        QStringList lines;
        for (const ReceiveRequest::Failure& listed : request->Listed) {
            // Most sentences do not say which file they are about; those that name it need no more.
            const QString fullPath = QString::fromStdString(listed.Path.string());
            lines.push_back(listed.Path.empty() || listed.Sentence.contains(fullPath)
                                ? listed.Sentence
                                : QString::fromStdString(listed.Path.filename().string()) + u": "_qs +
                                      listed.Sentence);
        }
        if (request->Failed > request->Listed.size()) {
            const size_t more = request->Failed - request->Listed.size();
            lines.push_back(more == 1 ? u"And 1 more file could not be received."_qs
                                      : QString::fromStdString("And " + Grouped(more) +
                                                               " more files could not be received."));
        }
        told = lines.join(u"\n\n"_qs);
    }
    // The check may have taken a while: work the user has started in a sheet since is not
    // pushed aside for it.
    const auto& open = sheets.Current();
    if (request->From == Origin::User && !(open && open->HoldsUnsavedWork())) {
        ShowAlert(told);
    } else {
        ShowBackgroundAlert(told);
    }
}

void MainWindow::CheckWaitingDisks() {
    for (const WaitingDisk& waiting : library.Waiting()) {
        CheckingChanged(1);
        checks.Start([this, waiting](std::stop_token stop) {
            CheckedDisk checked = Library::CheckAtRest(waiting, stop);
            if (stop.stop_requested()) {
                return;
            }
            Post([this, waiting, checked = std::move(checked)] {
                CheckingChanged(-1);
                library.Admit(waiting, checked);
            });
        });
    }
    for (const WaitingOutgoing& waiting : library.WaitingOutbox()) {
        CheckingChanged(1);
        checks.Start([this, waiting](std::stop_token stop) {
            CheckedDisk checked = Library::CheckAtRest(waiting, stop);
            if (stop.stop_requested()) {
                return;
            }
            Post([this, waiting, checked = std::move(checked)] {
                CheckingChanged(-1);
                library.AdmitOutgoing(waiting, checked);
            });
        });
    }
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
    Post([this, fileId] { ShowArrivedDisk(fileId); });
}

void MainWindow::ShowArrivedDisk(const std::string& fileId) { TakeIntoHand(fileId); }

void MainWindow::OnForkFound(const ForkedDisk& forked) {
    Post([this, forked] { OpenForkSheet(forked); });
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
