#include "win/native/ServerTime.h"

#include <QGuiApplication>
#include <QScreen>
#include <qpa/qplatformnativeinterface.h>

#include <xcb/xcb.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace Tessarine::Win::Native::ServerTime {

namespace {

using Clock = std::chrono::steady_clock;

// The server answers a property change at once; a server that does not is not waited on for long.
constexpr auto NoticeWait = std::chrono::milliseconds(2000);

// Qt takes a new time only when it is later than its own on the 32-bit clock's circle, so a time
// ahead of the server's is brought back by going on round the circle in steps short enough to be
// taken, until the server's time lies ahead again.
constexpr uint32_t RoundStep = 0x40000000;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};

} // namespace

std::optional<uint32_t> Now() {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const auto disconnect = [](xcb_connection_t* c) { xcb_disconnect(c); };
    const std::unique_ptr<xcb_connection_t, decltype(disconnect)> owned(connection, disconnect);
    if (xcb_connection_has_error(connection) != 0) {
        return std::nullopt;
    }
    const xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (roots.rem == 0) {
        return std::nullopt;
    }
    const xcb_window_t window = xcb_generate_id(connection);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, roots.data->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    // Appending nothing changes nothing, yet the server still stamps a notice of it.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(connection);
    const auto deadline = Clock::now() + NoticeWait;
    for (;;) {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection)) {
            const std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(raw);
            if ((event->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
                const auto* notice = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
                if (notice->window == window) {
                    return notice->time;
                }
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (xcb_connection_has_error(connection) != 0 || left <= 0) {
            return std::nullopt;
        }
        pollfd descriptor{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&descriptor, 1, int(left));
    }
}

bool SetQtTimeToNow() {
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        return false;
    }
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (native == nullptr || screen == nullptr) {
        return false;
    }
    // The platform hands its functions out under one general type; this one takes the new time.
    using SetTime = void (*)(QScreen*, uint32_t);
    using AnyFunction = void (*)();
    const auto setTime =
        reinterpret_cast<SetTime>(reinterpret_cast<AnyFunction>(native->nativeResourceFunctionForScreen("setapptime")));
    if (setTime == nullptr) {
        return false;
    }
    const auto qtTime = [&] { return uint32_t(quintptr(native->nativeResourceForScreen("apptime", screen))); };
    const std::optional<uint32_t> now = Now();
    if (!now) {
        return false;
    }
    uint32_t time = qtTime();
    while (int32_t(*now - time) < 0) {
        time += RoundStep;
        setTime(screen, time);
    }
    setTime(screen, *now);
    return qtTime() == *now;
}

} // namespace Tessarine::Win::Native::ServerTime
