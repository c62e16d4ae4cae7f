/*
 * Checks the colour and font helpers, then the menu and message-box helpers as a user would drive
 * them. ShowMenu and ShowMessage block in their own event loops, so WhenShown arms a polling timer
 * beforehand. That timer acts inside the popup or box once it appears, by choosing, pressing or
 * dismissing, and records what it saw for the checks made after the call returns.
 */
#include "win/native/User32.h"
#include "win/native/Win32.h"

#include <QAbstractButton>
#include <QFontInfo>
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

// Only the low 24 bits make the colour. 0xFF0A6CD6 and 0x0A6CD6 give the same blue, and 0x80000000
// gives black.
TEST(Win32, RgbDropsTheTopByte) {
    struct Case {
        uint32_t value;
        QColor colour;
    };
    const Case cases[] = {
        {0xFFFFFF, QColor(255, 255, 255)},
        {0x000000, QColor(0, 0, 0)},
        {0x0A6CD6, QColor(0x0A, 0x6C, 0xD6)},
        {0x1E1E20, QColor(0x1E, 0x1E, 0x20)},
        {0xFF0A6CD6, QColor(0x0A, 0x6C, 0xD6)},
        {0x80000000, QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Win32::Rgb(c.value), c.colour) << std::hex << c.value;
    }
}

TEST(Win32, ControlFontIsTheInstalledUiFamilyAt14Dips) {
    // QFontInfo reports the font actually resolved, so this checks what the machine's installed
    // fonts supply, not just the requested family.
    const QFontInfo font(Win32::ControlFont());
    EXPECT_EQ(font.family(), u"Noto Sans"_qs);
    EXPECT_EQ(font.pixelSize(), 14);
    EXPECT_FALSE(font.bold() || font.italic() || font.underline());
}

// Runs `inside` once the next popup or modal box is up (it runs in that loop).
void WhenShown(std::function<void()> inside) {
    // The timer has no parent because it must outlive this function. It deletes itself through
    // deleteLater once it has fired.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, inside] {
        // Polls every 10 ms. While neither a popup nor a modal widget is active, it returns and
        // waits for the next tick.
        if (QApplication::activePopupWidget() == nullptr && QApplication::activeModalWidget() == nullptr) {
            return;
        }
        // Stopped before `inside` runs, so a loop started inside it cannot fire the timer a second
        // time.
        timer->stop();
        timer->deleteLater();
        inside();
    });
    timer->start(10);
}

TEST(User32, MenuPositionsCountSeparators) {
    // "-" becomes a separator, and the item built with false is disabled.
    const std::vector<User32::MenuItem> items = {{u"Copy Key"_qs}, {u"-"_qs}, {u"Remove"_qs}, {u"Nothing"_qs, false}};
    const auto menu = User32::BuildMenu(nullptr, items);
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_FALSE(actions[3]->isEnabled()) << "an item without an action is greyed";
    struct Case {
        const QAction* chosen;
        int position;
    };
    // Positions count from 1 over every item, separators included. "Copy Key" is 1 and "Remove" is
    // 3. The separator, the disabled item and a null choice all give 0.
    for (const Case& c : {Case{actions[0], 1}, Case{actions[2], 3}, Case{actions[1], 0}, Case{actions[3], 0},
                          Case{nullptr, 0}}) {
        EXPECT_EQ(User32::PositionOf(*menu, c.chosen), c.position);
    }
}

TEST(User32, ShowMenuReturnsTheChoiceOrZero) {
    const std::vector<User32::MenuItem> items = {{u"Small"_qs}, {u"-"_qs}, {u"Large"_qs}};
    struct Case {
        const char* choice; // null: dismiss
        int result;
    };
    // "Large" gives 3, not 2, because the separator between the items takes position 2.
    for (const Case& c : {Case{"Large", 3}, Case{"Small", 1}, Case{nullptr, 0}}) {
        // The lambda holds `c` by reference. This works because it runs inside the ShowMenu call
        // below, while `c` is still alive.
        WhenShown([&c] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // A failed ASSERT here returns only from the lambda, not from the test.
            ASSERT_NE(menu, nullptr);
            if (c.choice == nullptr) {
                QTest::keyClick(menu, Qt::Key_Escape);
                return;
            }
            for (QAction* action : menu->actions()) {
                if (action->text() == QString::fromUtf8(c.choice)) {
                    // Clicks the centre of the item's own rectangle in the menu.
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    return;
                }
            }
        });
        EXPECT_EQ(User32::ShowMenu(nullptr, QPoint(100, 100), items), c.result) << (c.choice ? c.choice : "dismissed");
    }
}

TEST(User32, MessageBoxesAreTitledAndAnswer) {
    struct Case {
        User32::MessageKind kind;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton press; // NoButton: close with Esc
        User32::MessageResult result;
    };
    using K = User32::MessageKind;
    using R = User32::MessageResult;
    // Esc answers No for a Yes/No box and Cancel for a Yes/No/Cancel box.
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
        // The title, text and buttons are captured inside the box's loop and compared only after
        // ShowMessage returns.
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
        EXPECT_EQ(User32::ShowMessage(nullptr, u"Write the words you typed on the label?"_qs, c.kind), c.result);
        EXPECT_EQ(title, u"Tessarine"_qs);
        EXPECT_EQ(text, u"Write the words you typed on the label?"_qs);
        // The box must offer exactly the kind's buttons, no more and no fewer.
        EXPECT_EQ(shown, c.buttons);
    }
}

} // namespace
} // namespace Tessarine::Win::Native
