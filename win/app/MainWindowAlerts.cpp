// How the window tells the user of failures in work they did not start just then (the autosave, a
// theme change, a hand-off, a download): such a sentence never takes the place of a sheet that holds
// the user's unsaved work, nor of an alert not yet closed. It waits, and the sentences that waited
// together come in one alert once that sheet has closed, rather than as alerts replacing each other.
#include "win/app/MainWindow.h"

#include "win/app/AlertSheet.h"

#include <QStringList>

#include <algorithm>

namespace Tessarine::Win::App {

void MainWindow::ShowBackgroundAlert(const QString& message) {
    // The same sentence again (one file handed over twice) is told once; a flood of failures is
    // told by its first few.
    if (std::find(waitingAlerts.begin(), waitingAlerts.end(), message) == waitingAlerts.end() &&
        waitingAlerts.size() < MaxListedFailures) {
        waitingAlerts.push_back(message);
    }
    ShowWaitingAlerts();
}

void MainWindow::ShowWaitingAlerts() {
    if (waitingAlerts.empty()) {
        return;
    }
    if (const auto& open = sheets.Current();
        open && (open->HoldsUnsavedWork() || dynamic_cast<const AlertSheet*>(open.get()) != nullptr)) {
        return;
    }
    // A sheet waiting under a question (the label editor asking before it saves) goes with the
    // question if an alert replaces it.
    if (std::ranges::any_of(sheets.Aside(), [](const auto& waiting) { return waiting->HoldsUnsavedWork(); })) {
        return;
    }
    const QStringList sentences(waitingAlerts.begin(), waitingAlerts.end());
    waitingAlerts.clear();
    ShowAlert(sentences.join(u"\n\n"_qs));
}

} // namespace Tessarine::Win::App
