/*
 * Checks that TessarineException keeps the code and sentence it was built with, for each code from
 * Malformed through NotRtf, and that a std::exception handler catches it with that sentence.
 */
#include "core/TessarineException.h"

#include <gtest/gtest.h>

namespace Tessarine {
namespace {

TEST(TessarineException, KeepsEveryCodeAndItsSentence) {
    // The loop treats the codes as consecutive integers.
    for (int code = ErrorCode::Malformed; code <= ErrorCode::NotRtf; ++code) {
        const std::string sentence = "Sentence number " + std::to_string(code) + ".";
        const TessarineException error(code, sentence);
        EXPECT_EQ(error.Code(), code);
        EXPECT_EQ(std::string(error.what()), sentence);
    }
}

TEST(TessarineException, IsCaughtAsAnOrdinaryError) {
    try {
        throw TessarineException(ErrorCode::BadKey, "That is not a key.");
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "That is not a key.");
        return;
    }
    FAIL() << "a handler for std::exception did not catch it";
}

} // namespace
} // namespace Tessarine
