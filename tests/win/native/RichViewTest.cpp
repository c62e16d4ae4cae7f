// The README box beside a plain QTextEdit, the text box users know, both driven by the same keys,
// clicks and turns of the wheel through the X server: what they show, where the caret goes and
// how far the view scrolls are compared, the QTextEdit being the reference.
#include "win/native/RichView.h"

#include "tests/support/RealInput.h"
#include "win/native/ClipboardSupport.h"
#include "win/native/Controls.h"
#include "win/native/RichBox.h"
#include "win/native/RichText.h"
#include "win/native/ShownLines.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace Tessarine::Win::Native {
namespace {

constexpr uint32_t TextColour = 0x1D1D1F;
constexpr uint32_t FieldColour = 0xFFFFFF;

// Lines enough to fill the box several times over.
QString LongText() {
    QString text;
    for (int line = 1; line <= 120; ++line) {
        text += u"Line "_qs + QString::number(line) + u" of the notes from the lake."_qs +
                (line < 120 ? u"\n"_qs : u""_qs);
    }
    return text;
}

class BesideATextEdit : public testing::Test {
public:
    void SetUp() override {
        if (QGuiApplication::platformName() != u"xcb"_qs) {
            GTEST_SKIP() << "needs an X server";
        }
        window.resize(780, 300);
        box = std::make_unique<RichBox>(&window);
        box->SetStyle(TextColour, FieldColour);
        box->Place(10, 20, 360, 260, true);
        edit = new QTextEdit(&window);
        edit->setGeometry(400, 20, 360, 260);
        edit->setFrameShape(QFrame::NoFrame);
        edit->setFont(Controls::ControlFont());
        edit->document()->setDefaultFont(Controls::ControlFont());
        // The box's margin at the sides, so that both lay lines out in the same width.
        edit->document()->setDocumentMargin(RichView::SideMargin);
        Controls::SetFieldColours(*edit, TextColour, FieldColour);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        ASSERT_TRUE(input.Open()) << "needs xdotool";
    }

    QAbstractScrollArea& Box() { return *qobject_cast<QAbstractScrollArea*>(box->Widget()); }
    QWidget& Field(bool reference) { return reference ? static_cast<QWidget&>(*edit) : *box->Widget(); }
    QWidget& Viewport(bool reference) { return *(reference ? edit->viewport() : Box().viewport()); }
    void Focus(bool reference) {
        Field(reference).setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return Field(reference).hasFocus(); }));
    }
    // The caret: the end of the selection that moves.
    int Caret(bool reference) {
        return reference ? edit->textCursor().position() : static_cast<RichView*>(box->Widget())->Position();
    }
    int Anchor(bool reference) {
        return reference ? edit->textCursor().anchor() : static_cast<RichView*>(box->Widget())->Anchor();
    }
    QRect CaretRect(bool reference) { return reference ? edit->cursorRect() : box->CaretRect(Caret(false)); }
    // What the field shows, without the caret, which each draws its own way: the keyboard goes to
    // the window.
    QImage Shown(bool reference) {
        window.setFocus();
        QCoreApplication::processEvents();
        return Viewport(reference).grab().toImage();
    }
    std::vector<Testing::Band> Lines(bool reference) {
        const QImage shown = Shown(reference);
        return Testing::InkBands(shown, shown.rect(), Controls::Rgb(FieldColour));
    }
    QScrollBar& Bar(bool reference) {
        return *(reference ? edit->verticalScrollBar() : Box().verticalScrollBar());
    }
    bool Holds(bool reference, const QString& text) {
        return reference ? edit->document()->toRawText() == text
                         : box->GetText() == RichText::Normalised(text);
    }

    QWidget window;
    std::unique_ptr<RichBox> box;
    QTextEdit* edit = nullptr;
    Tessarine::Testing::RealInput input{window};
};

// Lines typed into an empty box, into one emptied with Ctrl+A and Delete, or at the end of a long
// text all show, scrolled only as far as the caret needs; a text shorter than the box shows whole
// from its first line; and the wheel reaches every line, from the first to the last.
TEST_F(BesideATextEdit, TypedLinesShowAndTheWheelReachesEveryLine) {
    struct Case {
        const char* start;
        QString text;
        QStringList keys;
    };
    const Case cases[] = {
        {"an empty box", QString(), {}},
        {"a long text emptied", LongText(), {u"ctrl+a"_qs, u"Delete"_qs}},
        {"the end of a long text", LongText(), {u"ctrl+End"_qs, u"Return"_qs}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        std::vector<Testing::Band> shown[2];
        box->SetText(c.text);
        edit->setPlainText(c.text);
        for (const bool reference : {false, true}) {
            SCOPED_TRACE(reference ? "QTextEdit" : "README box");
            Focus(reference);
            if (!c.keys.isEmpty()) {
                ASSERT_TRUE(input.Keys(c.keys));
            }
            for (const QString& line : {u"one"_qs, u"two"_qs, u"three"_qs}) {
                if (line != u"one"_qs) {
                    ASSERT_TRUE(input.Keys({u"Return"_qs}));
                }
                ASSERT_TRUE(input.Type(line));
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return reference || box->Measured(); }));
            shown[reference] = Lines(reference);
        }
        // The three typed lines stand where the reference shows them.
        ASSERT_EQ(shown[0].size(), shown[1].size());
        ASSERT_GE(shown[0].size(), 3u);
        for (size_t line = 0; line < shown[0].size(); ++line) {
            EXPECT_NEAR(shown[0][line].Bottom, shown[1][line].Bottom, 3) << "line " << line;
        }
        if (c.text.isEmpty()) {
            EXPECT_EQ(shown[0].size(), 3u) << "the typed lines, and nothing else";
            EXPECT_LT(shown[0][0].Top, 20) << "from the first line";
            EXPECT_EQ(Bar(false).maximum(), 0);
        }

        // The wheel takes both to the first line and to the last.
        for (const int notches : {-400, 400}) {
            for (const bool reference : {false, true}) {
                ASSERT_TRUE(input.Wheel(Viewport(reference), QPointF(180, 130), notches));
                EXPECT_EQ(Bar(reference).value(), notches < 0 ? 0 : Bar(reference).maximum());
                shown[reference] = Lines(reference);
            }
            ASSERT_FALSE(shown[0].empty());
            ASSERT_EQ(shown[0].size(), shown[1].size());
            const size_t last = shown[0].size() - 1;
            EXPECT_NEAR(shown[0][0].Top, shown[1][0].Top, 3);
            EXPECT_NEAR(shown[0][last].Bottom, shown[1][last].Bottom, 3);
        }
    }
}

// Up on the first line and down on the last leave the caret, and a selection, where they are;
// with Shift they reach the start and the end of the text.
TEST_F(BesideATextEdit, UpOnTheFirstLineAndDownOnTheLastGoWhereATextEditsGo) {
    const QString text = u"The first line of the notes\nand the second one\nand the last."_qs;
    const QStringList keys = {u"ctrl+Home"_qs, u"Right"_qs,      u"Right"_qs,   u"Up"_qs,         u"Up"_qs,
                              u"shift+Up"_qs,  u"Down"_qs,       u"ctrl+End"_qs, u"Left"_qs,      u"Down"_qs,
                              u"Down"_qs,      u"shift+Down"_qs, u"Up"_qs,       u"shift+Right"_qs, u"Up"_qs,
                              u"ctrl+Home"_qs, u"shift+Right"_qs, u"Up"_qs};
    std::vector<int> positions[2];
    std::vector<int> anchors[2];
    box->SetText(text);
    edit->setPlainText(text);
    for (const bool reference : {false, true}) {
        SCOPED_TRACE(reference ? "QTextEdit" : "README box");
        Focus(reference);
        for (const QString& key : keys) {
            ASSERT_TRUE(input.Keys({key}));
            positions[reference].push_back(Caret(reference));
            anchors[reference].push_back(Anchor(reference));
        }
    }
    for (int step = 0; step < int(keys.size()); ++step) {
        SCOPED_TRACE("after " + keys[step].toStdString());
        EXPECT_EQ(positions[0][step], positions[1][step]);
        EXPECT_EQ(anchors[0][step], anchors[1][step]);
    }
}

// A paragraph takes its direction from its first strong character: right-to-left ones are laid
// out from the right edge in the order their words are read, the caret walks them with the arrow
// keys and a click finds its place in them as in the QTextEdit; a left-to-right paragraph holding
// a Hebrew word stays as it is.
TEST_F(BesideATextEdit, RightToLeftParagraphsAreShownWalkedAndClickedAsInATextEdit) {
    struct Case {
        const char* text;
        QString pasted;
    };
    const Case cases[] = {
        {"Hebrew with a Latin word", u"שלום abc עולם."_qs},
        {"Arabic with digits", u"مرحبا 123 بالعالم!"_qs},
        {"Latin with a Hebrew word", u"abc שלום def."_qs},
        {"a right-to-left paragraph under a left-to-right one", u"left to right.\nשלום abc עולם."_qs},
        {"digits first, then Hebrew", u"123 שלום."_qs},
    };
    const QStringList keys = {u"Home"_qs,       u"Left"_qs,  u"Left"_qs,        u"Right"_qs, u"shift+Left"_qs,
                              u"shift+Left"_qs, u"Right"_qs, u"shift+Right"_qs, u"Left"_qs,  u"End"_qs,
                              u"Right"_qs,      u"Left"_qs,  u"ctrl+Home"_qs};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<int> positions[2];
        std::vector<int> anchors[2];
        std::vector<int> caretX[2];
        std::vector<int> clicked[2];
        QImage pictures[2];
        for (const bool reference : {false, true}) {
            SCOPED_TRACE(reference ? "QTextEdit" : "README box");
            QApplication::clipboard()->setText(c.pasted);
            Focus(reference);
            ASSERT_TRUE(input.Keys({u"ctrl+a"_qs, u"Delete"_qs, u"ctrl+v"_qs}));
            ASSERT_TRUE(QTest::qWaitFor([&] {
                return Holds(reference, QString(c.pasted).replace(u'\n', QChar::ParagraphSeparator));
            }));
            pictures[reference] = Shown(reference);
            Focus(reference);
            for (const QString& key : keys) {
                ASSERT_TRUE(input.Keys({key}));
                positions[reference].push_back(Caret(reference));
                anchors[reference].push_back(Anchor(reference));
                caretX[reference].push_back(CaretRect(reference).x());
            }
            // Clicks along the last line, from its left to its right.
            const auto lines = Testing::InkBands(pictures[reference], pictures[reference].rect(),
                                                 Controls::Rgb(FieldColour));
            ASSERT_FALSE(lines.empty());
            const int lastLine = (lines.back().Top + lines.back().Bottom) / 2;
            for (int x = 12; x < 350; x += 40) {
                ASSERT_TRUE(input.Click(Viewport(reference), QPointF(x, lastLine)));
                clicked[reference].push_back(Caret(reference));
            }
        }
        const QColor field = Controls::Rgb(FieldColour);
        const auto boxLines = Testing::InkBands(pictures[0], pictures[0].rect(), field);
        const auto editLines = Testing::InkBands(pictures[1], pictures[1].rect(), field);
        ASSERT_EQ(boxLines.size(), editLines.size());
        for (size_t line = 0; line < boxLines.size(); ++line) {
            SCOPED_TRACE("line " + std::to_string(line));
            EXPECT_NEAR(boxLines[line].Left, editLines[line].Left, 1) << "from the same edge";
            EXPECT_NEAR(boxLines[line].Right, editLines[line].Right, 1);
            EXPECT_GE(
                Testing::SameInk(pictures[0], boxLines[line], field, pictures[1], editLines[line], field),
                0.9)
                << "the same words in the same order";
        }
        EXPECT_EQ(positions[0], positions[1]) << "the arrow keys go where the QTextEdit's go";
        EXPECT_EQ(anchors[0], anchors[1]);
        for (size_t step = 0; step < caretX[0].size(); ++step) {
            EXPECT_NEAR(caretX[0][step], caretX[1][step], 2) << "after " << keys[int(step)].toStdString();
        }
        EXPECT_EQ(clicked[0], clicked[1]) << "a click finds the same place";
    }
}

// What a web page or a mail program copies as HTML alone is pasted as its text, as the QTextEdit
// shows it, paragraphs kept and markup dropped; HTML too long to read quickly is not pasted, and
// the box says so.
TEST_F(BesideATextEdit, HtmlAloneOnTheClipboardPastesItsText) {
    QTemporaryDir folder;
    const auto file = [&](const QString& name, const QByteArray& bytes) {
        QFile written(folder.filePath(name));
        EXPECT_TRUE(written.open(QIODevice::WriteOnly));
        written.write(bytes);
        return written.fileName();
    };
    const QString page =
        file(u"page.html"_qs,
             "<html><head><meta charset=\"utf-8\"><style>p { color: red }</style></head><body>"
             "<h1>The club</h1><p>Meet at <b>the lake</b> &amp; bring <a href=\"https://x.example/\">"
             "the map</a>.<br>Caf\xc3\xa9 at nine.</p><ul><li>one</li><li>two</li></ul></body></html>");
    Win::Testing::OtherOwner owner;
    ASSERT_TRUE(owner.Offer({u"text/html="_qs + page}));
    for (const bool reference : {false, true}) {
        Focus(reference);
        ASSERT_TRUE(input.Keys({u"ctrl+v"_qs}));
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !edit->document()->isEmpty(); }));
    const QString expected = RichText::Normalised(edit->document()->toRawText());
    ASSERT_TRUE(expected.contains(u"Caf\u00e9 at nine"_qs)) << expected.toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return box->GetText() == expected; })) << box->GetText().toStdString();
    EXPECT_EQ(box->GetCharFormat(0, box->Length()).Effects & (Cfe::Bold | Cfe::Link), 0u) << "as plain text";

    owner.Stop();
    const QString large =
        file(u"large.html"_qs, "<p>" + QByteArray(int(RichBox::HtmlPasteLimit), 'x') + "</p>");
    ASSERT_TRUE(owner.Offer({u"text/html="_qs + large}));
    QSignalSpy tooLong(box.get(), &RichBox::PasteTooLong);
    QSignalSpy changed(box.get(), &RichBox::Changed);
    Focus(false);
    ASSERT_TRUE(input.Keys({u"ctrl+v"_qs}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return tooLong.count() == 1; }));
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(box->GetText(), expected);
}

} // namespace
} // namespace Tessarine::Win::Native
