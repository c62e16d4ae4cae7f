#pragma once
// What the window benchmarks share: a profile home that never asks the keyring, and the widget
// application the main window needs.

#include "app/library/SecretStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QtGlobal>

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

} // namespace Tessarine::Win::App::Bench
