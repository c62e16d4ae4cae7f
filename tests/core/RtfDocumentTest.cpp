/*
 * Checks the value rules of runs, paragraphs and documents, built directly without parsing. Run
 * equality covers every member, and each With call returns a changed copy while the original stays
 * as it was. Copies of a run share the buffer that holds its link. Paragraphs and documents
 * compare their contents in order, and PlainText joins paragraphs with line feeds.
 */
#include "core/RtfDocument.h"

#include "tests/core/RtfPrint.h"

#include <gtest/gtest.h>

namespace Tessarine {
namespace {

// A run with every format off, size 24, and no colour or link, which the other tests use as the
// neutral run.
RtfRun Plain(std::u16string text) {
    return RtfRun(std::move(text), false, false, false, false, 24, {}, {});
}

// Each case changes one member of base, or none, and every comparison is made both ways, so an
// operator== that looks at only one side fails.
TEST(RtfDocument, EqualityLooksAtEveryMember) {
    const RtfRun base(u"text", false, false, false, false, 24, RtfColor{1, 2, 3}, u"https://a");
    struct Case {
        const char* rule;
        RtfRun other;
        bool equal;
    };
    // The last case builds its run from a shared buffer and a view, yet expects it to equal base,
    // so equality compares the link's text and not where it is held. An empty link and no link are
    // distinct.
    const Case cases[] = {
        {"an identical copy", base, true},
        {"text differs", base.WithText(u"texT"), false},
        {"text is a prefix", base.WithText(u"tex"), false},
        {"bold differs", base.WithBold(true), false},
        {"italic differs", base.WithItalic(true), false},
        {"underline differs", base.WithUnderline(true), false},
        {"strike differs", base.WithStrike(true), false},
        {"size differs", base.WithSize(26), false},
        {"one colour byte differs", base.WithColor(RtfColor{1, 2, 4}), false},
        {"colour absent on one side", base.WithColor(std::nullopt), false},
        {"link absent on one side", base.WithLink(std::nullopt), false},
        {"empty link is not no link", base.WithLink(u""), false},
        {"link differs in case", base.WithLink(u"https://A"), false},
        {"the same link kept elsewhere",
         RtfRun(u"text", false, false, false, false, 24, RtfColor{1, 2, 3},
                std::make_shared<const std::u16string>(u"<https://a>"), std::u16string_view(u"https://a")),
         true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(base == c.other, c.equal) << c.rule;
        EXPECT_EQ(c.other == base, c.equal) << c.rule;
    }
    // Absent on both sides counts as equal, the other half of the one-side-absent cases above.
    EXPECT_EQ(base.WithColor(std::nullopt), base.WithColor(std::nullopt)) << "both colours absent";
    EXPECT_EQ(base.WithLink(std::nullopt), base.WithLink(std::nullopt)) << "both links absent";
}

// Taking the link away again from the linked copy gives back a run equal to base, which shows
// WithLink touched no other member.
TEST(RtfDocument, ACopyWithOneMemberReplacedKeepsTheOthers) {
    const RtfRun base(u"x", true, true, false, true, 30, RtfColor{9, 8, 7}, std::nullopt);
    const RtfRun linked = base.WithLink(u"mailto:a@b");
    EXPECT_EQ(linked.Link(), std::optional<std::u16string>(u"mailto:a@b"));
    EXPECT_EQ(linked.WithLink(std::nullopt), base);
    EXPECT_EQ(base.Link(), std::nullopt) << "the original run never changes";
}

// The run reads its link through a view into the shared buffer. The run and the local pointer are
// both gone before Link is read, so the copy made by WithBold must itself keep the buffer alive.
TEST(RtfDocument, ALinkKeptElsewhereLivesAsLongAsItsRuns) {
    auto address = std::make_shared<std::u16string>(u"https://example.org/a");
    std::optional<RtfRun> copy;
    {
        const RtfRun run(u"x", false, false, false, false, 24, std::nullopt, address, *address);
        copy = run.WithBold(true);
    }
    address.reset();
    EXPECT_EQ(copy->Link(), u"https://example.org/a");
}

// Paragraphs compare alignment and runs in order, documents compare paragraphs in order, and
// neither counts a prefix as equal.
TEST(RtfDocument, ParagraphsAndDocumentsCompareInOrder) {
    const RtfParagraph ab(RtfAlignment::Left, {Plain(u"a"), Plain(u"b")});
    const RtfParagraph ba(RtfAlignment::Left, {Plain(u"b"), Plain(u"a")});
    const RtfParagraph abCentred(RtfAlignment::Center, {Plain(u"a"), Plain(u"b")});
    const RtfParagraph a(RtfAlignment::Left, {Plain(u"a")});

    EXPECT_EQ(ab, RtfParagraph(RtfAlignment::Left, {Plain(u"a"), Plain(u"b")}));
    EXPECT_NE(ab, ba) << "run order";
    EXPECT_NE(ab, abCentred) << "alignment";
    EXPECT_NE(ab, a) << "a prefix of the runs";

    EXPECT_EQ(RtfDocument({ab, a}), RtfDocument({ab, a}));
    EXPECT_NE(RtfDocument({ab, a}), RtfDocument({ab})) << "a prefix of the paragraphs";
    EXPECT_NE(RtfDocument({ab}), RtfDocument({ab, a}));
    EXPECT_NE(RtfDocument({a, ab}), RtfDocument({ab, a})) << "paragraph order";
    // No paragraph and one empty paragraph differ even though both give empty plain text.
    EXPECT_NE(RtfDocument(), RtfDocument({RtfParagraph(RtfAlignment::Left, {})}))
        << "no paragraph is not one empty paragraph";
}

// One LF goes between paragraphs and none goes after the last, so n paragraphs give n−1 line
// feeds: two empty paragraphs give one LF. Tabs and line feeds inside a run pass through
// unchanged, and alignment plays no part.
TEST(RtfDocument, PlainTextJoinsParagraphsWithLineFeeds) {
    const RtfParagraph empty(RtfAlignment::Left, {});
    struct Case {
        const char* rule;
        RtfDocument document;
        std::u16string plainText;
    };
    const Case cases[] = {
        {"no paragraphs", RtfDocument(), u""},
        {"one empty paragraph", RtfDocument({empty}), u""},
        {"two empty paragraphs", RtfDocument({empty, empty}), u"\n"},
        {"runs are concatenated, no LF after the last paragraph",
         RtfDocument({RtfParagraph(RtfAlignment::Right, {Plain(u"a"), Plain(u"b\tc")}), empty,
                      RtfParagraph(RtfAlignment::Left, {Plain(u"d\ne")})}),
         u"ab\tc\n\nd\ne"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.document.PlainText(), c.plainText) << c.rule;
    }
}

} // namespace
} // namespace Tessarine
