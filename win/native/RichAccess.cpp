/*
 * Adapts a RichView to Qt's accessible text and editable-text interfaces, and passes the view's
 * own changes on as QAccessible events. Install registers Make, so queryAccessibleInterface builds
 * a RichAccess for a RichView. The static notifiers work only when Listened finds an active
 * assistive technology. Queries resolve the special offsets through Resolved, clamp or range-check
 * them, and read through Shown, which keeps offsets unchanged. The boundary queries share Item:
 * paragraphs come from RichText, lines from the layout, and words, sentences and characters from
 * QTextBoundaryFinder over a window that never leaves the paragraph. Edits check ReadOnly first,
 * then go through the box's Remove or InsertPlain.
 */
#include "win/native/RichAccess.h"

#include "win/native/RichBox.h"
#include "win/native/RichLayout.h"
#include "win/native/RichText.h"
#include "win/native/RichView.h"

#include <QFontMetricsF>
#include <QMap>
#include <QTextBoundaryFinder>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Tessarine::Win::Native {
namespace {

// The most text looked at either side of an offset for the edges of a word or a sentence, and of a
// character: an unbroken stretch longer than this is read a window at a time.
constexpr int ItemReach = 4096;
// Window for single characters. It is under FirstReach, so a character search makes one pass.
constexpr int CharacterReach = 64;
// Width of the first window tried for words and sentences, before the full ItemReach.
constexpr int FirstReach = 128;
// Style heights are kept in twips: 240 twips is 240 / 20 = 12pt.
constexpr int TwipsPerPoint = 20;

// The text as a reader takes it: paragraph ends and line breaks inside a paragraph as LF, on the
// same offsets as the box's own. One allocation, however long the range.
QString Shown(const QString& all, int from, int to) {
    // Each slot is written by the loop below, so no fill is needed. The caller keeps 0 <= from <=
    // to <= all.size().
    QString shown(to - from, Qt::Uninitialized);
    const QChar* source = all.constData() + from;
    QChar* into = shown.data();
    for (int i = 0; i < to - from; ++i) {
        const QChar c = source[i];
        into[i] = c == RichText::Cr || c == RichText::Vt ? QChar(u'\n') : c;
    }
    return shown;
}

// The colour is packed as 0xRRGGBB: 0x336699 gives rgb(51,102,153).
QString Rgb(uint32_t colour) {
    return QStringLiteral("rgb(%1,%2,%3)").arg((colour >> 16) & 0xFF).arg((colour >> 8) & 0xFF).arg(colour & 0xFF);
}

// The key is ignored. Any object that is not a RichView gets null, so Qt goes on to its other
// factories.
QAccessibleInterface* Make(const QString&, QObject* object) {
    // RichView has no meta-object of its own: it is known by its type.
    if (auto* view = dynamic_cast<RichView*>(object)) {
        return new RichAccess(*view);
    }
    return nullptr;
}

// The interface of a view, only while an assistive technology listens: asking for it makes it.
QAccessibleInterface* Listened(RichView& view) {
    // When no assistive technology is active, no interface is made and no event is sent.
    if (!QAccessible::isActive()) {
        return nullptr;
    }
    return QAccessible::queryAccessibleInterface(&view);
}

} // namespace

// A function-local static runs the lambda once, so later calls install nothing more.
void RichAccess::Install() {
    static const bool installed = [] {
        QAccessible::installFactory(Make);
        return true;
    }();
    (void)installed;
}

void RichAccess::TextChanged(RichView& view, int at, int removed, int added, const QString* taken,
                             bool sameText) {
    QAccessibleInterface* access = Listened(view);
    if (access == nullptr) {
        return;
    }
    if (sameText) {
        // Styles or alignment only: the characters stand as they were.
        QAccessibleEvent event(access, QAccessible::TextAttributeChanged);
        QAccessible::updateAccessibility(&event);
        return;
    }
    const QString& all = view.box.text.Text();
    // Read from the current text, so the view calls this after the edit has been made.
    const QString inserted = Shown(all, at, at + added);
    // Where the removed text is not at hand, it is told as that many spaces, so that offsets stay right.
    const QString gone = taken != nullptr && taken->size() == removed ? Shown(*taken, 0, removed) : QString(removed, u' ');
    // The event follows the counts: nothing removed is an insert, nothing added is a removal, and
    // both together are an update.
    if (removed == 0) {
        QAccessibleTextInsertEvent event(access, at, inserted);
        QAccessible::updateAccessibility(&event);
    } else if (added == 0) {
        QAccessibleTextRemoveEvent event(access, at, gone);
        QAccessible::updateAccessibility(&event);
    } else {
        QAccessibleTextUpdateEvent event(access, at, gone, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void RichAccess::CaretMoved(RichView& view, int position) {
    if (QAccessibleInterface* access = Listened(view)) {
        QAccessibleTextCursorEvent event(access, position);
        QAccessible::updateAccessibility(&event);
    }
}

void RichAccess::SelectionChanged(RichView& view, int start, int end) {
    if (QAccessibleInterface* access = Listened(view)) {
        QAccessibleTextSelectionEvent event(access, start, end);
        // The event carries the caret as well, because it can sit at either end of the new range.
        event.setCursorPosition(view.Position());
        QAccessible::updateAccessibility(&event);
    }
}

void RichAccess::ReadOnlyChanged(RichView& view) {
    if (QAccessibleInterface* access = Listened(view)) {
        // Both flags are set to say that both changed. Their new values come from state().
        QAccessible::State changed;
        changed.readOnly = true;
        changed.editable = true;
        QAccessibleStateChangeEvent event(access, changed);
        QAccessible::updateAccessibility(&event);
    }
}

// The EditableText role, with the view as the widget that widget() later returns.
RichAccess::RichAccess(RichView& view) : QAccessibleWidget(&view, QAccessible::EditableText) {}

RichView& RichAccess::View() const { return *static_cast<RichView*>(widget()); }

// Casting this to each base gives that base's own address under multiple inheritance. Any other
// kind is left to QAccessibleWidget.
void* RichAccess::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface) {
        return static_cast<QAccessibleTextInterface*>(this);
    }
    if (type == QAccessible::EditableTextInterface) {
        return static_cast<QAccessibleEditableTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State RichAccess::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.multiLine = true;
    // Editable is always the opposite of read-only.
    state.readOnly = View().box.ReadOnly();
    state.editable = !state.readOnly;
    state.selectableText = true;
    return state;
}

QString RichAccess::text(QAccessible::Text type) const {
    if (type == QAccessible::Value) {
        return text(0, characterCount());
    }
    return QAccessibleWidget::text(type);
}

void RichAccess::setText(QAccessible::Text type, const QString& text) {
    if (type != QAccessible::Value) {
        QAccessibleWidget::setText(type, text);
        return;
    }
    // Goes through replaceText, so a read-only box refuses it there and the change is one edit.
    replaceText(0, characterCount(), text);
}

int RichAccess::characterCount() const { return View().box.Length(); }

// Any other value, negative ones included, passes through unchanged. Each caller clamps it or
// range-checks it.
int RichAccess::Resolved(int offset) const {
    if (offset == -2) {
        return View().Position();
    }
    if (offset == -1) {
        return characterCount();
    }
    return offset;
}

QString RichAccess::text(int startOffset, int endOffset) const {
    const int length = characterCount();
    const int start = std::clamp(Resolved(startOffset), 0, length);
    // The end is clamped to the start, so a reversed range reads as empty: (10, 4) on 20
    // characters gives 10..10.
    const int end = std::clamp(Resolved(endOffset), start, length);
    return Shown(View().box.text.Text(), start, end);
}

void RichAccess::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    const RichView& view = View();
    // There is only ever the one selection, at index 0. With no selection, the answer is the empty
    // 0..0.
    if (selectionIndex != 0 || view.Anchor() == view.Position()) {
        *startOffset = *endOffset = 0;
        return;
    }
    *startOffset = std::min(view.Anchor(), view.Position());
    *endOffset = std::max(view.Anchor(), view.Position());
}

int RichAccess::selectionCount() const { return View().Anchor() != View().Position() ? 1 : 0; }

void RichAccess::addSelection(int startOffset, int endOffset) { setSelection(0, startOffset, endOffset); }

void RichAccess::removeSelection(int selectionIndex) {
    if (selectionIndex == 0) {
        // Collapses the selection onto the caret, which stays where it is.
        View().SetSelection(View().Position(), View().Position());
    }
}

void RichAccess::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0) {
        View().SetSelection(Resolved(startOffset), Resolved(endOffset), true);
    }
}

int RichAccess::cursorPosition() const { return View().Position(); }

void RichAccess::setCursorPosition(int position) {
    position = Resolved(position);
    View().SetSelection(position, position, true);
}

// A paragraph item includes its end mark. The mark is also an item of its own for words, sentences
// and characters, because the finder window stops before it.
std::pair<int, int> RichAccess::Item(int offset, QAccessible::TextBoundaryType boundaryType) const {
    RichView& view = View();
    const RichText& text = view.box.text;
    const int length = text.Length();
    const int paragraph = text.ParagraphOf(offset);
    const int paragraphStart = text.ParagraphStart(paragraph);
    const int paragraphEnd = text.ParagraphEnd(paragraph);
    RichLayout& layout = *view.box.layout;
    switch (boundaryType) {
    case QAccessible::ParagraphBoundary:
        // The last paragraph may have no end mark, so end + 1 is capped at the length.
        return {paragraphStart, std::min(paragraphEnd + 1, length)};
    case QAccessible::LineBoundary:
        // Lines exist only where the box has a width to break them at; until it has, a paragraph
        // is one line.
        if (layout.Width() > 1) {
            // A width of 1 or less means the box has not been laid out at a real size.
            return layout.LineSpan(offset);
        }
        return {paragraphStart, std::min(paragraphEnd + 1, length)};
    case QAccessible::NoBoundary:
        return {0, length};
    default:
        break;
    }
    // At the very end the item is empty, so a reader that asks there gets nothing rather than a
    // fault.
    if (offset >= length) {
        return {length, length};
    }
    if (offset >= paragraphEnd) {
        return {offset, offset + 1};
    }
    // CharBoundary, and any kind not named below, reads graphemes.
    QTextBoundaryFinder::BoundaryType finderType = QTextBoundaryFinder::Grapheme;
    int reach = CharacterReach;
    if (boundaryType == QAccessible::WordBoundary) {
        finderType = QTextBoundaryFinder::Word;
        reach = ItemReach;
    } else if (boundaryType == QAccessible::SentenceBoundary) {
        finderType = QTextBoundaryFinder::Sentence;
        reach = ItemReach;
    }
    // Most items are short: a narrow window first, the full reach only for an item it cuts.
    for (int window = std::min(reach, FirstReach);; window = reach) {
        const int from = std::max(paragraphStart, offset - window);
        // The + 1 keeps the character at the offset inside the window even when window is 0 on
        // that side.
        const int to = std::min(paragraphEnd, offset + window + 1);
        QTextBoundaryFinder finder(finderType, text.Text().constData() + from, to - from);
        finder.setPosition(offset - from);
        // toPreviousBoundary gives -1 when there is none in the window. The max below turns that
        // into the window's start.
        const qsizetype before = finder.isAtBoundary() ? offset - from : finder.toPreviousBoundary();
        finder.setPosition(offset - from);
        const qsizetype after = finder.toNextBoundary();
        const int start = from + int(std::max<qsizetype>(before, 0));
        // A missing next boundary means the window's end. The item always spans at least the
        // character at the offset.
        const int end = std::max(after < 0 ? to : from + int(after), offset + 1);
        // An edge is only trusted where it is not a window cut, or where the cut is also the
        // paragraph edge. Take offset 1000 inside a 3000-character word: 872..1129 is cut on both
        // sides, so the search is tried again at full reach.
        const bool whole = (start > from || from == paragraphStart) && (end < to || to == paragraphEnd);
        if (whole || window == reach) {
            return {start, end};
        }
    }
}

QString RichAccess::Range(int start, int end, int* startOffset, int* endOffset) const {
    *startOffset = start;
    *endOffset = end;
    return Shown(View().box.text.Text(), start, end);
}

QString RichAccess::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                 int* endOffset) const {
    offset = Resolved(offset);
    // The offset equal to the length is allowed: it is the end of the text, where the caret can
    // stand.
    if (offset < 0 || offset > characterCount()) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    const auto [start, end] = Item(offset, boundaryType);
    return Range(start, end, startOffset, endOffset);
}

QString RichAccess::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                     int* endOffset) const {
    offset = Resolved(offset);
    if (offset < 0 || offset > characterCount()) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    // For "ab cd" at offset 4, the word is 3..5. The item before 3 is the space 2..3. Its end is
    // capped at 3, so it never reaches into the current item.
    const int at = Item(offset, boundaryType).first;
    if (at <= 0) {
        return Range(0, 0, startOffset, endOffset);
    }
    const auto [start, end] = Item(at - 1, boundaryType);
    return Range(start, std::min(end, at), startOffset, endOffset);
}

QString RichAccess::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                    int* endOffset) const {
    offset = Resolved(offset);
    const int length = characterCount();
    if (offset < 0 || offset > length) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    // The item after starts no earlier than the current item's end, even when the finder places it
    // earlier.
    const int at = Item(offset, boundaryType).second;
    if (at >= length) {
        return Range(length, length, startOffset, endOffset);
    }
    const auto [start, end] = Item(at, boundaryType);
    return Range(std::max(start, at), end, startOffset, endOffset);
}

QRect RichAccess::characterRect(int offset) const {
    RichView& view = View();
    const RichText& text = view.box.text;
    offset = Resolved(offset);
    // The end of the text is not a character, so it has no rectangle.
    if (offset < 0 || offset >= text.Length()) {
        return QRect();
    }
    RichLayout& layout = *view.box.layout;
    const QRectF caret = layout.CaretRect(offset);
    const QChar c = text.Text()[offset];
    // From the caret before the character to the one after it: leftwards in right-to-left text.
    qreal advance = 0;
    if (c != RichText::Cr && c != RichText::Vt) {
        const QRectF next = layout.CaretRect(offset + 1);
        // A caret at another height means the next character is on the next line, and that width
        // cannot be measured.
        if (next.top() == caret.top()) {
            advance = next.left() - caret.left();
        }
    }
    if (advance == 0) {
        // A paragraph end, or the last character of a wrapped line: as wide as a space.
        advance = QFontMetricsF(view.font()).horizontalAdvance(u' ');
        if (layout.DirectionAt(offset) == Qt::RightToLeft) {
            advance = -advance;
        }
    }
    // With a negative advance the box starts at caret + advance, so its width is always positive.
    QRectF shown(std::min(caret.left(), caret.left() + advance), caret.top(), std::abs(advance),
                 caret.height());
    // Layout coordinates first become viewport coordinates, then screen coordinates, which is what
    // assistive technology works in.
    shown.translate(view.Origin());
    const QRect inViewport = shown.toAlignedRect();
    return QRect(view.viewport()->mapToGlobal(inViewport.topLeft()), inViewport.size());
}

int RichAccess::offsetAtPoint(const QPoint& point) const {
    RichView& view = View();
    const QPoint inViewport = view.viewport()->mapFromGlobal(point);
    // A point off the visible viewport has no character, even where the layout goes on beyond it.
    if (!view.viewport()->rect().contains(inViewport)) {
        return -1;
    }
    const std::optional<int> character = view.box.layout->CharacterAt(QPointF(inViewport) - view.Origin());
    return character ? *character : -1;
}

void RichAccess::scrollToSubstring(int startIndex, int endIndex) {
    RichView& view = View();
    const int length = characterCount();
    const int start = std::clamp(Resolved(startIndex), 0, length);
    const int end = std::clamp(Resolved(endIndex), start, length);
    RichLayout& layout = *view.box.layout;
    const qreal top = view.ViewTop();
    const qreal height = view.viewport()->height();
    const QRectF first = layout.CaretRect(start);
    const QRectF last = layout.CaretRect(end);
    // Nothing scrolls while the whole range is already on view.
    if (first.top() >= top && last.bottom() <= top + height) {
        return;
    }
    // The start shows first; the end too when the range fits in the view.
    if (last.bottom() - first.top() <= height && first.top() >= top) {
        view.ScrollTo(last.bottom() - height);
    } else {
        // At the top of the text, the scroll goes to -TopMargin so the margin shows.
        view.ScrollTo(first.top() <= 0 ? -RichView::TopMargin : first.top());
    }
    emit view.box.LooksChanged();
}

QString RichAccess::attributes(int offset, int* startOffset, int* endOffset) const {
    RichView& view = View();
    const RichText& text = view.box.text;
    offset = Resolved(offset);
    if (offset < 0 || offset >= text.Length()) {
        *startOffset = *endOffset = -1;
        return QString();
    }
    // The stretch of one style inside the paragraph, whose alignment is one of the attributes.
    const int paragraph = text.ParagraphOf(offset);
    const std::vector<RichText::Run>& runs = text.Runs();
    // The run holding the offset ends where the next run starts, or at the end of the text. It is
    // then cut to the paragraph.
    const size_t run = text.RunIndexAt(offset);
    const int runEnd = run + 1 < runs.size() ? runs[run + 1].Start : text.Length();
    *startOffset = std::max(runs[run].Start, text.ParagraphStart(paragraph));
    *endOffset = std::min(runEnd, std::min(text.ParagraphEnd(paragraph) + 1, text.Length()));

    const TextStyle& style = text.Style(runs[run].Style);
    QMap<QString, QString> shown;
    QString family = view.font().family();
    // The backslash is escaped first, so the backslashes added for the other characters are not
    // doubled: A,B becomes A\,B.
    for (const QChar special : {u'\\', u':', u',', u'=', u';', u'"'}) {
        family.replace(special, QString(u'\\') + special);
    }
    shown[u"font-family"_qs] = u'"' + family + u'"';
    // A height of 0 or less means the style gives none, and the box's default is used.
    const int twips = style.Height > 0 ? style.Height : RichBox::DefaultTwips();
    shown[u"font-size"_qs] = QString::number(double(twips) / TwipsPerPoint) + u"pt"_qs;
    shown[u"font-weight"_qs] = (style.Effects & Cfe::Bold) != 0 ? u"bold"_qs : u"normal"_qs;
    shown[u"font-style"_qs] = (style.Effects & Cfe::Italic) != 0 ? u"italic"_qs : u"normal"_qs;
    // A link is shown underlined; so it is told.
    shown[u"text-underline-style"_qs] = (style.Effects & Cfe::Underline) != 0 || style.Link >= 0 ? u"solid"_qs : u"none"_qs;
    shown[u"text-line-through-type"_qs] = (style.Effects & Cfe::StrikeOut) != 0 ? u"single"_qs : u"none"_qs;
    // The colour as given, not the tone the theme shows it in.
    shown[u"color"_qs] = Rgb(style.Ink >= 0 ? uint32_t(style.Ink) : view.box.fore);
    shown[u"background-color"_qs] = Rgb(view.box.back);
    switch (text.Alignment(paragraph)) {
    case Pfa::Right:
        shown[u"text-align"_qs] = u"right"_qs;
        break;
    case Pfa::Center:
        shown[u"text-align"_qs] = u"center"_qs;
        break;
    case Pfa::Justify:
        shown[u"text-align"_qs] = u"justify"_qs;
        break;
    default:
        shown[u"text-align"_qs] = u"left"_qs;
        break;
    }
    QString result;
    // QMap keeps its keys sorted, so the attributes always come in the same order.
    for (auto it = shown.cbegin(); it != shown.cend(); ++it) {
        result += it.key() + u':' + it.value() + u';';
    }
    return result;
}

void RichAccess::deleteText(int startOffset, int endOffset) {
    RichView& view = View();
    if (view.box.ReadOnly()) {
        return;
    }
    const int length = characterCount();
    // Offsets are clamped as in text(), so a range outside the text removes only the part that is
    // inside it.
    const int start = std::clamp(Resolved(startOffset), 0, length);
    const int end = std::clamp(Resolved(endOffset), start, length);
    view.box.Remove(start, end);
    // Scrolls the view to wherever the caret is after the removal.
    view.FollowCaret();
}

void RichAccess::insertText(int offset, const QString& text) {
    replaceText(offset, offset, text);
}

void RichAccess::replaceText(int startOffset, int endOffset, const QString& text) {
    RichView& view = View();
    if (view.box.ReadOnly()) {
        return;
    }
    const int length = characterCount();
    const int start = std::clamp(Resolved(startOffset), 0, length);
    const int end = std::clamp(Resolved(endOffset), start, length);
    // A text that normalises to nothing is a plain removal of the range.
    if (RichText::Normalised(text).isEmpty()) {
        view.box.Remove(start, end);
        view.FollowCaret();
        return;
    }
    // Selecting the range first makes InsertPlain replace it.
    view.SetSelection(start, end);
    // As a paste: one undoable edit in the style typed there, cut to what the box has room for.
    view.box.InsertPlain(text);
}

} // namespace Tessarine::Win::Native
