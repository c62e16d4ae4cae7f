/*
 * Checks that Deflate::Compress produces the same raw DEFLATE bytes as zlib at its default level,
 * and that InflatingStream returns random bodies of several sizes unchanged. The tests also pin
 * down how the stream reports where its data ends, what it yields from cut-short input, and the
 * single refusal it raises for damaged input. ReadAll drains a stream in seven-byte reads.
 * EndedCleanly is asked only after the stream is drained, so it reflects everything the stream has
 * consumed.
 */
#include "core/Deflate.h"

#include "RecordTestSupport.h"
#include "core/Crypto.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace Tessarine {
namespace {

using namespace TestData;

// Reads two hex digits at a time, so "0300" gives {0x03, 0x00}. The loop condition drops a lone
// trailing digit, and std::stoi throws on a pair that is not hex.
std::vector<uint8_t> FromHex(std::string_view hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Copies each character as one byte, with no terminator added.
std::vector<uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// Twenty copies of a 10-character word plus an 8-character one make 208 characters, and the
// repetition gives the compressor back-references to find.
const std::string Sentence = [] {
    std::string text;
    for (int i = 0; i < 20; ++i) {
        text += "tessarine ";
    }
    return text + "diskette";
}();

// Python's zlib.compressobj(6, zlib.DEFLATED, -15, 8) over Sentence: raw DEFLATE at the default level.
constexpr std::string_view SentenceByPython = "2b492d2e4e2ccacc4b552819d2ac94cce2ecd492925400";

// Everything a stream gives when read seven bytes at a time.
std::vector<uint8_t> ReadAll(Deflate::InflatingStream& stream) {
    std::vector<uint8_t> out;
    // With seven-byte reads, Sentence's 208 bytes end on a short read of 5 (29 × 7 + 5).
    std::array<uint8_t, 7> piece;
    while (true) {
        const size_t n = stream.Read(piece);
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<ptrdiff_t>(n));
        // Any count below seven ends the loop, zero included, so an empty stream or an output that
        // is a multiple of seven still ends on a read that returns less than seven.
        if (n < piece.size()) {
            // Short only at the end: asking again gives nothing more.
            EXPECT_EQ(stream.Read(piece), 0u);
            return out;
        }
    }
}

TEST(Deflate, CompressesAsZlibDoesAtItsDefaultLevel) {
    EXPECT_EQ(Deflate::Compress(Bytes(Sentence)), FromHex(SentenceByPython));
    // The empty input is one final, empty block.
    EXPECT_EQ(Deflate::Compress({}), FromHex("0300"));
}

TEST(Deflate, RoundTripsIncompressibleAndLargeBodies) {
    // The sizes run from a single byte to bodies far larger than one read, so the round trip
    // covers many refills of the stream's input and output.
    for (const size_t size : {size_t{1}, size_t{65'536}, size_t{1'474'560 + 307'452}}) {
        std::vector<uint8_t> body(size);
        Crypto::RandomBytes(body);
        const auto compressed = Deflate::Compress(body);
        Deflate::InflatingStream stream(compressed);
        EXPECT_EQ(ReadAll(stream), body) << size;
        // Asked only after ReadAll, because the stream can report a clean end only once it has
        // reached the final block.
        EXPECT_TRUE(stream.EndedCleanly()) << size;
    }
}

TEST(Deflate, WhereTheDataEnds) {
    struct Case {
        const char* rule;
        std::vector<uint8_t> compressed;
        std::string output;
        bool endedCleanly;
    };
    const auto whole = FromHex(SentenceByPython);
    // Both altered inputs still decode to Sentence exactly once: reading stops after the final
    // block and ignores anything behind it, and that leftover is what makes the end unclean.
    auto withTrailingByte = whole;
    withTrailingByte.push_back(0);
    auto twoStreams = whole;
    twoStreams.insert(twoStreams.end(), whole.begin(), whole.end());
    const std::vector<Case> cases{
        {"a whole stream", whole, Sentence, true},
        {"the empty stream", FromHex("0300"), "", true},
        {"no bytes at all: the input runs out before any block", {}, "", false},
        {"flushed but never finished: the input runs out", FromHex("4a4c02000000ffff"), "ab", false},
        {"a byte after the final block", withTrailingByte, Sentence, false},
        {"a second stream after the first", twoStreams, Sentence, false},
    };
    for (const auto& c : cases) {
        Deflate::InflatingStream stream(c.compressed);
        EXPECT_EQ(ReadAll(stream), Bytes(c.output)) << c.rule;
        EXPECT_EQ(stream.EndedCleanly(), c.endedCleanly) << c.rule;
    }
}

TEST(Deflate, StreamCutShortGivesWhatItHolds) {
    const auto whole = FromHex(SentenceByPython);
    // Removes from 1 to size − 1 bytes, so at least one byte of the stream always remains.
    for (size_t cut = 1; cut < whole.size(); ++cut) {
        const std::span<const uint8_t> cutShort = std::span(whole).first(whole.size() - cut);
        Deflate::InflatingStream stream(cutShort);
        const auto out = ReadAll(stream);
        // Whatever was decoded before the input ran out must be a prefix of Sentence.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), Sentence.begin())) << cut;
        EXPECT_FALSE(stream.EndedCleanly()) << cut;
    }
}

TEST(Deflate, DamagedDataIsCorrupt) {
    struct Case {
        const char* rule;
        std::string hex;
    };
    // Every kind of damage gives the same code and message, so a caller cannot tell the cases
    // apart.
    const std::vector<Case> cases{
        {"the reserved block type", "07"},
        {"a stored block whose length and its complement disagree", "0105000000"},
        {"a dynamic block with too many length codes", "fdffff"},
        {"a zlib header instead of raw DEFLATE", "789c2b492d2e4e2ccacc4b0500"},
    };
    for (const auto& c : cases) {
        const auto compressed = FromHex(c.hex);
        Deflate::InflatingStream stream(compressed);
        std::array<uint8_t, 16> out;
        // Read throws instead of returning a short count, so damaged data is never mistaken for a
        // cut-short stream.
        EXPECT_EQ(RefusalOf([&] { stream.Read(out); }),
                  (Refusal{ErrorCode::Malformed, "The disk's data is corrupt."}))
            << c.rule;
    }
}

} // namespace
} // namespace Tessarine
