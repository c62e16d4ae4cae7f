#pragma once
// The README box as the user sees and uses it: the lines in view drawn from the box's layout, the
// caret and the selection, the scroll bar, and the keys, clicks and input methods that edit the
// text through the box. Every key it receives stays with it, as a focused native control keeps its
// keys from the window; drops are left to the window underneath.
//
// What the view shows is held by a position, the start of the piece of text at its top, and an
// offset into that piece: text measured or edited above the view does not move what is in it.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QPointF>

#include <optional>

namespace Tessarine::Win::Native {

class RichBox;

class RichView : public QAbstractScrollArea {
public:
    // Space between the field's edges and the text, DIPs.
    static constexpr int SideMargin = 6;
    static constexpr int TopMargin = 4;
    static constexpr int BottomMargin = 4;

    RichView(RichBox& box, QWidget* parent);

    int Position() const { return position; }
    int Anchor() const { return anchor; }
    // Moves the caret to the position, the anchor too unless keepAnchor; the view follows the
    // caret when asked.
    void SetSelection(int newAnchor, int newPosition, bool follow = false);
    // The text changed: from the position, `removed` characters became `added`; `taken` holds the
    // removed text where the box has it at hand. With `sameText` only styles or alignment changed:
    // the caret, the selection and the view stay where they are.
    void TextChanged(int at, int removed, int added, const QString* taken = nullptr, bool sameText = false);
    // New contents: caret and view at the start.
    void Restart();
    // The look of the text changed (colours, font): it is drawn anew.
    void Relayout();
    // The caret's rectangle in viewport coordinates.
    QRect CaretRect(int at);
    // Scrolls so that the caret is in view.
    void FollowCaret();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    friend class RichAccess;

    // Tells assistive technology of a move of the caret or a change of the selection.
    void Announce(int oldAnchor, int oldPosition);
    // Where the text's top left stands in the viewport, and the text's y at the viewport's top.
    QPointF Origin();
    qreal ViewTop();
    // Holds the view at the text's y, within the text.
    void ScrollTo(qreal top);
    // Holds the view at the text's y as it is.
    void HoldAt(qreal top);
    void UpdateScrollBar();
    void Measure();
    void ShowCaret();
    void SelectionChangedByUser();
    int PositionAt(QPointF viewportPoint);
    // The linked character under a viewport point, if any.
    std::optional<int> LinkAt(QPointF viewportPoint);
    bool Move(QKeyEvent& event);
    bool ToggleFromKey(const QKeyEvent& event);
    void Copy();
    void DeleteBackward(bool word);
    void DeleteForward(bool word);
    void SelectWord(int at);
    void SelectParagraph(int at);
    void ExtendByMouse(QPointF viewportPoint);

    RichBox& box;
    int position = 0;
    int anchor = 0;
    // The x the caret keeps across lines of different lengths while it moves up and down.
    std::optional<qreal> wantedX;
    int topPosition = 0;
    qreal topOffset = -TopMargin;
    bool settingScrollBar = false;
    bool scrollBarAgain = false;
    bool caretOn = true;
    QBasicTimer blinkTimer;
    QBasicTimer measureTimer;
    // Draws the rest of a view the last frame drew in part.
    QBasicTimer restTimer;
    QBasicTimer dragTimer;
    bool pressedOnLink = false;
    bool selectingByMouse = false;
    // A double click selects a word; a click soon after it, the paragraph.
    QElapsedTimer sinceDoubleClick;
    QPointF lastMouse;
    int wordAnchorStart = -1;
    int wordAnchorEnd = -1;
    int preeditLength = 0;
};

} // namespace Tessarine::Win::Native
