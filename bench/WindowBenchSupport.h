#pragma once
// What the window benchmarks share: a profile home that never asks the keyring, the widget
// application the main window needs, and waiting on the window's frames.

#include "app/library/SecretStore.h"
#include "win/app/MainWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtGlobal>

#include <cstdint>

#include <optional>
#include <stdexcept>
#include <string>

namespace Tessarine::Win::App::Bench {

// A profile home keeps its key in its own folder; the keyring is never asked.
class NoSecretStore : public SecretStore {
public:
    std::optional<std::string> Read(const std::string&) override { return std::nullopt; }
    void Write(const std::string&, const std::string&, const std::string&) override {
        throw std::logic_error("a profile home does not use the keyring");
    }
};

// The window needs QApplication; another benchmark of this program may have made a plain
// QGuiApplication first, and then this one cannot run.
inline bool NeedWidgets() {
    if (QCoreApplication::instance()) {
        return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        return false;
    }
    static int argc = 1;
    static char name[] = "tessarine_bench";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
    return true;
}

// Processes events, sliceMs at a time, until the window has drawn a frame more; false after two
// seconds without one.
inline bool NextFrame(const MainWindow& window, int sliceMs) {
    const uint64_t seen = window.FrameCount();
    QElapsedTimer waited;
    waited.start();
    while (window.FrameCount() == seen) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, sliceMs);
        if (waited.elapsed() > 2000) {
            return false;
        }
    }
    return true;
}

// Lets the window come to rest: frames until none has come for quietMs.
inline void Settle(const MainWindow& window, int quietMs) {
    QElapsedTimer quiet;
    quiet.start();
    uint64_t seen = window.FrameCount();
    while (quiet.elapsed() < quietMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (window.FrameCount() != seen) {
            seen = window.FrameCount();
            quiet.restart();
        }
    }
}

} // namespace Tessarine::Win::App::Bench
