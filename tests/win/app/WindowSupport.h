#pragma once
// Waiting on the real main window in tests: events are processed until a condition holds.

#include "win/app/MainWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPalette>

#include <functional>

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

// Shows the window at this size (DIPs) and waits for its first frame; gives whether it came.
inline bool ShowAndDraw(MainWindow& window, int width, int height) {
    window.resize(width, height);
    window.show();
    return WaitUntil([&] { return window.isVisible() && window.FrameCount() > 0; });
}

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
