// A sheet owns the keyboard and the pointer while it is open: keys typed after it opens reach the
// sheet and not the README box or a field under it, Esc reaches the sheet from its own fields, the
// keyboard goes back to the README box when the sheet closes, and clicks land on what the screen
// shows where they fall, also right after a sheet opened, closed or changed its height. Input goes
// in through the window system's own delivery, as from the user's hands.
#include "win/app/AlertSheet.h"
#include "win/app/ContactsSheet.h"
#include "win/app/KeyNoticeSheet.h"
#include "win/app/KeySheet.h"
#include "win/app/LabelEditor.h"
#include "win/app/LinkSheet.h"
#include "win/app/MakeLinkSheet.h"
#include "win/app/QuestionSheet.h"
#include "win/app/Readme.h"
#include "win/app/SendSheet.h"
#include "win/app/SheetScript.h"
#include "win/app/SheetWindowSupport.h"
#include "win/native/ClipboardSupport.h"
#include "win/native/TextField.h"

#include "app/library/LibraryTestSupport.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QElapsedTimer>
#include <QTest>
#include <QAbstractScrollArea>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Tessarine::Win::App {
namespace {

using Testing::EndlessStamp;
using Testing::QuickStamp;
using Testing::RunScript;
using Testing::Step;

class SheetInputTest : public testing::Test {
protected:
    void Make(const StampParams& stamp = QuickStamp) {
        user = std::make_unique<Testing::WindowedHome>(folder.Path(), ".alice" + std::to_string(++homes), stamp);
        ASSERT_TRUE(Testing::ShowAndDraw(user->window, 1000, 700));
        user->window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&user->window));
        ASSERT_TRUE(user->Settle());
    }
    MainWindow& Window() { return user->window; }
    Native::RichBox& Box() { return Window().ReadmeBox(); }
    QAbstractScrollArea& Edit() { return *qobject_cast<QAbstractScrollArea*>(Box().Widget()); }
    // The middle of the README box's character at the position, in the window's DIPs.
    QPointF CharacterAt(int position) {
        const QRect a = Box().CaretRect(position);
        const QRect b = Box().CaretRect(position + 1);
        return Edit().viewport()->mapTo(&Window(), QPoint((a.left() + b.left()) / 2, a.center().y()));
    }
    // A disk in hand whose README holds the text, with the keyboard in the README box after a click
    // into its text.
    void HoldReadme(const std::u16string& text) {
        const std::string id = Library::IdHex(*user->library.NewDisk());
        user->library.Edit(id, [&](Disk& disk) { disk.Volume().SetReadmeText(text); });
        Window().TakeIntoHand(id);
        ASSERT_TRUE(Testing::WaitUntil([&] { return Window().HeldId() == id && Box().Widget()->isVisible(); }));
        ASSERT_TRUE(user->Settle());
        user->RealClick(CharacterAt(1));
        ASSERT_TRUE(Testing::WaitUntil([&] { return Box().Widget()->hasFocus(); }));
    }
    // The target of the frame on screen whose tip is this.
    std::shared_ptr<const Ui::Ui::Target> TargetWithTip(const QString& tip) {
        for (double y = 0; y < Window().height(); y += 2) {
            for (double x = 0; x < Window().width(); x += 2) {
                const auto target = Window().GetUi().TargetAt(QPointF(x, y));
                if (target && target->Tip == tip) {
                    return target;
                }
            }
        }
        return nullptr;
    }

    Testing::TemporaryFolder folder;
    std::unique_ptr<Testing::WindowedHome> user;
    int homes = 0;
    const KeyPair bo = Testing::SomeKey(21);
};

TEST_F(SheetInputTest, KeysTypedAfterASheetOpensOverTheReadmeGoToTheSheet) {
    const std::u16string text = u"Hello there, see the map";
    enum class How { Alert, LinkClicked, MakeLink };
    for (const How how : {How::Alert, How::LinkClicked, How::MakeLink}) {
        SCOPED_TRACE(int(how));
        Make();
        HoldReadme(text);
        const QString before = Box().GetText();
        switch (how) {
        case How::Alert:
            // An alert comes without a click, as a failed save does; Enter closes it at once.
            Window().ShowAlert(u"The README does not fit on the disk."_qs);
            user->RealKey(Qt::Key_Return);
            EXPECT_EQ(Window().OpenedSheet(), nullptr) << "Enter reached the alert";
            break;
        case How::LinkClicked: {
            Box().Select(21, 24);
            ASSERT_TRUE(Window().GetReadme().SetLink(u"https://example.org/map"_qs));
            user->Settle();
            user->RealClick(CharacterAt(22));
            ASSERT_TRUE(Testing::WaitUntil(
                [&] { return std::dynamic_pointer_cast<LinkSheet>(Window().OpenedSheet()) != nullptr; }));
            user->RealType(u"zz"_qs);
            user->RealKey(Qt::Key_Return);
            EXPECT_NE(Window().OpenedSheet(), nullptr) << "Enter does nothing in the link sheet";
            user->RealKey(Qt::Key_Escape);
            EXPECT_EQ(Window().OpenedSheet(), nullptr) << "Esc reached the link sheet";
            break;
        }
        case How::MakeLink: {
            Box().Select(0, 5);
            user->Settle();
            const auto button = TargetWithTip(u"Make the selection a link"_qs);
            ASSERT_NE(button, nullptr);
            user->RealClick(button->Area.center());
            ASSERT_TRUE(std::dynamic_pointer_cast<MakeLinkSheet>(Window().OpenedSheet()));
            // Typed at once, before the sheet's first frame.
            user->RealType(u"https://example.org"_qs);
            user->RealKey(Qt::Key_Return);
            EXPECT_EQ(Window().OpenedSheet(), nullptr) << "Enter reached the sheet";
            EXPECT_EQ(Window().GetReadme().LinkAt(2), std::optional(u"https://example.org"_qs));
            break;
        }
        }
        EXPECT_EQ(Box().GetText(), before) << "nothing was typed into the README under the sheet";

        // With the sheet gone the keyboard is back in the README box, which shows again.
        ASSERT_TRUE(user->Settle());
        EXPECT_TRUE(Box().Widget()->isVisible());
        EXPECT_TRUE(Testing::WaitUntil([&] { return Box().Widget()->hasFocus(); }, 2000));
        user->RealKey(Qt::Key_End, Qt::ControlModifier);
        user->RealType(u"q"_qs);
        EXPECT_EQ(Box().GetText(), before + u"q"_qs) << "typing goes on in the README";
        user.reset();
    }
}

// Typing in the README, the user opens Contacts from the toolbar, closes it with Esc or with its
// Done button, and types on: the keys go on into the README, as after any editor's toolbar button.
TEST_F(SheetInputTest, ASheetOpenedFromTheToolbarGivesTheKeysBackToTheReadme) {
    enum class Close { Escape, Done };
    for (const Close how : {Close::Escape, Close::Done}) {
        SCOPED_TRACE(int(how));
        Make();
        HoldReadme(u"Hello there");
        const QString before = Box().GetText();
        ASSERT_TRUE(user->ClickDrawn(u"Contacts"_qs));
        ASSERT_TRUE(std::dynamic_pointer_cast<ContactsSheet>(Window().OpenedSheet()));
        user->RealType(u"zz"_qs);
        if (how == Close::Escape) {
            user->RealKey(Qt::Key_Escape);
        } else {
            ASSERT_TRUE(user->Settle());
            ASSERT_TRUE(user->ClickDrawn(u"Done"_qs));
        }
        EXPECT_EQ(Window().OpenedSheet(), nullptr);
        EXPECT_EQ(Box().GetText(), before) << "nothing was typed into the README under the sheet";
        ASSERT_TRUE(user->Settle());
        EXPECT_TRUE(Testing::WaitUntil([&] { return Box().Widget()->hasFocus(); }, 2000));
        user->RealKey(Qt::Key_End, Qt::ControlModifier);
        user->RealType(u"q"_qs);
        EXPECT_EQ(Box().GetText(), before + u"q"_qs) << "typing goes on in the README";
        user.reset();
    }
}

TEST_F(SheetInputTest, EscInASheetsFieldReachesTheSheet) {
    // The first page of the key notice and the Use Your Key page with the field in use.
    Make();
    Window().OpenSheet(std::make_shared<KeyNoticeSheet>(Window()));
    const auto notice = std::dynamic_pointer_cast<KeyNoticeSheet>(Window().OpenedSheet());
    ASSERT_TRUE(user->Settle());
    ASSERT_TRUE(user->ClickDrawn(u"I Already Have a Key\u2026"_qs));
    ASSERT_TRUE(notice->UseKeyPage);
    ASSERT_TRUE(Testing::WaitUntil([&] { return notice->SecretField->Widget()->hasFocus(); }));
    user->RealType(u"vimble"_qs);
    user->RealKey(Qt::Key_Escape);
    EXPECT_FALSE(notice->UseKeyPage) << "Esc goes back to the first page";
    EXPECT_EQ(Window().OpenedSheet(), notice);
    user->Settle();
    user->RealKey(Qt::Key_Escape);
    EXPECT_EQ(Window().OpenedSheet(), nullptr) << "Esc on the first page finishes";
    user.reset();

    // Contacts, right after a contact was added with Enter in its field.
    Make();
    ASSERT_TRUE(user->ClickDrawn(u"Contacts"_qs));
    const auto contacts = std::dynamic_pointer_cast<ContactsSheet>(Window().OpenedSheet());
    ASSERT_NE(contacts, nullptr);
    ASSERT_TRUE(user->Settle());
    user->RealClick(QRectF(contacts->KeyField.Widget()->geometry()).center());
    user->RealType(QString::fromStdString(bo.Public().ToString()));
    user->RealClick(QRectF(contacts->NameField.Widget()->geometry()).center());
    user->RealType(u"Bo"_qs);
    user->RealKey(Qt::Key_Return);
    EXPECT_EQ(user->library.Contacts().count("Bo"), 1u) << "Enter in the field added the contact";
    user->RealKey(Qt::Key_Escape);
    EXPECT_EQ(Window().OpenedSheet(), nullptr) << "Esc closed the sheet";
}

// Tab and Shift+Tab, typed as the user types them, go round the open sheet's fields in the order
// they stand on the card, both ways, and type nothing; from the window they go to the first (or the
// last) field; a sheet without fields keeps them from the README box under it.
TEST_F(SheetInputTest, TabAndShiftTabGoRoundTheOpenSheetsFields) {
    using Fields = std::vector<Native::TextField*>;
    struct Case {
        const char* rule;
        // Opens the sheet and gives its fields in the order the card shows them.
        std::function<Fields(MainWindow&)> open;
    };
    const Case cases[] = {
        {"Contacts: the key above the name",
         [](MainWindow& window) {
             window.OpenContactsSheet();
             auto sheet = std::dynamic_pointer_cast<ContactsSheet>(window.OpenedSheet());
             return Fields{&sheet->KeyField, &sheet->NameField};
         }},
        {"Send: its one field",
         [](MainWindow& window) {
             window.SendHeldDisk();
             auto sheet = std::dynamic_pointer_cast<SendSheet>(window.OpenedSheet());
             return Fields{&sheet->KeyField};
         }},
        {"the label editor's three rows",
         [](MainWindow& window) {
             window.EditLabel();
             auto sheet = std::dynamic_pointer_cast<LabelEditor>(window.OpenedSheet());
             return Fields{&sheet->FrontField, &sheet->BackFlapField, &sheet->TopEdgeField};
         }},
        {"the key sheet has no field",
         [](MainWindow& window) {
             window.OpenKeySheet();
             return Fields{};
         }},
        {"the first-run notice's page for a key the user has",
         [](MainWindow& window) {
             window.OpenSheet(std::make_shared<KeyNoticeSheet>(window));
             auto sheet = std::dynamic_pointer_cast<KeyNoticeSheet>(window.OpenedSheet());
             sheet->ShowUseKey();
             return Fields{sheet->SecretField};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Make();
        // The README box has the keyboard when the sheet opens.
        HoldReadme(u"Hello there");
        const QString readme = Box().GetText();
        const Fields fields = c.open(Window());
        ASSERT_NE(Window().OpenedSheet(), nullptr);
        ASSERT_TRUE(user->Settle());
        const auto n = int(fields.size());
        const auto focusedField = [&]() -> int {
            for (int i = 0; i < n; ++i) {
                if (fields[size_t(i)]->Widget()->hasFocus()) {
                    return i;
                }
            }
            return -1;
        };
        // Forward from the window: the first field, then round again to it; one letter typed in each.
        for (int step = 0; step <= n; ++step) {
            user->RealKey(Qt::Key_Tab);
            EXPECT_EQ(focusedField(), n == 0 ? -1 : step % n) << "Tab " << step + 1;
            user->RealType(QString(QChar(u'b' + step)));
        }
        // Backward: each Shift+Tab one field back, round from the first to the last.
        for (int step = 0; step <= n; ++step) {
            user->RealKey(Qt::Key_Backtab, Qt::ShiftModifier);
            EXPECT_EQ(focusedField(), n == 0 ? -1 : ((-(step + 1)) % n + n) % n) << "Shift+Tab " << step + 1;
        }
        for (Native::TextField* field : fields) {
            EXPECT_FALSE(field->GetText().contains(u'\t'));
            EXPECT_EQ(field->GetText().size(), 1) << "each Tab selects the field's text, which the letter replaced";
        }
        if (n > 0) {
            // The first field got the first letter and, round again, the last.
            EXPECT_EQ(fields.front()->GetText(), QString(QChar(u'b' + n)));
        }
        EXPECT_EQ(Box().GetText(), readme) << "nothing reached the README under the sheet";
        user->RealKey(Qt::Key_Escape);
        user.reset();
    }
}

TEST_F(SheetInputTest, TheFirstClickAfterASheetOpensOrClosesLandsWhereTheScreenShowsIt) {
    // Closed with Esc, then a toolbar button.
    Make();
    ASSERT_TRUE(user->ClickDrawn(u"Contacts"_qs));
    ASSERT_TRUE(std::dynamic_pointer_cast<ContactsSheet>(Window().OpenedSheet()));
    ASSERT_TRUE(user->Settle());
    user->RealKey(Qt::Key_Escape);
    ASSERT_EQ(Window().OpenedSheet(), nullptr);
    ASSERT_TRUE(user->Settle());
    ASSERT_TRUE(user->ClickDrawn(u"Your Key"_qs));
    EXPECT_TRUE(std::dynamic_pointer_cast<KeySheet>(Window().OpenedSheet())) << "the click on Your Key counted";
    user.reset();

    // Opened without a click, then its own button.
    Make();
    Window().ShowAlert(u"There is no room left on the disk."_qs);
    ASSERT_TRUE(user->Settle());
    ASSERT_TRUE(user->ClickDrawn(u"OK"_qs));
    EXPECT_EQ(Window().OpenedSheet(), nullptr) << "the click on OK counted";
}

// A paste into the README box or a sheet's field, by the keys or the context menu, waits for a
// clipboard owner that never sends its text about three seconds in all, then says that nothing was
// pasted: over the README in an alert, over a sheet in a message after which the sheet comes back
// as it stood.
TEST_F(SheetInputTest, APasteTheClipboardsOwnerLeavesUnansweredGivesUpAndSaysSo) {
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        GTEST_SKIP() << "needs an X server";
    }
    const QString unanswered = QString::fromUtf8(Native::Clipboard::UnansweredPaste);
    Make();
    HoldReadme(u"Hello");
    Win::Testing::OtherOwner owner;
    ASSERT_TRUE(owner.Offer(Win::Testing::NeverSendsText()));
    // The context menu of whatever lies at the point, opened with the right button, and its Paste.
    const auto pasteFromMenu = [&](QPointF at) {
        QTest::mouseClick(Window().windowHandle(), Qt::RightButton, Qt::NoModifier, at.toPoint());
        QMenu* menu = nullptr;
        ASSERT_TRUE(Testing::WaitUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->isVisible();
        }));
        QAction* paste = menu->findChild<QAction*>(u"edit-paste"_qs);
        ASSERT_NE(paste, nullptr);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(paste).center());
    };

    struct Route {
        const char* what;
        std::function<void()> paste;
    };
    const Route readmeRoutes[] = {
        {"Ctrl+V in the README", [&] { user->RealKey(Qt::Key_V, Qt::ControlModifier); }},
        {"the README's menu", [&] { pasteFromMenu(CharacterAt(1)); }},
    };
    for (const Route& route : readmeRoutes) {
        SCOPED_TRACE(route.what);
        QElapsedTimer clock;
        clock.start();
        route.paste();
        EXPECT_LT(clock.elapsed(), 5000) << "about three seconds, with room for a busy machine";
        EXPECT_EQ(Box().GetText(), u"Hello"_qs);
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(Window().OpenedSheet());
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->Message, unanswered);
        ASSERT_TRUE(user->Settle());
        ASSERT_TRUE(user->ClickDrawn(u"OK"_qs));
        ASSERT_TRUE(Testing::WaitUntil([&] { return Box().Widget()->hasFocus(); }));
    }

    ASSERT_TRUE(user->ClickDrawn(u"Contacts"_qs));
    const auto contacts = std::dynamic_pointer_cast<ContactsSheet>(Window().OpenedSheet());
    ASSERT_NE(contacts, nullptr);
    ASSERT_TRUE(user->Settle());
    const QPointF field = QRectF(contacts->NameField.Widget()->geometry()).center();
    user->RealClick(field);
    user->RealType(u"Bo"_qs);
    const Route fieldRoutes[] = {
        {"Ctrl+V in a field", [&] { user->RealKey(Qt::Key_V, Qt::ControlModifier); }},
        {"a field's menu", [&] { pasteFromMenu(field); }},
    };
    for (const Route& route : fieldRoutes) {
        SCOPED_TRACE(route.what);
        QElapsedTimer clock;
        clock.start();
        route.paste();
        EXPECT_LT(clock.elapsed(), 5000) << "about three seconds, with room for a busy machine";
        const auto told = std::dynamic_pointer_cast<QuestionSheet>(Window().OpenedSheet());
        ASSERT_NE(told, nullptr);
        EXPECT_EQ(told->Text, unanswered);
        ASSERT_TRUE(user->Settle());
        ASSERT_TRUE(user->ClickDrawn(u"OK"_qs));
        EXPECT_EQ(Window().OpenedSheet(), contacts) << "the sheet comes back";
        EXPECT_EQ(contacts->NameField.GetText(), u"Bo"_qs) << "with what was typed";
        ASSERT_TRUE(user->Settle());
        user->RealClick(field);
    }
}

TEST_F(SheetInputTest, AfterAStoppedSendTheVisibleSendButtonSendsSealed) {
    Make(EndlessStamp);
    user->library.AddContact("Bo", bo.Public());
    user->NewDiskInHand();
    std::shared_ptr<SendSheet> sheet;
    const auto settled = [&] { return !Window().Dirty() && user->Drawn(u"Send\u2026"_qs).has_value(); };
    // The case at rest draws no frames of its own, so that the frames after the stop are only
    // those the sheet asks for.
    uint64_t frames = 0;
    QElapsedTimer still;
    still.start();
    const auto atRest = [&] {
        if (Window().FrameCount() != frames) {
            frames = Window().FrameCount();
            still.restart();
        }
        return still.elapsed() > 400;
    };
    RunScript(
        Window(),
        {
            {[&] { ASSERT_TRUE(user->ClickDrawn(u"Send"_qs)); },
             [&] { return std::dynamic_pointer_cast<SendSheet>(Window().OpenedSheet()) && settled() && atRest(); },
             "the send sheet"},
            {[&] {
                 sheet = std::dynamic_pointer_cast<SendSheet>(Window().OpenedSheet());
                 ASSERT_TRUE(user->ClickDrawn(u"Send\u2026"_qs));
             },
             [&] { return sheet->Preparing() && sheet->Tries->load() > 0; }, "preparing"},
            {[&] { user->RealKey(Qt::Key_Escape); }, [&] { return !sheet->Preparing() && settled(); },
             "the options again"},
            {[&] {
                 ASSERT_TRUE(sheet->Sealed);
                 ASSERT_TRUE(user->ClickDrawn(u"Send\u2026"_qs));
                 EXPECT_TRUE(sheet->Sealed) << "the click did not untick the seal";
                 EXPECT_TRUE(sheet->Preparing()) << "the click on Send… sends";
                 sheet->Stop();
             },
             [&] { return !sheet->Preparing(); }, "the stop"},
        },
        8000);
    EXPECT_FALSE(user->Drawn(u"Anyone who gets hold of the file can read the disk."_qs));
}

} // namespace
} // namespace Tessarine::Win::App
