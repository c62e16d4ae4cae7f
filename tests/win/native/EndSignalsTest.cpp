#include "win/native/EndSignals.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace Tessarine::Win::Native {
namespace {

// The first signal asks the program to end as a closed window does; the second, of whichever kind,
// ends it at once as that signal alone would, so that a user is never left with a program that
// will not go.
TEST(EndSignalsDeathTest, ASecondSignalOfAnyKindEndsTheProcess) {
    struct Case {
        const char* rule;
        int first;
        int second;
    };
    const Case cases[] = {
        {"the same signal twice", SIGTERM, SIGTERM},
        {"an interrupt, then a termination", SIGINT, SIGTERM},
        {"a hang-up, then an interrupt", SIGHUP, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EXIT(
            {
                int asked = 0;
                const EndSignals ending([&] { ++asked; });
                std::raise(c.first);
                QCoreApplication::processEvents();
                if (asked != 1) {
                    std::_Exit(3);
                }
                std::raise(c.second);
                std::_Exit(0);
            },
            testing::KilledBySignal(c.second), "");
    }
}

} // namespace
} // namespace Tessarine::Win::Native
