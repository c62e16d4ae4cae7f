/*
 * Tests PublicKey and KeyPair: building a key from raw bytes, parsing and shortening its text
 * line, equality and hashing, and deriving public keys and secret lines from 32-byte seeds. Faults
 * in keys a user supplies raise TessarineException with ErrorCode::BadKey, while a seed of the
 * wrong length raises std::invalid_argument.
 */
#include "core/PublicKey.h"

#include "KeyTestData.h"
#include "core/KeyPair.h"
#include "core/TessarineException.h"

#include <gtest/gtest.h>
#include <unordered_set>

namespace Tessarine {
namespace {

using namespace TestData;

// Returns the exception's message, or empty when the bytes make a key; any failure must carry
// BadKey.
std::string ConstructionFailure(std::span<const uint8_t> bytes) {
    try {
        PublicKey key(bytes);
        return "";
    } catch (const TessarineException& error) {
        EXPECT_EQ(error.Code(), ErrorCode::BadKey);
        return error.what();
    }
}

TEST(PublicKey, RefusesBytesThatAreNotAKey) {
    const auto valid = FromHex(Rfc8032Public);
    EXPECT_EQ(ConstructionFailure(valid), "");
    // 31 and 33 bytes are refused by their length before any point check.
    EXPECT_EQ(ConstructionFailure(std::span(valid).first(31)), "A public key is 32 bytes.");
    auto longer = valid;
    longer.push_back(0);
    EXPECT_EQ(ConstructionFailure(longer), "A public key is 32 bytes.");
    // 32 bytes that are not a valid point get the point message, not the length one.
    EXPECT_EQ(ConstructionFailure(FromHex(PinnedInvalidPoint)), "Not a valid public key.");
}

TEST(PublicKey, TryParseAnswersWithoutRaising) {
    EXPECT_TRUE(PublicKey::TryParse(PublicLine).has_value());
    EXPECT_TRUE(PublicKey::TryParse("  " + std::string(PublicLine) + "\n").has_value());
    // TryParse gives an empty optional instead of throwing, for empty, blank, secret,
    // invalid-point and prefix-only text and even a default string_view.
    for (const std::string_view text : {std::string_view(), std::string_view(""), std::string_view(" \t\r\n"),
                                        SecretLine, PinnedInvalidPointLine, std::string_view("vimble:")}) {
        EXPECT_FALSE(PublicKey::TryParse(text).has_value()) << text;
    }
}

TEST(PublicKey, ShortTextKeepsBothEnds) {
    const PublicKey key(FromHex(Rfc8032Public));
    // The seven prefix characters, the body's first six, two dots and its last four: 7 + 6 + 2 + 4
    // = 19.
    EXPECT_EQ(key.ShortText(), "vimble:25njqa..kiwq");
    EXPECT_EQ(key.ShortText().size(), 19u);
}

TEST(PublicKey, EqualityAndHashFollowTheBytes) {
    const PublicKey a(FromHex(Rfc8032Public));
    const PublicKey b = PublicKey::Parse(PublicLine);
    const PublicKey other =
        KeyPair(FromHex("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb")).Public();
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.HashCode(), b.HashCode());
    EXPECT_NE(a, other);
    // d7 5a 98 01 read little-endian as a signed 32-bit integer.
    EXPECT_EQ(a.HashCode(), static_cast<int32_t>(0x01985AD7));
    // a and b are equal, so the set keeps only two entries.
    const std::unordered_set<PublicKey> set{a, b, other};
    EXPECT_EQ(set.size(), 2u);
}

TEST(KeyPair, DerivesThePublicKeyOfRfc8032) {
    const struct {
        std::string_view seed, publicKey;
    } cases[] = {
        {Rfc8032Seed, Rfc8032Public},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025"},
    };
    for (const auto& c : cases) {
        const KeyPair pair(FromHex(c.seed));
        EXPECT_EQ(pair.Public().Bytes(), ArrayFromHex<32>(c.publicKey));
        // Secret must return the 32-byte seed the pair was built from.
        const auto secret = pair.Secret();
        EXPECT_EQ(std::vector<uint8_t>(secret.begin(), secret.end()), FromHex(c.seed));
    }
}

TEST(KeyPair, SecretLineRoundTrips) {
    const KeyPair pair(FromHex(Rfc8032Seed));
    EXPECT_EQ(pair.SecretText(), SecretLine);
    const KeyPair parsed = KeyPair::Parse(pair.SecretText());
    EXPECT_EQ(parsed.Public(), pair.Public());
}

TEST(KeyPair, ASeedOfAnotherLengthIsTheCallersError) {
    const auto seed = FromHex(Rfc8032Seed);
    // A wrong seed length is the caller's error, raising std::invalid_argument rather than a
    // BadKey TessarineException.
    EXPECT_THROW(KeyPair(std::span(seed).first(31)), std::invalid_argument);
    auto longer = seed;
    longer.push_back(1);
    EXPECT_THROW(KeyPair{longer}, std::invalid_argument);
}

} // namespace
} // namespace Tessarine
