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

// Once the user has answered what the first signal asked, and the program goes on, the next signal
// asks again rather than ending the program with nothing asked; one more while that question
// stands ends it at once.
TEST(EndSignalsDeathTest, ASignalAfterTheAnswerAsksAgain) {
    struct Case {
        const char* rule;
        int first;
        int afterAnswer;
        int whileAsked;
    };
    const Case cases[] = {
        {"terminations", SIGTERM, SIGTERM, SIGTERM},
        {"an interrupt, then a hang-up, then a termination", SIGINT, SIGHUP, SIGTERM},
        {"a hang-up, then a termination, then an interrupt", SIGHUP, SIGTERM, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EXIT(
            {
                int asked = 0;
                EndSignals ending([&] { ++asked; });
                std::raise(c.first);
                QCoreApplication::processEvents();
                ending.Answered();
                std::raise(c.afterAnswer);
                QCoreApplication::processEvents();
                if (asked != 2) {
                    std::_Exit(3);
                }
                std::raise(c.whileAsked);
                std::_Exit(0);
            },
            testing::KilledBySignal(c.whileAsked), "");
    }
}

} // namespace
} // namespace Tessarine::Win::Native
