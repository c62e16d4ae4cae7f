// The native controls follow the program's theme, not the desktop's palette: with the portal
// asking for one theme while the desktop's palette is of the other, a popup menu, the README box's
// scroll bar, the context menus of the text fields and the README box, the password dialog and the
// file dialogs of Qt's own wear the theme, their text reads on them at 4.5:1, and their edges (a
// menu's border, the scroll bar's thumb on its groove) stand out at 3:1.
#include "win/app/KeySheet.h"
#include "win/app/SendSheet.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/PortalStandIn.h"
#include "win/app/SheetWindowSupport.h"
#include "win/app/WindowSupport.h"
#include "win/native/ManagerStandIn.h"
#include "win/native/PasswordDialog.h"
#include "win/native/ShownContrast.h"
#include "win/native/Shell.h"
#include "win/native/TextField.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QLabel>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTextLayout>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using Render::Color;
using Render::ContrastRatio;

class ThemedControlsTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!portal.Start()) {
            GTEST_SKIP() << "no session bus to stand in on";
        }
        // The desktop's palette is of the other kind than the theme the portal asks for.
        QApplication::setPalette(Testing::ShotPalette(!Dark()));
        user.emplace(folder.Path(), ".themed", Testing::QuickStamp);
        ASSERT_TRUE(Testing::ShowAndDraw(user->window, 900, 640));
        ASSERT_TRUE(Testing::WaitUntil([&] { return user->window.Dark() == Dark(); }));
    }
    void TearDown() override {
        user.reset();
        QApplication::setPalette(original);
    }
    bool Dark() const { return GetParam(); }
    MainWindow& Window() { return user->window; }

    // The menu as it shows: the theme's text reads on its background, and so do its own items.
    void ExpectThemed(QMenu& menu) {
        const QImage shown = menu.grab().toImage();
        QAction* first = nullptr;
        for (QAction* action : menu.actions()) {
            if (!action->isSeparator() && action->isEnabled()) {
                first = action;
                break;
            }
        }
        ASSERT_NE(first, nullptr) << "an item that is not greyed";
        const qreal scale = shown.devicePixelRatio();
        const QRect item = QRectF(QPointF(menu.actionGeometry(first).topLeft()) * scale,
                                  QSizeF(menu.actionGeometry(first).size()) * scale)
                               .toAlignedRect();
        // The item's right end, clear of its label and its shortcut.
        const Color background = Color::FromQColor(shown.pixelColor(item.right() - 2, item.center().y()));
        EXPECT_GE(ContrastRatio(background, Window().GetTheme().Text()), 4.5f)
            << "the theme's text would read on the menu: it is a " << (Dark() ? "dark" : "light") << " menu";
        const auto strongest = [&](QAction* action) {
            const QRect area = QRectF(QPointF(menu.actionGeometry(action).topLeft()) * scale,
                                      QSizeF(menu.actionGeometry(action).size()) * scale)
                                   .toAlignedRect();
            float best = 1;
            for (int y = area.top(); y <= area.bottom(); ++y) {
                for (int x = area.left(); x <= area.right(); ++x) {
                    best = std::max(best, ContrastRatio(Color::FromQColor(shown.pixelColor(x, y)), background));
                }
            }
            return best;
        };
        const float enabled = strongest(first);
        EXPECT_GE(enabled, 4.5f) << "its items read";
        // Its border, halfway down its left side, stands out from the window it opens over.
        const Color border = Color::FromQColor(shown.pixelColor(0, shown.height() / 2));
        for (const Color& around : {Window().GetTheme().Window(), Window().GetTheme().Panel()}) {
            EXPECT_GE(ContrastRatio(border, around), 3.0f) << "the menu has an edge";
        }
        for (QAction* action : menu.actions()) {
            if (!action->isSeparator() && !action->isEnabled()) {
                EXPECT_LT(strongest(action), enabled) << action->text().toStdString() << " looks greyed";
            }
        }
    }

    QPalette original = QApplication::palette();
    Testing::PortalStandIn portal{GetParam() ? 1u : 2u};
    Testing::TemporaryFolder folder;
    std::optional<Testing::WindowedHome> user;
};

TEST_P(ThemedControlsTest, APopupMenuWearsTheTheme) {
    user->NewDiskInHand();
    user->Frames();
    bool seen = false;
    // The menu runs its own loop: it is looked at from inside it, then closed.
    QTimer::singleShot(300, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu != nullptr) {
            seen = true;
            ExpectThemed(*menu);
            menu->close();
        }
    });
    Window().ShowMenu(QPointF(200, 200),
                      {{u"Erase Contents…"_qs, [] {}}, {u"-"_qs, {}}, {u"Throw Away…"_qs, [] {}}});
    EXPECT_TRUE(seen) << "the menu showed";
}

TEST_P(ThemedControlsTest, TheReadmesScrollBarWearsTheTheme) {
    user->NewDiskInHand();
    QString lines;
    for (int i = 0; i < 80; ++i) {
        lines += u"A line of the README, one of many.\n"_qs;
    }
    Window().ReadmeBox().SetText(lines);
    user->Frames();
    auto* box = qobject_cast<QAbstractScrollArea*>(Window().ReadmeBox().Widget());
    ASSERT_NE(box, nullptr);
    QScrollBar* bar = box->verticalScrollBar();
    ASSERT_TRUE(Testing::WaitUntil([&] { return bar->isVisible(); }));
    const QImage shown = bar->grab().toImage();
    // Its groove, below the handle at the top: the theme's text reads on it.
    const QPoint groove(shown.width() / 2, shown.height() * 3 / 4);
    const Color back = Color::FromQColor(shown.pixelColor(groove));
    EXPECT_GE(ContrastRatio(back, Window().GetTheme().Text()), 4.5f)
        << "a " << (Dark() ? "dark" : "light") << " scroll bar, " << shown.pixelColor(groove).name().toStdString();
    // Its thumb, in the middle of the handle, stands out from the groove.
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = bar->orientation();
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = bar->sliderPosition();
    option.sliderValue = bar->value();
    option.singleStep = bar->singleStep();
    option.pageStep = bar->pageStep();
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    ASSERT_FALSE(handle.isEmpty());
    const QPoint middle = QPointF(QPointF(handle.center()) * shown.devicePixelRatio()).toPoint();
    const Color thumb = Color::FromQColor(shown.pixelColor(middle));
    EXPECT_GE(ContrastRatio(thumb, back), 3.0f)
        << "thumb " << shown.pixelColor(middle).name().toStdString() << " on its groove";
}

// The password dialog takes the window's theme, not the desktop's palette, and lays its sentence
// out without a word left alone on its last line.
TEST_P(ThemedControlsTest, ThePasswordDialogWearsTheTheme) {
    const QString sentence =
        u"Enter the password you use to sign in to this computer to show your Tessarine secret key."_qs;
    Native::PasswordDialog dialog(&Window(), u"alice"_qs, sentence);
    dialog.show();
    ASSERT_TRUE(Testing::WaitUntil([&] { return dialog.isVisible(); }));
    const QImage shown = dialog.grab().toImage();
    const Color back = Color::FromQColor(shown.pixelColor(4, shown.height() / 2));
    EXPECT_EQ(back.ToQColor().name(), Window().GetTheme().Panel().ToQColor().name())
        << "a " << (Dark() ? "dark" : "light") << " dialog";
    const QLabel* found = nullptr;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        found = label->text() == sentence ? label : found;
    }
    ASSERT_NE(found, nullptr);
    const QLabel& message = *found;
    const Color text = Color::FromQColor(message.palette().color(QPalette::WindowText));
    EXPECT_GE(ContrastRatio(text, back), 4.5f) << "its text reads on it";

    QTextLayout layout(message.text(), message.font());
    layout.beginLayout();
    std::vector<QString> lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(message.contentsRect().width());
        lines.push_back(message.text().mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.size() == 1 || lines.back().contains(u' ')) << "the last line is " << lines.back().toStdString();
    dialog.hide();
}

// Where no window manager frames it (the test session's X server has none), the password dialog is a
// bare window of the card's own colour over the Your Key card. In a picture of the screen, its edge
// stands out from the card at 3:1, and the window under it casts a shadow beside it.
TEST_P(ThemedControlsTest, ThePasswordDialogStandsOutFromTheCardItOpensOver) {
    if (Native::ManagerStandIn::ManagerRuns()) {
        GTEST_SKIP() << "a window manager frames the dialog";
    }
    Window().OpenKeySheet();
    ASSERT_NE(Window().OpenedSheet(), nullptr);
    Native::PasswordDialog dialog(&Window(), u"alice"_qs, KeySheet::ConsentMessage());
    const uint64_t before = Window().FrameCount();
    dialog.show();
    ASSERT_TRUE(Testing::WaitUntil([&] {
        return dialog.windowHandle() != nullptr && dialog.windowHandle()->isExposed() &&
               Window().FrameCount() > before + 2;
    }));
    const qreal scale = dialog.devicePixelRatioF();
    const QRect shown = dialog.frameGeometry();
    // Its device pixels, each edge and side rounded as the toolkit rounds them.
    const QRect at(shown.topLeft() * scale, shown.size() * scale);
    const Color face = Window().GetTheme().Panel();
    // Below the dialog's middle, the card shows bare (between its buttons) once clear of the shadow.
    const QPoint beside(at.center().x(), at.bottom() + 1 + int(2 * scale));
    const QPoint clear(at.center().x(), at.bottom() + 1 + int(16 * scale));
    QImage screen;
    // The server shows the window's new frame a moment after it was drawn.
    const bool cast = Testing::WaitUntil([&] {
        screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        return ContrastRatio(Color::FromQColor(screen.pixelColor(beside)), face) >= 1.1f;
    });
    const auto colour = [&](QPoint point) { return screen.pixelColor(point).name().toStdString(); };
    ASSERT_EQ(colour(clear), face.ToQColor().name().toStdString()) << "the dialog opens over the card";
    EXPECT_TRUE(cast) << "a shadow under the dialog: " << colour(beside) << " on the card's " << colour(clear);
    // Its edge all round, against the card's face and its own.
    for (const QPoint& edge : {QPoint(at.left(), at.center().y()), QPoint(at.right(), at.center().y()),
                               QPoint(at.center().x(), at.top()), QPoint(at.center().x(), at.bottom())}) {
        EXPECT_GE(ContrastRatio(Color::FromQColor(screen.pixelColor(edge)), face), 3.0f)
            << "the edge at " << edge.x() << ", " << edge.y() << " is " << colour(edge);
    }
    dialog.hide();
}

// Until a password is typed, OK is disabled: its label still reads on its face at 3:1, less than
// the enabled Cancel's does, and its face stands out from the dialog no more than Cancel's.
TEST_P(ThemedControlsTest, ThePasswordDialogsDisabledOkReadsAsDisabled) {
    Native::PasswordDialog dialog(&Window(), u"alice"_qs, KeySheet::ConsentMessage());
    dialog.show();
    ASSERT_TRUE(Testing::WaitUntil([&] { return dialog.isVisible(); }));
    ASSERT_FALSE(dialog.OkButton().isEnabled());
    const QImage shown = dialog.grab().toImage();
    const qreal scale = shown.devicePixelRatio();
    const Color back = Color::FromQColor(shown.pixelColor(4, shown.height() / 2));
    struct Look {
        float label;
        float face;
    };
    const auto look = [&](const QPushButton& button) {
        const QRect area = QRectF(QPointF(button.mapTo(&dialog, QPoint(0, 0))) * scale, QSizeF(button.size()) * scale)
                               .toAlignedRect();
        // The face at the button's left end, clear of its label and its rounded edge.
        const Color face = Color::FromQColor(shown.pixelColor(area.left() + int(6 * scale), area.center().y()));
        return Look{Native::Testing::StrongestContrast(shown, area.adjusted(int(8 * scale), int(6 * scale),
                                                                            -int(8 * scale), -int(6 * scale)),
                                                       face),
                    ContrastRatio(face, back)};
    };
    const Look ok = look(dialog.OkButton());
    const Look cancel = look(dialog.CancelButton());
    EXPECT_GE(ok.label, 3.0f) << "the disabled label reads";
    EXPECT_LT(ok.label, cancel.label) << "and reads as disabled";
    EXPECT_LE(ok.face, cancel.face + 0.05f) << "the disabled face does not stand out more than the enabled one";
    dialog.hide();
}

// The file dialogs shown where no desktop portal answers take the window's theme, as the password
// dialog does: their background is the theme's, and the theme's text reads on their lists.
TEST_P(ThemedControlsTest, TheFileDialogsWearTheTheme) {
    struct Case {
        const char* rule;
        std::function<void()> show;
    };
    Native::Shell& shell = Native::Shell::System();
    const Native::FileFilter filters[] = {{u"Disks"_qs, u"*.vimble"_qs}};
    const Case cases[] = {
        {"open", [&] { shell.OpenFiles(&Window(), false, filters); }},
        {"save", [&] { shell.SaveFile(&Window(), u"disk.vimble"_qs); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::optional<QColor> background;
        std::optional<QColor> list;
        bool seen = false;
        // The dialog runs its own loop; it is looked at from inside that loop, then cancelled.
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || !dialog->isVisible() || seen) {
                return;
            }
            seen = true;
            const QImage shown = dialog->grab().toImage();
            if (const char* keep = std::getenv("TESSARINE_KEEP_SHOT")) {
                shown.save(QString::fromUtf8(keep) + u'-' + QString::fromLatin1(c.rule) + (Dark() ? u"-dark.png"_qs : u"-light.png"_qs));
            }
            background = shown.pixelColor(2, shown.height() / 2);
            if (const auto* view = dialog->findChild<QAbstractScrollArea*>(u"listView"_qs)) {
                list = view->viewport()->palette().color(view->viewport()->backgroundRole());
            }
            dialog->reject();
        });
        look.start(20);
        c.show();
        look.stop();
        ASSERT_TRUE(seen) << "a dialog of Qt's own showed";
        ASSERT_TRUE(background);
        EXPECT_EQ(background->name().toStdString(), Window().GetTheme().Panel().ToQColor().name().toStdString())
            << "a " << (Dark() ? "dark" : "light") << " dialog";
        ASSERT_TRUE(list);
        EXPECT_GE(ContrastRatio(Color::FromQColor(*list), Window().GetTheme().Text()), 4.5f)
            << "the theme's text reads on its list of files";
    }
}

TEST_P(ThemedControlsTest, ContextMenusOfTheFieldsAndTheReadmeWearTheTheme) {
    user->NewDiskInHand();
    Window().ReadmeBox().SetText(u"Dear Bo,"_qs);
    user->window.SendHeldDisk();
    const auto send = std::dynamic_pointer_cast<SendSheet>(Window().OpenedSheet());
    ASSERT_NE(send, nullptr);
    send->ChooseSomeoneElse();
    send->KeyField.SetText(u"vimble:ABC"_qs);
    user->Frames();
    QWidget* field = send->KeyField.Widget();
    ASSERT_TRUE(field->isVisible());

    // The README box is under the sheet; it takes its right click once the sheet has gone.
    for (const bool readme : {false, true}) {
        SCOPED_TRACE(readme ? "the README box" : "a sheet's field");
        if (readme) {
            Window().CloseSheet(Window().OpenedSheet().get());
            user->Frames();
        }
        QWidget* control = readme ? Window().ReadmeBox().Widget() : field;
        ASSERT_TRUE(Testing::WaitUntil([&] { return control->isVisible(); }));
        const QPoint at(20, 10);
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, control->mapToGlobal(at));
        QCoreApplication::sendEvent(readme ? qobject_cast<QAbstractScrollArea*>(control)->viewport() : control,
                                    &click);
        QMenu* menu = nullptr;
        ASSERT_TRUE(Testing::WaitUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->isVisible();
        }));
        ExpectThemed(*menu);
        menu->close();
        ASSERT_TRUE(Testing::WaitUntil([&] { return QApplication::activePopupWidget() == nullptr; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Themes, ThemedControlsTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace Tessarine::Win::App
