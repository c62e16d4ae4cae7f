/*
 * Tests for the container format that wraps each disk file. The layout is a 16-byte header (magic
 * bytes, version byte 8, flags byte 9, reserved bytes 10 and 11, and a little-endian payload
 * length in bytes 12 to 15). In transit, a 240-byte hop follows. Last comes the payload: the
 * DEFLATE-compressed disk, sealed to the hop's recipient with the header and hop as associated
 * data. `Parse` checks only the framing, in a fixed order that the fault table pins down. `Open`
 * then decompresses and rebuilds the disk, and `OpenStored` also verifies it. Payloads made by
 * hand exercise each failure of decompression.
 */
#include "core/Envelope.h"

#include "DiskTestSupport.h"
#include "core/Crypto.h"
#include "core/Deflate.h"
#include "core/KeyPair.h"
#include "support/Bombs.h"

#include <functional>
#include <gtest/gtest.h>

namespace Tessarine {
namespace {

using namespace TestData;

// Asks for no difficulty bits, unlike the one bit of `QuickStamp`.
constexpr StampParams Quick{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 0};

const KeyPair Sender = TestKey(1);
const KeyPair Recipient = TestKey(2);

// The hashes are arbitrary fills, so this hop chains to no real disk. Envelope tests only need it
// to be carried and bound, not to verify against a history.
Hop EnvelopeHop() {
    Hash previous;
    previous.fill(0xA1);
    Hash contents;
    contents.fill(0xC2);
    Hash label;
    label.fill(0x1B);
    return Hop::Create(Sender, Recipient.Public(), previous, contents, label, 1'700'000'000, Quick);
}

// 5,000 bytes cycling through 0 to 12. It compresses to well under 65,536 bytes, so only the two
// low bytes of the header's length are nonzero.
std::vector<uint8_t> PlainBody() {
    std::vector<uint8_t> body(5000);
    for (size_t i = 0; i < body.size(); ++i) {
        body[i] = static_cast<uint8_t>(i % 13);
    }
    return body;
}

std::vector<uint8_t> Inflated(std::span<const uint8_t> compressed) {
    Deflate::InflatingStream stream(compressed);
    // One byte larger than the body, so a stream that inflates too much shows up as a size
    // mismatch instead of being cut to fit.
    std::vector<uint8_t> out(PlainBody().size() + 1);
    out.resize(stream.Read(out));
    EXPECT_TRUE(stream.EndedCleanly());
    return out;
}

// Reads bytes 12 to 15 little-endian. For example, 0x10, 0x27, 0, 0 gives 0x2710 = 10,000.
uint32_t PayloadLength(std::span<const uint8_t> file) {
    return static_cast<uint32_t>(file[12] | file[13] << 8 | file[14] << 16 | file[15] << 24);
}

TEST(Envelope, FileAtRest) {
    const auto body = PlainBody();
    const auto file = Envelope::Write(std::nullopt, body, false);

    const std::vector<uint8_t> header(file.begin(), file.begin() + 16);
    const auto compressed = Deflate::Compress(body);
    // Expected header: the eight magic bytes, version 1, zero flags, two zero reserved bytes, then
    // the compressed size as a little-endian length whose upper two bytes are zero.
    EXPECT_EQ(header, (std::vector<uint8_t>{0x89, 'V', 'M', 'B', 0x0D, 0x0A, 0x1A, 0x0A, 1, 0, 0, 0,
                                            static_cast<uint8_t>(compressed.size()),
                                            static_cast<uint8_t>(compressed.size() >> 8), 0, 0}));
    EXPECT_EQ(file.size(), 16 + compressed.size());
    EXPECT_EQ(Inflated(std::span(file).subspan(16)), body);

    const Envelope envelope = Envelope::Parse(file);
    EXPECT_FALSE(envelope.Hop().has_value());
    EXPECT_FALSE(envelope.Sealed());
    EXPECT_TRUE(std::equal(envelope.Header().begin(), envelope.Header().end(), file.begin()));
    EXPECT_EQ(envelope.Body(), compressed);
}

TEST(Envelope, FileInTransitNotSealed) {
    const Hop hop = EnvelopeHop();
    const auto body = PlainBody();
    const auto file = Envelope::Write(hop, body, false);

    EXPECT_EQ(file[9], 0x01);
    EXPECT_TRUE(std::equal(hop.Bytes().begin(), hop.Bytes().end(), file.begin() + 16));
    // In transit, the payload starts at 256: 16 header bytes plus 240 hop bytes.
    EXPECT_EQ(file.size(), 256 + PayloadLength(file));
    EXPECT_EQ(Inflated(std::span(file).subspan(256)), body);

    const Envelope envelope = Envelope::Parse(file);
    ASSERT_TRUE(envelope.Hop().has_value());
    EXPECT_TRUE(envelope.Hop()->SameBytes(hop));
    EXPECT_FALSE(envelope.Sealed());
}

TEST(Envelope, SealedFileBindsHeaderAndHop) {
    const Hop hop = EnvelopeHop();
    const auto body = PlainBody();
    const auto file = Envelope::Write(hop, body, true);
    const auto compressed = Deflate::Compress(body);

    EXPECT_EQ(file[9], 0x03);
    // Sealing adds 48 bytes to the compressed body. Within those bytes, other tests place an
    // ephemeral key at the front and a tag at the end.
    EXPECT_EQ(PayloadLength(file), compressed.size() + 48);
    EXPECT_EQ(file.size(), 256 + compressed.size() + 48);

    const Envelope envelope = Envelope::Parse(file);
    EXPECT_TRUE(envelope.Sealed());
    // The associated data equals the file's first 256 bytes, header and hop. Changing either of
    // them makes the sealed payload fail to open.
    const auto associated = Envelope::AssociatedData(envelope.Header(), *envelope.Hop());
    EXPECT_TRUE(std::equal(associated.begin(), associated.end(), file.begin()));
    EXPECT_EQ(Crypto::Open(Recipient, associated, envelope.Body()), compressed);
    EXPECT_EQ(RefusalOf([&] { Crypto::Open(Sender, associated, envelope.Body()); })->code,
              ErrorCode::CannotOpen);
}

TEST(Envelope, SealingNeedsAnEnvelopeHop) {
    EXPECT_EQ(RefusalOf([] { Envelope::Write(std::nullopt, PlainBody(), true); }),
              (Refusal{ErrorCode::WrongState, "A disk can only be sealed while in transit."}));
}

// The table fixes the order of `Parse` checks. Size and magic come first. The version is checked
// before the flags, so version 2 wins over bad flags. Undefined flag bits and the reserved bytes
// are checked before the rule that sealing needs transit. Lengths are checked last.
TEST(Envelope, HeaderFaults) {
    const auto atRest = Envelope::Write(std::nullopt, PlainBody(), false);
    const auto sealed = Envelope::Write(EnvelopeHop(), PlainBody(), true);
    using Change = std::function<void(std::vector<uint8_t>&)>;
    const auto setByte = [](size_t at, uint8_t value) -> Change { return [=](auto& f) { f[at] = value; }; };
    // Writes the length little-endian into bytes 12 to 15, overwriting the real one.
    const auto setLength = [](uint32_t length) -> Change {
        return [=](auto& f) {
            for (int i = 0; i < 4; ++i) {
                f[12 + i] = static_cast<uint8_t>(length >> (8 * i));
            }
        };
    };
    const Refusal notDisk{ErrorCode::Malformed, "This is not a disk file."};
    const Refusal undefinedBits{ErrorCode::Malformed,
                                "The file header has bits set that this version does not define."};
    const Refusal cutShort{ErrorCode::Malformed, "The file is cut short."};
    const Refusal extraData{ErrorCode::Malformed, "The file has extra data at the end."};

    struct Case {
        const char* rule;
        const std::vector<uint8_t>& file;
        Change change;
        Refusal refusal;
    };
    const std::vector<Case> cases{
        {"no bytes", atRest, [](auto& f) { f.clear(); }, notDisk},
        {"fifteen bytes", atRest, [](auto& f) { f.resize(15); }, notDisk},
        {"a magic byte changed", atRest, setByte(3, 'C'), notDisk},
        {"the PNG-like first byte missing", atRest, setByte(0, 0x88), notDisk},
        {"version 2, even with bad flags",
         atRest,
         [](auto& f) { f[8] = 2, f[9] = 0xFF, f[10] = 1; },
         {ErrorCode::UnsupportedVersion, "This disk uses format version 2; this reader knows version 1."}},
        {"version 0",
         atRest,
         setByte(8, 0),
         {ErrorCode::UnsupportedVersion, "This disk uses format version 0; this reader knows version 1."}},
        {"version 255",
         sealed,
         setByte(8, 255),
         {ErrorCode::UnsupportedVersion, "This disk uses format version 255; this reader knows version 1."}},
        {"flag bit 2", atRest, setByte(9, 0x04), undefinedBits},
        {"flag bit 7 on a sealed file", sealed, setByte(9, 0x83), undefinedBits},
        {"undefined bits come before sealed-at-rest", atRest, setByte(9, 0x06), undefinedBits},
        {"reserved byte 10", atRest, setByte(10, 1), undefinedBits},
        {"reserved byte 11", sealed, setByte(11, 0x80), undefinedBits},
        {"sealed but not in transit",
         atRest,
         setByte(9, 0x02),
         {ErrorCode::Malformed, "A disk can only be sealed while in transit."}},
        {"in transit but shorter than header and hop", atRest, setByte(9, 0x01), cutShort},
        {"last byte missing", sealed, [](auto& f) { f.pop_back(); }, cutShort},
        {"a byte appended", atRest, [](auto& f) { f.push_back(0); }, extraData},
        {"payload length one less", sealed, setLength(PayloadLength(sealed) - 1), extraData},
        {"payload length at its largest", atRest, setLength(0xFFFFFFFF), cutShort},
        {"hop cut off with its payload", sealed, [](auto& f) { f.resize(255); }, cutShort},
        {"an envelope hop naming an invalid key",
         sealed,
         [](auto& f) { std::ranges::copy(NeutralElement(), f.begin() + 16 + 32); },
         {ErrorCode::Malformed, "A hop names an invalid key."}},
    };
    for (const auto& c : cases) {
        // Each case works on its own copy, so changes never pile up across cases.
        auto file = c.file;
        c.change(file);
        EXPECT_EQ(RefusalOf([&] { Envelope::Parse(file); }), c.refusal) << c.rule;
    }
}

// A bare 16-byte header with version 1 and zero length parses. An empty payload is refused only
// later, by `Open`.
TEST(Envelope, EmptyPayloadIsAllowedByTheHeader) {
    std::vector<uint8_t> file(Envelope::Magic.begin(), Envelope::Magic.end());
    file.resize(16, 0);
    file[8] = 1;
    const Envelope envelope = Envelope::Parse(file);
    EXPECT_TRUE(envelope.Body().empty());
    EXPECT_FALSE(envelope.Hop().has_value());
}

Disk SmallDisk() {
    Disk disk = Disk::Create(Sender, Pixels(0x5A), 1'700'000'000);
    disk.Volume().Put("note.txt", std::vector<uint8_t>{'h', 'i'}, 1'700'000'001);
    return disk;
}

// Large enough that the hop limit never decides a case unless a test passes its own.
constexpr int32_t MaxHops = 100'000;

// A file at rest around a payload made by hand.
std::vector<uint8_t> AtRestWith(std::span<const uint8_t> payload) {
    auto file = Envelope::Write(std::nullopt, {}, false);
    file.resize(16);
    const auto length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        file[12 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    file.insert(file.end(), payload.begin(), payload.end());
    return file;
}

// With no key, a sealed file gets its own message, separate from the one for a wrong key.
std::optional<Refusal> OpenRefusal(std::span<const uint8_t> file, const KeyPair* own = nullptr,
                                   int32_t maxHops = MaxHops) {
    return RefusalOf([&] { Envelope::Parse(file).Open(own, maxHops); });
}

TEST(Envelope, OpensTheBodyThatWasWritten) {
    const auto body = SmallDisk().ToBytes();
    const Hop hop = EnvelopeHop();
    struct Case {
        const char* rule;
        std::vector<uint8_t> file;
        const KeyPair* own;
    };
    const std::vector<Case> cases{
        {"at rest, no key needed", Envelope::Write(std::nullopt, body, false), nullptr},
        {"in transit, not sealed: the key is not used", Envelope::Write(hop, body, false), &Sender},
        {"sealed, with the recipient's key", Envelope::Write(hop, body, true), &Recipient},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Envelope::Parse(c.file).Open(c.own, MaxHops).ToBytes(), body) << c.rule;
    }

    const auto sealed = Envelope::Write(hop, body, true);
    EXPECT_EQ(OpenRefusal(sealed),
              (Refusal{ErrorCode::CannotOpen, "This disk is sealed. Only its recipient can open it."}));
    EXPECT_EQ(OpenRefusal(sealed, &Sender),
              (Refusal{ErrorCode::CannotOpen, "This key cannot open the disk, or the file was altered."}));
}

// One byte is flipped in each region of the hop and of the sealed payload. Every flip gives the
// same refusal, so opening cannot tell which part was altered.
TEST(Envelope, SealedFileAlteredAnywhereDoesNotOpen) {
    const auto file = Envelope::Write(EnvelopeHop(), SmallDisk().ToBytes(), true);
    struct Case {
        const char* region;
        size_t offset;
    };
    const std::vector<Case> cases{
        {"hop: previous hash", 16 + 5},  {"hop: contents hash", 16 + 96},   {"hop: label hash", 16 + 159},
        {"hop: time", 16 + 160},         {"hop: nonce", 16 + 175},          {"hop: signature", 16 + 200},
        {"payload: ephemeral key", 256}, {"payload: ciphertext", 256 + 40}, {"payload: tag", file.size() - 1},
    };
    for (const auto& c : cases) {
        auto altered = file;
        altered[c.offset] ^= 0x10;
        EXPECT_EQ(OpenRefusal(altered, &Recipient),
                  (Refusal{ErrorCode::CannotOpen, "This key cannot open the disk, or the file was altered."}))
            << c.region;
    }
}

TEST(Envelope, PayloadFaults) {
    const auto body = SmallDisk().ToBytes();
    const auto withByte = [&](uint8_t extra) {
        auto longer = body;
        longer.push_back(extra);
        return longer;
    };
    const auto neverFinished = [&] {
        Testing::DeflateWriter writer;
        writer.Add(body);
        auto stream = writer.Finish();
        stream.resize(stream.size() - 2); // the final empty block
        return stream;
    }();
    // Valid DEFLATE followed by a zero byte. It is refused as corrupt, unlike extra inflated data,
    // which gets its own message.
    auto trailing = Deflate::Compress(body);
    trailing.push_back(0);
    const auto cutShort = Deflate::Compress(std::span(body).first(body.size() - 1));
    const auto gigabyteOfZerosAfter = [&] {
        Testing::DeflateWriter writer;
        writer.Add(body);
        writer.AddZeros(1024);
        return writer.Finish();
    }();

    const Refusal corrupt{ErrorCode::Malformed, "The disk's data is corrupt."};
    const Refusal extraData{ErrorCode::Malformed, "There is extra data after the disk's contents."};
    struct Case {
        const char* rule;
        std::vector<uint8_t> payload;
        Refusal refusal;
    };
    const std::vector<Case> cases{
        {"a byte inflated after the body", Deflate::Compress(withByte(0)), extraData},
        {"a gigabyte of zeros inflated after the body", gigabyteOfZerosAfter, extraData},
        {"a byte after the final block", trailing, corrupt},
        {"the body whole but the stream never finished", neverFinished, corrupt},
        {"the body cut short",
         cutShort,
         {ErrorCode::Malformed, "The file ends before the disk's contents do."}},
        {"no payload", {}, {ErrorCode::Malformed, "The file ends before the disk does."}},
        {"not DEFLATE", std::vector<uint8_t>(64, 0xFF), corrupt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OpenRefusal(AtRestWith(c.payload)), c.refusal) << c.rule;
    }
    // The hand-made file is sound when its payload is.
    EXPECT_EQ(Envelope::Parse(AtRestWith(Deflate::Compress(body))).Open(nullptr, MaxHops).ToBytes(), body);
}

// A disk with two stored hops. A limit of 1 is refused using the count the disk claims, before any
// hop is read, and a limit of 2 accepts it, so the limit is inclusive.
TEST(Envelope, OpenRefusesLongChainsBeforeReadingThem) {
    const Disk made = SmallDisk();
    const Disk disk = Handed(Handed(made, Sender, Recipient.Public()), Recipient, Sender.Public());
    const auto file = Envelope::Write(std::nullopt, disk.ToBytes(), false);
    EXPECT_EQ(OpenRefusal(file, nullptr, 1),
              (Refusal{ErrorCode::Malformed, "The disk claims 2 hops, more than this reader accepts."}));
    EXPECT_EQ(Envelope::Parse(file).Open(nullptr, 2).Hops().size(), 2u);
}

// `OpenStored` accepts only files at rest and verifies them with the options it is given.
// `VerifyOptions::Stored` accepts the unstamped hop that `QuickVerify` refuses.
TEST(Envelope, OpenStoredGivesOnlyVerifiedDisksAtRest) {
    const Disk made = SmallDisk();
    const Disk handed = Handed(made, Sender, Recipient.Public());
    const Disk unstamped = WithHop(made, UnstampedHopFrom(made, Sender, Recipient.Public()));
    const auto atRest = [](const Disk& disk) { return Envelope::Write(std::nullopt, disk.ToBytes(), false); };

    EXPECT_EQ(Envelope::OpenStored(atRest(handed), QuickVerify).ToBytes(), handed.ToBytes());
    EXPECT_EQ(Envelope::OpenStored(atRest(unstamped), VerifyOptions::Stored).ToBytes(), unstamped.ToBytes());

    struct Case {
        const char* rule;
        std::vector<uint8_t> file;
        VerifyOptions options;
        Refusal refusal;
    };
    const std::vector<Case> cases{
        {"a file in transit",
         Envelope::Write(EnvelopeHop(), handed.ToBytes(), false),
         QuickVerify,
         {ErrorCode::WrongState, "This disk is in transit. Receive it first."}},
        {"verification runs with the options given",
         atRest(unstamped),
         QuickVerify,
         {ErrorCode::NotStamped, "Hop 1 is not stamped."}},
        {"the hop limit of the options given",
         atRest(handed),
         {.Stamp = QuickStamp, .MaxHops = 0},
         {ErrorCode::Malformed, "The disk claims 1 hops, more than this reader accepts."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RefusalOf([&] { Envelope::OpenStored(c.file, c.options); }), c.refusal) << c.rule;
    }
}

} // namespace
} // namespace Tessarine
