#pragma once
// The window services that the main window and the sheets call: popup menus, message boxes and
// the placement of native child controls.

#include <QRectF>
#include <QString>

#include <memory>
#include <span>

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace Tessarine::Win::Native::User32 {

// One entry of a popup menu. The label "-" makes a separator; an item without an action is
// shown greyed and cannot be chosen.
struct MenuItem {
    QString Label;
    bool HasAction = true;
};

// Shows a popup menu with its top-left corner at a point in screen coordinates and waits until
// it closes. Returns the 1-based position of the chosen item in the list (separators count), or
// 0 when the menu was dismissed.
int ShowMenu(QWidget* owner, const QPoint& screenPoint, std::span<const MenuItem> items);

// The menu that ShowMenu shows, in the owner's colours, and the position of one of its actions;
// apart so that a menu can be inspected without running it.
std::unique_ptr<QMenu> BuildMenu(QWidget* owner, std::span<const MenuItem> items);
int PositionOf(const QMenu& menu, const QAction* chosen);

// Pops a control's standard context menu up at a point on the screen, in the control's colours,
// as BuildMenu gives a menu its owner's; the menu deletes itself once closed. Nothing for no menu.
void PopUpContextMenu(QWidget& control, QMenu* menu, const QPoint& screenPoint);

enum class MessageKind { Error, Information, YesNo, YesNoCancel };
enum class MessageResult { Ok, Yes, No, Cancel };

// A modal message box titled "Tessarine". YesNo and YesNoCancel ask with the question icon; closing
// the box without choosing gives No for YesNo and Cancel for YesNoCancel.
MessageResult ShowMessage(QWidget* owner, const QString& text, MessageKind kind);

// Places a child control at a rectangle in DIPs: every value truncated toward zero, width and
// height at least 1; then shows or hides it. A hidden control still moves, so it reappears
// where the last frame put it.
void Place(QWidget& control, const QRectF& dips, bool visible);

} // namespace Tessarine::Win::Native::User32
