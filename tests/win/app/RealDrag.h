#pragma once
// Real drags on the test X server: another program (DragPeer, or XdndPeer for the answers no toolkit
// gives) is the drag source or the drop target, and xdotool moves the pointer and presses its
// button, so that a real XDND exchange happens between the two processes while the test keeps
// processing its own events.

#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <memory>

namespace Tessarine::Win::App::Testing {

class DragPeer {
public:
    // Starts the peer and waits until its window is up; Ready() tells whether it came.
    explicit DragPeer(const QStringList& arguments, const QString& program = QString::fromUtf8(TESSARINE_DRAGPEER)) {
        process.setProgram(program);
        process.setArguments(arguments);
        process.start();
        ready = process.waitForStarted(5000) && WaitForLine(u"ready"_qs, 10000);
    }
    ~DragPeer() {
        process.kill();
        process.waitForFinished(3000);
    }
    DragPeer(const DragPeer&) = delete;
    DragPeer& operator=(const DragPeer&) = delete;

    bool Ready() const { return ready; }
    // The first line the peer has said that starts with the prefix, once said; empty until then.
    // Reads what has arrived without waiting.
    QString Said(const QString& prefix) {
        output += QString::fromUtf8(process.readAllStandardOutput());
        for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
            if (line.startsWith(prefix)) {
                return line;
            }
        }
        return {};
    }

private:
    bool WaitForLine(const QString& line, int ms) {
        while (Said(line).isEmpty()) {
            if (!process.waitForReadyRead(ms)) {
                return false;
            }
        }
        return true;
    }

    QProcess process;
    QString output;
    bool ready = false;
};

// xdotool with the given command chain, run without waiting; the caller keeps processing events
// until it has finished.
inline std::unique_ptr<QProcess> StartPointer(const QStringList& chain) {
    auto process = std::make_unique<QProcess>();
    process->start(u"xdotool"_qs, chain);
    process->waitForStarted(5000);
    return process;
}

// A press at `from` (unless the button is down already), a few moves to `to` with pauses for the
// two programs' XDND messages, and a release there.
inline QStringList DragChain(QPoint from, QPoint to, bool press = true) {
    const auto move = [](QPoint p) {
        return QStringList{u"mousemove"_qs, QString::number(p.x()), QString::number(p.y())};
    };
    const QStringList pause{u"sleep"_qs, u"0.25"_qs};
    QStringList chain = press ? move(from) + pause + QStringList{u"mousedown"_qs, u"1"_qs} + pause : pause;
    for (int step = 1; step <= 4; ++step) {
        chain += move(from + (to - from) * step / 4 + QPoint(0, step == 4 ? 0 : 3)) + pause;
    }
    chain += move(to + QPoint(4, 4)) + pause + move(to) + pause + QStringList{u"mouseup"_qs, u"1"_qs};
    return chain;
}

} // namespace Tessarine::Win::App::Testing
