#pragma once
// The README box's text laid out in lines, piece by piece, so that no single step costs more than a
// piece however the text is shaped. Each paragraph is laid out in pieces of at most PieceLength
// characters, weighed by what they cost the text engine to shape (ShapingCost), and PieceRuns
// changes of style in PieceFonts fonts at most; a piece ends where a line breaks anyway when it can
// (a line break, else a space), so that a line ends early only in a paragraph longer than a piece.
// A word wider than the box is broken where the box ends. A grapheme cluster shows its first
// ShapingCost::ClusterReach code units, more than any script stacks.
//
// Only the pieces in view are laid out at once; the others are measured a slice at a time
// (MeasureSome) and their height is estimated until then. Coordinates are those of the text: x
// from the left of the text's width, y from the top of the first line.

#include "win/native/RichText.h"

#include <QFont>
#include <QHash>
#include <QRectF>
#include <QTextCharFormat>
#include <QTextLayout>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QPaintDevice;

namespace Tessarine::Win::Native {

class RichLayout {
public:
    // The most characters of one paragraph laid out as one piece, and the most weight, in which
    // characters costly to shape weigh more.
    static constexpr int PieceLength = 8192;
    // The most changes of style in one piece: each costs the text engine a run of its own.
    static constexpr int PieceRuns = 256;
    // The most fonts (weight, slant and size) in one piece: the engine makes a font it has let go
    // anew, at the cost of about a thousand characters (FontWeight).
    static constexpr int PieceFonts = 8;
    static constexpr int FontWeight = 1024;
    // The most weight of pieces laid out for one frame, beyond the first piece: a view of pieces
    // that each show little, a line of a long cluster's hidden marks or of tiny letters, is drawn
    // over a few frames rather than held for all of them.
    static constexpr int FrameWeight = 2 * PieceLength;
    // Pieces of at most this many characters may be measured without being laid out.
    static constexpr int ShortPiece = 32;
    // A line whose first word is longer than this is broken anywhere at once: it cannot fit, and
    // looking for its end line after line would cost the square of its length.
    static constexpr int WordReach = 256;

    // The formats of the styles as drawn.
    using Formats = std::function<QTextCharFormat(int style)>;

    // A stretch of one paragraph laid out as a whole.
    struct Piece {
        int Start = 0;
        int Length = 0;
        // The piece ends its paragraph.
        bool Last = true;
        // Measured height, or -1.
        float Height = -1;
        // What laying it out costs, in code units of plain words.
        int Weight = 0;
        uint32_t Used = 0;
        std::unique_ptr<QTextLayout> Lines;
        // The direction of the piece's first strong character, if it holds one.
        std::optional<Qt::LayoutDirection> Strong;
        // The direction of its paragraph, that of the paragraph's first strong character; worked
        // out when first needed.
        std::optional<Qt::LayoutDirection> Direction;
    };

    // The pieces of a text, as the layout cuts it: made on any thread for Adopt.
    static std::vector<Piece> CutAll(const RichText& text);

    RichLayout(const RichText& text, QPaintDevice& device, Formats formats);
    ~RichLayout();
    RichLayout(const RichLayout&) = delete;
    RichLayout& operator=(const RichLayout&) = delete;

    // The box's font, of text without a size of its own; everything is laid out again.
    void SetFont(const QFont& font);
    // The formats have changed (colours only): what is laid out is drawn anew, heights stay.
    void FormatsChanged();
    // The width of the text; every piece is measured again.
    void SetWidth(qreal width);
    qreal Width() const { return width; }
    // The text changed: from the position, `removed` characters became `added`.
    void TextChanged(int position, int removed, int added);
    // The text was replaced by one these pieces were cut from.
    void Adopt(std::vector<Piece> cut);

    // The height of all the text: measured, or estimated where not yet measured.
    qreal Height();
    bool Measured() const { return unmeasured == 0; }
    // Measures pieces for about the time given; true once every piece is measured.
    bool MeasureSome(std::chrono::microseconds budget);

    // The top of the piece holding the position, and the offset from it of a point y in it.
    qreal PieceTop(int position);
    // The first position of the piece at y.
    int PieceStartAt(qreal y);

    // Where the caret stands before the position: its line's height, one pixel wide.
    QRectF CaretRect(int position);
    // The direction of the paragraph holding the position, in which its lines are laid out, drawn
    // and walked: that of its first strong character, as the Unicode bidirectional algorithm takes
    // a paragraph's (left to right without one).
    Qt::LayoutDirection DirectionAt(int position);
    // The position nearest to the point.
    int PositionAt(QPointF point);
    // The character whose box holds the point, if any.
    std::optional<int> CharacterAt(QPointF point);
    // The start and the end of the line holding the position.
    int LineStart(int position);
    int LineEnd(int position);
    // The line holding the position as a reader of the text takes it: from its first position to
    // the first of the next line, its trailing spaces and its paragraph end included.
    std::pair<int, int> LineSpan(int position);
    // The position on the line above or below the one holding the position, nearest to x; none
    // past the first or the last line.
    std::optional<int> LineAbove(int position, qreal x);
    std::optional<int> LineBelow(int position, qreal x);

    struct Selection {
        int Start = 0;
        int End = 0;
        QTextCharFormat Format;
    };
    // Draws the lines between top and bottom with the text's origin at `origin`; false when it
    // stopped at FrameWeight, leaving the rest of the view for the next frame.
    bool Draw(QPainter& painter, QPointF origin, qreal top, qreal bottom,
              const std::vector<Selection>& selections);

    // Text shown inside the piece holding the position while an input method composes it.
    void SetPreedit(int position, const QString& text);

    // How many pieces there are, and how many are laid out now (for tests).
    size_t PieceCount() const { return pieces.size(); }
    size_t LaidOutCount() const { return laidOut; }
    // Called with every piece the text engine has laid out (for tests).
    void WatchLayouts(std::function<void(const QTextLayout&)> watcher) { watch = std::move(watcher); }

private:
    size_t PieceIndexAt(int position) const;
    size_t PieceIndexAtY(qreal y);
    qreal Top(size_t index);
    qreal HeightOf(const Piece& piece) const;
    QTextLayout& Lines(size_t index);
    std::unique_ptr<QTextLayout> LayOut(const Piece& piece, qreal* height) const;
    void Measure(size_t index);
    qreal LineHeightOf(int style);
    std::optional<qreal> ShortPieceHeight(const Piece& piece);
    void Forget(Piece& piece);
    static void Cut(const RichText& text, int start, int end, bool last, std::vector<Piece>& into);
    static void CutParagraph(const RichText& text, int start, int end, bool last, std::vector<Piece>& into);
    static int Reach(const RichText& text, int start, int end, int* weight);
    static int BestCut(const RichText& text, int start, int nominal);
    // Gives every piece of the paragraph holding the piece its paragraph's direction; a piece laid
    // out in another is laid out again.
    void Direct(size_t index);
    void Rebuild();
    void Trim();
    QFont FontOf(int style) const;
    int LineIndex(const QTextLayout& lines, int relative) const;

    const RichText& text;
    QPaintDevice& device;
    Formats formats;
    QFont font;
    bool fontSet = false;
    // One line's height and the widest character of each style's font, once each.
    QHash<int, qreal> lineHeights;
    QHash<int, qreal> widestCharacters;
    qreal width = 0;
    qreal lineHeight = 20;
    qreal averageWidth = 7;
    std::vector<Piece> pieces;
    // tops[i] is the top of piece i; valid below topsValid.
    std::vector<double> tops;
    size_t topsValid = 0;
    size_t unmeasured = 0;
    size_t measureFrom = 0;
    size_t laidOut = 0;
    uint32_t frame = 0;
    int preeditPosition = -1;
    QString preeditText;
    std::function<void(const QTextLayout&)> watch;
};

} // namespace Tessarine::Win::Native
