// The contacts sheet in the real window over a real library: the list and its box, every contact
// reachable through the wheel, the row menu's Copy Key and Remove, the red lines under the fields,
// Add by Enter or button, and Done's three ways.
#include "win/app/ContactsSheet.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/SheetWindowSupport.h"
#include "win/app/WindowSupport.h"
#include "win/native/TextField.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

using Testing::QuickStamp;
namespace fs = std::filesystem;

// Each test gets a fresh temporary home shown in a 1000 by 760 window. Tests that need other
// contents, such as the box and stored-name tests, build their own home inside the test instead.
class ContactsSheetTest : public testing::Test {
protected:
    // The ASSERT in SetUp stops the test when the window cannot be shown and drawn, so no test
    // goes on to measure a window that never laid out.
    void SetUp() override { ASSERT_TRUE(Testing::ShowAndDraw(user.window, 1000, 760)); }

    // Opens the sheet through the toolbar's Contacts button.
    std::shared_ptr<ContactsSheet> Open() {
        // Every toolbar button labelled Contacts is pressed, not only the first. The sheet is then
        // read back from the window instead of being taken from the button.
        for (const ToolbarButton& button : user.window.ToolbarButtons()) {
            if (button.Label == u"Contacts"_qs) {
                EXPECT_TRUE(button.Action) << "the Contacts button does something";
                if (button.Action) {
                    button.Action();
                }
            }
        }
        // The cast yields null both when no sheet opened and when a sheet of another kind is open.
        // The EXPECT reports either case without stopping, so callers still check the result.
        auto sheet = std::dynamic_pointer_cast<ContactsSheet>(user.window.OpenedSheet());
        EXPECT_NE(sheet, nullptr);
        // Frames lets the window lay the new sheet out, so geometry and MoreButtons read right
        // after Open belong to a drawn sheet.
        user.Frames();
        return sheet;
    }
    // The content's top-left corner inside the card.
    QPointF Content() {
        const QRectF card = user.Card();
        return card.topLeft() + QPointF(SheetSlot::Margin, SheetSlot::Margin);
    }
    // A field's top relative to the content's top, in DIPs.
    double FieldTop(const Native::TextField& field) {
        // Frames runs first so that a field moved by text just set is measured at its new place,
        // for example when a red line appears above it.
        user.Frames();
        return field.Widget()->geometry().top() - Content().y();
    }
    // The Add button sits 4 below the name field's row of 36.
    bool AddEnabled(const ContactsSheet& sheet) {
        user.Frames();
        // The probe point lies 6 in from the name field's left and 36 + 4 + 13 = 53 below its top,
        // which is 13 into the Add button. A target there without a Click handler counts as Add
        // being off.
        const QRect name = sheet.NameField.Widget()->geometry();
        const auto target = user.window.GetUi().TargetAt(QPointF(name.left() + 6, name.top() + 36 + 4 + 13));
        return target != nullptr && target->Click != nullptr;
    }
    void PressEnterIn(const Native::TextField& field) {
        // The press goes straight to the field's widget instead of through user.Key. This tests
        // the field's own Return handling, which the SheetEnter case below sets against the
        // window's.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(field.Widget(), &press);
    }
    // Names that sort in the order they are made.
    static std::string Name(int i) { return "Person " + std::string(i < 10 ? "0" : "") + std::to_string(i); }
    void AddContacts(int count) {
        for (int i = 0; i < count; ++i) {
            // Contact i gets the key from seed 60 + i. The tests can then rebuild any contact's
            // expected key, for example Person 11's from seed 71, when checking what Copy Key left
            // on the clipboard.
            user.library.AddContact(Name(i), Testing::SomeKey(uint8_t(60 + i)).Public());
        }
    }

    // The folder is declared before the home, so it is built first and destroyed last and outlives
    // the home that keeps its files there.
    Testing::TemporaryFolder folder;
    Testing::WindowedHome user{folder.Path(), ".alice", QuickStamp};
};

TEST_F(ContactsSheetTest, TheBoxGrowsWithTheContactsUpToSevenRowsAndIsLeftOutWhenThereAreNone) {
    // The key field stands 28 below "Add someone", which follows the heading (34) directly, or the
    // box, its gap of 16 and the separator's 14.
    struct Case {
        int contacts;
        double box;
    };
    // Per the cases, each row adds 30 (38 for one contact, 218 for seven) and the box stops at 220
    // from eight contacts on. With no contacts, -30 cancels the gap and separator, so the key
    // field sits at 34 - 30 + 30 + 28 = 62. With seven it sits at 34 + 218 + 30 + 28 = 310.
    for (const Case c : {Case{0, -30}, Case{1, 38}, Case{7, 218}, Case{8, 220}, Case{12, 220}}) {
        SCOPED_TRACE(c.contacts);
        // Each case has its own folder and home, so the fixture's home adds nothing to the count
        // and no two cases share contacts.
        Testing::TemporaryFolder own;
        Testing::WindowedHome home(own.Path(), ".box", QuickStamp);
        for (int i = 0; i < c.contacts; ++i) {
            home.library.AddContact("P" + std::to_string(i), Testing::SomeKey(uint8_t(60 + i)).Public());
        }
        ASSERT_TRUE(Testing::ShowAndDraw(home.window, 1000, 760));
        home.window.OpenContactsSheet();
        const auto sheet = std::dynamic_pointer_cast<ContactsSheet>(home.window.OpenedSheet());
        ASSERT_NE(sheet, nullptr);
        const QRectF card = home.Card();
        // The key field's top is measured from the content's top inside the card, the same origin
        // the heading's 34 counts from.
        const double top = sheet->KeyField.Widget()->geometry().top() - card.top() - SheetSlot::Margin;
        // Widget geometry is a whole-pixel QRect while the card is a QRectF, so a difference of up
        // to 1 DIP is allowed.
        EXPECT_NEAR(top, 34 + c.box + 30 + 28, 1);
    }
}

TEST_F(ContactsSheetTest, EveryOneOfManyContactsIsReachableByTheWheelAndCopiesItsOwnKey) {
    AddContacts(12);
    const auto sheet = Open();
    ASSERT_NE(sheet, nullptr);
    QString chosenMenu;
    // The stub answers the menu without showing it. It records the offered labels as "label|" each
    // and picks item 1. The expected text below shows item 1 is Copy Key, with the separator
    // second and Remove third, which the Remove test picks as 3.
    user.window.ChooseMenuItem = [&](QPoint, std::span<const Native::Menus::MenuItem> items) {
        chosenMenu.clear();
        for (const auto& item : items) {
            chosenMenu += item.Label + u"|"_qs;
        }
        return 1; // Copy Key
    };
    // Copies a contact's key by clicking its More button where the last frame drew it; false when
    // the button is not where a click reaches it.
    const auto copyByClick = [&](const std::string& name) {
        user.Frames();
        const auto button = sheet->MoreButtons().find(name);
        if (button == sheet->MoreButtons().end()) {
            return false;
        }
        // The clipboard is primed with a marker so only a real copy changes it. chosenMenu is
        // cleared so a click that missed the button leaves it empty. Success needs both to change.
        QGuiApplication::clipboard()->setText(u"before"_qs);
        chosenMenu.clear();
        user.Click(button->second.center());
        return !chosenMenu.isEmpty() && QGuiApplication::clipboard()->text() != u"before"_qs;
    };

    const std::string last = Name(11);
    // With twelve contacts and a box capped at seven rows, Person 11 starts out of reach. This
    // also shows that copyByClick can fail.
    EXPECT_FALSE(copyByClick(last)) << "the twelfth contact is below the box at first";
    // The wheel is aimed 34 below the content's top, past the heading, and 100 into the box.
    const QPointF box = Content() + QPointF(100, 34 + 100);
    int notches = 0;
    // Each failed attempt scrolls down one notch, a delta of -120. The bound of twenty notches
    // makes a wheel that does nothing fail the test instead of hanging it.
    while (!copyByClick(last) && notches < 20) {
        user.window.OnMouseWheel(-120, box);
        ++notches;
    }
    // At least one notch shows scrolling was needed, and fewer than twenty shows it reached the
    // last contact.
    EXPECT_GT(notches, 0);
    EXPECT_LT(notches, 20) << "the wheel brings the last contact into the box";
    EXPECT_EQ(chosenMenu, u"Copy Key|-|Remove|"_qs);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), Testing::SomeKey(uint8_t(60 + 11)).Public().ToString());

    // Every contact, top to bottom, once the wheel brings it in.
    user.window.OnMouseWheel(120 * 50, box);
    // Fifty notches up bring the box back to its top. Because the loop below only scrolls down,
    // contacts are reached in name order, each after at most twenty more notches.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const std::string name = Name(i);
        int turns = 0;
        while (!copyByClick(name) && turns++ < 20) {
            user.window.OnMouseWheel(-120, box);
        }
        // A clipboard left over from the previous contact would hold that contact's key, so each
        // check shows this contact's own key was copied.
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
                  Testing::SomeKey(uint8_t(60 + i)).Public().ToString());
    }
    EXPECT_EQ(user.window.OpenedSheet(), sheet);
    EXPECT_EQ(user.library.Contacts().size(), 12u) << "copying changes nothing";
}

TEST_F(ContactsSheetTest, RemoveTakesEffectAtOnceWithoutAskingAndSaysSo) {
    AddContacts(3);
    const auto sheet = Open();
    ASSERT_NE(sheet, nullptr);
    // Item 3 of the row menu is Remove, and it is chosen with no dialog in between.
    user.window.ChooseMenuItem = [](QPoint, std::span<const Native::Menus::MenuItem>) { return 3; };
    const auto button = sheet->MoreButtons().find(Name(1));
    ASSERT_NE(button, sheet->MoreButtons().end());
    user.Click(button->second.center());
    // The removal shows in the library at once, before any further frame.
    EXPECT_EQ(user.library.Contacts().count(Name(1)), 0u);
    EXPECT_EQ(user.library.Contacts().size(), 2u);
    EXPECT_EQ(sheet->Notice, u"Removed Person 01."_qs);
    EXPECT_FALSE(sheet->NoticeIsError);
    EXPECT_EQ(user.window.OpenedSheet(), sheet) << "no confirmation replaced the sheet";
    // The removed contact's row and its More button disappear only after the next frame.
    user.Frames();
    EXPECT_EQ(sheet->MoreButtons().count(Name(1)), 0u);

    // A dismissed menu does nothing.
    user.window.ChooseMenuItem = [](QPoint, std::span<const Native::Menus::MenuItem>) { return 0; };
    // A stub returning 0 stands for a menu closed without a choice.
    user.Click(sheet->MoreButtons().at(Name(2)).center());
    EXPECT_EQ(user.library.Contacts().size(), 2u);
}

TEST_F(ContactsSheetTest, RedLinesAndAddFollowTheTyping) {
    const auto sheet = Open();
    ASSERT_NE(sheet, nullptr);
    // bo is a valid key belonging to someone else. The typo changes only its last character, to b
    // if it was a and to a otherwise, so it always differs from bo.
    const std::string bo = Testing::SomeKey(21).Public().ToString();
    std::string typo = bo;
    typo.back() = typo.back() == 'a' ? 'b' : 'a';
    const std::string own = user.library.Key().Public().ToString();
    // With no red line between them, the name field sits 36 below the key field's top. Each red
    // line above it adds 24, and the cases count those lines.
    const double plainNameTop = FieldTop(sheet->KeyField) + 36;
    struct Case {
        const char* rule;
        std::string key;
        QString name;
        int redLines; // above the name field
        bool addEnabled;
    };
    // The cases run in order on one sheet, and each sets both fields, so no case leans on the one
    // before. A missing key or a blank name keeps Add off without a red line. A broken, partial or
    // own key adds one. The last case swaps the key's 7-character lowercase prefix for capitals,
    // and the sheet refuses that too.
    const Case cases[] = {
        {"empty fields say nothing", "", u""_qs, 0, false},
        {"a name alone adds nothing", "", u"Bo"_qs, 0, false},
        {"a good key and a name", bo, u"Bo"_qs, 0, true},
        {"spaces around the key line", "  " + bo + "\t", u" Bo "_qs, 0, true},
        {"a good key and a blank name", bo, u"   "_qs, 0, false},
        {"a key with a typo", typo, u"Bo"_qs, 1, false},
        {"half a key", bo.substr(0, 20), u"Bo"_qs, 1, false},
        {"one's own key", own, u"Me"_qs, 1, false},
        {"one's own key in capitals is no key", "VIMBLE:" + own.substr(7), u"Me"_qs, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        sheet->KeyField.SetText(QString::fromStdString(c.key));
        sheet->NameField.SetText(c.name);
        // FieldTop redraws first, so the name field's place reflects the red lines caused by this
        // case's text.
        EXPECT_NEAR(FieldTop(sheet->NameField), plainNameTop + 24 * c.redLines, 1);
        EXPECT_EQ(AddEnabled(*sheet), c.addEnabled);
    }
}

TEST_F(ContactsSheetTest, EnterInEitherFieldOrAddAddsTheTrimmedNameAndEmptiesTheFields) {
    enum class How { EnterInName, EnterInKey, AddButton, SheetEnter };
    uint8_t seed = 30;
    // All four rounds share the fixture home. Each round opens a fresh sheet and closes it at the
    // end, and seeds 31 to 34 give each round its own key and name, so earlier adds never collide.
    for (const How how : {How::EnterInName, How::EnterInKey, How::AddButton, How::SheetEnter}) {
        SCOPED_TRACE(int(how));
        const auto sheet = Open();
        ASSERT_NE(sheet, nullptr);
        const PublicKey key = Testing::SomeKey(++seed).Public();
        const std::string name = "Friend " + std::to_string(seed);
        // Spaces around both key and name check that both are trimmed before adding.
        sheet->KeyField.SetText(u" "_qs + QString::fromStdString(key.ToString()) + u" "_qs);
        sheet->NameField.SetText(u"  "_qs + QString::fromStdString(name) + u" "_qs);
        switch (how) {
        case How::EnterInName:
            PressEnterIn(sheet->NameField);
            break;
        case How::EnterInKey:
            PressEnterIn(sheet->KeyField);
            break;
        case How::AddButton: {
            ASSERT_TRUE(AddEnabled(*sheet));
            const QRect field = sheet->NameField.Widget()->geometry();
            // This clicks the same point AddEnabled probes, 53 below the name field's top, after
            // checking that Add is on there.
            user.Click(QPointF(field.left() + 6, field.top() + 36 + 4 + 13));
            break;
        }
        case How::SheetEnter:
            // user.Key delivers Return to the window, not to a field, which makes it the
            // sheet-wide Enter.
            user.Key(Qt::Key_Return);
            break;
        }
        // The name is looked up without its spaces, so finding it once proves the trimming.
        ASSERT_EQ(user.library.Contacts().count(name), 1u);
        EXPECT_EQ(user.library.Contacts().at(name), key);
        EXPECT_EQ(sheet->Notice, u"Added "_qs + QString::fromStdString(name) + u"."_qs);
        EXPECT_FALSE(sheet->NoticeIsError);
        EXPECT_TRUE(sheet->KeyField.GetText().isEmpty());
        EXPECT_TRUE(sheet->NameField.GetText().isEmpty());
        EXPECT_EQ(user.window.OpenedSheet(), sheet) << "adding keeps the sheet open";
        user.window.CloseSheet(sheet.get());
    }
}

TEST_F(ContactsSheetTest, AKeyTheLibraryRefusesShowsItsSentenceInRed) {
    const auto sheet = Open();
    ASSERT_NE(sheet, nullptr);
    // A name with a control character cannot be kept in the contacts file.
    sheet->KeyField.SetText(QString::fromStdString(Testing::SomeKey(22).Public().ToString()));
    sheet->NameField.SetText(u"Bo\u0007x"_qs);
    // Add is called directly. The library's refusal comes back as false plus an error notice, and
    // the fields are not emptied.
    EXPECT_FALSE(sheet->Add());
    ASSERT_TRUE(sheet->Notice);
    EXPECT_TRUE(sheet->NoticeIsError);
    EXPECT_FALSE(sheet->Notice->isEmpty());
    EXPECT_TRUE(user.library.Contacts().empty());
    EXPECT_FALSE(sheet->KeyField.GetText().isEmpty()) << "the typed key stays for another try";
}

TEST_F(ContactsSheetTest, DoneClosesAddsOrStaysOpenAsTheFieldsSay) {
    const std::string bo = Testing::SomeKey(23).Public().ToString();
    const std::string own = user.library.Key().Public().ToString();
    struct Case {
        const char* rule;
        std::string key;
        QString name;
        bool closes;
        size_t contacts;
        bool nameError;
    };
    const Case cases[] = {
        {"both fields empty: simply closes", "", u""_qs, true, 0, false},
        {"a name without a key: closes, adds nothing", "", u"Bo"_qs, true, 0, false},
        {"a key without a name: asks for one", bo, u" "_qs, false, 0, true},
        {"a key with a typo: stays", bo.substr(0, 40), u"Bo"_qs, false, 0, false},
        {"one's own key: stays", own, u"Me"_qs, false, 0, false},
        {"a good key and a name: adds, then closes", bo, u"Bo"_qs, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Every case starts with no contacts, because the fixture home is shared and the good-key
        // case adds one.
        for (const auto& [name, key] : Contacts(user.library.Contacts())) {
            user.library.RemoveContact(name);
        }
        const auto sheet = Open();
        ASSERT_NE(sheet, nullptr);
        sheet->KeyField.SetText(QString::fromStdString(c.key));
        sheet->NameField.SetText(c.name);
        // Done is the bottom row's only button.
        const auto done = user.LastButton();
        ASSERT_NE(done, nullptr);
        ASSERT_TRUE(done->Click);
        // Done is pressed through its Click handler instead of by a mouse click.
        done->Click();
        // Done closes when both fields are empty or only a name is given, and adds and then closes
        // for a good pair. It stays open for a key without a name, showing the name error, and for
        // a broken key or the user's own key.
        EXPECT_EQ(user.window.OpenedSheet() == nullptr, c.closes);
        EXPECT_EQ(user.library.Contacts().size(), c.contacts);
        EXPECT_EQ(sheet->ShowNameError, c.nameError);
        if (c.nameError) {
            // "Give the key a name." pushes Add down by its line; a typed name takes it away.
            user.Frames();
            const QRect nameField = sheet->NameField.Widget()->geometry();
            // The probe sits 64 + 13 below the name field's top: the usual 36 + 4, plus 24 for the
            // name error's line.
            const auto add = user.window.GetUi().TargetAt(QPointF(nameField.left() + 6, nameField.top() + 64 + 13));
            ASSERT_NE(add, nullptr);
            EXPECT_NEAR(add->Area.top(), nameField.top() + 36 + 24 + 4, 1);
            EXPECT_FALSE(add->Click) << "no name, no Add";
            sheet->NameField.SetText(u"Bo"_qs);
            EXPECT_TRUE(AddEnabled(*sheet));
        }
        // Closing here lets the next case open a fresh sheet whether or not Done already closed
        // this one.
        user.window.CloseSheet(sheet.get());
    }
}

TEST_F(ContactsSheetTest, ANameOfMoreThanAHundredCharactersIsRefusedWithItsSentence) {
    struct Case {
        const char* rule;
        QString name;
        bool added;
    };
    const Case cases[] = {
        {"a hundred letters", QString(100, u'a'), true},
        {"a hundred and one", QString(101, u'b'), false},
        {"a hundred letters outside the BMP count as a hundred", QString::fromUcs4(std::u32string(100, U'\U0001D400').data(), 100), true},
    };
    uint8_t seed = 80;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto sheet = Open();
        ASSERT_NE(sheet, nullptr);
        // Seeds 81 to 83 give one key per case.
        const PublicKey key = Testing::SomeKey(++seed).Public();
        QTest::keyClicks(sheet->KeyField.Widget(), QString::fromStdString(key.ToString()));
        // Typed character by character as the keyboard delivers text, letters outside the BMP too.
        for (const char32_t letter : c.name.toUcs4()) {
            // Each press carries one code point as its text, so a letter outside the BMP arrives
            // whole, as two UTF-16 units in one event. The third case's QString holds 200 units
            // for 100 letters, yet the length rule counts 100 and accepts it.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUcs4(&letter, 1));
            QCoreApplication::sendEvent(sheet->NameField.Widget(), &press);
        }
        ASSERT_EQ(sheet->NameField.GetText(), c.name) << "the field takes every letter typed";
        PressEnterIn(sheet->NameField);
        // Only the 101-letter name is refused. The other two are added under their new keys.
        EXPECT_EQ(user.library.IsContact(key), c.added);
        if (!c.added) {
            ASSERT_TRUE(sheet->Notice);
            EXPECT_EQ(*sheet->Notice, u"A name can be at most 100 characters long."_qs);
            EXPECT_TRUE(sheet->NoticeIsError);
            EXPECT_EQ(sheet->NameField.GetText(), c.name) << "the typed name stays to be shortened";
        }
        user.window.CloseSheet(sheet.get());
    }
}

// A name from the contacts file may be of any length and hold anything: it is drawn on its own row,
// and nothing else of the sheet changes with it.
TEST_F(ContactsSheetTest, AStoredNameOfAnyLengthStaysInItsRow) {
    const PublicKey key = Testing::SomeKey(90).Public();
    // The sheet of a home whose one contact has this name, as the window draws it.
    struct Drawn {
        QImage frame;
        QRectF row;
    };
    // The drawn lambda builds a whole home around one contact, written straight into its contacts
    // file as name, tab, key and CRLF. It then shows the window, opens the sheet and returns the
    // frame together with that contact's row in DIPs.
    const auto drawn = [&](const std::string& name) {
        Testing::TemporaryFolder own;
        const fs::path homeFolder = own.Path() / ".names";
        fs::create_directories(homeFolder);
        // The home folder and its permissions are set up before WindowedHome loads the library
        // from it.
        fs::permissions(homeFolder, fs::perms::owner_all, fs::perm_options::replace);
        Testing::WriteText(homeFolder / "contacts", name + "\t" + key.ToString() + "\r\n");
        Testing::WindowedHome home(own.Path(), ".names", QuickStamp);
        EXPECT_EQ(home.library.NameOf(key), name) << "the stored name loads";
        EXPECT_TRUE(Testing::ShowAndDraw(home.window, 1000, 760));
        home.window.OpenContactsSheet();
        const auto sheet = std::dynamic_pointer_cast<ContactsSheet>(home.window.OpenedSheet());
        EXPECT_NE(sheet, nullptr);
        const QRectF card = home.Card();
        const double x = card.left() + SheetSlot::Margin;
        // The More button stands at the row's right end, 3 below its top.
        const QRectF more = sheet->MoreButtons().begin()->second;
        // The row runs from the content's left edge to the More button's right end, taking the
        // button as 36 wide. It is 30 tall, starting 3 above the button's top.
        const double width = more.left() + 36 - x;
        Drawn result{home.window.grabFramebuffer(), QRectF(x, more.top() - 3, width, 30)};
        // The window is closed before the lambda's home and folder are destroyed.
        home.window.close();
        return result;
    };
    const Drawn plain = drawn("X");
    // 16000 + 1 + 16766 = 32767 UTF-16 units. The three bytes between the two runs become a single
    // unit, as the assertion checks.
    const std::string longName = std::string(16000, 'w') + "\xE2\x80\xAE" + std::string(16766, 'm');
    ASSERT_EQ(QString::fromStdString(longName).size(), 32767);
    const Drawn stored = drawn(longName);
    // Both homes are drawn at the same window size, so their frames can be compared pixel by
    // pixel.
    ASSERT_EQ(plain.frame.size(), stored.frame.size());
    // The row is in DIPs while the frames are in device pixels, so the row is scaled by the
    // frame's device pixel ratio before the comparison.
    const double scale = plain.frame.devicePixelRatio();
    QRect changed;
    // changed grows to the bounding box of every pixel that differs. Only the contact's name
    // differs between the two homes, so the whole box must lie inside that row.
    for (int y = 0; y < plain.frame.height(); ++y) {
        for (int x = 0; x < plain.frame.width(); ++x) {
            if (plain.frame.pixel(x, y) != stored.frame.pixel(x, y)) {
                changed |= QRect(x, y, 1, 1);
            }
        }
    }
    ASSERT_FALSE(changed.isEmpty()) << "the name is drawn";
    const QRectF row(plain.row.topLeft() * scale, plain.row.size() * scale);
    EXPECT_TRUE(row.contains(QRectF(changed))) << "changed pixels from (" << changed.left() << ", " << changed.top()
                                               << ") to (" << changed.right() << ", " << changed.bottom()
                                               << "), the row from (" << row.left() << ", " << row.top() << ") to ("
                                               << row.right() << ", " << row.bottom() << ")";
}

TEST_F(ContactsSheetTest, EscClosesWithoutAdding) {
    const auto sheet = Open();
    ASSERT_NE(sheet, nullptr);
    sheet->KeyField.SetText(QString::fromStdString(Testing::SomeKey(24).Public().ToString()));
    sheet->NameField.SetText(u"Bo"_qs);
    // Esc goes through the window and closes the sheet, even though both fields hold a pair that
    // Done would have added.
    user.Key(Qt::Key_Escape);
    EXPECT_EQ(user.window.OpenedSheet(), nullptr);
    EXPECT_TRUE(user.library.Contacts().empty());
}

TEST(ContactsShots, LightAndDark) {
    // The application palette is saved and restored after both shots, because setPalette affects
    // everything drawn afterwards.
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder folder;
        Testing::WindowedHome user(folder.Path(), ".shots", QuickStamp);
        // Nine contacts overfill the seven-row box, so the shot shows a list that can scroll.
        for (int i = 0; i < 9; ++i) {
            static const char* const names[] = {"Anna", "Bo", "Carmen", "Dev", "Elif", "Farid", "Greta", "Hugo", "Ines"};
            user.library.AddContact(names[i], Testing::SomeKey(uint8_t(90 + i)).Public());
        }
        ASSERT_TRUE(Testing::ShowAndDraw(user.window, 1100, 760));
        user.window.OpenContactsSheet();
        const auto sheet = std::dynamic_pointer_cast<ContactsSheet>(user.window.OpenedSheet());
        ASSERT_NE(sheet, nullptr);
        // The partial key and the notice are set directly, so the shot shows a red line and a
        // notice together.
        sheet->KeyField.SetText(u"vimble:abc"_qs);
        sheet->Notice = u"Added Ines."_qs;
        user.Frames();
        // One notch down scrolls the list before the shot is saved.
        user.window.OnMouseWheel(-120, user.Card().center());
        Testing::SaveShot(user.window, "contacts", dark, 4);
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
