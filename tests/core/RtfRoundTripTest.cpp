/*
 * Checks that writing an RtfDocument with Rtf::Write and parsing the bytes back with Rtf::Parse
 * gives the same document. Hand-made cases cover formats, alignments, escapes, non-ASCII text and
 * links. Further cases list the documented ways a read-back may differ from what was written. A
 * loop of 300 generated documents keeps to the writer's conditions so that each one must come back
 * equal. Failures print through the PrintTo overloads, so runs appear as text with their formats.
 */
#include "core/Rtf.h"
#include "tests/core/RtfBuilders.h"
#include "tests/core/RtfPrint.h"

#include <gtest/gtest.h>
#include <random>

namespace Tessarine {
namespace {

using Testing::Text;

// The full round trip: Write turns the document into RTF bytes, and Parse reads those bytes into a
// new document for comparison.
RtfDocument ReadBack(const RtfDocument& document) {
    return Rtf::Parse(Rtf::Write(document));
}

TEST(RtfRoundTrip, WrittenDocumentsReadBackEqual) {
    const RtfColor red{192, 57, 43};
    const RtfColor blue{10, 108, 214};
    struct Case {
        const char* rule;
        RtfDocument document;
    };
    // Each case must survive unchanged, so each avoids what the second test shows is lost: empty
    // runs, equal neighbours, sizes outside 2..400, unsafe links and control characters other than
    // tab and line feed.
    const Case cases[] = {
        {"one plain run", RtfDocument({RtfParagraph(RtfAlignment::Left, {Text(u"Hello")})})},
        {"every format and alignment",
         RtfDocument({RtfParagraph(RtfAlignment::Center,
                                   {RtfRun(u"all", true, true, true, true, 36, red, std::nullopt),
                                    Text(u" plain "), Text(u"blue").WithColor(blue),
                                    Text(u"big").WithSize(400), Text(u"small").WithSize(2)}),
                      RtfParagraph(RtfAlignment::Right, {Text(u"r").WithStrike(true)}),
                      RtfParagraph(RtfAlignment::Left, {Text(u"l").WithUnderline(true)})})},
        {"empty paragraphs keep their alignment",
         RtfDocument({RtfParagraph(RtfAlignment::Right, {}), RtfParagraph(RtfAlignment::Left, {Text(u"x")}),
                      RtfParagraph(RtfAlignment::Center, {}), RtfParagraph(RtfAlignment::Left, {})})},
        {"specials, tabs, line breaks and what follows a word",
         RtfDocument(
             {RtfParagraph(RtfAlignment::Left, {Text(u" {a}\\b\t\tc\nd -1 ;?"), Text(u"12 ").WithSize(30),
                                                Text(u"-3").WithBold(true)})})},
        {"non-ASCII text, a question mark after an escape and a pair",
         RtfDocument(
             {RtfParagraph(RtfAlignment::Left, {Text(u"caf\u00e9? \u20ac\u2014\ufffd\U0001F600\uf020")})})},
        {"links, next to each other and next to plain text",
         RtfDocument({RtfParagraph(
             RtfAlignment::Left,
             {Text(u"see "), Text(u"this").WithLink(u"https://example.org/a?b=1&c=%20#x"),
              Text(u"that").WithLink(u"HTTP://EXAMPLE.ORG"),
              Text(u"mail").WithBold(true).WithColor(red).WithLink(u"mailto:someone@example.org"),
              Text(u".")})})},
        {"a link with characters above U+007F",
         RtfDocument({RtfParagraph(
             RtfAlignment::Left,
             {Text(u"B\u00fccher").WithLink(u"https://example.org/B\u00fccher/\u4e2d\U0001F600\u007f")})})},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadBack(c.document), c.document) << c.rule;
    }
}

TEST(RtfRoundTrip, WhatDoesNotReadBackChangesOnlyAsDocumented) {
    struct Case {
        const char* rule;
        RtfDocument written;
        RtfDocument read;
    };
    const auto one = [](std::vector<RtfRun> runs) {
        return RtfDocument({RtfParagraph(RtfAlignment::Left, runs)});
    };
    // Two rules can combine. In the sizes case, size 1 and size 401 both read back as 24, so the
    // two runs become equal neighbours and merge into "ab".
    const Case cases[] = {
        {"empty runs are gone", one({Text(u""), Text(u"a"), Text(u"").WithBold(true)}), one({Text(u"a")})},
        {"equal neighbours become one run", one({Text(u"a"), Text(u"b")}), one({Text(u"ab")})},
        {"sizes outside 2..400 come back as 24", one({Text(u"a").WithSize(1), Text(u"b").WithSize(401)}),
         one({Text(u"ab")})},
        {"an unsafe link is gone", one({Text(u"a").WithLink(u"ftp://x")}), one({Text(u"a")})},
        {"CR and other control characters are gone", one({Text(u"a\rb\x01\x1f")}), one({Text(u"ab")})},
        {"an unpaired surrogate comes back as U+FFFD", one({Text(u"a\xd800")}), one({Text(u"a\ufffd")})},
        {"no text is no paragraphs", RtfDocument({RtfParagraph(RtfAlignment::Center, {Text(u"")})}),
         RtfDocument()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadBack(c.written), c.read) << c.rule;
    }
}

// Many documents that obey the writer's conditions, drawn from a fixed seed so a failure repeats.
TEST(RtfRoundTrip, GeneratedDocumentsReadBackEqual) {
    std::mt19937 random(20261214);
    // The alphabet mixes RTF specials, tab, line feed, "?" (which could be mistaken for an
    // escape's fallback) and units above U+007E. It has no CR or other control characters, which
    // would not survive.
    const std::u16string alphabet = u"aZ 09-?;\\{}\t\n\u00e9\u20ac\u2014\ufffd\u00a0";
    const std::u16string links[] = {u"https://example.org/", u"mailto:a@b", u"http://x/\u00fc"};
    const RtfColor colors[] = {{0, 0, 0}, {255, 255, 255}, {192, 57, 43}};
    // The count must be non-zero. Each call advances the shared generator, so the order of picks
    // fixes every document for the seed.
    const auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };

    for (int round = 0; round < 300; ++round) {
        std::vector<RtfParagraph> paragraphs;
        const size_t paragraphCount = 1 + pick(5);
        for (size_t p = 0; p < paragraphCount; ++p) {
            std::vector<RtfRun> runs;
            // From 0 to 5 runs, so empty paragraphs occur. The text length below starts at 1, so
            // no run is empty and none is dropped.
            const size_t runCount = pick(6);
            for (size_t r = 0; r < runCount; ++r) {
                std::u16string text;
                const size_t length = 1 + pick(8);
                for (size_t i = 0; i < length; ++i) {
                    // About one character in 12 is the whole pair for U+1F600. Adding both units
                    // together means no unpaired surrogate appears, which would come back as
                    // U+FFFD.
                    if (pick(12) == 0) {
                        text += u"\U0001F600";
                    } else {
                        text += alphabet[pick(alphabet.size())];
                    }
                }
                const int32_t sizes[] = {24, 2, 20, 36, 400};
                RtfRun run(std::move(text), pick(2) == 0, pick(2) == 0, pick(2) == 0, pick(2) == 0,
                           sizes[pick(std::size(sizes))],
                           pick(3) == 0 ? std::optional<RtfColor>() : colors[pick(std::size(colors))],
                           pick(3) == 0 ? std::optional<std::u16string>(links[pick(std::size(links))])
                                        : std::nullopt);
                // Equal neighbours merge on read-back, so the new run's format is compared with
                // the previous run's by giving the previous run the new text. On a match, bold is
                // flipped. For example, two plain size-24 runs without colour or link would
                // otherwise read back as one.
                if (!runs.empty() && runs.back().WithText(run.Text()) == run) {
                    run = run.WithBold(!run.Bold());
                }
                runs.push_back(std::move(run));
            }
            paragraphs.emplace_back(static_cast<RtfAlignment>(pick(3)), std::move(runs));
        }
        // At least one paragraph must hold text. Otherwise a document of empty paragraphs would
        // write no bytes and read back with no paragraphs.
        paragraphs[0] = RtfParagraph(paragraphs[0].Alignment(), {Text(u"x")});
        const RtfDocument document(std::move(paragraphs));
        // Stops at the first failing round and names it, since later rounds depend only on the
        // seed.
        ASSERT_EQ(ReadBack(document), document) << "round " << round;
    }
}

} // namespace
} // namespace Tessarine
