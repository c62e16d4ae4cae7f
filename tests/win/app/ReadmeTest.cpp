// The README controller over a real README box: loading and saving README bytes, the format
// commands, links, and RTF written by another program.

#include "win/app/Readme.h"

#include "core/Rtf.h"
#include "core/RtfPrint.h"
#include "tests/support/HostileRtf.h"

#include <QAccessible>
#include <QCryptographicHash>
#include <QScrollBar>
#include <QTest>
#include <QAbstractScrollArea>
#include <QInputMethodEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Failure messages show text, not bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace Tessarine::Win::App {
namespace {

using Native::CharFormat;
namespace Cfe = Native::Cfe;
namespace Cfm = Native::Cfm;
namespace Pfa = Native::Pfa;

// Paragraph end and line break inside a paragraph as the box holds them; an RTF "\n" in a run
// loads as Vt, as ALineBreakStaysInsideItsParagraph shows.
const QChar Cr(u'\r');
const QChar Vt(u'\v');

// A run with no styles, no colour and no link, at 24 half-points unless given a size. This matches
// what an empty box types, whose height reads 264.
RtfRun Plain(std::u16string text, int32_t size = 24) {
    return RtfRun(std::move(text), false, false, false, false, size, std::nullopt, std::nullopt);
}

RtfParagraph Para(std::vector<RtfRun> runs, RtfAlignment alignment = RtfAlignment::Left) {
    return RtfParagraph(alignment, std::move(runs));
}

// The box read one character at a time, each character's format asked of the box on its own, with
// the paragraph's alignment at its first position: the definition that the stretch-by-stretch
// reading must match byte for byte.
std::vector<uint8_t> SaveCharacterByCharacter(Native::RichBox& box) {
    const QString text = box.GetText();
    const auto [selectionStart, selectionEnd] = box.GetSelection();
    std::vector<RtfParagraph> paragraphs;
    qsizetype p = 0;
    // The loop runs while p <= size. Text ending in Cr therefore still yields a last, empty
    // paragraph, and empty text yields one empty paragraph; both are dropped by the trailing pop
    // below. For "a\r" that gives "a" and an empty paragraph, and only "a" is written.
    while (p <= text.size()) {
        qsizetype end = text.indexOf(Cr, p);
        if (end < 0) {
            end = text.size();
        }
        std::vector<RtfRun> runs;
        std::optional<RtfRun> current;
        std::u16string collected;
        const auto flush = [&] {
            if (current && !collected.empty()) {
                runs.push_back(current->WithText(collected));
            }
            collected.clear();
        };
        for (qsizetype i = p; i < end; ++i) {
            // The format of exactly one character, the range [i, i+1), never a stretch.
            const CharFormat f = box.GetCharFormat(static_cast<int>(i), static_cast<int>(i + 1));
            const bool linked = (f.Effects & Cfe::Link) != 0;
            std::optional<RtfColor> colour;
            // A colour is set only when AutoColor is clear. Color is packed with red in bits 16 to
            // 23, green in bits 8 to 15 and blue in the low byte.
            if ((f.Effects & Cfe::AutoColor) == 0) {
                colour = RtfColor{uint8_t(f.Color >> 16), uint8_t(f.Color >> 8), uint8_t(f.Color)};
            }
            // Underline counts only outside links, since a link saves without underline. Height in
            // twips is divided by 11 and rounded to half-points, then snapped to one of the three
            // sizes: 220 gives 20, which saves as 18.
            const RtfRun format(u"", (f.Effects & Cfe::Bold) != 0, (f.Effects & Cfe::Italic) != 0,
                                (f.Effects & Cfe::Underline) != 0 && !linked, (f.Effects & Cfe::StrikeOut) != 0,
                                Readme::NearestSize(int(std::lrintf(float(f.Height) / 11.0f))), colour,
                                linked ? std::optional<std::u16string>(f.Link.toStdU16String()) : std::nullopt);
            // A character whose format differs from the current run closes that run. Adjacent
            // characters of equal format gather into one run.
            if (!current || !(*current == format)) {
                flush();
                current = format;
            }
            // Vt goes back to "\n" because an RtfRun holds a line break as "\n".
            collected.push_back(text[i] == Vt ? u'\n' : text[i].unicode());
        }
        flush();
        // An empty paragraph keeps its alignment too.
        const int pfa = box.GetAlignment(static_cast<int>(p));
        const RtfAlignment alignment = pfa == Pfa::Right    ? RtfAlignment::Right
                                       : pfa == Pfa::Center ? RtfAlignment::Center
                                                            : RtfAlignment::Left;
        paragraphs.emplace_back(alignment, std::move(runs));
        p = end + 1;
    }
    // Trailing empty paragraphs are not saved, matching
    // EmptyParagraphsAreKeptBetweenTextButNotAtTheEnd; empty ones between text stay.
    while (!paragraphs.empty() && paragraphs.back().Runs().empty()) {
        paragraphs.pop_back();
    }
    // The selection read at the start is set again, so reading leaves the caller's selection as it
    // was.
    box.Select(selectionStart, selectionEnd);
    // A box with no paragraphs left gives zero bytes, as Readme::Save gives for an empty box, not
    // an empty RTF document.
    return paragraphs.empty() ? std::vector<uint8_t>() : Rtf::Write(RtfDocument(std::move(paragraphs)));
}

// The link of one character, asked of the box about that character alone.
std::optional<QString> LinkAtCharacter(Native::RichBox& box, int index) {
    const QString text = box.GetText();
    // Outside the text and on a paragraph end there is no character to ask about, so there is no
    // link.
    if (index < 0 || index >= text.size() || text[index] == Cr) {
        return std::nullopt;
    }
    const auto selection = box.GetSelection();
    const CharFormat format = box.GetCharFormat(index, index + 1);
    box.Select(selection.first, selection.second);
    return (format.Effects & Cfe::Link) != 0 ? std::optional(format.Link) : std::nullopt;
}

// system() gives 0 only when the shell ran pandoc and it exited 0; its output is discarded.
bool HavePandoc() { return std::system("pandoc --version >/dev/null 2>&1") == 0; }

// Runs pandoc on `input` and returns what it wrote to standard output.
std::string Pandoc(const std::string& arguments, const std::string& input) {
    // mkstemp replaces the six X's and creates the file. The descriptor is closed because the
    // input is then written by path.
    std::string inputPath = testing::TempDir() + "readme-pandoc-XXXXXX";
    const int descriptor = mkstemp(inputPath.data());
    if (descriptor < 0) {
        ADD_FAILURE() << "cannot create " << inputPath;
        return {};
    }
    close(descriptor);
    std::ofstream(inputPath, std::ios::binary) << input;
    // The temporary path is single-quoted for the shell; `arguments` is inserted as given.
    const std::string command = "pandoc " + arguments + " '" + inputPath + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return {};
    }
    std::string output;
    char buffer[4096];
    // Reads pandoc's standard output in 4096-byte blocks until fread returns 0.
    for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, read);
    }
    // A failing pandoc fails the test through EXPECT but still returns what it wrote. The input
    // file is removed either way.
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::remove(inputPath.c_str());
    return output;
}

// Members are declared in the order window, box, readme, so the box is made with the window as
// parent before Readme takes a reference to it. They are destroyed in reverse, readme first.
class ReadmeTest : public testing::Test {
public:
    ReadmeTest() : box(std::make_unique<Native::RichBox>(&window)), readme(*box) {
        box->SetStyle(0x1D1D1F, 0xFFFFFF);
        // A fixed 400 by 300 place gives the box a layout, so line positions and scrolling exist
        // in the tests that use them.
        box->Place(0, 0, 400, 300, true);
    }

    void Load(const RtfDocument& document) { readme.Load(Rtf::Write(document)); }
    // Saves and parses back, so tests compare documents rather than RTF bytes.
    RtfDocument Saved() { return Rtf::Parse(readme.Save()); }
    QAbstractScrollArea& Edit() { return *qobject_cast<QAbstractScrollArea*>(box->Widget()); }
    int Find(const QString& text) { return static_cast<int>(box->GetText().indexOf(text)); }
    void SelectText(const QString& text) {
        const int at = Find(text);
        ASSERT_GE(at, 0) << text.toStdString();
        box->Select(at, at + static_cast<int>(text.size()));
    }
    // Types at the position as the user would, through the box's own key handling.
    void TypeAt(int position, const QString& text) {
        box->Select(position, position);
        // Keys go to the box's widget, so typing takes the format at the caret as a user's typing
        // does.
        QTest::keyClicks(box->Widget(), text);
    }

    QWidget window;
    std::unique_ptr<Native::RichBox> box;
    Readme readme;
};

TEST_F(ReadmeTest, EmptyBytesGiveAnEmptyBoxThatTypesInTheDefaultFormat) {
    // Bold text at 36 is loaded first, so the empty load that follows must reset the typing
    // format, not keep it.
    Load(RtfDocument({Para({Plain(u"something").WithBold(true).WithSize(36)})}));
    readme.Load({});
    EXPECT_EQ(box->GetText(), QString());
    const CharFormat typing = box->GetCharFormat(0, 0);
    // 264 twips is 11 times 24 half-points, the plain size.
    EXPECT_EQ(typing.Height, 264);
    EXPECT_EQ(typing.Effects & (Cfe::Bold | Cfe::Italic | Cfe::Underline | Cfe::StrikeOut | Cfe::Link), 0u);
    EXPECT_NE(typing.Effects & Cfe::AutoColor, 0u);
    // An empty box saves zero bytes rather than a document with no text.
    EXPECT_TRUE(readme.Save().empty());
    TypeAt(0, u"typed"_qs);
    EXPECT_EQ(Saved(), RtfDocument({Para({Plain(u"typed")})}));
}

TEST_F(ReadmeTest, EveryFormatSurvivesLoadAndSave) {
    const RtfRun plain = Plain(u"plain ");
    const RtfDocument document({
        Para({plain, plain.WithText(u"bold").WithBold(true), plain.WithText(u" italic").WithItalic(true),
              plain.WithText(u" under").WithUnderline(true), plain.WithText(u" struck").WithStrike(true)}),
        Para({plain.WithText(u"large red").WithSize(36).WithColor(RtfColor{0xC0, 0x39, 0x2B}),
              plain.WithText(u" small blue\ttab").WithSize(18).WithColor(RtfColor{0x1F, 0x4F, 0xD1})},
             RtfAlignment::Center),
        Para({}),
        Para({plain.WithText(u"a link").WithLink(u"https://example.org/"), plain.WithText(u" caf\u00e9 \U0001F600")},
             RtfAlignment::Right),
    });
    Load(document);
    // Each paragraph ends in Cr, and the empty third paragraph gives two Cr in a row. The tab and
    // the character outside the BMP pass through unchanged.
    EXPECT_EQ(box->GetText(), u"plain bold italic under struck\rlarge red small blue\ttab\r\ra link caf\u00e9 \U0001F600"_qs);
    EXPECT_EQ(Saved(), document);
    EXPECT_EQ(readme.LinkAt(Find(u"a link"_qs)), u"https://example.org/"_qs);
}

TEST_F(ReadmeTest, SizesBecomeBoxHeightsAndComeBackAsOneOfTheThreeSizes) {
    struct Case {
        int32_t size;
        int height;
        int32_t saved;
    };
    // Each case is {RTF size, height in the box, size saved}. Load keeps any size as 11 times it,
    // so 400 becomes 4400. Save snaps it: 20 goes to 18, 30 to 24, 31 to 36, 2 to 18.
    const Case cases[] = {{18, 198, 18}, {20, 220, 18}, {24, 264, 24}, {30, 330, 24},
                          {31, 341, 36}, {36, 396, 36}, {2, 22, 18},    {400, 4400, 36}};
    std::vector<RtfRun> runs;
    for (const Case& c : cases) {
        // Runs are named "sa", "sb" and so on, two characters each, so run i starts at position
        // 2i.
        runs.push_back(Plain(u"s" + std::u16string(1, char16_t(u'a' + runs.size())), c.size));
    }
    Load(RtfDocument({Para(runs)}));
    std::vector<RtfRun> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(box->GetCharFormat(int(2 * i), int(2 * i + 1)).Height, cases[i].height) << cases[i].size;
        const RtfRun run = runs[i].WithSize(cases[i].saved);
        // Neighbouring runs that save to the same size merge into one run, since Save joins equal
        // formats. 18 and 20 both save as 18, so "sa" and "sb" merge.
        if (!expected.empty() && expected.back().Size() == run.Size()) {
            expected.back() = expected.back().WithText(expected.back().Text() + run.Text());
        } else {
            expected.push_back(run);
        }
    }
    EXPECT_EQ(Saved(), RtfDocument({Para(expected)}));
}

TEST(ReadmeSizes, NearestSizeAndTwips) {
    // Pairs of {half-points, size}. Up to 21, including 0 and negatives, snaps to 18; 22 to 30
    // snaps to 24; 31 and above snaps to 36.
    const std::pair<int, int> nearest[] = {{21, 18}, {30, 24}, {0, 18},  {-5, 18},
                                           {22, 24}, {31, 36}, {1000, 36}, {24, 24}};
    for (const auto& [halfPoints, size] : nearest) {
        EXPECT_EQ(Readme::NearestSize(halfPoints), size) << halfPoints;
    }
    for (const Readme::Size& size : Readme::Sizes) {
        // Each of the three sizes goes to twips and back without loss, at 11 twips per half-point.
        EXPECT_EQ(Readme::Twips(size.HalfPoints), 11 * size.HalfPoints);
        EXPECT_EQ(Readme::HalfPointsOf(Readme::Twips(size.HalfPoints)), size.HalfPoints);
    }
}

TEST_F(ReadmeTest, ALineBreakStaysInsideItsParagraph) {
    const RtfDocument document({Para({Plain(u"one\ntwo")}), Para({Plain(u"three")})});
    Load(document);
    // The "\n" inside a run becomes Vt, and only the paragraph end becomes Cr.
    EXPECT_EQ(box->GetText(), u"one\vtwo\rthree"_qs);
    EXPECT_EQ(Saved(), document);
}

TEST_F(ReadmeTest, EmptyParagraphsAreKeptBetweenTextButNotAtTheEnd) {
    Load(RtfDocument({Para({Plain(u"a")}), Para({}), Para({}), Para({Plain(u"b")}), Para({}), Para({})}));
    // Six paragraphs give five Cr. Save keeps the two empty ones between "a" and "b" and drops the
    // two at the end.
    EXPECT_EQ(box->GetText(), u"a\r\r\rb\r\r"_qs);
    EXPECT_EQ(Saved(), RtfDocument({Para({Plain(u"a")}), Para({}), Para({}), Para({Plain(u"b")})}));
}

TEST_F(ReadmeTest, LinksAreSavedWithoutUnderlineAndEachKeepsItsOwnAddress) {
    // The link run is also underlined, but saving must drop the underline and keep the address.
    const RtfRun link = Plain(u"here").WithUnderline(true).WithLink(u"https://a.example/");
    Load(RtfDocument({Para({Plain(u"Go "), link, Plain(u" or "), link.WithLink(u"https://b.example/"),
                            Plain(u" and "), Plain(u"there").WithLink(u"mailto:x@example.org")})}));
    ASSERT_EQ(box->GetText(), u"Go here or here and there"_qs);
    // "Go here or " is 11 characters long, so the second "here" starts at position 11.
    const int second = 11;
    const std::vector<RtfRun> kept = {Plain(u"Go "), Plain(u"here").WithLink(u"https://a.example/"), Plain(u" or "),
                                      Plain(u"here").WithLink(u"https://b.example/"), Plain(u" and "),
                                      Plain(u"there").WithLink(u"mailto:x@example.org")};
    EXPECT_EQ(Saved().Paragraphs()[0].Runs(), kept);
    EXPECT_EQ(readme.LinkAt(4), u"https://a.example/"_qs);
    EXPECT_EQ(readme.LinkAt(second + 3), u"https://b.example/"_qs);

    // A letter typed inside the second "here" joins that link; deleting one from the first
    // leaves the rest of it linked.
    TypeAt(second + 2, u"x"_qs);
    box->Select(3, 3);
    // Delete at 3 removes the first link's "h". Everything after moves back one, so the second
    // link now spans 10 to 14, and 11 is still inside it.
    QTest::keyClick(box->Widget(), Qt::Key_Delete);
    EXPECT_EQ(Saved().Paragraphs()[0].Runs(),
              std::vector<RtfRun>({Plain(u"Go "), Plain(u"ere").WithLink(u"https://a.example/"), Plain(u" or "),
                                   Plain(u"hexre").WithLink(u"https://b.example/"), Plain(u" and "),
                                   Plain(u"there").WithLink(u"mailto:x@example.org")}));
    EXPECT_EQ(readme.LinkAt(second), u"https://b.example/"_qs);
}

// Two links with nothing between them stay two links.
TEST_F(ReadmeTest, NeighbouringLinksOfDifferentAddressesStayApart) {
    Load(RtfDocument({Para({Plain(u"ab").WithLink(u"https://a.example/"), Plain(u"cd").WithLink(u"https://b.example/")})}));
    EXPECT_EQ(readme.LinkAt(1), u"https://a.example/"_qs);
    EXPECT_EQ(readme.LinkAt(2), u"https://b.example/"_qs);
    box->Select(0, 4);
    // The mask lacks the Link bit when the range holds differing link formats, here two addresses.
    EXPECT_EQ(box->GetCharFormat(0, 4).Mask & Cfm::Link, 0u) << "two addresses are no one link";
    EXPECT_EQ(Saved(), RtfDocument({Para({Plain(u"ab").WithLink(u"https://a.example/"),
                                          Plain(u"cd").WithLink(u"https://b.example/")})}));
}

TEST_F(ReadmeTest, LinkAtGivesNothingOutsideLinks) {
    Load(RtfDocument({Para({Plain(u"ab"), Plain(u"cd").WithLink(u"https://a.example/")}), Para({Plain(u"e")})}));
    box->Select(1, 4);
    // The text is "abcd\re". Indices 0 and 1 are plain, 4 is the paragraph end, 5 is the plain
    // "e", 6 is the end and 100 lies past it; -1 lies before the start.
    for (const int index : {-1, 0, 1, 4, 5, 6, 100}) {
        EXPECT_EQ(readme.LinkAt(index), std::nullopt) << index;
    }
    EXPECT_EQ(readme.LinkAt(2), u"https://a.example/"_qs);
    EXPECT_EQ(readme.LinkAt(3), u"https://a.example/"_qs);
    // LinkAt must leave the selection as it found it.
    EXPECT_EQ(box->GetSelection(), std::pair(1, 4));
}

TEST_F(ReadmeTest, SetLinkRefusesAnEmptySelectionAndUnsafeAddressesWithoutChangingAnything) {
    const RtfDocument document({Para({Plain(u"see "), Plain(u"this").WithLink(u"https://a.example/")})});
    Load(document);
    struct Case {
        const char* rule;
        std::pair<int, int> selection;
        std::optional<QString> address;
    };
    // Each case is refused: an empty selection, whether making or removing a link; an address of a
    // scheme SetLink does not take, a file address, one holding a space or a quote, or an empty
    // one.
    const Case cases[] = {
        {"empty selection", {5, 5}, u"https://b.example/"_qs},
        {"empty selection, removing", {5, 5}, std::nullopt},
        {"another scheme", {4, 8}, u"javascript:alert(1)"_qs},
        {"a file", {4, 8}, u"file:///etc/passwd"_qs},
        {"a space inside", {4, 8}, u"https://b.example/ x"_qs},
        {"empty address", {4, 8}, QString()},
        {"a quote", {0, 3}, u"https://b.example/\"x"_qs},
    };
    for (const Case& c : cases) {
        box->Select(c.selection.first, c.selection.second);
        EXPECT_FALSE(readme.SetLink(c.address)) << c.rule;
        EXPECT_EQ(readme.LinkAt(5), u"https://a.example/"_qs) << c.rule;
        EXPECT_EQ(Saved(), document) << c.rule;
        // A refused SetLink changes neither the text, its link nor the selection.
        EXPECT_EQ(box->GetSelection(), c.selection) << c.rule;
    }
}

TEST_F(ReadmeTest, SetLinkMakesReplacesAndRemovesTheSelectionsLink) {
    Load(RtfDocument({Para({Plain(u"see this and that")})}));
    SelectText(u"this"_qs);
    EXPECT_TRUE(readme.SetLink(u"https://a.example/"_qs));
    SelectText(u"that"_qs);
    EXPECT_TRUE(readme.SetLink(u"mailto:me@example.org"_qs));
    SelectText(u"this"_qs);
    EXPECT_TRUE(readme.SetLink(u"https://b.example/"_qs));
    // Relinking "this" keeps the selection on it, positions 4 to 8.
    EXPECT_EQ(box->GetSelection(), std::pair(4, 8));
    EXPECT_EQ(Saved(), RtfDocument({Para({Plain(u"see "), Plain(u"this").WithLink(u"https://b.example/"),
                                          Plain(u" and "), Plain(u"that").WithLink(u"mailto:me@example.org")})}));
    EXPECT_EQ(readme.LinkAt(Find(u"that"_qs)), u"mailto:me@example.org"_qs);

    SelectText(u"this"_qs);
    EXPECT_TRUE(readme.SetLink(std::nullopt));
    EXPECT_EQ(box->GetCharFormat(5, 6).Effects & Cfe::Link, 0u);
    EXPECT_EQ(readme.LinkAt(5), std::nullopt);
    // Once its link is removed, "this" is plain and joins its plain neighbours in one run.
    EXPECT_EQ(Saved(), RtfDocument({Para({Plain(u"see this and "), Plain(u"that").WithLink(u"mailto:me@example.org")})}));
}

// A link over a line break: a click on either line finds it, and it is saved whole, whichever way
// the link came into the box.
TEST_F(ReadmeTest, ALinkOverALineBreakIsFoundAndSaved) {
    // The first link is loaded across a line break. The second is made over a selection that holds
    // one.
    Load(RtfDocument({Para({Plain(u"a\nb").WithLink(u"https://a.example/"), Plain(u" c\nd")})}));
    EXPECT_EQ(readme.LinkAt(0), u"https://a.example/"_qs);
    SelectText(u"c\vd"_qs);
    EXPECT_TRUE(readme.SetLink(u"https://c.example/"_qs));
    EXPECT_EQ(readme.LinkAt(Find(u"d"_qs)), u"https://c.example/"_qs);
    // The space before "c" stays plain; only the selected "c\nd" takes the new address.
    EXPECT_EQ(Saved(), RtfDocument({Para({Plain(u"a\nb").WithLink(u"https://a.example/"), Plain(u" "),
                                          Plain(u"c\nd").WithLink(u"https://c.example/")})}));
}

TEST_F(ReadmeTest, ToggleStyleSetsAPartlySetStyleThroughoutThenClearsIt) {
    struct Case {
        uint32_t effect;
        // A pointer to the RtfRun With method that sets the style matching `effect`, applied with
        // .* to a plain run.
        RtfRun (RtfRun::*with)(bool) const;
    };
    const Case cases[] = {{Cfe::Bold, &RtfRun::WithBold},
                          {Cfe::Italic, &RtfRun::WithItalic},
                          {Cfe::Underline, &RtfRun::WithUnderline},
                          {Cfe::StrikeOut, &RtfRun::WithStrike}};
    for (const Case& c : cases) {
        const RtfRun on = (Plain(u"") .*c.with)(true);
        Load(RtfDocument({Para({Plain(u"ab"), on.WithText(u"cd"), Plain(u"ef")})}));
        // The selection 1 to 5 covers "b", the styled "cd" and "e". The style is partly set there,
        // so the first toggle sets it throughout.
        box->Select(1, 5);
        readme.ToggleStyle(c.effect);
        EXPECT_EQ(box->GetSelection(), std::pair(1, 5));
        EXPECT_EQ(Saved(), RtfDocument({Para({Plain(u"a"), on.WithText(u"bcde"), Plain(u"f")})})) << c.effect;
        // Now the style is set throughout, so the second toggle clears it, leaving one plain run.
        readme.ToggleStyle(c.effect);
        EXPECT_EQ(Saved(), RtfDocument({Para({Plain(u"abcdef")})})) << c.effect;
    }
}

TEST_F(ReadmeTest, CommandsOnAnEmptySelectionFormatWhatIsTypedNext) {
    Load(RtfDocument({Para({Plain(u"ab")})}));
    // With an empty selection at 1, the three commands change the format for typing at the caret
    // instead of any text.
    box->Select(1, 1);
    readme.ToggleStyle(Cfe::Bold);
    readme.SetSize(36);
    readme.SetInk(Readme::Inks[1].Colour);
    EXPECT_EQ(box->GetSelection(), std::pair(1, 1));
    QTest::keyClicks(box->Widget(), u"XY"_qs);
    // "XY" lands between "a" and "b" in bold at 36. Its colour is the one Inks[1] gives.
    EXPECT_EQ(Saved(), RtfDocument({Para({Plain(u"a"),
                                          Plain(u"XY", 36).WithBold(true).WithColor(RtfColor{0xC0, 0x39, 0x2B}),
                                          Plain(u"b")})}));
}

TEST_F(ReadmeTest, SizeInkAndAlignmentApplyToTheSelection) {
    Load(RtfDocument({Para({Plain(u"one two")}), Para({Plain(u"three")}), Para({Plain(u"four")})}));
    SelectText(u"two"_qs);
    readme.SetSize(18);
    readme.SetInk(Readme::Inks[2].Colour);
    EXPECT_EQ(box->GetSelection(), std::pair(4, 7));
    SelectText(u"three"_qs);
    readme.SetInk(Readme::Inks[3].Colour);
    // Ink 3 then Ink 0 leaves "three" with no colour, as the expected plain run shows.
    readme.SetInk(Readme::Inks[0].Colour);
    // Positions 5 to 10 cover "wo", the paragraph end and "th", so both paragraphs touched are
    // centred, not only the selected characters.
    box->Select(5, 10);
    readme.SetAlign(RtfAlignment::Center);
    SelectText(u"four"_qs);
    readme.SetAlign(RtfAlignment::Right);
    EXPECT_EQ(Saved(), RtfDocument({
                           Para({Plain(u"one "), Plain(u"two", 18).WithColor(RtfColor{0x1F, 0x4F, 0xD1})},
                                RtfAlignment::Center),
                           Para({Plain(u"three")}, RtfAlignment::Center),
                           Para({Plain(u"four")}, RtfAlignment::Right),
                       }));
}

TEST_F(ReadmeTest, SavingLeavesTheSelectionAndLoadingLeavesNoUndo) {
    Load(RtfDocument({Para({Plain(u"hello").WithBold(true)})}));
    box->Select(1, 3);
    (void)readme.Save();
    EXPECT_EQ(box->GetSelection(), std::pair(1, 3));
    box->Widget()->setFocus();
    // Ctrl+Z right after a load must change nothing, because loading leaves no undo step.
    QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Saved(), RtfDocument({Para({Plain(u"hello").WithBold(true)})}));
}

// The box's undo history keeps its own copy of the loaded README: edits across formats, links,
// alignments and paragraph ends all undo back to exactly what was loaded.
TEST_F(ReadmeTest, EditsAfterALoadUndoBackToTheLoadedReadme) {
    const RtfDocument loaded({
        Para({Plain(u"bold ").WithBold(true), Plain(u"site").WithLink(u"https://example.org/"), Plain(u" end")}),
        Para({Plain(u"centred").WithItalic(true).WithColor(RtfColor{0xC0, 0x39, 0x2B})}, RtfAlignment::Center),
        Para({}),
        Para({Plain(u"large", 36), Plain(u" and a line\nbreak")}, RtfAlignment::Right),
    });
    Load(loaded);
    const RtfDocument before = Saved();
    box->Widget()->setFocus();
    // Three edits: an "x" typed into "bold", a Delete across the end of the linked paragraph into
    // the centred one, and Ctrl+B over a stretch crossing the size change. The three Ctrl+Z below
    // undo them in turn.
    TypeAt(Find(u"old"_qs), u"x"_qs);
    SelectText(u"te end\rcen"_qs);
    QTest::keyClick(box->Widget(), Qt::Key_Delete);
    SelectText(u"arge and"_qs);
    QTest::keyClick(box->Widget(), Qt::Key_B, Qt::ControlModifier);
    ASSERT_NE(Saved(), before);
    for (int step = 0; step < 3; ++step) {
        QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
    }
    // The document after undo equals the one saved right after loading, link and alignments
    // included.
    EXPECT_EQ(Saved(), before);
}

// A range given at any offset, by a screen reader, an input method or the format bar's selection,
// holds whole characters: an end between the two halves of a surrogate pair takes in the whole
// character, so no half is deleted, replaced or formatted alone, and what is saved loads back as
// the box showed it.
TEST_F(ReadmeTest, RangesAtAnyOffsetHoldWholeCharacters) {
    // The box widget's accessibility interface, through which a screen reader edits and selects.
    const auto access = [](ReadmeTest& t) -> QAccessibleInterface& {
        return *QAccessible::queryAccessibleInterface(t.box->Widget());
    };
    const RtfRun face = Plain(u"\U0001F600");
    struct Case {
        const char* caller;
        std::function<void(ReadmeTest&)> run;
        RtfDocument saved;
    };
    // Loading "a" followed by the emoji and "b" puts "a" at 0, the two halves of the emoji at 1
    // and 2, and "b" at 3. Every case starts or ends a range at 2, between the halves, and the
    // expected document has the whole emoji taken.
    const Case cases[] = {
        {"a screen reader deletes the first two positions",
         [&](ReadmeTest& t) { access(t).editableTextInterface()->deleteText(0, 2); },
         RtfDocument({Para({Plain(u"b")})})},
        {"a screen reader replaces the second position",
         [&](ReadmeTest& t) { access(t).editableTextInterface()->replaceText(1, 2, u"x"_qs); },
         RtfDocument({Para({Plain(u"axb")})})},
        {"a screen reader selects the first two positions, which Delete takes",
         [&](ReadmeTest& t) {
             access(t).textInterface()->setSelection(0, 0, 2);
             QTest::keyClick(t.box->Widget(), Qt::Key_Delete);
         },
         RtfDocument({Para({Plain(u"b")})})},
        {"a screen reader puts the caret between the halves, and a key types there",
         [&](ReadmeTest& t) {
             // A caret set at 2 ends up before the emoji, so the typed "x" goes between "a" and
             // it.
             access(t).textInterface()->setCursorPosition(2);
             QTest::keyClicks(t.box->Widget(), u"x"_qs);
         },
         RtfDocument({Para({Plain(u"ax\U0001F600b")})})},
        {"an input method replaces the position after the caret's",
         [](ReadmeTest& t) {
             t.box->Select(1, 1);
             QInputMethodEvent event(QString(), {});
             // The commit string replaces from one after the caret at 1, with length 1, which is
             // position 2, the second half. The whole emoji is replaced by "x".
             event.setCommitString(u"x"_qs, 1, 1);
             QCoreApplication::sendEvent(t.box->Widget(), &event);
         },
         RtfDocument({Para({Plain(u"axb")})})},
        {"the format bar bolds the first half",
         [](ReadmeTest& t) {
             t.box->Select(1, 2);
             t.readme.ToggleStyle(Cfe::Bold);
         },
         RtfDocument({Para({Plain(u"a"), face.WithBold(true), Plain(u"b")})})},
        {"the format bar links the second half",
         [](ReadmeTest& t) {
             t.box->Select(2, 3);
             EXPECT_TRUE(t.readme.SetLink(u"https://a.example/"_qs));
         },
         RtfDocument({Para({Plain(u"a"), face.WithLink(u"https://a.example/"), Plain(u"b")})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        Load(RtfDocument({Para({Plain(u"a\U0001F600b")})}));
        box->Widget()->setFocus();
        c.run(*this);
        const QString text = box->GetText();
        // No high surrogate may stand without a low one after it, and no low surrogate without a
        // high one before it.
        for (qsizetype i = 0; i < text.size(); ++i) {
            EXPECT_FALSE(text[i].isHighSurrogate() && (i + 1 == text.size() || !text[i + 1].isLowSurrogate()))
                << "a lone first half at " << i;
            EXPECT_FALSE(text[i].isLowSurrogate() && (i == 0 || !text[i - 1].isHighSurrogate()))
                << "a lone second half at " << i;
        }
        EXPECT_EQ(Saved(), c.saved);
        // The saved bytes, loaded again, must show the same text and save the same document.
        readme.Load(readme.Save());
        EXPECT_EQ(box->GetText(), text) << "loads back as it was shown";
        EXPECT_EQ(Saved(), c.saved);
    }
}

// A click on a link far from the caret must not scroll the box back to the caret, nor saving.
TEST_F(ReadmeTest, FindingALinkAndSavingLeaveTheViewWhereItIs) {
    // 200 lines put the link far below the caret at 2, which is near the top.
    std::vector<RtfParagraph> paragraphs(200, Para({Plain(u"line")}));
    paragraphs.push_back(Para({Plain(u"see "), Plain(u"there").WithLink(u"https://a.example/")}));
    Load(RtfDocument(paragraphs));
    window.resize(420, 320);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    box->Select(2, 2);
    QScrollBar& bar = *Edit().verticalScrollBar();
    bar.setValue(bar.maximum());
    ASSERT_GT(bar.value(), 0);
    // LinkAt and Save may read formats, but the scroll bar must stay at its maximum and the caret
    // at 2.
    EXPECT_EQ(readme.LinkAt(Find(u"there"_qs) + 2), u"https://a.example/"_qs);
    EXPECT_EQ(bar.value(), bar.maximum());
    (void)readme.Save();
    EXPECT_EQ(bar.value(), bar.maximum());
    EXPECT_EQ(box->GetSelection(), std::pair(2, 2));
}

// pandoc 2.17 (Debian 12) drops a paragraph holding a link whose field instruction is not a nested
// group, so what it reads back is checked on the paragraphs without links.
TEST_F(ReadmeTest, RtfWrittenByPandocLoadsWithItsFormatsAndSavesBackReadableByPandoc) {
    if (!HavePandoc()) {
        GTEST_SKIP() << "pandoc is not installed (scripts/deps.sh installs it)";
    }
    const std::string rtf = Pandoc("-f markdown -t rtf -s",
                                   "Plain **bold** *italic* [under]{.underline} ~~struck~~ end.\n\n"
                                   "Go [a link](https://example.org/a?b=1) now.\n\n"
                                   "# Heading\n\n"
                                   "A line\\\nbreak.\n");
    // pandoc's bytes are loaded as they come, not through Rtf::Write, so this checks reading RTF
    // from another writer.
    readme.Load(std::span(reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()));
    EXPECT_EQ(box->GetText(), u"Plain bold italic under struck end.\rGo a link now.\rHeading\rA line\vbreak."_qs);
    struct Case {
        QString text;
        uint32_t effects;
        int height;
    };
    // Each case is {text, effects expected, height}. Heights are 11 times the half-points: 264 for
    // 24 and 396 for 36 on the heading.
    const Case cases[] = {
        {u"Plain"_qs, 0, 264},          {u"bold"_qs, Cfe::Bold, 264},         {u"italic"_qs, Cfe::Italic, 264},
        {u"under"_qs, Cfe::Underline, 264}, {u"struck"_qs, Cfe::StrikeOut, 264}, {u"a link"_qs, Cfe::Link, 264},
        {u"Heading"_qs, Cfe::Bold, 396},
    };
    for (const Case& c : cases) {
        const int at = Find(c.text);
        const CharFormat format = box->GetCharFormat(at, at + int(c.text.size()));
        // Each text must be uniform in these formats, or its Mask bit would be clear.
        EXPECT_EQ(format.Mask & (Cfm::Bold | Cfm::Italic | Cfm::StrikeOut | Cfm::Link | Cfm::Size),
                  Cfm::Bold | Cfm::Italic | Cfm::StrikeOut | Cfm::Link | Cfm::Size)
            << c.text.toStdString();
        EXPECT_EQ(format.Effects & (Cfe::Bold | Cfe::Italic | Cfe::StrikeOut | Cfe::Link), c.effects & ~Cfe::Underline)
            << c.text.toStdString();
        // Underline is kept out of the mask and the equality above, and only checked to be set.
        if (c.effects & Cfe::Underline) {
            EXPECT_NE(format.Effects & Cfe::Underline, 0u) << c.text.toStdString();
        }
        EXPECT_EQ(format.Height, c.height) << c.text.toStdString();
    }
    EXPECT_EQ(readme.LinkAt(Find(u"link"_qs)), u"https://example.org/a?b=1"_qs);

    const std::vector<uint8_t> saved = readme.Save();
    const RtfDocument document = Rtf::Parse(saved);
    // Four paragraphs: the text line, the link line, the heading and the line holding the break.
    ASSERT_EQ(document.Paragraphs().size(), 4u);
    EXPECT_EQ(document.Paragraphs()[1].Runs(),
              std::vector<RtfRun>({Plain(u"Go "), Plain(u"a link").WithLink(u"https://example.org/a?b=1"),
                                   Plain(u" now.")}));
    // The saved bytes go back through pandoc to HTML, so another reader must also find the
    // formats, the heading and the line break.
    const std::string html = Pandoc("-f rtf -t html --wrap=none", std::string(saved.begin(), saved.end()));
    for (const char* expected : {"<p>Plain <strong>bold</strong> <em>italic</em> <u>under</u> <del>struck</del> end.</p>",
                                 "<strong>Heading</strong>", "A line<br />\nbreak."}) {
        EXPECT_NE(html.find(expected), std::string::npos) << expected << " in\n" << html;
    }
}

// READMEs of every hostile shape, a sixteenth of a disk each: loaded into the box and saved
// straight back, each gives exactly these bytes (their length and SHA-256), however the box holds
// and lays out its text. A change here changes what users' disks hold.
TEST_F(ReadmeTest, EveryShapeOfReadmeSavesBackToTheSameBytes) {
    struct Case {
        const char* shape;
        size_t length;
        const char* sha256;
    };
    const Case cases[] = {
        {"plain", 92238, "2d3d19ad6a69c612eff4e1e7671ec9bd5e6ab184b2a538b461a15cba82d81490"},
        {"equal_links", 88187, "c3e1b512ca1038da3cc765a2efcf0569096dd6e128838feed02afaec175ff5ac"},
        {"alternating_equal_links", 17073, "30438168394d4fbaf5cd6a0572e98d3c5af51a026006e9cb8cfc84965ba370da"},
        {"growing_instruction", 46155, "b591765ff5da8b29720deac28c88534bffd237b18ff8091ef48c01f2acc8c2b2"},
        {"growing_link", 1988183, "ebf77c83bbd3b596169c135f3c86cdf022cc7394e21184574379286397c8768c"},
        {"growing_space", 46152, "6659734c585674ce5dc5f9f8ef32df37480a99b982af4fd204d4de178fa94ac7"},
        {"linked_runs", 79398665, "396bbb09ba210d4256d1146125b639270c0005733caf6ead6fc508a96e6fe8d4"},
        {"small_runs", 71760, "7b9803d5f4f5d7a0a659e8163321ea1741021483a83972d9be90f87aecfeef70"},
        {"many_fields", 1614, "dcbf71583a643b1416f48d3adc92d6c01f540e726e5648f6ed5329bcab9eaa02"},
        {"deep_groups", 87, "a84b060ea7186e371c51d5b637f5e290dc9bc7f6b2219cfa882d938b3d503491"},
        {"deep_changing_groups", 87, "a84b060ea7186e371c51d5b637f5e290dc9bc7f6b2219cfa882d938b3d503491"},
        {"groups", 30804, "c242db62be55e116c567a733f3e9f3f0161ae2638d865c71e3fbfd7872b80de0"},
        {"long_words", 26139, "33d765b76ad143ee719bb4bc1b4f15b423ff123e83f6073fa09ccd6e70c93ab9"},
        {"unicode", 92238, "184be118b264245907cb28f097b76ce37d5195c30a69ea642c17e2aafcf75123"},
        {"surrogates", 74686, "a2a7225d60809f60ac83d542de20f9c918e9507231999c860c781ab6d828e07a"},
        {"hex_escapes", 138314, "0e71a64dd1a2da793be35c8038622a41501cf58a54a02f5b52361f0a6bf51fb2"},
        {"paragraphs", 350258, "1b81a0c3921c6e752b95a3fca82778c6f3e6b73033bf4697a299a63b267cb01b"},
        {"empty_lines", 0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"centred_letters", 706558, "78a1f723d868f151f1aeb3f05e040cdfab731a4055aa2337b8b1fd6f2e0160e7"},
        {"nested_bold_runs", 49710, "aa10bb9dee27d49728c45c3627b9723c90464407ec665bcbbbaaf09bb449472d"},
        {"lone_surrogates", 51282, "1d654ad388e1617b08d47356164cffcb7e9656cfda8934b128aa829f76610955"},
        {"unbroken_word", 92238, "cf7898c2e02dcfc1fa184d19b5a286efd502823876cde2aa22a3143ef7196b0a"},
        {"centred_paragraphs", 353324, "c61d78dc46dba3a01d3dd78d9c14a94816cbc8370bbca5f71eac46307e0c8743"},
        {"colour_table", 126, "b7bc291cf300beeb3e67c4623c80cb434e4b7a32375071d6e7e6778bf6b4358e"},
        {"coloured_runs", 122940, "922f0934c80f9473e5c1db9c438af6597a3c595ee01f7322ae2598b11de36740"},
        {"marks_on_one_letter", 92238, "7ae90c4340921953e6ca5231f89459421b1f9d4a7843f8e6ce547b22f390b146"},
        {"mark_clusters", 92238, "367f81dac5296f31f523c5ef9e3fc59d21ee856c714a3e4a4d10545920d3d537"},
        {"repeated_cluster", 92238, "5a869407faaf0db9d9cf1d39976dc06eb0072d909149a27c029c920c254abe29"},
        {"ideographs", 92238, "ab4df0a35c5ef495f5695995bf84b4fdcc2ff9872f75ce8312fb4f90ae71fd4a"},
        {"devanagari", 92238, "0a720c192197f72b883bfefce63e06086ecd0f01b9d9cb5f1c807a95b06812df"},
        {"arabic", 92238, "07fe92a4cd82107bbcc2cfe9f81cf3c3fa641ff07f4e86d4d281503b158acdbe"},
        {"thai", 92238, "8555989c9006afeb79604e756f8aca5e0e05aa55029ed5e55637e49f67b21a0b"},
        {"jamo_vowels", 92238, "1d4b024980c9ecfe6b5b4111de1ea4e837c3ad7bf851ee2e851bb307c4d86283"},
        {"emoji_sequences", 92238, "8a190510a8617c63ed011819dd3e2beb3abe76646fe455705258e2bb567aed57"},
        {"variation_selectors", 92238, "f61dad77254d73539fa7e1cf31bbdb7c2e3d185f87a0a1fd66a4849136cffcf7"},
        {"mixed_directions", 92238, "b1d96847d0d1c6602d856ce763d9fb7eaa7f78a31f67dfb6c46f0b5b9e87d780"},
        {"mixed_scripts", 92238, "1fb2c1ca9af633d4afdc4219d73e159af6441e47edde19c47ce648b9ff3fd0bb"},
        {"digits_in_hebrew", 92238, "b3aa1354fa0a40d1b8be146dcce2412a0fbcff3d63efc60849bafcd093abfd0c"},
        {"bidi_controls", 92238, "4f62dea93c4a497d9ae5a393574cf93049b12f6d176a6bd0131e46dad87ca543"},
        {"private_use", 92238, "315fe568246ec196a823f70eac267d8c926111760561caacbf2aff139872bc4b"},
        {"tiny_letters", 92242, "1bd0a8fed6cf42f9f1ff75517e012953cb15a94279136075ce21a05391cacee6"},
        {"new_latin_letters", 92238, "16ea049ed5d3ba64a96f84355d2d98830b81c25e8be79e9d547d98727b14a4bf"},
        {"every_size", 14779, "2d945b972215e12192eabb6bfa62a2a350217b5d63541a60e3faee7d0ea365f1"},
    };
    // The table must list every shape HostileReadmes makes, so no shape goes unchecked.
    ASSERT_EQ(std::size(cases), Testing::HostileReadmes().size()) << "every shape has its bytes here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const auto hostile = std::find_if(Testing::HostileReadmes().begin(), Testing::HostileReadmes().end(),
                                          [&](const Testing::HostileRtf& h) { return std::string(h.name) == c.shape; });
        ASSERT_NE(hostile, Testing::HostileReadmes().end());
        // Each shape is made at a sixteenth of ReadmeBytes, then loaded and saved once.
        readme.Load(Testing::Bytes(hostile->make(Testing::ReadmeBytes / 16)));
        const std::vector<uint8_t> saved = readme.Save();
        // The length is checked as well as the hash, so a failure shows at once how far the output
        // moved.
        EXPECT_EQ(saved.size(), c.length);
        const QByteArray hash =
            QCryptographicHash::hash(QByteArrayView(saved.data(), qsizetype(saved.size())), QCryptographicHash::Sha256);
        EXPECT_EQ(hash.toHex().toStdString(), c.sha256);
    }
}

// Random documents, then random edits over random ranges (splitting runs and surrogate pairs,
// linking, unlinking, typing into links): the stretch-by-stretch reading must give the same bytes
// as the character-by-character one, and finding a link the same address.
TEST_F(ReadmeTest, ReadingByStretchesGivesTheSameBytesAsReadingEachCharacter) {
    // A fixed seed, so every round repeats exactly and a failing round can be run again.
    std::mt19937 random(20261215);
    // Gives 0 to n-1, and 0 when n is zero or less, so an empty box still selects 0 to 0.
    const auto below = [&](int n) { return n <= 0 ? 0 : int(random() % unsigned(n)); };
    const std::u16string pieces[] = {u"a", u"Bc", u" ", u"\t", u"\n", u"{", u"\\", u"\u00e9", u"\u20ac",
                                     u"\U0001F600", u"\U0001D11E", u"word", u"same"};
    const std::u16string addresses[] = {u"https://a.example/", u"mailto:x@example.org", u"https://b.example/?q=1",
                                        u"HTTP://C.EXAMPLE"};
    const int32_t sizes[] = {18, 20, 24, 30, 36, 48};
    const std::optional<RtfColor> colours[] = {std::nullopt, RtfColor{0xC0, 0x39, 0x2B}, RtfColor{0, 0, 0},
                                               RtfColor{1, 2, 3}};
    for (int round = 0; round < 150; ++round) {
        // Up to five paragraphs, each with up to five runs of one to four pieces. The pieces
        // include RTF's special characters, tabs, line breaks and characters outside the BMP.
        std::vector<RtfParagraph> paragraphs(size_t(below(6)), Para({}));
        for (RtfParagraph& paragraph : paragraphs) {
            std::vector<RtfRun> runs;
            for (int r = below(6); r > 0; --r) {
                std::u16string text;
                for (int k = 1 + below(4); k > 0; --k) {
                    text += pieces[below(int(std::size(pieces)))];
                }
                std::optional<std::u16string> link;
                if (below(4) == 0) {
                    link = addresses[below(int(std::size(addresses)))];
                    // Half the linked runs get the same text "same", so neighbouring runs can
                    // share text while their addresses or formats differ.
                    if (below(2) == 0) {
                        text = u"same";
                    }
                }
                runs.emplace_back(text, below(2) == 0, below(2) == 0, below(2) == 0, below(2) == 0,
                                  sizes[below(int(std::size(sizes)))], colours[below(int(std::size(colours)))],
                                  link);
            }
            paragraph = Para(runs, static_cast<RtfAlignment>(below(3)));
        }
        Load(RtfDocument(paragraphs));
        for (int edit = below(6); edit > 0; --edit) {
            const int length = box->Length();
            // Two random ends anywhere in the text, ordered, which can split runs, links and
            // surrogate pairs.
            const int a = below(length + 1);
            const int b = below(length + 1);
            box->Select(std::min(a, b), std::max(a, b));
            switch (below(7)) {
            case 0:
                readme.ToggleStyle(std::array{Cfe::Bold, Cfe::Italic, Cfe::Underline, Cfe::StrikeOut}[below(4)]);
                break;
            case 1:
                readme.SetSize(sizes[below(int(std::size(sizes)))]);
                break;
            case 2:
                readme.SetInk(Readme::Inks[below(4)].Colour);
                break;
            case 3:
                readme.SetAlign(static_cast<RtfAlignment>(below(3)));
                break;
            case 4:
                readme.SetLink(below(3) == 0 ? std::nullopt
                                             : std::optional(QString::fromStdU16String(
                                                   addresses[below(int(std::size(addresses)))])));
                break;
            case 5:
                // Z with no modifier types a letter over the selection, adding to the typing
                // edits.
                QTest::keyClick(box->Widget(), Qt::Key_Z);
                break;
            default: {
                // A character outside the BMP comes from an input method; a line break by Shift+Enter.
                QInputMethodEvent emoji;
                emoji.setCommitString(u"\U0001F600"_qs);
                QCoreApplication::sendEvent(box->Widget(), &emoji);
                QTest::keyClick(box->Widget(), Qt::Key_Return, Qt::ShiftModifier);
                QTest::keyClick(box->Widget(), Qt::Key_Q);
                break;
            }
            }
        }
        const std::pair<int, int> selection = box->GetSelection();
        // Save must leave the selection where the edits left it.
        const std::vector<uint8_t> byStretches = readme.Save();
        EXPECT_EQ(box->GetSelection(), selection);
        const std::vector<uint8_t> byCharacters = SaveCharacterByCharacter(*box);
        // Compared as strings, so a failure shows both RTF texts.
        ASSERT_EQ(std::string(byStretches.begin(), byStretches.end()),
                  std::string(byCharacters.begin(), byCharacters.end()))
            << "round " << round;
        // Indices from -1 to Length cover both outside ends as well as every character and
        // paragraph end.
        for (int index = -1; index <= box->Length(); ++index) {
            ASSERT_EQ(readme.LinkAt(index), LinkAtCharacter(*box, index))
                << "round " << round << ", index " << index;
        }
    }
}

} // namespace
} // namespace Tessarine::Win::App
