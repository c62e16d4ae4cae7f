// A README opens at its top each time its disk is taken into the hand, whatever the box showed of
// it or of another README before: the disk is put back with Esc typed on the X server's keyboard
// and taken again, as a user does. Also run at a fractional scale (app.Readable.Scale1_25).
#include "win/app/MainWindow.h"

#include "app/library/LibraryTestSupport.h"
#include "tests/support/XProbe.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/native/RichBox.h"

#include <QAbstractScrollArea>
#include <QGuiApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

// A title line of 16 points and lines of text: more than the box shows at either size.
std::string TitledReadme() {
    std::string rtf = "{\\rtf1{\\b\\fs32 A title line}\\par ";
    for (int line = 1; line <= 40; ++line) {
        rtf += "Line " + std::to_string(line) + " of the text under the title.\\par ";
    }
    return rtf + "The end.}";
}

TEST(ReadmeOpensAtTop, EveryTimeItsDiskIsTakenAgain) {
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        GTEST_SKIP() << "needs an X server";
    }
    struct Size {
        int width;
        int height;
    };
    for (const Size size : {Size{720, 480}, Size{1280, 800}}) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        Testing::TemporaryFolder folder;
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{(folder / ".alice").string(), folder.Path(), folder.Path()}),
                        Testing::QuickStamp);
        const std::string titled = Library::IdHex(*library.NewDisk());
        library.Edit(titled, [](Disk& disk) {
            const std::string rtf = TitledReadme();
            disk.Volume().SetReadme(std::vector<uint8_t>(rtf.begin(), rtf.end()));
        });
        const auto scene = Caddy::Testing::CaseScene(true);
        MainWindow window(library, *scene);
        ASSERT_TRUE(Testing::ShowAndDraw(window, size.width, size.height));
        window.activateWindow();
        Tessarine::Testing::XProbe keyboard(window);
        ASSERT_TRUE(keyboard.Open());
        auto& box = *qobject_cast<QAbstractScrollArea*>(window.ReadmeBox().Widget());

        for (int round = 1; round <= 4; ++round) {
            SCOPED_TRACE("taken " + std::to_string(round) + " times");
            window.TakeIntoHand(titled);
            ASSERT_TRUE(Testing::WaitUntil([&] { return window.HeldId() == titled && box.isVisible(); }));
            // The frames of the disk coming into the hand, until the box stands where it stays.
            for (int i = 0; i < 10; ++i) {
                window.grabFramebuffer();
                QCoreApplication::processEvents();
            }
            ASSERT_GT(box.verticalScrollBar()->maximum(), 0) << "the README is longer than the box";
            EXPECT_EQ(box.verticalScrollBar()->value(), 0) << "the box shows the README's top";

            window.setFocus(Qt::OtherFocusReason);
            ASSERT_TRUE(keyboard.Key(Tessarine::Testing::XKey::Escape));
            ASSERT_TRUE(Testing::WaitUntil([&] { return !window.HeldId(); })) << "Esc put the disk back";
        }
        window.close();
    }
}

} // namespace
} // namespace Tessarine::Win::App
