/*
 * Tests the native menu and message box helpers by driving their real popups. A menu is built from
 * a list of items where "-" becomes a separator. A choice comes back as its 1-based position with
 * separators counted, and as 0 for a separator, a disabled item, no action or a dismissal.
 * ShowMenu and ShowMessage block in their own event loop, so each case first arms WhenShown. Its
 * timer then fires inside that loop and clicks, or presses Escape on, whatever popup or modal box
 * is active.
 */
#include "win/native/Menus.h"
#include "win/native/Messages.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace Tessarine::Win::Native {
namespace {

// Runs `inside` once the next popup or modal box is up (it runs in that loop).
void WhenShown(std::function<void()> inside) {
    // The timer has no parent and polls every 10 ms; it deletes itself through deleteLater once it
    // has run inside.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, inside] {
        // Ticks that come before the popup or box is up do nothing, which is what lets the arming
        // happen before the blocking call.
        if (QApplication::activePopupWidget() == nullptr && QApplication::activeModalWidget() == nullptr) {
            return;
        }
        // Stopped before inside runs, so a later tick cannot act on the same popup a second time.
        timer->stop();
        timer->deleteLater();
        inside();
    });
    timer->start(10);
}

TEST(Menus, MenuPositionsCountSeparators) {
    const std::vector<Menus::MenuItem> items = {{u"Copy Key"_qs}, {u"-"_qs}, {u"Remove"_qs}, {u"Nothing"_qs, false}};
    const auto menu = Menus::BuildMenu(nullptr, items);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[3]->isEnabled()) << "an item without an action is greyed";
    struct Case {
        const QAction* chosen;
        int position;
    };
    // Remove is position 3 because the separator counts; the separator, the disabled item and a
    // null action all give 0.
    for (const Case& c : {Case{actions[0], 1}, Case{actions[2], 3}, Case{actions[1], 0}, Case{actions[3], 0},
                          Case{nullptr, 0}}) {
        EXPECT_EQ(Menus::PositionOf(*menu, c.chosen), c.position);
    }
}

TEST(Menus, ShowMenuReturnsTheChoiceOrZero) {
    const std::vector<Menus::MenuItem> items = {{u"Small"_qs}, {u"-"_qs}, {u"Large"_qs}};
    struct Case {
        const char* choice; // null: dismiss
        int result;
    };
    for (const Case& c : {Case{"Large", 3}, Case{"Small", 1}, Case{nullptr, 0}}) {
        WhenShown([&c] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            if (c.choice == nullptr) {
                // Escape dismisses the menu, and ShowMenu then returns 0.
                QTest::keyClick(menu, Qt::Key_Escape);
                return;
            }
            for (QAction* action : menu->actions()) {
                if (action->text() == QString::fromUtf8(c.choice)) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    return;
                }
            }
        });
        EXPECT_EQ(Menus::ShowMenu(nullptr, QPoint(100, 100), items), c.result) << (c.choice ? c.choice : "dismissed");
    }
}

TEST(Messages, MessageBoxesAreTitledAndAnswer) {
    struct Case {
        Messages::MessageKind kind;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press; // NoButton: close with Esc
        Messages::MessageResult result;
    };
    using K = Messages::MessageKind;
    using R = Messages::MessageResult;
    // Escape (NoButton) on a Yes/No box answers No, while on a Yes/No/Cancel box it answers
    // Cancel.
    const Case cases[] = {
        {K::Error, QMessageBox::Ok, QMessageBox::Ok, R::Ok},
        {K::Information, QMessageBox::Ok, QMessageBox::Ok, R::Ok},
        {K::YesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, R::Yes},
        {K::YesNo, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton, R::No},
        {K::YesNoCancel, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No, R::No},
        {K::YesNoCancel, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::NoButton, R::Cancel},
    };
    for (const Case& c : cases) {
        QString title;
        QString text;
        QMessageBox::StandardButtons shown;
        // title, text and shown are filled inside ShowMessage's loop, before it returns, so the
        // checks after it see them.
        WhenShown([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            text = box->text();
            shown = box->standardButtons();
            if (c.press == QMessageBox::NoButton) {
                QTest::keyClick(box, Qt::Key_Escape);
            } else {
                box->button(c.press)->click();
            }
        });
        EXPECT_EQ(Messages::ShowMessage(nullptr, u"Write the words you typed on the label?"_qs, c.kind), c.result);
        EXPECT_EQ(title, u"Tessarine"_qs);
        EXPECT_EQ(text, u"Write the words you typed on the label?"_qs);
        EXPECT_EQ(shown, c.buttons);
    }
}

} // namespace
} // namespace Tessarine::Win::Native
