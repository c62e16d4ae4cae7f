/*
 * Reads the frame a window manager draws around a top-level window, over the XCB connection Qt
 * itself uses, and can ask the manager for it before the window is shown. Extents reads the
 * _NET_FRAME_EXTENTS property once. AskExtents reads it too, and when it is not there yet, checks
 * that the manager lists _NET_REQUEST_FRAME_EXTENTS among the requests it answers, sends that
 * request to the root window and polls the property until it appears or the wait ends. A missing
 * connection, atom or well-formed reply gives none. AvailablePixels takes the screen's work area
 * from Qt's platform screen.
 */
#include "win/native/WindowFrame.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <qpa/qplatformscreen.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace Tessarine::Win::Native::WindowFrame {

namespace {

// Each xcb_*_reply result is allocated with malloc and must be released with free; this pointer
// does that on every return path.
template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

xcb_connection_t* Connection() {
    // nativeInterface gives null when Qt runs on another platform than X11, so every caller then
    // gives none.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    // only_if_exists is 1, so a name the server has never interned comes back as NONE instead of
    // being created.
    const ReplyPtr<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, uint16_t(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

xcb_window_t RootOf(xcb_connection_t* connection, xcb_window_t window) {
    // The geometry reply names the root of the window's screen, which is where client messages to
    // the window manager go.
    const ReplyPtr<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &std::free);
    return reply ? reply->root : xcb_window_t(XCB_NONE);
}

// The four numbers left, right, top, bottom.
std::optional<QMargins> ReadExtents(xcb_connection_t* connection, xcb_window_t window) {
    // Asked for often while a window is placed; an atom, once the server has it, never changes.
    static xcb_atom_t extents = XCB_ATOM_NONE;
    // A failed lookup leaves the cache at NONE, so the next call asks the server again.
    if (extents == XCB_ATOM_NONE) {
        extents = Atom(connection, "_NET_FRAME_EXTENTS");
    }
    if (extents == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    // Offset 0 and length 4 count in 32-bit units: the four cardinals, 16 bytes.
    const ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, extents, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    // A window without the property gives a reply of length 0, so it lands here as none, like a
    // malformed one.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16) {
        return std::nullopt;
    }
    const auto* edges = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // A frame far beyond any title bar is a broken answer, not one to place a window by.
    constexpr uint32_t MostEdge = 1000;
    for (int i = 0; i < 4; ++i) {
        if (edges[i] > MostEdge) {
            return std::nullopt;
        }
    }
    // The property orders left, right, top, bottom, but QMargins takes left, top, right, bottom.
    // For example, edges {2, 2, 30, 2} give left 2, top 30, right 2, bottom 2.
    return QMargins(int(edges[0]), int(edges[2]), int(edges[1]), int(edges[3]));
}

// The running window manager lists the requests it answers on the root window.
bool ManagerAnswers(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t request) {
    const xcb_atom_t supported = Atom(connection, "_NET_SUPPORTED");
    if (supported == XCB_ATOM_NONE) {
        return false;
    }
    // The length counts 32-bit units, so at most 4096 atoms are read; a request listed past them
    // reads as not answered.
    constexpr uint32_t MostAtoms = 4096;
    const ReplyPtr<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, MostAtoms), nullptr),
        &std::free);
    if (!reply || reply->format != 32) {
        return false;
    }
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    // The value length is in items of the reply's format; with format 32 that is already the
    // number of atoms, so this division by 4 keeps only a quarter of the list.
    const int count = xcb_get_property_value_length(reply.get()) / int(sizeof(xcb_atom_t));
    for (int i = 0; i < count; ++i) {
        if (atoms[i] == request) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<QMargins> Extents(QWidget& window) {
    xcb_connection_t* connection = Connection();
    if (connection == nullptr) {
        return std::nullopt;
    }
    return ReadExtents(connection, xcb_window_t(window.winId()));
}

std::optional<QMargins> AskExtents(QWidget& window, std::chrono::milliseconds wait) {
    xcb_connection_t* connection = Connection();
    if (connection == nullptr) {
        return std::nullopt;
    }
    const auto id = xcb_window_t(window.winId());
    // A frame the manager has already set needs no request.
    if (const auto known = ReadExtents(connection, id)) {
        return known;
    }
    const xcb_window_t root = RootOf(connection, id);
    const xcb_atom_t request = Atom(connection, "_NET_REQUEST_FRAME_EXTENTS");
    if (root == XCB_NONE || request == XCB_ATOM_NONE || !ManagerAnswers(connection, root, request)) {
        return std::nullopt;
    }
    // The request carries no data, so the zeroed event needs only its type, format, window and
    // message type.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = id;
    event.type = request;
    // Propagate is 0 and the masks select the window manager, which redirects the root's
    // substructure, as the receiver.
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    // Flushed at once so the manager sees the request before the polling starts.
    xcb_flush(connection);
    // The answer is a property the manager sets on the window; reading it is a round trip of its
    // own, so no event of Qt's connection is taken from Qt.
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (const auto answered = ReadExtents(connection, id)) {
            return answered;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return std::nullopt;
        }
        // With a wait of 100 ms this reads the property about twenty times.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

QRect AvailablePixels(const QScreen& screen) {
    // The platform screen's geometry is in device pixels, unlike QScreen's, which is in logical
    // pixels; with no handle the result is an empty QRect.
    const QPlatformScreen* native = screen.handle();
    return native != nullptr ? native->availableGeometry() : QRect();
}

} // namespace Tessarine::Win::Native::WindowFrame
