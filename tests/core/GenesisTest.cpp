/*
 * Checks the genesis record's 120-byte form against what peers read: the maker's 32-byte key, 16
 * bytes that differ on each creation, an 8-byte little-endian signed time and a 64-byte signature.
 * Records are built with Genesis::Create, written with ToBytes and read back with Genesis::Parse,
 * then fields, hashes and signature checks are compared. Damaged or wrongly sized input must
 * either fail VerifySignature or be refused with a Malformed refusal, which RefusalOf catches.
 */
#include "core/Genesis.h"

#include "RecordTestSupport.h"

#include <gtest/gtest.h>
#include <limits>

namespace Tessarine {
namespace {

using namespace TestData;

TEST(Genesis, RoundTripsThroughItsBytes) {
    const KeyPair maker = TestKey(1);
    const Genesis made = Genesis::Create(maker, 1'700'000'000);
    const Genesis parsed = Genesis::Parse(made.ToBytes());
    EXPECT_EQ(parsed.Maker(), maker.Public());
    EXPECT_EQ(parsed.Time(), 1'700'000'000);
    EXPECT_EQ(parsed.Hash(), made.Hash());
    // The record's hash is plain SHA-256 over all 120 bytes, signature included, so the parsed
    // copy must give the same value.
    EXPECT_EQ(made.Hash(), Crypto::Sha256(made.Bytes()));
    EXPECT_TRUE(parsed.VerifySignature());
}

TEST(Genesis, LayoutAndSignatureAreWhatPeersRead) {
    const KeyPair maker = TestKey(2);
    const Genesis genesis = Genesis::Create(maker, 0x0102030405060708);
    const auto bytes = genesis.Bytes();
    EXPECT_TRUE(std::equal(maker.Public().Bytes().begin(), maker.Public().Bytes().end(), bytes.begin()));
    const std::vector<uint8_t> time(bytes.begin() + 48, bytes.begin() + 56);
    // 0x0102030405060708 comes out lowest byte first at offsets 48 to 55, so the time is stored
    // little-endian.
    EXPECT_EQ(time, (std::vector<uint8_t>{8, 7, 6, 5, 4, 3, 2, 1}));
    // The last 64 bytes are the maker's signature over the domain text followed by the first 56
    // record bytes.
    EXPECT_TRUE(SignedOver(maker.Public().Bytes(), bytes.subspan(56), "tessarine/genesis/v1", {bytes.first(56)}));
    const auto message = genesis.SignedMessage();
    // 77 bytes is the 56 signed record bytes plus 21 bytes ahead of them; checking with
    // libsodium's detached verify shows the message verifies with that library alone.
    EXPECT_EQ(message.size(), 77u);
    EXPECT_TRUE(crypto_sign_verify_detached(bytes.subspan(56).data(), message.data(), message.size(),
                                            maker.Public().Bytes().data()) == 0);
}

TEST(Genesis, EveryDiskIsUnique) {
    const KeyPair maker = TestKey(3);
    const Genesis first = Genesis::Create(maker, 1'700'000'000);
    const Genesis second = Genesis::Create(maker, 1'700'000'000);
    EXPECT_NE(first.Hash(), second.Hash());
    // Two records with the same maker and time must differ in bytes 32 to 47, which keeps each
    // disk's hash distinct.
    EXPECT_FALSE(std::equal(first.Bytes().begin() + 32, first.Bytes().begin() + 48, second.Bytes().begin() + 32));
}

TEST(Genesis, TimesKeepTheirSign) {
    const KeyPair maker = TestKey(4);
    for (const int64_t time : {int64_t{-1}, int64_t{-86'400}, std::numeric_limits<int64_t>::min(),
                               std::numeric_limits<int64_t>::max(), int64_t{0}}) {
        EXPECT_EQ(Genesis::Parse(Genesis::Create(maker, time).ToBytes()).Time(), time);
    }
    const Genesis beforeEpoch = Genesis::Create(maker, -1);
    const auto bytes = beforeEpoch.Bytes();
    // -1 in two's complement is eight 0xFF bytes, which shows the time is stored as a signed
    // value.
    EXPECT_TRUE(std::all_of(bytes.begin() + 48, bytes.begin() + 56, [](uint8_t b) { return b == 0xFF; }));
}

TEST(Genesis, AnyChangedByteIsCaught) {
    const Genesis genesis = Genesis::Create(TestKey(5), 1'700'000'000);
    for (size_t i = 0; i < Genesis::Size; ++i) {
        auto changed = genesis.ToBytes();
        // Bit 0x20 of each byte is flipped in turn; wherever it lands, the signature must no
        // longer verify.
        changed[i] ^= 0x20;
        const auto refusal = RefusalOf([&] {
            EXPECT_FALSE(Genesis::Parse(changed).VerifySignature()) << "byte " << i;
        });
        // Parse may refuse only when the flip lands in the maker key, bytes 0 to 31, and turns it
        // into an invalid point.
        if (refusal) {
            EXPECT_LT(i, 32u) << "only the maker key can make the record unreadable";
            EXPECT_EQ(*refusal, (Refusal{ErrorCode::Malformed, "The genesis record names an invalid maker key."}));
        }
    }
}

TEST(Genesis, RefusesWhatIsNotAGenesisRecord) {
    const auto good = Genesis::Create(TestKey(6), 1'700'000'000).ToBytes();
    const Refusal wrongSize{ErrorCode::Malformed, "A genesis record is 120 bytes."};
    const Refusal invalidMaker{ErrorCode::Malformed, "The genesis record names an invalid maker key."};
    // Sizes of 0, 119, 121 and 240 bytes, a hop's size, all fail the size check; the two key cases
    // keep 120 bytes and replace only the maker key at offset 0.
    const struct Case {
        const char* rule;
        std::vector<uint8_t> bytes;
        Refusal refusal;
    } cases[] = {
        {"nothing", {}, wrongSize},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), wrongSize},
        {"one byte over", Overwritten(std::vector<uint8_t>(121), 0, good), wrongSize},
        {"a hop's size", std::vector<uint8_t>(240), wrongSize},
        {"maker outside the prime-order subgroup", Overwritten(good, 0, FromHex(PinnedInvalidPoint)), invalidMaker},
        {"maker of small order", Overwritten(good, 0, NeutralElement()), invalidMaker},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RefusalOf([&] { Genesis::Parse(c.bytes); }), c.refusal) << c.rule;
    }
}

} // namespace
} // namespace Tessarine
