// Every sheet fits the window or scrolls inside it: at the smallest window no control of a sheet
// lies where the pointer cannot go, the bottom row stands at the card's foot and answers the mouse,
// the wheel moves a tall sheet under its row, and a title that wraps pushes what follows down.
#include "win/app/SheetFitCases.h"

#include <QApplication>
#include <QImage>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <map>

namespace Tessarine::Win::App {
namespace {

using Testing::SheetCase;
using Testing::SheetStage;

constexpr QSize Smallest(MainWindow::MinimumWidth, MainWindow::MinimumHeight);

void Wheel(MainWindow& window, QPointF at, int notches) {
    QWheelEvent event(at, window.mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window, &event);
}

TEST(SheetFit, EverySheetKeepsItsControlsInsideTheSmallestWindow) {
    Testing::TemporaryFolder folder;
    SheetStage stage(folder.Path(), Smallest);
    for (const SheetCase& c : Testing::SheetCases()) {
        MainWindow& window = c.Open(stage);
        Testing::WindowedHome& user = &window == &stage.Home().window ? stage.Home() : stage.Endless();
        Testing::ExpectFits(user, c.Name);
        if (c.Leave) {
            c.Leave(stage);
        }
        Testing::CloseEverySheet(window);
    }
}

// The label editor is taller than the smallest window: the mouse still reaches Save, which keeps
// what was drawn; and Contacts' Done closes it.
TEST(SheetFit, TheBottomRowAnswersTheMouseInTheSmallestWindow) {
    Testing::TemporaryFolder folder;
    SheetStage stage(folder.Path(), Smallest);
    Testing::WindowedHome& user = stage.Home();
    const std::string held = *user.window.HeldId();

    user.window.EditLabel();
    auto editor = std::dynamic_pointer_cast<LabelEditor>(user.window.OpenedSheet());
    ASSERT_NE(editor, nullptr);
    user.Frames();
    const auto before = user.library.Find(held)->Label().Hash();
    const QPointF start = editor->PreviewRect().topLeft() + QPointF(60, 120);
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease}) {
        const QPointF at = type == QEvent::MouseButtonPress ? start : start + QPointF(160, 40);
        QMouseEvent event(type, at, user.window.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&user.window, &event);
    }
    const auto save = user.LastButton();
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->Click);
    user.Click(save->Area.center());
    EXPECT_EQ(user.window.OpenedSheet(), nullptr) << "Save closes the editor";
    EXPECT_NE(user.library.Find(held)->Label().Hash(), before) << "the stroke is on the saved label";

    user.window.OpenContactsSheet();
    ASSERT_NE(std::dynamic_pointer_cast<ContactsSheet>(user.window.OpenedSheet()), nullptr);
    const auto done = user.LastButton();
    ASSERT_NE(done, nullptr);
    ASSERT_TRUE(done->Click);
    user.Click(done->Area.center());
    EXPECT_EQ(user.window.OpenedSheet(), nullptr) << "Done closes Contacts";
}

TEST(SheetFit, TheWheelMovesATallSheetUnderItsButtonRow) {
    Testing::TemporaryFolder folder;
    SheetStage stage(folder.Path(), Smallest);
    Testing::WindowedHome& user = stage.Home();
    user.window.EditLabel();
    auto editor = std::dynamic_pointer_cast<LabelEditor>(user.window.OpenedSheet());
    ASSERT_NE(editor, nullptr);
    const QRectF card = user.Card();
    const auto row = user.LastButton();
    ASSERT_NE(row, nullptr);
    const QRectF preview = editor->PreviewRect();

    // Over the card, and over the disk panel's attachment list beneath it.
    Wheel(user.window, card.center(), -3);
    user.Frames();
    const QRectF moved = editor->PreviewRect();
    EXPECT_LT(moved.top(), preview.top()) << "the content moves up";
    EXPECT_EQ(user.LastButton()->Area, row->Area) << "the button row stays where it was";
    ASSERT_LT(moved.top() - 12, card.top()) << "the preview's press area now reaches above the card";
    const auto above = user.window.GetUi().TargetAt(QPointF(preview.center().x(), card.top() - 2));
    EXPECT_TRUE(above == nullptr || !above->Press) << "but presses above the card do not reach it";

    Wheel(user.window, card.center(), 20);
    user.Frames();
    EXPECT_EQ(editor->PreviewRect(), preview) << "and comes back down to where it started";
}

TEST(SheetFit, AWrappedTitlePushesWhatFollowsDown) {
    const QPalette original = QApplication::palette();
    // Each sheet with the lines of text it shows under its title: the subtitle, and the make-link
    // sheet's error line under its (native, unpictured) address field.
    const std::map<std::string, size_t> wrapping = {{"confirm-erase", 1}, {"make-link", 2}, {"question-file-type", 0}};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder folder;
        SheetStage stage(folder.Path(), Smallest);
        for (const SheetCase& c : Testing::SheetCases()) {
            const auto below = wrapping.find(c.Name);
            if (below == wrapping.end()) {
                continue;
            }
            SCOPED_TRACE(c.Name);
            MainWindow& window = c.Open(stage);
            ASSERT_EQ(window.GetTheme().Dark, dark);
            Testing::ExpectTitleAboveSubtitle(stage.Home(), below->second);
            if (c.Leave) {
                c.Leave(stage);
            }
            Testing::CloseEverySheet(window);
        }
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
