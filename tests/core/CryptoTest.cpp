/*
 * Tests the crypto primitives against published vectors. These cover SHA-256 over two joined
 * parts, Ed25519 signing and strict verification, and public-key validation that accepts only
 * points of prime order. They also cover X25519 and key agreement, ChaCha20-Poly1305, HMAC and
 * HKDF with SHA-256, and the mapping of Ed25519 keys to X25519. The Sealing fixture tests Seal and
 * Open, whose output is a 32-byte ephemeral value, the ciphertext and a 16-byte tag, with failures
 * reported as TessarineException codes and messages. Argon2id is checked against independent
 * outputs, refused parameters and a capped address space.
 */
#include "core/Crypto.h"

#include "KeyTestData.h"
#include "core/KeyPair.h"
#include "core/PublicKey.h"
#include "core/TessarineException.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace Tessarine {
namespace {

using namespace TestData;

// Takes the string's characters as raw bytes, with no terminator.
std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// Copies a fixed array into a vector so it compares directly with FromHex results.
template <size_t N>
std::vector<uint8_t> Vec(const std::array<uint8_t, N>& array) {
    return std::vector<uint8_t>(array.begin(), array.end());
}

// Counts up from first, so Range(0xf0, 10) is f0 to f9; values past 255 wrap.
std::vector<uint8_t> Range(int first, int count) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<uint8_t>(first + i));
    }
    return bytes;
}

// Copies all N bytes out of a Secret for comparison.
template <size_t N>
std::vector<uint8_t> Vec(const Secret<N>& secret) {
    return std::vector<uint8_t>(secret.Data(), secret.Data() + N);
}

TEST(Crypto, Sha256ConcatHashesBothPartsInOrder) {
    // FIPS 180-2, "abc".
    const auto abc = FromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Splitting "abc" as "ab" + "c" and as "" + "abc" must hash like the whole, so the parts are
    // joined in order with nothing between them, and an empty part adds nothing.
    EXPECT_EQ(Vec(Crypto::Sha256Concat(Bytes("ab"), Bytes("c"))), abc);
    EXPECT_EQ(Vec(Crypto::Sha256Concat(Bytes(""), Bytes("abc"))), abc);
    EXPECT_EQ(Vec(Crypto::Sha256(Bytes("abc"))), abc);
}

// RFC 8032 section 7.1, tests 1, 2, 3 and SHA(abc).
struct Ed25519Vector {
    std::string_view seed, publicKey, message, signature;
};
// Each row's seed must give its public key, and signing the message with that seed must give its
// signature; adjacent string literals join into one hex string.
const Ed25519Vector Rfc8032Vectors[] = {
    {Rfc8032Seed, Rfc8032Public, "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f"
     "0595bbe2465"
     "5141438e7a100b"},
    {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2ea"
     "eb4302aeeb0"
     "0d291612bb0c00"},
    {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e"
     "9716ed28dc0"
     "27beceea1ec40a"},
    {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d442"
     "3643ce80e2a"
     "9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179"
     "c138ac17ad9"
     "bef1177331a704"},
};

TEST(Crypto, SignsAndVerifiesTheRfc8032Vectors) {
    for (const auto& v : Rfc8032Vectors) {
        const auto seed = ArrayFromHex<32>(v.seed);
        const auto publicKey = FromHex(v.publicKey);
        const auto message = FromHex(v.message);
        EXPECT_EQ(Vec(Crypto::PublicKeyFromSeed(seed)), publicKey);
        // Ed25519 signing is deterministic, so the signature must match the vector byte for byte.
        const auto signature = Crypto::Sign(seed, message);
        EXPECT_EQ(Vec(signature), FromHex(v.signature));
        EXPECT_TRUE(Crypto::Verify(publicKey, message, signature));
    }
}

// Adds the group order to S, giving a second encoding of the same scalar that must be refused.
std::vector<uint8_t> WithNonCanonicalS(std::vector<uint8_t> signature) {
    const auto order = FromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    // S is bytes 32 to 63, little-endian; the order is added one byte at a time with carry, and a
    // carry out of the last byte is dropped.
    for (size_t i = 0; i < 32; ++i) {
        const unsigned sum = signature[32 + i] + order[i] + carry;
        signature[32 + i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
    return signature;
}

TEST(Crypto, VerifyRefusesEveryChange) {
    // The vector with the two-byte message is used so a single bit of it can be flipped.
    const auto& v = Rfc8032Vectors[2];
    const auto publicKey = FromHex(v.publicKey);
    const auto message = FromHex(v.message);
    const auto signature = FromHex(v.signature);
    auto otherMessage = message;
    otherMessage[1] ^= 0x01;
    auto flippedR = signature;
    // Byte 3 lies in R (bytes 0 to 31) and byte 40 in S (bytes 32 to 63), so each half is changed
    // on its own.
    flippedR[3] ^= 0x10;
    auto flippedS = signature;
    flippedS[40] ^= 0x01;
    const struct {
        std::vector<uint8_t> publicKey, message, signature;
        std::string_view rule;
    } cases[] = {
        {publicKey, otherMessage, signature, "a message differing in one bit"},
        {publicKey, message, std::vector<uint8_t>(signature.begin(), signature.end() - 1),
         "a 63-byte signature"},
        {publicKey, message,
         [&] {
             // Appends one zero byte to make a 65-byte signature.
             auto s = signature;
             s.push_back(0);
             return s;
         }(),
         "a 65-byte signature"},
        {publicKey, message, flippedR, "a changed R"},
        {publicKey, message, flippedS, "a changed S"},
        {publicKey, message, WithNonCanonicalS(signature), "S not below the group order"},
        {FromHex(Rfc8032Vectors[1].publicKey), message, signature, "another key"},
        {std::vector<uint8_t>(publicKey.begin(), publicKey.end() - 1), message, signature, "a 31-byte key"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Crypto::Verify(c.publicKey, c.message, c.signature)) << c.rule;
    }
}

TEST(Crypto, PublicKeyValidationRefusesEverythingButPrimeOrderPoints) {
    const struct {
        std::string_view hex;
        bool valid;
        std::string_view rule;
    } cases[] = {
        {Rfc8032Public, true, "a key derived from a seed"},
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707", false, "31 bytes"},
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a00", false, "33 bytes"},
        {"0100000000000000000000000000000000000000000000000000000000000000", false, "the neutral element"},
        {"0100000000000000000000000000000000000000000000000000000000000080", false,
         "neutral element, x sign set"},
        {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, "order 2 (y = p - 1)"},
        {"0000000000000000000000000000000000000000000000000000000000000000", false, "order 4 (y = 0)"},
        {"0000000000000000000000000000000000000000000000000000000000000080", false, "order 4, other x"},
        {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", false, "order 8"},
        {"c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", false, "order 8, other x"},
        {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", false, "order 8, third"},
        {"26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", false, "order 8, fourth"},
        {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false, "y = p, not canonical"},
        {"0200000000000000000000000000000000000000000000000000000000000000", false, "y = 2 has no point"},
        {"9158312a9a8d6e3b34c891d6d61444f8b8211c5117ebad15bdb0bd68b07e0245", false,
         "a valid key plus a point of order 8"},
        {PinnedInvalidPoint, false, "the point an unpatched libsodium 1.0.18 accepts"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Crypto::IsValidPublicKey(FromHex(c.hex)), c.valid) << c.rule;
    }
    // Keys from 200 random seeds must all be accepted, so the checks that refuse small-order and
    // mixed points do not also refuse ordinary keys.
    for (int i = 0; i < 200; ++i) {
        std::array<uint8_t, 32> seed;
        Crypto::RandomBytes(seed);
        EXPECT_TRUE(Crypto::IsValidPublicKey(Crypto::PublicKeyFromSeed(seed)));
    }
}

// RFC 7748 section 5.2.
TEST(Crypto, X25519MatchesRfc7748) {
    const struct {
        std::string_view scalar, point, result;
    } cases[] = {
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
         "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
         "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
    };
    for (const auto& c : cases) {
        // X25519 returns an empty optional for an all-zero result; these vectors must yield a
        // value.
        const auto result = Crypto::X25519(ArrayFromHex<32>(c.scalar), ArrayFromHex<32>(c.point));
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(Vec(*result), FromHex(c.result));
    }

    // Both start as u = 9 in little-endian, so only the first byte is set. Each round computes
    // X25519(k, u), then the old k becomes u and the result becomes k, and k is checked after 1
    // and after 1000 rounds.
    std::array<uint8_t, 32> k{9};
    std::array<uint8_t, 32> u{9};
    for (int i = 1; i <= 1000; ++i) {
        const auto next = Crypto::X25519(k, u);
        ASSERT_TRUE(next.has_value());
        u = k;
        std::copy(next->Data(), next->Data() + 32, k.begin());
        if (i == 1) {
            EXPECT_EQ(Vec(k), FromHex("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
        }
    }
    EXPECT_EQ(Vec(k), FromHex("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
}

// RFC 7748 section 6.1.
TEST(Crypto, X25519AgreementMatchesRfc7748) {
    const auto alice = ArrayFromHex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    const auto bob = ArrayFromHex<32>("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
    // Each public value is that side's scalar times the base point; each side then reaches the
    // same shared value from the other's public value.
    const auto alicePublic = Crypto::X25519Base(alice);
    const auto bobPublic = Crypto::X25519Base(bob);
    EXPECT_EQ(Vec(alicePublic), FromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(Vec(bobPublic), FromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    const auto shared = FromHex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    const auto aliceShared = Crypto::X25519(alice, bobPublic);
    const auto bobShared = Crypto::X25519(bob, alicePublic);
    ASSERT_TRUE(aliceShared && bobShared);
    EXPECT_EQ(Vec(*aliceShared), shared);
    EXPECT_EQ(Vec(*bobShared), shared);
}

TEST(Crypto, X25519ReportsAnAllZeroAgreement) {
    const auto alice = ArrayFromHex<32>("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
    // u = 0 and u = 1 are points of small order: every scalar takes them to zero.
    EXPECT_FALSE(Crypto::X25519(alice, std::array<uint8_t, 32>{}).has_value());
    EXPECT_FALSE(Crypto::X25519(alice, std::array<uint8_t, 32>{1}).has_value());
}

// RFC 8439 section 2.8.2.
TEST(Crypto, ChaCha20Poly1305MatchesRfc8439) {
    const auto key = ArrayFromHex<32>("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const auto nonce = ArrayFromHex<12>("070000004041424344454647");
    const auto associatedData = FromHex("50515253c0c1c2c3c4c5c6c7");
    const auto plaintext =
        Bytes("Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
              "future, sunscreen would be it.");
    const auto expected = FromHex("d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8c"
                                  "a9671282fafb69da92728b1a71de0a9e060b29"
                                  "05d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b48"
                                  "31d7bc3ff4def08e4b7a9de576d26586cec64b"
                                  "6116"
                                  "1ae10b594f09e26a7e902ecbd0600691");
    // The sealed output is the ciphertext followed by the 16-byte tag, compared as one byte
    // string.
    const auto sealed = Crypto::ChaCha20Poly1305Encrypt(key, nonce, associatedData, plaintext);
    EXPECT_EQ(sealed, expected);
    EXPECT_EQ(Crypto::ChaCha20Poly1305Decrypt(key, nonce, associatedData, sealed), plaintext);
    auto altered = sealed;
    // Flipping the top bit of the tag's last byte must fail authentication.
    altered.back() ^= 0x80;
    EXPECT_FALSE(Crypto::ChaCha20Poly1305Decrypt(key, nonce, associatedData, altered).has_value());
    // 15 bytes is shorter than a tag alone, so decryption must refuse.
    EXPECT_FALSE(
        Crypto::ChaCha20Poly1305Decrypt(key, nonce, associatedData, std::span(sealed).first(15)).has_value());
}

// RFC 5869 appendix A.1 to A.3.
TEST(Crypto, HmacMatchesRfc4231) {
    const struct {
        std::vector<uint8_t> key, message;
        std::string_view tag, rule;
    } cases[] = {
        {std::vector<uint8_t>(20, 0x0b), Bytes("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", "4.2"},
        {Bytes("Jefe"), Bytes("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", "4.3, a key shorter than the tag"},
        {std::vector<uint8_t>(131, 0xaa), Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", "4.7, a key longer than a block"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Vec(Crypto::HmacSha256(c.key, c.message)), FromHex(c.tag)) << c.rule;
    }
}

TEST(Crypto, HkdfMatchesRfc5869) {
    const struct {
        std::vector<uint8_t> inputKey, salt, info;
        std::string_view output, rule;
    } cases[] = {
        {std::vector<uint8_t>(22, 0x0b), Range(0x00, 13), Range(0xf0, 10),
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865", "A.1"},
        {Range(0x00, 80), Range(0x60, 80), Range(0xb0, 80),
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3"
         "275600c2f09b8"
         "367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87",
         "A.2, longer inputs and three blocks"},
        {std::vector<uint8_t>(22, 0x0b),
         {},
         {},
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8",
         "A.3, empty salt and info"},
    };
    for (const auto& c : cases) {
        // The buffer's size sets how much HKDF produces; A.2 asks for 82 bytes, three 32-byte
        // blocks with the last one cut short.
        std::vector<uint8_t> output(c.output.size() / 2);
        Crypto::HkdfSha256(c.inputKey, c.salt, c.info, output);
        EXPECT_EQ(output, FromHex(c.output)) << c.rule;
    }
    // HKDF-SHA256 yields at most 255 blocks of 32 bytes, that is 8160 bytes, so asking for one
    // byte more must throw.
    std::vector<uint8_t> tooLong(255 * 32 + 1);
    EXPECT_THROW(Crypto::HkdfSha256(Bytes("key"), {}, {}, tooLong), std::invalid_argument);
}

TEST(Crypto, EdwardsToMontgomeryAgreesOnBothSides) {
    // u = (1 + y) / (1 - y) mod p for the RFC 8032 key, computed with Python integers.
    const PublicKey rfcKey(FromHex(Rfc8032Public));
    EXPECT_EQ(Vec(Crypto::EdPublicToX25519(rfcKey)),
              FromHex("d85e07ec22b0ad881537c2f44d662d1a143cf830c57aca4305d85c7a90f6b62e"));
    for (int i = 0; i < 50; ++i) {
        std::array<uint8_t, 32> seed;
        Crypto::RandomBytes(seed);
        const KeyPair pair(seed);
        const auto scalar = Crypto::EdSecretToX25519(pair.Secret());
        // The converted scalar is clamped: its three low bits are cleared, and in the last byte
        // the top bit is clear and the next bit is set.
        EXPECT_EQ(scalar.Data()[0] & 0x07, 0);
        EXPECT_EQ(scalar.Data()[31] & 0xC0, 0x40);
        // The converted Ed25519 public key must equal the X25519 public value of the converted
        // secret, so both halves of a pair map consistently.
        EXPECT_EQ(Crypto::EdPublicToX25519(pair.Public()), Crypto::X25519Base(scalar.Span()));
    }
}

// The recipient and the stranger hold different key pairs from two RFC seeds; the same associated
// data is given to Seal and Open.
class Sealing : public ::testing::Test {
protected:
    const KeyPair recipient{FromHex(Rfc8032Seed)};
    const KeyPair stranger{FromHex(Rfc8032Vectors[1].seed)};
    const std::vector<uint8_t> associatedData = Bytes("header and hop");
    const std::vector<uint8_t> plaintext = Bytes("A disk for you.");

    // Runs Open and returns an empty string if it succeeds. Otherwise it checks the exception's
    // code, which is CannotOpen unless the caller names another, and returns the message.
    static std::string OpenFailure(const KeyPair& pair, std::span<const uint8_t> associatedData,
                                   std::span<const uint8_t> sealed,
                                   int expectedCode = ErrorCode::CannotOpen) {
        try {
            Crypto::Open(pair, associatedData, sealed);
            return "";
        } catch (const TessarineException& error) {
            EXPECT_EQ(error.Code(), expectedCode);
            return error.what();
        }
    }
};

// Written by an independent implementation (Python's cryptography package) from the layout: the
// ephemeral value 01 02 … 20, the HKDF salt E | r, the label, an all-zero nonce.
TEST_F(Sealing, OpensAPayloadSealedByAnotherProgram) {
    const auto sealed =
        FromHex("07a37cbc142093c8b755dc1b10e86cb426374ad16aa853ed0bdfc0b2b86d1c7c84a200560c205504681a7f"
                "ef03c416de990c93a6fe09e84711304707d27929");
    EXPECT_EQ(Crypto::Open(recipient, associatedData, sealed), plaintext);
}

TEST_F(Sealing, EmptyPlaintextIs48Bytes) {
    const auto sealed = Crypto::Seal(recipient.Public(), associatedData, {});
    // With nothing to seal, the output is just the 32-byte ephemeral value plus the 16-byte tag.
    EXPECT_EQ(sealed.size(), 48u);
    EXPECT_TRUE(Crypto::Open(recipient, associatedData, sealed).empty());
}

TEST_F(Sealing, TwoSealsDifferAndBothOpen) {
    const auto first = Crypto::Seal(recipient.Public(), associatedData, plaintext);
    const auto second = Crypto::Seal(recipient.Public(), associatedData, plaintext);
    EXPECT_EQ(first.size(), plaintext.size() + 48);
    // Seal is not deterministic: the same plaintext sealed twice gives different bytes, each with
    // 48 bytes of overhead.
    EXPECT_NE(first, second);
    EXPECT_EQ(Crypto::Open(recipient, associatedData, first), plaintext);
    EXPECT_EQ(Crypto::Open(recipient, associatedData, second), plaintext);
}

TEST_F(Sealing, AnyChangeOrAnotherKeyFailsToOpen) {
    const auto sealed = Crypto::Seal(recipient.Public(), associatedData, plaintext);
    constexpr std::string_view altered = "This key cannot open the disk, or the file was altered.";
    EXPECT_EQ(OpenFailure(stranger, associatedData, sealed), altered) << "another key pair";
    auto otherData = associatedData;
    otherData[0] ^= 0x01;
    EXPECT_EQ(OpenFailure(recipient, otherData, sealed), altered) << "associated data";
    const struct {
        size_t offset;
        std::string_view region;
    } flips[] = {{0, "ephemeral value, first byte"},    {31, "ephemeral value, last byte"},
                 {32, "ciphertext, first byte"},        {32 + plaintext.size() - 1, "ciphertext, last byte"},
                 {32 + plaintext.size(), "tag, first"}, {sealed.size() - 1, "tag, last byte"}};
    // Flips the first and last byte of each region: the ephemeral value, the ciphertext and the
    // tag. This 15-byte plaintext puts the tag at 32 + 15 = 47 and the last byte at 62.
    for (const auto& flip : flips) {
        auto changed = sealed;
        changed[flip.offset] ^= 0x01;
        EXPECT_EQ(OpenFailure(recipient, associatedData, changed), altered) << flip.region;
    }
}

TEST_F(Sealing, AnEphemeralValueOfSmallOrderCannotOpen) {
    auto sealed = Crypto::Seal(recipient.Public(), associatedData, plaintext);
    // Zeroing the first 32 bytes makes the ephemeral value u = 0, a point of small order. This
    // must give a shorter message than a failed tag check does.
    std::fill(sealed.begin(), sealed.begin() + 32, 0);
    EXPECT_EQ(OpenFailure(recipient, associatedData, sealed), "This key cannot open the disk.");
}

TEST_F(Sealing, APayloadUnder48BytesIsTooShort) {
    const auto sealed = Crypto::Seal(recipient.Public(), associatedData, {});
    // 47 bytes is one short of the empty-plaintext size, and an empty span is the extreme case;
    // both are Malformed rather than CannotOpen.
    EXPECT_EQ(OpenFailure(recipient, associatedData, std::span(sealed).first(47), ErrorCode::Malformed),
              "Sealed payload is too short.");
    EXPECT_EQ(OpenFailure(recipient, associatedData, {}, ErrorCode::Malformed),
              "Sealed payload is too short.");
}

// Outputs from Python's cryptography 48.0.0 (OpenSSL's Argon2id, lanes = 1), which also reproduces
// the reference implementation's own test vector (password "password", salt "somesalt", t = 2,
// m = 65536 KiB: 09316115…913cf7); that vector's 8-byte salt is shorter than the 16 bytes taken here.
TEST(Crypto, Argon2idMatchesAnIndependentImplementation) {
    const struct {
        std::vector<uint8_t> password;
        std::string_view salt;
        int32_t memoryKiB, iterations;
        std::string_view output;
    } cases[] = {
        {Bytes("password"), "somesaltsomesalt", 32768, 1,
         "0af41b418c3410491931c098f149856ace746d4df34ab221773a2279b8d50da0"},
        {Range(0, 176), "0123456789abcdef", 8, 1,
         "1168d7b8bb1537b6783580e6c10e588845fddbbaaa83116df74091080a5f9018"},
        {{},
         std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16),
         64,
         3,
         "cad6d57ebb68558f052c23c146a80af7"},
    };
    for (const auto& c : cases) {
        // Views each salt's 16 characters as bytes; every salt literal is exactly 16 long,
        // including the zero-byte one built with an explicit length.
        const auto salt = std::span<const uint8_t, 16>(reinterpret_cast<const uint8_t*>(c.salt.data()), 16);
        EXPECT_EQ(Crypto::Argon2id(c.password, salt, c.memoryKiB, c.iterations, c.output.size() / 2),
                  FromHex(c.output));
    }
}

TEST(Crypto, Argon2idRefusesParametersItCannotRun) {
    const std::array<uint8_t, 16> salt{};
    // Memory under 8 KiB, negative memory, zero passes and an output under 16 bytes each throw.
    EXPECT_THROW(Crypto::Argon2id({}, salt, 7, 1, 32), std::invalid_argument);
    EXPECT_THROW(Crypto::Argon2id({}, salt, -1, 1, 32), std::invalid_argument);
    EXPECT_THROW(Crypto::Argon2id({}, salt, 8, 0, 32), std::invalid_argument);
    EXPECT_THROW(Crypto::Argon2id({}, salt, 8, 1, 15), std::invalid_argument);
}

// Returns the process's virtual size in bytes, from the kB figure on the VmSize line of
// /proc/self/status, or 0 if that line cannot be read.
long AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmSize:") {
            long kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

// Runs in a child process: caps the address space 128 MiB above what is in use and asks for 1 GiB.
[[noreturn]] void HashBeyondTheAddressSpaceCap() {
    // Caps the address space 128 MiB above current use; a 1 << 20 KiB (1 GiB) hash cannot fit
    // under the cap.
    const rlim_t limit = static_cast<rlim_t>(AddressSpaceInUse()) + (128L << 20);
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    const std::array<uint8_t, 16> salt{};
    try {
        Crypto::Argon2id({}, salt, 1 << 20, 1, 32);
    } catch (const std::bad_alloc&) {
        // 0 tells the parent that bad_alloc was raised; 1 means the hash ran without failing.
        std::_Exit(0);
    }
    std::_Exit(1);
}

// When the memory cannot be had, the hash raises instead of handing back a buffer that could read
// as a stamp with many leading zero bits.
TEST(Crypto, Argon2idRaisesWhenMemoryRunsOut) {
    // The cap is set only in the death-test child, so the process running the other tests is not
    // limited.
    EXPECT_EXIT(HashBeyondTheAddressSpaceCap(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Tessarine
