/*
 * Feeds hand-written RTF to Rtf::Parse and compares the result with a document built from the test
 * builders. The tests are grouped by topic: paragraphs, formats, escapes, destinations, field
 * links, surrogates, hostile inputs and Windows-1252 decoding. Most are tables of Case values run
 * through ExpectAll, which prints the rule and the input when a case fails. Two tests work out
 * their expectations independently instead, one with std::regex over random field instructions and
 * one with iconv over every byte. The inputs need no \rtf1 header.
 */
#include "core/Rtf.h"
#include "tests/core/RtfBuilders.h"
#include "tests/core/RtfPrint.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <random>
#include <regex>
#include <string>

namespace Tessarine {
namespace {

using Testing::Centre;
using Testing::Left;
using Testing::Right;
using Testing::Text;

RtfDocument Document(std::vector<RtfParagraph> paragraphs) {
    return RtfDocument(std::move(paragraphs));
}

// Views the characters as bytes without copying them.
RtfDocument Parse(std::string_view rtf) {
    return Rtf::Parse(std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()));
}

struct Case {
    const char* rule;
    std::string rtf;
    RtfDocument expected;
};

// Prints the input next to the rule, since many inputs differ from each other by a single word.
void ExpectAll(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(Parse(c.rtf), c.expected) << c.rule << "\n  input: " << c.rtf;
    }
}

// Each \par ends one paragraph. Text after the last \par makes one more, and nothing after it
// makes none. Alignment is a state: \pard resets it to left, closing a group does not restore it,
// and \qj gives left. A paragraph takes whatever alignment holds when it ends. Unknown words such
// as \PAR are dropped, and their text stays in the current paragraph.
TEST(RtfParse, ParagraphsAndAlignment) {
    ExpectAll({
        {"empty input", "", Document({})},
        {"a plain word", R"({\rtf1 Hello})", Document({Left({Text(u"Hello")})})},
        {"two paragraphs", R"({\rtf1 a\par b\par})", Document({Left({Text(u"a")}), Left({Text(u"b")})})},
        {"the last paragraph needs no \\par", R"({\rtf1 a\par b})",
         Document({Left({Text(u"a")}), Left({Text(u"b")})})},
        {"an empty paragraph inside, none added at the end", R"({\rtf1 a\par\par})",
         Document({Left({Text(u"a")}), Left({})})},
        {"backslash-newline ends a paragraph; the LF of a CR LF is layout", "{\\rtf1 a\\\nb\\\r\nc}",
         Document({Left({Text(u"a")}), Left({Text(u"b")}), Left({Text(u"c")})})},
        {"line ends in the file are layout", "{\\rtf1 a\r\nb\tc}", Document({Left({Text(u"abc")})})},
        {"alignment stays until a word changes it", R"({\rtf1\qc a\par b\par\pard c\par\qr d\par\qj e})",
         Document({Centre({Text(u"a")}), Centre({Text(u"b")}), Left({Text(u"c")}), Right({Text(u"d")}),
                   Left({Text(u"e")})})},
        {"closing a group keeps the alignment", R"({\rtf1{\qr a}b\par c\par})",
         Document({Right({Text(u"ab")}), Right({Text(u"c")})})},
        {"a paragraph takes the alignment it ends with", R"({\rtf1 a\qc\par b})",
         Document({Centre({Text(u"a")}), Centre({Text(u"b")})})},
        {"words are case-sensitive", R"({\rtf1 a\PAR b\Qc})", Document({Left({Text(u"ab")})})},
        {"\\par outside the text destination", R"({\rtf1 a{\*\generator x\par y}b})",
         Document({Left({Text(u"ab")})})},
    });
}

// Any nonzero parameter turns a toggle on, as \b2 shows. Sizes clamp to the range 2 to 400: \fs1
// and \fs-5 give 2, \fs999 gives 400, and \fs without a parameter gives the default 24. Runs from
// different groups merge when their formats are equal.
TEST(RtfParse, CharacterFormats) {
    // In the second table, \red300\green-4; is entry 0 as {255,0,0}, \blue7; is entry 1 as
    // {0,0,7}, and the empty entry 2 is automatic. So \cf2 and the out-of-range \cf3 give no
    // colour, while \cf-1 selects entry 0. An explicit first entry, as in the third table, is a
    // real colour for \cf0, unlike the empty first entry of the first table.
    const RtfColor red{192, 57, 43};
    ExpectAll({
        {"bold on and off", R"({\rtf1 a\b b\b0 c\b2 d})",
         Document({Left({Text(u"a"), Text(u"b").WithBold(true), Text(u"c"), Text(u"d").WithBold(true)})})},
        {"every format, ended by \\plain", R"({\rtf1\b\i\ul\strike\fs36 x\plain y})",
         Document({Left({RtfRun(u"x", true, true, true, true, 36, {}, {}), Text(u"y")})})},
        {"\\ulnone", R"({\rtf1\ul a\ulnone b})",
         Document({Left({Text(u"a").WithUnderline(true), Text(u"b")})})},
        {"a group restores the formats", R"({\rtf1 a{\b\i b}c})",
         Document({Left({Text(u"a"), Text(u"b").WithBold(true).WithItalic(true), Text(u"c")})})},
        {"nested groups, equal and not, restore in order", R"({\rtf1 a{{\b b{{\b0 c}d}e}f}g})",
         Document({Left(
             {Text(u"a"), Text(u"b").WithBold(true), Text(u"c"), Text(u"de").WithBold(true), Text(u"fg")})})},
        {"sizes are clamped", R"({\rtf1\fs1 a\fs999 b\fs c\fs-5 d})",
         Document(
             {Left({Text(u"a").WithSize(2), Text(u"b").WithSize(400), Text(u"c"), Text(u"d").WithSize(2)})})},
        {"colour table with an automatic first entry",
         R"({\rtf1{\colortbl ;\red192\green57\blue43;}{\cf1 x}{\cf2 y}{\cf0 z}})",
         Document({Left({Text(u"x").WithColor(red), Text(u"yz")})})},
        {"components are clamped and default to 0",
         R"({\rtf1{\colortbl\red300\green-4;\blue7;;}\cf1 a\cf2 b\cf3 c\cf-1 d})",
         Document({Left({Text(u"a").WithColor(RtfColor{0, 0, 7}), Text(u"bc"),
                         Text(u"d").WithColor(RtfColor{255, 0, 0})})})},
        {"a later colour table replaces the first", R"({\rtf1{\colortbl;\red1;}{\colortbl\red2;}\cf0 a})",
         Document({Left({Text(u"a").WithColor(RtfColor{2, 0, 0})})})},
        {"equal formats from different groups form one run", R"({\rtf1{\b a}{\b b}\b c})",
         Document({Left({Text(u"abc").WithBold(true)})})},
        {"formats outside the text destination are ignored", R"({\rtf1{\fonttbl\b\fs40;}a})",
         Document({Left({Text(u"a")})})},
    });
}

TEST(RtfParse, EscapesAndCharacters) {
    // Other rules in this table: raw and \' bytes decode as Windows-1252, and a broken escape
    // keeps its letters as text. \~ gives U+00A0 and \_ gives U+2011, while \- and \: vanish.
    // Unmatched closing braces and a trailing backslash are ignored.
    ExpectAll({
        {"\\u with its fallback", R"({\rtf1 \u8364?x})", Document({Left({Text(u"\u20acx")})})},
        {"\\uc0 keeps the fallback", R"({\rtf1\uc0\u8364?})", Document({Left({Text(u"\u20ac?")})})},
        {"\\uc without a parameter skips one again", R"({\rtf1\uc0\u8364?\uc\u8364?x})",
         Document({Left({Text(u"\u20ac?\u20acx")})})},
        {"negative \\u takes the low 16 bits", R"({\rtf1\u-4064?})", Document({Left({Text(u"\uf020")})})},
        {"\\u without a parameter", R"({\rtf1 \u?x})", Document({Left({Text(u"?x")})})},
        {"\\uc2 skips escapes and words as one each", R"({\rtf1\uc2\u233\'41\b C\par})",
         Document({Left({Text(u"\u00e9C")})})},
        {"a closing brace ends the skipping", R"({\rtf1{\uc3\u233 a}bc})",
         Document({Left({Text(u"\u00e9bc")})})},
        {"an opening brace ends it too", R"({\rtf1\u233{\b x}})",
         Document({Left({Text(u"\u00e9"), Text(u"x").WithBold(true)})})},
        {"a backslash-newline counts as a skipped character", "{\\rtf1\\u233\\\nx}",
         Document({Left({Text(u"\u00e9x")})})},
        {"Windows-1252 bytes", "{\\rtf1 \x93q\x94 \xe9\x80}",
         Document({Left({Text(u"\u201cq\u201d \u00e9\u20ac")})})},
        {"hexadecimal escapes in either case", R"({\rtf1\'e9\'C9\'80})",
         Document({Left({Text(u"\u00e9\u00c9\u20ac")})})},
        {"a broken hexadecimal escape leaves its bytes as text", R"({\rtf1 \'zz\'e})",
         Document({Left({Text(u"zze")})})},
        {"escaped specials and symbols", R"({\rtf1 \\\{\}\~\_\-\:a})",
         Document({Left({Text(u"\\{}\u00a0\u2011a")})})},
        {"symbol words", R"({\rtf1\line\tab\emdash\endash\bullet\lquote\rquote\ldblquote\rdblquote})",
         Document({Left({Text(u"\n\t\u2014\u2013\u2022\u2018\u2019\u201c\u201d")})})},
        {"one space delimits a word, the next is text", R"({\rtf1\b  a})",
         Document({Left({Text(u" a").WithBold(true)})})},
        {"a backslash at the very end", "{\\rtf1 a}\\", Document({Left({Text(u"a")})})},
        {"unmatched closing braces", "}a}}b", Document({Left({Text(u"ab")})})},
    });
}

// A group of unknown words keeps its text, unless \* marks it, in which case it is dropped along
// with every group nested in it. \binN skips N raw bytes after its delimiting space: in
// {\pict\bin6 }}{\b}} the six bytes }}{\b} are never read as braces, and \bin4 swallows \par,
// which leaves "a b".
TEST(RtfParse, DestinationsAndLongWords) {
    // A control word stops at 32 letters and a parameter at 10 digits, and what follows is text:
    // \fs12345678901 gives a size clamped to 400, then the text "1". A minus with no digit leaves
    // the word without a parameter, so "\fs- x" takes the default size and keeps "- x" as text.
    ExpectAll({
        {"an unknown group keeps its text", R"({\rtf1{\unknownword a}b})", Document({Left({Text(u"ab")})})},
        {"the same group after \\* is dropped", R"({\rtf1{\*\unknownword a{b}}c})",
         Document({Left({Text(u"c")})})},
        {"a font table is never text", R"({\rtf1{\fonttbl{\f0\fswiss Helvetica;}\f1 Times;}a})",
         Document({Left({Text(u"a")})})},
        {"a skipped group stays skipped inside", R"({\rtf1{\info{\plain a}{\*\fldinst b}}c})",
         Document({Left({Text(u"c")})})},
        {"\\bin skips its bytes unread", R"({\rtf1 a{\pict\bin6 }}{\b}}b})", Document({Left({Text(u"ab")})})},
        {"\\bin in text", "{\\rtf1 a\\bin4 \\par b}", Document({Left({Text(u"a b")})})},
        {"\\bin beyond the end", R"({\rtf1 a\bin9999999999 b})", Document({Left({Text(u"a")})})},
        {"\\bin0 and negative \\bin skip nothing", R"({\rtf1\bin0 a\bin-3 b})",
         Document({Left({Text(u"ab")})})},
        {"a word of 40 letters is 32 letters and text",
         std::string("{\\rtf1\\") + std::string(32, 'b') + "abcdefgh}",
         Document({Left({Text(u"abcdefgh")})})},
        {"11 digits are a parameter of 10 and text", R"({\rtf1\fs12345678901 x})",
         Document({Left({Text(u"1 x").WithSize(400)})})},
        {"a minus without a digit is text", R"({\rtf1\fs- x})", Document({Left({Text(u"- x")})})},
    });
}

// The HYPERLINK word may be in any case, wrapped in nested groups or followed by switches. The
// target is the quoted string or else the first token without spaces. A link is kept only for
// addresses the parser accepts, such as the https and mailto ones here. A refused link leaves the
// result as plain text. A result marked with \* is read like an unmarked one, and neighbouring
// text under the same address merges into one run.
TEST(RtfParse, FieldsKeepOnlySafeLinks) {
    // Wraps one field with the given instruction and result between the texts "a" and "b".
    const auto field = [](std::string instruction, std::string result) {
        return "{\\rtf1 a{\\field{\\*\\fldinst " + instruction + "}{\\fldrslt " + result + "}}b}";
    };
    const auto linked = [](std::u16string target) {
        return Document({Left({Text(u"a"), Text(u"site").WithLink(std::move(target)), Text(u"b")})});
    };
    // A refused or missing link leaves "site" plain, so it merges with "a" and "b" into a single
    // run.
    const RtfDocument unlinked = Document({Left({Text(u"asiteb")})});
    ExpectAll({
        {"quoted address", field(R"(HYPERLINK "https://example.org/x")", "site"),
         linked(u"https://example.org/x")},
        {"unquoted address and switches", field(R"(HYPERLINK https://example.org/x \o "tip")", "site"),
         linked(u"https://example.org/x")},
        {"any case, nested groups, surrounding spaces",
         field(R"({ hyperlink  "mailto:me@example.org" })", "site"), linked(u"mailto:me@example.org")},
        {"formats of the result are kept", field(R"(HYPERLINK "https://example.org/x")", "{\\b site}"),
         Document({Left(
             {Text(u"a"), Text(u"site").WithBold(true).WithLink(u"https://example.org/x"), Text(u"b")})})},
        {"\\u escapes in the instruction", field(R"(HYPERLINK "https://example.org/B\u252?cher")", "site"),
         linked(u"https://example.org/B\u00fccher")},
        {"another scheme", field(R"x(HYPERLINK "javascript:alert(1)")x", "site"), unlinked},
        {"a space in the address", field(R"(HYPERLINK "https://example.org/a b")", "site"), unlinked},
        {"an unclosed quote is not stripped", field(R"(HYPERLINK "https://example.org/x)", "site"), unlinked},
        {"no HYPERLINK word", field(R"(INCLUDEPICTURE "https://example.org/x")", "site"), unlinked},
        {"no instruction", "{\\rtf1 a{\\field{\\fldrslt site}}b}", unlinked},
        {"an instruction without \\*",
         "{\\rtf1 a{\\field{\\fldinst HYPERLINK \"https://example.org/x\"}{\\fldrslt "
         "site}}b}",
         linked(u"https://example.org/x")},
        {"a field never closed keeps no link",
         "{\\rtf1 a{\\field{\\*\\fldinst HYPERLINK \"https://example.org/x\"",
         Document({Left({Text(u"a")})})},
        {"a result marked with \\* is read as without the mark",
         R"({\rtf1 a{\field{\*\fldinst HYPERLINK "https://example.org/x"}{\*\fldrslt site}}b})",
         linked(u"https://example.org/x")},
        {"a result marked with \\* with an unsafe address keeps its text",
         R"x({\rtf1 a{\field{\*\fldinst HYPERLINK "javascript:alert(1)"}{\*\fldrslt site}}b})x", unlinked},
        {"a result marked with \\* keeps its nested formats",
         R"({\rtf1 a{\field{\*\fldinst{HYPERLINK "https://example.org/x"}}{\*\fldrslt{\i s}{\b\ul ite}}}b})",
         Document({Left({Text(u"a"), Text(u"s").WithItalic(true).WithLink(u"https://example.org/x"),
                         Text(u"ite").WithBold(true).WithUnderline(true).WithLink(u"https://example.org/x"),
                         Text(u"b")})})},
        {"a result marked with \\* inside a skipped group stays skipped",
         R"({\rtf1 a{\*\unknown{\field{\*\fldinst HYPERLINK "https://example.org/x"}{\*\fldrslt site}}}b})",
         Document({Left({Text(u"ab")})})},
        {"two fields whose addresses differ in the last letter stay two runs",
         R"({\rtf1{\field{\*\fldinst HYPERLINK "https://example.org/x"}{\fldrslt a}})"
         R"({\field{\*\fldinst HYPERLINK "https://example.org/y"}{\fldrslt b}}})",
         Document({Left({Text(u"a").WithLink(u"https://example.org/x"), Text(u"b").WithLink(u"https://example.org/y")})})},
        {"text read in turn under two fields of one address forms one run",
         R"({\rtf1{\field{\*\fldinst HYPERLINK "https://example.org/x"}{\fldrslt a{\field{\*\fldinst HYPERLINK )"
         R"(https://example.org/x}{\fldrslt b}c{\fldrslt d}e}}}})",
         Document({Left({Text(u"abcde").WithLink(u"https://example.org/x")})})},
        {"two fields with one address form one run",
         R"({\rtf1{\field{\*\fldinst HYPERLINK "https://example.org/x"}{\fldrslt a}})"
         R"({\field{\*\fldinst HYPERLINK "https://example.org/x"}{\fldrslt b}}})",
         Document({Left({Text(u"ab").WithLink(u"https://example.org/x")})})},
    });

    const std::string longAddress = "https://example.org/" + std::string(4100, 'a');
    EXPECT_EQ(Parse(field("HYPERLINK \"" + longAddress + "\"", "site")), unlinked)
        << "an instruction is cut at 4,096 units, which leaves the quote open";
    // Here 4096 − 11 − 1 − 20 a's make the instruction exactly 4,096 units including its closing
    // quote, the longest that still links.
    const std::string longestAddress = "https://example.org/" + std::string(4096 - 11 - 1 - 20, 'a');
    EXPECT_EQ(Parse(field("HYPERLINK \"" + longestAddress + "\"", "site")),
              linked(std::u16string(longestAddress.begin(), longestAddress.end())));
}

// A field whose instruction comes in many groups is looked at again as each closes: the result text
// after each takes the address that the expression finds in the instruction so far, here found by
// the standard library's regular expressions.
TEST(RtfParse, InstructionsInPiecesLinkAsTheExpressionFindsThem) {
    // The RTF written into one instruction group, and the text that group adds to the instruction,
    // so \tab and \line add a tab and an LF.
    struct Piece {
        std::string rtf;
        std::string text;
    };
    const std::vector<Piece> pieces = {
        {"HYPERLINK", "HYPERLINK"}, {"hyperlink", "hyperlink"}, {"HYPER", "HYPER"}, {"LINK", "LINK"},
        {" ", " "}, {"\\tab ", "\t"}, {"\\line ", "\n"}, {"\"", "\""}, {"http://", "http://"},
        {"https://example.org/", "https://example.org/"}, {"mailto:a", "mailto:a"}, {"a", "a"}, {"<", "<"},
        {std::string(700, 'b'), std::string(700, 'b')},
    };
    // The reference rule: HYPERLINK, then whitespace, then a quoted string or a run of non-space
    // characters, in any case. regex_search takes the first match anywhere in the instruction.
    const std::regex hyperlink(R"(HYPERLINK\s+(?:"[^"]*"|\S+))", std::regex::icase);
    // Models the parser: cut the instruction to 4,096 units, drop the 9 letters of HYPERLINK from
    // the match, trim leading whitespace, strip one pair of surrounding quotes, and keep the
    // target only if Rtf::IsSafeLink accepts it. An unclosed quote cannot match the quoted branch,
    // so the \S+ branch takes it and the quote stays in the target.
    const auto expectedLink = [&](std::string instruction) -> std::optional<std::u16string> {
        instruction.resize(std::min<size_t>(instruction.size(), 4096));
        std::smatch match;
        if (!std::regex_search(instruction, match, hyperlink)) {
            return std::nullopt;
        }
        std::string target = match.str().substr(9);
        target.erase(0, target.find_first_not_of(" \t\n\v\f\r"));
        // The size check keeps a lone quote from counting as both ends.
        if (target.size() > 1 && target.front() == '"' && target.back() == '"') {
            target = target.substr(1, target.size() - 2);
        }
        // Every piece is ASCII, so widening byte by byte gives the same UTF-16 text.
        const std::u16string link(target.begin(), target.end());
        return Rtf::IsSafeLink(link) ? std::optional(link) : std::nullopt;
    };

    // A fixed seed, so each run builds the same 400 inputs.
    std::mt19937 random(11);
    int linked = 0;
    for (int round = 0; round < 400; ++round) {
        std::string rtf = "{\\rtf1{\\field";
        std::string instruction;
        std::vector<RtfRun> runs;
        // From 1 to 40 instruction groups, each followed by a result of one y.
        const size_t count = 1 + random() % 40;
        for (size_t i = 0; i < count; ++i) {
            // Half the instructions start with the word, a space and the start of an address, so
            // that many find one.
            const size_t opening[] = {0, 4, 7 + random() % 4};
            const Piece& piece = round % 2 == 0 && i < 3 ? pieces[opening[i]] : pieces[random() % pieces.size()];
            rtf += "{\\*\\fldinst " + piece.rtf + "}{\\fldrslt y}";
            instruction += piece.text;
            // Each y takes the link found in all the instruction text read so far.
            const RtfRun run = Text(u"y").WithLink(expectedLink(instruction));
            linked += run.Link().has_value();
            // Setting the last run's text to y before comparing ignores the text it has gathered,
            // so a y with the same formats and link joins that run, as the parser would join it.
            if (!runs.empty() && runs.back().WithText(u"y") == run) {
                runs.back() = runs.back().WithText(runs.back().Text() + u"y");
            } else {
                runs.push_back(run);
            }
        }
        rtf += "}}";
        EXPECT_EQ(Parse(rtf), Document({Left(runs)})) << "input: " << rtf;
    }
    // Across all rounds more than 1,000 y's must be linked, so the branch that keeps a link is
    // exercised.
    EXPECT_GT(linked, 1000) << "the pieces make links often enough to test them";
}

TEST(RtfParse, UnpairedSurrogatesAreRepaired) {
    ExpectAll({
        {"a lone high surrogate", R"({\rtf1\u-10179?x})", Document({Left({Text(u"\ufffdx")})})},
        {"a lone low surrogate", R"({\rtf1 x\u-8704?})", Document({Left({Text(u"x\ufffd")})})},
        {"a pair written as unsigned numbers", R"({\rtf1\u55357?\u56832?})",
         Document({Left({Text(u"\U0001F600")})})},
        {"a pair split by formats goes whole to the first run", R"({\rtf1 a\u-10179?{\b\u-8704?b}})",
         Document({Left({Text(u"a\U0001F600"), Text(u"b").WithBold(true)})})},
        {"a run left empty is dropped", R"({\rtf1\u-10179?{\b\u-8704?}})",
         Document({Left({Text(u"\U0001F600")})})},
        {"swapped halves", R"({\rtf1\u-8704?\u-10179?})", Document({Left({Text(u"\ufffd\ufffd")})})},
    });
}

// Appends whole copies until the text reaches the given size, so it can overshoot by less than one
// piece, and the reserve covers that.
std::string Repeat(std::string_view piece, size_t bytes) {
    std::string text;
    text.reserve(bytes + piece.size());
    while (text.size() < bytes) {
        text += piece;
    }
    return text;
}

// Inputs built to exhaust a naive reader: each must finish, without recursion or growth beyond a
// small multiple of its size, and still give the document the rules say.
TEST(RtfParse, HostileInputsFinishWithTheirDocument) {
    // The length of most of the large inputs below; several expected counts are derived from it.
    constexpr size_t DiskSize = 1474560;
    // A fixed seed, so the noise is the same on every run.
    std::mt19937 random(7);
    std::string noise(DiskSize, '\0');
    // Modulo 31 picks only from the literal's 31 characters, never its terminating null: braces,
    // backslash, star, quote marks, letters, digits, minus, space, semicolon, LF and one
    // Windows-1252 byte.
    for (char& byte : noise) {
        byte = "{}\\*'uabinfldpr0123456789- ;\"\n\x93"[random() % 31];
    }
    struct HostileCase {
        const char* rule;
        std::string rtf;
        std::optional<RtfDocument> expected;
    };
    const HostileCase cases[] = {
        {"a disk full of opening braces", std::string(DiskSize, '{'), Document({})},
        {"text at the bottom of the deepest nesting",
         std::string(DiskSize, '{') + "\\b a" + std::string(DiskSize, '}') + "b",
         Document({Left({Text(u"a").WithBold(true), Text(u"b")})})},
        {"deeply nested skipped destinations", Repeat("{\\*\\x", DiskSize) + "a", Document({})},
        {"\\bin with the largest count", "a\\bin9999999999 " + std::string(DiskSize, 'b'),
         Document({Left({Text(u"a")})})},
        {"\\u at the very end", "a\\u", Document({Left({Text(u"a")})})},
        {"\\u with a minus at the very end", "a\\u-", Document({Left({Text(u"a-")})})},
        {"\\u with its parameter at the very end", "a\\u65", Document({Left({Text(u"aA")})})},
        {"\\uc1000 skips the first thousand of 3,000 escapes",
         "\\uc1000\\u65" + Repeat("\\'41", 4 * 3000) + "x",
         Document({Left({Text(u"A" + std::u16string(2000, u'A') + u"x")})})},
        {"an unterminated field", "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt a",
         Document({Left({Text(u"a").WithLink(u"http://x")})})},
        {"an instruction never closed", "{\\field{\\*\\fldinst HYPERLINK \"http://x\"{\\fldrslt a}}",
         Document({})},
        {"control words of 33 letters", Repeat("\\" + std::string(33, 'q'), DiskSize),
         Document({Left({Text(std::u16string(DiskSize / 34 + (DiskSize % 34 != 0), u'q'))})})},
        {"ten-digit parameters", Repeat("\\fs9999999999", DiskSize), Document({})},
        {"a disk of paragraph ends", Repeat("\\par", DiskSize),
         Document(std::vector<RtfParagraph>(DiskSize / 4, Left({})))},
        {"a flood of closing instruction groups", "{\\field" + Repeat("{\\*\\fldinst x}", DiskSize),
         Document({})},
        {"a flood of fields", Repeat("{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt a}}", DiskSize),
         std::nullopt},
        {"a colour table of a million entries", "{\\colortbl" + std::string(DiskSize, ';') + "}\\cf1474559 x",
         Document({Left({Text(u"x")})})},
        {"alternating formats", Repeat("{\\b a}{\\i b}", DiskSize), std::nullopt},
        {"broken escapes", Repeat("\\'", DiskSize), Document({})},
        {"noise", noise, std::nullopt},
    };
    // Cases with no expected document, the floods and the noise, are only required to finish with
    // plain text no longer than their input in bytes.
    for (const HostileCase& c : cases) {
        const RtfDocument document = Parse(c.rtf);
        if (c.expected) {
            EXPECT_EQ(document, *c.expected) << c.rule;
        } else {
            EXPECT_LE(document.PlainText().size(), c.rtf.size()) << c.rule;
        }
    }
}

// Windows-1252 against the C library's own converter; the five bytes it leaves unassigned stand for
// the C1 controls of the same value.
TEST(RtfParse, DecodesEveryByteAsWindows1252) {
    iconv_t converter = iconv_open("UTF-16LE", "WINDOWS-1252");
    ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));
    // Every byte from space upward except the three RTF specials is parsed alone, both raw and as
    // a lowercase \' escape.
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == '{' || byte == '}' || byte == '\\') {
            continue;
        }
        char input = static_cast<char>(byte);
        char16_t output = 0;
        char* in = &input;
        char* out = reinterpret_cast<char*>(&output);
        size_t inLeft = 1;
        size_t outLeft = sizeof output;
        // iconv returns (size_t)-1 for a byte WINDOWS-1252 leaves unassigned. Such a byte must be
        // one of the five listed, and it is expected to decode to the code unit of the same value.
        const bool assigned = iconv(converter, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1);
        const char16_t expected = assigned ? output : static_cast<char16_t>(byte);
        if (!assigned) {
            EXPECT_TRUE(byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D) << byte;
        }
        const std::string raw(1, static_cast<char>(byte));
        const char hex[] = "0123456789abcdef";
        const std::string escaped = std::string("\\'") + hex[byte >> 4] + hex[byte & 15];
        for (const std::string& text : {raw, escaped}) {
            const RtfDocument document = Parse(text);
            // Exactly one paragraph, so no single byte here ends a paragraph.
            ASSERT_EQ(document.Paragraphs().size(), 1u) << byte;
            EXPECT_EQ(document.PlainText(), std::u16string(1, expected)) << "byte " << byte << " as " << text;
        }
    }
    iconv_close(converter);
}

} // namespace
} // namespace Tessarine
