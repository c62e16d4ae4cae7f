#pragma once
// What clipboard tests share: other programs that hold a selection or read it, and the server's
// time for Qt.
//
// Clipboard tests drive the window with synthesised events, which carry no X server time. Qt
// claims the clipboard with the time of the last X event it saw, and the server refuses a claim
// older than the current owner's: a test that has another program take the clipboard and then
// copies must first let Qt see the server's time, as any real click or key press would.

#include "win/native/Clipboard.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMenu>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <optional>

#include <gtest/gtest.h>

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

// Another program holding a selection for the length of one test: the project's own owner,
// offering each TARGET=SOURCE (a file, or one of the owner's generated or misbehaving sources).
class OtherOwner {
public:
    ~OtherOwner() { Stop(); }

    // Waits until the owner holds the selection ("CLIPBOARD" or "PRIMARY", or another one that
    // this process never holds) and this process has learnt that it lost it. Arguments before the
    // offers, such as --mute, go to the owner as they are.
    bool Offer(const QStringList& offers, const QString& selection = QStringLiteral("CLIPBOARD")) {
        process.setProgram(QStringLiteral(TESSARINE_SELECTION_OWNER));
        process.setArguments(QStringList{QStringLiteral("--selection"), selection} + offers);
        process.start();
        if (!process.waitForStarted(5000)) {
            return false;
        }
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(5000)) {
                return false;
            }
        }
        return process.readLine().trimmed() == "ready" && Settle(selection);
    }

    // xclip as the owner, taking the file's bytes as the given target.
    bool OfferWithXclip(const QString& target, const QString& file) {
        process.setProgram(QStringLiteral("xclip"));
        process.setArguments({QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                              QStringLiteral("-t"), target, QStringLiteral("-i"), file});
        process.start();
        if (!process.waitForStarted(5000)) {
            return false;
        }
        // xclip says nothing when it is ready: wait until the clipboard has an owner that offers.
        QElapsedTimer waited;
        waited.start();
        while (Native::Clipboard::Formats().isEmpty()) {
            if (waited.elapsed() > 5000 || process.state() != QProcess::Running) {
                return false;
            }
            QTest::qWait(20);
        }
        return Settle(QStringLiteral("CLIPBOARD"));
    }

    void Stop() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool Running() const { return process.state() == QProcess::Running; }

protected:
    // This process learns that it lost a selection through its event loop.
    static bool Settle(const QString& selection) {
        const auto ownedHere = [&] {
            if (selection == QStringLiteral("CLIPBOARD")) {
                return Native::Clipboard::OwnedHere();
            }
            return selection == QStringLiteral("PRIMARY") && QGuiApplication::clipboard()->ownsSelection();
        };
        QElapsedTimer waited;
        waited.start();
        while (ownedHere() && waited.elapsed() < 5000) {
            QTest::qWait(10);
        }
        return !ownedHere();
    }

    QProcess process;
};

// An owner's offers of text in every form, none of which it ever sends, as a program that hangs.
inline QStringList NeverSendsText() {
    return {QStringLiteral("UTF8_STRING=stall"), QStringLiteral("text/plain;charset=utf-8=stall"),
            QStringLiteral("text/plain=stall"), QStringLiteral("STRING=stall")};
}

// What another program reads from the clipboard with xclip as the target (UTF-8 text unless told),
// while this process keeps its event loop turning; none when xclip failed or found nothing.
inline std::optional<QByteArray> ReadWithXclip(const QString& target = QStringLiteral("UTF8_STRING")) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                          QStringLiteral("clipboard"), QStringLiteral("-t"), target});
    QElapsedTimer waited;
    waited.start();
    while (xclip.state() != QProcess::NotRunning && waited.elapsed() < 10000) {
        QTest::qWait(10);
    }
    if (xclip.state() != QProcess::NotRunning || xclip.exitStatus() != QProcess::NormalExit ||
        xclip.exitCode() != 0) {
        xclip.kill();
        xclip.waitForFinished();
        return std::nullopt;
    }
    return xclip.readAllStandardOutput();
}

// Opens a text control's context menu with a right click at the point (in the widget that takes
// the control's mouse: a scroll area's viewport) and clicks its Paste entry, as the user would.
inline void PasteFromContextMenu(QWidget& target, QPoint at) {
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, target.mapToGlobal(at));
    QCoreApplication::sendEvent(&target, &click);
    QMenu* menu = nullptr;
    QElapsedTimer waited;
    waited.start();
    while ((menu == nullptr || !menu->isVisible()) && waited.elapsed() < 5000) {
        QTest::qWait(10);
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    ASSERT_NE(menu, nullptr);
    QAction* paste = menu->findChild<QAction*>(QStringLiteral("edit-paste"));
    ASSERT_NE(paste, nullptr);
    ASSERT_TRUE(paste->isEnabled());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
}

} // namespace Tessarine::Win::Testing
