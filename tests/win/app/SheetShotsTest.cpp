// Pictures of the send, door, fork and history sheets in the light and the dark palette, written
// into the build's "shots" folder for people to look at.
#include "win/app/DoorSheet.h"
#include "win/app/ForkSheet.h"
#include "win/app/HistorySheet.h"
#include "win/app/SendSheet.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/SheetWindowSupport.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/native/TextField.h"

#include <QApplication>
#include <QPalette>

#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

using Testing::QuickStamp;

// Each pass sets the palette before it builds its folder and window, so the window picks up that
// palette's theme. The original palette is put back at the end so the dark one does not leak into
// later tests in the same process.
TEST(SheetShots, EachSheetLightAndDark) {
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder folder;
        Testing::WindowedHome user(folder.Path(), ".shots", QuickStamp);
        ASSERT_TRUE(Testing::ShowAndDraw(user.window, 1100, 760));
        // If the theme did not follow the palette, the "dark" pictures would show the light theme
        // without any failure.
        ASSERT_EQ(user.window.GetTheme().Dark, dark);
        const auto shoot = [&](const std::string& name) {
            Caddy::Testing::Settle(*user.scene, 0.05f);
            Testing::SaveShot(user.window, name, dark, 4);
        };

        const KeyPair anna = Testing::SomeKey(71);
        const KeyPair bo = Testing::SomeKey(72);
        user.library.AddContact("Anna", anna.Public());
        user.library.AddContact("Bo", bo.Public());
        const std::string id = user.NewDiskInHand();

        user.window.SendHeldDisk();
        auto send = std::dynamic_pointer_cast<SendSheet>(user.window.OpenedSheet());
        ASSERT_NE(send, nullptr);
        shoot("send");
        // The second send picture shows the someone-else choice with a typed key, the seal toggled
        // and an error line set directly, so all of these are drawn together.
        send->ChooseSomeoneElse();
        send->KeyField.SetText(u"vimble:ABC"_qs);
        send->ToggleSeal();
        send->Error = u"That disk is not ready to go."_qs;
        shoot("send-someone-else");

        // Disks from three distinct stranger keys are received first so the door sheet has entries
        // to show.
        for (uint8_t seed : {81, 82, 83}) {
            const KeyPair stranger = Testing::SomeKey(seed);
            user.library.Receive(Testing::InTransit(Disk::Create(stranger, {}), stranger, user.library.Key().Public()));
        }
        user.window.OpenDoorSheet();
        shoot("door");

        // Both copies start from Anna's disk. The stored copy went Anna → Bo → this user, while
        // the forked one went Anna → key 73 → this user, so the fork sheet has two diverging paths
        // to picture.
        const Disk made = Disk::Create(anna, {}, 1'700'000'000);
        user.library.Store(std::make_shared<const Disk>(
            Testing::Handed(Testing::Handed(made, anna, bo.Public()), bo, user.library.Key().Public())));
        user.window.OpenForkSheet(ForkedDisk{std::make_shared<const Disk>(Testing::Handed(
            Testing::Handed(made, anna, Testing::SomeKey(73).Public()), Testing::SomeKey(73),
            user.library.Key().Public(), 1'741'183'620))});
        shoot("fork");

        Disk travelled = Disk::Create(anna, {}, 1'700'000'000);
        // Forty hops alternate Anna → Bo and Bo → Anna, each an hour after the last; hop 0 is
        // stamped 1'700'003'600. The long list makes the history sheet tall enough to scroll.
        for (int hop = 0; hop < 40; ++hop) {
            const KeyPair& from = hop % 2 == 0 ? anna : bo;
            const KeyPair& to = hop % 2 == 0 ? bo : anna;
            travelled = Testing::Handed(travelled, from, to.Public(), 1'700'000'000 + 3600 * (hop + 1));
        }
        user.window.OpenSheet(std::make_shared<HistorySheet>(user.window, std::make_shared<const Disk>(travelled)));
        shoot("history");
        // A delta of −480 is four notches of 120 toward the bottom, given at a point near the
        // middle of the 1100×760 window.
        user.window.OnMouseWheel(-120 * 4, QPointF(550, 380));
        shoot("history-scrolled");
        (void)id;
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
