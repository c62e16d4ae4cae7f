/*
 * Splits a RichText into pieces, lays each piece out with QTextLayout only when it is needed, and
 * answers caret, hit-test, line-movement and drawing queries from those layouts. A piece is a
 * stretch of one paragraph whose shaping weight is bounded; a piece with Last set ends its
 * paragraph, and the paragraph separator after it belongs to no piece. Heights start as estimates
 * and are replaced by measured or laid-out ones, and the running tops of the pieces are kept as
 * prefix sums that are rebuilt lazily from the first stale entry. TextChanged must run after the
 * text has changed, since it cuts the new text. Draw and MeasureSome spend bounded work per call,
 * and Trim drops layouts that were not used in the last two frames.
 */
#include "win/native/RichLayout.h"

#include "win/native/ShapingCost.h"

#include <QElapsedTimer>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <cmath>

namespace Tessarine::Win::Native {
namespace {

// Pieces kept laid out beyond those drawn lately; the others are laid out again when needed.
constexpr size_t KeptLaidOut = 256;

// Maps a paragraph alignment to Qt's logical alignment; any value not listed falls back to left.
Qt::Alignment QtAlignment(int alignment) {
    switch (alignment) {
    case Pfa::Right:
        return Qt::AlignRight;
    case Pfa::Center:
        return Qt::AlignHCenter;
    case Pfa::Justify:
        return Qt::AlignJustify;
    default:
        return Qt::AlignLeft;
    }
}

// The direction of the first strong character of the text, leaving out what isolates hold, as
// the Unicode bidirectional algorithm finds a paragraph's (rule P2); none without one.
std::optional<Qt::LayoutDirection> StrongDirection(QStringView text) {
    // Depth of open isolates: characters inside any isolate do not count, and an unmatched PDI is
    // clamped so it cannot cancel a later initiator.
    int isolated = 0;
    for (qsizetype at = 0; at < text.size(); ++at) {
        char32_t c = text[at].unicode();
        // A valid surrogate pair is read as one code point; a lone surrogate is classified by
        // itself.
        if (QChar::isHighSurrogate(c) && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[at], text[at + 1]);
            ++at;
        }
        switch (QChar::direction(c)) {
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI:
            ++isolated;
            break;
        case QChar::DirPDI:
            isolated = std::max(0, isolated - 1);
            break;
        case QChar::DirL:
            if (isolated == 0) {
                return Qt::LeftToRight;
            }
            break;
        case QChar::DirR:
        case QChar::DirAL:
            if (isolated == 0) {
                return Qt::RightToLeft;
            }
            break;
        default:
            break;
        }
    }
    return std::nullopt;
}

// The text just before `start` in its paragraph that a grapheme cluster reaching it may have begun
// in, as far back as what a cluster shows.
QStringView ClusterLead(const RichText& text, int start) {
    // Clamped to the paragraph start, so the lead never reaches into the previous paragraph: with
    // the paragraph starting at 90 and start at 100, the lead is 90 to 100 whenever ClusterReach
    // is at least 10.
    const int from =
        std::max(text.ParagraphStart(text.ParagraphOf(start)), start - ShapingCost::ClusterReach);
    return QStringView(text.Text()).sliced(from, start - from);
}

} // namespace

RichLayout::RichLayout(const RichText& text, QPaintDevice& device, Formats formats)
    : text(text), device(device), formats(std::move(formats)) {
    Rebuild();
}

RichLayout::~RichLayout() = default;

// Keeps laidOut in step with the layouts held; the piece's Height is kept, so positions stay valid
// without a layout.
void RichLayout::Forget(Piece& piece) {
    if (piece.Lines) {
        piece.Lines.reset();
        --laidOut;
    }
}

// The whole text is cut with its final paragraph marked Last, since no separator follows it.
std::vector<RichLayout::Piece> RichLayout::CutAll(const RichText& text) {
    std::vector<Piece> cut;
    Cut(text, 0, text.Length(), true, cut);
    return cut;
}

// Every cache is reset for the new pieces: tops[i] is the top of piece i and tops[size] the total
// height, and topsValid counts the entries that are still correct, so zero means none is.
void RichLayout::Adopt(std::vector<Piece> cut) {
    pieces = std::move(cut);
    laidOut = 0;
    preeditPosition = -1;
    preeditText.clear();
    tops.assign(pieces.size() + 1, 0);
    topsValid = 0;
    unmeasured = pieces.size();
    measureFrom = 0;
    // A new text numbers its styles anew.
    lineHeights.clear();
    widestCharacters.clear();
}

void RichLayout::Rebuild() { Adopt(CutAll(text)); }

// Before the first call any font counts as new. The line height is rounded up and the average
// width is at least one, so height estimates are never zero.
void RichLayout::SetFont(const QFont& newFont) {
    if (fontSet && newFont == font) {
        return;
    }
    fontSet = true;
    font = newFont;
    lineHeights.clear();
    widestCharacters.clear();
    const QFontMetricsF metrics(font, &device);
    lineHeight = std::ceil(metrics.height());
    averageWidth = std::max<qreal>(1, metrics.averageCharWidth());
    // Keeps the width but drops every layout and measured height, since both depend on the font.
    SetWidth(-1);
}

// A negative width only invalidates the layouts and heights; an unchanged non-negative width is a
// no-op.
void RichLayout::SetWidth(qreal newWidth) {
    if (newWidth == width && newWidth >= 0) {
        return;
    }
    if (newWidth >= 0) {
        width = newWidth;
    }
    for (Piece& piece : pieces) {
        Forget(piece);
        piece.Height = -1;
    }
    unmeasured = pieces.size();
    topsValid = 0;
    measureFrom = 0;
}

// Layouts are dropped but heights are kept: Lines corrects a piece's height and the tops after it
// when the new layout differs.
void RichLayout::FormatsChanged() {
    lineHeights.clear();
    widestCharacters.clear();
    for (Piece& piece : pieces) {
        Forget(piece);
    }
}

// Where a piece of a long paragraph ends: after a line break or a space in the second half of the
// piece, so that the line ends there anyway, else between two characters at its nominal end.
int RichLayout::BestCut(const RichText& text, int start, int nominal) {
    const QString& all = text.Text();
    // Only the second half of the piece is searched. With start 0 and nominal 100, low is 50, and
    // the loops test the characters at 99 down to 50. A line break is preferred to a space.
    const int low = start + (nominal - start) / 2;
    for (int at = nominal; at > low; --at) {
        if (all[at - 1] == RichText::Vt) {
            return at;
        }
    }
    for (int at = nominal; at > low; --at) {
        if (all[at - 1].isSpace()) {
            return at;
        }
    }
    // Not inside a character or a cluster, unless the cluster is longer than it shows: its hidden
    // marks may be cut anywhere.
    int at = nominal;
    // Steps back over low surrogates and combining marks, but no lower than low + 1 and no more
    // than ClusterReach units, so a long run of marks still yields a cut.
    const int floor = std::max(low + 1, nominal - ShapingCost::ClusterReach);
    while (at > floor && (all[at].isLowSurrogate() || all[at].isMark())) {
        --at;
    }
    // A cut that still lands on a low surrogate moves one further back, so a surrogate pair is
    // never split.
    return all[at].isLowSurrogate() ? at - 1 : at;
}

// The end of the longest stretch from `start` to `end` that a piece may hold: of PieceLength
// weight at most, each code unit weighing one and each costly character what ShapingCost adds, in
// PieceRuns runs of style and PieceFonts fonts at most. Its weight, with its fonts', goes to `weight`.
int RichLayout::Reach(const RichText& text, int start, int end, int* weight) {
    *weight = 0;
    if (start >= end) {
        return end;
    }
    const QString& all = text.Text();
    const std::vector<RichText::Run>& runs = text.Runs();
    // Two runs share a key when they have the same height and the same bold and italic effects;
    // other effects do not make a new font.
    const auto fontOf = [&](size_t run) {
        const TextStyle& style = text.Style(runs[run].Style);
        return (uint64_t(uint32_t(style.Height)) << 2) | (style.Effects & (Cfe::Bold | Cfe::Italic));
    };
    const size_t firstRun = text.RunIndexAt(start);
    size_t run = firstRun;
    // Holds the distinct font keys met so far; the first run's key is always the first entry.
    std::array<uint64_t, PieceFonts> fonts{fontOf(run)};
    size_t fontCount = 1;
    ShapingCost cost;
    // What is hidden of the text ahead, looked at a stretch at a time: most pieces end early.
    constexpr int Ahead = 1024;
    std::vector<ShapingCost::Stretch> hidden;
    size_t nextHidden = 0;
    int aheadFrom = start;
    int aheadTo = start;
    int shaped = 0;
    int at = start;
    while (at < end) {
        // The hidden stretches are found Ahead units at a time, with offsets relative to
        // aheadFrom. The window grows by one unit when it would end just after a high surrogate.
        if (at >= aheadTo) {
            aheadFrom = at;
            aheadTo = std::min(end, at + Ahead);
            if (aheadTo < end && all[aheadTo - 1].isHighSurrogate()) {
                ++aheadTo;
            }
            const QStringView ahead = QStringView(all).sliced(at, aheadTo - at);
            hidden.clear();
            nextHidden = 0;
            // Below the first combining mark no cluster is longer than CR LF.
            if (!std::all_of(ahead.begin(), ahead.end(), [](QChar c) { return c.unicode() < 0x300; })) {
                hidden = ShapingCost::HiddenStretches(ClusterLead(text, at), ahead);
            }
        }
        // Skips the stretches that end at or before `at`; `at` is shown unless the next remaining
        // stretch has already begun.
        while (nextHidden < hidden.size() &&
               aheadFrom + hidden[nextHidden].Start + hidden[nextHidden].Length <= at) {
            ++nextHidden;
        }
        const bool shown = nextHidden == hidden.size() || at < aheadFrom + hidden[nextHidden].Start;
        // Runs are counted from the piece's first run, so a piece holds at most PieceRuns runs. A
        // new font key ends the piece only when the key array is already full.
        if (run + 1 < runs.size() && runs[run + 1].Start <= at) {
            ++run;
            if (run - firstRun == PieceRuns) {
                break;
            }
            const uint64_t font = fontOf(run);
            const auto known = fonts.begin() + std::ptrdiff_t(fontCount);
            if (std::find(fonts.begin(), known, font) == known) {
                if (fontCount == fonts.size()) {
                    break;
                }
                fonts[fontCount++] = font;
            }
        }
        int units = 1;
        char32_t c = all[at].unicode();
        if (all[at].isHighSurrogate() && at + 1 < end && all[at + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(all[at], all[at + 1]);
            units = 2;
        }
        // What is hidden costs the engine no more than plain words.
        const int added = units + (shown ? cost.Next(c) : 0);
        // The first character is always taken, even if it alone exceeds PieceLength, so every call
        // makes progress.
        if (shaped + added > PieceLength && at > start) {
            break;
        }
        shaped += added;
        at += units;
    }
    *weight = shaped + int(fontCount - 1) * FontWeight;
    return at;
}

// Pieces are emitted until Reach gets to the end; only the final one inherits `last`. Every call
// emits at least one piece, even for an empty paragraph.
void RichLayout::CutParagraph(const RichText& text, int start, int end, bool last, std::vector<Piece>& into) {
    while (true) {
        int weight = 0;
        const int nominal = Reach(text, start, end, &weight);
        if (end <= nominal) {
            Piece& piece = into.emplace_back();
            piece.Start = start;
            piece.Length = end - start;
            piece.Last = last;
            piece.Weight = weight;
            return;
        }
        // The piece's Weight is the one Reach measured up to nominal, which may go past where
        // BestCut ends the piece.
        const int cut = BestCut(text, start, nominal);
        Piece& piece = into.emplace_back();
        piece.Start = start;
        piece.Length = cut - start;
        piece.Last = false;
        piece.Weight = weight;
        start = cut;
    }
}

void RichLayout::Cut(const RichText& text, int start, int end, bool last, std::vector<Piece>& into) {
    const size_t made = into.size();
    // Each paragraph that ends before `end` is cut as a whole and marked Last. The next one begins
    // one unit after its end, so the separator itself belongs to no piece.
    for (int paragraph = text.ParagraphOf(start);; ++paragraph) {
        const int paragraphEnd = text.ParagraphEnd(paragraph);
        if (paragraphEnd >= end) {
            CutParagraph(text, start, end, last, into);
            break;
        }
        CutParagraph(text, start, paragraphEnd, true, into);
        start = paragraphEnd + 1;
    }
    // Only the pieces added by this call get a strong direction; pieces already in `into` are left
    // alone.
    for (size_t i = made; i < into.size(); ++i) {
        into[i].Strong = StrongDirection(QStringView(text.Text()).sliced(into[i].Start, into[i].Length));
    }
}

void RichLayout::Direct(size_t index) {
    size_t first = index;
    // The paragraph's pieces run from just after the previous Last piece through the next Last
    // piece, or through the final piece if none is marked.
    while (first > 0 && !pieces[first - 1].Last) {
        --first;
    }
    size_t last = index;
    while (!pieces[last].Last && last + 1 < pieces.size()) {
        ++last;
    }
    // The paragraph takes the direction of its first piece that has a strong character, and is
    // left-to-right without one. For three pieces where only the third holds Arabic, all three
    // become right-to-left.
    Qt::LayoutDirection direction = Qt::LeftToRight;
    for (size_t i = first; i <= last; ++i) {
        if (pieces[i].Strong) {
            direction = *pieces[i].Strong;
            break;
        }
    }
    // Only pieces whose direction changes lose their layout.
    for (size_t i = first; i <= last; ++i) {
        if (pieces[i].Direction != direction) {
            Forget(pieces[i]);
            pieces[i].Direction = direction;
        }
    }
}

// Directions are assigned lazily, a whole paragraph at a time.
Qt::LayoutDirection RichLayout::DirectionAt(int position) {
    const size_t index = PieceIndexAt(position);
    if (!pieces[index].Direction) {
        Direct(index);
    }
    return *pieces[index].Direction;
}

void RichLayout::TextChanged(int position, int removed, int added) {
    const int delta = added - removed;
    int total = 0;
    if (!pieces.empty()) {
        const Piece& final = pieces.back();
        total = final.Start + final.Length;
    }
    // An edit that removes everything from the start onward cuts the text afresh.
    if (position == 0 && removed >= total) {
        Rebuild();
        return;
    }
    // Both indexes are found in the old positions, before the later pieces are shifted. The recut
    // stretch runs from the first piece's start to the old end of the last piece plus delta.
    const size_t first = PieceIndexAt(position);
    size_t last = PieceIndexAt(position + removed);
    const int start = pieces[first].Start;
    std::vector<Piece> made;
    for (bool joined = false;; joined = true) {
        made.clear();
        const int end = pieces[last].Start + pieces[last].Length + delta;
        Cut(text, start, end, pieces[last].Last, made);
        // A piece cut short would end a line early for good: it is cut again with the next one.
        if (joined || pieces[last].Last || last + 1 >= pieces.size() || made.back().Length >= PieceLength / 2) {
            break;
        }
        ++last;
    }
    bool shown = false;
    // Pieces that were still unmeasured come off the count; the new pieces are all added back to
    // it below.
    for (size_t i = first; i <= last; ++i) {
        shown = shown || pieces[i].Lines;
        Forget(pieces[i]);
        if (pieces[i].Height < 0) {
            --unmeasured;
        }
    }
    pieces.erase(pieces.begin() + std::ptrdiff_t(first), pieces.begin() + std::ptrdiff_t(last + 1));
    const size_t count = made.size();
    pieces.insert(pieces.begin() + std::ptrdiff_t(first), std::make_move_iterator(made.begin()),
                  std::make_move_iterator(made.end()));
    // Pieces after the edit keep their layouts and heights; only their starts move.
    for (size_t i = first + count; i < pieces.size(); ++i) {
        pieces[i].Start += delta;
    }
    unmeasured += count;
    tops.resize(pieces.size() + 1);
    // tops up to the first replaced piece stay valid, since nothing before it changed. Measuring
    // resumes no later than that piece.
    topsValid = std::min(topsValid, first + 1);
    measureFrom = std::min(measureFrom, first);
    // A preedit at or after the edit moves with the text, but never to before the edit position.
    if (preeditPosition >= position) {
        preeditPosition = std::max(position, preeditPosition + delta);
    }
    // A strong character put in or taken out may turn the rest of its paragraph round.
    Direct(first);
    // Only the paragraphs at both ends of the new pieces are directed here; any paragraph between
    // them is directed when Lines or DirectionAt finds its direction unset.
    Direct(first + count - 1);
    // An edit in view is drawn at once: its piece is laid out here and kept, rather than measured
    // now and laid out again for the frame.
    if (shown) {
        // Lays out the piece that holds the caret after the insertion.
        Lines(PieceIndexAt(position + added));
    }
}

// Returns the last piece whose Start is at most the position, and piece 0 for anything before it.
// With starts 0, 10 and 20, positions 10 and 15 both give 1. A position in a paragraph separator
// belongs to the piece before it.
size_t RichLayout::PieceIndexAt(int position) const {
    const auto after = std::upper_bound(pieces.begin(), pieces.end(), position,
                                        [](int at, const Piece& piece) { return at < piece.Start; });
    return after == pieces.begin() ? 0 : size_t(after - pieces.begin()) - 1;
}

// Unmeasured pieces are estimated from the average character width. With 300 units, average width
// 7 and width 700, that gives 3 lines times lineHeight.
qreal RichLayout::HeightOf(const Piece& piece) const {
    if (piece.Height >= 0) {
        return piece.Height;
    }
    const qreal lines = std::max<qreal>(1, std::ceil(qreal(piece.Length) * averageWidth / std::max<qreal>(1, width)));
    return lines * lineHeight;
}

// Any request past the valid prefix recomputes every top from the first stale entry through the
// total height. tops[0] is always 0, so at least one entry counts as valid.
qreal RichLayout::Top(size_t index) {
    if (index >= topsValid) {
        topsValid = std::max<size_t>(topsValid, 1);
        tops[0] = 0;
        for (size_t i = topsValid; i <= pieces.size(); ++i) {
            tops[i] = tops[i - 1] + HeightOf(pieces[i - 1]);
        }
        topsValid = pieces.size() + 1;
    }
    return tops[index];
}

qreal RichLayout::Height() { return Top(pieces.size()); }

// Needs every top. The search stops before the total height, so a y below the text gives the last
// piece, and a y above zero gives the first.
size_t RichLayout::PieceIndexAtY(qreal y) {
    Top(pieces.size());
    const auto after = std::upper_bound(tops.begin(), tops.begin() + std::ptrdiff_t(pieces.size()), y);
    return after == tops.begin() ? 0 : size_t(after - tops.begin()) - 1;
}

qreal RichLayout::PieceTop(int position) { return Top(PieceIndexAt(position)); }

int RichLayout::PieceStartAt(qreal y) { return pieces[PieceIndexAtY(y)].Start; }

// Attributes the style's format leaves unset are taken from the layout's base font.
QFont RichLayout::FontOf(int style) const { return formats(style).font().resolve(font); }

std::unique_ptr<QTextLayout> RichLayout::LayOut(const Piece& piece, qreal* height) const {
    // Vertical tabs become Unicode line separators, so QTextLayout breaks the line there.
    QString shown = text.Text().mid(piece.Start, piece.Length);
    for (QChar& c : shown) {
        if (c == RichText::Vt) {
            c = QChar::LineSeparator;
        }
    }
    // Hidden stretches are replaced one unit for one, so offsets in the layout still match offsets
    // in the text.
    for (const ShapingCost::Stretch& hidden : ShapingCost::HiddenStretches(
             ClusterLead(text, piece.Start), QStringView(text.Text()).sliced(piece.Start, piece.Length))) {
        std::fill_n(shown.begin() + hidden.Start, hidden.Length, QChar(ShapingCost::Hidden));
    }
    // An empty paragraph is as high as the text typed into it would be.
    const int baseStyle = text.StyleIndexAt(piece.Length == 0 && piece.Start > 0 ? piece.Start - 1 : piece.Start);
    auto lines = std::make_unique<QTextLayout>(shown, FontOf(baseStyle), &device);
    lines->setCacheEnabled(true);
    // The alignments are the start and the end of the paragraph's direction, as a text box's are:
    // Left stands at the right edge of a right-to-left paragraph.
    const Qt::LayoutDirection direction = piece.Direction.value_or(Qt::LeftToRight);
    const Qt::Alignment alignment = QtAlignment(text.Alignment(text.ParagraphOf(piece.Start)));
    // visualAlignment turns the logical alignment into a visual one by the direction, so Right in
    // a right-to-left paragraph stands at the left edge.
    QTextOption option(QStyle::visualAlignment(direction, alignment));
    option.setTextDirection(direction);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    lines->setTextOption(option);

    QList<QTextLayout::FormatRange> ranges;
    const std::vector<RichText::Run>& runs = text.Runs();
    const int end = piece.Start + piece.Length;
    // One format range per run, clipped to the piece, with offsets relative to the piece start.
    for (size_t run = text.RunIndexAt(piece.Start); run < runs.size() && runs[run].Start < end; ++run) {
        const int from = std::max(runs[run].Start, piece.Start);
        const int to = run + 1 < runs.size() ? std::min(runs[run + 1].Start, end) : end;
        if (to > from) {
            ranges.append({from - piece.Start, to - from, formats(runs[run].Style)});
        }
    }
    lines->setFormats(ranges);
    // A preedit at the piece's end belongs to this piece too.
    if (preeditPosition >= piece.Start && preeditPosition <= end && !preeditText.isEmpty()) {
        lines->setPreeditArea(preeditPosition - piece.Start, preeditText);
    }

    // Where lines may break: a line whose first word reaches past WordReach is broken anywhere.
    std::vector<int> breaks;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, shown);
    for (qsizetype at = finder.toNextBoundary(); at != -1; at = finder.toNextBoundary()) {
        breaks.push_back(int(at));
    }
    QTextOption::WrapMode mode = option.wrapMode();
    qreal y = 0;
    lines->beginLayout();
    for (QTextLine line = lines->createLine(); line.isValid(); line = lines->createLine()) {
        const int from = line.textStart();
        // The distance from the line's start to the next break opportunity after it. Past
        // WordReach, that line and later ones wrap anywhere until a line starts nearer a break.
        // The option is changed between createLine calls, so each change applies to the lines
        // created after it.
        const auto next = std::upper_bound(breaks.begin(), breaks.end(), from);
        const int reach = (next == breaks.end() ? int(shown.size()) : *next) - from;
        const QTextOption::WrapMode wanted =
            reach > WordReach ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere;
        if (wanted != mode) {
            option.setWrapMode(wanted);
            lines->setTextOption(option);
            mode = wanted;
        }
        line.setLeadingIncluded(true);
        // Leading is included, so line heights add up to the piece height with no gaps. The line
        // width is at least 1.
        line.setLineWidth(std::max<qreal>(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    lines->endLayout();
    *height = y;
    if (watch) {
        watch(*lines);
    }
    return lines;
}

// The direction is fixed first, since LayOut reads it.
QTextLayout& RichLayout::Lines(size_t index) {
    Piece& piece = pieces[index];
    if (!piece.Direction) {
        Direct(index);
    }
    if (!piece.Lines) {
        qreal height = 0;
        piece.Lines = LayOut(piece, &height);
        ++laidOut;
        if (piece.Height < 0) {
            --unmeasured;
        }
        // Heights are stored as floats, so the comparison is made in float too. A changed height
        // makes every top after this piece stale.
        if (float(height) != piece.Height) {
            piece.Height = float(height);
            topsValid = std::min(topsValid, index + 1);
        }
    }
    // Marks the piece as used in this frame, so Trim keeps it.
    piece.Used = frame;
    return *piece.Lines;
}

// The height of one line in the style, found by laying out a single "x" on a line wide enough for
// it. It is cached per style until the font or the formats change.
qreal RichLayout::LineHeightOf(int style) {
    auto found = lineHeights.constFind(style);
    if (found == lineHeights.constEnd()) {
        QTextLayout line(QStringLiteral("x"), FontOf(style), &device);
        line.beginLayout();
        QTextLine only = line.createLine();
        only.setLeadingIncluded(true);
        only.setLineWidth(1000);
        line.endLayout();
        found = lineHeights.insert(style, only.height());
    }
    return *found;
}

// A piece of a few characters in one style, without tabs or line breaks, is one line whatever
// they are: its height is known without laying it out.
std::optional<qreal> RichLayout::ShortPieceHeight(const Piece& piece) {
    // The piece must be non-empty and at most ShortPiece long, in a single run, with no tab,
    // vertical tab, surrogate or code unit at or above U+2E80.
    if (piece.Length == 0 || piece.Length > ShortPiece) {
        return std::nullopt;
    }
    const size_t run = text.RunIndexAt(piece.Start);
    const std::vector<RichText::Run>& runs = text.Runs();
    if (run + 1 < runs.size() && runs[run + 1].Start < piece.Start + piece.Length) {
        return std::nullopt;
    }
    const QStringView shown = QStringView(text.Text()).sliced(piece.Start, piece.Length);
    for (const QChar c : shown) {
        if (c == u'\t' || c == RichText::Vt || c.isSurrogate() || c.unicode() >= 0x2E80) {
            return std::nullopt;
        }
    }
    const int style = runs[run].Style;
    auto widest = widestCharacters.constFind(style);
    if (widest == widestCharacters.constEnd()) {
        widest = widestCharacters.insert(style, QFontMetricsF(FontOf(style), &device).maxWidth());
    }
    // Even at the font's widest glyph the text must fit. With maxWidth 12 and 40 characters, 480
    // must not exceed width.
    if (*widest * piece.Length > width) {
        return std::nullopt;
    }
    return LineHeightOf(style);
}

// Callers must pass an unmeasured piece, since the count is decremented without a check. The
// layout made for measuring is dropped at once, so laidOut is unchanged.
void RichLayout::Measure(size_t index) {
    Piece& piece = pieces[index];
    qreal height = 0;
    if (const std::optional<qreal> known = ShortPieceHeight(piece)) {
        height = *known;
    } else if (piece.Length == 0) {
        height = LineHeightOf(text.StyleIndexAt(piece.Start > 0 ? piece.Start - 1 : piece.Start));
    } else {
        LayOut(piece, &height);
    }
    piece.Height = float(height);
    --unmeasured;
    topsValid = std::min(topsValid, index + 1);
}

bool RichLayout::MeasureSome(std::chrono::microseconds budget) {
    QElapsedTimer clock;
    clock.start();
    // The budget is turned into nanoseconds for QElapsedTimer. Time is checked before each piece,
    // so the last piece measured may overrun it.
    const qint64 limit = qint64(budget.count()) * 1000;
    // The first round runs from measureFrom to the end and the second wraps round once to catch
    // pieces before it. A false return leaves measureFrom where work should resume.
    for (int rounds = 0; unmeasured > 0 && rounds < 2; ++rounds) {
        for (; measureFrom < pieces.size(); ++measureFrom) {
            if (clock.nsecsElapsed() >= limit) {
                return false;
            }
            if (pieces[measureFrom].Height < 0) {
                Measure(measureFrom);
            }
        }
        measureFrom = 0;
    }
    return unmeasured == 0;
}

int RichLayout::LineIndex(const QTextLayout& lines, int relative) const {
    const QTextLine line = lines.lineForTextPosition(relative);
    // A position past the last line, such as the piece's end, maps to the last line. An empty
    // layout gives -1, which callers clamp to 0.
    return line.isValid() ? line.lineNumber() : lines.lineCount() - 1;
}

QRectF RichLayout::CaretRect(int position) {
    const size_t index = PieceIndexAt(position);
    const QTextLayout& lines = Lines(index);
    const Piece& piece = pieces[index];
    const int relative = std::clamp(position - piece.Start, 0, piece.Length);
    const QTextLine line = lines.lineAt(std::max(0, LineIndex(lines, relative)));
    // A one-pixel-wide caret, in coordinates of the whole text.
    return QRectF(line.cursorToX(relative), Top(index) + line.y(), 1, line.height());
}

int RichLayout::PositionAt(QPointF point) {
    // Clamped just above the total height, so a point below the text lands on the last line.
    const qreal y = std::clamp<qreal>(point.y(), 0, std::max<qreal>(0, Height() - 0.5));
    const size_t index = PieceIndexAtY(y);
    const QTextLayout& lines = Lines(index);
    const Piece& piece = pieces[index];
    const qreal local = y - Top(index);
    int number = 0;
    // Takes the last line whose top is at or above the local y.
    while (number + 1 < lines.lineCount() && lines.lineAt(number + 1).y() <= local) {
        ++number;
    }
    const int relative = lines.lineAt(number).xToCursor(point.x());
    return piece.Start + std::clamp(relative, 0, piece.Length);
}

std::optional<int> RichLayout::CharacterAt(QPointF point) {
    if (point.y() < 0 || point.y() >= Height()) {
        return std::nullopt;
    }
    const size_t index = PieceIndexAtY(point.y());
    const QTextLayout& lines = Lines(index);
    const Piece& piece = pieces[index];
    const qreal local = point.y() - Top(index);
    for (int number = 0; number < lines.lineCount(); ++number) {
        const QTextLine line = lines.lineAt(number);
        if (local < line.y() || local >= line.y() + line.height()) {
            continue;
        }
        // The point must fall inside the character's own horizontal extent. min and max allow for
        // right-to-left runs, where the edge after the character lies to its left.
        const int relative = line.xToCursor(point.x(), QTextLine::CursorOnCharacter);
        if (relative < line.textStart() || relative >= line.textStart() + line.textLength() ||
            relative >= piece.Length) {
            return std::nullopt;
        }
        const qreal left = line.cursorToX(relative);
        const qreal right = line.cursorToX(relative + 1);
        if (point.x() < std::min(left, right) || point.x() >= std::max(left, right)) {
            return std::nullopt;
        }
        return piece.Start + relative;
    }
    return std::nullopt;
}

int RichLayout::LineStart(int position) {
    const size_t index = PieceIndexAt(position);
    const QTextLayout& lines = Lines(index);
    const Piece& piece = pieces[index];
    const QTextLine line = lines.lineAt(std::max(0, LineIndex(lines, position - piece.Start)));
    return piece.Start + std::min(line.textStart(), piece.Length);
}

int RichLayout::LineEnd(int position) {
    const size_t index = PieceIndexAt(position);
    const QTextLayout& lines = Lines(index);
    const Piece& piece = pieces[index];
    const QTextLine line = lines.lineAt(std::max(0, LineIndex(lines, position - piece.Start)));
    int end = std::min(line.textStart() + line.textLength(), piece.Length);
    // A line wrapped after a space ends before it, as the caret would otherwise stand on the next.
    if (end > line.textStart() && (end < piece.Length || !piece.Last) && text.Text()[piece.Start + end - 1].isSpace()) {
        --end;
    }
    return piece.Start + end;
}

std::pair<int, int> RichLayout::LineSpan(int position) {
    const size_t index = PieceIndexAt(position);
    const QTextLayout& lines = Lines(index);
    const Piece& piece = pieces[index];
    const QTextLine line = lines.lineAt(std::max(0, LineIndex(lines, position - piece.Start)));
    const int start = piece.Start + std::min(line.textStart(), piece.Length);
    int end = piece.Start + std::min(line.textStart() + line.textLength(), piece.Length);
    // A line that ends a paragraph also spans the separator after it, except at the end of the
    // text.
    if (end == piece.Start + piece.Length && piece.Last && end < text.Length()) {
        ++end;
    }
    return {start, end};
}

std::optional<int> RichLayout::LineAbove(int position, qreal x) {
    size_t index = PieceIndexAt(position);
    // From the first line of a piece, the move goes to the last line of the piece before; at the
    // top of the text there is no line above.
    int number = LineIndex(Lines(index), position - pieces[index].Start) - 1;
    if (number < 0) {
        if (index == 0) {
            return std::nullopt;
        }
        --index;
        number = Lines(index).lineCount() - 1;
    }
    const QTextLayout& lines = Lines(index);
    return pieces[index].Start + std::clamp(lines.lineAt(number).xToCursor(x), 0, pieces[index].Length);
}

std::optional<int> RichLayout::LineBelow(int position, qreal x) {
    size_t index = PieceIndexAt(position);
    // From the last line of a piece, the move goes to the first line of the next piece; at the end
    // of the text there is no line below.
    int number = LineIndex(Lines(index), position - pieces[index].Start) + 1;
    if (number >= Lines(index).lineCount()) {
        if (index + 1 >= pieces.size()) {
            return std::nullopt;
        }
        ++index;
        number = 0;
    }
    const QTextLayout& lines = Lines(index);
    return pieces[index].Start + std::clamp(lines.lineAt(number).xToCursor(x), 0, pieces[index].Length);
}

bool RichLayout::Draw(QPainter& painter, QPointF origin, qreal top, qreal bottom,
                      const std::vector<Selection>& selections) {
    // Each call is a new frame for the Used marks that Trim reads.
    ++frame;
    size_t index = PieceIndexAtY(top);
    qreal y = Top(index);
    // Each frame lays out at most FrameWeight of new pieces, but the first piece not yet laid out
    // is always taken, whatever its weight. When the next one would exceed what is left, the frame
    // stops and returns false.
    int room = FrameWeight;
    bool laying = false;
    for (; index < pieces.size() && y < bottom; ++index) {
        if (!pieces[index].Lines) {
            if (laying && pieces[index].Weight > room) {
                Trim();
                return false;
            }
            room -= pieces[index].Weight;
            laying = true;
        }
        const QTextLayout& lines = Lines(index);
        const Piece& piece = pieces[index];
        QList<QTextLayout::FormatRange> ranges;
        for (const Selection& selection : selections) {
            // Selections become format ranges clipped to the piece, with offsets relative to its
            // start.
            const int from = std::max(selection.Start, piece.Start);
            const int to = std::min(selection.End, piece.Start + piece.Length);
            if (to > from) {
                ranges.append({from - piece.Start, to - from, selection.Format});
            }
        }
        const QPointF at = origin + QPointF(0, y);
        lines.draw(&painter, at, ranges, QRectF(origin.x(), origin.y() + top, width + 1, bottom - top));
        // Lines has just made this height exact.
        y += piece.Height;
    }
    Trim();
    return true;
}

void RichLayout::Trim() {
    // Nothing is dropped until more than KeptLaidOut pieces hold layouts. Then only layouts used
    // in this frame or the previous one are kept: at frame 10, Used 9 stays and Used 8 goes.
    if (laidOut <= KeptLaidOut) {
        return;
    }
    for (Piece& piece : pieces) {
        if (piece.Lines && piece.Used + 1 < frame) {
            Forget(piece);
        }
    }
}

void RichLayout::SetPreedit(int position, const QString& preedit) {
    // The pieces at both the old and the new preedit position are laid out again, so the old
    // preedit disappears and the new one appears. An empty preedit stores position -1.
    for (const int at : {preeditPosition, position}) {
        if (at >= 0 && !pieces.empty()) {
            Forget(pieces[PieceIndexAt(at)]);
        }
    }
    preeditPosition = preedit.isEmpty() ? -1 : position;
    preeditText = preedit;
}

} // namespace Tessarine::Win::Native
