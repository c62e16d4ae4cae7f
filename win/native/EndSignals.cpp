#include "win/native/EndSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <fcntl.h>
#include <unistd.h>

namespace Tessarine::Win::Native {

namespace {

constexpr int Handled[] = {SIGTERM, SIGINT, SIGHUP};
// What each did before: a signal ignored when the program started (SIGHUP under nohup, SIGINT for a
// program started in the background) stays ignored.
struct sigaction before[std::size(Handled)];

// Written by the handler, on whatever thread the signal lands; read on the UI thread. A pipe is
// what a handler may safely write to.
int wakeRead = -1;
int wakeWrite = -1;

void OnSignal(int) {
    const int saved = errno;
    // A second signal, of any of the kinds, is not waited for: the user or the session means it.
    for (size_t at = 0; at < std::size(Handled); ++at) {
        ::sigaction(Handled[at], &before[at], nullptr);
    }
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
    errno = saved;
}

// Each signal that was not ignored when the program started comes to OnSignal.
void Catch() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t at = 0; at < std::size(Handled); ++at) {
        if (before[at].sa_handler != SIG_IGN) {
            ::sigaction(Handled[at], &action, nullptr);
        }
    }
}

} // namespace

EndSignals::EndSignals(std::function<void()> end) : end(std::move(end)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    wakeRead = ends[0];
    wakeWrite = ends[1];
    notifier = new QSocketNotifier(wakeRead, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        char drained[16];
        while (::read(wakeRead, drained, sizeof drained) > 0) {
        }
        if (!ending && this->end) {
            ending = true;
            this->end();
        }
    });
    for (size_t at = 0; at < std::size(Handled); ++at) {
        ::sigaction(Handled[at], nullptr, &before[at]);
    }
    Catch();
}

void EndSignals::Answered() {
    if (notifier == nullptr || !ending) {
        return;
    }
    ending = false;
    Catch();
}

EndSignals::~EndSignals() {
    if (notifier == nullptr) {
        return;
    }
    for (size_t at = 0; at < std::size(Handled); ++at) {
        ::sigaction(Handled[at], &before[at], nullptr);
    }
    delete notifier;
    notifier = nullptr;
    if (wakeRead >= 0) {
        ::close(wakeRead);
        ::close(wakeWrite);
        wakeRead = wakeWrite = -1;
    }
}

} // namespace Tessarine::Win::Native
