/*
 * Drives RichBox through its public calls and through simulated keys, mouse clicks, clipboard
 * contents and drag events, then checks the resulting text, selection, formats, signals, undo
 * history and drawn pixels. Each test gets a fresh Window and box. SetUp passes both to
 * Testing::ShowFocusedBox, and the tests rely on that call to fill box. Most tests are tables: a
 * Case array lists inputs and expected results, and SCOPED_TRACE names the failing row. Drawn
 * results are judged on grabbed viewport images through the contrast helpers in Testing, and the
 * application clipboard is the one state tests share, so each clipboard test sets it before use.
 */
#include "win/native/RichBox.h"

#include "win/native/RichView.h"
#include "win/native/ShownRichBox.h"

#include "win/native/ClipboardSupport.h"
#include "win/native/Controls.h"
#include "win/native/ShownContrast.h"
#include "win/render/Color.h"
#include "win/render/Tone.h"

#include <QAbstractScrollArea>
#include <QFile>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace Tessarine::Win::Native {
namespace {

// Stands for the main window: counts the keys and drops that reach it and has the kind of
// window shortcut (Esc) that a key kept by the box must not trigger.
class Window : public QWidget {
public:
    // Accepting drops lets a drop passed up from the box land in dropEvent, and the fixed size
    // gives the box a known room to lay text out in.
    Window() {
        setAcceptDrops(true);
        resize(400, 300);
        // Parented to the window with WindowShortcut context, the shortcut fires for an Escape
        // pressed while any widget of this window has focus, unless that widget keeps the key;
        // each firing is counted in shortcuts.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        escape->setContext(Qt::WindowShortcut);
        QObject::connect(escape, &QShortcut::activated, [this] { ++shortcuts; });
    }
    // Counts key presses that the focused child left unaccepted and so were passed up to the
    // window.
    int keys = 0;
    int shortcuts = 0;
    // Counts drops delivered to dropEvent.
    int drops = 0;

protected:
    // Reached only by key presses no child accepted; accepting here stops the event from going
    // further up.
    void keyPressEvent(QKeyEvent* event) override {
        ++keys;
        event->accept();
    }
    // Both drag handlers must accept the proposed action, or Qt would not deliver the following
    // drop to this widget.
    void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        ++drops;
        event->acceptProposedAction();
    }
};

// One fixture per test: window lives for the test, and box is the RichBox under test, reached
// through its widget for keys and through the viewport for mouse and drag events.
class RichBoxTest : public testing::Test {
public:
    void SetUp() override {
        Testing::ShowFocusedBox(window, box);
    }

    // The cast result is dereferenced without a check, so every caller relies on the box's widget
    // being a scroll area; clicks go to its viewport because in a QAbstractScrollArea that is the
    // widget that receives mouse events.
    QAbstractScrollArea& Edit() { return *qobject_cast<QAbstractScrollArea*>(box->Widget()); }
    QWidget* Viewport() { return Edit().viewport(); }

    // The middle of the character at a position, in viewport coordinates.
    QPoint CharacterCentre(int position) {
        // The caret at position stands on the character's left edge and the caret at position+1 on
        // its right edge, so the two lefts average to its middle: a character from x 40 to x 50
        // gives x 45.
        const QRect a = box->CaretRect(position);
        const QRect b = box->CaretRect(position + 1);
        return QPoint((a.left() + b.left()) / 2, a.center().y());
    }

    // Just right of the caret position, where a click puts the caret.
    QPoint CaretPoint(int position) {
        // One pixel right of the caret falls on the left half of the character after it, so a
        // click there puts the caret at position and not at position+1.
        const QRect caret = box->CaretRect(position);
        return QPoint(caret.left() + 1, caret.center().y());
    }

    // Members are destroyed in reverse order of declaration, so box goes before window at the end
    // of each test.
    Window window;
    std::unique_ptr<RichBox> box;
};

// SetText stores every paragraph end as one CR: CR LF and LF both become CR, so "a\r\nb\nc" of 6
// units comes back as "a\rb\rc", 5 units in 3 paragraphs. Markup stays literal text, a vertical
// tab is a break inside its paragraph, and empty text still counts as one paragraph.
TEST_F(RichBoxTest, SetTextKeepsTextLiterallyWithOneUnitPerParagraphEnd) {
    struct Case {
        const char* rule;
        QString input;
        QString expected;
        int paragraphs;
    };
    const Case cases[] = {
        {"CR LF and LF end paragraphs", u"a\r\nb\nc"_qs, u"a\rb\rc"_qs, 3},
        {"a lone CR ends a paragraph", u"a\rb"_qs, u"a\rb"_qs, 2},
        {"RTF stays text", uR"({\rtf1 x})"_qs, uR"({\rtf1 x})"_qs, 1},
        {"HTML stays text", u"<b>x</b>&amp;"_qs, u"<b>x</b>&amp;"_qs, 1},
        {"braces alone", u"{{{"_qs, u"{{{"_qs, 1},
        {"outside the BMP", u"x\U0001F600y"_qs, u"x\U0001F600y"_qs, 1},
        {"VT is a soft line break", u"a\vb"_qs, u"a\vb"_qs, 1},
        {"empty paragraphs stay", u"a\r\n\r\nb"_qs, u"a\r\rb"_qs, 3},
        {"empty text", QString(), QString(), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        box->SetText(c.input);
        EXPECT_EQ(box->GetText(), c.expected);
        // Length counts UTF-16 code units, so the row with the emoji counts 4 for its three
        // characters.
        EXPECT_EQ(box->Length(), c.expected.size());
        EXPECT_EQ(box->ParagraphCount(), c.paragraphs);
    }
}

// Held, this text is the emoji at units 0 and 1, 'a' at 2, the CR from CR LF at 3, 'b' at 4, the
// vertical tab at 5 and 'c' at 6, 7 units in all; an end of -1 reaches the text's end, so 4..-1
// selects "b\vc".
TEST_F(RichBoxTest, PositionsCountCodeUnitsAndParagraphEnds) {
    box->SetText(u"\U0001F600a\r\nb\vc"_qs);
    struct Case {
        int start;
        int end;
        QString selected;
    };
    const Case cases[] = {
        {0, 2, u"\U0001F600"_qs}, {2, 3, u"a"_qs}, {3, 5, u"\rb"_qs}, {5, 7, u"\vc"_qs}, {4, -1, u"b\vc"_qs},
    };
    for (const Case& c : cases) {
        box->Select(c.start, c.end);
        const auto [start, end] = box->GetSelection();
        // The selection is read back normalised, so mid(start, end - start) takes exactly the
        // selected units.
        EXPECT_EQ(box->GetText().mid(start, end - start), c.selected) << c.start << ".." << c.end;
    }
    // A reversed range reads back as (lower, higher).
    box->Select(6, 2);
    EXPECT_EQ(box->GetSelection(), std::make_pair(2, 6));
}

// SetText clears the undo history, so neither the typed x nor the first text can come back with
// Ctrl+Z.
TEST_F(RichBoxTest, SetTextLeavesNothingToUndo) {
    box->SetText(u"first"_qs);
    QTest::keyClicks(box->Widget(), "x");
    box->SetText(u"second"_qs);
    QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box->GetText(), u"second"_qs);
}

// EmptyUndo after a load's formats makes them part of the starting state: Ctrl+Z then finds
// nothing to undo and bold stays. A SetCharFormat made later is an undo step like any user
// command.
TEST_F(RichBoxTest, FormatsOfALoadCanBeMadePermanent) {
    box->SetText(u"bold"_qs);
    box->SetCharFormat(0, 4, {.Mask = Cfm::Bold, .Effects = Cfe::Bold});
    box->EmptyUndo();
    QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(box->GetCharFormat(0, 4).Effects & Cfe::Bold);

    box->SetCharFormat(0, 4, {.Mask = Cfm::Italic, .Effects = Cfe::Italic}); // a format-bar command
    QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_FALSE(box->GetCharFormat(0, 4).Effects & Cfe::Italic) << "commands stay undoable";
    EXPECT_TRUE(box->GetCharFormat(0, 4).Effects & Cfe::Bold);
}

// Changed fires for edits made through keys, paste and undo, and stays silent for loads,
// programmatic formats and alignment, style, selection and format reads.
TEST_F(RichBoxTest, ChangedOnlyForTheUsersEdits) {
    struct Case {
        const char* action;
        std::function<void(RichBox&)> run;
        bool raises;
    };
    const Case cases[] = {
        {"typing", [](RichBox& b) { QTest::keyClicks(b.Widget(), "ab"); }, true},
        {"Enter", [](RichBox& b) { QTest::keyClick(b.Widget(), Qt::Key_Return); }, true},
        {"Backspace", [](RichBox& b) { QTest::keyClick(b.Widget(), Qt::Key_Backspace); }, true},
        {"PastePlain",
         [](RichBox& b) {
             QApplication::clipboard()->setText(u"pasted"_qs);
             b.PastePlain();
         },
         true},
        {"Ctrl+B", [](RichBox& b) { QTest::keyClick(b.Widget(), Qt::Key_B, Qt::ControlModifier); }, true},
        {"Ctrl+E", [](RichBox& b) { QTest::keyClick(b.Widget(), Qt::Key_E, Qt::ControlModifier); }, true},
        {"undo", [](RichBox& b) { QTest::keyClick(b.Widget(), Qt::Key_Z, Qt::ControlModifier); }, true},
        {"SetText", [](RichBox& b) { b.SetText(u"new\rtext"_qs); }, false},
        {"SetAlignment", [](RichBox& b) { b.SetAlignment(0, -1, Pfa::Center); }, false},
        {"SetCharFormat", [](RichBox& b) { b.SetCharFormat(0, 3, {.Mask = Cfm::Bold, .Effects = Cfe::Bold}); }, false},
        {"SetStyle", [](RichBox& b) { b.SetStyle(0xECECEE, 0x1E1E20); }, false},
        {"Select", [](RichBox& b) { b.Select(1, 4); }, false},
        {"GetCharFormat", [](RichBox& b) { b.GetCharFormat(0, 4); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // Each row starts from the same text and a 0..4 selection, so the action has something to
        // act on: Backspace deletes the selection and Ctrl+B bolds it.
        box->SetText(u"some text"_qs);
        // Undo needs an earlier edit; make it before counting.
        QTest::keyClicks(box->Widget(), "q");
        box->Select(0, 4);
        // The spy is made after the row's setup, so only the action itself is counted.
        QSignalSpy changed(box.get(), &RichBox::Changed);
        c.run(*box);
        // Only whether Changed fired is compared; the count is printed on failure.
        EXPECT_EQ(changed.count() > 0, c.raises) << changed.count();
    }
}

// Whatever the route, the HTML flavour with its bold, table and image is ignored and only the text
// flavour goes in, with CR LF made one paragraph end: "[one\rtwo]" of 9 units. Units 1..8 then
// read bold uniform and off, so the inserted text took no bold from the HTML.
TEST_F(RichBoxTest, EveryPasteRouteInsertsPlainText) {
    // The clipboard takes ownership of the QMimeData it is given, so each call makes a new one.
    const auto richClipboard = [](QClipboard::Mode mode) {
        auto* data = new QMimeData;
        data->setHtml(u"<b>Bold</b><table><tr><td>cell</td></tr></table><img src='x.png'>"_qs);
        data->setText(u"one\r\ntwo"_qs);
        QApplication::clipboard()->setMimeData(data, mode);
    };
    struct Case {
        const char* route;
        std::function<void(RichBoxTest&)> paste;
        bool needsSelection;
    };
    const Case cases[] = {
        {"Ctrl+V", [](RichBoxTest& t) { QTest::keyClick(t.box->Widget(), Qt::Key_V, Qt::ControlModifier); }, false},
        {"Shift+Insert", [](RichBoxTest& t) { QTest::keyClick(t.box->Widget(), Qt::Key_Insert, Qt::ShiftModifier); },
         false},
        {"context menu", [](RichBoxTest& t) { Win::Testing::PasteFromContextMenu(*t.Viewport(), t.CaretPoint(1)); },
         false},
        {"PastePlain", [](RichBoxTest& t) { t.box->PastePlain(); }, false},
        {"middle click",
         [](RichBoxTest& t) { QTest::mouseClick(t.Viewport(), Qt::MiddleButton, {}, t.CaretPoint(1)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.route);
        if (c.needsSelection && !QApplication::clipboard()->supportsSelection()) {
            continue; // the offscreen platform has no X11 primary selection
        }
        box->SetText(u"[]"_qs);
        box->Select(1, 1);
        // The middle button pastes from the selection and every other route from the clipboard, so
        // the rich data is put where the route reads.
        richClipboard(c.needsSelection ? QClipboard::Selection : QClipboard::Clipboard);
        c.paste(*this);
        EXPECT_EQ(box->GetText(), u"[one\rtwo]"_qs);
        const CharFormat format = box->GetCharFormat(1, 8);
        EXPECT_TRUE(format.Mask & Cfm::Bold);
        EXPECT_FALSE(format.Effects & Cfe::Bold);
        // The CR LF in the pasted text splits one paragraph into two.
        EXPECT_EQ(box->ParagraphCount(), 2);
    }
}

// A paste waits for the program that holds the clipboard (or, for the middle button, the selected
// text) about three seconds in all, then gives up: nothing is pasted and the box says so. An owner
// that answers pastes as ever.
TEST_F(RichBoxTest, EveryPasteRouteGivesUpOnAnOwnerThatDoesNotAnswer) {
    // Offering the clipboard from another owner needs real X selections, which only the xcb
    // platform has.
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        GTEST_SKIP() << "needs an X server";
    }
    QTemporaryDir folder;
    const QString words = folder.filePath(u"words"_qs);
    {
        QFile file(words);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("pasted\nwords");
    }
    // Owner arguments for each row; only answers names the words file, whose "pasted\nwords"
    // arrives as "pasted\rwords" once LF becomes a paragraph end.
    const QStringList neverSends = Win::Testing::NeverSendsText();
    const QStringList answersNothing{u"--mute"_qs, u"UTF8_STRING=stall"_qs};
    const QStringList trickles{u"UTF8_STRING=trickle:160:1000"_qs};
    const QStringList answers{u"UTF8_STRING="_qs + words};
    using Route = std::function<void(RichBoxTest&)>;
    const Route ctrlV = [](RichBoxTest& t) { QTest::keyClick(t.box->Widget(), Qt::Key_V, Qt::ControlModifier); };
    const Route menu = [](RichBoxTest& t) { Win::Testing::PasteFromContextMenu(*t.Viewport(), t.CaretPoint(1)); };
    const Route middle = [](RichBoxTest& t) {
        QTest::mouseClick(t.Viewport(), Qt::MiddleButton, {}, t.CaretPoint(1));
    };
    struct Case {
        const char* what;
        QStringList owner;
        Route paste;
        bool primary;
        bool pastes;
    };
    const Case cases[] = {
        {"Ctrl+V, an owner that never sends the text", neverSends, ctrlV, false, false},
        {"Ctrl+V, an owner that answers nothing at all", answersNothing, ctrlV, false, false},
        {"Ctrl+V, an owner that trickles the text", trickles, ctrlV, false, false},
        {"Shift+Insert", neverSends,
         [](RichBoxTest& t) { QTest::keyClick(t.box->Widget(), Qt::Key_Insert, Qt::ShiftModifier); }, false, false},
        {"the context menu's Paste", neverSends, menu, false, false},
        {"the middle button, from the selected text", neverSends, middle, true, false},
        {"Ctrl+V, an owner that answers", answers, ctrlV, false, true},
        {"the context menu, an owner that answers", answers, menu, false, true},
        {"the middle button, an owner that answers", answers, middle, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        box->SetText(u"[]"_qs);
        box->Select(1, 1);
        // A new owner for each row, destroyed at the end of the iteration, so one row's owner does
        // not hold the selection during the next.
        Win::Testing::OtherOwner owner;
        // Middle-button rows offer on PRIMARY and the rest on CLIPBOARD, the selection each route
        // reads.
        ASSERT_TRUE(owner.Offer(c.owner, c.primary ? u"PRIMARY"_qs : u"CLIPBOARD"_qs));
        QSignalSpy unanswered(box.get(), &RichBox::PasteUnanswered);
        QElapsedTimer clock;
        clock.start();
        c.paste(*this);
        // About three seconds for the whole paste, with room to spare on a busy machine.
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(box->GetText(), c.pastes ? u"[pasted\rwords]"_qs : u"[]"_qs);
        // Exactly one PasteUnanswered for a paste that got nothing, and none when the owner
        // answered.
        EXPECT_EQ(unanswered.count(), c.pastes ? 0 : 1) << "says why nothing came";
    }
}

// An empty clipboard is a paste with nothing to insert: neither Ctrl+V nor PastePlain changes the
// text or raises either signal.
TEST_F(RichBoxTest, PastingAnEmptyClipboardInsertsNothing) {
    box->SetText(u"keep"_qs);
    QApplication::clipboard()->clear();
    QSignalSpy changed(box.get(), &RichBox::Changed);
    QSignalSpy unanswered(box.get(), &RichBox::PasteUnanswered);
    QTest::keyClick(box->Widget(), Qt::Key_V, Qt::ControlModifier);
    box->PastePlain();
    EXPECT_EQ(box->GetText(), u"keep"_qs);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(unanswered.count(), 0) << "an empty clipboard is no owner that failed to answer";
}

// Every way into the text stops at MaxLength units. A load is cut, typing keeps only the letters
// that fit, a surrogate pair that does not fit whole is refused, and a paste over a selection may
// use the room the selection frees.
TEST_F(RichBoxTest, HoldsAtMostTheCharacterLimit) {
    // Lines keep the layout cheap; the limit counts paragraph ends like any character.
    const QString line = QString(99, u'a') + u'\r';
    QString full;
    for (int i = 0; i < RichBox::MaxLength / 100; ++i) {
        full += line;
    }
    // The loop writes MaxLength/100 lines of 100 units each. This assert holds only while
    // MaxLength is 60 over a multiple of 100, and the 58 b's then leave the text 2 units short of
    // the limit.
    ASSERT_EQ(full.size(), RichBox::MaxLength - 60);
    full += QString(58, u'b');

    // MaxLength+1 units: only the last unit, z, is cut, so the text ends "bxy".
    box->SetText(full + u"xyz"_qs); // one too many
    EXPECT_EQ(box->Length(), RichBox::MaxLength);
    EXPECT_TRUE(box->GetText().endsWith(u"bxy"_qs));

    box->SetText(full); // two units of room
    box->Select(box->Length(), box->Length());
    // Only c and d fit in the 2 free units; e is refused.
    QTest::keyClicks(box->Widget(), "cde");
    EXPECT_EQ(box->Length(), RichBox::MaxLength);
    EXPECT_TRUE(box->GetText().endsWith(u"bcd"_qs));

    box->SetText(full + u'c');
    box->Select(box->Length(), box->Length());
    // One unit free: the 2-unit pair is not split, so nothing goes in and Length stays
    // MaxLength-1.
    QApplication::clipboard()->setText(u"\U0001F600"_qs); // a pair does not fit in one unit
    box->PastePlain();
    EXPECT_EQ(box->Length(), RichBox::MaxLength - 1);

    // Selects the last b and the c. Replacing them leaves MaxLength-3 units and room for 3, so
    // "1234" keeps "123" and Length reaches MaxLength.
    box->Select(RichBox::MaxLength - 3, RichBox::MaxLength - 1); // replacing a selection frees its room
    QApplication::clipboard()->setText(u"1234"_qs);
    box->PastePlain();
    EXPECT_EQ(box->Length(), RichBox::MaxLength);
    EXPECT_TRUE(box->GetText().endsWith(u"b123"_qs));
}

// In "abcdef\rgh", a mask bit says whether that attribute is the same over the whole range, and an
// effect bit gives its value there. For 0..3, for example, bold covers a, b and c, so Bold is in
// the mask and on. But c is coloured and b linked, so Color and Link drop out of the mask and
// AutoColor is off.
TEST_F(RichBoxTest, CharFormatMaskTellsWhatIsUniform) {
    box->SetText(u"abcdef\rgh"_qs);
    box->SetCharFormat(0, 3, {.Mask = Cfm::Bold, .Effects = Cfe::Bold});
    box->SetCharFormat(2, 4, {.Mask = Cfm::Color, .Color = 0xC0392B});
    box->SetCharFormat(5, 6, {.Mask = Cfm::Size, .Height = 264});
    box->SetCharFormat(1, 2, {.Mask = Cfm::Link, .Effects = Cfe::Link});
    box->SetCharFormat(4, 5, {.Mask = Cfm::Underline | Cfm::StrikeOut | Cfm::Italic,
                              .Effects = Cfe::Underline | Cfe::StrikeOut | Cfe::Italic});

    struct Case {
        int start;
        int end;
        uint32_t uniform; // mask bits expected set
        uint32_t varying; // mask bits expected clear
        uint32_t on;      // effects expected set
        uint32_t off;     // effects expected clear
    };
    const Case cases[] = {
        {0, 1, Cfm::All, 0, Cfe::Bold | Cfe::AutoColor, Cfe::Link | Cfe::Underline},
        {0, 3, Cfm::Bold | Cfm::Size, Cfm::Color | Cfm::Link, Cfe::Bold, Cfe::AutoColor},
        {1, 2, Cfm::All, 0, Cfe::Bold | Cfe::Link | Cfe::AutoColor, Cfe::Underline},
        {2, 4, Cfm::Color | Cfm::Link, Cfm::Bold, 0, Cfe::AutoColor | Cfe::Link},
        {3, 6, Cfm::Bold | Cfm::Link, Cfm::Color | Cfm::Size | Cfm::Underline | Cfm::Italic | Cfm::StrikeOut, 0,
         Cfe::Bold},
        {4, 5, Cfm::All, 0, Cfe::Underline | Cfe::StrikeOut | Cfe::Italic | Cfe::AutoColor, Cfe::Link},
        // Paragraph ends carry no attributes of their own.
        {6, 9, Cfm::All, 0, Cfe::AutoColor, Cfe::Bold},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << ".." << c.end);
        const CharFormat format = box->GetCharFormat(c.start, c.end);
        EXPECT_EQ(format.Mask & c.uniform, c.uniform);
        EXPECT_EQ(format.Mask & c.varying, 0u);
        EXPECT_EQ(format.Effects & c.on, c.on);
        EXPECT_EQ(format.Effects & c.off, 0u);
        // GetCharFormat also selects the range it reads, as this check shows.
        EXPECT_EQ(box->GetSelection(), std::make_pair(c.start, c.end));
    }
    EXPECT_EQ(box->GetCharFormat(2, 3).Color, 0xC0392Bu);
    EXPECT_EQ(box->GetCharFormat(5, 6).Height, 264);
    // Starting at the paragraph end at 6 gives the same height as starting at 7, so the CR brings
    // no height of its own into the range.
    EXPECT_EQ(box->GetCharFormat(7, 8).Height, box->GetCharFormat(6, 8).Height);
}

// An empty range at the caret sets the format that typing there takes: "cd" typed at 2 comes out
// bold at height 396, while "ab" before it stays plain.
TEST_F(RichBoxTest, EmptyRangeSetsAndReadsTheTypingFormat) {
    box->SetText(u"ab"_qs);
    box->SetCharFormat(2, 2, {.Mask = Cfm::Bold | Cfm::Size, .Effects = Cfe::Bold, .Height = 396});
    const CharFormat typing = box->GetCharFormat(2, 2);
    EXPECT_TRUE(typing.Effects & Cfe::Bold);
    EXPECT_EQ(typing.Height, 396);
    QTest::keyClicks(box->Widget(), "cd");
    const CharFormat typed = box->GetCharFormat(2, 4);
    EXPECT_TRUE((typed.Mask & Cfm::Bold) && (typed.Effects & Cfe::Bold));
    EXPECT_EQ(typed.Height, 396);
    EXPECT_FALSE(box->GetCharFormat(0, 2).Effects & Cfe::Bold);
}

// The underline a link draws is kept apart from the one the user set: clearing the link bit with
// Effects 0 leaves 0..2 underlined and 2..4 plain.
TEST_F(RichBoxTest, RemovingALinkKeepsTheUsersOwnUnderlineOnly) {
    box->SetText(u"abcd"_qs);
    box->SetCharFormat(0, 2, {.Mask = Cfm::Underline, .Effects = Cfe::Underline});
    box->SetCharFormat(0, 4, {.Mask = Cfm::Link, .Effects = Cfe::Link, .Link = u"https://example.org/"_qs});
    box->SetCharFormat(0, 4, {.Mask = Cfm::Link, .Effects = 0});
    const CharFormat underlined = box->GetCharFormat(0, 2);
    const CharFormat plain = box->GetCharFormat(2, 4);
    EXPECT_TRUE(underlined.Effects & Cfe::Underline);
    EXPECT_FALSE(plain.Effects & Cfe::Underline);

    // Drawn, the text is the same as text that was never linked.
    RichBox never(&window);
    never.SetStyle(0x1D1D1F, 0xFFFFFF);
    never.Place(10, 10, 360, 260, true);
    never.SetText(u"abcd"_qs);
    never.SetCharFormat(0, 2, {.Mask = Cfm::Underline, .Effects = Cfe::Underline});
    // Both carets stand at the same place and focus moves to the window, so the two pictures can
    // differ only by what the formats draw.
    box->Select(4, 4);
    never.Select(4, 4);
    window.setFocus();
    QApplication::processEvents();
    EXPECT_EQ(box->Picture().toImage(), never.Picture().toImage()) << "the link's drawn underline stayed";
}

// A word wider than the box is broken where the box ends, as browsers do with an overlong word:
// each line of it is full, and a long word after short ones starts a line of its own first.
TEST_F(RichBoxTest, AWordWiderThanTheBoxBreaksWhereTheBoxEnds) {
    // 3000 m's give no place to break, so the box must break by width; the loop checks the first
    // five lines.
    box->SetText(QString(3000, u'm'));
    QApplication::processEvents();
    // The text's right edge, inside the scroll bar that so long a word brings.
    const int edge = Viewport()->width() - RichView::SideMargin;
    // Every m has one width, so the distance between the first two caret places is each letter's
    // advance.
    const int advance = box->CaretRect(1).left() - box->CaretRect(0).left();
    ASSERT_GT(advance, 0);
    int lineStart = 0;
    int lines = 0;
    for (int at = 1; at < 3000 && lines < 5; ++at) {
        // A new line shows as the caret at 'at' standing on a lower row than the one before it;
        // positions on the same row are skipped.
        if (box->CaretRect(at).top() == box->CaretRect(at - 1).top()) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "line from " << lineStart);
        // The right edge of the line's last letter is its caret place plus one advance.
        const int end = box->CaretRect(at - 1).left() + advance;
        // A pixel either way for positions rounded to whole pixels.
        EXPECT_LE(end, edge + 1) << "the line stays inside the box";
        // If one more letter would still fit inside the edge, the line was broken too early.
        EXPECT_GT(end + advance, edge - 1) << "and holds as many letters as fit";
        EXPECT_EQ(box->CaretRect(at).left(), RichView::SideMargin) << "the next line starts at the left";
        lineStart = at;
        ++lines;
    }
    EXPECT_EQ(lines, 5);

    box->SetText(u"Short words then "_qs + QString(600, u'm'));
    QApplication::processEvents();
    // "Short words then " is 17 units, so position 17 is the first m.
    const int word = 17;
    EXPECT_GT(box->CaretRect(word).top(), box->CaretRect(0).top()) << "the long word starts a line of its own";
    EXPECT_EQ(box->CaretRect(word).left(), RichView::SideMargin);
    EXPECT_EQ(box->CaretRect(word - 1).top(), box->CaretRect(0).top()) << "the short words stay together";
}

// The keys that move the caret and delete, as a text editor has them: characters outside the BMP
// are one character to the caret, words stop at spaces and punctuation, and lines and paragraphs
// end where the text shows them.
TEST_F(RichBoxTest, TheCaretMovesAndDeletesAsInATextEditor) {
    // Units: "one" 0..2, space 3, "two" 4..6, the paragraph end 7, "three" 8..12, space 13, the
    // emoji 14 and 15, space 16, "four" 17..20, the comma 21, space 22 and "five" 23..26. The text
    // is 27 units, so End and Ctrl+End both land at 27.
    const QString text = u"one two\rthree \U0001F600 four, five"_qs;
    const QString twoGone = u"one \rthree \U0001F600 four, five"_qs;
    const QString faceGone = u"one two\rthree  four, five"_qs;
    struct Case {
        const char* key;
        int caret;
        Qt::Key pressed;
        Qt::KeyboardModifiers modifiers;
        std::pair<int, int> selection; // after, as (lower, higher)
        QString after;                 // the text after; empty: unchanged
    };
    const Case cases[] = {
        {"Right over a pair", 14, Qt::Key_Right, {}, {16, 16}, {}},
        {"Left over a pair", 16, Qt::Key_Left, {}, {14, 14}, {}},
        {"Right across a paragraph end", 7, Qt::Key_Right, {}, {8, 8}, {}},
        {"Ctrl+Right to the next word", 0, Qt::Key_Right, Qt::ControlModifier, {4, 4}, {}},
        {"Ctrl+Right stops at the paragraph's end", 4, Qt::Key_Right, Qt::ControlModifier, {7, 7}, {}},
        {"Ctrl+Right stops at punctuation", 17, Qt::Key_Right, Qt::ControlModifier, {21, 21}, {}},
        {"Ctrl+Left to the word's start", 13, Qt::Key_Left, Qt::ControlModifier, {8, 8}, {}},
        {"Home", 10, Qt::Key_Home, {}, {8, 8}, {}},
        {"End", 10, Qt::Key_End, {}, {27, 27}, {}},
        {"Ctrl+Home", 10, Qt::Key_Home, Qt::ControlModifier, {0, 0}, {}},
        {"Ctrl+End", 2, Qt::Key_End, Qt::ControlModifier, {27, 27}, {}},
        {"Shift+Right selects", 0, Qt::Key_Right, Qt::ShiftModifier, {0, 1}, {}},
        {"Shift+End selects to the line's end", 4, Qt::Key_End, Qt::ShiftModifier, {4, 7}, {}},
        {"Backspace takes a pair", 16, Qt::Key_Backspace, {}, {14, 14}, faceGone},
        {"Delete takes a pair", 14, Qt::Key_Delete, {}, {14, 14}, faceGone},
        {"Ctrl+Backspace takes a word", 7, Qt::Key_Backspace, Qt::ControlModifier, {4, 4}, twoGone},
        {"Shift+Enter breaks the line", 3, Qt::Key_Return, Qt::ShiftModifier, {4, 4}, u"one\v two\rthree \U0001F600 four, five"_qs},
        {"Enter ends the paragraph", 3, Qt::Key_Return, {}, {4, 4}, u"one\r two\rthree \U0001F600 four, five"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        box->SetText(text);
        box->Select(c.caret, c.caret);
        QTest::keyClick(box->Widget(), c.pressed, c.modifiers);
        EXPECT_EQ(box->GetSelection(), c.selection);
        // An empty after means the key must leave the text as it was set.
        EXPECT_EQ(box->GetText(), c.after.isEmpty() ? text : c.after);
    }

    // Down and up keep the caret's place along the line.
    box->SetText(text);
    // Down from unit 2 of "one" must land on the next line, within 8 pixels of the same x, since
    // it stops on a character edge and not on the exact pixel.
    box->Select(2, 2);
    QTest::keyClick(box->Widget(), Qt::Key_Down);
    const int below = box->GetSelection().first;
    EXPECT_GE(below, 8) << "on the next line";
    EXPECT_NEAR(box->CaretRect(below).left(), box->CaretRect(2).left(), 8);
    QTest::keyClick(box->Widget(), Qt::Key_Up);
    EXPECT_EQ(box->GetSelection(), std::make_pair(2, 2));
}

// A double click on the 'w' selects "two", 4..7. The next click at the same place widens it to the
// paragraph, 0..14, taking the CR at 13 with it.
TEST_F(RichBoxTest, ADoubleClickSelectsAWordAndAThirdClickItsParagraph) {
    box->SetText(u"one two three\rnext"_qs);
    box->Select(0, 0);
    const QPoint onTwo = CharacterCentre(5);
    QTest::mouseDClick(Viewport(), Qt::LeftButton, {}, onTwo);
    EXPECT_EQ(box->GetSelection(), std::make_pair(4, 7));
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, onTwo);
    EXPECT_EQ(box->GetSelection(), std::make_pair(0, 14)) << "the paragraph with its end";
    // A click at another place after the paragraph selection starts over and only places the
    // caret.
    QTest::mouseClick(Viewport(), Qt::LeftButton, {}, CaretPoint(9));
    EXPECT_EQ(box->GetSelection(), std::make_pair(9, 9)) << "a click alone places the caret";
}

// Text that shows less than it holds (marks past what their cluster shows, marks after format
// characters, a cluster of emoji or of jamo longer than it shows) is selected whole by a click
// before it and a shifted click past it, and copied as it is held; a click inside it stops at a
// character, never inside one.
TEST_F(RichBoxTest, TextShownInPartIsSelectedAndCopiedWhole) {
    // Each text holds far more units than it shows: 9000 combining accents on one a, 500 accent
    // and zero-width-space pairs, 100 emoji joined by zero-width joiners, and one leading jamo
    // followed by 3000 vowel jamo.
    const QString cases[] = {
        u"a"_qs + QString(9000, QChar(0x0301)) + u" after"_qs,
        u"a"_qs + u"\u0301\u200B"_qs.repeated(500),
        u"\U0001F469\u200D"_qs.repeated(100) + u"\U0001F467 family"_qs,
        u"\u1100"_qs + QString(3000, QChar(0x1161)) + u" after"_qs,
    };
    // The bottom right of the viewport lies past any text, so a shifted click there extends the
    // selection to the text's end.
    const QPoint farEnd(Viewport()->width() - 2, Viewport()->height() - 2);
    for (const QString& text : cases) {
        SCOPED_TRACE(text.left(8).toStdString());
        box->SetText(text);
        QApplication::processEvents();
        // A click on the left margin of the first line puts the caret at 0, before the first
        // cluster.
        QTest::mouseClick(Viewport(), Qt::LeftButton, {}, QPoint(RichView::SideMargin, CaretPoint(0).y()));
        QTest::mouseClick(Viewport(), Qt::LeftButton, Qt::ShiftModifier, farEnd);
        EXPECT_EQ(box->GetSelection(), std::make_pair(0, int(text.size())));
        QTest::keyClick(box->Widget(), Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(QApplication::clipboard()->text(QClipboard::Clipboard), text);
        // Clicks every 7 pixels along the first line; wherever the caret lands, it must not stand
        // between the two halves of a surrogate pair.
        for (int x = RichView::SideMargin; x < Viewport()->width(); x += 7) {
            QTest::mouseClick(Viewport(), Qt::LeftButton, {}, QPoint(x, CaretPoint(0).y()));
            const int at = box->GetSelection().first;
            ASSERT_FALSE(at > 0 && at < text.size() && text[at].isLowSurrogate()) << at;
        }
    }
}

// Alignment belongs to whole paragraphs: in "one\rtwo\rthree", any range touching a paragraph sets
// all of it, and a paragraph never aligned reads Left.
TEST_F(RichBoxTest, AlignmentPerParagraph) {
    box->SetText(u"one\rtwo\rthree"_qs);
    EXPECT_EQ(box->GetAlignment(0), Pfa::Left) << "never aligned";
    // Units 2..5 run from "one" into "two", so both paragraphs centre; 9 lies in "three", which
    // alone turns right.
    box->SetAlignment(2, 5, Pfa::Center); // touches the first two paragraphs
    box->SetAlignment(9, 9, Pfa::Right);
    struct Case {
        int position;
        int alignment;
    };
    // 7 is the CR that ends "two" and 13 is the text's end, and each counts with the paragraph it
    // closes.
    for (const Case& c : {Case{0, Pfa::Center}, Case{4, Pfa::Center}, Case{7, Pfa::Center}, Case{8, Pfa::Right},
                          Case{13, Pfa::Right}}) {
        EXPECT_EQ(box->GetAlignment(c.position), c.alignment) << c.position;
    }
    // 0..-1 covers every paragraph.
    box->SetAlignment(0, -1, Pfa::Left);
    EXPECT_EQ(box->GetAlignment(13), Pfa::Left);
}

// Bold or an alignment from the keyboard changes how the text looks, never where the caret, the
// selection or the view stand.
TEST_F(RichBoxTest, AFormatFromTheKeyboardLeavesCaretSelectionAndViewWhereTheyAre) {
    struct Case {
        const char* rule;
        int start;
        int end;
        Qt::Key key;
    };
    const Case cases[] = {
        {"centring with the caret inside a paragraph", 25, 25, Qt::Key_E},
        {"right alignment over a selection inside a paragraph", 24, 30, Qt::Key_R},
        {"bold over a selection inside a paragraph", 24, 30, Qt::Key_B},
        {"bold over all of it", 0, -1, Qt::Key_B},
    };
    QString text;
    // 200 paragraphs so the view can scroll. Each LF becomes a paragraph end, so the first
    // paragraph "paragraph of some words 0" takes 26 units with it.
    for (int i = 0; i < 200; ++i) {
        text += u"paragraph of some words %1\n"_qs.arg(i);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        box->SetText(text);
        box->Select(c.start, c.end);
        const auto selected = box->GetSelection();
        // The view scrolled away from the selection, as the wheel leaves it.
        Edit().verticalScrollBar()->setValue(Edit().verticalScrollBar()->maximum() / 2);
        const int scrolled = Edit().verticalScrollBar()->value();
        // A value of 0 would let a jump back to the top pass unnoticed.
        ASSERT_GT(scrolled, 0);
        QTest::keyClick(box->Widget(), c.key, Qt::ControlModifier);
        EXPECT_EQ(box->GetSelection(), selected);
        EXPECT_EQ(Edit().verticalScrollBar()->value(), scrolled) << "the view stays";
    }
}

// Units 3..7, "here", are linked. A click on them reports the unit clicked, and a click on the
// space at 7, on "now", on the next paragraph or below the text reports nothing.
TEST_F(RichBoxTest, ClickOnALinkReportsItsPosition) {
    box->SetText(u"go here now\rnext"_qs);
    box->SetCharFormat(3, 7, {.Mask = Cfm::Link, .Effects = Cfe::Link});
    box->Select(0, 0);
    QSignalSpy clicked(box.get(), &RichBox::LinkClicked);

    struct Case {
        const char* where;
        QPoint point;
        int position; // -1: no signal
    };
    const Case cases[] = {
        {"first linked character", CharacterCentre(3), 3},
        {"inside the link", CharacterCentre(5), 5},
        {"before the link", CharacterCentre(1), -1},
        {"the space after it", CharacterCentre(7), -1},
        {"next paragraph", CharacterCentre(13), -1},
        {"below the text", QPoint(CharacterCentre(5).x(), 200), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // Each row clears the spy and puts the caret back at 0, so no click is counted twice and
        // none starts from a moved caret.
        clicked.clear();
        box->Select(0, 0);
        QTest::mouseClick(Viewport(), Qt::LeftButton, {}, c.point);
        if (c.position < 0) {
            EXPECT_EQ(clicked.count(), 0);
        } else {
            ASSERT_EQ(clicked.count(), 1);
            EXPECT_EQ(clicked.at(0).at(0).toInt(), c.position);
            // A click that reports a link leaves the caret where it was.
            EXPECT_EQ(box->GetSelection(), std::make_pair(0, 0)) << "a link click moved the caret";
        }
    }
}

// A press before the link dragged into it selects text, so the release over the link must not
// count as a link click.
TEST_F(RichBoxTest, SelectingAcrossALinkIsNoClick) {
    box->SetText(u"go here now"_qs);
    box->SetCharFormat(3, 7, {.Mask = Cfm::Link, .Effects = Cfe::Link});
    QSignalSpy clicked(box.get(), &RichBox::LinkClicked);
    QTest::mousePress(Viewport(), Qt::LeftButton, {}, CharacterCentre(0));
    QTest::mouseMove(Viewport(), CharacterCentre(5));
    QTest::mouseRelease(Viewport(), Qt::LeftButton, {}, CharacterCentre(5));
    EXPECT_EQ(clicked.count(), 0);
}

// A link does not grow at its end: "!" typed at 8, right after "link", is plain, while "n" typed
// at 6 inside it joins the link.
TEST_F(RichBoxTest, TextTypedAfterALinkIsNotPartOfIt) {
    box->SetText(u"see link"_qs);
    box->SetCharFormat(4, 8, {.Mask = Cfm::Link, .Effects = Cfe::Link});
    box->Select(8, 8);
    QTest::keyClicks(box->Widget(), "!");
    EXPECT_FALSE(box->GetCharFormat(8, 9).Effects & Cfe::Link);
    box->Select(6, 6);
    QTest::keyClicks(box->Widget(), "n");
    EXPECT_TRUE(box->GetCharFormat(6, 7).Effects & Cfe::Link) << "typing inside a link extends it";
}

// Escape, Ctrl+N and F5 are kept by the box: none reaches Window::keyPressEvent or the window's
// Escape shortcut, and none changes the text.
TEST_F(RichBoxTest, KeysStayWithTheBox) {
    box->SetText(u"text"_qs);
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::KeyboardModifiers{}},
                                         std::pair{Qt::Key_N, Qt::KeyboardModifiers{Qt::ControlModifier}},
                                         std::pair{Qt::Key_F5, Qt::KeyboardModifiers{}}}) {
        QTest::keyClick(box->Widget(), key, modifiers);
    }
    EXPECT_EQ(window.keys, 0);
    EXPECT_EQ(window.shortcuts, 0);
    EXPECT_EQ(box->GetText(), u"text"_qs);

    // The same keys on a control that does not keep them do reach the window.
    QWidget other(&window);
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.setFocus();
    QTest::keyClick(&other, Qt::Key_F5);
    QTest::keyClick(&other, Qt::Key_Escape);
    // F5 passes up to keyPressEvent, while Escape goes to the shortcut instead of to
    // keyPressEvent, so each counter ends at 1.
    EXPECT_EQ(window.keys, 1);
    EXPECT_EQ(window.shortcuts, 1);
}

// Drag events are sent straight to the viewport. The box lets them reach the window, which counts
// one drop, and inserts nothing itself.
TEST_F(RichBoxTest, DropsOverTheBoxReachTheWindow) {
    QMimeData data;
    data.setText(u"dropped"_qs);
    box->SetText(u"x"_qs);
    const QPoint point = CharacterCentre(0);
    // The enter event comes first, so the drop goes to a target that has accepted the drag.
    QDragEnterEvent enter(point, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(Viewport(), &enter);
    QDropEvent drop(point, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(Viewport(), &drop);
    EXPECT_EQ(window.drops, 1);
    EXPECT_EQ(box->GetText(), u"x"_qs);
}

// The history keeps 100 steps. Of 101 one-letter edits, 150 undos take back only 100 and leave the
// first "a"; 150 redos then bring all 101 back.
TEST_F(RichBoxTest, UndoTakesBackAtMostTheLastHundredEdits) {
    box->SetText(QString());
    // Each edit is its own step: typing after a caret move does not merge into earlier typing.
    for (int i = 0; i < 101; ++i) {
        box->Select(0, 0);
        QTest::keyClicks(box->Widget(), "a");
    }
    ASSERT_EQ(box->GetText(), QString(101, u'a'));
    for (int i = 0; i < 150; ++i) {
        QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
    }
    EXPECT_EQ(box->GetText(), u"a"_qs) << "the first edit fell out of the history";
    for (int i = 0; i < 150; ++i) {
        QTest::keyClick(box->Widget(), Qt::Key_Y, Qt::ControlModifier);
    }
    EXPECT_EQ(box->GetText(), QString(101, u'a'));
}

// Each of the six steps must change a snapshot made of the text, every unit's format and the
// alignments at 0 and 20. Undoing them in reverse must restore each earlier snapshot exactly, and
// Ctrl+Shift+Z must replay them forward.
TEST_F(RichBoxTest, UndoAndRedoRestoreTextAndFormats) {
    box->SetText(u"one bold word\rsecond line"_qs);
    // Reading one unit at a time makes a change to any single unit's format show. GetCharFormat
    // also moves the selection, which the snapshot does not record.
    const auto snapshot = [&] {
        std::vector<CharFormat> formats;
        for (int i = 0; i < box->Length(); ++i) {
            formats.push_back(box->GetCharFormat(i, i + 1));
        }
        return std::make_tuple(box->GetText(), formats, box->GetAlignment(0), box->GetAlignment(20));
    };
    const auto loaded = snapshot();
    struct Step {
        const char* name;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"Ctrl+B on a word",
         [&] {
             box->Select(4, 8);
             QTest::keyClick(box->Widget(), Qt::Key_B, Qt::ControlModifier);
         }},
        {"Ctrl+E",
         [&] {
             box->Select(15, 15);
             QTest::keyClick(box->Widget(), Qt::Key_E, Qt::ControlModifier);
         }},
        {"typing over a bold selection",
         [&] {
             box->Select(3, 9);
             QTest::keyClicks(box->Widget(), "xy");
         }},
        {"Enter",
         [&] {
             box->Select(2, 2);
             QTest::keyClick(box->Widget(), Qt::Key_Return);
         }},
        {"deleting a paragraph end",
         [&] {
             box->Select(4, 4);
             QTest::keyClick(box->Widget(), Qt::Key_Delete);
         }},
        {"paste",
         [&] {
             QApplication::clipboard()->setText(u"p\nq"_qs);
             box->Select(1, 6);
             box->PastePlain();
         }},
    };
    std::vector<decltype(snapshot())> states{loaded};
    for (const Step& step : steps) {
        step.run();
        states.push_back(snapshot());
        // A step that changed nothing could not show its undo, so each must differ from the state
        // before it.
        ASSERT_NE(states.back(), states[states.size() - 2]) << step.name;
    }
    QSignalSpy changed(box.get(), &RichBox::Changed);
    // states[i] is the state after steps[i - 1], so undoing from the last state down must give
    // states[i - 1] each time.
    for (size_t i = states.size() - 1; i > 0; --i) {
        QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(snapshot(), states[i - 1]) << "undo of " << steps[i - 1].name;
    }
    // Undo counts as a user edit, so Changed fires at least once per step undone.
    EXPECT_GE(changed.count(), static_cast<int>(std::size(steps)));
    for (size_t i = 1; i < states.size(); ++i) {
        QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(snapshot(), states[i]) << "redo of " << steps[i - 1].name;
    }
}

// The strongest contrast that the drawn characters start..end (one line) make with the field, with
// the caret in the last paragraph and nothing selected (a selection is drawn in the accent).
float StrongestContrast(RichBox& box, int start, int end, uint32_t field) {
    // The caret at the end, in the last paragraph, keeps the accent-coloured selection out of the
    // measured area.
    box.Select(box.Length(), box.Length());
    QApplication::processEvents();
    auto& edit = *qobject_cast<QAbstractScrollArea*>(box.Widget());
    const QImage shown = edit.viewport()->grab().toImage();
    // CharactersArea gets the device pixel ratio so that the area is scaled to the grabbed image's
    // pixels.
    return Testing::StrongestContrast(shown, Testing::CharactersArea(box, start, end, shown.devicePixelRatio()),
                                      Render::Color::FromQColor(QColor::fromRgb(QRgb(field))));
}

// Each stretch of a colour of its own is drawn in a tone that reads on the field of the theme
// (dark navy and the stationery's blue lighten on the dark field), while the box reads it back,
// and undo and copy carry it, exactly as it was given; a change of theme is neither an edit nor an
// undo step.
TEST_F(RichBoxTest, InksShowInTonesThatReadButStayAsGiven) {
    struct Ink {
        const char* name;
        uint32_t colour;
    };
    // Five "WWWW MMMM" paragraphs then "end". range(i) runs from i*10 to i*10+9, a paragraph's
    // nine letters without its end, so blue is 10..19.
    const Ink inks[] = {{"red", 0xC0392B}, {"blue", 0x1F4FD1}, {"green", 0x2E8B57}, {"navy", 0x000080},
                        {"white", 0xFFFFFF}};
    box->SetText(u"WWWW MMMM\r"_qs.repeated(int(std::size(inks))) + u"end"_qs);
    const auto range = [](size_t i) { return std::pair(int(i) * 10, int(i) * 10 + 9); };
    for (size_t i = 0; i < std::size(inks); ++i) {
        const auto [start, end] = range(i);
        box->SetCharFormat(start, end,
                           {.Mask = Cfm::Color | Cfm::Bold | Cfm::Size, .Effects = Cfe::Bold, .Height = 480,
                            .Color = inks[i].colour});
    }
    QSignalSpy changed(box.get(), &RichBox::Changed);
    // Dark, light, then dark again, so a return to a theme already shown is checked as well.
    for (const uint32_t field : {0x1E1E20u, 0xFFFFFFu, 0x1E1E20u}) {
        SCOPED_TRACE(field == 0xFFFFFF ? "light field" : "dark field");
        // The body colour follows the field: the light one on the dark field and the dark one on
        // the light field.
        box->SetStyle(field == 0xFFFFFF ? 0x1D1D1F : 0xECECEE, field);
        QApplication::processEvents();
        for (size_t i = 0; i < std::size(inks); ++i) {
            SCOPED_TRACE(inks[i].name);
            const auto [start, end] = range(i);
            EXPECT_EQ(box->GetCharFormat(start, end).Color, inks[i].colour) << "read back as given";
            // 4.5 is the WCAG minimum contrast ratio for normal text.
            EXPECT_GE(StrongestContrast(*box, start, end, field), 4.5f) << "drawn in a tone that reads";
        }
    }
    EXPECT_EQ(changed.count(), 0) << "a change of theme is not an edit";

    // The last edit before the change of theme is still the one undo takes back, and the ink it
    // brings back shows in the tone of the theme now shown.
    box->SetStyle(0x1D1D1F, 0xFFFFFF);
    box->Select(0, 4);
    QTest::keyClick(box->Widget(), Qt::Key_I, Qt::ControlModifier);
    box->SetCharFormat(0, 4, {.Mask = Cfm::Color, .Effects = Cfe::AutoColor});
    box->SetStyle(0xECECEE, 0x1E1E20);
    QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box->GetCharFormat(0, 4).Color, 0xC0392Bu) << "the ink is back as given";
    EXPECT_EQ(box->GetCharFormat(0, 4).Effects & Cfe::Italic, Cfe::Italic) << "only the last edit was undone";
    QApplication::processEvents();
    EXPECT_GE(StrongestContrast(*box, 0, 4, 0x1E1E20), 4.5f);

    // What is copied carries the colours as given, not their tones.
    const auto [blueStart, blueEnd] = range(1);
    box->Select(blueStart, blueEnd);
    QTest::keyClick(box->Widget(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->text(), u"WWWW MMMM"_qs);
    if (copied->hasHtml()) {
        const QString html = copied->html().toLower();
        EXPECT_TRUE(html.contains(u"#1f4fd1"_qs)) << html.toStdString();
        // tone is the colour blue is drawn in on the dark field; the copy must carry the given
        // colour and not this one.
        const QString tone = QColor::fromRgb(QRgb(Render::ReadableOn(0x1F4FD1u, 0x1E1E20u))).name();
        EXPECT_FALSE(html.contains(tone)) << "not the tone " << tone.toStdString();
    }
}

// A link without a colour of its own is drawn in the link colour, in a tone of it that reads on
// the field, so that it is told from text the user underlined, which keeps the text colour; a
// link with a colour of its own keeps it. Only the drawing changes: the formats read back and
// copied are as they were.
TEST_F(RichBoxTest, ALinkIsToldFromUnderlinedTextByItsColour) {
    // Three 13-unit paragraphs: 0..13 a link with no colour, 14..27 the user's underline, 28..41 a
    // link with its own green.
    box->SetText(u"the club page\rthe club page\rthe club page"_qs);
    box->SetCharFormat(0, 13, {.Mask = Cfm::Link, .Effects = Cfe::Link, .Link = u"https://club.example/"_qs});
    box->SetCharFormat(14, 27, {.Mask = Cfm::Underline, .Effects = Cfe::Underline});
    box->SetCharFormat(28, 41, {.Mask = Cfm::Link | Cfm::Color, .Effects = Cfe::Link, .Color = 0x2E8B57,
                                .Link = u"https://club.example/"_qs});
    for (const uint32_t field : {0xFFFFFFu, 0x1E1E20u}) {
        SCOPED_TRACE(field == 0xFFFFFF ? "light field" : "dark field");
        const uint32_t body = field == 0xFFFFFF ? 0x1D1D1F : 0xECECEE;
        box->SetStyle(body, field);
        box->Select(box->Length(), box->Length());
        QApplication::processEvents();
        const QImage shown = Viewport()->grab().toImage();
        const qreal scale = shown.devicePixelRatio();
        // The most common colour of the drawn strokes of each line, away from the field's.
        const auto strokes = [&](int start, int end) {
            const QRect area = Testing::CharactersArea(*box, start, end, scale);
            std::map<QRgb, int> counts;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    const QColor pixel = shown.pixelColor(x, y);
                    // Only pixels with contrast above 3 against the field count as strokes, which
                    // keeps the field and most anti-aliased edge pixels out; masking to 24 bits
                    // drops alpha so that equal colours count together.
                    if (Render::ContrastRatio(Render::Color::FromQColor(pixel),
                                              Render::Color::FromQColor(Controls::Rgb(field))) > 3) {
                        ++counts[pixel.rgb() & 0xFFFFFF];
                    }
                }
            }
            const auto most =
                std::max_element(counts.begin(), counts.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; });
            // With no stroke pixel at all the result is 0.
            return most == counts.end() ? QRgb(0) : most->first;
        };
        EXPECT_EQ(strokes(0, 13), Render::ReadableOn(RichBox::LinkColour, field))
            << "the link in the link colour";
        EXPECT_EQ(strokes(14, 27), body) << "underlined text in the text colour";
        EXPECT_EQ(strokes(28, 41), Render::ReadableOn(0x2E8B57u, field))
            << "a link of a colour of its own keeps it";
        EXPECT_GE(StrongestContrast(*box, 0, 13, field), 4.5f) << "the link reads on the field";
    }
    // On white, the readable tone of LinkColour is LinkColour itself.
    EXPECT_EQ(Render::ReadableOn(RichBox::LinkColour, 0xFFFFFFu), RichBox::LinkColour)
        << "the accent itself on white";
    const CharFormat link = box->GetCharFormat(0, 13);
    // A link with no colour of its own reads back with AutoColor set, though it is drawn in the
    // link colour.
    EXPECT_TRUE(link.Effects & Cfe::AutoColor) << "a link has no colour of its own for being one";
    box->Select(0, 13);
    QTest::keyClick(box->Widget(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(copied, nullptr);
    if (copied->hasHtml()) {
        EXPECT_FALSE(copied->html().toLower().contains(QColor::fromRgb(QRgb(RichBox::LinkColour)).name()))
            << "what is copied has no colour the link did not have";
    }
}

// Typing x after an undo drops the undone "12" from redo, so Ctrl+Y leaves "basex"; SetText
// likewise leaves nothing for Ctrl+Z to take back.
TEST_F(RichBoxTest, ANewEditDropsWhatRedoCouldBringBack) {
    box->SetText(u"base"_qs);
    box->Select(4, 4);
    QTest::keyClicks(box->Widget(), "12");
    QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
    ASSERT_EQ(box->GetText(), u"base"_qs);
    QTest::keyClicks(box->Widget(), "x");
    QTest::keyClick(box->Widget(), Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(box->GetText(), u"basex"_qs);
    box->SetText(u"fresh"_qs);
    QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(box->GetText(), u"fresh"_qs);
}

} // namespace
} // namespace Tessarine::Win::Native
