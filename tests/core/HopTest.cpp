/*
 * Checks the 240-byte hop record: the sender key at offset 32, the recipient key at 64, an 8-byte
 * nonce at 168, and from 176 the sender's 64-byte signature over the first 176 bytes. Hop::Create
 * stamps the record under the given StampParams, reporting attempts through a callback and
 * stopping on a stop token, then signs it. The tests round-trip records through ToBytes and Parse,
 * flip every byte, feed wrong sizes and invalid keys, and read shared records from several threads
 * at once.
 */
#include "core/Hop.h"

#include "RecordTestSupport.h"
#include "core/Genesis.h"
#include "core/Label.h"
#include "core/RecordFields.h"

#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace Tessarine {
namespace {

using namespace TestData;

// Cheap stamp settings: 8 KiB of memory, one iteration and 2 difficulty bits keep each Create fast
// while still exercising CheckStamp.
constexpr StampParams Quick{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 2};

// A hash with every byte set to value, so each field's source is easy to recognise when it is read
// back.
Hash Filled(uint8_t value) {
    Hash hash;
    hash.fill(value);
    return hash;
}

// Each call uses the same keys and hashes and only the time can change, so tests can compare hops
// that differ in one field.
Hop MakeHop(int64_t time = 1'700'000'000) {
    return Hop::Create(TestKey(1), TestKey(2).Public(), Filled(0xA1), Filled(0xC2), Filled(0x1B), time, Quick);
}

TEST(Hop, CreateFillsStampsAndSigns) {
    const KeyPair sender = TestKey(1);
    const PublicKey recipient = TestKey(2).Public();
    uint64_t lastReport = 0;
    const Hop hop = Hop::Create(sender, recipient, Filled(0xA1), Filled(0xC2), Filled(0x1B), 1'700'000'000, Quick, {},
                                [&](uint64_t attempts) { lastReport = attempts; });
    EXPECT_EQ(hop.PreviousHash(), Filled(0xA1));
    EXPECT_EQ(hop.From(), sender.Public());
    EXPECT_EQ(hop.To(), recipient);
    EXPECT_EQ(hop.ContentsHash(), Filled(0xC2));
    EXPECT_EQ(hop.LabelHash(), Filled(0x1B));
    EXPECT_EQ(hop.Time(), 1'700'000'000);
    // lastReport stays 0 unless the callback ran, so this shows Create reported its progress at
    // least once.
    EXPECT_GE(lastReport, 1u);
    EXPECT_TRUE(hop.CheckStamp(Quick));
    EXPECT_TRUE(hop.VerifySignature());
    EXPECT_EQ(hop.Hash(), Crypto::Sha256(hop.Bytes()));

    const auto bytes = hop.Bytes();
    // The nonce sits at bytes 168 to 175 and is read back through RecordFields, so both sides use
    // the same byte order.
    EXPECT_EQ(RecordFields::ReadUInt64(bytes.subspan<168, 8>()), hop.Nonce());
    EXPECT_TRUE(std::equal(sender.Public().Bytes().begin(), sender.Public().Bytes().end(), bytes.begin() + 32));
    EXPECT_TRUE(std::equal(recipient.Bytes().begin(), recipient.Bytes().end(), bytes.begin() + 64));
    // The signature from byte 176 covers the first 176 bytes, nonce included, so the nonce must be
    // settled before the signature is made.
    EXPECT_TRUE(SignedOver(sender.Public().Bytes(), bytes.subspan(176), "tessarine/hop/v1", {bytes.first(176)}));
    const auto message = hop.SignedMessage();
    // 193 is the 176 signed bytes plus 17 bytes ahead of them, which is why the record starts at
    // message offset 17.
    EXPECT_EQ(message.size(), 193u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 176, message.begin() + 17));
}

TEST(Hop, RoundTripsThroughItsBytes) {
    const Hop made = MakeHop();
    const Hop parsed = Hop::Parse(made.ToBytes());
    EXPECT_TRUE(parsed.SameBytes(made));
    EXPECT_EQ(parsed.From(), made.From());
    EXPECT_EQ(parsed.To(), made.To());
    EXPECT_EQ(parsed.Time(), made.Time());
    EXPECT_EQ(parsed.Nonce(), made.Nonce());
    EXPECT_EQ(parsed.Hash(), made.Hash());
    EXPECT_TRUE(parsed.VerifySignature());
    // Two hops made from identical inputs must not match byte for byte, so Create's output is not
    // fixed by its arguments alone.
    EXPECT_FALSE(parsed.SameBytes(MakeHop()));
}

TEST(Hop, TimesKeepTheirSign) {
    for (const int64_t time : {int64_t{-1}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
        // The int64 minimum and maximum and -1 must all survive the trip, so the time field keeps
        // the full signed 64-bit range.
        EXPECT_EQ(Hop::Parse(MakeHop(time).ToBytes()).Time(), time);
    }
}

TEST(Hop, CancelledCreationMakesNoHop) {
    std::stop_source stop;
    // The stop is requested before Create starts, so it must throw OperationCancelled before any
    // progress report and produce no hop.
    stop.request_stop();
    int reports = 0;
    EXPECT_THROW(Hop::Create(TestKey(1), TestKey(2).Public(), Filled(0), Filled(0), Filled(0), 0, Quick,
                             stop.get_token(), [&](uint64_t) { ++reports; }),
                 OperationCancelled);
    EXPECT_EQ(reports, 0);
}

TEST(Hop, AnyChangedByteIsCaught) {
    const Hop hop = MakeHop();
    for (size_t i = 0; i < Hop::Size; ++i) {
        auto changed = hop.ToBytes();
        changed[i] ^= 0x20;
        const auto refusal = RefusalOf([&] {
            const Hop parsed = Hop::Parse(changed);
            EXPECT_FALSE(parsed.VerifySignature()) << "byte " << i;
            // Flips at SignedSize and beyond land in the signature, which must leave the stamp
            // valid because the stamp does not cover it.
            if (i >= Hop::SignedSize) {
                EXPECT_TRUE(parsed.CheckStamp(Quick)) << "the stamp does not cover the signature";
            }
        });
        // Only the sender and recipient keys, bytes 32 to 95, may make Parse refuse; every other
        // flip must parse and then fail verification.
        if (refusal) {
            EXPECT_TRUE(i >= 32 && i < 96) << "only the two keys can make the record unreadable, not byte " << i;
            EXPECT_EQ(*refusal, (Refusal{ErrorCode::Malformed, "A hop names an invalid key."}));
        }
    }
}

TEST(Hop, RefusesWhatIsNotAHopRecord) {
    // Besides wrong sizes, the cases include exactly 176 bytes, the signed part without its
    // signature, and good records with the sender at 32 or the recipient at 64 replaced.
    const auto good = MakeHop().ToBytes();
    const auto invalidPoint = FromHex(PinnedInvalidPoint);
    const Refusal wrongSize{ErrorCode::Malformed, "A hop record is 240 bytes."};
    const Refusal invalidKey{ErrorCode::Malformed, "A hop names an invalid key."};
    const struct Case {
        const char* rule;
        std::vector<uint8_t> bytes;
        Refusal refusal;
    } cases[] = {
        {"nothing", {}, wrongSize},
        {"one byte short", std::vector<uint8_t>(good.begin(), good.end() - 1), wrongSize},
        {"one byte over", Overwritten(std::vector<uint8_t>(241), 0, good), wrongSize},
        {"the signed bytes only", std::vector<uint8_t>(good.begin(), good.begin() + 176), wrongSize},
        {"sender outside the prime-order subgroup", Overwritten(good, 32, invalidPoint), invalidKey},
        {"recipient outside the prime-order subgroup", Overwritten(good, 64, invalidPoint), invalidKey},
        {"recipient of small order", Overwritten(good, 64, NeutralElement()), invalidKey},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RefusalOf([&] { Hop::Parse(c.bytes); }), c.refusal) << c.rule;
    }
}

// The stamping race reads one disk's records from every worker at once; run under the thread
// sanitizer this shows the hashes need no lock.
TEST(Records, ReadFromManyThreadsAtOnce) {
    const KeyPair maker = TestKey(7);
    const Genesis genesis = Genesis::Create(maker, 1'700'000'000);
    const Label label = Label::Create(maker, genesis.Hash(), genesis.Hash(), Label::BlankPixels());
    const Hop hop = Hop::Create(maker, TestKey(8).Public(), genesis.Hash(), Filled(0), label.Hash(), 1'700'000'000,
                                Quick);
    // A copy made by the copy constructor; each reader parses its bytes and compares the result
    // against the original's hash.
    const Hop copy = hop;
    std::atomic<int> agreed{0};
    {
        // The jthreads join when this block ends, so every reader has finished before agreed is
        // read below.
        std::vector<std::jthread> readers;
        for (int r = 0; r < 4; ++r) {
            readers.emplace_back([&] {
                const bool same = Hop::Parse(copy.Bytes()).Hash() == hop.Hash() &&
                                  genesis.VerifySignature() && hop.VerifySignature() && hop.CheckStamp(Quick) &&
                                  label.VerifySignature(genesis.Hash()) && label.Hash() == Label(label).Hash() &&
                                  hop.LabelHash() == label.Hash() && hop.PreviousHash() == genesis.Hash();
                // A reader adds 1 only if every check held, so the total must equal the four
                // readers.
                agreed.fetch_add(same ? 1 : 0);
            });
        }
    }
    EXPECT_EQ(agreed.load(), 4);
}

} // namespace
} // namespace Tessarine
