// The README box's layout over texts as long as a disk, in every shape that once held the window:
// what it lays out to show a view, to find a far position, to take an edit or to measure a slice
// stays within a few pieces, whatever the length and shape of the text, and no piece it hands the
// text engine costs much more to shape than plain words, whatever it holds.
#include "win/native/RichLayout.h"

#include "win/native/RichText.h"

#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QTextBoundaryFinder>
#include <QWidget>
#include <private/qtextengine_p.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace Tessarine::Win::Native {
namespace {

constexpr int Disk = 1'474'560;

struct Shape {
    const char* name;
    std::function<std::vector<RichText::Paragraph>()> make;
};

RichText::Paragraph OneStyle(const QString& text, int alignment = Pfa::Left) {
    RichText::Paragraph paragraph;
    paragraph.Alignment = alignment;
    paragraph.Stretches.emplace_back(text, TextStyle{});
    return paragraph;
}

const std::vector<Shape>& Shapes() {
    static const std::vector<Shape> shapes = {
        {"one unbroken word", [] { return std::vector{OneStyle(QString(Disk, u'y'))}; }},
        {"one paragraph of words",
         [] { return std::vector{OneStyle(u"The quick brown fox jumps over the lazy dog. "_qs.repeated(Disk / 45))}; }},
        // A quarter of a disk: measuring it whole takes seconds.
        {"a style for every letter",
         [] {
             RichText::Paragraph paragraph;
             for (int i = 0; i < Disk / 4; ++i) {
                 paragraph.Stretches.emplace_back(u"a"_qs, TextStyle{.Effects = i % 2 == 0 ? Cfe::Bold : 0u});
             }
             return std::vector{paragraph};
         }},
        {"centred paragraphs of one letter",
         [] { return std::vector<RichText::Paragraph>(Disk / 2, OneStyle(u"x"_qs, Pfa::Center)); }},
        {"empty paragraphs", [] { return std::vector<RichText::Paragraph>(Disk, RichText::Paragraph{}); }},
    };
    return shapes;
}

// Text short to write and costly to shape, as much as a disk holds.
RichText::Paragraph Repeated(const QString& unit, const QString& head = QString()) {
    return OneStyle(head + unit.repeated((Disk - head.size()) / unit.size()));
}

const std::vector<Shape>& CostlyShapes() {
    static const std::vector<Shape> shapes = {
        {"one letter under every mark", [] { return std::vector{Repeated(u"\u0301"_qs, u"a"_qs)}; }},
        {"letters under 2000 marks each",
         [] { return std::vector{Repeated(u"a"_qs + QString(2000, QChar(0x0301)))}; }},
        {"marks after format characters", [] { return std::vector{Repeated(u"\u0301\u200B"_qs, u"a"_qs)}; }},
        {"ideographs", [] { return std::vector{Repeated(u"\u4E2D\u6587"_qs)}; }},
        {"hangul vowels on one consonant", [] { return std::vector{Repeated(u"\u1161"_qs, u"\u1100"_qs)}; }},
        {"emoji families",
         [] { return std::vector{Repeated(u"\U0001F469\u200D\U0001F469\u200D\U0001F467"_qs)}; }},
        {"latin and hebrew in turn", [] { return std::vector{Repeated(u"a\u05D0"_qs)}; }},
        {"digits in hebrew", [] { return std::vector{Repeated(u"\u05D01"_qs)}; }},
        {"embeddings", [] { return std::vector{Repeated(u"\u202Ba\u202Cb"_qs)}; }},
        {"characters no font has", [] { return std::vector{Repeated(u"\uE000"_qs)}; }},
        {"latin letters no font has", [] { return std::vector{Repeated(u"\uA7C0\uA7C1"_qs)}; }},
        {"tiny letters", [] {
             RichText::Paragraph paragraph = Repeated(u"The quick brown fox jumps over the lazy dog. "_qs);
             // The smallest size a README may give: one point, in the box's twips.
             paragraph.Stretches.front().second.Height = 22;
             return std::vector{paragraph};
         }},
        {"every size", [] {
             RichText::Paragraph paragraph;
             for (int i = 0; i < Disk / 8; ++i) {
                 // Half-points 2 to 400, as a README may give them, in the box's twips.
                 paragraph.Stretches.emplace_back(u"a"_qs, TextStyle{.Height = 11 * (2 + i % 399)});
             }
             return std::vector{paragraph};
         }},
    };
    return shapes;
}

// Each shape, by its number in the list of plain shapes or of costly ones.
using ShapeIndex = std::tuple<bool, size_t>;

const Shape& ShapeOf(const ShapeIndex& index) {
    return std::get<0>(index) ? CostlyShapes()[std::get<1>(index)] : Shapes()[std::get<1>(index)];
}

class RichLayoutTest : public testing::TestWithParam<ShapeIndex> {
public:
    RichLayoutTest() {
        text.SetListener([this](int at, int removed, int added, bool) { layout.TextChanged(at, removed, added); });
        text.Reset(ShapeOf(GetParam()).make(), TextStyle{}, Disk);
        layout.SetFont(QFont(u"Noto Sans"_qs, 10));
        layout.SetWidth(360);
    }

    // Draws a view 300 pixels high whose top is at y; false when the rest is left for later frames.
    bool Draw(qreal y) {
        QImage picture(380, 300, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&picture);
        return layout.Draw(painter, QPointF(0, -y), y, y + 300, {});
    }

    // Views on the text, edits and far positions lay out a few pieces each; these are the most
    // pieces laid out at once over a whole test.
    static constexpr size_t FewPieces = 64;

    QWidget device;
    RichText text{Pfa::Left};
    RichLayout layout{text, device, [this](int style) {
                          const TextStyle& shown = text.Style(style);
                          QTextCharFormat format;
                          format.setFontWeight((shown.Effects & Cfe::Bold) != 0 ? QFont::Bold : QFont::Normal);
                          if (shown.Height > 0) {
                              format.setFontPointSize(shown.Height / 20.0);
                          }
                          return format;
                      }};
};

using RichLayoutCostTest = RichLayoutTest;

TEST_P(RichLayoutTest, ShowsAnyPartOfTheTextByLayingOutOnlyWhatIsInView) {
    ASSERT_GE(text.Length(), Disk / 4);
    Draw(0);
    EXPECT_LE(layout.LaidOutCount(), FewPieces) << "the start";
    // The middle and the end, found through the estimated heights as a scroll bar finds them.
    Draw(layout.Height() / 2);
    Draw(layout.Height() - 300);
    EXPECT_LE(layout.LaidOutCount(), FewPieces) << "the middle and the end";
    // The caret's place at the very end, and the position under a point far down.
    const QRectF end = layout.CaretRect(text.Length());
    EXPECT_GE(end.top(), 0);
    const int under = layout.PositionAt(QPointF(10, layout.Height() - 1));
    EXPECT_GT(under, text.Length() / 2);
    EXPECT_LE(layout.LaidOutCount(), FewPieces);
}

TEST_P(RichLayoutTest, AnEditLaysOutAgainOnlyThePiecesItTouches) {
    Draw(0);
    for (const int at : {0, text.Length() / 2, text.Length()}) {
        SCOPED_TRACE(at);
        const size_t pieces = layout.PieceCount();
        RichText::Piece typed;
        typed.Text = u"typed "_qs;
        typed.Runs.push_back({0, text.StyleIndexAt(at)});
        text.Replace(at, 0, typed);
        layout.CaretRect(at + 6);
        Draw(layout.PieceTop(at));
        EXPECT_LE(layout.LaidOutCount(), FewPieces);
        EXPECT_NEAR(double(layout.PieceCount()), double(pieces), 1) << "the other pieces stay as they were";
    }
}

TEST_P(RichLayoutTest, MeasuresTheWholeTextASliceAtATime) {
    int slices = 0;
    while (!layout.MeasureSome(std::chrono::milliseconds(5)) && slices < 100'000) {
        ++slices;
        ASSERT_LE(layout.LaidOutCount(), FewPieces) << "measuring keeps nothing laid out";
    }
    EXPECT_TRUE(layout.Measured());
    const qreal measured = layout.Height();
    EXPECT_GT(measured, 0);
    // Laying out a view then changes nothing that was measured.
    Draw(measured / 3);
    EXPECT_EQ(layout.Height(), measured);
}

// What a piece costs the text engine to shape, as the engine and the font tell it.
struct Shaped {
    // The runs the engine shapes apart.
    int Runs = 0;
    // Characters that draw something and that neither the font nor any other font of the system
    // has a glyph for: each is looked for in every font.
    int Missing = 0;
    // The most code units of one grapheme cluster drawn, and the most marks drawn after the
    // character they sit on: each mark looks back over the others for it.
    int LongestCluster = 0;
    int MostMarks = 0;
    // The fonts of its styles.
    int Fonts = 0;
};

// Format characters and variation selectors draw nothing.
bool DrawsNothing(char32_t c) {
    return QChar::category(c) == QChar::Other_Format || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xE0100 && c <= 0xE01EF);
}

// Whether the character is in no font of the system, asked once per character.
bool InNoFont(const QTextLayout& lines, char32_t c) {
    static QHash<char32_t, bool> known;
    auto found = known.constFind(c);
    if (found == known.constEnd()) {
        found = known.insert(c, !QRawFont::fromFont(lines.font()).supportsCharacter(c) &&
                                    !QFontMetricsF(lines.font()).inFontUcs4(c));
    }
    return *found;
}

Shaped ShapedOf(const QTextLayout& lines) {
    Shaped shaped;
    shaped.Runs = int(lines.engine()->layoutData->items.size());
    const QString shown = lines.text();
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, shown);
    qsizetype clusterEnd = clusters.toNextBoundary();
    int cluster = 0;
    int marks = 0;
    for (qsizetype at = 0; at < shown.size(); ++at) {
        if (at == clusterEnd) {
            cluster = 0;
            clusterEnd = clusters.toNextBoundary();
        }
        char32_t c = shown[at].unicode();
        int units = 1;
        if (shown[at].isHighSurrogate() && at + 1 < shown.size()) {
            c = QChar::surrogateToUcs4(shown[at], shown[at + 1]);
            units = 2;
        }
        if (!DrawsNothing(c)) {
            const QChar::Category category = QChar::category(c);
            shaped.Missing += category != QChar::Other_Control && category != QChar::Separator_Line &&
                              InNoFont(lines, c);
            cluster += units;
            marks = QChar::isMark(c) ? marks + units : 0;
            shaped.LongestCluster = std::max(shaped.LongestCluster, cluster);
            shaped.MostMarks = std::max(shaped.MostMarks, marks);
        }
        at += units - 1;
    }
    std::set<std::tuple<int, bool, double>> fonts;
    for (const QTextLayout::FormatRange& range : lines.formats()) {
        const QFont styled = range.format.font().resolve(lines.font());
        fonts.emplace(styled.weight(), styled.italic(), styled.pointSizeF());
    }
    shaped.Fonts = int(fonts.size());
    return shaped;
}

// Views at the start, the middle and the end, a position found far down and typing at the start,
// the middle and the end hand the text engine pieces that cost it at most what these allow: about
// what a piece of plain words costs it.
TEST_P(RichLayoutCostTest, NoPieceCostsTheTextEngineMuchMoreThanPlainWordsWhateverItHolds) {
    std::vector<Shaped> pieces;
    layout.WatchLayouts([&](const QTextLayout& lines) { pieces.push_back(ShapedOf(lines)); });
    Draw(0);
    Draw(layout.Height() / 2);
    Draw(layout.Height() - 300);
    layout.PositionAt(QPointF(10, layout.Height() * 3 / 4));
    for (const int at : {0, text.Length() / 2, text.Length()}) {
        RichText::Piece typed;
        typed.Text = u"typed"_qs;
        typed.Runs.push_back({0, text.StyleIndexAt(at)});
        text.Replace(at, 0, typed);
        Draw(layout.PieceTop(at));
    }
    ASSERT_FALSE(pieces.empty());
    Shaped most;
    for (const Shaped& piece : pieces) {
        most.Runs = std::max(most.Runs, piece.Runs);
        most.Missing = std::max(most.Missing, piece.Missing);
        most.LongestCluster = std::max(most.LongestCluster, piece.LongestCluster);
        most.MostMarks = std::max(most.MostMarks, piece.MostMarks);
        most.Fonts = std::max(most.Fonts, piece.Fonts);
    }
    EXPECT_LE(most.Runs, 1280);
    EXPECT_LE(most.Missing, 512);
    EXPECT_LE(most.LongestCluster, 32);
    EXPECT_LE(most.MostMarks, 32);
    EXPECT_LE(most.Fonts, 8);
}

// A view of pieces that each show a line or less, a long cluster's hidden marks or tiny letters, is
// drawn over a few frames, none of which hands the text engine more than a few pieces of text.
TEST_P(RichLayoutCostTest, AFrameLaysOutAFewPiecesAtMostAndTheNextOnesTheRest) {
    qsizetype handed = 0;
    layout.WatchLayouts([&](const QTextLayout& lines) { handed += lines.text().size(); });
    for (const qreal top : {qreal(0), layout.Height() / 2}) {
        int frames = 0;
        for (bool whole = false; !whole; ++frames) {
            ASSERT_LT(frames, 64) << "the view is drawn whole in the end";
            handed = 0;
            whole = Draw(top);
            EXPECT_LE(handed, 3 * RichLayout::PieceLength);
        }
    }
}

std::string TestName(const testing::TestParamInfo<ShapeIndex>& info) {
    std::string name = ShapeOf(info.param).name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, RichLayoutTest,
                         testing::Combine(testing::Values(false), testing::Range<size_t>(0, Shapes().size())),
                         TestName);
INSTANTIATE_TEST_SUITE_P(Costly, RichLayoutCostTest,
                         testing::Combine(testing::Values(true), testing::Range<size_t>(0, CostlyShapes().size())),
                         TestName);

} // namespace
} // namespace Tessarine::Win::Native
