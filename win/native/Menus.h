#pragma once
// Popup menus: the window's own, chosen from a list, and the standard context menus of the text
// controls, both in the colours of what they belong to.

#include <QString>

#include <memory>
#include <span>

class QAction;
class QMenu;
class QPoint;
class QWidget;

namespace Tessarine::Win::Native::Menus {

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

} // namespace Tessarine::Win::Native::Menus
