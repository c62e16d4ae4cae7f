// Pictures of the outbox with two cards, one with the window's portrait of its disk and one with
// its label, in the light and the dark palette, for people to look at; written into the build's
// "shots" folder at the screen's own scale and at twice that.
#include "win/app/MainWindow.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

#include <filesystem>

namespace Tessarine::Win::App {
namespace {


TEST(WindowShots, OutboxWithTwoCards) {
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
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1240, 800));
        library.PictureMaker = [&window](const Disk& disk) { return window.RenderPortrait(disk); };
        for (const uint8_t to : {5, 6}) {
            const std::string id = Library::IdHex(*library.NewDisk());
            library.SendPrepareAsync(id, Testing::SomeKey(to).Public(), true, {}, {}).get();
            library.SendFinish(id);
            // The second card shows its label.
            library.PictureMaker = [](const Disk&) { return Bytes(); };
        }
        Caddy::Testing::Settle(*scene, 0.05f);
        Testing::SaveShot(window, "outbox", dark);
        ASSERT_EQ(window.OutboxCards().size(), 2u);
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
