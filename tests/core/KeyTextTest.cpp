/*
 * Tests the text form of keys: a seven-character prefix followed by 55 base32 characters that
 * carry 32 key bytes and a checksum over prefix and key. KeyText::Encode writes the line and
 * Decode reads it back, while PublicKey::Parse and KeyPair::Parse raise TessarineException with
 * ErrorCode::BadKey and one sentence for each fault. The cases pin which mistakes are forgiven,
 * letter case and white space at the ends, and which check refuses the rest: first the prefix,
 * then length and alphabet, then the checksum, then whether the bytes are a valid point.
 */
#include "core/KeyText.h"

#include "KeyTestData.h"
#include "core/KeyPair.h"
#include "core/PublicKey.h"
#include "core/TessarineException.h"

#include <gtest/gtest.h>

namespace Tessarine {
namespace {

using namespace TestData;

// Message for any body that is not 55 characters of the alphabet, including a final character with
// spare bits set.
constexpr std::string_view WrongLength =
    "That public key is the wrong length or has characters that don't belong.";
// Message when the body decodes but its checksum does not match the prefix and key.
constexpr std::string_view Typo = "That public key has a typo in it: the checksum doesn't match.";

// Uppercases ASCII letters only, so the prefix is capitalised too while digits and the colon stay
// as they are.
std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

// What PublicKey::Parse does with a line: the sentence of its failure, or empty for success.
std::string ParseFailure(std::string_view line) {
    // Any successful parse must yield the test key's bytes, so every accepted case here has to be
    // a variant of that same line.
    try {
        const PublicKey key = PublicKey::Parse(line);
        EXPECT_EQ(key.Bytes(), ArrayFromHex<32>(Rfc8032Public));
        return "";
    } catch (const TessarineException& error) {
        EXPECT_EQ(error.Code(), ErrorCode::BadKey);
        return error.what();
    }
}

TEST(KeyText, EncodesTheLineAnIndependentEncoderWrites) {
    EXPECT_EQ(KeyText::Encode(KeyText::PublicPrefix, ArrayFromHex<32>(Rfc8032Public)), PublicLine);
    EXPECT_EQ(KeyText::Encode(KeyText::SecretPrefix, ArrayFromHex<32>(Rfc8032Seed)), SecretLine);
    EXPECT_EQ(PublicKey(FromHex(Rfc8032Public)).ToString(), PublicLine);
}

TEST(KeyText, PublicLinesAreForgivingAboutCaseAndEndsOnly) {
    const std::string line(PublicLine);
    std::string keyPartTypo = line;
    // Index 10 is past the seven-character prefix, so one body character becomes another alphabet
    // letter: the length stays valid but the checksum breaks.
    keyPartTypo[10] = keyPartTypo[10] == 'a' ? 'b' : 'a';
    struct Case {
        std::string text;
        std::string_view failure;
        std::string_view rule;
    };
    // Only letter case and white space at the ends are forgiven; a space after the colon or inside
    // the body counts toward the length and is refused.
    const Case cases[] = {
        {line, "", "the line as written"},
        {Upper(line), "", "capitals, prefix included"},
        {" \t\r\n" + line + "\r\n ", "", "white space and line breaks around it"},
        {"\xc2\xa0" + line + "\xe3\x80\x80", "", "Unicode white space around it"},
        {"vimble: " + line.substr(7), WrongLength, "a space after the colon"},
        {line.substr(0, 20) + " " + line.substr(20), WrongLength, "a space inside"},
        {std::string(SecretLine), "A public key starts with \"vimble:\".", "a secret line"},
        {line.substr(7), "A public key starts with \"vimble:\".", "no prefix"},
        {"vimble;" + line.substr(7), "A public key starts with \"vimble:\".", "a wrong prefix character"},
        {line.substr(0, line.size() - 1), WrongLength, "54 characters"},
        {line + "a", WrongLength, "56 characters"},
        {line + "=", WrongLength, "a trailing ="},
        {line.substr(0, line.size() - 1) + "b", WrongLength, "a last character with spare bits set"},
        {line.substr(0, 30) + "0" + line.substr(31), WrongLength, "a character outside the alphabet"},
        {keyPartTypo, Typo, "one character of the key changed"},
        {std::string(PinnedInvalidPointLine), "Not a valid public key.",
         "a right checksum over an invalid point"},
        {std::string(NeutralElementLine), "Not a valid public key.",
         "a right checksum over the neutral element"},
        {"", "A public key starts with \"vimble:\".", "empty text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseFailure(c.text), c.failure) << c.rule;
    }
}

// The 55th character carries two checksum bits and three spare bits, so only a, i, q and y can end
// a line; any other character is the wrong length, and another of the four breaks the checksum.
TEST(KeyText, OnlyFourCharactersCanEndALine) {
    // In this alphabet a, i, q and y have the values 0, 8, 16 and 24, the only ones whose three
    // low bits are zero, as the spare bits require.
    const std::string body(PublicLine.substr(0, PublicLine.size() - 1));
    for (const char last : std::string_view("abcdefghijklmnopqrstuvwxyz234567")) {
        const std::string failure = ParseFailure(body + last);
        // The line's own last character succeeds, and the other three of the four change only
        // checksum bits.
        if (last == PublicLine.back()) {
            EXPECT_EQ(failure, "");
        } else if (last == 'a' || last == 'i' || last == 'q' || last == 'y') {
            EXPECT_EQ(failure, Typo) << last;
        } else {
            EXPECT_EQ(failure, WrongLength) << last;
        }
    }
}

TEST(KeyText, RoundTripsAnyKeyWithEitherPrefix) {
    // 64 fixed keys: for round 1 and i = 0 the byte is 31 + 0 + (0 ^ 0xA5) = 196, while round 0
    // gives just i * 7.
    for (int round = 0; round < 64; ++round) {
        std::array<uint8_t, 32> key;
        for (size_t i = 0; i < key.size(); ++i) {
            key[i] = static_cast<uint8_t>(round * 31 + i * 7 + (round == 0 ? 0 : 1) * (i ^ 0xA5));
        }
        for (const auto prefix : {KeyText::PublicPrefix, KeyText::SecretPrefix}) {
            const std::string line = KeyText::Encode(prefix, key);
            // Every line is its prefix plus 55 characters, whatever the prefix.
            EXPECT_EQ(line.size(), prefix.size() + 55);
            EXPECT_NE(std::string_view("aiqy").find(line.back()), std::string_view::npos);
            // Decoding with the same prefix must give back the exact 32 bytes.
            EXPECT_EQ(KeyText::Decode(prefix, line, "key"), key);
        }
    }
}

TEST(KeyText, ChecksumCoversThePrefix) {
    const auto key = ArrayFromHex<32>(Rfc8032Public);
    // The checksum takes the prefix as input, so the same key bytes give different checksums under
    // the two prefixes.
    EXPECT_NE(KeyText::Checksum(KeyText::PublicPrefix, key), KeyText::Checksum(KeyText::SecretPrefix, key));
    // The same key bytes under the other prefix are refused by their checksum, not taken as a key.
    const std::string swapped = std::string(KeyText::SecretPrefix) + std::string(PublicLine.substr(7));
    try {
        KeyText::Decode(KeyText::SecretPrefix, swapped, KeyText::SecretKind);
        FAIL() << "a public key's body was accepted as a secret line";
    } catch (const TessarineException& error) {
        EXPECT_STREQ(error.what(), "That secret key has a typo in it: the checksum doesn't match.");
    }
}

TEST(KeyText, SecretLinesNameTheSecretKind) {
    std::string typo(SecretLine);
    // Index 20 lies inside the secret line's body, so one character changes and the length stays
    // the same.
    typo[20] = typo[20] == 'a' ? 'b' : 'a';
    struct Case {
        std::string text;
        std::string_view failure;
    };
    const Case cases[] = {
        {Upper(SecretLine), ""},
        {"\n" + std::string(SecretLine) + "\n", ""},
        {std::string(PublicLine), "A secret key starts with \"vimble-secret:\"."},
        {std::string(SecretLine) + "aa",
         "That secret key is the wrong length or has characters that don't belong."},
        {typo, "That secret key has a typo in it: the checksum doesn't match."},
    };
    for (const auto& c : cases) {
        std::string failure;
        try {
            // KeyPair::Parse reads a secret line; on success it must derive the test public key,
            // and on failure its message names the secret kind.
            const KeyPair pair = KeyPair::Parse(c.text);
            EXPECT_EQ(pair.Public().Bytes(), ArrayFromHex<32>(Rfc8032Public));
        } catch (const TessarineException& error) {
            EXPECT_EQ(error.Code(), ErrorCode::BadKey);
            failure = error.what();
        }
        EXPECT_EQ(failure, c.failure) << c.text;
    }
}

} // namespace
} // namespace Tessarine
