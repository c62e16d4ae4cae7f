#include "win/native/DropSource.h"

#include "win/native/FileTransferPortal.h"
#include "win/native/ServedFile.h"
#include "win/native/ServerTime.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QDrag>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

namespace Tessarine::Win::Native {

namespace {

bool OnX11() {
    return QGuiApplication::platformName() == u"xcb"_qs;
}

xcb_atom_t Intern(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : XCB_NONE;
}

class FinishWatch;

// Drops let go of whose targets have not yet said how they ended. XDND's finish message does not
// say which drop it ends, so each target has at most one drop waiting here: the newest.
std::deque<FinishWatch*> waiting;

// Follows one drag's XDND messages as they reach this process, and then the reads of the file.
// Qt's drag ends when the button is let go, with the last answer the target gave while the file
// was held over it; the target's finish message, which says whether it took the file, comes
// afterwards and is only seen here. A target's word is not proof that the file is anywhere else:
// it counts once the served file has also been read to its end.
class FinishWatch : public QObject, public QAbstractNativeEventFilter {
public:
    FinishWatch(QWidget& source, std::unique_ptr<ServedFile> served, std::function<void(bool)> ended)
        : QObject(&source), ended(std::move(ended)), served(std::move(served)) {
        if (const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            connection = x11->connection();
            status = Intern(connection, "XdndStatus");
            finished = Intern(connection, "XdndFinished");
            inputExtension = InputExtension(connection);
        }
        QCoreApplication::instance()->installNativeEventFilter(this);
        if (this->served) {
            wholeRead = new QSocketNotifier(this->served->WholeReadSignal(), QSocketNotifier::Read, this);
            connect(wholeRead, &QSocketNotifier::activated, this, [this] {
                wholeRead->setEnabled(false);
                if (confirmed) {
                    End(true);
                }
            });
        }
    }
    ~FinishWatch() override { StopWatching(); }
    FinishWatch(const FinishWatch&) = delete;
    FinishWatch& operator=(const FinishWatch&) = delete;

    // The drag's own loop has returned with the action the target last agreed to while it held the
    // file; no action means that no drop was made.
    void DragEnded(Qt::DropAction agreed) {
        dragging = false;
        // The target may have asked for the file with a time still to come, which Qt then claims the
        // clipboard with; the drag may take minutes yet to settle, and a copy made meanwhile must
        // reach the clipboard.
        ServerTime::SetQtTimeToNow();
        if (!OnX11() || status == XCB_NONE) {
            // Without X11's messages the target's word cannot be heard: only the reads can tell.
            if (agreed == Qt::CopyAction || agreed == Qt::MoveAction) {
                Confirmed();
            } else {
                End(false);
            }
        } else if (agreed == Qt::IgnoreAction || target == XCB_NONE || !released) {
            End(false);
        } else if (answer) {
            *answer ? Confirmed() : End(false);
        } else if (!WatchForTargetGone()) {
            End(false);
        } else {
            // An older drop on the same target can no longer be told from this one: it was not
            // confirmed, and now never will be.
            for (FinishWatch* older : std::deque<FinishWatch*>(waiting)) {
                if (older->target == target) {
                    older->End(false);
                }
            }
            waiting.push_back(this);
            QTimer::singleShot(DropSource::FinishWaitMs, this, [this] { End(false); });
        }
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || done) {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        const uint8_t type = event->response_type & 0x7F;
        const bool inputRelease =
            type == XCB_GE_GENERIC && inputExtension != 0 &&
            reinterpret_cast<const xcb_ge_generic_event_t*>(event)->extension == inputExtension &&
            reinterpret_cast<const xcb_ge_generic_event_t*>(event)->event_type == InputButtonRelease;
        if (type == XCB_BUTTON_RELEASE || inputRelease) {
            // Qt drops on this release, after this filter has seen it: what the target says from
            // here on answers the drop; what it said before answered nothing.
            released = released || dragging;
            return false;
        }
        if (type == XCB_DESTROY_NOTIFY) {
            if (!dragging && reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == target) {
                End(false);
            }
            return false;
        }
        if (type != XCB_CLIENT_MESSAGE) {
            return false;
        }
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (client->format != 32) {
            return false;
        }
        const uint32_t* data = client->data.data32;
        if (client->type == status && dragging && !released) {
            // The drop goes to the target that answered last while the file was held.
            sourceWindow = client->window;
            target = data[0];
        } else if (client->type == finished && sourceWindow != XCB_NONE && client->window == sourceWindow &&
                   data[0] == target && released && (dragging || IsWaiting())) {
            // Taken: the accepted bit and an action. A target that turns the drop down, or finishes
            // without saying what it did with the file, has not taken it.
            const bool taken = (data[1] & 1) != 0 && data[2] != XCB_NONE;
            if (dragging) {
                answer = taken;
            } else {
                taken ? Confirmed() : End(false);
            }
        }
        // Qt reads every message too.
        return false;
    }

private:
    // The pointer's buttons come through the X Input extension where Qt uses it.
    static constexpr uint16_t InputButtonRelease = 5;

    static uint8_t InputExtension(xcb_connection_t* connection) {
        constexpr char name[] = "XInputExtension";
        const auto cookie = xcb_query_extension(connection, uint16_t(std::strlen(name)), name);
        const std::unique_ptr<xcb_query_extension_reply_t, decltype(&std::free)> reply(
            xcb_query_extension_reply(connection, cookie, nullptr), &std::free);
        return reply && reply->present ? reply->major_opcode : 0;
    }

    bool IsWaiting() const { return std::find(waiting.begin(), waiting.end(), this) != waiting.end(); }

    // The target says it took the file: it has TakeWaitMs more to read it, if it has not already.
    void Confirmed() {
        if (done || confirmed) {
            return;
        }
        confirmed = true;
        StopWatching();
        // The target has asked for the file's name by now, perhaps with a time still to come.
        QTimer::singleShot(0, this, [] { ServerTime::SetQtTimeToNow(); });
        if (served && served->WholeRead()) {
            End(true);
        } else {
            // The file stays where it is for as long as a target is given to read it: a file
            // manager asks about a name already taken before it copies. Where reads cannot be seen
            // (no FUSE here) the disk stays in the outbox whatever the target does.
            QTimer::singleShot(DropSource::TakeWaitMs, this, [this] { End(false); });
        }
    }

    // A target that goes away without a word has not taken the file, and the server may give its
    // window's number to a later window that could then answer in its name. False when it is gone.
    bool WatchForTargetGone() const {
        const uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        const auto cookie = xcb_change_window_attributes_checked(connection, target, XCB_CW_EVENT_MASK, &events);
        const std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error(xcb_request_check(connection, cookie),
                                                                                 &std::free);
        return error == nullptr;
    }

    void StopWatching() {
        waiting.erase(std::remove(waiting.begin(), waiting.end(), this), waiting.end());
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
    }

    void End(bool taken) {
        if (done) {
            return;
        }
        done = true;
        StopWatching();
        // Told from the event loop, never from inside Qt's handling of an X event.
        QTimer::singleShot(0, this, [this, taken] {
            // The folder is no longer served once the caller hears, so that it may remove it; a
            // target that confirmed is past its time to read by now.
            delete wholeRead;
            wholeRead = nullptr;
            served.reset();
            // A target may have asked for the file with a time still to come, which Qt then claims
            // the clipboard with; the README box and the fields copy through Qt directly.
            ServerTime::SetQtTimeToNow();
            auto tell = std::move(ended);
            deleteLater();
            tell(taken);
        });
    }

    std::function<void(bool)> ended;
    // After `ended`, so that the folder is no longer served when what `ended` holds goes.
    std::unique_ptr<ServedFile> served;
    QSocketNotifier* wholeRead = nullptr;
    xcb_connection_t* connection = nullptr;
    xcb_atom_t status = XCB_NONE;
    xcb_atom_t finished = XCB_NONE;
    uint8_t inputExtension = 0;
    xcb_window_t sourceWindow = XCB_NONE;
    xcb_window_t target = XCB_NONE;
    std::optional<bool> answer;
    bool dragging = true;
    bool released = false;
    bool confirmed = false;
    bool done = false;
};

} // namespace

bool DropSource::DragFile(QWidget& source, const std::filesystem::path& path, std::function<void(bool)> ended) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    // Served before the drag starts and before the portal is handed the file, so that every read
    // of it goes through this program.
    std::unique_ptr<ServedFile> served = ServedFile::Serve(path);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.native())))});
    // Beside the path, for a sandboxed program, the key of the file's transfer through the portal,
    // ending in a zero as the toolkits write it.
    const std::optional<QString> key = FileTransferPortal::Offer(path);
    if (key) {
        data->setData(QString::fromLatin1(FileTransferPortal::KeyType), key->toUtf8() + '\0');
        ended = [key = *key, told = std::move(ended)](bool taken) {
            FileTransferPortal::Stop(key);
            told(taken);
        };
    }
    const QPointer<FinishWatch> watch = new FinishWatch(source, std::move(served), std::move(ended));
    // Qt owns the drag from here and deletes it (and its data) once the target no longer needs
    // them, which on X11 may be after exec has returned.
    auto* drag = new QDrag(&source);
    drag->setMimeData(data);
    const Qt::DropAction agreed = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    if (watch) {
        watch->DragEnded(agreed);
    }
    return true;
}

} // namespace Tessarine::Win::Native
