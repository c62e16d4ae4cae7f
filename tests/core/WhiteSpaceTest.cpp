/*
 * Checks that TrimWhiteSpace strips Unicode white space, ASCII and multi-byte alike, from both
 * ends of UTF-8 text and nowhere else. It decodes whole characters, so a lone continuation byte or
 * an overlong encoding stays, and a zero-width space does not count as white space.
 */
#include "core/WhiteSpace.h"

#include <gtest/gtest.h>

namespace Tessarine {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string_view text, trimmed, rule;
    };
    const Case cases[] = {
        {" \t\r\n\v\fkey \r\n", "key", "ASCII spaces, tabs and line breaks"},
        {"\xc2\xa0key\xc2\xa0", "key", "no-break space"},
        {"\xe3\x80\x80key\xe2\x80\xa9", "key", "ideographic space and paragraph separator"},
        {"\xc2\x85key\xe2\x80\xaf", "key", "next line and narrow no-break space"},
        {"a b", "a b", "inside is kept"},
        {" \xe2\x80\x8bkey", "\xe2\x80\x8bkey", "zero-width space is not white space"},
        {"key\xa0", "key\xa0", "a lone continuation byte is not a no-break space"},
        {"\xc0\xa0key", "\xc0\xa0key", "an overlong encoding is not a space"},
        {"   ", "", "only white space"},
        {"", "", "empty"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrimWhiteSpace(c.text), c.trimmed) << c.rule;
    }
}

} // namespace
} // namespace Tessarine
