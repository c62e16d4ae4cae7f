/*
 * Tests how a disk file is recovered from whatever it arrived in. Unwrap returns bytes that begin
 * with the envelope magic unchanged and takes the single disk entry out of a zip. Otherwise it
 * looks in UTF-8 text of at most MaxTextSize bytes for base64 between the begin and end markers;
 * Armor writes that text and Unarmor reads it back. Cases come from sample bytes, zip fixtures
 * made by other programs and zips built in memory. Each failure is a Malformed refusal whose
 * sentence says what was wrong.
 */
#include "core/Wrappers.h"

#include "RecordTestSupport.h"
#include "core/Envelope.h"
#include "tests/support/ZipBuilder.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sstream>

namespace Tessarine {
namespace {

using namespace TestData;

// Refusal sentences used by several cases; each is compared exactly.
constexpr const char* NotADiskFile = "This is not a disk file.";
constexpr const char* NoDiskInText = "That text does not contain a disk.";
constexpr const char* TextDamaged = "The disk text is damaged.";
constexpr const char* ZipDamaged = "That zip file is damaged.";
constexpr const char* ZipTooLarge = "The file in that zip is too large to be a disk.";

std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The pattern MakeZips.py writes into its entries.
std::vector<uint8_t> Sample(size_t n, int seed = 0) {
    // Byte i is (7i + seed) mod 251; it has to match what the fixtures hold byte for byte, or the
    // zip tests fail.
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(seed)) % 251);
    }
    return bytes;
}

// Zip files written by Python's zipfile and Info-ZIP's zip (see data/MakeZips.py), by path under data/.
std::vector<uint8_t> ZipFixture(const std::string& name) {
    // The path is relative to the working directory, so the tests must run from the directory that
    // holds core/data.
    std::ifstream in("core/data/" + name, std::ios::binary);
    if (!in) {
        // A missing fixture fails the test here and returns nothing, so its case then fails on the
        // comparison instead of crashing.
        ADD_FAILURE() << "missing fixture " << name;
        return {};
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
    // Splits on LF only; a CR before it stays at the end of the line.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(Wrappers, ArmorCutsBase64IntoLinesOf64) {
    struct Case {
        const char* rule;
        std::vector<uint8_t> bytes;
        std::string text;
    };
    const std::string full(64, 'A');
    // Three bytes make four base64 characters, so 48 bytes fill one line of 64. A 49th byte gives
    // a second line of two characters and two fill characters.
    const std::vector<Case> cases{
        {"nothing gives the two markers alone", {}, "-----BEGIN VIMBLE-----\n-----END VIMBLE-----\n"},
        {"standard alphabet with its fill (RFC 4648's vector)", Bytes("fooba"),
         "-----BEGIN VIMBLE-----\nZm9vYmE=\n-----END VIMBLE-----\n"},
        {"48 bytes fill exactly one line", std::vector<uint8_t>(48, 0),
         "-----BEGIN VIMBLE-----\n" + full + "\n-----END VIMBLE-----\n"},
        {"49 bytes start a second line of four", std::vector<uint8_t>(49, 0),
         "-----BEGIN VIMBLE-----\n" + full + "\nAA==\n-----END VIMBLE-----\n"},
        {"the top of the alphabet",
         {0xFB, 0xFF, 0xBF},
         "-----BEGIN VIMBLE-----\n+/+/\n-----END VIMBLE-----\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Wrappers::Armor(c.bytes), c.text) << c.rule;
        // Every case must also read back to its bytes.
        EXPECT_EQ(Wrappers::Unarmor(c.text), c.bytes) << c.rule;
    }
}

TEST(Wrappers, ArmouredDiskSurvivesAMailProgram) {
    const std::vector<uint8_t> file = Sample(3001, 5);
    const std::string armour = Wrappers::Armor(file);
    for (const auto& line : Lines(armour)) {
        // No armour line, markers included, is wider than ColumnsPerLine.
        EXPECT_LE(line.size(), Wrappers::ColumnsPerLine);
    }

    // A reply quotes the text, breaks its lines at another width and ends them with CR LF.
    std::string base64;
    // Joins the base64 lines so they can be broken again at another width.
    for (const auto& line : Lines(armour)) {
        if (!line.starts_with("-----")) {
            base64 += line;
        }
    }
    std::string quoted = "Alice wrote:\r\n> Here it is:\r\n> -----BEGIN VIMBLE-----\r\n";
    // Rewraps at 50 columns, each line quoted and ending in a space and CR LF. The end marker
    // follows a tab, and a later line holds a begin marker with no end marker after it. Unwrap
    // must still give back all 3001 bytes.
    for (size_t at = 0; at < base64.size(); at += 50) {
        quoted += "> " + base64.substr(at, 50) + " \r\n";
    }
    quoted += ">\t-----END VIMBLE-----\r\n> Bye -----BEGIN VIMBLE----- again\r\n";

    EXPECT_EQ(Wrappers::Unwrap(Bytes(quoted)), file);
    EXPECT_EQ(Wrappers::Unwrap(Bytes(armour)), file);
}

TEST(Wrappers, TextRefusals) {
    struct Case {
        const char* rule;
        std::string text;
        std::string sentence;
    };
    const std::string begin(Wrappers::BeginMarker);
    const std::string end(Wrappers::EndMarker);
    // A damaged payload between markers is TextDamaged, and a begin marker with no end marker
    // after it is NoDiskInText. Input with no begin marker, with markers in the wrong letter case,
    // or that is not valid UTF-8 as a whole is NotADiskFile.
    const std::vector<Case> cases{
        {"base64 not in whole quanta", begin + "\nZm9vYmE\n" + end, TextDamaged},
        {"a fill character inside the text", begin + "\nZm==YmFy\n" + end, TextDamaged},
        {"fill past the end of the last quantum", begin + "\nZm9vYmFy=\n" + end, TextDamaged},
        {"a lone fill character", begin + "\n=\n" + end, TextDamaged},
        {"begin marker without an end", begin + "\nZm9vYmFy\n", NoDiskInText},
        {"end marker only before the begin marker", end + "\n" + begin + "\nZm9v\n", NoDiskInText},
        {"markers sharing their dashes", "-----BEGIN VIMBLE-----END VIMBLE-----\n", NoDiskInText},
        {"only the end marker", "Zm9v\n" + end + "\n", NotADiskFile},
        {"no marker at all", "Dear Bob, the disk is on its way.", NotADiskFile},
        {"markers in another letter case", "-----begin vimble-----\nZm9v\n-----end vimble-----\n",
         NotADiskFile},
        {"armour in bytes that are not UTF-8", begin + "\nZm9v\n" + end + "\xFF", NotADiskFile},
        {"armour after an encoded surrogate", "\xED\xA0\x80" + begin + "\nZm9v\n" + end, NotADiskFile},
        {"armour after an overlong slash", "\xC0\xAF" + begin + "\nZm9v\n" + end, NotADiskFile},
        {"armour cut inside a character", begin + "\nZm9v\n" + end + "\xE2\x82", NotADiskFile},
        {"nothing at all", "", NotADiskFile},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RefusalOf([&] { Wrappers::Unwrap(Bytes(c.text)); }),
                  (Refusal{ErrorCode::Malformed, c.sentence}))
            << c.rule;
    }
}

TEST(Wrappers, TextAroundTheArmourMayBeAnyUtf8) {
    const std::string text = "Grüße, voilà \xF0\x9F\x92\xBE\n" + Wrappers::Armor(Bytes("disk")) + "— Ω\n";
    // Only the armour is decoded; the text around it can hold any valid UTF-8.
    EXPECT_EQ(Wrappers::Unwrap(Bytes(text)), Bytes("disk"));
}

TEST(Wrappers, DiskFilesPassUnchanged) {
    std::vector<uint8_t> file(Envelope::Magic.begin(), Envelope::Magic.end());
    EXPECT_EQ(Wrappers::Unwrap(file), file);
    // Not a valid disk file beyond its magic, and armour inside: still returned as it is.
    const std::string armour = Wrappers::Armor(Bytes("x"));
    file.insert(file.end(), armour.begin(), armour.end());
    // Once the magic leads, nothing after it is looked at, not even armour.
    EXPECT_EQ(Wrappers::Unwrap(file), file);
    // Seven bytes of the magic are not the magic.
    EXPECT_EQ(RefusalOf([&] { Wrappers::Unwrap(std::span(file).first(7)); }),
              (Refusal{ErrorCode::Malformed, NotADiskFile}));
}

TEST(Wrappers, TextIsLookedForUpTo192MiB) {
    const std::vector<uint8_t> disk = Sample(100);
    const std::string armour = Wrappers::Armor(disk);
    // MaxTextSize + 1 spaces with the armour at the front. The first MaxTextSize bytes unwrap, but
    // one byte more refuses the whole input as not a disk file, though the armour lies inside the
    // limit.
    std::vector<uint8_t> text(Wrappers::MaxTextSize + 1, ' ');
    std::copy(armour.begin(), armour.end(), text.begin());
    EXPECT_EQ(Wrappers::Unwrap(std::span(text).first(Wrappers::MaxTextSize)), disk);
    EXPECT_EQ(RefusalOf([&] { Wrappers::Unwrap(text); }), (Refusal{ErrorCode::Malformed, NotADiskFile}));
}

TEST(Wrappers, MacJunkAndDiskEntries) {
    struct Case {
        const char* name;
        bool junk;
        bool disk;
    };
    const std::vector<Case> cases{
        {"a.vimble", false, true},
        {"Holiday.VIMBLE", false, true},
        {"from alice/a.Vimble", false, true},
        {".vimble", false, true},
        {"vimble", false, false},
        {"a.vimble.txt", false, false},
        {"a.vimble/", false, false},
        {"__MACOSX/a.vimble", true, false},
        {"__MACOSX/", true, false},
        {"__macosx/a.vimble", false, true},
        {"dir/__MACOSX/a.vimble", false, true},
        {"._a.vimble", true, false},
        {"dir/._a.vimble", true, false},
        {"dir\\._a.vimble", true, false},
        {"._", true, false},
        {"dir/.a.vimble", false, true},
        {"._dir/a.vimble", false, true},
    };
    // A name is a disk entry when it ends in ".vimble", in any letter case, and is not junk. It is
    // junk when it starts with "__MACOSX/" in exactly that case, or when its last part, after a
    // slash or backslash, starts with "._".
    for (const auto& c : cases) {
        EXPECT_EQ(Wrappers::IsMacJunk(c.name), c.junk) << c.name;
        EXPECT_EQ(Wrappers::IsDiskEntry(c.name), c.disk) << c.name;
    }
}

TEST(Wrappers, ZipsFromOtherPrograms) {
    struct Case {
        const char* fixture;
        std::vector<uint8_t> disk;
    };
    const std::vector<Case> cases{
        {"zip/disk-and-mac-junk.zip", Sample(1000)},
        {"zip/info-zip.zip", Sample(5000, 3)},
        {"zip/info-zip-zip64.zip", Sample(5000, 3)},
    };
    // Each fixture must give the same disk through FromZip and through Unwrap, zip64 records
    // included.
    for (const auto& c : cases) {
        const auto zip = ZipFixture(c.fixture);
        EXPECT_EQ(Wrappers::FromZip(zip), c.disk) << c.fixture;
        EXPECT_EQ(Wrappers::Unwrap(zip), c.disk) << c.fixture;
    }
}

TEST(Wrappers, ZipRefusals) {
    struct Case {
        const char* fixture;
        std::string sentence;
    };
    // Two disk entries are refused, and junk alone holds no disk. The 64 MiB limit holds both for
    // the size a zip declares and for the bytes it really inflates to.
    const std::vector<Case> cases{
        {"zip/two-disks.zip", "That zip holds more than one disk. Unzip it and open them one at a time."},
        {"zip/only-mac-junk.zip", "That zip does not hold a disk."},
        {"zip/no-disk.zip", "That zip does not hold a disk."},
        {"zip-64mib/64-mib-and-a-byte.zip", ZipTooLarge},
        {"zip/declared-64-mib-and-a-byte.zip", ZipTooLarge},
        {"zip-64mib/64-mib-and-a-byte-declared-1000.zip", ZipTooLarge},
        {"zip/bad-crc.zip", ZipDamaged},
    };
    for (const auto& c : cases) {
        const auto zip = ZipFixture(c.fixture);
        EXPECT_EQ(RefusalOf([&] { Wrappers::Unwrap(zip); }), (Refusal{ErrorCode::Malformed, c.sentence}))
            << c.fixture;
    }
}

// Directories a zip reader could stumble over: more entries than the plain end record counts,
// names that all share one hash, and a comment full of end records; each still gives its disk.
TEST(Wrappers, ZipsWithCrowdedDirectoriesGiveTheirDisk) {
    const std::vector<uint8_t> disk = Sample(3000, 5);
    // Builds a zip of the given number of empty entries named by name, then adds the disk in a
    // folder, so the disk entry comes last.
    const auto zipOf = [&](size_t entries, const auto& name) {
        Testing::ZipWriter zip;
        for (size_t i = 0; i < entries; ++i) {
            zip.Add(name(i), {});
        }
        zip.Add("inside/disk.vimble", disk);
        return zip;
    };
    const auto numbered = [](size_t i) { return "note-" + std::to_string(i) + ".txt"; };
    // "Ac" and "BB" add the same to a times-33 string hash.
    const auto colliding = [](size_t i) {
        std::string name;
        for (int block = 0; block < 14; ++block) {
            name += (i >> block) & 1 ? "Ac" : "BB";
        }
        return name;
    };
    const Testing::ZipWriter small = zipOf(3, numbered);
    // A 65,535-byte comment, the most the end record's two-byte length allows. Every 22 bytes, the
    // loop then fills it with a copy of the real end record's first 20 bytes and a zero comment
    // length.
    std::vector<uint8_t> endRecords = small.Finish(std::string(65'535, 'x'));
    // Where the real 22-byte end record starts; the comment follows it at end + 22.
    const size_t end = small.Size() - 22;
    for (size_t at = end + 22; at + 22 <= endRecords.size(); at += 22) {
        std::copy_n(endRecords.begin() + static_cast<ptrdiff_t>(end), 20, endRecords.begin() + static_cast<ptrdiff_t>(at));
        endRecords[at + 20] = endRecords[at + 21] = 0;
    }
    struct Case {
        const char* rule;
        std::vector<uint8_t> zip;
    };
    // 70,000 entries exceed the 65,535 a plain end record can count.
    const Case cases[] = {
        {"70,000 entries, counted by the zip64 end records", zipOf(70'000, numbered).Finish()},
        {"16,384 names of one hash", zipOf(16'384, colliding).Finish()},
        {"a comment of end records", endRecords},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Wrappers::Unwrap(c.zip), disk) << c.rule;
    }
}

TEST(Wrappers, ZipEntryOfExactly64MiBIsAccepted) {
    const auto disk = Wrappers::FromZip(ZipFixture("zip-64mib/exactly-64-mib.zip"));
    // Exactly MaxZipEntrySize is still allowed; one byte more is refused in ZipRefusals.
    EXPECT_EQ(disk.size(), Wrappers::MaxZipEntrySize);
    EXPECT_TRUE(std::all_of(disk.begin(), disk.end(), [](uint8_t b) { return b == 0; }));
}

TEST(Wrappers, DamagedZips) {
    const auto zip = ZipFixture("zip/disk-and-mac-junk.zip");
    struct Case {
        const char* rule;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> compressedDataChanged = zip;
    compressedDataChanged[40] ^= 0xFF; // inside a.vimble's DEFLATE data, after its 38-byte local header
    // Each truncation or corruption must give the one ZipDamaged sentence.
    const std::vector<Case> cases{
        {"only a local header's signature", Bytes("PK\x03\x04")},
        {"cut before its central directory", std::vector<uint8_t>(zip.begin(), zip.begin() + 300)},
        {"last byte of the end record missing", std::vector<uint8_t>(zip.begin(), zip.end() - 1)},
        {"compressed data changed", compressedDataChanged},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RefusalOf([&] { Wrappers::Unwrap(c.bytes); }), (Refusal{ErrorCode::Malformed, ZipDamaged}))
            << c.rule;
    }
}

} // namespace
} // namespace Tessarine
