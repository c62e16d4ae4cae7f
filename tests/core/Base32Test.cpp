/*
 * Tests Base32 encoding and decoding: the RFC vectors without padding, capitals accepted on
 * decoding, round trips for lengths 0 to 39, and refusal of any text that is not the single
 * canonical encoding of some bytes.
 */
#include "core/Base32.h"

#include <gtest/gtest.h>

namespace Tessarine {
namespace {

std::vector<uint8_t> BytesOf(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// RFC 4648 section 10, in lower case and with the padding removed.
TEST(Base32, MatchesTheRfcVectors) {
    struct Case {
        std::string_view plain, encoded;
    };
    const Case cases[] = {{"", ""},
                          {"f", "my"},
                          {"fo", "mzxq"},
                          {"foo", "mzxw6"},
                          {"foob", "mzxw6yq"},
                          {"fooba", "mzxw6ytb"},
                          {"foobar", "mzxw6ytboi"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base32::Encode(BytesOf(c.plain)), c.encoded) << c.plain;
        const auto decoded = Base32::TryDecode(c.encoded);
        ASSERT_TRUE(decoded.has_value()) << c.encoded;
        EXPECT_EQ(*decoded, BytesOf(c.plain));
    }
}

TEST(Base32, DecodesCapitalsAsSmallLetters) {
    const auto decoded = Base32::TryDecode("MZXW6YTBOI");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, BytesOf("foobar"));
}

TEST(Base32, RoundTripsEveryLength) {
    std::vector<uint8_t> bytes;
    for (int length = 0; length < 40; ++length) {
        const std::string text = Base32::Encode(bytes);
        // Each character carries 5 bits, so n bytes take ceil(8n/5) characters: 1 byte gives (8 +
        // 4) / 5 = 2, and 3 bytes give 28 / 5 = 5.
        EXPECT_EQ(text.size(), (bytes.size() * 8 + 4) / 5);
        EXPECT_EQ(Base32::TryDecode(text), bytes);
        // The next byte is length·37 + 250 wrapped to a byte, so the bytes vary and include high
        // values.
        bytes.push_back(static_cast<uint8_t>(length * 37 + 250));
    }
}

TEST(Base32, RefusesWhatIsNotExactlyOneEncoding) {
    struct Case {
        std::string_view text, rule;
    };
    // The short rows count bits: a valid text leaves fewer than 5 spare bits, all zero. So "mz"
    // (10 bits, 2 spare and not zero) fails, and so do 1, 3 and 6 characters (5, 15 and 30 bits,
    // leaving 5, 7 and 6 spare).
    const Case cases[] = {
        {"my======", "padding is not accepted"},
        {"mzxw 6ytb", "white space inside"},
        {"mzxw6ytb\n", "a line break"},
        {"0zxw6ytb", "digit 0 is not in the alphabet"},
        {"1zxw6ytb", "digit 1 is not in the alphabet"},
        {"8zxw6ytb", "digit 8 is not in the alphabet"},
        {"9zxw6ytb", "digit 9 is not in the alphabet"},
        {"mz\xc3\xa9w", "a non-ASCII letter"},
        {"mz", "leftover bits that are not zero"},
        {"m", "one character carries no byte"},
        {"mzx", "three characters leave seven bits"},
        {"mzxw6y", "six characters leave six bits"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Base32::TryDecode(c.text).has_value()) << c.rule;
    }
}

} // namespace
} // namespace Tessarine
