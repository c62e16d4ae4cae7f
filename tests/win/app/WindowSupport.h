#pragma once
// Waiting on the real main window in tests: events are processed until a condition holds.

#include "win/app/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QTimer>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace Tessarine::Win::App::Testing {

// Processes events until done() holds or the time is up; gives done().
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// Answers every message box that becomes modal while it lives, and closes every popup menu, after
// letting each stay open for a while, so that anything that would wrongly run inside its loop does.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok, std::chrono::milliseconds open = std::chrono::milliseconds(150))
        : answer(answer), openFor(open) {
        QObject::connect(&timer, &QTimer::timeout, [this] { Tick(); });
        timer.start(10);
    }

    std::vector<QString> texts;
    std::vector<QString> titles;
    int menus = 0;
    // Called once for each box or menu when it is first seen open.
    std::function<void()> onOpen;

private:
    void Tick() {
        QWidget* open = QApplication::activeModalWidget();
        if (!open) {
            open = QApplication::activePopupWidget();
        }
        if (!open) {
            return;
        }
        if (open != seen) {
            seen = open;
            since = std::chrono::steady_clock::now();
            if (auto* box = qobject_cast<QMessageBox*>(open)) {
                texts.push_back(box->text());
                titles.push_back(box->windowTitle());
            } else if (qobject_cast<QMenu*>(open)) {
                ++menus;
            }
            if (onOpen) {
                onOpen();
            }
            return;
        }
        if (std::chrono::steady_clock::now() - since < openFor) {
            return;
        }
        seen = nullptr;
        if (auto* box = qobject_cast<QMessageBox*>(open)) {
            box->button(answer)->click();
        } else {
            open->close();
        }
    }

    QMessageBox::StandardButton answer;
    std::chrono::milliseconds openFor;
    QTimer timer;
    QWidget* seen = nullptr;
    std::chrono::steady_clock::time_point since;
};

// Asks the window to close as a window manager does, with WM_DELETE_WINDOW through the X server; the
// toolkit handles it once its events are next processed. Sent on the application's own connection,
// so that it comes after everything the application has sent before.
inline void CloseAsTheDesktopDoes(QWidget& window) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_NE(x11, nullptr) << "needs the X server of scripts/session.sh";
    xcb_connection_t* connection = x11->connection();
    const auto atom = [&](const char* name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return found;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window.winId());
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, false, event.window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// The toolbar's buttons that act, left to right, as the last frame registered them.
inline std::vector<QRectF> ToolbarButtonAreas(MainWindow& window) {
    std::vector<QRectF> areas;
    for (double x = 0; x < window.width(); x += 2) {
        const auto target = window.GetUi().TargetAt(QPointF(x, 23));
        if (target && target->Click && (areas.empty() || areas.back() != target->Area)) {
            areas.push_back(target->Area);
        }
    }
    return areas;
}

// Shows the window at this size (DIPs) and waits for its first frame; gives whether it came.
inline bool ShowAndDraw(MainWindow& window, int width, int height) {
    window.resize(width, height);
    window.show();
    return WaitUntil([&] { return window.isVisible() && window.FrameCount() > 0; });
}

// The native controls (the README box, a sheet's fields) are windows of their own over the frame,
// which a framebuffer grab leaves out: drawn into the picture where they stand, as the user sees them.
inline void DrawControlsOver(QImage& shot, MainWindow& window) {
    QPainter painter(&shot);
    // The painter works in the picture's own logical pixels.
    const double toPicture = window.devicePixelRatioF() / shot.devicePixelRatio();
    for (QWidget* child : window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // An open popup menu is a child too, but a window of its own placed on the screen.
        if (child->isVisible() && !child->isWindow()) {
            // A control scrolled partly out of its sheet shows only its masked part.
            const QRect shown = child->mask().isEmpty() ? child->rect() : child->mask().boundingRect() & child->rect();
            if (shown.isEmpty()) {
                continue;
            }
            painter.drawPixmap(QRectF(QPointF(child->geometry().topLeft() + shown.topLeft()) * toPicture,
                                      QSizeF(shown.size()) * toPicture),
                               child->grab(shown), QRectF());
        }
    }
}

// A picture's file name: "panel" in the dark theme at twice the scale is "panel-dark-2x.png".
inline std::string ShotFileName(const std::string& name, bool dark, float scale) {
    return name + (dark ? "-dark-" : "-light-") + std::to_string(int(scale)) + "x.png";
}

#ifdef TESSARINE_SHOTS
// The window's picture as the user sees it, saved in the pictures folder under ShotFileName: a few
// frames are drawn first so that the grab holds the latest, then the native controls over it.
inline QImage SaveShot(MainWindow& window, const std::string& name, bool dark, int frames = 3) {
    QImage shot;
    for (int i = 0; i < frames; ++i) {
        shot = window.grabFramebuffer();
    }
    DrawControlsOver(shot, window);
    const std::filesystem::path folder = TESSARINE_SHOTS;
    std::filesystem::create_directories(folder);
    const std::string file = ShotFileName(name, dark, float(window.devicePixelRatioF()));
    EXPECT_TRUE(shot.save(QString::fromStdString((folder / file).string()))) << file;
    return shot;
}
#endif

// The application palette of a light or a dark desktop, for pictures of the window in both.
inline QPalette ShotPalette(bool dark) {
    QPalette palette;
    const QColor window = dark ? QColor(0x23, 0x23, 0x26) : QColor(0xF3, 0xF2, 0xEF);
    const QColor text = dark ? QColor(0xEC, 0xEC, 0xEE) : QColor(0x1D, 0x1D, 0x1F);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, window);
    palette.setColor(QPalette::Text, text);
    return palette;
}

} // namespace Tessarine::Win::App::Testing
