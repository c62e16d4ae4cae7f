// The window's share of sending and of the library's decisions: the send sheet for the disk in
// hand and the preparations it starts, the door, a fork found on arrival, a disk's history, and the
// clipboard the door uses.
#include "win/app/MainWindow.h"

#include "app/library/IncomingFiles.h"
#include "app/library/IoError.h"
#include "win/app/DoorSheet.h"
#include "win/app/Errors.h"
#include "win/app/ForkSheet.h"
#include "win/app/HistorySheet.h"
#include "win/app/SendSheet.h"
#include "win/native/Clipboard.h"

#include "core/TessarineException.h"


#include <algorithm>
#include <chrono>

namespace Tessarine::Win::App {

namespace fs = std::filesystem;

namespace {

// How often a running preparation is looked at, and how often the sliding bar moves: enough for
// smooth motion without taking the processors from the race.
constexpr int SendWatchMs = 33;

} // namespace

void MainWindow::SendHeldDisk() { OpenSendSheet(); }

void MainWindow::OpenSendSheet(const std::optional<PublicKey>& preset) {
    // What is sent is what the user sees: an edit that cannot be saved stops the send and is told.
    if (!heldId || !CommitReadme([this, preset] { OpenSendSheet(preset); })) {
        return;
    }
    OpenSheet(std::make_shared<SendSheet>(*this, *heldId, preset));
}

void MainWindow::ShowHistory() {
    const DiskPtr disk = heldId ? library.Find(*heldId) : nullptr;
    if (!disk) {
        return;
    }
    OpenSheet(std::make_shared<HistorySheet>(*this, disk));
}

void MainWindow::OpenDoorSheet() { OpenSheet(std::make_shared<DoorSheet>(*this)); }

void MainWindow::OpenForkSheet(const ForkedDisk& forked, const fs::path& kept) {
    Action decided;
    if (!kept.empty()) {
        decided = [kept] {
            try {
                IncomingFiles::Forget(kept);
            } catch (const IoError&) {
            }
        };
    }
    OpenSheet(std::make_shared<ForkSheet>(*this, forked, std::move(decided)));
}

bool MainWindow::CopyText(const QString& text) { return Native::Clipboard::WriteText(text); }

void MainWindow::WatchSend(std::shared_future<void> task, std::weak_ptr<SendSheet> sheet) {
    const auto locked = sheet.lock();
    watchedSends.push_back(WatchedSend{std::move(task), std::move(sheet), locked ? locked->DiskId : std::string()});
    if (!sendWatch.isActive()) {
        sendWatch.start(SendWatchMs);
    }
}

bool MainWindow::SendsRunning() const { return !watchedSends.empty(); }

void MainWindow::OnSendWatch() {
    for (auto it = watchedSends.begin(); it != watchedSends.end();) {
        if (it->Task.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            ++it;
            continue;
        }
        // The end of a preparation runs as posted work: in order, and never inside a menu's loop.
        Post([this, task = it->Task, sheet = it->Sheet, diskId = it->DiskId] { EndSend(task, sheet, diskId); });
        it = watchedSends.erase(it);
    }
    if (watchedSends.empty()) {
        sendWatch.stop();
    }
    // The sliding bar moves while a send sheet prepares, but the window is never kept drawing: on
    // a slow (software) device the frames leave at least twice their own time free, so that a
    // press on Stop is handled at once rather than after a queue of frames.
    if (const auto open = std::dynamic_pointer_cast<SendSheet>(sheets.Current()); open && open->Preparing()) {
        const double sinceLast = Clock() - lastTime;
        if (!dirty && sinceLast >= std::max(SendWatchMs / 1000.0, 3 * lastFrameSeconds)) {
            Invalidate();
        }
    }
}

void MainWindow::EndSend(const std::shared_future<void>& task, const std::weak_ptr<SendSheet>& weak,
                         const std::string& diskId) {
    std::exception_ptr failure;
    bool cancelled = false;
    try {
        task.get();
    } catch (const OperationCancelled&) {
        cancelled = true;
    } catch (...) {
        failure = std::current_exception();
    }
    const auto sheet = weak.lock();
    if (sheet == nullptr || sheet->Disposed()) {
        // The sheet was closed or replaced: a stamp already found is sent as Stop would leave it,
        // and nothing of what the user now sees changes.
        if (!cancelled && !failure) {
            try {
                library.SendFinish(diskId);
            } catch (...) {
                if (!Errors::UserMessage(std::current_exception())) {
                    throw;
                }
            }
        }
        return;
    }
    if (cancelled) {
        sheet->OnSendCancelled();
    } else if (failure) {
        // Every failure returns the sheet to its options: the sheet never stays in its preparing
        // state.
        std::string message;
        if (const auto user = Errors::UserMessage(failure)) {
            message = *user;
        } else {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& error) {
                message = error.what();
            } catch (...) {
                message = "The disk could not be made ready to go.";
            }
        }
        sheet->OnSendFailed(QString::fromStdString(message));
    } else {
        sheet->FinishSend();
    }
}

} // namespace Tessarine::Win::App
