#pragma once
// Steps run inside the window's own loop, where posted work runs: each step may wait for a
// condition before the next one starts, and waits for the disks it had received to be checked and
// settled; the window closes after the last.
#include "win/app/MainWindow.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Tessarine::Win::App::Testing {

struct Step {
    std::function<void()> Run;
    // Holds before the next step runs; none: at once.
    std::function<bool()> Until = {};
    std::string What = {};
};

// Runs the steps in the window's loop; every wait is given at most waitMs.
inline void RunScript(MainWindow& window, std::vector<Step> steps, int waitMs = 20000) {
    size_t next = 0;
    size_t ran = 0;
    bool waiting = false;
    QElapsedTimer clock;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, &window, [&] {
        if (waiting) {
            // Files a step opened are checked away from the window: the step has ended once
            // they have been settled too.
            if (ran < next || window.Checking() > 0 || (steps[next - 1].Until && !steps[next - 1].Until())) {
                if (clock.elapsed() > waitMs) {
                    ADD_FAILURE() << "timed out waiting after step " << next << ": " << steps[next - 1].What;
                    window.close();
                }
                return;
            }
            waiting = false;
        }
        if (next == steps.size()) {
            tick.stop();
            window.close();
            return;
        }
        // Posted, so that the step runs as the window's own work would.
        waiting = true;
        clock.restart();
        window.Post([&steps, &ran, n = next] {
            steps[n].Run();
            ran = n + 1;
        });
        ++next;
    });
    tick.start();
    window.Run();
    EXPECT_EQ(next, steps.size()) << "every step ran";
}

} // namespace Tessarine::Win::App::Testing
