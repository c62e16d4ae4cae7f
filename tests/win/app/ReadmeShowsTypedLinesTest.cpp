// Lines typed into the README box show as they are typed, the commonest way a README is written:
// on a new disk, and in a README emptied with Ctrl+A and Delete, at the window sizes users have.
// Keys, clicks and the wheel go through the X server; what the box shows is read from its picture.
#include "win/app/MainWindow.h"

#include "app/library/LibraryTestSupport.h"
#include "tests/support/RealInput.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/native/RichBox.h"
#include "win/native/ShownLines.h"

#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <string>

namespace Tessarine::Win::App {
namespace {

std::u16string LongReadme() {
    std::u16string text;
    for (int line = 1; line <= 150; ++line) {
        text += u"Line " + QString::number(line).toStdU16String() + u" of the notes from the lake.\n";
    }
    return text;
}

TEST(ReadmeShowsTypedLines, OnANewDiskAndInAnEmptiedReadme) {
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        GTEST_SKIP() << "needs an X server";
    }
    struct Size {
        int width;
        int height;
    };
    struct Start {
        const char* name;
        bool emptied;
    };
    for (const Size size : {Size{1240, 800}, Size{1400, 900}}) {
        for (const Start start : {Start{"a new disk", false}, Start{"an emptied README", true}}) {
            SCOPED_TRACE(testing::Message() << start.name << " at " << size.width << " x " << size.height);
            Testing::TemporaryFolder folder;
            Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                                 HomeEnvironment{(folder / ".alice").string(), folder.Path(), folder.Path()}),
                            Testing::QuickStamp);
            std::string written;
            if (start.emptied) {
                written = Library::IdHex(*library.NewDisk());
                library.Edit(written, [](Disk& disk) { disk.Volume().SetReadmeText(LongReadme()); });
            }
            const auto scene = Caddy::Testing::CaseScene(true);
            MainWindow window(library, *scene);
            ASSERT_TRUE(Testing::ShowAndDraw(window, size.width, size.height));
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
            Tessarine::Testing::RealInput input(window);
            ASSERT_TRUE(input.Open()) << "needs xdotool";
            auto& box = *qobject_cast<QAbstractScrollArea*>(window.ReadmeBox().Widget());

            if (start.emptied) {
                window.TakeIntoHand(written);
            } else {
                ASSERT_TRUE(input.Keys({u"ctrl+n"_qs}));
            }
            ASSERT_TRUE(Testing::WaitUntil([&] { return window.HeldId() && box.isVisible(); }));
            // The frames of the disk coming into the hand, until the box stands where it stays.
            for (int i = 0; i < 10; ++i) {
                window.grabFramebuffer();
                QCoreApplication::processEvents();
            }
            ASSERT_TRUE(input.Click(*box.viewport(), QPointF(box.viewport()->width() / 2, 40)));
            ASSERT_TRUE(box.hasFocus());
            if (start.emptied) {
                ASSERT_TRUE(input.Keys({u"ctrl+a"_qs, u"Delete"_qs}));
                ASSERT_EQ(window.ReadmeBox().Length(), 0);
            }
            ASSERT_TRUE(input.Type(u"one"_qs));
            ASSERT_TRUE(input.Keys({u"Return"_qs}));
            ASSERT_TRUE(input.Type(u"two"_qs));
            ASSERT_TRUE(input.Keys({u"Return"_qs}));
            ASSERT_TRUE(input.Type(u"three"_qs));
            ASSERT_EQ(window.ReadmeBox().GetText(), u"one\rtwo\rthree"_qs);

            // All three lines show, from the first, and the wheel leaves them so: there is nothing
            // to scroll to.
            const int line = window.ReadmeBox().CaretRect(4).top() - window.ReadmeBox().CaretRect(0).top();
            for (const int notches : {0, -3, 3}) {
                SCOPED_TRACE(testing::Message() << "after " << notches << " notches of the wheel");
                if (notches != 0) {
                    ASSERT_TRUE(input.Wheel(*box.viewport(), QPointF(100, 100), notches));
                }
                const QImage shown = box.viewport()->grab().toImage();
                const auto lines = Native::Testing::InkBands(shown, shown.rect(),
                                                             box.viewport()->palette().color(QPalette::Base));
                ASSERT_EQ(lines.size(), 3u) << "one, two and three";
                EXPECT_LT(lines[0].Top, line) << "the first line at the top";
                EXPECT_EQ(box.verticalScrollBar()->maximum(), 0);
                EXPECT_EQ(box.verticalScrollBar()->value(), 0);
            }
            window.close();
        }
    }
}

} // namespace
} // namespace Tessarine::Win::App
