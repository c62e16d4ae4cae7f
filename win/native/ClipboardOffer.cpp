#include "win/native/ClipboardOffer.h"

#include "win/native/Clipboard.h"
#include "win/native/ServerTime.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace Tessarine::Win::Native {

namespace {

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
template <class T>
using XcbPointer = std::unique_ptr<T, FreeDeleter>;

// Deliveries waiting for their reader to take them; a reader that never does is forgotten once
// this many newer ones wait.
constexpr size_t MaxWaitingDeliveries = 64;

// UI thread only.
const ClipboardOffer* current = nullptr;

// The text as each format carries it, best first. STRING (and TEXT with it) is Latin-1, offered
// only when every character has a Latin-1 code.
struct Encoded {
    const char* Name;
    bool Latin1;
};
constexpr Encoded TextFormats[] = {
    {"UTF8_STRING", false}, {"text/plain;charset=utf-8", false}, {"text/plain", false},
    {"STRING", true},       {"TEXT", true},
};

bool FitsLatin1(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x100; });
}

} // namespace

struct ClipboardOffer::Server {
    xcb_connection_t* Connection = nullptr;
    xcb_window_t Window = XCB_NONE;
    xcb_atom_t Clipboard = XCB_NONE;
    xcb_atom_t Targets = XCB_NONE;
    xcb_atom_t Timestamp = XCB_NONE;
    xcb_atom_t Utf8 = XCB_NONE;
    xcb_atom_t String = XCB_NONE;
    xcb_timestamp_t Claimed = XCB_CURRENT_TIME;
    // The text in each form offered, best first: the target asked for, the type written, the bytes.
    struct Form {
        xcb_atom_t Target;
        xcb_atom_t Type;
        QByteArray Bytes;
    };
    std::vector<Form> Offered;
    // Windows of this process's own X connection (Qt's): their reads are answered, not counted.
    uint32_t OwnBase = 0;
    uint32_t OwnMask = 0;
    Listener Report;
    std::atomic<bool> Held{false};
    int Wake = -1;
    std::thread Thread;
    // Text written into a reader's property, waiting for the reader to delete it, oldest first.
    std::vector<std::pair<xcb_window_t, xcb_atom_t>> Waiting;

    ~Server() {
        if (Thread.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = write(Wake, &one, sizeof one);
            Thread.join();
        }
        if (Wake >= 0) {
            close(Wake);
        }
        // The window goes with the connection, and the clipboard with the window.
        xcb_disconnect(Connection);
    }

    xcb_atom_t Intern(const char* name) {
        const auto cookie = xcb_intern_atom(Connection, 0, uint16_t(std::strlen(name)), name);
        const XcbPointer<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(Connection, cookie, nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    bool Claim(const QString& text) {
        if (xcb_connection_has_error(Connection) != 0) {
            return false;
        }
        const xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(Connection));
        if (roots.rem == 0) {
            return false;
        }
        Window = xcb_generate_id(Connection);
        xcb_create_window(Connection, XCB_COPY_FROM_PARENT, Window, roots.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        Clipboard = Intern("CLIPBOARD");
        Targets = Intern("TARGETS");
        Timestamp = Intern("TIMESTAMP");
        Utf8 = Intern("UTF8_STRING");
        String = XCB_ATOM_STRING;
        const bool latin1 = FitsLatin1(text);
        for (const Encoded& format : TextFormats) {
            if (format.Latin1 && !latin1) {
                continue;
            }
            const xcb_atom_t target = Intern(format.Name);
            const bool plain = std::strncmp(format.Name, "text/", 5) == 0;
            const xcb_atom_t type = format.Latin1 ? String : plain ? target : Utf8;
            Offered.push_back({target, type, format.Latin1 ? text.toLatin1() : text.toUtf8()});
        }
        const std::optional<uint32_t> now = ServerTime::Now();
        if (!now || Clipboard == XCB_NONE) {
            return false;
        }
        Claimed = *now;
        xcb_set_selection_owner(Connection, Window, Clipboard, Claimed);
        const XcbPointer<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(Connection, xcb_get_selection_owner(Connection, Clipboard), nullptr));
        if (!owner || owner->owner != Window) {
            return false;
        }
        Held = true;
        return true;
    }

    void Serve() {
        const int descriptor = xcb_get_file_descriptor(Connection);
        for (;;) {
            while (XcbPointer<xcb_generic_event_t> event{xcb_poll_for_event(Connection)}) {
                if (!Handle(*event)) {
                    return;
                }
            }
            xcb_flush(Connection);
            if (xcb_connection_has_error(Connection) != 0) {
                End();
                return;
            }
            pollfd waits[2] = {{descriptor, POLLIN, 0}, {Wake, POLLIN, 0}};
            poll(waits, 2, -1);
            if ((waits[1].revents & POLLIN) != 0) {
                return;
            }
        }
    }

    // False once the offer has ended.
    bool Handle(const xcb_generic_event_t& event) {
        switch (event.response_type & 0x7F) {
        case XCB_SELECTION_CLEAR:
            if (reinterpret_cast<const xcb_selection_clear_event_t&>(event).selection == Clipboard) {
                End();
                return false;
            }
            return true;
        case XCB_SELECTION_REQUEST:
            Answer(reinterpret_cast<const xcb_selection_request_event_t&>(event));
            return true;
        case XCB_PROPERTY_NOTIFY: {
            const auto& notice = reinterpret_cast<const xcb_property_notify_event_t&>(event);
            const auto found = std::find(Waiting.begin(), Waiting.end(), std::pair(notice.window, notice.atom));
            if (notice.state == XCB_PROPERTY_DELETE && found != Waiting.end()) {
                Waiting.erase(found);
                Tell(Event::Taken);
            }
            return true;
        }
        default:
            // Errors (a reader's window gone before its text was written) concern no one else.
            return true;
        }
    }

    void End() {
        Held = false;
        Tell(Event::Lost);
    }

    void Tell(Event event) {
        if (Report) {
            Report(event);
        }
    }

    void Answer(const xcb_selection_request_event_t& request) {
        // A requestor of the old kind names no property: the target's name stands for it.
        const xcb_atom_t property = request.property == XCB_NONE ? request.target : request.property;
        xcb_atom_t answered = XCB_NONE;
        const auto text = std::find_if(Offered.begin(), Offered.end(),
                                       [&](const Form& form) { return form.Target == request.target; });
        // A request stamped before the claim is answered all the same: requestors stamp theirs
        // with the last event they saw, which may well come before it (Qt's own do).
        const bool forClipboard = request.selection == Clipboard;
        if (forClipboard && request.target == Targets) {
            std::vector<xcb_atom_t> atoms{Targets, Timestamp};
            for (const Form& form : Offered) {
                atoms.push_back(form.Target);
            }
            xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                                uint32_t(atoms.size()), atoms.data());
            answered = property;
        } else if (forClipboard && request.target == Timestamp) {
            xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_INTEGER,
                                32, 1, &Claimed);
            answered = property;
        } else if (forClipboard && text != Offered.end()) {
            const bool fromHere = (request.requestor & ~OwnMask) == OwnBase;
            if (!fromHere) {
                // The reader deletes the property once it holds the text; that is the news.
                const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
                xcb_change_window_attributes(Connection, request.requestor, XCB_CW_EVENT_MASK, &events);
            }
            Write(request.requestor, property, text->Type, text->Bytes);
            if (!fromHere) {
                Waiting.emplace_back(request.requestor, property);
                if (Waiting.size() > MaxWaitingDeliveries) {
                    Waiting.erase(Waiting.begin());
                }
            }
            answered = property;
        }
        xcb_selection_notify_event_t notify{};
        notify.response_type = XCB_SELECTION_NOTIFY;
        notify.time = request.time;
        notify.requestor = request.requestor;
        notify.selection = request.selection;
        notify.target = request.target;
        notify.property = answered;
        xcb_send_event(Connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&notify));
        xcb_flush(Connection);
    }

    // No one request may carry more than the server's limit, so a long text is written in parts,
    // appended to one property, which the reader then takes at once.
    void Write(xcb_window_t requestor, xcb_atom_t property, xcb_atom_t type, const QByteArray& bytes) {
        const size_t most = size_t(xcb_get_maximum_request_length(Connection)) * 4 - 64;
        xcb_change_property(Connection, XCB_PROP_MODE_REPLACE, requestor, property, type, 8, 0, nullptr);
        for (size_t offset = 0; offset < size_t(bytes.size()); offset += most) {
            const size_t length = std::min(most, size_t(bytes.size()) - offset);
            xcb_change_property(Connection, XCB_PROP_MODE_APPEND, requestor, property, type, 8, uint32_t(length),
                                bytes.constData() + offset);
        }
    }
};

ClipboardOffer::ClipboardOffer(const QString& text, Listener listener) : text(text) {
    auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (x11 == nullptr || x11->connection() == nullptr) {
        heldByQt = Clipboard::WriteText(text);
        return;
    }
    // Qt takes a notice of losing the clipboard stamped with its own time of claiming for a stale
    // one, and would go on answering for it; it lets go first.
    if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard->ownsClipboard()) {
        clipboard->clear(QClipboard::Clipboard);
    }
    auto made = std::make_unique<Server>();
    made->Connection = xcb_connect(nullptr, nullptr);
    const xcb_setup_t* own = xcb_get_setup(x11->connection());
    made->OwnBase = own->resource_id_base;
    made->OwnMask = own->resource_id_mask;
    made->Report = std::move(listener);
    made->Wake = eventfd(0, EFD_CLOEXEC);
    if (made->Wake < 0 || !made->Claim(text)) {
        return;
    }
    server = std::move(made);
    current = this;
    server->Thread = std::thread([serving = server.get()] { serving->Serve(); });
}

ClipboardOffer::~ClipboardOffer() {
    if (current == this) {
        current = nullptr;
    }
}

bool ClipboardOffer::Held() const { return server ? server->Held.load() : heldByQt; }

QStringList ClipboardOffer::Formats() const {
    QStringList formats;
    for (const Encoded& format : TextFormats) {
        if (Bytes(QLatin1String(format.Name))) {
            formats.push_back(QLatin1String(format.Name));
        }
    }
    return formats;
}

std::optional<QByteArray> ClipboardOffer::Bytes(const QString& format) const {
    for (const Encoded& offered : TextFormats) {
        if (format == QLatin1String(offered.Name)) {
            if (!offered.Latin1) {
                return text.toUtf8();
            }
            return FitsLatin1(text) ? std::optional(text.toLatin1()) : std::nullopt;
        }
    }
    return std::nullopt;
}

const ClipboardOffer* ClipboardOffer::Current() { return current; }

} // namespace Tessarine::Win::Native
