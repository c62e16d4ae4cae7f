/*
 * A scrolling text area that draws a RichBox's text through its layout and turns keys,
 * input-method events, mouse clicks, drags and the context menu into caret moves, selections and
 * edits on the box. The caret and selection are two text offsets, anchor and position, and every
 * change to them goes through SetSelection, which clamps them, snaps them to whole characters and
 * tells accessibility. The scroll place is a piece start plus an offset into that piece
 * (topPosition, topOffset), so text measured or changed above the view does not shift what is
 * shown; ViewTop turns it back into a layout y. The box calls TextChanged, Restart and Relayout
 * when its text or layout changes; each resets the scroll bar and starts measuring the unmeasured
 * text in timed slices. One timerEvent serves four timers: caret blink, a repaint after an
 * unfinished draw, measuring, and scrolling while a drag is past the view's edge.
 */
#include "win/native/RichView.h"

#include "win/native/Clipboard.h"
#include "win/native/Menus.h"
#include "win/native/RichAccess.h"
#include "win/native/RichBox.h"
#include "win/native/RichLayout.h"
#include "win/native/ServerTime.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>

namespace Tessarine::Win::Native {
namespace {

// Measuring the text out of view takes the window's thread this long at a time.
constexpr std::chrono::microseconds MeasureSlice{4000};
// What is measured at once whenever the scroll bar is set.
constexpr std::chrono::microseconds QuickMeasure{1500};
// The most text looked at either side of a position for a word or a character's edges.
constexpr int WordWindow = 4096;
// A grapheme cluster longer than this window is cut where the window ends, because the window's
// end counts as a boundary.
constexpr int CharacterWindow = 64;
// How far text moves per step while a drag selects past the view's edge, DIPs.
constexpr int DragStep = 20;

// The punctuation a word move stops at, as text editors' word moves do.
bool IsWordSeparator(QChar c) {
    switch (c.unicode()) {
    case u'.': case u',': case u'?': case u'!': case u'@': case u'#': case u'$': case u':': case u';':
    case u'-': case u'<': case u'>': case u'[': case u']': case u'(': case u')': case u'{': case u'}':
    case u'=': case u'/': case u'+': case u'%': case u'&': case u'^': case u'*': case u'\'': case u'"':
    case u'`': case u'~': case u'|': case u'\\':
        return true;
    default:
        return false;
    }
}

// Text a key types: printable characters and tabs, and no Ctrl shortcut's letter (Ctrl with Alt is
// AltGr on some keyboards, which types).
bool IsTypedText(const QKeyEvent& event) {
    const QString text = event.text();
    if (text.isEmpty()) {
        return false;
    }
    const QChar c = text[0];
    // Format characters such as joiners count as typed whatever modifiers are held, so Ctrl never
    // swallows them.
    if (c.category() == QChar::Other_Format) {
        return true;
    }
    // The keypad flag is dropped so number-pad keys compare like the main keys.
    const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::ControlModifier || modifiers == (Qt::ShiftModifier | Qt::ControlModifier)) {
        return false;
    }
    // A high surrogate counts only when its low half follows in the same text; a lone half is not
    // typed.
    return c.isPrint() || c.category() == QChar::Other_PrivateUse ||
           (c.isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate()) || c == u'\t';
}

} // namespace

// Drops are refused on both the area and its viewport. Mouse tracking lets mouseMoveEvent see
// moves with no button held, so the cursor can change over links.
RichView::RichView(RichBox& box, QWidget* parent) : QAbstractScrollArea(parent), box(box) {
    RichAccess::Install();
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAcceptDrops(false);
    viewport()->setAcceptDrops(false);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setMouseTracking(true);
    viewport()->setBackgroundRole(QPalette::Base);
    verticalScrollBar()->setSingleStep(20);
}

// Maps layout coordinates to viewport coordinates: x moves right by SideMargin and y up by
// ViewTop. For example, with ViewTop at 120 a line at layout y 130 is drawn at viewport y 10.
QPointF RichView::Origin() { return QPointF(SideMargin, -ViewTop()); }

// The offset can be negative, down to -TopMargin, so the view can show the margin above the first
// line.
qreal RichView::ViewTop() { return box.layout->PieceTop(topPosition) + topOffset; }

// The lower bound is applied last, so when the text is shorter than the viewport, lowest falls
// below -TopMargin and the view rests at -TopMargin. With a layout height of 300 and a viewport of
// 200, the view can go down to 100 + BottomMargin.
void RichView::ScrollTo(qreal top) {
    const qreal lowest = box.layout->Height() + BottomMargin - viewport()->height();
    HoldAt(std::max<qreal>(-TopMargin, std::min(top, lowest)));
    UpdateScrollBar();
    viewport()->update();
}

void RichView::HoldAt(qreal top) {
    // A negative top is looked up as 0, so a view above the text holds on to the first piece, with
    // the offset carrying the difference.
    topPosition = box.layout->PieceStartAt(std::max<qreal>(0, top));
    topOffset = top - box.layout->PieceTop(topPosition);
}

void RichView::UpdateScrollBar() {
    // A hidden box keeps its bar as it was; it is set again once the box shows.
    if (!isVisible()) {
        return;
    }
    // Setting the range can show or hide the bar, which resizes the viewport and calls back in
    // here through resizeEvent; the nested call only raises the flag for the loop below.
    if (settingScrollBar) {
        // Showing or hiding the bar changed the width, and so the height: once more.
        scrollBarAgain = true;
        return;
    }
    settingScrollBar = true;
    // A short text is measured at once, so that its bar is right from the first frame.
    box.layout->MeasureSome(QuickMeasure);
    QScrollBar* bar = verticalScrollBar();
    // At most three rounds, each reading the height again after a width change, so a bar that
    // keeps showing and hiding cannot loop for ever.
    for (int round = 0; round < 3; ++round) {
        scrollBarAgain = false;
        // The bar counts from the view's top at -TopMargin, so value 0 means ViewTop is
        // -TopMargin. A layout height of 980.4 counts as 981; with a viewport of 400 the maximum
        // is 581 + TopMargin + BottomMargin.
        const int content = int(std::ceil(box.layout->Height())) + TopMargin + BottomMargin;
        const int maximum = std::max(0, content - viewport()->height());
        // Text gone from below the view leaves no blank under its end: the view comes up as far as
        // the bar can reach, so that the bar, the wheel and the view agree.
        if (ViewTop() + TopMargin > maximum) {
            HoldAt(maximum - TopMargin);
        }
        bar->setRange(0, maximum);
        bar->setPageStep(viewport()->height());
        // settingScrollBar is still set, so the scrollContentsBy this may trigger does not hold
        // the view at the rounded value.
        bar->setValue(std::clamp(int(std::lround(ViewTop())) + TopMargin, 0, maximum));
        if (!scrollBarAgain) {
            break;
        }
        box.layout->MeasureSome(QuickMeasure);
    }
    settingScrollBar = false;
}

// The deltas are ignored: the new top is read from the bar's value, the inverse of the mapping
// UpdateScrollBar uses.
void RichView::scrollContentsBy(int, int) {
    if (settingScrollBar) {
        return;
    }
    // The user moved the scroll bar or turned the wheel.
    HoldAt(verticalScrollBar()->value() - TopMargin);
    viewport()->update();
    emit box.LooksChanged();
}

void RichView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The text's width is at least 1, however narrow the viewport; measuring starts again only
    // when that width really changed.
    const qreal width = std::max(1, viewport()->width() - 2 * SideMargin);
    if (width != box.layout->Width()) {
        box.layout->SetWidth(width);
        Measure();
    }
    UpdateScrollBar();
}

// Scroll bar and measuring both skip a hidden box, so both are started here once it shows.
void RichView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    UpdateScrollBar();
    Measure();
}

// Measuring runs as a zero-interval timer, one MeasureSlice per tick, so the event loop runs
// between slices. A timer already running is left alone, so repeated calls do not restart it.
void RichView::Measure() {
    if (!isVisible() || box.layout->Measured()) {
        measureTimer.stop();
        return;
    }
    if (!measureTimer.isActive()) {
        measureTimer.start(0, this);
    }
}

// The whole text is new: caret, selection, preedit, kept x and scroll place go back to the start,
// with the top margin in view, and accessibility is told from the old caret and selection.
void RichView::Restart() {
    const int oldAnchor = anchor;
    const int oldPosition = position;
    position = 0;
    anchor = 0;
    wantedX.reset();
    preeditLength = 0;
    topPosition = 0;
    topOffset = -TopMargin;
    UpdateScrollBar();
    Measure();
    viewport()->update();
    Announce(oldAnchor, oldPosition);
}

void RichView::Relayout() {
    UpdateScrollBar();
    Measure();
    viewport()->update();
}

// RichAccess is told first, while anchor and position still describe the text before the change.
// When sameText is set, no offset is moved.
void RichView::TextChanged(int at, int removed, int added, const QString* taken, bool sameText) {
    RichAccess::TextChanged(*this, at, removed, added, taken, sameText);
    const int oldAnchor = anchor;
    const int oldPosition = position;
    const int delta = added - removed;
    // An offset at or after the end of the removed span shifts by added minus removed; one inside
    // the span goes to its start; one at or before at stays. With at 5, removed 3 and added 1: 10
    // becomes 8, 6 becomes 5, and 5 stays.
    const auto follow = [&](int& kept) {
        if (kept >= at + removed) {
            kept += delta;
        } else if (kept > at) {
            kept = at;
        }
    };
    if (!sameText) {
        follow(position);
        follow(anchor);
        // Text put in where the view's top piece starts goes into that piece, at the view's top:
        // the view stays on it rather than move down past what was put in.
        if (topPosition != at) {
            follow(topPosition);
        }
    }
    UpdateScrollBar();
    Measure();
    viewport()->update();
    Announce(oldAnchor, oldPosition);
}

// Nothing is sent unless an accessibility client is active. A selection event needs a selection
// before or after and a different ordered range, so swapping anchor and position over the same
// span sends none.
void RichView::Announce(int oldAnchor, int oldPosition) {
    if (!QAccessible::isActive()) {
        return;
    }
    const bool hadSelection = oldAnchor != oldPosition;
    const bool hasSelection = anchor != position;
    if ((hadSelection || hasSelection) &&
        (std::min(oldAnchor, oldPosition) != std::min(anchor, position) ||
         std::max(oldAnchor, oldPosition) != std::max(anchor, position))) {
        RichAccess::SelectionChanged(*this, std::min(anchor, position), std::max(anchor, position));
    }
    if (position != oldPosition) {
        RichAccess::CaretMoved(*this, position);
    }
}

// Both ends are clamped to the text's length before snapping. Only a caret that really moves
// clears the typing style. ShowCaret runs even when nothing changed, so the caret shows and its
// blink starts over.
void RichView::SetSelection(int newAnchor, int newPosition, bool followCaret) {
    const int length = box.Length();
    newAnchor = std::clamp(newAnchor, 0, length);
    newPosition = std::clamp(newPosition, 0, length);
    // Whoever sets the range, it holds whole characters: the upper end goes on past a character
    // it would split, anything else back to its start.
    const bool anchorAbove = newAnchor > newPosition;
    const bool positionAbove = newPosition > newAnchor;
    newAnchor = box.text.WholeCharacter(newAnchor, anchorAbove);
    newPosition = box.text.WholeCharacter(newPosition, positionAbove);
    if (newPosition != position) {
        box.typingStyle.reset();
    }
    const bool changed = newAnchor != anchor || newPosition != position;
    const int oldAnchor = anchor;
    const int oldPosition = position;
    anchor = newAnchor;
    position = newPosition;
    if (followCaret) {
        FollowCaret();
    }
    ShowCaret();
    if (changed) {
        viewport()->update();
        emit box.LooksChanged();
        Announce(oldAnchor, oldPosition);
    }
}

void RichView::FollowCaret() {
    // A hidden box has no view to keep the caret in: it shows again where it was.
    if (!isVisible()) {
        return;
    }
    // The view scrolls only as far as needed: a caret above the view goes to its top, one below to
    // its bottom edge.
    const QRectF caret = box.layout->CaretRect(position);
    const qreal top = ViewTop();
    const qreal height = viewport()->height();
    if (caret.top() < top) {
        // A caret on the first line (top at or above 0) scrolls to -TopMargin, so the top margin
        // comes into view with it.
        ScrollTo(caret.top() <= 0 ? -TopMargin : caret.top());
    } else if (caret.bottom() > top + height) {
        ScrollTo(caret.bottom() - height);
    }
}

QRect RichView::CaretRect(int at) {
    // The caret rectangle in viewport coordinates, widened to whole pixels that cover it.
    return box.layout->CaretRect(at).translated(Origin()).toAlignedRect();
}

// Each call turns the caret on and restarts the blink, so after a move it stays lit for half a
// flash period. A flash time under 2 starts no timer here.
void RichView::ShowCaret() {
    caretOn = true;
    if (hasFocus()) {
        const int flash = QGuiApplication::styleHints()->cursorFlashTime();
        if (flash >= 2) {
            blinkTimer.start(flash / 2, this);
        }
    }
    viewport()->update();
}

void RichView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    const qreal top = ViewTop();
    const QPointF origin = Origin();
    std::vector<RichLayout::Selection> selections;
    if (anchor != position) {
        // The selection takes the active or inactive highlight colours according to focus.
        const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        QTextCharFormat selected;
        selected.setBackground(palette().brush(group, QPalette::Highlight));
        selected.setForeground(palette().brush(group, QPalette::HighlightedText));
        selections.push_back({std::min(anchor, position), std::max(anchor, position), selected});
    }
    painter.setPen(palette().color(QPalette::Text));
    // When Draw returns false, restTimer repaints the whole viewport, and emits LooksChanged, on
    // the next turn of the event loop.
    if (!box.layout->Draw(painter, origin, top, top + viewport()->height(), selections)) {
        restTimer.start(0, this);
    }
    if (hasFocus() && caretOn) {
        // The caret is drawn inside the preedit, preeditLength characters past position, where the
        // input method placed its own cursor.
        const QRectF caret = box.layout->CaretRect(position + preeditLength).translated(origin);
        painter.fillRect(caret, palette().color(QPalette::Text));
    }
}

void RichView::timerEvent(QTimerEvent* event) {
    if (event->timerId() == blinkTimer.timerId()) {
        caretOn = !caretOn;
        // Only the caret's rectangle, one pixel wider each side, is repainted on each blink.
        viewport()->update(CaretRect(position).adjusted(-1, 0, 1, 0));
    } else if (event->timerId() == restTimer.timerId()) {
        restTimer.stop();
        viewport()->update();
        // A picture of the box taken meanwhile is taken again.
        emit box.LooksChanged();
    } else if (event->timerId() == measureTimer.timerId()) {
        if (!isVisible()) {
            measureTimer.stop();
            return;
        }
        // The scroll bar is set after each slice, so it grows as the text out of view is measured.
        if (box.layout->MeasureSome(MeasureSlice)) {
            measureTimer.stop();
        }
        UpdateScrollBar();
    } else if (event->timerId() == dragTimer.timerId()) {
        const QRect area = viewport()->rect();
        // The drag timer stops itself once the mouse is back inside the view or the mouse
        // selection has ended.
        if (!selectingByMouse || area.contains(lastMouse.toPoint())) {
            dragTimer.stop();
            return;
        }
        // Above the view the text moves up DragStep each tick, below it down; beside the view the
        // step is 0 and only the selection is extended. With the mouse at y -5 the view moves up
        // 20 every 50 ms.
        const qreal step = lastMouse.y() < 0 ? -DragStep : lastMouse.y() >= area.height() ? DragStep : 0;
        ScrollTo(ViewTop() + step);
        ExtendByMouse(lastMouse);
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

void RichView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    ShowCaret();
}

void RichView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    // Without focus paintEvent draws no caret, so stopping the blink and repainting hides it.
    blinkTimer.stop();
    viewport()->update();
}

// Tab and Shift+Tab never move the focus out; they arrive as key presses, and Tab is typed as
// text.
bool RichView::focusNextPrevChild(bool) { return false; }

bool RichView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Every key belongs to the box while it has the focus, the window's shortcuts too.
        event->accept();
        return true;
    }
    // Key presses go straight to keyPressEvent and are accepted whether or not it acted, so no key
    // reaches the parent widgets.
    if (event->type() == QEvent::KeyPress) {
        keyPressEvent(static_cast<QKeyEvent*>(event));
        event->accept();
        return true;
    }
    return QAbstractScrollArea::event(event);
}

// The keyboard toggles users expect of a rich-text editor. Toggling sets the attribute over the
// selection unless it is already set throughout.
bool RichView::ToggleFromKey(const QKeyEvent& event) {
    // Exactly Ctrl, with the keypad flag ignored; Ctrl+Shift+B and the like fall through to the
    // other handlers.
    if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier) {
        return false;
    }
    uint32_t bit = 0;
    switch (event.key()) {
    case Qt::Key_B:
        bit = Cfe::Bold;
        break;
    case Qt::Key_I:
        bit = Cfe::Italic;
        break;
    case Qt::Key_U:
        bit = Cfe::Underline;
        break;
    case Qt::Key_L:
    case Qt::Key_E:
    case Qt::Key_R:
        // Ctrl+L, Ctrl+E and Ctrl+R realign the paragraphs the selection touches, or the caret's
        // alone when nothing is selected.
        box.Realign(std::min(anchor, position), std::max(anchor, position),
                    event.key() == Qt::Key_L   ? Pfa::Left
                    : event.key() == Qt::Key_E ? Pfa::Center
                                               : Pfa::Right);
        return true;
    default:
        return false;
    }
    const int start = std::min(anchor, position);
    const int end = std::max(anchor, position);
    const CharFormat current = box.ReadFormat(start, end);
    // The attribute counts as on only when its mask bit says the selection agrees on it and its
    // effect bit is set; a mixed selection is therefore turned on.
    const bool on = (current.Mask & bit) && (current.Effects & bit);
    // Only the toggled bit is in the mask, so the selection's other character effects are kept.
    box.WriteFormat(start, end, CharFormat{.Mask = bit, .Effects = on ? 0 : bit});
    return true;
}

namespace {

// Returns the offset after the grapheme cluster at at. At or past the paragraph's end it steps one
// code unit, over the paragraph break, but never past the text's length.
int NextCharacter(const RichText& text, int at) {
    const int paragraph = text.ParagraphOf(at);
    const int end = text.ParagraphEnd(paragraph);
    if (at >= end) {
        return std::min(at + 1, text.Length());
    }
    const int stop = std::min(end, at + CharacterWindow);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.Text().mid(at, stop - at));
    const qsizetype next = finder.toNextBoundary();
    // A finder that finds no boundary past 0 still moves one code unit, so the caret always
    // advances.
    return next > 0 ? at + int(next) : at + 1;
}

// Mirror of NextCharacter: at a paragraph's start it steps back one unit over the break, never
// below 0. For an e with a combining accent at 10 and 11 and at at 12, the last boundary before 12
// is 10.
int PreviousCharacter(const RichText& text, int at) {
    const int start = text.ParagraphStart(text.ParagraphOf(at));
    if (at <= start) {
        return std::max(at - 1, 0);
    }
    const int from = std::max(start, at - CharacterWindow);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.Text().mid(from, at - from));
    finder.toEnd();
    const qsizetype previous = finder.toPreviousBoundary();
    return previous >= 0 && from + int(previous) < at ? from + int(previous) : at - 1;
}

// Skips a run of separators or a run of word characters, whichever starts at at, and then the
// spaces after it. In "foo, bar" from 0 it stops at 3 before the comma; from 3 it passes the comma
// and the space and stops at 5. From a space only the spaces are passed.
int NextWord(const RichText& text, int at) {
    const QString& all = text.Text();
    const int end = text.ParagraphEnd(text.ParagraphOf(at));
    if (at >= end) {
        return std::min(at + 1, text.Length());
    }
    if (IsWordSeparator(all[at])) {
        ++at;
        while (at < end && IsWordSeparator(all[at])) {
            ++at;
        }
    } else {
        while (at < end && !all[at].isSpace() && !IsWordSeparator(all[at])) {
            ++at;
        }
    }
    while (at < end && all[at].isSpace()) {
        ++at;
    }
    return at;
}

// Mirror of NextWord: back over spaces, then over one run of separators or of word characters. In
// "foo, bar" from 8 it stops at 5, from 5 at 3 before the comma, and from 3 at 0.
int PreviousWord(const RichText& text, int at) {
    const QString& all = text.Text();
    const int start = text.ParagraphStart(text.ParagraphOf(at));
    if (at <= start) {
        return std::max(at - 1, 0);
    }
    while (at > start && all[at - 1].isSpace()) {
        --at;
    }
    if (at > start && IsWordSeparator(all[at - 1])) {
        --at;
        while (at > start && IsWordSeparator(all[at - 1])) {
            --at;
        }
    } else {
        while (at > start && !all[at - 1].isSpace() && !IsWordSeparator(all[at - 1])) {
            --at;
        }
    }
    return at;
}

} // namespace

// Each standard key pairs a move with a selecting form; the first table entry whose move or select
// sequence matches the event is applied, and true says the key was used.
bool RichView::Move(QKeyEvent& event) {
    using Key = QKeySequence::StandardKey;
    struct Motion {
        Key move;
        Key select;
        int (*to)(RichView&, int at);
        bool keepsX;
    };
    RichLayout& layout = *box.layout;
    // Right and left go on through the text in a left-to-right paragraph and back in a
    // right-to-left one, as in text boxes that move the caret in the order of the text.
    static constexpr auto onward = [](RichView& view, int at) {
        return view.box.layout->DirectionAt(at) == Qt::LeftToRight;
    };
    static const Motion motions[] = {
        {Key::MoveToNextChar, Key::SelectNextChar,
         [](RichView& view, int at) {
             return onward(view, at) ? NextCharacter(view.box.text, at) : PreviousCharacter(view.box.text, at);
         },
         false},
        {Key::MoveToPreviousChar, Key::SelectPreviousChar,
         [](RichView& view, int at) {
             return onward(view, at) ? PreviousCharacter(view.box.text, at) : NextCharacter(view.box.text, at);
         },
         false},
        {Key::MoveToNextWord, Key::SelectNextWord,
         [](RichView& view, int at) {
             return onward(view, at) ? NextWord(view.box.text, at) : PreviousWord(view.box.text, at);
         },
         false},
        {Key::MoveToPreviousWord, Key::SelectPreviousWord,
         [](RichView& view, int at) {
             return onward(view, at) ? PreviousWord(view.box.text, at) : NextWord(view.box.text, at);
         },
         false},
        {Key::MoveToStartOfLine, Key::SelectStartOfLine, [](RichView& view, int at) { return view.box.layout->LineStart(at); }, false},
        {Key::MoveToEndOfLine, Key::SelectEndOfLine, [](RichView& view, int at) { return view.box.layout->LineEnd(at); }, false},
        {Key::MoveToStartOfBlock, Key::SelectStartOfBlock,
         [](RichView& view, int at) { return view.box.text.ParagraphStart(view.box.text.ParagraphOf(at)); }, false},
        {Key::MoveToEndOfBlock, Key::SelectEndOfBlock,
         [](RichView& view, int at) { return view.box.text.ParagraphEnd(view.box.text.ParagraphOf(at)); }, false},
        {Key::MoveToStartOfDocument, Key::SelectStartOfDocument, [](RichView&, int) { return 0; }, false},
        {Key::MoveToEndOfDocument, Key::SelectEndOfDocument, [](RichView& view, int) { return view.box.Length(); }, false},
        {Key::MoveToNextLine, Key::SelectNextLine,
         [](RichView& view, int at) { return view.box.layout->LineBelow(at, *view.wantedX).value_or(view.box.Length()); }, true},
        {Key::MoveToPreviousLine, Key::SelectPreviousLine,
         [](RichView& view, int at) { return view.box.layout->LineAbove(at, *view.wantedX).value_or(0); }, true},
        {Key::MoveToNextPage, Key::SelectNextPage,
         [](RichView& view, int at) {
             // The view is scrolled a page first; the caret then goes a page below its line's
             // centre at the kept x, and SetSelection keeps it in view.
             const QRectF caret = view.box.layout->CaretRect(at);
             const qreal page = view.viewport()->height();
             view.ScrollTo(view.ViewTop() + page);
             return view.box.layout->PositionAt(QPointF(*view.wantedX, caret.center().y() + page));
         },
         true},
        {Key::MoveToPreviousPage, Key::SelectPreviousPage,
         [](RichView& view, int at) {
             const QRectF caret = view.box.layout->CaretRect(at);
             const qreal page = view.viewport()->height();
             view.ScrollTo(view.ViewTop() - page);
             return view.box.layout->PositionAt(QPointF(*view.wantedX, caret.center().y() - page));
         },
         true},
    };
    for (const Motion& motion : motions) {
        const bool select = event.matches(motion.select);
        if (!select && !event.matches(motion.move)) {
            continue;
        }
        // The first Up, Down, Page Up or Page Down reads x from the caret; later ones reuse it, so
        // the caret keeps its column across short lines. Any other move forgets it.
        if (motion.keepsX) {
            if (!wantedX) {
                wantedX = layout.CaretRect(position).x();
            }
        } else {
            wantedX.reset();
        }
        // Up on the first line and down on the last leave the caret where it is; only a selection
        // reaches on to the start or the end of the text, and the caret's x is then taken anew
        // from there, as in the text box users know.
        const bool up = motion.move == Key::MoveToPreviousLine;
        // The edge case holds only for Up and Down when the layout finds no line in that direction
        // at the kept x.
        const bool pastEdge = (up || motion.move == Key::MoveToNextLine) &&
                              !(up ? layout.LineAbove(position, *wantedX) : layout.LineBelow(position, *wantedX));
        if (pastEdge && !select) {
            return true;
        }
        int to = 0;
        // Left or right over a selection ends it at its own edge.
        if (!select && anchor != position && (motion.move == Key::MoveToNextChar || motion.move == Key::MoveToPreviousChar)) {
            // The later edge is taken when the key goes onward in a left-to-right paragraph or
            // backward in a right-to-left one, so Right in right-to-left text goes to the smaller
            // offset.
            const bool later = (motion.move == Key::MoveToNextChar) == onward(*this, position);
            to = later ? std::max(anchor, position) : std::min(anchor, position);
        } else {
            to = motion.to(*this, position);
        }
        // Past an edge the kept x is dropped, so the next vertical move reads it from where the
        // caret ended.
        const std::optional<qreal> keptX = pastEdge ? std::nullopt : wantedX;
        SetSelection(select ? anchor : to, to, true);
        wantedX = keptX;
        if (select) {
            SelectionChangedByUser();
        }
        return true;
    }
    return false;
}

// With a selection only the selection is removed. A plain backspace removes one code unit, or both
// halves of a surrogate pair, so a combining mark goes before its base letter.
void RichView::DeleteBackward(bool word) {
    if (anchor != position) {
        box.Remove(std::min(anchor, position), std::max(anchor, position));
        return;
    }
    if (position == 0) {
        return;
    }
    int from = position - 1;
    if (word) {
        from = PreviousWord(box.text, position);
    } else if (box.text.Text()[from].isLowSurrogate() && from > 0 && box.text.Text()[from - 1].isHighSurrogate()) {
        --from;
    }
    box.Remove(from, position);
}

// Forward deletion removes a whole grapheme cluster; at a paragraph's end NextCharacter steps one
// unit, so the break goes and the two paragraphs join.
void RichView::DeleteForward(bool word) {
    if (anchor != position) {
        box.Remove(std::min(anchor, position), std::max(anchor, position));
        return;
    }
    if (position >= box.Length()) {
        return;
    }
    box.Remove(position, word ? NextWord(box.text, position) : NextCharacter(box.text, position));
}

// An empty selection leaves the clipboard as it was.
void RichView::Copy() {
    if (anchor == position) {
        return;
    }
    // A drag's target may have stamped its requests with a time still to come, which Qt would
    // claim the clipboard with and the server refuse.
    ServerTime::SetQtTimeToNow();
    QGuiApplication::clipboard()->setMimeData(box.SelectionData(), QClipboard::Clipboard);
}

// The selected text is what other programs' middle button pastes: plain text, which costs no more
// than the selection itself at every move that changes it.
void RichView::SelectionChangedByUser() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only where the system has a selection clipboard, and only for a non-empty selection; moving
    // to an empty selection leaves the last one offered.
    if (anchor != position && clipboard->supportsSelection()) {
        // Asking the server's time costs a round trip, so only for a claim that may be refused:
        // once the selection is ours, Qt's time has been good enough for the server.
        if (!clipboard->ownsSelection()) {
            ServerTime::SetQtTimeToNow();
        }
        clipboard->setText(box.SelectedPlainText(), QClipboard::Selection);
    }
}

// Copy, Select All and caret moves work on a read-only box; the toggles and every edit after the
// move keys need it editable. Keys that edit finish with done, which keeps the caret in view and
// lit.
void RichView::keyPressEvent(QKeyEvent* event) {
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    const auto done = [&] {
        FollowCaret();
        ShowCaret();
    };
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SetSelection(0, box.Length());
        SelectionChangedByUser();
        return;
    }
    if (!box.ReadOnly() && ToggleFromKey(*event)) {
        return;
    }
    if (Move(*event)) {
        return;
    }
    if (box.ReadOnly()) {
        return;
    }
    // Redo answers both Ctrl+Y and Ctrl+Shift+Z; modifiers are compared exactly.
    if ((event->key() == Qt::Key_Y && modifiers == Qt::ControlModifier) ||
        (event->key() == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))) {
        box.Redo();
        return done();
    }
    if (event->key() == Qt::Key_Z && modifiers == Qt::ControlModifier) {
        box.Undo();
        return done();
    }
    // Keyboard paste goes through PastePlain; the context menu's Paste uses Paste.
    if (event->matches(QKeySequence::Paste)) {
        box.PastePlain();
        return;
    }
    if (event->matches(QKeySequence::Cut)) {
        Copy();
        if (anchor != position) {
            box.Remove(std::min(anchor, position), std::max(anchor, position));
        }
        return done();
    }
    if (event->matches(QKeySequence::DeleteStartOfWord)) {
        DeleteBackward(true);
        return done();
    }
    if (event->matches(QKeySequence::DeleteEndOfWord)) {
        DeleteForward(true);
        return done();
    }
    if (event->matches(QKeySequence::Delete)) {
        DeleteForward(false);
        return done();
    }
    // Backspace with or without Shift deletes back one character; with any other modifier it falls
    // on to the typed-text check.
    if (event->key() == Qt::Key_Backspace && !(modifiers & ~Qt::ShiftModifier)) {
        DeleteBackward(false);
        return done();
    }
    QString typed;
    // Enter puts in RichText::Cr, a new paragraph, and Shift+Enter RichText::Vt, a line break
    // within the paragraph.
    if (event->matches(QKeySequence::InsertParagraphSeparator)) {
        typed = RichText::Cr;
    } else if (event->matches(QKeySequence::InsertLineSeparator)) {
        typed = RichText::Vt;
    } else if (IsTypedText(*event)) {
        typed = event->text();
    }
    if (typed.isEmpty()) {
        return;
    }
    // Text that would not fit beeps and changes nothing; nothing is typed in part.
    if (!box.Fits(typed.size())) {
        QApplication::beep();
        return;
    }
    box.LeaveLinkEnd();
    box.ReplaceSelection(typed, true);
    done();
}

void RichView::inputMethodEvent(QInputMethodEvent* event) {
    // The event is still accepted on a read-only box, so the input method's text is dropped, not
    // passed on.
    if (box.ReadOnly()) {
        event->accept();
        return;
    }
    const QString commit = RichText::Normalised(event->commitString());
    if (!commit.isEmpty() || event->replacementLength() > 0) {
        // The replacement span counts from the caret; it is selected first so that the commit,
        // empty or not, replaces it.
        if (event->replacementLength() > 0) {
            const int from = std::clamp(position + event->replacementStart(), 0, box.Length());
            SetSelection(from, std::min(box.Length(), from + event->replacementLength()));
        }
        if (!commit.isEmpty() && !box.Fits(commit.size())) {
            QApplication::beep();
        } else {
            if (!commit.isEmpty()) {
                box.LeaveLinkEnd();
            }
            box.ReplaceSelection(commit, true);
        }
    }
    const QString preedit = event->preeditString();
    // The preedit is shown at the caret without entering the text. preeditLength ends as the input
    // method's cursor inside it, clamped to its length, or its end when no cursor is given; with a
    // preedit of two characters and a cursor at 1 the caret is drawn after the first.
    preeditLength = int(preedit.size());
    box.layout->SetPreedit(position, preedit);
    for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor) {
            preeditLength = std::clamp(attribute.start, 0, int(preedit.size()));
        }
    }
    FollowCaret();
    ShowCaret();
    event->accept();
}

QVariant RichView::inputMethodQuery(Qt::InputMethodQuery query) const {
    // CaretRect is not const, so the const query casts the view back.
    auto& view = const_cast<RichView&>(*this);
    const RichText& text = box.text;
    const int paragraph = text.ParagraphOf(position);
    // The text around the caret an input method may read: its paragraph, within reach.
    const int from = std::max(text.ParagraphStart(paragraph), position - WordWindow);
    const int to = std::min(text.ParagraphEnd(paragraph), position + WordWindow);
    switch (query) {
    case Qt::ImEnabled:
        return isEnabled();
    case Qt::ImCursorRectangle:
        // The caret rectangle is moved by the viewport's place within the area, giving widget
        // coordinates.
        return QRectF(view.CaretRect(position).translated(viewport()->pos()));
    case Qt::ImFont:
        return font();
    case Qt::ImCursorPosition:
        return position - from;
    case Qt::ImAnchorPosition:
        // An anchor outside the window is reported at the window's nearer edge.
        return std::clamp(anchor, from, to) - from;
    case Qt::ImSurroundingText:
        return text.Text().mid(from, to - from);
    case Qt::ImCurrentSelection:
        // The selection handed to an input method is cut to its first WordWindow code units.
        return text.Text().mid(std::min(anchor, position), std::min(std::abs(anchor - position), WordWindow));
    case Qt::ImMaximumTextLength:
        return RichBox::MaxLength;
    case Qt::ImHints:
        return int(Qt::ImhMultiLine);
    default:
        return QAbstractScrollArea::inputMethodQuery(query);
    }
}

int RichView::PositionAt(QPointF viewportPoint) { return box.layout->PositionAt(viewportPoint - Origin()); }

// Returns the offset of the character under the point when its style carries a link, any link
// index of 0 or more.
std::optional<int> RichView::LinkAt(QPointF viewportPoint) {
    const std::optional<int> character = box.layout->CharacterAt(viewportPoint - Origin());
    if (character && box.text.StyleAt(*character).Link >= 0) {
        return character;
    }
    return std::nullopt;
}

void RichView::SelectWord(int at) {
    const RichText& text = box.text;
    const int paragraph = text.ParagraphOf(at);
    const int start = std::max(text.ParagraphStart(paragraph), at - WordWindow);
    const int end = std::min(text.ParagraphEnd(paragraph), at + WordWindow);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text.Text().mid(start, end - start));
    finder.setPosition(at - start);
    // On a boundary the word starts at the click; otherwise at the boundary before it. In "hello
    // world" a double click at 7 finds 6 and 11 and selects "world".
    const qsizetype before = finder.isAtBoundary() ? at - start : finder.toPreviousBoundary();
    finder.setPosition(at - start);
    qsizetype after = finder.toNextBoundary();
    if (after < 0) {
        after = end - start;
    }
    // The word's ends are kept so a following drag keeps the whole word selected.
    wordAnchorStart = start + int(std::max<qsizetype>(before, 0));
    wordAnchorEnd = start + int(after);
    SetSelection(wordAnchorStart, wordAnchorEnd);
}

void RichView::SelectParagraph(int at) {
    const RichText& text = box.text;
    const int paragraph = text.ParagraphOf(at);
    const int end = text.ParagraphEnd(paragraph);
    // The selection takes in the paragraph's break as well, except at the text's end. Clearing the
    // word anchor makes any later extension plain.
    SetSelection(text.ParagraphStart(paragraph), std::min(end + 1, text.Length()));
    wordAnchorStart = -1;
}

// With a word anchored, a drag before the word selects from the word's end back to the mouse, and
// a drag after it from the word's start to the farther of the mouse and the word's end. With the
// word 6 to 11, dragging to 2 selects 11 back to 2, and dragging to 8 keeps 6 to 11.
void RichView::ExtendByMouse(QPointF viewportPoint) {
    const int at = PositionAt(viewportPoint);
    if (wordAnchorStart >= 0) {
        // A double click's word stays selected whichever way the drag goes.
        if (at < wordAnchorStart) {
            SetSelection(wordAnchorEnd, at);
        } else {
            SetSelection(wordAnchorStart, std::max(at, wordAnchorEnd));
        }
    } else {
        SetSelection(anchor, at);
    }
}

void RichView::mousePressEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (event->button() == Qt::LeftButton) {
        pressedOnLink = LinkAt(at).has_value();
        if (pressedOnLink) {
            // A link takes the click: the caret and the selection stay where they are.
            event->accept();
            return;
        }
        // A third click counts when it comes within the double-click interval of the double click
        // and within the drag distance of where it was. The timer is cleared at every press, so a
        // fourth click is a single click again.
        const bool third = sinceDoubleClick.isValid() &&
                           sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                           (at - lastMouse).manhattanLength() < QGuiApplication::styleHints()->startDragDistance();
        sinceDoubleClick.invalidate();
        lastMouse = at;
        if (third) {
            SelectParagraph(PositionAt(at));
            selectingByMouse = false;
            return;
        }
        const int to = PositionAt(at);
        wordAnchorStart = -1;
        wantedX.reset();
        // Shift keeps the anchor and moves only the caret, extending the selection.
        SetSelection(event->modifiers() & Qt::ShiftModifier ? anchor : to, to);
        selectingByMouse = true;
        event->accept();
        return;
    }
    // Other buttons are taken here and do nothing on press; the middle button acts on release.
    event->accept();
}

// The second click's press has already placed the caret; this selects the word under it and starts
// the timer the triple click is judged by.
void RichView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    if (LinkAt(event->position())) {
        pressedOnLink = true;
        event->accept();
        return;
    }
    lastMouse = event->position();
    sinceDoubleClick.start();
    SelectWord(PositionAt(event->position()));
    selectingByMouse = true;
    event->accept();
}

void RichView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (event->buttons() == Qt::NoButton) {
        // With no button held, the cursor turns to a pointing hand over a link and back to an
        // I-beam elsewhere.
        viewport()->setCursor(LinkAt(at) ? Qt::PointingHandCursor : Qt::IBeamCursor);
        return;
    }
    if (pressedOnLink || !selectingByMouse || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    lastMouse = at;
    ExtendByMouse(at);
    // Outside the viewport a 50 ms timer keeps scrolling and extending while the mouse is still;
    // back inside it stops.
    if (!viewport()->rect().contains(at.toPoint())) {
        if (!dragTimer.isActive()) {
            dragTimer.start(50, this);
        }
    } else {
        dragTimer.stop();
    }
}

void RichView::mouseReleaseEvent(QMouseEvent* event) {
    const QPointF at = event->position();
    if (event->button() == Qt::LeftButton) {
        dragTimer.stop();
        if (pressedOnLink) {
            pressedOnLink = false;
            event->accept();
            // A link click is emitted only when the release also falls on a link character, whose
            // offset is sent.
            if (const std::optional<int> link = LinkAt(at)) {
                emit box.LinkClicked(*link);
            }
            return;
        }
        if (selectingByMouse) {
            selectingByMouse = false;
            SelectionChangedByUser();
        }
    } else if (event->button() == Qt::MiddleButton && !box.ReadOnly()) {
        // The selected text of any program goes where the middle button was released.
        const int to = PositionAt(at);
        SetSelection(to, to);
        box.Paste(Clipboard::Source::Selected);
    }
    event->accept();
}

void RichView::contextMenuEvent(QContextMenuEvent* event) {
    // The menu is parented to the view. Each action's label carries the platform's shortcut text
    // after a tab, and after it runs the caret is kept in view and lit.
    auto* menu = new QMenu(this);
    const bool selected = anchor != position;
    const bool editable = !box.ReadOnly();
    const auto add = [&](const QString& label, QKeySequence::StandardKey key, const char* name, bool enabled,
                         std::function<void()> run) {
        // A key of UnknownKey gives empty shortcut text, so Delete shows its label alone.
        const QString shortcut = QKeySequence(key).toString(QKeySequence::NativeText);
        QAction* action = menu->addAction(shortcut.isEmpty() ? label : label + u'\t' + shortcut);
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(enabled);
        QObject::connect(action, &QAction::triggered, this, [this, run = std::move(run)] {
            run();
            FollowCaret();
            ShowCaret();
        });
    };
    // Undo and Redo are enabled only in an editable box with steps on the matching stack.
    add(QCoreApplication::translate("QWidgetTextControl", "&Undo"), QKeySequence::Undo, "edit-undo", editable && !box.undoSteps.empty(), [this] { box.Undo(); });
    add(QCoreApplication::translate("QWidgetTextControl", "&Redo"), QKeySequence::Redo, "edit-redo", editable && !box.redoSteps.empty(), [this] { box.Redo(); });
    menu->addSeparator();
    add(QCoreApplication::translate("QWidgetTextControl", "Cu&t"), QKeySequence::Cut, "edit-cut", editable && selected, [this] {
        Copy();
        box.Remove(std::min(anchor, position), std::max(anchor, position));
    });
    add(QCoreApplication::translate("QWidgetTextControl", "&Copy"), QKeySequence::Copy, "edit-copy", selected, [this] { Copy(); });
    // Paste is enabled only while the clipboard has an owner.
    add(QCoreApplication::translate("QWidgetTextControl", "&Paste"), QKeySequence::Paste, "edit-paste", editable && Clipboard::HasOwner(Clipboard::Source::Clipboard),
        [this] { box.Paste(Clipboard::Source::Clipboard); });
    add(QCoreApplication::translate("QWidgetTextControl", "Delete"), QKeySequence::UnknownKey, "edit-delete", editable && selected,
        [this] { box.Remove(std::min(anchor, position), std::max(anchor, position)); });
    menu->addSeparator();
    add(QCoreApplication::translate("QWidgetTextControl", "Select All"), QKeySequence::SelectAll, "select-all", box.Length() > 0, [this] {
        SetSelection(0, box.Length());
        SelectionChangedByUser();
    });
    Menus::PopUpContextMenu(*this, menu, event->globalPos());
}

} // namespace Tessarine::Win::Native
