/*
 * Runs a single-shot delay on a QTimer or, once UseManualTime is called, against a deadline on a
 * clock that only Advance moves; in both cases the callback fires when the delay runs out.
 */
#include "win/app/Countdown.h"

#include <algorithm>

namespace Tessarine::Win::App {

using std::chrono::milliseconds;

Countdown::Countdown(std::function<void()> fired) : fired(std::move(fired)) {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [this] { this->fired(); });
}

void Countdown::Start(milliseconds delay) {
    if (manual) {
        // Example: with now at 500 ms, Start(200 ms) sets the deadline to 700 ms; Advance(199 ms)
        // leaves it waiting, and Advance(200 ms) fires it.
        deadline = now + delay;
        return;
    }
    timer.start(int(delay.count()));
}

void Countdown::Stop() {
    timer.stop();
    deadline.reset();
}

bool Countdown::Running() const { return manual ? deadline.has_value() : timer.isActive(); }

milliseconds Countdown::Remaining() const {
    if (manual) {
        return deadline ? *deadline - now : milliseconds(0);
    }
    return timer.isActive() ? milliseconds(std::max(0, timer.remainingTime())) : milliseconds(0);
}

void Countdown::UseManualTime() {
    if (manual) {
        return;
    }
    // A delay that is running goes on counting in manual time.
    if (timer.isActive()) {
        deadline = now + milliseconds(std::max(0, timer.remainingTime()));
    }
    timer.stop();
    manual = true;
}

void Countdown::Advance(milliseconds step) {
    now += step;
    if (manual && deadline && *deadline <= now) {
        // Cleared before the callback, so a callback that calls Start again keeps its new
        // deadline.
        deadline.reset();
        fired();
    }
}

} // namespace Tessarine::Win::App
