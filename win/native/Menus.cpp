#include "win/native/Menus.h"

#include <QMenu>
#include <QPalette>
#include <QPoint>
#include <QWidget>

#include <algorithm>

namespace Tessarine::Win::Native::Menus {

namespace {

// The colours a widget shows, every role of them its own: a widget's palette names only the roles
// set on it, and a popup, being a window, would take the others from the desktop's palette.
QPalette ShownColours(const QWidget& widget) {
    QPalette colours = widget.palette();
    colours.setResolveMask(~QPalette::ResolveMask(0));
    return colours;
}

} // namespace

std::unique_ptr<QMenu> BuildMenu(QWidget* owner, std::span<const MenuItem> items) {
    auto menu = std::make_unique<QMenu>(owner);
    // A popup is a window of its own, which takes no colours from its owner unless given them:
    // it wears the owner's, so that it follows the program's theme rather than the desktop's.
    if (owner != nullptr) {
        menu->setPalette(ShownColours(*owner));
    }
    for (const MenuItem& item : items) {
        // Separators are actions too, so the menu's action list keeps the caller's positions.
        if (item.Label == QStringLiteral("-")) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.Label);
        action->setEnabled(item.HasAction);
    }
    return menu;
}

int PositionOf(const QMenu& menu, const QAction* chosen) {
    if (chosen == nullptr || chosen->isSeparator() || !chosen->isEnabled()) {
        return 0;
    }
    const QList<QAction*> actions = menu.actions();
    const auto found = std::find(actions.begin(), actions.end(), chosen);
    return found == actions.end() ? 0 : static_cast<int>(found - actions.begin()) + 1;
}

void PopUpContextMenu(QWidget& control, QMenu* menu, const QPoint& screenPoint) {
    if (menu == nullptr) {
        return;
    }
    menu->setPalette(ShownColours(control));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(screenPoint);
}

int ShowMenu(QWidget* owner, const QPoint& screenPoint, std::span<const MenuItem> items) {
    const std::unique_ptr<QMenu> menu = BuildMenu(owner, items);
    return PositionOf(*menu, menu->exec(screenPoint));
}

} // namespace Tessarine::Win::Native::Menus
