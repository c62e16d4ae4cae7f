/*
 * End-to-end tests for handing a disk from one key to the next. The sender builds a file with
 * `Disk::Send`, and the recipient rebuilds the disk with `Disk::Receive`, which checks the file
 * against its history. Case tables pin down each refusal's code and message, and the order of the
 * checks that lead to it. The order is proven with stamp settings that would throw if a stamp were
 * ever computed. Other tests cover the stamp-check policy, cancellation, and the rule that a hop
 * commits to the snapshot sent, not to later edits.
 */
#include "DiskTestSupport.h"
#include "core/Disk.h"
#include "core/Envelope.h"
#include "core/KeyPair.h"

#include <gtest/gtest.h>
#include <stop_token>

namespace Tessarine {
namespace {

using namespace TestData;

const KeyPair Ann = TestKey(1);
const KeyPair Ben = TestKey(2);
const KeyPair Cat = TestKey(3);

// Argon2id refuses zero memory: a check that computed any stamp with these would throw.
constexpr StampParams NeverComputed{.MemoryKiB = 0, .Iterations = 0, .DifficultyBits = 1};

// `Quick` leaves `Seal` at its default of true. `QuickOpen` turns sealing off so the payload can
// be read without the recipient's key.
const SendOptions Quick{.Stamp = QuickStamp};
const SendOptions QuickOpen{.Stamp = QuickStamp, .Seal = false};

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Ann holds this disk from its genesis and has set both the contents and the label. The
// 200,000-byte photo gives compression and sealing a payload of real size to work on.
Disk FilledDisk() {
    Disk disk = Disk::Create(Ann, {}, 1'700'000'000);
    disk.Volume().SetReadmeText(u"Hello Ben,\nhere are the photos.");
    disk.Volume().Put("photo.jpg", std::vector<uint8_t>(200'000, 0xD8), 1'699'000'000);
    disk.Volume().Put("notes.txt", Bytes("bring the ladder"), 1'699'000'001);
    disk.SetLabel(Ann, Pixels(0x3C));
    return disk;
}

// Byte 9 of the 16-byte header holds the flags. Bit 0 means "in transit" and bit 1 means "sealed",
// so 0x03 is a sealed file and 0x01 an open one.
uint8_t Flags(std::span<const uint8_t> file) {
    return file[9];
}

// A file in transit whose envelope hop and body are chosen freely, as a forger would.
std::vector<uint8_t> FileWith(const Hop& hop, const Disk& body, bool seal = false) {
    return Envelope::Write(hop, body.ToBytes(), seal);
}

TEST(DiskTransit, SealedToOneUnsealedToTheNext) {
    const Disk made = FilledDisk();
    // Sending only produces bytes: the hop goes into the file, not into `made`.
    const auto toBen = made.Send(Ann, Ben.Public(), {.Stamp = QuickStamp, .At = 1'700'000'100});
    EXPECT_EQ(Flags(toBen), 0x03);
    EXPECT_TRUE(made.Hops().empty()) << "sending leaves the disk as it was";

    Disk atBen = Disk::Receive(toBen, Ben, QuickVerify);
    EXPECT_EQ(atBen.Hops().size(), 1u);
    EXPECT_EQ(atBen.Holder(), Ben.Public());
    // `Id` stays the same across hops, while `Holder` moves to the recipient.
    EXPECT_EQ(atBen.Id(), made.Id());
    EXPECT_EQ(atBen.Hops()[0].Time(), 1'700'000'100);
    EXPECT_EQ(atBen.Volume().ToBytes(), made.Volume().ToBytes());
    EXPECT_EQ(atBen.Label().Hash(), made.Label().Hash());

    // Ben changes the contents before sending, so the custody entry for Cat should report that the
    // contents changed and the label did not.
    atBen.Volume().Put("reply.txt", Bytes("thanks"), 1'700'000'150);
    const auto toCat =
        atBen.Send(Ben, Cat.Public(), {.Stamp = QuickStamp, .Seal = false, .At = 1'700'000'200});
    EXPECT_EQ(Flags(toCat), 0x01);
    const Disk atCat = Disk::Receive(toCat, Cat, QuickVerify);

    // `StampCheck::All` recomputes the stamp of every stored hop, not only the most recent one.
    EXPECT_NO_THROW(atCat.Verify({.Stamp = QuickStamp, .Stamps = StampCheck::All}));
    const auto custody = atCat.Custody();
    // Custody has one entry per holder: Ann at genesis, then one entry for each of the two hops.
    // Entry 0 has no `ReceivedFrom` to check.
    ASSERT_EQ(custody.size(), 3u);
    EXPECT_EQ(custody[0].Holder, Ann.Public());
    EXPECT_EQ(custody[1].Holder, Ben.Public());
    EXPECT_EQ(custody[1].ReceivedFrom, Ann.Public());
    EXPECT_EQ(custody[2].Holder, Cat.Public());
    EXPECT_EQ(custody[2].ReceivedFrom, Ben.Public());
    EXPECT_EQ(custody[2].SenderChangedContents, true);
    EXPECT_EQ(custody[2].SenderChangedLabel, false);
    ASSERT_NE(atCat.Volume().Find("reply.txt"), nullptr);
}

TEST(DiskTransit, UnsealedFileOpensWithoutAKey) {
    const Disk made = FilledDisk();
    const auto file = made.Send(Ann, Ben.Public(), QuickOpen);
    // Open takes no key here, and the second argument caps the hop count. The rebuilt disk has no
    // hop added, because the envelope hop stays in the envelope.
    EXPECT_EQ(Envelope::Parse(file).Open(nullptr, 10).ToBytes(), made.ToBytes());
}

TEST(DiskTransit, DefaultsSealWithTheSharedStamp) {
    const SendOptions defaults;
    EXPECT_TRUE(defaults.Seal);
    EXPECT_EQ(defaults.Stamp, StampParams::Default);
    EXPECT_FALSE(defaults.At.has_value());
    EXPECT_FALSE(defaults.Progress);
    EXPECT_FALSE(defaults.Cancel.stop_possible());
}

// The progress counter proves that the holder check runs before any stamp attempt: a refused
// sender costs no stamp work.
TEST(DiskTransit, OnlyTheHolderSendsAndNothingIsStampedFirst) {
    const Disk made = FilledDisk();
    uint64_t reports = 0;
    const SendOptions options{.Stamp = QuickStamp, .Progress = [&](uint64_t) { ++reports; }};
    EXPECT_EQ(RefusalOf([&] { made.Send(Ben, Cat.Public(), options); })->code, ErrorCode::NotHolder);
    EXPECT_EQ(reports, 0u);
}

TEST(DiskTransit, CancelledSendGivesNoFile) {
    const Disk made = FilledDisk();
    std::stop_source stop;
    // With 256 difficulty bits, the search only ends through cancellation. The stop is requested
    // from the progress callback at attempt 3.
    const SendOptions options{.Stamp = {.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 256},
                              .Progress =
                                  [&](uint64_t attempts) {
                                      if (attempts == 3) {
                                          stop.request_stop();
                                      }
                                  },
                              .Cancel = stop.get_token()};
    EXPECT_THROW(made.Send(Ann, Ben.Public(), options), OperationCancelled);
}

// The caller may change the disk while the stamp is searched; the hop commits to the disk as it
// was when sending began, which is what the file carries.
TEST(DiskTransit, HopCommitsToTheSnapshotTheFileCarries) {
    // The first progress report edits both the volume and the label, while the stamp search is
    // still running.
    Disk disk = FilledDisk();
    const auto before = disk.ToBytes();
    bool edited = false;
    const SendOptions options{.Stamp = QuickStamp, .Progress = [&](uint64_t) {
                                  if (!edited) {
                                      edited = true;
                                      disk.Volume().Put("late.txt", Bytes("too late"), 0);
                                      disk.SetLabel(Ann, Pixels(0x77));
                                  }
                              }};
    const auto file = disk.Send(Ann, Ben.Public(), options);
    ASSERT_TRUE(edited);
    const Disk received = Disk::Receive(file, Ben, QuickVerify);
    EXPECT_EQ(received.Volume().Find("late.txt"), nullptr);
    // Rebuilding the received disk without its hops must give back exactly the bytes from before
    // sending. This shows that neither late edit reached the file.
    EXPECT_EQ(Disk(received.Genesis(), {}, received.Label(), received.Volume()).ToBytes(), before);
}

TEST(DiskTransit, ReceiveRefusals) {
    const Disk made = FilledDisk();
    const auto toBen = made.Send(Ann, Ben.Public(), Quick);
    auto badSignature = toBen;
    // The envelope hop starts after the 16-byte header, so this flips byte 200 of the hop, which
    // invalidates the sender's signature. `altered` instead flips the last byte of the sealed
    // payload.
    badSignature[16 + 200] ^= 0x01;
    auto altered = toBen;
    altered.back() ^= 0x01;
    // Loops until a hop fails the `QuickStamp` check. Its envelope is still validly signed.
    const auto unstampedHop = UnstampedHopFrom(made, Ann, Ben.Public());

    struct Case {
        const char* rule;
        std::vector<uint8_t> file;
        const KeyPair& own;
        VerifyOptions options;
        Refusal refusal;
    };
    // The `NeverComputed` cases prove the order of checks. The recipient and the envelope
    // signature are refused before any stamp, because computing a stamp with zero memory would
    // throw instead of giving this refusal.
    const std::vector<Case> cases{
        {"a file at rest",
         Envelope::Write(std::nullopt, made.ToBytes(), false),
         Ben,
         QuickVerify,
         {ErrorCode::WrongState, "This disk is not in transit, so there is nothing to receive."}},
        {"another key, found before any stamp or decryption",
         toBen,
         Cat,
         {.Stamp = NeverComputed},
         {ErrorCode::WrongRecipient, "This disk is addressed to a different key."}},
        {"a forged envelope signature, found before any stamp",
         badSignature,
         Ben,
         {.Stamp = NeverComputed},
         {ErrorCode::BadSignature, "The sender's signature on the envelope is not valid."}},
        {"an envelope hop without its stamp",
         FileWith(unstampedHop, made, true),
         Ben,
         {.Stamp = QuickStamp, .Stamps = StampCheck::Latest},
         {ErrorCode::NotStamped, "The envelope is not stamped."}},
        {"a sealed payload changed",
         altered,
         Ben,
         QuickVerify,
         {ErrorCode::CannotOpen, "This key cannot open the disk, or the file was altered."}},
        {"not a disk file",
         Bytes("hello"),
         Ben,
         QuickVerify,
         {ErrorCode::Malformed, "This is not a disk file."}},
    };
    // `RefusalOf` gives the code and message thrown by the call. `rule` names the failing case.
    for (const auto& c : cases) {
        EXPECT_EQ(RefusalOf([&] { Disk::Receive(c.file, c.own, c.options); }), c.refusal) << c.rule;
    }
}

TEST(DiskTransit, AcceptRefusals) {
    const Disk made = FilledDisk();
    // A hash that is not the disk's head. A hop chained to it cannot follow from the disk's
    // history.
    Hash elsewhere;
    elsewhere.fill(0xEE);
    Disk otherContents = made;
    otherContents.Volume().Put("notes.txt", Bytes("bring the saw"), 1'699'000'001);
    Disk otherLabel = made;
    otherLabel.SetLabel(Ann, Pixels(0x3D));
    const Hop honest = HopFrom(made, Ann, Ben.Public());
    // Ann to Cat, then Cat back to Ann. That gives two stored hops, and Ann as holder again.
    const Disk twice = Handed(Handed(made, Ann, Cat.Public()), Cat, Ann.Public());
    std::vector<uint8_t> forged(twice.Hops()[0].Bytes().begin(), twice.Hops()[0].Bytes().end());
    // Flips byte 200 of the first stored hop's bytes, inside its signature. The assert below
    // confirms that `Verify` names it as hop 1, since hop numbers start at 1.
    forged[200] ^= 0x01;
    const Disk badFirstSignature = WithHops(twice, {Hop::Parse(forged), twice.Hops()[1]});
    ASSERT_EQ(RefusalOf([&] { badFirstSignature.Verify(QuickVerify); }),
              (Refusal{ErrorCode::BadSignature, "The signature on hop 1 is not valid."}));

    struct Case {
        const char* rule;
        std::vector<uint8_t> file;
        VerifyOptions options;
        Refusal refusal;
    };
    // The envelope hop is honest in the label and contents cases, so the refusal comes from
    // comparing the body against the hashes the sender signed.
    const std::vector<Case> cases{
        {"a hop chained to another point",
         FileWith(Hop::Create(Ann, Ben.Public(), elsewhere, made.Volume().Hash(), made.Label().Hash(), 0,
                              QuickStamp),
                  made),
         QuickVerify,
         {ErrorCode::BrokenChain, "The envelope does not follow from the disk's history."}},
        {"a hop signed by a key that does not hold the disk",
         FileWith(HopFrom(made, Cat, Ben.Public()), made),
         QuickVerify,
         {ErrorCode::BrokenChain, "The sender was not holding this disk."}},
        {"an attachment changed and compressed again",
         FileWith(honest, otherContents),
         QuickVerify,
         {ErrorCode::Tampered, "The contents are not what the sender signed."}},
        {"the label changed",
         FileWith(honest, otherLabel),
         QuickVerify,
         {ErrorCode::Tampered, "The label is not what the sender signed."}},
        {"the stored chain broken",
         FileWith(HopFrom(twice, Ann, Ben.Public()), WithHops(twice, {twice.Hops()[1]})),
         QuickVerify,
         {ErrorCode::BrokenChain, "Hop 1 does not follow from the one before it."}},
        {"two stored hops under a limit of two",
         FileWith(HopFrom(twice, Ann, Ben.Public()), twice),
         {.Stamp = QuickStamp, .MaxHops = 2},
         {ErrorCode::Malformed, "With this hop the chain would be longer than this reader accepts."}},
        // Had any signature been checked first, the bad one would have been named.
        {"a chain too long is refused before a signature is checked",
         FileWith(HopFrom(badFirstSignature, Ann, Ben.Public()), badFirstSignature),
         {.Stamp = QuickStamp, .MaxHops = 2},
         {ErrorCode::Malformed, "With this hop the chain would be longer than this reader accepts."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RefusalOf([&] { Disk::Receive(c.file, Ben, c.options); }), c.refusal) << c.rule;
    }

    // A limit of two counts the stored hop plus the envelope hop. One stored hop therefore passes
    // where two stored hops were refused above.
    const Disk once = Handed(made, Ann, Cat.Public());
    const Disk received = Disk::Receive(FileWith(HopFrom(once, Cat, Ben.Public()), once), Ben,
                                        {.Stamp = QuickStamp, .MaxHops = 2});
    EXPECT_EQ(received.Hops().size(), 2u) << "one stored hop under a limit of two";
}

// The order of checks decides which refusal wins. Under `All`, stored hop 1 is checked before the
// envelope hop. Under `None`, not even `NeverComputed` throws, which shows that nothing is
// computed at all.
TEST(DiskTransit, StampPolicyChoosesWhatIsComputed) {
    const Disk made = FilledDisk();
    // Ann to Cat with a stamp that fails QuickStamp, then Cat to Ben with a good one.
    const Disk atCat = WithHop(made, UnstampedHopFrom(made, Ann, Cat.Public()));
    const auto goodEnvelope = FileWith(HopFrom(atCat, Cat, Ben.Public()), atCat);
    const auto badEnvelope = FileWith(UnstampedHopFrom(atCat, Cat, Ben.Public()), atCat);
    const Refusal storedHop{ErrorCode::NotStamped, "Hop 1 is not stamped."};
    const Refusal envelope{ErrorCode::NotStamped, "The envelope is not stamped."};

    // `file` is a reference, so the named envelopes must outlive the table.
    struct Case {
        const char* rule;
        const std::vector<uint8_t>& file;
        VerifyOptions options;
        std::optional<Refusal> refusal;
    };
    const std::vector<Case> cases{
        {"all: every stored hop is checked",
         goodEnvelope,
         {.Stamp = QuickStamp, .Stamps = StampCheck::All},
         storedHop},
        {"all: the envelope hop too",
         badEnvelope,
         {.Stamp = QuickStamp, .Stamps = StampCheck::All},
         envelope},
        {"latest: only the envelope hop",
         goodEnvelope,
         {.Stamp = QuickStamp, .Stamps = StampCheck::Latest},
         std::nullopt},
        {"latest: a bad envelope stamp",
         badEnvelope,
         {.Stamp = QuickStamp, .Stamps = StampCheck::Latest},
         envelope},
        {"none: no stamp at all is computed",
         badEnvelope,
         {.Stamp = NeverComputed, .Stamps = StampCheck::None},
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RefusalOf([&] { Disk::Receive(c.file, Ben, c.options); }), c.refusal) << c.rule;
    }
}

} // namespace
} // namespace Tessarine
