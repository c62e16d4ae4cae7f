#pragma once
// The README box as assistive technology sees it (a screen reader over AT-SPI, which Qt bridges
// from QAccessible): an editable multi-line text that can be read by character, word, sentence,
// line and paragraph, whose caret and selection can be read and set, and that can be edited.
//
// Every answer costs what the piece of text it is about costs, never a pass over the whole README:
// ranges come from the box's text, lines from the layout of one piece at most. Edits go through
// the box's own edit path, so undo and the Changed signal see them as they see the user's. Nothing
// here is made while no assistive technology listens.

#include <QAccessibleWidget>

namespace Tessarine::Win::Native {

class RichView;

class RichAccess : public QAccessibleWidget,
                   public QAccessibleTextInterface,
                   public QAccessibleEditableTextInterface {
public:
    // Makes Qt ask this class for the interface of every RichView; once per program is enough.
    static void Install();

    // What the view learnt, told to assistive technology when one listens: from the position,
    // `removed` characters became `added`, and `taken` holds the removed text where it is at hand.
    static void TextChanged(RichView& view, int at, int removed, int added, const QString* taken,
                            bool sameText = false);
    // The caret moved; the selection went from one range to another.
    static void CaretMoved(RichView& view, int position);
    static void SelectionChanged(RichView& view, int start, int end);
    // The box became read-only or editable.
    static void ReadOnlyChanged(RichView& view);

    explicit RichAccess(RichView& view);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessible::State state() const override;
    // The value is the whole text; setting it replaces the text as one edit.
    QString text(QAccessible::Text type) const override;
    void setText(QAccessible::Text type, const QString& text) override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    void deleteText(int startOffset, int endOffset) override;
    void insertText(int offset, const QString& text) override;
    void replaceText(int startOffset, int endOffset, const QString& text) override;

private:
    RichView& View() const;
    // The item of the kind that holds the offset, as (start, end).
    std::pair<int, int> Item(int offset, QAccessible::TextBoundaryType boundaryType) const;
    // The offset an assistive technology means: -2 the caret, -1 the end of the text.
    int Resolved(int offset) const;
    QString Range(int start, int end, int* startOffset, int* endOffset) const;
};

} // namespace Tessarine::Win::Native
