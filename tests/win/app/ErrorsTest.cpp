/*
 * Checks the two ways Errors turns a caught exception into text for the user. UserMessage gives
 * text only for the kinds the table marks as shown, and gives nothing for every other kind.
 * Sentence always gives a sentence, and falls back to a generic line when it has nothing better.
 * Each test is a table of cases built with Thrown and run under SCOPED_TRACE, so a failure names
 * its rule.
 */
#include "win/app/Errors.h"

#include "app/library/AppError.h"
#include "app/library/IoError.h"
#include "core/Crypto.h"
#include "core/TessarineException.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ios>
#include <new>
#include <system_error>

using namespace Tessarine;
using namespace Tessarine::Win::App;

namespace {

// Wraps any value, whether an exception class or not, in an exception_ptr as if it had been
// thrown; Thrown(42) holds an int, so tables can mix errors of unrelated types.
template <typename E> std::exception_ptr Thrown(E error) {
    return std::make_exception_ptr(std::move(error));
}

TEST(ErrorsTest, UserMessageTellsGuardKindsFromTheRest) {
    struct Case {
        const char* rule;
        std::exception_ptr error;
        // Whether UserMessage returns a value at all.
        bool shown;
        // Left null for kinds whose what() text is set by the standard library; only their
        // presence is checked.
        const char* message = nullptr; // checked when given
    };
    // Both codes are in the generic category. A system_error with permission_denied must be shown,
    // while one with invalid_argument must not, so UserMessage has to look at the code and not
    // only at the type.
    const auto denied = std::make_error_code(std::errc::permission_denied);
    const auto missing = std::make_error_code(std::errc::no_such_file_or_directory);
    const Case cases[] = {
        {"the app's own error", Thrown(AppError("That disk is not in the caddy.")), true,
         "That disk is not in the caddy."},
        {"the core's error", Thrown(TessarineException(ErrorCode::BadSignature, "A signature does not match.")), true,
         "A signature does not match."},
        {"a file error", Thrown(IoError("Could not read x: gone (error 2).", 2)), true,
         "Could not read x: gone (error 2)."},
        {"a filesystem error", Thrown(std::filesystem::filesystem_error("open", "/x", missing)), true},
        {"a stream error", Thrown(std::ios_base::failure("read failed")), true},
        {"a refused access", Thrown(std::system_error(denied, "open")), true},
        {"the proof-of-work hash without its memory", Thrown(Crypto::NotEnoughMemory()), true,
         "There is not enough memory to compute the proof-of-work hash."},
        {"any allocation failure", Thrown(std::bad_alloc()), true, "There is not enough memory to do that."},
        {"an array too long to allocate", Thrown(std::bad_array_new_length()), true,
         "There is not enough memory to do that."},
        {"a logic error", Thrown(std::logic_error("broken")), false},
        {"a bad argument", Thrown(std::invalid_argument("bad")), false},
        {"another system error", Thrown(std::system_error(std::make_error_code(std::errc::invalid_argument), "x")),
         false},
        {"not an exception class", Thrown(42), false},
        {"no error", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // An empty optional means the error is not meant for the user's eyes.
        const auto message = Errors::UserMessage(c.error);
        EXPECT_EQ(message.has_value(), c.shown);
        if (c.message) {
            // An optional compared with a C string is equal only when it holds exactly that text.
            EXPECT_EQ(message, c.message);
        }
    }
}

// Unlike UserMessage, Sentence yields text for every input: a guard kind's own sentence, otherwise
// the exception's what() alone, and a generic line for an empty message, a non-exception value or
// a null pointer.
TEST(ErrorsTest, SentenceNeverNamesATypeOfTheCode) {
    struct Case {
        const char* rule;
        std::exception_ptr error;
        const char* sentence;
    };
    const Case cases[] = {
        {"a guard kind: its sentence", Thrown(IoError("Could not write x: full (error 28).", 28)),
         "Could not write x: full (error 28)."},
        {"a bad argument: its message alone", Thrown(std::invalid_argument("The path holds a line break.")),
         "The path holds a line break."},
        {"a runtime error: its message alone", Thrown(std::runtime_error("The window could not be made.")),
         "The window could not be made."},
        {"an allocation failure", Thrown(std::bad_alloc()), "There is not enough memory to do that."},
        {"an exception with an empty message", Thrown(std::runtime_error("")),
         "Tessarine ran into an unexpected error."},
        {"not an exception class", Thrown(42), "Tessarine ran into an unexpected error."},
        {"no error", nullptr, "Tessarine ran into an unexpected error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(Errors::Sentence(c.error), c.sentence);
    }
}

} // namespace
