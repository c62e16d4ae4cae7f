#pragma once
// The process told to end by a signal (SIGTERM from a session ending or a kill, SIGINT from the
// terminal, SIGHUP from a terminal closed) ends as when its window is closed, putting away what it
// has handed out, rather than being cut off with a drag's file still served. UI thread.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace Tessarine::Win::Native {

class EndSignals : public QObject {
public:
    // From now on the first of those signals calls `end` on the UI thread, from the event loop,
    // which may ask the user first; a second one, while that question stands, ends the process at
    // once, as the signal alone would.
    explicit EndSignals(std::function<void()> end);
    // The signals end the process at once again.
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // The user has answered what the last signal's `end` asked, and the program goes on: the next
    // signal is a first one again, rather than one that ends the process with nothing asked.
    void Answered();

private:
    std::function<void()> end;
    QSocketNotifier* notifier = nullptr;
    // A signal came and was not answered yet: the next one ends the process.
    bool ending = false;
};

} // namespace Tessarine::Win::Native
