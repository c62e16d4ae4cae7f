#include "win/native/TextField.h"

#include "win/native/ClipboardSupport.h"
#include "win/native/Controls.h"
#include "win/render/Color.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>

namespace Tessarine::Win::Native {
namespace {

// Stands for the main window with an open sheet: Esc would cancel it, and a second control
// takes the focus on Tab.
class Window : public QWidget {
public:
    Window() {
        resize(400, 200);
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        QObject::connect(escape, &QShortcut::activated, [this] { ++cancels; });
        neighbour = new QLineEdit(this);
        neighbour->setGeometry(10, 120, 200, 28);
    }
    int keys = 0;
    int cancels = 0;
    QLineEdit* neighbour;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        ++keys;
        event->accept();
    }
};

class TextFieldTest : public testing::TestWithParam<TextField::Kind> {
protected:
    void SetUp() override {
        field = std::make_unique<TextField>(&window, u"vimble:…"_qs, GetParam());
        field->Place(QRectF(10.9, 10.2, 300.7, 28), true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->Focus();
    }

    Window window;
    std::unique_ptr<TextField> field;
};

TEST_P(TextFieldTest, EnterSubmitsOnceAndInsertsNothing) {
    QSignalSpy submitted(field.get(), &TextField::Submitted);
    QTest::keyClicks(field->Widget(), "abc");
    QTest::keyClick(field->Widget(), Qt::Key_Return);
    EXPECT_EQ(submitted.count(), 1);
    QTest::keyClick(field->Widget(), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(submitted.count(), 2);
    // A held key repeats its press; the sheet hears it once.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, u"\r"_qs, true);
    QApplication::sendEvent(field->Widget(), &repeat);
    EXPECT_EQ(submitted.count(), 2);
    EXPECT_EQ(field->GetText(), u"abc"_qs);
    EXPECT_EQ(window.keys, 0);
}

TEST_P(TextFieldTest, SubmittedMayDestroyTheField) {
    QObject::connect(field.get(), &TextField::Submitted, [this] { field.reset(); });
    QTest::keyClick(window.focusWidget(), Qt::Key_Return);
    EXPECT_EQ(field, nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.findChildren<QPlainTextEdit*>().size(), 0);
    EXPECT_EQ(window.findChildren<QLineEdit*>().size(), 1) << "only the neighbour is left";
}

TEST_P(TextFieldTest, FocusSelectsAllSoTypingReplaces) {
    field->SetText(u"old text"_qs);
    window.neighbour->setFocus();
    field->Focus();
    EXPECT_EQ(QApplication::focusWidget(), field->Widget());
    QTest::keyClicks(field->Widget(), "new");
    EXPECT_EQ(field->GetText(), u"new"_qs);
}

// Esc is the sheet's to hear, once per press, through the field alone. Tab and Shift+Tab type
// nothing and move the keyboard on, as the window orders its controls, whatever kind the field is.
TEST_P(TextFieldTest, EscCancelsOnceAndTabMovesOn) {
    field->SetText(u"kept"_qs);
    QSignalSpy changed(field.get(), &TextField::Changed);
    QSignalSpy cancelled(field.get(), &TextField::Cancelled);
    QTest::keyClick(field->Widget(), Qt::Key_Escape);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(field->Widget(), &repeat);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(QApplication::focusWidget(), field->Widget());
    EXPECT_EQ(window.cancels, 0);

    struct Case {
        const char* rule;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const Case cases[] = {
        {"Tab", Qt::Key_Tab, Qt::NoModifier},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        field->Focus();
        QTest::keyClick(field->Widget(), c.key, c.modifiers);
        EXPECT_EQ(QApplication::focusWidget(), window.neighbour) << "the keyboard left the field";
        EXPECT_EQ(field->GetText(), u"kept"_qs);
    }
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(window.keys, 0);

    // The same keys in an ordinary control do leave it.
    window.neighbour->setFocus();
    QTest::keyClick(window.neighbour, Qt::Key_Escape);
    EXPECT_EQ(window.cancels, 1);
}

TEST_P(TextFieldTest, ChangedFollowsTheText) {
    QSignalSpy changed(field.get(), &TextField::Changed);
    QTest::keyClicks(field->Widget(), "ab");
    EXPECT_EQ(changed.count(), 2);
    field->SetText({});
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(field->GetText(), QString());
}

// The field as the user sees it, in a theme's text and field colours, without the caret.
QImage Shown(TextField& field, uint32_t text, uint32_t back) {
    field.SetStyle(text, back);
    field.Widget()->clearFocus();
    return field.Widget()->grab().toImage();
}

// The first column, from the left edge inwards, where a pixel of the row band stands out from the
// field's background: where its text begins. -1 when none does.
int InkStart(const QImage& image, QColor back, int from) {
    for (int x = from; x < image.width(); ++x) {
        for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - back.red()) + std::abs(pixel.green() - back.green()) +
                    std::abs(pixel.blue() - back.blue()) > 120) {
                return x;
            }
        }
    }
    return -1;
}

// Text starts at the padding of the sheets' own boxes, whose text stands 10 DIPs in from their
// edge, not against the field's frame.
// Typed text and the cue start at the same place, clear of the edge and no further in than the
// sheets' own boxes: the text does not jump when typing begins.
TEST_P(TextFieldTest, TextAndCueStartAtTheToolkitsPadding) {
    for (const auto& [text, back] : {std::pair{0x1D1D1Fu, 0xFFFFFFu}, std::pair{0xECECEEu, 0x1E1E20u}}) {
        SCOPED_TRACE(back);
        int starts[2] = {};
        qreal scale = 1;
        // The cue is "vimble:…"; typed, its first letters stand where the cue's did.
        for (const bool typed : {false, true}) {
            field->SetText(typed ? u"vimble:"_qs : QString());
            const QImage shown = Shown(*field, text, back);
            scale = shown.devicePixelRatio();
            // Past the frame the style draws along the edge.
            starts[typed] = InkStart(shown, Controls::Rgb(back), int(4 * scale));
            ASSERT_GE(starts[typed], 0);
            EXPECT_GE(starts[typed] / scale, 9) << "the text stands clear of the edge";
            EXPECT_LE(starts[typed] / scale, 13) << "and no further in than the sheets' boxes";
        }
        EXPECT_LE(std::abs(starts[0] - starts[1]), 1) << "cue at " << starts[0] << ", text at " << starts[1];
    }
}

// The cue reads like any text: 4.5:1 against the field, in both themes.
TEST_P(TextFieldTest, TheCueReadsInBothThemes) {
    field->SetText({});
    for (const auto& [text, back] : {std::pair{0x1D1D1Fu, 0xFFFFFFu}, std::pair{0xECECEEu, 0x1E1E20u}}) {
        const QImage shown = Shown(*field, text, back);
        const Render::Color base = Render::Color::FromQColor(Controls::Rgb(back));
        // Where the cue's letters stand, clear of the frame the style draws around the field.
        float best = 1;
        for (int y = 4; y < shown.height() - 4; ++y) {
            for (int x = 8; x < shown.width() / 2; ++x) {
                best = std::max(best, Render::ContrastRatio(Render::Color::FromQColor(shown.pixelColor(x, y)), base));
            }
        }
        EXPECT_GE(best, 4.5f) << std::hex << back;
        EXPECT_LT(best, Render::ContrastRatio(Render::Color::FromQColor(Controls::Rgb(text)), base))
            << "fainter than the text";
    }
}

// A paste waits for the program that holds the clipboard (or the selected text) about three
// seconds in all, then gives up: nothing is pasted and the field says so. An owner that answers
// pastes as ever: the clipboard with Ctrl+V, Shift+Insert and the menu, the selected text with the
// middle button and Ctrl+Shift+Insert.
TEST_P(TextFieldTest, EveryPasteRouteGivesUpOnAnOwnerThatDoesNotAnswer) {
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        GTEST_SKIP() << "needs an X server";
    }
    QTemporaryDir folder;
    const QString words = folder.filePath(u"words"_qs);
    {
        QFile file(words);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("pasted");
    }
    // Where the control takes the mouse: a multi-line field's viewport.
    QWidget* surface = field->Widget();
    if (auto* area = qobject_cast<QAbstractScrollArea*>(surface)) {
        surface = area->viewport();
    }
    const QPoint inside(8, 8);
    const QStringList neverSends = Testing::NeverSendsText();
    const QStringList answers{u"UTF8_STRING="_qs + words};
    using Route = std::function<void()>;
    const Route ctrlV = [&] { QTest::keyClick(field->Widget(), Qt::Key_V, Qt::ControlModifier); };
    const Route shiftInsert = [&] { QTest::keyClick(field->Widget(), Qt::Key_Insert, Qt::ShiftModifier); };
    const Route menu = [&] { Testing::PasteFromContextMenu(*surface, inside); };
    const Route middle = [&] { QTest::mouseClick(surface, Qt::MiddleButton, {}, inside); };
    const Route ctrlShiftInsert = [&] {
        QTest::keyClick(field->Widget(), Qt::Key_Insert, Qt::ControlModifier | Qt::ShiftModifier);
    };
    struct Case {
        const char* what;
        QStringList owner;
        Route paste;
        bool primary;
        bool pastes;
    };
    const Case cases[] = {
        {"Ctrl+V", neverSends, ctrlV, false, false},
        {"Shift+Insert", neverSends, shiftInsert, false, false},
        {"the context menu's Paste", neverSends, menu, false, false},
        {"the middle button", neverSends, middle, true, false},
        {"Ctrl+V, an owner that answers", answers, ctrlV, false, true},
        {"the context menu, an owner that answers", answers, menu, false, true},
        {"the middle button, an owner that answers", answers, middle, true, true},
        {"Ctrl+Shift+Insert, an owner that answers", answers, ctrlShiftInsert, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        field->SetText(QString());
        field->Focus();
        Testing::OtherOwner owner;
        ASSERT_TRUE(owner.Offer(c.owner, c.primary ? u"PRIMARY"_qs : u"CLIPBOARD"_qs));
        QSignalSpy unanswered(field.get(), &TextField::PasteUnanswered);
        QElapsedTimer clock;
        clock.start();
        c.paste();
        // About three seconds for the whole paste, with room to spare on a busy machine.
        EXPECT_LT(clock.elapsed(), 5000);
        EXPECT_EQ(field->GetText(), c.pastes ? u"pasted"_qs : QString());
        EXPECT_EQ(unanswered.count(), c.pastes ? 0 : 1) << "says why nothing came";
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TextFieldTest,
                         testing::Values(TextField::Kind::SingleLine, TextField::Kind::MultiLine,
                                         TextField::Kind::Password),
                         [](const testing::TestParamInfo<TextField::Kind>& info) {
                             switch (info.param) {
                             case TextField::Kind::SingleLine:
                                 return "SingleLine";
                             case TextField::Kind::MultiLine:
                                 return "MultiLine";
                             case TextField::Kind::Password:
                                 return "Password";
                             }
                             return "";
                         });

TEST(TextField, PlacementTruncatesAndKeepsOnePixel) {
    QWidget window;
    TextField field(&window, {});
    field.Place(QRectF(10.9, 20.2, 0.4, -3), false);
    EXPECT_EQ(field.Widget()->geometry(), QRect(10, 20, 1, 1));
    EXPECT_FALSE(field.Widget()->isVisibleTo(&window));
    field.Place(QRectF(4, 5, 200.99, 28), true);
    EXPECT_EQ(field.Widget()->geometry(), QRect(4, 5, 200, 28));
    EXPECT_TRUE(field.Widget()->isVisibleTo(&window));
}

TEST(TextField, PasswordNeverReachesThePrimarySelection) {
    QClipboard& clipboard = *QApplication::clipboard();
    if (!clipboard.supportsSelection()) {
        GTEST_SKIP() << "no X11 primary selection on this platform";
    }
    struct Case {
        TextField::Kind kind;
        bool reachesPrimary;
    };
    for (const Case& c : {Case{TextField::Kind::SingleLine, true}, Case{TextField::Kind::Password, false}}) {
        SCOPED_TRACE(c.reachesPrimary ? "ordinary field" : "password field");
        QWidget window;
        window.resize(400, 100);
        TextField field(&window, {}, c.kind);
        field.Place(QRectF(10, 10, 300, 28), true);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        clipboard.setText(u"sentinel"_qs, QClipboard::Selection);
        clipboard.setText(u"sentinel"_qs, QClipboard::Clipboard);

        field.Focus();
        QTest::keyClicks(field.Widget(), "vimble-secret:abc");
        field.Focus();                                                           // select all
        QTest::keyClick(field.Widget(), Qt::Key_Home, Qt::ShiftModifier);       // keyboard selection
        QTest::mouseDClick(field.Widget(), Qt::LeftButton, {}, QPoint(20, 14)); // mouse selection
        QTest::keyClick(field.Widget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field.Widget(), Qt::Key_C, Qt::ControlModifier);

        EXPECT_EQ(clipboard.text(QClipboard::Selection) != u"sentinel"_qs, c.reachesPrimary);
        if (!c.reachesPrimary) {
            EXPECT_EQ(clipboard.text(QClipboard::Clipboard), u"sentinel"_qs);
            EXPECT_EQ(field.GetText(), u"vimble-secret:abc"_qs);
        }
    }
}

} // namespace
} // namespace Tessarine::Win::Native
