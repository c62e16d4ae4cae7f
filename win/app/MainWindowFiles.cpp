// How disk files reach the main window and what it does when one comes in: files chosen with
// Receive, opened from the command line or handed over by a second start; the disk that arrives
// comes into the hand. Also the outbox's portrait of a disk, drawn with the window's renderer.
#include "win/app/MainWindow.h"

#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "core/Grouped.h"
#include "win/scene/Node.h"
#include "win/scene/Texture.h"

#include <QOpenGLContext>
#include <QStringList>
#include <QtGlobal>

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

void MainWindow::OpenFiles(const std::vector<fs::path>& paths, Origin origin) {
    struct Failure {
        fs::path Path;
        QString Sentence;
    };
    std::vector<Failure> listed;
    size_t failed = 0;
    for (const fs::path& path : paths) {
        if (std::optional<QString> sentence = Attempt([&] { ReceiveFile(path); })) {
            if (++failed <= MaxListedFailures) {
                listed.push_back({path, std::move(*sentence)});
            }
        }
    }
    if (failed == 0) {
        return;
    }
    QString told;
    if (failed == 1) {
        told = listed.front().Sentence;
    } else {
        QStringList lines;
        for (const Failure& failure : listed) {
            // Most sentences do not say which file they are about; those that name it need no more.
            const QString fullPath = QString::fromStdString(failure.Path.string());
            lines.push_back(failure.Sentence.contains(fullPath)
                                ? failure.Sentence
                                : QString::fromStdString(failure.Path.filename().string()) + u": "_qs +
                                      failure.Sentence);
        }
        if (failed > listed.size()) {
            const size_t more = failed - listed.size();
            lines.push_back(more == 1 ? u"And 1 more file could not be received."_qs
                                      : QString::fromStdString("And " + Grouped(more) +
                                                               " more files could not be received."));
        }
        told = lines.join(u"\n\n"_qs);
    }
    if (origin == Origin::User) {
        ShowAlert(told);
    } else {
        ShowBackgroundAlert(told);
    }
}

void MainWindow::OpenFile(const fs::path& path) { OpenFiles({path}, Origin::User); }

void MainWindow::ReceiveFile(const fs::path& path) {
    std::vector<uint8_t> bytes;
    try {
        // A regular file only: a FIFO or a device handed over by name must never hang the window.
        bytes = ReadRegularFile(path, MaxReceivedFileBytes);
    } catch (const IoError& error) {
        throw CouldNotReceive(path, error);
    }
    // A disk from someone who is not a contact stays in the library's doorstep list until the
    // user lets it in or refuses it.
    library.Receive(bytes);
    if (!library.Doorstep().empty() && !sheets.IsOpen()) {
        OpenDoorSheet();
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
