/*
 * Checks the RTF writer: Rtf::Write's exact bytes for a fixed dialect, and that a document without
 * text gives no bytes. It also checks that the output is ASCII with line feeds only after
 * paragraphs, how Rtf::FromPlainText splits lines and which links Rtf::IsSafeLink accepts.
 * RtfWriter is driven directly with a byte limit. The helpers build plain runs and one-paragraph
 * documents. WriteUpTo feeds a document to RtfWriter as StartParagraph, one AddRun per run, then
 * EndParagraph for each paragraph, and finally Finish. Its result is compared with Rtf::Write's
 * bytes when the limit fits, and checked for being empty past the limit.
 */
#include "core/Rtf.h"
#include "core/RtfWriter.h"
#include "tests/core/RtfPrint.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Tessarine {
namespace {

// Every expected non-empty output begins with this. A colour table follows only when some run has
// a colour.
const std::string Header = R"({\rtf1\ansi\ansicpg1252\deff0\uc1{\fonttbl{\f0\fswiss Helvetica;}})";

// Size 24 matches the paragraph's \fs24, so a plain run is written as bare text without a group.
RtfRun Plain(std::u16string text) {
    return RtfRun(std::move(text), false, false, false, false, 24, {}, {});
}

RtfRun Colored(std::u16string text, RtfColor color) {
    return Plain(std::move(text)).WithColor(color);
}

RtfDocument OneParagraph(std::vector<RtfRun> runs, RtfAlignment alignment = RtfAlignment::Left) {
    return RtfDocument({RtfParagraph(alignment, std::move(runs))});
}

std::string AsText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

constexpr RtfColor Red{192, 57, 43};
constexpr RtfColor Blue{10, 108, 214};

TEST(RtfWrite, WritesTheFixedDialectByteForByte) {
    struct Case {
        const char* rule;
        RtfDocument document;
        std::string rtf;
    };
    const Case cases[] = {
        {"one plain run", OneParagraph({Plain(u"Hi")}), Header + "\\pard\\f0\\fs24 Hi\\par\n}"},
        {"centred", OneParagraph({Plain(u"Hi")}, RtfAlignment::Center),
         Header + "\\pard\\qc\\f0\\fs24 Hi\\par\n}"},
        {"right-aligned", OneParagraph({Plain(u"Hi")}, RtfAlignment::Right),
         Header + "\\pard\\qr\\f0\\fs24 Hi\\par\n}"},
        {"every format word in its order",
         OneParagraph({RtfRun(u"x", true, true, true, true, 36, Red, std::nullopt)}),
         Header + "{\\colortbl ;\\red192\\green57\\blue43;}\\pard\\f0\\fs24 {\\b\\i\\ul\\strike\\fs36\\cf1 "
                  "x}\\par\n}"},
        {"colours numbered by first appearance",
         OneParagraph({Colored(u"a", Red), Colored(u"b", Red).WithBold(true), Colored(u"c", Blue)}),
         Header + "{\\colortbl ;\\red192\\green57\\blue43;\\red10\\green108\\blue214;}"
                  "\\pard\\f0\\fs24 {\\cf1 a}{\\b\\cf1 b}{\\cf2 c}\\par\n}"},
        {"a colour held only by an empty run is listed but never used",
         OneParagraph({Colored(u"", Blue), Plain(u"a")}),
         Header + "{\\colortbl ;\\red10\\green108\\blue214;}\\pard\\f0\\fs24 a\\par\n}"},
        {"sizes 24 and outside 2..400 are left to the paragraph",
         OneParagraph({Plain(u"a").WithSize(24), Plain(u"b").WithSize(1), Plain(u"c").WithSize(401),
                       Plain(u"d").WithSize(2), Plain(u"e").WithSize(400), Plain(u"f").WithSize(-30)}),
         Header + "\\pard\\f0\\fs24 abc{\\fs2 d}{\\fs400 e}f\\par\n}"},
        {"escapes", OneParagraph({Plain(u"a{b}c\\d\te\nf\rg")}),
         Header + "\\pard\\f0\\fs24 a\\{b\\}c\\\\d\\tab e\\line fg\\par\n}"},
        {"units above U+007E as signed \\u with a fallback",
         OneParagraph({Plain(u"\u00e9\u2014\ufffd\u007f\U0001F600")}),
         Header + "\\pard\\f0\\fs24 \\u233?\\u8212?\\u-3?\\u127?\\u-10179?\\u-8704?\\par\n}"},
        {"other control characters vanish", OneParagraph({Plain(std::u16string(u"a\0\x1b\x1f", 4) + u"b")}),
         Header + "\\pard\\f0\\fs24 ab\\par\n}"},
        {"a safe link is a field around the piece",
         OneParagraph({Plain(u"site").WithLink(u"https://example.org/a?b=c"),
                       Plain(u"mail").WithBold(true).WithLink(u"mailto:someone@example.org")}),
         Header + "\\pard\\f0\\fs24 {\\field{\\*\\fldinst HYPERLINK \"https://example.org/a?b=c\"}{\\fldrslt "
                  "site}}"
                  "{\\field{\\*\\fldinst HYPERLINK \"mailto:someone@example.org\"}{\\fldrslt {\\b "
                  "mail}}}\\par\n}"},
        {"each linked run is its own field",
         OneParagraph({Plain(u"a").WithLink(u"http://x"), Plain(u"b").WithBold(true).WithLink(u"http://x")}),
         Header + "\\pard\\f0\\fs24 {\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt a}}"
                  "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt {\\b b}}}\\par\n}"},
        {"an unsafe link is left out",
         OneParagraph({Plain(u"a").WithLink(u"file:///etc/passwd"), Plain(u"b").WithLink(u"https://a b")}),
         Header + "\\pard\\f0\\fs24 ab\\par\n}"},
        {"link characters from U+007F up as \\u escapes",
         OneParagraph({Plain(u"b").WithLink(u"https://example.org/B\u00fccher\u007f")}),
         Header +
             "\\pard\\f0\\fs24 {\\field{\\*\\fldinst HYPERLINK \"https://example.org/B\\u252?cher\\u127?\"}"
             "{\\fldrslt b}}\\par\n}"},
        {"empty paragraphs and empty runs",
         RtfDocument({RtfParagraph(RtfAlignment::Center, {}),
                      RtfParagraph(RtfAlignment::Left, {Plain(u""), Plain(u"x").WithItalic(true)}),
                      RtfParagraph(RtfAlignment::Right, {Plain(u"").WithBold(true)})}),
         Header + "\\pard\\qc\\f0\\fs24 \\par\n\\pard\\f0\\fs24 {\\i x}\\par\n\\pard\\qr\\f0\\fs24 \\par\n}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsText(Rtf::Write(c.document)), c.rtf) << c.rule;
    }
}

// Even a colour or a link on empty runs does not count as text, so these give empty bytes rather
// than a header.
TEST(RtfWrite, ADocumentWithoutTextIsEmptyBytes) {
    const RtfDocument documents[] = {
        RtfDocument(),
        RtfDocument({RtfParagraph(RtfAlignment::Left, {})}),
        RtfDocument({RtfParagraph(RtfAlignment::Center, {Colored(u"", Red)}),
                     RtfParagraph(RtfAlignment::Left, {Plain(u"").WithLink(u"https://x")})}),
    };
    for (const RtfDocument& document : documents) {
        EXPECT_TRUE(Rtf::Write(document).empty());
    }
}

TEST(RtfWrite, OutputIsAsciiWithLineBreaksOnlyAfterParagraphs) {
    std::u16string everyUnit;
    // Every 7th unit from 1 to 0xFFFF includes control characters, lone surrogates and RTF
    // specials, each of which must still come out as printable ASCII.
    for (char32_t unit = 1; unit <= 0xFFFF; unit += 7) {
        everyUnit += static_cast<char16_t>(unit);
    }
    const RtfRun run = Plain(everyUnit).WithLink(u"https://\u00e9\u4e2d\U0001F600");
    const std::vector<uint8_t> bytes = Rtf::Write(
        RtfDocument({RtfParagraph(RtfAlignment::Left, {run}), RtfParagraph(RtfAlignment::Left, {run})}));
    size_t lineFeeds = 0;
    for (const uint8_t byte : bytes) {
        ASSERT_LT(byte, 0x80);
        ASSERT_TRUE(byte >= 0x20 || byte == '\n') << int{byte};
        lineFeeds += byte == '\n';
    }
    // Two paragraphs give exactly two line feeds, one after each \par. Tabs and line breaks in the
    // text are written as control words, not bytes.
    EXPECT_EQ(lineFeeds, 2u);
}

TEST(RtfWrite, FromPlainTextMakesOneParagraphPerLine) {
    const std::string start = Header + "\\pard\\f0\\fs24 ";
    struct Case {
        const char* rule;
        std::u16string text;
        std::string rtf;
    };
    // CR LF counts as one line end, while a lone CR, a lone LF, and LF followed by CR each end a
    // line. Empty text gives no bytes, and a text ending in a line end gets an empty last
    // paragraph.
    const Case cases[] = {
        {"empty text", u"", ""},
        {"one line", u"Hello", start + "Hello\\par\n}"},
        {"CR LF between two lines", u"a\r\nb", start + "a\\par\nb\\par\n}"},
        {"a lone CR and a lone LF", u"a\rb\nc", start + "a\\par\nb\\par\nc\\par\n}"},
        {"LF CR is two line ends", u"a\n\rb", start + "a\\par\n\\par\nb\\par\n}"},
        {"a final LF gives a last empty paragraph", u"a\n", start + "a\\par\n\\par\n}"},
        {"only a line end", u"\r\n", start + "\\par\n\\par\n}"},
        {"escaped like run text", u"{\u00e9}\t", start + "\\{\\u233?\\}\\tab \\par\n}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AsText(Rtf::FromPlainText(c.text)), c.rtf) << c.rule;
    }
}

TEST(RtfWrite, IsSafeLinkAllowsOnlyWebAndMailAddressesWithoutBreakouts) {
    struct Case {
        std::u16string link;
        bool safe;
    };
    const Case cases[] = {
        {u"https://example.org/path?q=1#f", true},
        {u"HTTPS://EXAMPLE.ORG", true},
        {u"hTtP://x", true},
        {u"http://", true},
        {u"https://", true},
        {u"mailto:", true},
        {u"MailTo:someone@example.org?subject=Hi%20there", true},
        {u"https://example.org/B\u00fccher\u007f", true},
        {u"", false},
        {u"http:/", false},
        {u"https:/example.org", false},
        {u"http:\\\\example.org", false},
        {u"ftp://example.org", false},
        {u"javascript:alert(1)", false},
        {u"file:///etc/passwd", false},
        {u" https://example.org", false},
        {u"https://exa mple.org", false},
        {u"https://example.org/\t", false},
        {u"https://example.org/\n", false},
        {std::u16string(u"https://example.org/\0", 21), false},
        {u"https://example.org/\"", false},
        {u"https://example.org/<", false},
        {u"https://example.org/>", false},
        {u"https://example.org/\\", false},
        {u"https://example.org/{", false},
        {u"https://example.org/}", false},
        {u"\uff48ttp://example.org", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rtf::IsSafeLink(c.link), c.safe) << std::string(c.link.begin(), c.link.end());
    }
}

// What the writer gives for the document, written up to the limit.
RtfWritten WriteUpTo(const RtfDocument& document, size_t limit) {
    // The limit is a byte count. The writer collects output until it passes the limit.
    RtfWriter writer(limit);
    for (const RtfParagraph& paragraph : document.Paragraphs()) {
        writer.StartParagraph(paragraph.Alignment());
        for (const RtfRun& run : paragraph.Runs()) {
            writer.AddRun(run);
        }
        writer.EndParagraph();
    }
    return writer.Finish();
}

// A whole disk's worth of bytes, the most a README can be.
constexpr size_t DiskBytes = 1'474'560;

TEST(RtfWrite, StopsOnceTheBytesPassTheLimit) {
    // Runs of one letter each under one long address, bold and plain in turn: every run repeats the
    // address, so the README would be thousands of times longer than its text.
    const auto linkedRuns = [](size_t addressLength, size_t runs) {
        // Each run's field repeats the whole address. For example, 20,000 runs of about 4,000
        // bytes each give roughly 80 million bytes against a limit of 1,474,560.
        const auto address = std::make_shared<const std::u16string>(u"https://" + std::u16string(addressLength, u'a'));
        std::vector<RtfRun> linked;
        for (size_t i = 0; i < runs; ++i) {
            // Bold alternates so that no two neighbours are equal, leaving every run as its own
            // field.
            linked.emplace_back(u"a", i % 2 == 0, false, false, false, 24, std::nullopt, address, *address);
        }
        return OneParagraph(std::move(linked));
    };
    struct Case {
        const char* shape;
        RtfDocument document;
    };
    const Case cases[] = {
        {"one address of 4,000 characters over 20,000 runs", linkedRuns(4'000, 20'000)},
        {"one address of 700,000 characters over 200 runs", linkedRuns(700'000, 200)},
        {"one run longer than the limit", OneParagraph({Plain(std::u16string(2'000'000, u'\u00e9'))})},
        {"300,000 centred paragraphs of one letter",
         RtfDocument(std::vector<RtfParagraph>(300'000, RtfParagraph(RtfAlignment::Center, {Plain(u"x")})))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const RtfWritten written = WriteUpTo(c.document, DiskBytes);
        // LongerThan holds how many bytes had been produced when writing stopped. It is set only
        // when the limit was passed.
        ASSERT_TRUE(written.LongerThan.has_value()) << "written to its end";
        EXPECT_GT(*written.LongerThan, DiskBytes);
        // A stretch of text or address at a time: never more than one stretch past the limit.
        EXPECT_LE(*written.LongerThan, DiskBytes + 64 * 1024) << "went on past the limit";
        EXPECT_TRUE(written.Bytes.empty()) << "the start of a README that does not fit was given";
    }
}

TEST(RtfWrite, WithinItsLimitTheWriterGivesWhatWriteGives) {
    const RtfDocument documents[] = {
        RtfDocument({RtfParagraph(RtfAlignment::Center, {Colored(u"", Blue), Plain(u"a")}),
                     RtfParagraph(RtfAlignment::Left, {}),
                     RtfParagraph(RtfAlignment::Right, {Colored(u"b", Red).WithLink(u"https://example.org/\u00e9"),
                                                       Colored(u"c", Blue).WithBold(true)})}),
        OneParagraph({Plain(std::u16string(100'000, u'\u2014'))}),
    };
    for (const RtfDocument& document : documents) {
        const std::vector<uint8_t> whole = Rtf::Write(document);
        // A limit equal to the exact output size must still fit, so the limit is inclusive.
        const RtfWritten written = WriteUpTo(document, whole.size());
        EXPECT_EQ(AsText(written.Bytes), AsText(whole));
        EXPECT_FALSE(written.LongerThan.has_value());
    }
    // Without text there is no README, however much was written before that was known.
    const RtfWritten empty =
        WriteUpTo(RtfDocument(std::vector<RtfParagraph>(100'000, RtfParagraph(RtfAlignment::Center, {}))), 1'000);
    EXPECT_TRUE(empty.Bytes.empty());
    EXPECT_FALSE(empty.LongerThan.has_value());
}

} // namespace
} // namespace Tessarine
