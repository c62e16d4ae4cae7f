/*
 * Exercises Disk from creation through relabelling, verification of its chain of hops, the custody
 * list, and writing and reading its byte body. From the offsets used here, the body is a 120-byte
 * genesis, a 4-byte little-endian hop count, 240 bytes per hop, then the label, then the volume.
 * Each failure case expects the exact Refusal code and message, and verification must name the
 * fault that a hop-by-hop check would meet first. Long chains are verified and read on several
 * threads, and both operations honour a stop token requested before they start.
 */
#include "core/Disk.h"

#include "DiskTestSupport.h"
#include "core/KeyPair.h"
#include "tests/support/LongChain.h"

#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <map>
#include <stop_token>

namespace Tessarine {
namespace {

using namespace TestData;

// Three fixed keys; Ann makes every disk that NewDisk returns.
const KeyPair Ann = TestKey(1);
const KeyPair Ben = TestKey(2);
const KeyPair Cat = TestKey(3);

// Empty pixels give the blank label, and the time is fixed so that custody entries can be compared
// exactly.
Disk NewDisk() { return Disk::Create(Ann, {}, 1'700'000'000); }

// Copies the bytes and flips the lowest bit of one; at must be in range because operator[] does no
// check.
std::vector<uint8_t> Flipped(std::span<const uint8_t> bytes, size_t at) {
    std::vector<uint8_t> changed(bytes.begin(), bytes.end());
    changed[at] ^= 0x01;
    return changed;
}

// Returns the refusal from reading body with the given limit, or nullopt. The source is local, so
// any bytes left unread are not seen here.
std::optional<Refusal> ReadRefusal(std::span<const uint8_t> body, int32_t maxHops) {
    return RefusalOf([&] {
        SpanSource source(body);
        Disk::Read(source, maxHops);
    });
}

TEST(Disk, NewDiskIsHeldByItsMaker) {
    const Disk disk = NewDisk();
    EXPECT_EQ(disk.Holder(), Ann.Public());
    // With no hops the head is the genesis itself, and LabelSetAt 0 names the genesis as the point
    // where the label was set.
    EXPECT_EQ(disk.Head(), disk.Id());
    EXPECT_EQ(disk.Id(), Crypto::Sha256(disk.Genesis().Bytes()));
    EXPECT_EQ(disk.LabelSetAt(), 0);
    EXPECT_EQ(disk.Custody(),
              (std::vector<CustodyEntry>{{Ann.Public(), 1'700'000'000, std::nullopt, std::nullopt, std::nullopt}}));
    EXPECT_TRUE(std::ranges::equal(disk.Label().Pixels(), Label::BlankPixels()));
    EXPECT_EQ(disk.Volume().Hash(), Volume::EmptyHash());
    // A disk with no hops has no hop stamps, so every stamp mode passes, including the default
    // parameters on the line below.
    for (const auto check : {StampCheck::All, StampCheck::Latest, StampCheck::None}) {
        EXPECT_NO_THROW(disk.Verify({.Stamp = QuickStamp, .Stamps = check}));
    }
    EXPECT_NO_THROW(disk.Verify());
}

TEST(Disk, CreateTakesPixelsOfOneSizeOnly) {
    const Disk labelled = Disk::Create(Ann, Pixels(0x42));
    EXPECT_TRUE(std::ranges::equal(labelled.Label().Pixels(), Pixels(0x42)));
    // Create without a time uses the system clock; five seconds of slack covers a slow test run.
    EXPECT_NEAR(static_cast<double>(labelled.Genesis().Time()),
                static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count()),
                5.0);
    // Only exactly PixelsSize bytes, or none for the blank label, are accepted.
    const std::vector<uint8_t> oneShort(Label::PixelsSize - 1);
    EXPECT_EQ(RefusalOf([&] { Disk::Create(Ann, oneShort); })->code, ErrorCode::BadLabel);
}

TEST(Disk, OnlyTheHolderRelabels) {
    // Ann hands to Ben, and Ben hands to Cat, so only Cat holds the disk.
    Disk disk = Handed(Handed(NewDisk(), Ann, Ben.Public()), Ben, Cat.Public());
    const auto before = disk.Label().Hash();
    const Refusal notHolder{ErrorCode::NotHolder,
                            "Only the current holder can do that. This disk's chain ends at a different key."};
    EXPECT_EQ(RefusalOf([&] { disk.SetLabel(Ann, Pixels(1)); }), notHolder) << "the maker";
    EXPECT_EQ(RefusalOf([&] { disk.SetLabel(Ben, Pixels(1)); }), notHolder) << "an earlier holder";
    EXPECT_EQ(RefusalOf([&] { disk.RequireHolder(Ben); }), notHolder);
    // SetLabel refuses empty pixels, even though Create takes them as the blank label.
    EXPECT_EQ(RefusalOf([&] { disk.SetLabel(Cat, {}); })->code, ErrorCode::BadLabel) << "no blank label here";
    // Refused calls leave the label exactly as it was.
    EXPECT_EQ(disk.Label().Hash(), before);

    // SetLabel returns the disk's own label, which records its setter and the head at that moment;
    // two hops put LabelSetAt at 2.
    const Label& label = disk.SetLabel(Cat, Pixels(9));
    EXPECT_EQ(&label, &disk.Label());
    EXPECT_EQ(label.Setter(), Cat.Public());
    EXPECT_EQ(label.SetAt(), disk.Head());
    EXPECT_EQ(disk.LabelSetAt(), 2);
    EXPECT_NO_THROW(disk.Verify(QuickVerify));
}

TEST(Disk, VerifyNamesTheFirstFault) {
    const Disk made = NewDisk();
    const Disk atBen = Handed(made, Ann, Ben.Public());
    const Hop& hop1 = atBen.Hops()[0];
    // Flips one bit of a hop's bytes and parses them again, so a single field is damaged while the
    // rest stays intact.
    const auto malformedHop = [](const Hop& hop, size_t at) { return Hop::Parse(Flipped(hop.Bytes(), at)); };

    // Ben relabels after hop 1; a hop 2 that carries the older label breaks the label's promise.
    Disk relabelled = atBen;
    // Copied before the relabel, so staleLabelHop can carry the hash of the label Ben replaced.
    const Label oldLabel = relabelled.Label();
    relabelled.SetLabel(Ben, Pixels(5));
    const Hop staleLabelHop = Hop::Create(Ben, Cat.Public(), relabelled.Head(), relabelled.Volume().Hash(),
                                          oldLabel.Hash(), 1'700'000'200, QuickStamp);

    const struct Case {
        const char* rule;
        std::function<Disk()> make;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"a chain of two hops", [&] { return Handed(atBen, Ben, Cat.Public()); }, std::nullopt},
        {"maker's signature",
         [&] { return Disk(Genesis::Parse(Flipped(made.Genesis().Bytes(), 100)), {}, made.Label(), made.Volume()); },
         Refusal{ErrorCode::BadSignature, "The maker's signature on the disk is not valid."}},
        {"a hop chained to the wrong record",
         [&] {
             // The hop names the genesis as its previous record instead of hop 1, so hop 2 breaks
             // the link.
             return WithHops(atBen, {hop1, Hop::Create(Ben, Cat.Public(), atBen.Id(), atBen.Volume().Hash(),
                                                       atBen.Label().Hash(), 0, QuickStamp)});
         },
         Refusal{ErrorCode::BrokenChain, "Hop 2 does not follow from the one before it."}},
        {"a second hop sent by the first hop's sender", [&] { return Handed(atBen, Ann, Cat.Public()); },
         Refusal{ErrorCode::BrokenChain, "Hop 2 is signed by a key that was not holding the disk."}},
        {"a hop's signature", [&] { return WithHops(made, {malformedHop(hop1, 200)}); },
         Refusal{ErrorCode::BadSignature, "The signature on hop 1 is not valid."}},
        {"the previous hash is checked before the signature",
         [&] {
             auto bytes = Flipped(hop1.Bytes(), 200);
             // Byte 0 lies in the previous-hash field and byte 200 in the signature, so this hop
             // has two faults, and the expected BrokenChain shows which one is checked first.
             bytes[0] ^= 0x80;
             return WithHops(made, {Hop::Parse(bytes)});
         },
         Refusal{ErrorCode::BrokenChain, "Hop 1 does not follow from the one before it."}},
        {"a hop's stamp", [&] { return WithHop(made, UnstampedHopFrom(made, Ann, Ben.Public())); },
         Refusal{ErrorCode::NotStamped, "Hop 1 is not stamped."}},
        {"a label set at no point of the chain",
         [&] {
             Hash elsewhere;
             // Fills a hash that no record in this chain has, so the label's point of setting is
             // found nowhere.
             elsewhere.fill(0x5A);
             return Disk(made.Genesis(), {}, Label::Create(Ann, made.Id(), elsewhere, Pixels(1)), made.Volume());
         },
         Refusal{ErrorCode::BadLabel, "The label was not set at any point in this disk's history."}},
        {"a label signed for another disk",
         [&] {
             const Disk other = NewDisk();
             // The label is signed for another disk's id, so checking it against this disk's id
             // fails the signature.
             return Disk(made.Genesis(), {}, Label::Create(Ann, other.Id(), made.Id(), Pixels(1)), made.Volume());
         },
         Refusal{ErrorCode::BadSignature, "The signature on the label is not valid."}},
        {"a label set by the maker after handing the disk on",
         [&] { return Disk(made.Genesis(), {hop1}, Label::Create(Ann, made.Id(), hop1.Hash(), Pixels(1)), made.Volume()); },
         Refusal{ErrorCode::BadLabel, "The label is signed by a key that was not holding the disk at the time."}},
        {"a label set by the recipient at the genesis",
         [&] { return Disk(made.Genesis(), {}, Label::Create(Ben, made.Id(), made.Id(), Pixels(1)), made.Volume()); },
         Refusal{ErrorCode::BadLabel, "The label is signed by a key that was not holding the disk at the time."}},
        {"a later hop carrying an older label", [&] { return WithHop(relabelled, staleLabelHop); },
         Refusal{ErrorCode::BadLabel,
                 "The label claims to be untouched since it was set, but hop 2 carried a different one."}},
        {"a label changed without a new signature",
         [&] { return Disk(made.Genesis(), {hop1}, Label::Create(Ann, made.Id(), made.Id(), Pixels(2)), made.Volume()); },
         Refusal{ErrorCode::BadLabel,
                 "The label claims to be untouched since it was set, but hop 1 carried a different one."}},
    };
    for (const auto& c : cases) {
        const Disk disk = c.make();
        EXPECT_EQ(RefusalOf([&] { disk.Verify(QuickVerify); }), c.refusal) << c.rule;
    }
}

// A chain long enough to be checked in stretches on several threads reports the fault a check hop by
// hop meets first, whichever stretch finds which fault first.
TEST(Disk, VerifyOfALongChainNamesTheFirstFaultInChainOrder) {
    using Testing::HopFault;
    // Map keys are zero-based hop indices and messages use one-based numbers, so index 1,199 is
    // reported as hop 1200.
    constexpr size_t Length = 1'500;
    // A stamp no hash reaches: only the stamps a check computes can fail it.
    constexpr StampParams Unreachable{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 256};
    // Checks the stamp of the last hop only; with Unreachable, that one computed stamp is bound to
    // fail.
    const VerifyOptions latest{.Stamp = Unreachable, .Stamps = StampCheck::Latest};
    const struct Case {
        const char* rule;
        std::map<size_t, HopFault> faults;
        VerifyOptions options;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"a sound chain", {}, VerifyOptions::Stored, std::nullopt},
        {"one bad signature late in the chain",
         {{1'199, HopFault::BadSignature}},
         VerifyOptions::Stored,
         Refusal{ErrorCode::BadSignature, "The signature on hop 1200 is not valid."}},
        {"of two bad signatures, the earlier",
         {{299, HopFault::BadSignature}, {1'399, HopFault::BadSignature}},
         VerifyOptions::Stored,
         Refusal{ErrorCode::BadSignature, "The signature on hop 300 is not valid."}},
        {"a broken link before a bad signature",
         {{599, HopFault::NotFollowing}, {1'099, HopFault::BadSignature}},
         VerifyOptions::Stored,
         Refusal{ErrorCode::BrokenChain, "Hop 600 does not follow from the one before it."}},
        {"a bad signature before a broken link",
         {{599, HopFault::BadSignature}, {1'099, HopFault::NotFollowing}},
         VerifyOptions::Stored,
         Refusal{ErrorCode::BadSignature, "The signature on hop 600 is not valid."}},
        {"a bad signature on the hop right before a sender who did not hold the disk",
         {{1'000, HopFault::BadSignature}, {1'001, HopFault::NotHolding}},
         VerifyOptions::Stored,
         Refusal{ErrorCode::BadSignature, "The signature on hop 1001 is not valid."}},
        {"a sender who did not hold the disk, before a bad signature",
         {{0, HopFault::NotHolding}, {1, HopFault::BadSignature}},
         VerifyOptions::Stored,
         Refusal{ErrorCode::BrokenChain, "Hop 1 is signed by a key that was not holding the disk."}},
        {"the last hop sent by someone else",
         {{Length - 1, HopFault::NotHolding}},
         VerifyOptions::Stored,
         Refusal{ErrorCode::BrokenChain, "Hop 1500 is signed by a key that was not holding the disk."}},
        {"latest: only the last stamp is computed", {}, latest,
         Refusal{ErrorCode::NotStamped, "Hop 1500 is not stamped."}},
        {"latest: the last hop's signature comes before its stamp",
         {{Length - 1, HopFault::BadSignature}},
         latest,
         Refusal{ErrorCode::BadSignature, "The signature on hop 1500 is not valid."}},
        {"latest: an earlier bad signature comes before the last stamp",
         {{700, HopFault::BadSignature}},
         latest,
         Refusal{ErrorCode::BadSignature, "The signature on hop 701 is not valid."}},
    };
    // Each case builds its own 1,500-hop disk, so the faults of one case never leak into another.
    for (const auto& c : cases) {
        const Disk disk = Testing::HandedOn(NewDisk(), Length, Testing::Alternating(Ann, Ben), c.faults);
        EXPECT_EQ(RefusalOf([&] { disk.Verify(c.options); }), c.refusal) << c.rule;
    }

    const Disk sound = Testing::HandedOn(NewDisk(), Length, Testing::Alternating(Ann, Ben));
    std::stop_source stop;
    // The stop is requested before Verify begins, so Verify must throw OperationCancelled rather
    // than return a result.
    stop.request_stop();
    EXPECT_THROW(sound.Verify(VerifyOptions::Stored, stop.get_token()), OperationCancelled);
}

TEST(Disk, StampCheckChoosesTheHops) {
    const Disk made = NewDisk();
    // Hop 1 is unstamped, hop 2 from Ben is stamped properly, and hop 3 is unstamped again.
    const Disk unstampedFirst = WithHop(made, UnstampedHopFrom(made, Ann, Ben.Public()));
    const Disk goodLast = Handed(unstampedFirst, Ben, Cat.Public());
    const Disk unstampedLast = WithHop(goodLast, UnstampedHopFrom(goodLast, Cat, Ann.Public()));
    const Refusal hop1{ErrorCode::NotStamped, "Hop 1 is not stamped."};
    const Refusal hop3{ErrorCode::NotStamped, "Hop 3 is not stamped."};
    // Argon2id refuses zero memory, so any stamp computed with it would throw.
    constexpr StampParams neverComputed{.MemoryKiB = 0, .Iterations = 0, .DifficultyBits = 1};
    const struct Case {
        const char* rule;
        const Disk& disk;
        VerifyOptions options;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"latest: a bad first stamp is not looked at", goodLast, {QuickStamp, StampCheck::Latest}, std::nullopt},
        {"all: the bad first stamp", goodLast, {QuickStamp, StampCheck::All}, hop1},
        {"latest: a bad last stamp", unstampedLast, {QuickStamp, StampCheck::Latest}, hop3},
        {"none", unstampedLast, {QuickStamp, StampCheck::None}, std::nullopt},
        {"none computes no stamp", unstampedLast, {neverComputed, StampCheck::None}, std::nullopt},
        {"the stored preset computes none", unstampedLast, VerifyOptions::Stored, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RefusalOf([&] { c.disk.Verify(c.options); }), c.refusal) << c.rule;
    }
    // Default checks every stamp with StampParams::Default, and Stored keeps the same parameters
    // and the 100,000-hop limit while computing no stamp.
    EXPECT_EQ(VerifyOptions::Default.Stamps, StampCheck::All);
    EXPECT_EQ(VerifyOptions::Default.Stamp, StampParams::Default);
    EXPECT_EQ(VerifyOptions::Default.MaxHops, 100'000);
    EXPECT_EQ(VerifyOptions::Stored.MaxHops, 100'000);
    EXPECT_EQ(VerifyOptions::Stored.Stamp, StampParams::Default);
}

TEST(Disk, CustodyAndLabelSetAtFollowTheChain) {
    Disk disk = NewDisk();
    // The volume changes before hop 1, so Ben's custody entry will say that his sender changed the
    // contents.
    disk.Volume().Put("note.txt", std::vector<uint8_t>{'h', 'i'}, 0);
    disk = Handed(disk, Ann, Ben.Public(), 1'700'000'100);
    EXPECT_EQ(disk.LabelSetAt(), 0);
    // Ben relabels between hops, so LabelSetAt moves from 0 to 1 and stays at 1 after the next
    // hop.
    disk.SetLabel(Ben, Pixels(7));
    EXPECT_EQ(disk.LabelSetAt(), 1);
    disk = Handed(disk, Ben, Cat.Public(), 1'700'000'200);
    EXPECT_EQ(disk.LabelSetAt(), 1);
    disk.Volume().Put("reply.txt", std::vector<uint8_t>{'o', 'k'}, 0);
    disk = Handed(disk, Cat, Ann.Public(), 1'700'000'300);
    EXPECT_NO_THROW(disk.Verify(QuickVerify));

    // The fourth field follows volume changes: Ann added a file, Ben only relabelled, and Cat
    // added a reply. The fifth is true on Cat's entry, the hop that Ben sent after relabelling.
    const std::vector<CustodyEntry> expected{
        {Ann.Public(), 1'700'000'000, std::nullopt, std::nullopt, std::nullopt},
        {Ben.Public(), 1'700'000'100, Ann.Public(), true, std::nullopt},
        {Cat.Public(), 1'700'000'200, Ben.Public(), false, true},
        {Ann.Public(), 1'700'000'300, Cat.Public(), true, false},
    };
    EXPECT_EQ(disk.Custody(), expected);

    const Disk untouched = Handed(NewDisk(), Ann, Ben.Public());
    // An unchanged empty volume gives false, not nullopt.
    EXPECT_EQ(untouched.Custody()[1].SenderChangedContents, false) << "an empty volume is no change";

    Disk elsewhere = disk;
    // Same genesis and label but no hops: the label was set at hop 1, which is no longer in the
    // chain, so LabelSetAt reports −1.
    elsewhere = Disk(disk.Genesis(), {}, disk.Label(), disk.Volume());
    EXPECT_EQ(elsewhere.LabelSetAt(), -1);
}

TEST(Disk, BodyRoundTrips) {
    Disk disk = NewDisk();
    disk.Volume().SetReadme(std::vector<uint8_t>{'{', '\\', 'r', 't', 'f', '1', '}'});
    disk.Volume().Put("a", std::vector<uint8_t>(1000, 3), -5);
    disk = Handed(Handed(disk, Ann, Ben.Public()), Ben, Cat.Public());
    disk.SetLabel(Cat, Pixels(0x33));
    const auto body = disk.ToBytes();
    // 307,452 bytes cover the 124-byte genesis and count plus the label, then come two 240-byte
    // hops and the volume.
    ASSERT_EQ(body.size(), 307'452 + 2 * 240 + disk.Volume().ToBytes().size());
    // Byte 120 is the low byte of the hop count, so the genesis takes 120 bytes and hop 1 begins
    // at 124.
    EXPECT_EQ(body[120], 2);
    EXPECT_TRUE(std::equal(disk.Hops()[1].Bytes().begin(), disk.Hops()[1].Bytes().end(), body.begin() + 124 + 240));

    auto withTrailing = body;
    withTrailing.push_back(0xEE);
    SpanSource source(withTrailing);
    // A limit of 2 equals the hop count, and Read consumes exactly the disk, leaving the trailing
    // byte in the source.
    const Disk read = Disk::Read(source, 2);
    EXPECT_EQ(source.Remaining(), 1u) << "trailing data is the caller's to find";
    EXPECT_EQ(read.Id(), disk.Id());
    ASSERT_EQ(read.Hops().size(), 2u);
    EXPECT_TRUE(read.Hops()[0].SameBytes(disk.Hops()[0]));
    EXPECT_TRUE(read.Hops()[1].SameBytes(disk.Hops()[1]));
    EXPECT_TRUE(std::ranges::equal(read.Label().Bytes(), disk.Label().Bytes()));
    EXPECT_EQ(read.Volume().ToBytes(), disk.Volume().ToBytes());
    EXPECT_EQ(read.ToBytes(), body);
    EXPECT_NO_THROW(read.Verify(QuickVerify));
}

TEST(Disk, ReadChecksTheHopLimitFirst) {
    Disk disk = NewDisk();
    for (const KeyPair* next : {&Ben, &Cat, &Ann}) {
        // Picks the key of whoever holds the disk now, so each of the three hops is signed by its
        // holder.
        disk = Handed(disk, disk.Holder() == Ann.Public() ? Ann : disk.Holder() == Ben.Public() ? Ben : Cat,
                      next->Public());
    }
    const auto body = disk.ToBytes();
    auto countOnly = [&](uint32_t count) {
        // Keeps the 120-byte genesis and writes the count in little-endian order with nothing
        // after it, so any refusal other than a cut-short read must come from the count alone.
        std::vector<uint8_t> bytes(body.begin(), body.begin() + 120);
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<uint8_t>(count >> (8 * i)));
        }
        return bytes;
    };
    const Refusal endsEarly{ErrorCode::Malformed, "The file ends before the disk does."};
    const struct Case {
        const char* rule;
        std::vector<uint8_t> body;
        int32_t maxHops;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"exactly at the limit", body, 3, std::nullopt},
        {"one over the limit, refused before a hop is read", countOnly(4), 3,
         Refusal{ErrorCode::Malformed, "The disk claims 4 hops, more than this reader accepts."}},
        {"every bit set, refused without reserving room", countOnly(0xFFFFFFFF), 100'000,
         Refusal{ErrorCode::Malformed, "The disk claims 4,294,967,295 hops, more than this reader accepts."}},
        {"a huge count within the limit reserves nothing ahead", countOnly(0x7FFFFFFF),
         std::numeric_limits<int32_t>::max(), endsEarly},
        {"a limit of zero takes only unhanded disks", countOnly(1), 0,
         Refusal{ErrorCode::Malformed, "The disk claims 1 hops, more than this reader accepts."}},
        {"cut inside the genesis", std::vector<uint8_t>(body.begin(), body.begin() + 119), 3, endsEarly},
        {"cut inside the count", std::vector<uint8_t>(body.begin(), body.begin() + 122), 3, endsEarly},
        {"cut inside a hop", std::vector<uint8_t>(body.begin(), body.begin() + 124 + 240 * 2 + 10), 3, endsEarly},
        {"cut inside the label", std::vector<uint8_t>(body.begin(), body.end() - 7), 3, endsEarly},
        {"cut inside the volume", std::vector<uint8_t>(body.begin(), body.end() - 1), 3,
         Refusal{ErrorCode::Malformed, "The file ends before the disk's contents do."}},
        {"a hop naming an invalid key",
         [&] {
             auto bytes = body;
             std::fill_n(bytes.begin() + 124 + 64, 32, 0);
             return bytes;
         }(),
         3, Refusal{ErrorCode::Malformed, "A hop names an invalid key."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadRefusal(c.body, c.maxHops), c.refusal) << c.rule;
    }
}

// The hops of a long chain are parsed in stretches on several threads; what is refused, and for
// what, is what reading hop by hop would refuse.
TEST(Disk, ReadOfALongChainRefusesAsHopByHop) {
    constexpr size_t Length = 3'000;
    // EveryoneNew gives a fresh key to each recipient, so no key is seen twice along the chain.
    const Disk disk = Testing::HandedOn(NewDisk(), Length, Testing::EveryoneNew(Ann));
    const std::vector<uint8_t> body = disk.ToBytes();
    // Maps a one-based hop number to its offset, so hop 1 sits at 124 and each later hop 240 bytes
    // further on.
    const auto hopAt = [](size_t hop) { return size_t(124) + 240 * (hop - 1); };
    const auto withKeyless = [&](std::vector<uint8_t> bytes, size_t hop) {
        std::fill_n(bytes.begin() + ptrdiff_t(hopAt(hop) + 64), 32, 0);
        return bytes;
    };
    const auto cutInside = [&](size_t hop) {
        // Keeps 100 bytes of hop 2,900, so the data ends inside that hop.
        return std::vector<uint8_t>(body.begin(), body.begin() + ptrdiff_t(hopAt(hop) + 100));
    };
    const Refusal invalidKey{ErrorCode::Malformed, "A hop names an invalid key."};
    const struct Case {
        const char* rule;
        std::vector<uint8_t> body;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"a sound chain of keys never seen twice", body, std::nullopt},
        {"an invalid key far along", withKeyless(body, 2'700), invalidKey},
        {"an invalid key before the data ends", withKeyless(cutInside(2'900), 1'300), invalidKey},
        {"the data ending inside a hop", cutInside(2'900),
         Refusal{ErrorCode::Malformed, "The file ends before the disk does."}},
    };
    for (const auto& c : cases) {
        // The limit equals the chain length, so no case is refused for its hop count.
        EXPECT_EQ(ReadRefusal(c.body, int32_t(Length)), c.refusal) << c.rule;
    }

    SpanSource source(body);
    const Disk read = Disk::Read(source, int32_t(Length));
    EXPECT_EQ(read.ToBytes(), body);
    // Stored computes no stamps, which keeps checking 3,000 hops quick while still checking links
    // and signatures.
    EXPECT_NO_THROW(read.Verify(VerifyOptions::Stored));

    std::stop_source stop;
    // Cancelled before the read starts, so Read throws instead of returning a disk.
    stop.request_stop();
    SpanSource again(body);
    EXPECT_THROW(Disk::Read(again, int32_t(Length), stop.get_token()), OperationCancelled);
}

} // namespace
} // namespace Tessarine
