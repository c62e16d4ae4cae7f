#pragma once
// Input as the user gives it: keys and the mouse through the X server's own input (XTEST, sent by
// xdotool), going to the window that has the keyboard or lies under the pointer, as the user's
// would; and a wait until the window has taken all of it. Needs an X server and xdotool.

#include "tests/support/XProbe.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPoint>
#include <QPointF>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace Tessarine::Testing {

class RealInput {
public:
    // Input for the top-level window of the widget, which must be shown.
    explicit RealInput(QWidget& window) : probe(window) {}

    bool Open() { return probe.Open() && Run({QStringLiteral("version")}); }

    // Key chords in xdotool's names, one after the other: "ctrl+a", "Return", "shift+Left".
    bool Keys(const QStringList& chords) {
        return Run(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("0")} +
                   chords) &&
               Settle();
    }
    // Text typed key by key.
    bool Type(const QString& text) {
        return Run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("0"), text}) &&
               Settle();
    }
    // A click of the button (1 left, 2 middle) at a point of the widget.
    bool Click(const QWidget& widget, QPointF at, int button = 1) {
        const QPoint screen = widget.mapToGlobal(at.toPoint());
        return Run({QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()),
                    QStringLiteral("click"), QString::number(button)}) &&
               Settle();
    }
    // Turns of the wheel over a point of the widget: down for positive notches, up for negative.
    bool Wheel(const QWidget& widget, QPointF at, int notches) {
        const QPoint screen = widget.mapToGlobal(at.toPoint());
        return Run({QStringLiteral("mousemove"), QString::number(screen.x()), QString::number(screen.y()),
                    QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(std::abs(notches)),
                    QStringLiteral("--delay"), QStringLiteral("0"),
                    notches > 0 ? QStringLiteral("5") : QStringLiteral("4")}) &&
               Settle();
    }

    // Waits until the window has handled every event the server sent it so far: a message sent to
    // it now comes after them all.
    bool Settle() {
        const uint32_t ping = probe.Ping();
        QElapsedTimer clock;
        clock.start();
        while (!probe.PingTaken(ping) && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        // What the window took is handed on to its widgets at the next turns of the loop.
        for (int turn = 0; turn < 3; ++turn) {
            QCoreApplication::processEvents();
        }
        return probe.PingTaken(ping);
    }

private:
    // xdotool with the arguments, the window's events handled meanwhile.
    bool Run(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        if (!process.waitForStarted(5000)) {
            return false;
        }
        QElapsedTimer clock;
        clock.start();
        while (process.state() != QProcess::NotRunning && clock.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            process.waitForFinished(5);
        }
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }

    XProbe probe;
};

} // namespace Tessarine::Testing
