/*
 * Tests the rich text box's accessibility interface: the box read as editable multi-line text, its
 * format attributes, reading by boundary, character rectangles, edits, caret and selection, and
 * the events told to a listener. The fixture shows the box focused in a 400 by 300 window, and
 * Access and Text query the interface afresh each time. Listen stands in for an assistive
 * technology. It points the globals heard and heardFrom at a vector and at the box's widget,
 * installs Hear as Qt's update handler, then switches the platform's accessibility on; TearDown
 * undoes these steps. AsRead turns the box's own paragraph and line break characters into the
 * newlines the interface reports.
 */
#include "win/native/RichAccess.h"

#include "win/native/RichBox.h"
#include "win/native/RichView.h"
#include "win/native/ShownRichBox.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

// Defined at global scope, where QString itself lives, so gtest finds it and prints a failing
// QString as quoted UTF-8 text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace Tessarine::Win::Native {
namespace {

// What an assistive technology hears of the box: text, caret and selection events, one line each.
std::vector<QString>* heard = nullptr;
// Only events whose object is heardFrom are recorded, and none are while heard is null.
QObject* heardFrom = nullptr;

// Formats each text event as one line. Typing a at offset 0 gives insert 0 a, and an update gives
// its position, the removed text, then the inserted text. Other event types are dropped.
void Hear(QAccessibleEvent* event) {
    if (heard == nullptr || event->object() != heardFrom) {
        return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        heard->push_back(u"insert %1 %2"_qs.arg(inserted->changePosition()).arg(inserted->textInserted()));
        break;
    }
    case QAccessible::TextRemoved: {
        const auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
        heard->push_back(u"remove %1 %2"_qs.arg(removed->changePosition()).arg(removed->textRemoved()));
        break;
    }
    case QAccessible::TextUpdated: {
        const auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
        heard->push_back(u"update %1 %2 %3"_qs.arg(updated->changePosition())
                             .arg(updated->textRemoved(), updated->textInserted()));
        break;
    }
    case QAccessible::TextCaretMoved:
        heard->push_back(u"caret %1"_qs.arg(static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition()));
        break;
    case QAccessible::TextSelectionChanged: {
        const auto* selected = static_cast<QAccessibleTextSelectionEvent*>(event);
        heard->push_back(u"select %1 %2"_qs.arg(selected->selectionStart()).arg(selected->selectionEnd()));
        break;
    }
    default:
        break;
    }
}

class RichAccessTest : public testing::Test {
public:
    void SetUp() override {
        window.resize(400, 300);
        Testing::ShowFocusedBox(window, box);
    }

    void TearDown() override {
        heard = nullptr;
        // heard is cleared before the handlers so that no event is written into a vector that has
        // gone, and accessibility is switched off so the next test starts with no listener.
        QAccessible::installUpdateHandler(nullptr);
        QAccessible::installRootObjectHandler(nullptr);
        SetActive(false);
    }

    // Listens as an assistive technology does, without reaching any outside the program.
    void Listen(std::vector<QString>& into) {
        heard = &into;
        heardFrom = box->Widget();
        // A root object handler that does nothing, so switching accessibility on does not hand the
        // root object to the platform's bridge.
        QAccessible::installRootObjectHandler([](QObject*) {});
        QAccessible::installUpdateHandler(Hear);
        // Switched on last, once heard and the handler are in place, so the first event is already
        // heard.
        SetActive(true);
    }

    // As the platform's bridge to assistive technology sets it when one starts or stops listening.
    static void SetActive(bool active) {
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(active);
        ASSERT_EQ(QAccessible::isActive(), active);
    }

    QAccessibleInterface& Access() {
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(box->Widget());
        EXPECT_NE(access, nullptr);
        return *access;
    }
    QAccessibleTextInterface& Text() { return *Access().textInterface(); }

    QWidget window;
    std::unique_ptr<RichBox> box;
};

// The box keeps '\r' for a paragraph end and '\v' for a line break. Each reads as one '\n', so
// offsets stay the same.
QString AsRead(QString text) {
    text.replace(u'\r', u'\n');
    text.replace(u'\v', u'\n');
    return text;
}

TEST_F(RichAccessTest, ReadsAsAnEditableMultiLineTextOfTheBoxsCharacters) {
    ASSERT_NE(Access().textInterface(), nullptr);
    ASSERT_NE(Access().editableTextInterface(), nullptr);
    EXPECT_EQ(Access().role(), QAccessible::EditableText);
    struct Case {
        const char* shape;
        QString text;
    };
    // The case outside the BMP is a surrogate pair, and characterCount must still equal Length,
    // because text offsets count UTF-16 units.
    const Case cases[] = {
        {"one line", u"Hello"_qs},
        {"paragraphs and a line break", u"one\r\rtwo\vthree\r"_qs},
        {"outside the BMP", u"x\U0001F600y"_qs},
        {"empty", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        box->SetText(c.text);
        const QString read = AsRead(box->GetText());
        EXPECT_EQ(Text().characterCount(), box->Length());
        EXPECT_EQ(Text().text(0, Text().characterCount()), read);
        EXPECT_EQ(Text().text(0, -1), read) << "-1 is the end";
        EXPECT_EQ(Access().text(QAccessible::Value), read);
        // End offsets are exclusive: text(1, 3) is the two units from 1, the same as mid(1, 2),
        // and for the empty text both are empty.
        EXPECT_EQ(Text().text(1, 3), read.mid(1, 2));
    }

    const QAccessible::State editable = Access().state();
    EXPECT_TRUE(editable.multiLine);
    EXPECT_TRUE(editable.editable);
    EXPECT_FALSE(editable.readOnly);
    EXPECT_TRUE(editable.focusable);
    EXPECT_TRUE(editable.focused);
    // Read-only turns editable off, and moving focus to the window turns focused off.
    box->SetReadOnly(true);
    EXPECT_TRUE(Access().state().readOnly);
    EXPECT_FALSE(Access().state().editable);
    window.setFocus();
    EXPECT_FALSE(Access().state().focused);
}

TEST_F(RichAccessTest, AttributesTellTheFormatOfTheStretchAtAnOffset) {
    box->SetText(u"plain formatted plain\rnext"_qs);
    struct Case {
        const char* format;
        CharFormat given;
        QStringList told;
    };
    // The unformatted case checks that every attribute is told for the default format, not only
    // the ones a format sets.
    const Case cases[] = {
        {"none", {}, {u"font-weight:normal;"_qs, u"font-style:normal;"_qs, u"text-underline-style:none;"_qs,
                      u"color:rgb(29,29,31);"_qs}},
        {"bold", {.Mask = Cfm::Bold, .Effects = Cfe::Bold}, {u"font-weight:bold;"_qs}},
        {"italic", {.Mask = Cfm::Italic, .Effects = Cfe::Italic}, {u"font-style:italic;"_qs}},
        {"underline", {.Mask = Cfm::Underline, .Effects = Cfe::Underline}, {u"text-underline-style:solid;"_qs}},
        {"size", {.Mask = Cfm::Size, .Height = 480}, {u"font-size:24pt;"_qs}},
        {"colour", {.Mask = Cfm::Color, .Color = 0x112233}, {u"color:rgb(17,34,51);"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        box->SetText(u"plain formatted plain\rnext"_qs);
        // The format covers 6 to 15, the word formatted, and offset 9 lies inside it, so the run
        // told is exactly 6 to 15.
        box->SetCharFormat(6, 15, c.given);
        int start = -1;
        int end = -1;
        const QString told = Text().attributes(9, &start, &end);
        for (const QString& attribute : c.told) {
            EXPECT_TRUE(told.contains(attribute)) << told.toStdString() << " lacks " << attribute.toStdString();
        }
        if (c.given.Mask != 0) {
            EXPECT_EQ(start, 6);
            EXPECT_EQ(end, 15);
        } else {
            // Without a format the first paragraph is one run, from 0 to 22: its 21 characters and
            // its '\r'.
            EXPECT_EQ(start, 0) << "one style up to its paragraph's end";
            EXPECT_EQ(end, 22);
        }
    }
    int start = 0;
    int end = 0;
    // At the end offset there is no character, so nothing is told and start comes back as -1.
    EXPECT_TRUE(Text().attributes(box->Length(), &start, &end).isEmpty());
    EXPECT_EQ(start, -1);
}

TEST_F(RichAccessTest, ReadsByCharacterWordSentenceParagraphAndLine) {
    const QString wrapped = u"lorem ipsum dolor sit amet "_qs.repeated(12);
    box->SetText(u"Hello, wide world. It wraps.\r"_qs + wrapped + u"\rEnd"_qs);
    QApplication::processEvents();
    // The first paragraph is 28 characters and its '\r', so the second starts at 29. The third
    // starts after wrapped and its '\r', at 29 + 324 + 1 = 354.
    const int second = 29;
    const int third = second + int(wrapped.size()) + 1;
    struct Case {
        const char* rule;
        QAccessible::TextBoundaryType type;
        int offset;
        int at;
        int start;
        int end;
        QString text;
    };
    enum { At, Before, After };
    // Offset -1 stands for the end of the text. At 357 there is no character, and the last
    // paragraph, which has no end mark, is only End.
    const Case cases[] = {
        {"a character", QAccessible::CharBoundary, 1, At, 1, 2, u"e"_qs},
        {"the character before", QAccessible::CharBoundary, 1, Before, 0, 1, u"H"_qs},
        {"the character after", QAccessible::CharBoundary, 1, After, 2, 3, u"l"_qs},
        {"a paragraph end is a character", QAccessible::CharBoundary, 28, At, 28, 29, u"\n"_qs},
        {"no character at the end", QAccessible::CharBoundary, -1, At, third + 3, third + 3, QString()},
        {"a word", QAccessible::WordBoundary, 8, At, 7, 11, u"wide"_qs},
        {"the space before it", QAccessible::WordBoundary, 8, Before, 6, 7, u" "_qs},
        {"the space after it", QAccessible::WordBoundary, 8, After, 11, 12, u" "_qs},
        {"the word after the comma", QAccessible::WordBoundary, 6, After, 7, 11, u"wide"_qs},
        {"a word across the paragraph end", QAccessible::WordBoundary, 27, After, 28, 29, u"\n"_qs},
        {"a sentence", QAccessible::SentenceBoundary, 3, At, 0, 19, u"Hello, wide world. "_qs},
        {"the sentence after", QAccessible::SentenceBoundary, 3, After, 19, 28, u"It wraps."_qs},
        {"a paragraph with its end", QAccessible::ParagraphBoundary, 3, At, 0, 29, u"Hello, wide world. It wraps.\n"_qs},
        {"the paragraph after", QAccessible::ParagraphBoundary, 3, After, second, third, wrapped + u'\n'},
        {"the paragraph before", QAccessible::ParagraphBoundary, third + 1, Before, second, third, wrapped + u'\n'},
        {"the last paragraph", QAccessible::ParagraphBoundary, -1, At, third, third + 3, u"End"_qs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        int start = -5;
        int end = -5;
        // start and end begin at -5, so a call that left them untouched would fail.
        const QString text = c.at == At       ? Text().textAtOffset(c.offset, c.type, &start, &end)
                             : c.at == Before ? Text().textBeforeOffset(c.offset, c.type, &start, &end)
                                              : Text().textAfterOffset(c.offset, c.type, &start, &end);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(end, c.end);
    }

    // The wrapped paragraph read line by line: lines follow one another without gap, each shows on
    // one row of the box, the next below it, and Home and End stop at their edges.
    std::vector<std::pair<int, int>> lines;
    // Each line must begin where the previous one ended, so walking from line end to line end
    // covers the paragraph.
    for (int at = second; at < third;) {
        int start = 0;
        int end = 0;
        const QString line = Text().textAtOffset(at, QAccessible::LineBoundary, &start, &end);
        ASSERT_EQ(start, at);
        ASSERT_GT(end, start);
        EXPECT_EQ(line, AsRead(box->GetText().mid(start, end - start)));
        lines.emplace_back(start, end);
        at = end;
    }
    ASSERT_GE(lines.size(), 3u) << "the paragraph wraps";
    EXPECT_EQ(lines.back().second, third) << "the last line holds the paragraph end";
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto [start, end] = lines[i];
        SCOPED_TRACE(testing::Message() << "line " << i << " from " << start);
        const QRect first = Text().characterRect(start);
        // A line's last character is on the same row as its first, and the character at its end,
        // the next line's first, lies lower.
        EXPECT_EQ(Text().characterRect(end - 1).top(), first.top());
        EXPECT_GT(Text().characterRect(end).top(), first.top());
        EXPECT_EQ(Text().offsetAtPoint(first.center()), start);
        Text().setCursorPosition(start + 1);
        QTest::keyClick(box->Widget(), Qt::Key_Home);
        EXPECT_EQ(Text().cursorPosition(), start);
        QTest::keyClick(box->Widget(), Qt::Key_End);
        // End may stop on the line's last character or just past it, hence the range end - 1 to
        // end.
        EXPECT_GE(Text().cursorPosition(), end - 1);
        EXPECT_LE(Text().cursorPosition(), end);
        int before = 0;
        int beforeEnd = 0;
        Text().textBeforeOffset(start, QAccessible::LineBoundary, &before, &beforeEnd);
        // The line before a line ends where that line starts; only later lines are also checked
        // against the walked list for their start.
        EXPECT_EQ(beforeEnd, start);
        if (i > 0) {
            EXPECT_EQ(before, lines[i - 1].first);
        }
    }

    // A box that has never been shown has no lines yet: a line is its paragraph.
    RichBox hidden(&window);
    hidden.SetText(u"Hello, wide world.\r"_qs + wrapped);
    QAccessibleTextInterface* hiddenText = QAccessible::queryAccessibleInterface(hidden.Widget())->textInterface();
    int start = 0;
    int end = 0;
    // Offset 25 lies in the second paragraph, which starts at 19. The line told is that whole
    // paragraph, with no end mark since it is the last one.
    EXPECT_EQ(hiddenText->textAtOffset(25, QAccessible::LineBoundary, &start, &end), wrapped);
    EXPECT_EQ(start, 19);
}

// A character's rectangle covers the character as drawn, in a right-to-left paragraph as in a
// left-to-right one: a reader that points at its middle finds that character.
TEST_F(RichAccessTest, ACharactersRectangleCoversItInEitherDirection) {
    for (const QString& text : {u"Hello world."_qs, u"\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"_qs,
                                u"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"_qs}) {
        SCOPED_TRACE(text.toStdString());
        box->SetText(text + u"\r"_qs + text);
        for (int at = 0; at < box->Length(); ++at) {
            // Paragraph ends are skipped; every other offset must be found again at the middle of
            // its own rectangle.
            if (box->GetText()[at] != u'\r') {
                EXPECT_EQ(Text().offsetAtPoint(Text().characterRect(at).center()), at);
            }
        }
    }
}

TEST_F(RichAccessTest, EditsAreTheBoxsOwnAndRefusedWhileReadOnly) {
    const QString original = u"one two\rthree"_qs;
    struct Case {
        const char* edit;
        std::function<void(QAccessibleInterface&)> run;
        QString edited;
    };
    // Inserting "new\n" at 4 leaves a paragraph end where the \n was, and deleting 3 to 8 takes
    // out " two\r". Replacing 4 to 7 swaps two for 2, and setting the Value replaces everything.
    const Case cases[] = {
        {"insert", [](QAccessibleInterface& a) { a.editableTextInterface()->insertText(4, u"new\n"_qs); },
         u"one new\rtwo\rthree"_qs},
        {"delete", [](QAccessibleInterface& a) { a.editableTextInterface()->deleteText(3, 8); }, u"onethree"_qs},
        {"replace", [](QAccessibleInterface& a) { a.editableTextInterface()->replaceText(4, 7, u"2"_qs); },
         u"one 2\rthree"_qs},
        {"the value", [](QAccessibleInterface& a) { a.setText(QAccessible::Value, u"all new"_qs); }, u"all new"_qs},
    };
    for (const bool readOnly : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.edit << (readOnly ? " read-only" : ""));
            // Read-only is lifted to reset the text, then set for the case, so a refused edit
            // meets the untouched original.
            box->SetReadOnly(false);
            box->SetText(original);
            box->SetReadOnly(readOnly);
            QSignalSpy changed(box.get(), &RichBox::Changed);
            c.run(Access());
            EXPECT_EQ(box->GetText(), readOnly ? original : c.edited);
            // An accepted edit emits Changed once; a refused one emits nothing.
            EXPECT_EQ(changed.count(), readOnly ? 0 : 1);
            box->SetReadOnly(false);
            // Each accepted edit is one undo step, so a single Ctrl+Z must restore the original.
            QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(box->GetText(), original) << "one undo takes it back";
        }
    }
}

TEST_F(RichAccessTest, CaretAndSelectionAreTheBoxs) {
    box->SetText(u"one two three"_qs);
    Text().setCursorPosition(5);
    EXPECT_EQ(box->GetSelection(), std::make_pair(5, 5));
    EXPECT_EQ(Text().cursorPosition(), 5);
    EXPECT_EQ(Text().selectionCount(), 0);

    // A selection given as 9 to 4 leaves the caret at 4, and the box reports it in order as (4,
    // 9).
    Text().setSelection(0, 9, 4);
    EXPECT_EQ(box->GetSelection(), std::make_pair(4, 9));
    EXPECT_EQ(Text().cursorPosition(), 4) << "the caret at the selection's end given last";
    int start = 0;
    int end = 0;
    Text().selection(0, &start, &end);
    EXPECT_EQ(Text().selectionCount(), 1);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(4, 9));
    // Shift+Right moves the caret end from 4 to 5 and keeps the anchor at 9.
    QTest::keyClick(box->Widget(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(box->GetSelection(), std::make_pair(5, 9)) << "the keys go on from it";

    box->Select(2, 6);
    Text().selection(0, &start, &end);
    EXPECT_EQ(std::make_pair(start, end), std::make_pair(2, 6));
    Text().removeSelection(0);
    EXPECT_EQ(Text().selectionCount(), 0);
    // After removeSelection, addSelection sets a new selection on the box.
    Text().addSelection(1, 3);
    EXPECT_EQ(box->GetSelection(), std::make_pair(1, 3));

    // A range far below the view is brought into it, and the caret stays where it was.
    box->SetText(u"paragraph\r"_qs.repeated(300) + u"last"_qs);
    QApplication::processEvents();
    const QRect view(box->Widget()->mapToGlobal(QPoint(0, 0)), box->Widget()->size());
    // The first character of last, which the 300 paragraphs before it push below the view.
    const int last = box->Length() - 4;
    EXPECT_FALSE(view.contains(Text().characterRect(last)));
    Text().scrollToSubstring(last, last + 4);
    EXPECT_TRUE(view.contains(Text().characterRect(last)));
    EXPECT_TRUE(view.contains(Text().characterRect(last + 3)));
    // SetText left the caret at 0, and scrolling leaves it there.
    EXPECT_EQ(Text().cursorPosition(), 0);
}

TEST_F(RichAccessTest, TypingIsToldWhileAnAssistiveTechnologyListens) {
    std::vector<QString> events;
    Listen(events);
    struct Case {
        const char* action;
        std::function<void(QWidget*)> run;
        std::vector<QString> told;
    };
    // The cases follow on one another: ab is typed, Enter adds a paragraph at 2, Backspace removes
    // it, Home goes to 0 and Shift+Right selects a. Typing x over the selection is told as one
    // update rather than a removal and an insertion, and undo as the reverse update.
    const Case cases[] = {
        {"typing", [](QWidget* w) { QTest::keyClicks(w, "ab"); }, {u"insert 0 a"_qs, u"caret 1"_qs, u"insert 1 b"_qs, u"caret 2"_qs}},
        {"Enter", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); }, {u"insert 2 \n"_qs, u"caret 3"_qs}},
        {"Backspace", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Backspace); }, {u"remove 2 \n"_qs, u"caret 2"_qs}},
        {"a move", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Home); }, {u"caret 0"_qs}},
        {"selecting", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Right, Qt::ShiftModifier); }, {u"select 0 1"_qs, u"caret 1"_qs}},
        {"typing over it", [](QWidget* w) { QTest::keyClicks(w, "x"); },
         {u"update 0 a x"_qs, u"select 1 1"_qs}},
        {"undo", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Z, Qt::ControlModifier); },
         {u"update 0 x a"_qs, u"select 0 1"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        events.clear();
        c.run(box->Widget());
        EXPECT_EQ(events, c.told);
    }
    events.clear();
    box->SetText(u"new"_qs);
    // SetText is told as one update of the whole text, from ab to new, then an empty selection and
    // the caret at 0.
    EXPECT_EQ(events, (std::vector<QString>{u"update 0 ab new"_qs, u"select 0 0"_qs, u"caret 0"_qs}));
}

// Counts the requests for the box's interface that find none made: each makes one.
int requests = 0;
// A factory that returns nullptr makes no interface, so Qt carries on as it would without it; it
// only counts the requests that concern the box's widget.
QAccessibleInterface* CountRequests(const QString&, QObject* object) {
    if (object == heardFrom) {
        ++requests;
    }
    return nullptr;
}

TEST_F(RichAccessTest, NothingIsMadeForAssistiveTechnologyWhileNoneListens) {
    std::vector<QString> events;
    Listen(events);
    // The handlers stay installed but accessibility is off, the state in which nothing may be made
    // or told.
    SetActive(false);
    // Qt makes the interface of a widget it shows, listened to or not: it is let go, so that any
    // request for it afterwards is seen.
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(&Access()));
    requests = 0;
    QAccessible::installFactory(CountRequests);
    box->SetText(u"one two"_qs);
    QTest::keyClicks(box->Widget(), "abc");
    QTest::keyClick(box->Widget(), Qt::Key_Backspace);
    QTest::keyClick(box->Widget(), Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClick(box->Widget(), Qt::Key_Z, Qt::ControlModifier);
    box->SetReadOnly(true);
    box->SetReadOnly(false);
    EXPECT_EQ(requests, 0);
    EXPECT_TRUE(events.empty());

    // The same once a listener comes: the requests are seen, and the events heard.
    SetActive(true);
    QTest::keyClicks(box->Widget(), "d");
    // Removed before the checks; otherwise it would stay installed for every later test.
    QAccessible::removeFactory(CountRequests);
    EXPECT_GT(requests, 0);
    EXPECT_FALSE(events.empty());
}

} // namespace
} // namespace Tessarine::Win::Native
