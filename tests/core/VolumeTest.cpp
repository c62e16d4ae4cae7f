/*
 * Tests Volume, a disk's contents held in memory: an optional RTF README and at most 224 named
 * attachments, each with a time and data, sorted by the unsigned bytes of their names. Put,
 * SetReadme, SetReadmeText, Remove and Clear change it within a capacity of 1,474,560 bytes, which
 * counts only README and data, and a refused change leaves body and hash as they were. ToBytes
 * writes the body that Read parses back, and Hash must always equal the SHA-256 of that body. Body
 * writes fields one at a time so Read can be fed broken input. RefusalOf turns an outcome into an
 * optional Refusal that is empty on success.
 */
#include "core/Volume.h"

#include "RecordTestSupport.h"
#include "core/Rtf.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace Tessarine {
namespace {

using namespace TestData;

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The shortest README accepted: the six bytes every RTF README starts with, so it also stands for
// 6 in the size sums below.
const std::vector<uint8_t> MinimalRtf = Bytes("{\\rtf1");

// Writes a volume body field by field, so hostile bodies can say anything.
struct Body {
    std::vector<uint8_t> bytes;

    // Appends the low size bytes of value, least significant first; a negative time cast to
    // uint64_t goes in as its two's complement bytes.
    Body& UInt(uint64_t value, int size) {
        for (int i = 0; i < size; ++i) {
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }
    Body& Raw(std::span<const uint8_t> raw) {
        bytes.insert(bytes.end(), raw.begin(), raw.end());
        return *this;
    }
    // The body format is a four-byte README length and the README, then a two-byte count. Each
    // entry follows as a one-byte name length, the name, an eight-byte time, a four-byte data
    // length and the data.
    Body& Readme(std::span<const uint8_t> rtf) { return UInt(rtf.size(), 4).Raw(rtf); }
    Body& Count(uint64_t count) { return UInt(count, 2); }
    Body& Entry(std::string_view name, std::span<const uint8_t> data, int64_t time = 0) {
        return UInt(name.size(), 1).Raw(Bytes(name)).UInt(static_cast<uint64_t>(time), 8).UInt(data.size(), 4).Raw(data);
    }
};

std::optional<Refusal> ReadRefusal(const std::vector<uint8_t>& body) {
    // Parses a whole body and gives back the refusal Read threw, or nothing when it read cleanly.
    return RefusalOf([&] {
        SpanSource source(body);
        Volume::Read(source);
    });
}

TEST(Volume, NewVolumeIsEmpty) {
    const Volume volume;
    EXPECT_EQ(volume.Used(), 0);
    EXPECT_EQ(volume.Free(), 1'474'560);
    // Empty means a zero README length and a zero count: four plus two zero bytes.
    EXPECT_EQ(volume.ToBytes(), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(volume.Hash(), Crypto::Sha256(std::vector<uint8_t>(6, 0)));
    EXPECT_EQ(volume.Hash(), Volume::EmptyHash());
}

TEST(Volume, BodyLayout) {
    Volume volume;
    volume.SetReadme(MinimalRtf);
    // These are put out of order and one has a negative time; the body must still list "a" before
    // "b".
    volume.Put("b", Bytes("xyz"), -2);
    volume.Put("a", {}, 0x0102030405060708);
    const auto expected = Body{}
                              .Readme(MinimalRtf)
                              .Count(2)
                              .Entry("a", {}, 0x0102030405060708)
                              .Entry("b", Bytes("xyz"), -2)
                              .bytes;
    EXPECT_EQ(volume.ToBytes(), expected);
    // Used counts README and data only: 6 + 0 + 3 = 9, leaving out names, times and lengths.
    EXPECT_EQ(volume.Used(), 9);
    EXPECT_EQ(volume.Hash(), Crypto::Sha256(expected));

    SpanSource source(expected);
    // Reading the body back must reproduce it byte for byte.
    const Volume read = Volume::Read(source);
    EXPECT_EQ(read.ToBytes(), expected);
    EXPECT_EQ(read.Used(), 9);
    ASSERT_EQ(read.Entries().size(), 2u);
    EXPECT_EQ(read.Entries()[1].Name(), "b");
    EXPECT_EQ(read.Entries()[1].Time(), -2);
    EXPECT_EQ(read.Entries()[0].Time(), 0x0102030405060708);
}

TEST(Volume, CapacityIsExact) {
    const std::vector<uint8_t> full(Volume::Capacity);
    const std::vector<uint8_t> oneOver(Volume::Capacity + 1);
    // DiskFull sentences give the size, the free space and the excess, with thousands separated by
    // commas.
    const auto diskFull = [](std::string sentence) { return Refusal{ErrorCode::DiskFull, std::move(sentence)}; };
    // When an attachment or the README is replaced, the old one counts as free. With f at 1000 and
    // g at 10, there are 1,474,550 bytes free for f, so a full-capacity f is 10 too big and Used
    // stays 1010.
    const struct Case {
        const char* rule;
        std::function<void(Volume&)> setUp;
        std::function<void(Volume&)> change;
        std::optional<Refusal> refusal;
        int64_t usedAfter;
    } cases[] = {
        {"an attachment of exactly the capacity fits", [](Volume&) {},
         [&](Volume& v) { v.Put("all", full, 0); }, std::nullopt, Volume::Capacity},
        {"one byte more does not", [](Volume&) {}, [&](Volume& v) { v.Put("all", oneOver, 0); },
         diskFull("Disk full: \"all\" is 1,474,561 bytes and there are 1,474,560 free. It is 1 bytes too big."), 0},
        {"exactly the free space beside a README fits", [](Volume& v) { v.SetReadme(MinimalRtf); },
         [&](Volume& v) { v.Put("rest", std::span(full).first(Volume::Capacity - 6), 0); }, std::nullopt,
         Volume::Capacity},
        {"one byte more than the free space", [](Volume& v) { v.SetReadme(MinimalRtf); },
         [&](Volume& v) { v.Put("rest", std::span(full).first(Volume::Capacity - 5), 0); },
         diskFull("Disk full: \"rest\" is 1,474,555 bytes and there are 1,474,554 free. It is 1 bytes too big."), 6},
        {"a replacement counts only the difference", [&](Volume& v) { v.Put("f", std::span(full).first(1000), 0); },
         [&](Volume& v) { v.Put("f", full, 0); }, std::nullopt, Volume::Capacity},
        {"the replaced size is free in the sentence",
         [&](Volume& v) {
             v.Put("f", std::span(full).first(1000), 0);
             v.Put("g", std::span(full).first(10), 0);
         },
         [&](Volume& v) { v.Put("f", full, 0); },
         diskFull("Disk full: \"f\" is 1,474,560 bytes and there are 1,474,550 free. It is 10 bytes too big."),
         1010},
        {"a README of exactly the capacity fits", [](Volume&) {},
         [&](Volume& v) {
             // A README of the whole capacity must still begin with the six RTF bytes, so they
             // overwrite the first zeros.
             std::vector<uint8_t> rtf = full;
             std::copy(MinimalRtf.begin(), MinimalRtf.end(), rtf.begin());
             v.SetReadme(rtf);
         },
         std::nullopt, Volume::Capacity},
        {"a README over the free space, the current one counted free",
         [&](Volume& v) {
             // The six-byte README counts as free, so 1,474,560 - 100 = 1,474,460 bytes are free.
             // A README of Capacity - 99 bytes is one over, and Used stays 6 + 100 = 106.
             v.SetReadme(MinimalRtf);
             v.Put("a", std::span(full).first(100), 0);
         },
         [&](Volume& v) {
             std::vector<uint8_t> rtf(Volume::Capacity - 99);
             std::copy(MinimalRtf.begin(), MinimalRtf.end(), rtf.begin());
             v.SetReadme(rtf);
         },
         diskFull("Disk full: the README is 1,474,461 bytes and there are 1,474,460 free. It is 1 bytes too big."),
         106},
    };
    // Each case starts from a fresh volume and records hash and body before the change. A refused
    // change must leave both as they were, and an accepted one must change the hash.
    for (const auto& c : cases) {
        Volume volume;
        c.setUp(volume);
        const auto hashBefore = volume.Hash();
        const auto bodyBefore = volume.ToBytes();
        EXPECT_EQ(RefusalOf([&] { c.change(volume); }), c.refusal) << c.rule;
        EXPECT_EQ(volume.Used(), c.usedAfter) << c.rule;
        EXPECT_EQ(volume.Free(), Volume::Capacity - c.usedAfter) << c.rule;
        // Hash must match the current body after every change, accepted or refused.
        EXPECT_EQ(volume.Hash(), Crypto::Sha256(volume.ToBytes())) << c.rule;
        if (c.refusal) {
            EXPECT_EQ(volume.Hash(), hashBefore) << c.rule << ": a failed change changes nothing";
            EXPECT_EQ(volume.ToBytes(), bodyBefore) << c.rule;
        } else {
            EXPECT_NE(volume.Hash(), hashBefore) << c.rule;
        }
    }
}

std::string NumberedName(int i) { return "file" + std::to_string(1000 + i); }

TEST(Volume, AtMost224Attachments) {
    Volume volume;
    // 223 empty attachments and a 224th holding one byte reach the count limit.
    for (int i = 0; i < 223; ++i) {
        volume.Put(NumberedName(i), {}, 0);
    }
    EXPECT_NO_THROW(volume.Put(NumberedName(223), Bytes("x"), 0)) << "the 224th";
    EXPECT_EQ(RefusalOf([&] { volume.Put("another", Bytes("x"), 0); }),
              (Refusal{ErrorCode::TooManyAttachments, "A disk holds at most 224 attachments."}));
    EXPECT_NO_THROW(volume.Put(NumberedName(5), Bytes("replaced"), 0)) << "replacing with 224 present";
    const std::vector<uint8_t> tooBig(Volume::Capacity);
    EXPECT_EQ(RefusalOf([&] { volume.Put("another", tooBig, 0); })->code, ErrorCode::DiskFull)
        << "the size is checked before the count";
    EXPECT_EQ(volume.Entries().size(), 224u);
    // One byte in the 224th plus the eight bytes of "replaced": 1 + 8 = 9.
    EXPECT_EQ(volume.Used(), 9);
}

TEST(Volume, NameRules) {
    const auto badName = [](std::string sentence) { return Refusal{ErrorCode::BadName, std::move(sentence)}; };
    // 128 copies of one two-byte character: valid text, but 256 bytes long.
    const std::string twoByteChars = [] {
        std::string name;
        for (int i = 0; i < 128; ++i) {
            name += "\xC3\xA9";
        }
        return name;
    }();
    // Length is checked before characters, so 256 slashes report their length. A slash followed by
    // a control character reports the slash.
    const struct Case {
        const char* rule;
        std::string name;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"empty", "", badName("A name cannot be empty.")},
        {"not UTF-8", "a\xFF", badName("The name is not valid text.")},
        {"an encoded surrogate", "\xED\xA0\x80", badName("The name is not valid text.")},
        {"an overlong slash", "\xC0\xAF", badName("The name is not valid text.")},
        {"255 bytes", std::string(255, 'n'), std::nullopt},
        {"256 bytes", std::string(256, 'n'),
         badName("\"" + std::string(256, 'n') + "\" is 256 bytes long; a name can be at most 255.")},
        {"128 two-byte characters", twoByteChars,
         badName("\"" + twoByteChars + "\" is 256 bytes long; a name can be at most 255.")},
        {"length before characters", std::string(256, '/'),
         badName("\"" + std::string(256, '/') + "\" is 256 bytes long; a name can be at most 255.")},
        {"a tab", "a\tb", badName("A name cannot contain control characters.")},
        {"DEL", "a\x7F", badName("A name cannot contain control characters.")},
        {"slash", "dir/file",
         badName("\"dir/file\": a disk has no folders, so a name cannot contain a slash. To keep folders, attach an "
                 "archive.")},
        {"backslash", "dir\\file",
         badName("\"dir\\file\": a disk has no folders, so a name cannot contain a slash. To keep folders, attach an "
                 "archive.")},
        {"the first offender decides", "a/\x01", badName("\"a/\x01\": a disk has no folders, so a name cannot "
                                                          "contain a slash. To keep folders, attach an archive.")},
        {"dot", ".", badName("\".\" is not a name a file can have.")},
        {"dot dot", "..", badName("\"..\" is not a name a file can have.")},
        {"three dots", "...", std::nullopt},
        {"leading dot", ".a", std::nullopt},
        {"characters other systems refuse", " a:b*c?\"<>|. ", std::nullopt},
        {"non-ASCII", "r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x92\xBE", std::nullopt},
    };
    // Every name goes through both ValidateName and Put, which must refuse it with the same
    // sentence; an accepted name comes back unchanged and Find returns its entry.
    for (const auto& c : cases) {
        std::string valid;
        EXPECT_EQ(RefusalOf([&] { valid = Volume::ValidateName(c.name); }), c.refusal) << c.rule;
        Volume volume;
        EXPECT_EQ(RefusalOf([&] { volume.Put(c.name, Bytes("x"), 0); }), c.refusal) << c.rule;
        if (!c.refusal) {
            EXPECT_EQ(valid, c.name) << c.rule;
            ASSERT_NE(volume.Find(c.name), nullptr) << c.rule;
            EXPECT_EQ(volume.Find(c.name)->Name(), c.name) << c.rule;
        } else {
            // A refused Put adds no entry.
            EXPECT_TRUE(volume.Entries().empty()) << c.rule;
        }
    }
}

TEST(Volume, EntriesSortByUnsignedBytes) {
    Volume volume;
    for (const char* name : {"z", "\xC3\xA9", "a", "B", "Z", "ab", "a b"}) {
        volume.Put(name, {}, 0);
    }
    std::vector<std::string> order;
    for (const auto& entry : volume.Entries()) {
        order.push_back(entry.Name());
    }
    // Unsigned byte order puts capitals before small letters, "a b" before "ab" because a space is
    // 0x20, and the name starting with byte 0xC3 last.
    EXPECT_EQ(order, (std::vector<std::string>{"B", "Z", "a", "a b", "ab", "z", "\xC3\xA9"}));
    // IndexOf gives the index of a name it finds, and otherwise the complement of the name's
    // insertion point; "A" would come first, so the result is ~0.
    EXPECT_EQ(volume.IndexOf(Bytes("Z")), 1);
    EXPECT_EQ(volume.IndexOf(Bytes("A")), ~0);
    EXPECT_EQ(volume.IndexOf(Bytes("aa")), ~4) << "after \"a b\", before \"ab\"";
    // 0xFF sorts after all seven entries, so the insertion point is 7.
    EXPECT_EQ(volume.IndexOf(Bytes("\xFF")), ~7);
}

TEST(Volume, ReadmeMustBeRtf) {
    const Refusal notRtf{ErrorCode::NotRtf, "A README is RTF: it starts with {\\rtf1."};
    const struct Case {
        const char* rule;
        std::vector<uint8_t> readme;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"the six bytes alone", MinimalRtf, std::nullopt},
        {"empty", {}, std::nullopt},
        {"the first five", Bytes("{\\rtf"), notRtf},
        {"in capitals", Bytes("{\\RTF1"), notRtf},
        {"plain text", Bytes("hello, world"), notRtf},
        {"a real document", Bytes("{\\rtf1\\ansi hi\\par}"), std::nullopt},
    };
    // Each case starts from a valid README, so a refused one can be seen to keep it. The check is
    // case-sensitive and needs all six bytes, and an empty README is allowed.
    for (const auto& c : cases) {
        Volume volume;
        volume.SetReadme(Bytes("{\\rtf1 before}"));
        EXPECT_EQ(RefusalOf([&] { volume.SetReadme(c.readme); }), c.refusal) << c.rule;
        const auto expected = c.refusal ? Bytes("{\\rtf1 before}") : c.readme;
        EXPECT_TRUE(std::ranges::equal(volume.Readme(), expected)) << c.rule;
        // With no attachments, Used is exactly the README's size.
        EXPECT_EQ(volume.Used(), static_cast<int64_t>(expected.size())) << c.rule;
    }
}

TEST(Volume, ReadmeFromPlainText) {
    Volume volume;
    // The text is wrapped in RTF. CR LF reads back as the same text as a lone LF, and the two
    // lines make two paragraphs.
    volume.SetReadmeText(u"Hello,\r\nworld \u00E9");
    EXPECT_TRUE(std::ranges::equal(volume.Readme().first(6), MinimalRtf));
    EXPECT_EQ(Rtf::Parse(volume.Readme()).PlainText(), Rtf::Parse(Rtf::FromPlainText(u"Hello,\nworld \u00E9")).PlainText());
    EXPECT_EQ(Rtf::Parse(volume.Readme()).Paragraphs().size(), 2u);
    EXPECT_EQ(volume.Used(), static_cast<int64_t>(volume.Readme().size()));

    // Capacity characters plus the RTF around them exceed the capacity, so the change is refused
    // with DiskFull.
    const std::u16string tooLong(Volume::Capacity, u'x');
    EXPECT_EQ(RefusalOf([&] { volume.SetReadmeText(tooLong); })->code, ErrorCode::DiskFull);
    EXPECT_EQ(Rtf::Parse(volume.Readme()).Paragraphs().size(), 2u) << "a failed change changes nothing";

    // Empty text clears the README instead of storing an empty RTF document, so the hash returns
    // to the empty volume's.
    volume.SetReadmeText(u"");
    EXPECT_TRUE(volume.Readme().empty());
    EXPECT_EQ(volume.Hash(), Volume::EmptyHash());
}

TEST(Volume, RemoveFindAndClear) {
    Volume volume;
    volume.SetReadme(MinimalRtf);
    volume.Put("one", Bytes("1111"), 7);
    volume.Put("two", Bytes("22"), 8);
    const auto hash = volume.Hash();

    EXPECT_FALSE(volume.Remove("three"));
    EXPECT_FALSE(volume.Remove("/")) << "no name rules for a lookup";
    EXPECT_EQ(volume.Hash(), hash);
    ASSERT_NE(volume.Find("one"), nullptr);
    EXPECT_TRUE(std::ranges::equal(volume.Find("one")->Data(), Bytes("1111")));
    // Lookup is exact, letter case included.
    EXPECT_EQ(volume.Find("ONE"), nullptr);
    // Lookups apply no name rules, but they still refuse input that is not valid text, with
    // invalid_argument instead of a refusal.
    EXPECT_THROW(volume.Find("\xED\xA0\x80"), std::invalid_argument);
    EXPECT_THROW(volume.Remove("\xFF"), std::invalid_argument);

    EXPECT_TRUE(volume.Remove("one"));
    // The four bytes of "one" are gone: 6 + 2 = 8.
    EXPECT_EQ(volume.Used(), 8);
    EXPECT_EQ(volume.Find("one"), nullptr);
    EXPECT_EQ(volume.Hash(), Crypto::Sha256(volume.ToBytes()));
    EXPECT_NE(volume.Hash(), hash);

    volume.Clear();
    EXPECT_EQ(volume.Used(), 0);
    EXPECT_TRUE(volume.Readme().empty());
    EXPECT_TRUE(volume.Entries().empty());
    EXPECT_EQ(volume.Hash(), Volume::EmptyHash());
}

TEST(Volume, CopiesAreIndependent) {
    Volume original;
    original.Put("kept", Bytes("abc"), 1);
    const auto hash = original.Hash();
    // Changing the copy's entry and README must leave the original's data, size and hash alone.
    Volume copy = original;
    copy.Put("kept", Bytes("changed"), 2);
    copy.SetReadme(MinimalRtf);
    EXPECT_EQ(original.Hash(), hash);
    EXPECT_TRUE(std::ranges::equal(original.Find("kept")->Data(), Bytes("abc")));
    EXPECT_EQ(original.Used(), 3);
    EXPECT_EQ(copy.Hash(), Crypto::Sha256(copy.ToBytes()));
    copy = original;
    EXPECT_EQ(copy.Hash(), hash);
    // A volume moved into keeps the same hash.
    Volume moved = std::move(copy);
    EXPECT_EQ(moved.Hash(), hash);
}

TEST(Volume, ReadRefusesHostileBodies) {
    // Read must refuse each body below with its sentence. Limits are checked before any length is
    // trusted: a README length over the capacity is refused with no bytes behind it, and a count
    // of 225 is refused before any entry is read.
    const auto malformed = [](std::string sentence) { return Refusal{ErrorCode::Malformed, std::move(sentence)}; };
    const Refusal endsEarly = malformed("The file ends before the disk's contents do.");
    const Refusal tooMuch = malformed("The disk holds more than 1,474,560 bytes.");
    // In "README and data together", a README of Capacity - 10 bytes plus an attachment claiming
    // 11 bytes makes Capacity + 1. In the next case a full-capacity "a" plus one byte for "b" is
    // over by one, and it is refused even though b's byte is absent.
    const struct Case {
        const char* rule;
        std::vector<uint8_t> body;
        std::optional<Refusal> refusal;
    } cases[] = {
        {"nothing", {}, endsEarly},
        {"half a README length", Body{}.UInt(0, 2).bytes, endsEarly},
        {"README length past the end", Body{}.UInt(7, 4).Raw(MinimalRtf).bytes, endsEarly},
        {"README length over the capacity", Body{}.UInt(Volume::Capacity + 1, 4).bytes, tooMuch},
        {"README length with every bit set", Body{}.UInt(0xFFFFFFFF, 4).bytes, tooMuch},
        {"README not RTF", Body{}.Readme(Bytes("{\\rtf2")).Count(0).bytes, malformed("The README is not RTF.")},
        {"README too short for RTF", Body{}.Readme(Bytes("{")).Count(0).bytes, malformed("The README is not RTF.")},
        {"no count", Body{}.Readme(MinimalRtf).bytes, endsEarly},
        {"225 attachments claimed", Body{}.UInt(0, 4).Count(225).bytes,
         malformed("The disk claims 225 attachments; the limit is 224.")},
        {"65535 attachments claimed", Body{}.UInt(0, 4).Count(65535).bytes,
         malformed("The disk claims 65535 attachments; the limit is 224.")},
        {"fewer attachments than claimed", Body{}.UInt(0, 4).Count(2).Entry("a", {}).bytes, endsEarly},
        {"an empty name", Body{}.UInt(0, 4).Count(1).UInt(0, 1).bytes, malformed("An attachment has an empty name.")},
        {"a name past the end", Body{}.UInt(0, 4).Count(1).UInt(5, 1).Raw(Bytes("abc")).bytes, endsEarly},
        {"a name that is not UTF-8", Body{}.UInt(0, 4).Count(1).Entry("\xC3", {}).bytes,
         malformed("An attachment's name is not valid UTF-8.")},
        {"a name with a slash", Body{}.UInt(0, 4).Count(1).Entry("a/b", {}).bytes,
         malformed("\"a/b\": a disk has no folders, so a name cannot contain a slash. To keep folders, attach an "
                   "archive.")},
        {"a name with a control character", Body{}.UInt(0, 4).Count(1).Entry("a\nb", {}).bytes,
         malformed("A name cannot contain control characters.")},
        {"the name ..", Body{}.UInt(0, 4).Count(1).Entry("..", {}).bytes,
         malformed("\"..\" is not a name a file can have.")},
        {"a duplicated name", Body{}.UInt(0, 4).Count(2).Entry("a", {}).Entry("a", {}).bytes,
         malformed("Attachments are out of order or duplicated.")},
        {"names out of order", Body{}.UInt(0, 4).Count(2).Entry("b", {}).Entry("a", {}).bytes,
         malformed("Attachments are out of order or duplicated.")},
        {"a prefix after the longer name", Body{}.UInt(0, 4).Count(2).Entry("ab", {}).Entry("a", {}).bytes,
         malformed("Attachments are out of order or duplicated.")},
        {"no time", Body{}.UInt(0, 4).Count(1).UInt(1, 1).Raw(Bytes("a")).UInt(0, 4).bytes, endsEarly},
        {"data length with every bit set",
         Body{}.UInt(0, 4).Count(1).UInt(1, 1).Raw(Bytes("a")).UInt(0, 8).UInt(0xFFFFFFFF, 4).bytes, tooMuch},
        {"data past the end", Body{}.UInt(0, 4).Count(1).UInt(1, 1).Raw(Bytes("a")).UInt(0, 8).UInt(10, 4).bytes,
         endsEarly},
        {"README and data together over the capacity",
         Body{}
             .UInt(Volume::Capacity - 10, 4)
             .Raw(MinimalRtf)
             .Raw(std::vector<uint8_t>(Volume::Capacity - 16))
             .Count(1)
             .UInt(1, 1)
             .Raw(Bytes("a"))
             .UInt(0, 8)
             .UInt(11, 4)
             .bytes,
         tooMuch},
        {"two attachments over the capacity together",
         Body{}
             .UInt(0, 4)
             .Count(2)
             .Entry("a", std::vector<uint8_t>(Volume::Capacity))
             .UInt(1, 1)
             .Raw(Bytes("b"))
             .UInt(0, 8)
             .UInt(1, 4)
             .bytes,
         tooMuch},
        {"exactly full", Body{}.UInt(0, 4).Count(1).Entry("a", std::vector<uint8_t>(Volume::Capacity)).bytes,
         std::nullopt},
        {"224 attachments", [] {
             // 224 distinct names in ascending order, the most a disk can hold.
             Body body;
             body.UInt(0, 4).Count(224);
             for (int i = 0; i < 224; ++i) {
                 body.Entry(NumberedName(i), {});
             }
             return body.bytes;
         }(),
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadRefusal(c.body), c.refusal) << c.rule;
    }
}

TEST(Volume, ReadStopsAtTheEndOfTheBody) {
    const auto body = Body{}.Readme(MinimalRtf).Count(1).Entry("a", Bytes("data"), 5).bytes;
    auto withTrailing = body;
    // One byte past the body, which Read must leave unread.
    withTrailing.push_back(0);
    SpanSource source(withTrailing);
    const Volume volume = Volume::Read(source);
    EXPECT_EQ(source.Remaining(), 1u) << "trailing data is the caller's to find";
    EXPECT_EQ(volume.ToBytes(), body);
    // The six-byte README plus the four bytes of "data".
    EXPECT_EQ(volume.Used(), 10);
    EXPECT_EQ(volume.Hash(), Crypto::Sha256(body));
}

// A source that does not know its length, as an inflating stream does not.
class TrickleSource final : public ByteSource {
public:
    // Only Read is forwarded to the SpanSource, so Volume::Read sees nothing but the bytes each
    // call returns.
    explicit TrickleSource(std::span<const uint8_t> bytes) : inner(bytes) {}
    size_t Read(std::span<uint8_t> out) override { return inner.Read(out); }

private:
    SpanSource inner;
};

TEST(Volume, ReadFromASourceOfUnknownLength) {
    Volume volume;
    volume.SetReadme(Bytes("{\\rtf1 readme}"));
    volume.Put("x", Bytes("some data"), 3);
    const auto body = volume.ToBytes();
    TrickleSource whole(body);
    EXPECT_EQ(Volume::Read(whole).ToBytes(), body);
    // Without its last byte the final data field is short, so Read must report an early end.
    const std::vector<uint8_t> cut(body.begin(), body.end() - 1);
    TrickleSource cutShort(cut);
    EXPECT_EQ(RefusalOf([&] { Volume::Read(cutShort); }),
              (Refusal{ErrorCode::Malformed, "The file ends before the disk's contents do."}));
}

// The stamping race asks one volume for its hash from every worker at once; run under the thread
// sanitizer this shows the cache needs no lock.
TEST(Volume, HashFromManyThreadsAtOnce) {
    Volume volume;
    // A large attachment makes each hash take long enough for the readers to overlap.
    volume.Put("a", std::vector<uint8_t>(100'000, 7), 0);
    const auto expected = Crypto::Sha256(volume.ToBytes());
    for (int round = 0; round < 3; ++round) {
        // Each round changes the body before the readers start, so all six must see the new hash
        // and none the previous one.
        volume.Put("round", Bytes(std::to_string(round)), round);
        const auto roundExpected = Crypto::Sha256(volume.ToBytes());
        std::atomic<int> agreed{0};
        {
            // The readers join as this block ends, before agreed is read.
            std::vector<std::jthread> readers;
            for (int r = 0; r < 6; ++r) {
                readers.emplace_back([&] { agreed.fetch_add(volume.Hash() == roundExpected ? 1 : 0); });
            }
        }
        EXPECT_EQ(agreed.load(), 6);
        EXPECT_NE(roundExpected, expected);
    }
}

} // namespace
} // namespace Tessarine
