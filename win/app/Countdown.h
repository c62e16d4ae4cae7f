#pragma once
// A single-shot delay that every Start restarts: the README's autosave waits on one. It counts on a
// QTimer; tests switch it to time they move on themselves, so that none of them sleeps or depends
// on how busy the machine is. UI thread only.
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace Tessarine::Win::App {

class Countdown {
public:
    explicit Countdown(std::function<void()> fired);
    Countdown(const Countdown&) = delete;
    Countdown& operator=(const Countdown&) = delete;

    // Fires once after the delay, unless started again or stopped before.
    void Start(std::chrono::milliseconds delay);
    void Stop();
    bool Running() const;
    // The time left before it fires; zero when it is not running.
    std::chrono::milliseconds Remaining() const;

    // From now on only Advance moves its time on.
    void UseManualTime();
    // Moves manual time on; fires when the delay has run out by then.
    void Advance(std::chrono::milliseconds step);

private:
    std::function<void()> fired;
    QTimer timer;
    bool manual = false;
    std::chrono::milliseconds now{0};
    std::optional<std::chrono::milliseconds> deadline;
};

} // namespace Tessarine::Win::App
