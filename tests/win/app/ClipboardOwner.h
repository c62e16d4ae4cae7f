#pragma once
// Another program holding the clipboard, for window tests that need the clipboard taken from them.

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QStringList>
#include <QTest>

namespace Tessarine::Win::App::Testing {

// Another program holding the clipboard for the length of one test, offering each TARGET=FILE.
class OtherOwner {
public:
    ~OtherOwner() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    bool Offer(const QStringList& offers) {
        process.setProgram(QStringLiteral(TESSARINE_SELECTION_OWNER));
        process.setArguments(QStringList{QStringLiteral("--selection"), QStringLiteral("CLIPBOARD")} + offers);
        process.start();
        if (!process.waitForStarted(5000)) {
            return false;
        }
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(5000)) {
                return false;
            }
        }
        if (process.readLine().trimmed() != "ready") {
            return false;
        }
        // This process learns that it lost the clipboard through its event loop.
        QElapsedTimer waited;
        waited.start();
        while (QGuiApplication::clipboard()->ownsClipboard() && waited.elapsed() < 5000) {
            QTest::qWait(10);
        }
        return !QGuiApplication::clipboard()->ownsClipboard();
    }

private:
    QProcess process;
};

} // namespace Tessarine::Win::App::Testing
