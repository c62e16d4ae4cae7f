// Pictures of the outbox with more cards than the column holds, one with the window's portrait of
// its disk and the others with their labels, the newest marked as copied as text, in a large and in the smallest window, in the light
// and the dark palette, for people to look at; written into the build's "shots" folder at the
// screen's own scale and at twice that.
#include "win/app/MainWindow.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include <filesystem>

namespace Tessarine::Win::App {
namespace {


TEST(WindowShots, OutboxWithManyCards) {
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder home;
        auto scene = Caddy::Testing::CaseScene(true);
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{(home.Path() / ".shots").string(), home.Path(), home.Path()}),
                        Testing::QuickStamp);
        library.AddContact("Bob", Testing::SomeKey(5).Public());
        for (int i = 0; i < 4; ++i) {
            library.NewDisk();
        }
        MainWindow window(library, *scene);
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1280, 800));
        // Six cards: the first with the window's portrait of its disk, the others with their labels.
        library.PictureMaker = [&window](const Disk& disk) { return window.RenderPortrait(disk); };
        for (const uint8_t to : {5, 6, 5, 7, 5, 8}) {
            const std::string id = Library::IdHex(*library.NewDisk());
            library.SendPrepareAsync(id, Testing::SomeKey(to).Public(), true, {}, {}).get();
            library.SendFinish(id);
            library.PictureMaker = [](const Disk&) { return Bytes(); };
        }
        // The newest copied as text and not yet taken by another program: its card is marked.
        if (QGuiApplication::platformName() == u"xcb"_qs) {
            window.CopyOutgoingAsText(library.Outgoing().back());
            EXPECT_TRUE(window.CopiedAsText(library.Outgoing().back().Id));
        }
        const auto shoot = [&](const std::string& name) {
            Caddy::Testing::Settle(*scene, 0.05f);
            window.Invalidate();
            Testing::SaveShot(window, name, dark);
        };
        shoot("outbox");
        // The smallest window with a disk in hand: the column ends above the hint line and scrolls.
        window.resize(MainWindow::MinimumWidth, MainWindow::MinimumHeight);
        ASSERT_TRUE(Testing::WaitUntil([&] { return window.height() == MainWindow::MinimumHeight; }));
        scene->TakeOut(0);
        shoot("outbox-smallest");
        EXPECT_GT(window.OutboxMaxScroll(), 0) << "the cards need more room than the column has";
        ASSERT_FALSE(window.OutboxCards().empty());
        EXPECT_EQ(window.OutboxCards().back().Id, library.Outgoing().back().Id) << "the newest shows";
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
