#pragma once
// Clipboard tests drive the window with synthesised events, which carry no X server time. Qt
// claims the clipboard with the time of the last X event it saw, and the server refuses a claim
// older than the current owner's: a test that has another program take the clipboard and then
// copies must first let Qt see the server's time, as any real click or key press would.

#include <QTest>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace Tessarine::Win::Testing {

// Changes a property of the shown widget's window from another connection; the notice of the
// change brings the server's current time to Qt.
inline void GiveQtTheServerTime(QWidget& shown) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        const char* name = "TESSARINE_TEST_TIME";
        const auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
        if (xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr)) {
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, xcb_window_t(shown.winId()), reply->atom,
                                XCB_ATOM_STRING, 8, 1, "x");
            std::free(reply);
        }
        xcb_flush(connection);
        // The reply makes sure the server has made the change before Qt is asked to look.
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
    xcb_disconnect(connection);
    QTest::qWait(50);
}

} // namespace Tessarine::Win::Testing
