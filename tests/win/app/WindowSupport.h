#pragma once
// Waiting on the real main window in tests: events are processed until a condition holds.

#include "win/app/MainWindow.h"

#include <QCoreApplication>
#include <QElapsedTimer>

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

} // namespace Tessarine::Win::App::Testing
