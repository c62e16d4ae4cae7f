// The README box's layout over texts as long as a disk, in every shape that once held the window:
// what it lays out to show a view, to find a far position, to take an edit or to measure a slice
// stays within a few pieces, whatever the length and shape of the text.
#include "win/native/RichLayout.h"

#include "win/native/RichText.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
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

class RichLayoutTest : public testing::TestWithParam<size_t> {
public:
    RichLayoutTest() {
        text.SetListener([this](int at, int removed, int added, bool) { layout.TextChanged(at, removed, added); });
        text.Reset(Shapes()[GetParam()].make(), TextStyle{}, Disk);
        layout.SetFont(QFont(u"Noto Sans"_qs, 10));
        layout.SetWidth(360);
    }

    // Draws a view 300 pixels high whose top is at y.
    void Draw(qreal y) {
        QImage picture(380, 300, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&picture);
        layout.Draw(painter, QPointF(0, -y), y, y + 300, {});
    }

    // Views on the text, edits and far positions lay out a few pieces each; these are the most
    // pieces laid out at once over a whole test.
    static constexpr size_t FewPieces = 64;

    QWidget device;
    RichText text{Pfa::Left};
    RichLayout layout{text, device, [](int style) {
                          QTextCharFormat format;
                          format.setFontWeight(style == 0 ? QFont::Normal : QFont::Bold);
                          return format;
                      }};
};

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

INSTANTIATE_TEST_SUITE_P(Shapes, RichLayoutTest, testing::Range<size_t>(0, 5), [](const auto& info) {
    std::string name = Shapes()[info.param].name;
    for (char& c : name) {
        c = c == ' ' ? '_' : c;
    }
    return name;
});

} // namespace
} // namespace Tessarine::Win::Native
