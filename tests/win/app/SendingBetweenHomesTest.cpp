// Two homes, each with its own library and window, passing one disk through the sheets at the
// stamp every peer uses, with real files in between: A sends it sealed to B's pasted key, B lets
// it in at the door and reads its history, B sends it back, and A, who meanwhile gave a copy to
// someone else, settles the fork.
#include "win/app/DoorSheet.h"
#include "win/app/ForkSheet.h"
#include "win/app/HistorySheet.h"
#include "win/app/SendSheet.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/SheetScript.h"
#include "win/app/SheetWindowSupport.h"
#include "win/native/TextField.h"

#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

using Testing::RunScript;
using Testing::Step;
namespace fs = std::filesystem;

// Sends the disk in hand to the pasted key line through the window's send sheet.
void SendThroughSheet(Testing::WindowedHome& from, const PublicKey& to) {
    // SendHeldDisk opens the send sheet for the disk in hand; a failed cast or assertion below
    // returns from this helper only, and the calling step carries on.
    from.window.SendHeldDisk();
    const auto sheet = std::dynamic_pointer_cast<SendSheet>(from.window.OpenedSheet());
    ASSERT_NE(sheet, nullptr);
    // The chooser is stubbed before any recipient menu opens, so the index it returns is what
    // OpenRecipientMenu acts on, whatever the menu lists.
    from.window.ChooseMenuItem = [](QPoint, std::span<const Native::Menus::MenuItem> items) {
        return int(items.size()); // "Someone else…"
    };
    // The menu is opened only when the sheet starts with a contact picked; otherwise the key field
    // is already the way in.
    if (sheet->Contact) {
        sheet->OpenRecipientMenu();
    }
    sheet->KeyField.SetText(QString::fromStdString(to.ToString()));
    // The send must go sealed without the test toggling anything.
    EXPECT_TRUE(sheet->Sealed);
    sheet->Enter();
    // Enter only starts the preparation, which ends later; callers therefore wait for the sheet to
    // close.
    ASSERT_TRUE(sheet->Preparing());
}

// Copies the single outgoing disk into a real file that another home can open; the count check
// fails but the last entry is still written.
fs::path SaveOutbox(const Library& library, const fs::path& path) {
    EXPECT_EQ(library.Outgoing().size(), 1u);
    Testing::WriteBytes(path, *library.Outgoing().back().File);
    return path;
}

TEST(SendingBetweenHomes, ADiskGoesToAStrangerAndComesBackAsAFork) {
    Testing::TemporaryFolder folder;
    const StampParams& stamp = StampParams::Default;
    Testing::WindowedHome a(folder.Path(), ".a", stamp);
    Testing::WindowedHome b(folder.Path(), ".b", stamp);
    // C is a windowless library with an in-memory secret store in the same folder, used only to
    // make A's copy fork.
    Library c(Home(std::make_shared<Testing::MemorySecretStore>(),
                   HomeEnvironment{(folder / ".c").string(), folder.Path(), folder.Path()}),
              stamp);
    ASSERT_TRUE(Testing::ShowAndDraw(a.window, 900, 640));
    ASSERT_TRUE(Testing::ShowAndDraw(b.window, 900, 640));
    const PublicKey aKey = a.library.Key().Public();
    const PublicKey bKey = b.library.Key().Public();
    // The history B shows names a stranger by this short key text, not by a contact name.
    const QString aName = QString::fromStdString(aKey.ShortText());

    std::string madeId;
    fs::path toB;
    fs::path backToA;
    // Reads whichever sheet is currently on top of the home's window, or null when none is open.
    const auto sheetOf = [](Testing::WindowedHome& home) { return home.window.OpenedSheet(); };

    // Steps run in order; a step with a condition is waited on until it holds, its text naming
    // what was awaited, and the last argument bounds the whole run.
    RunScript(
        a.window,
        {
            {[&] {
                 // The id is kept for the later hand-over to C.
                 madeId = a.NewDiskInHand();
                 SendThroughSheet(a, bKey);
             },
             [&] { return sheetOf(a) == nullptr; }, "A's send at the default stamp"},
            {[&] {
                 toB = SaveOutbox(a.library, folder / "for-b.vimble");
                 // B's script runs inside A's second step, so A's script moves on only after B's
                 // send is saved to a file.
                 RunScript(
                     b.window,
                     {
                         {[&] { b.window.OpenFile(toB); }},
                         {[&] {
                              // B has no contact for A, so the disk waits on the doorstep rather
                              // than landing.
                              ASSERT_EQ(b.library.Doorstep().size(), 1u) << "A is a stranger to B";
                              EXPECT_EQ(b.library.Doorstep()[0].From, aKey);
                              const auto door = std::dynamic_pointer_cast<DoorSheet>(sheetOf(b));
                              ASSERT_NE(door, nullptr);
                              door->LetIn(b.library.Doorstep()[0]);
                          },
                          [&] { return b.scene->Held().has_value(); }, "the disk coming into B's hand"},
                         {[&] {
                              // The sheet still open after letting in is closed before the history
                              // opens.
                              b.window.CloseSheet(sheetOf(b).get());
                              b.window.ShowHistory();
                              const auto history = std::dynamic_pointer_cast<HistorySheet>(sheetOf(b));
                              ASSERT_NE(history, nullptr);
                              // One entry for A making and handing over, one for B receiving and
                              // holding it.
                              ASSERT_EQ(history->Count(), 2u);
                              EXPECT_EQ(history->NameAt(0), aName);
                              EXPECT_EQ(history->SentenceAt(0), u"Made it, gave it to you"_qs);
                              EXPECT_EQ(history->NameAt(1), u"You"_qs);
                              EXPECT_EQ(history->SentenceAt(1), u"Got it from "_qs + aName + u", has it now"_qs);
                              SendThroughSheet(b, aKey);
                          },
                          [&] { return sheetOf(b) == nullptr; }, "B's send back"},
                         {[&] { backToA = SaveOutbox(b.library, folder / "for-a.vimble"); }},
                     },
                     600000);
             }},
            {[&] {
                 // Meanwhile A took its copy back from the outbox and gave it to C, who gave it back:
                 // A now holds a history that parts from B's at A's own hand-over.
                 a.library.TakeBack(a.library.Outgoing()[0].Id);
                 // Prepared and finished straight on the library, sealed to C, with .get()
                 // blocking until the preparation ends.
                 a.library.SendPrepareAsync(madeId, c.Key().Public(), true, {}, {}).get();
                 const OutgoingDisk toC = a.library.SendFinish(madeId);
                 c.Receive(*toC.File);
                 // C has no contact for A either, so it too accepts from its doorstep.
                 c.AcceptDoorstep(c.Doorstep()[0]);
                 const std::string atC = Library::IdHex(*c.Disks()[0]);
                 c.SendPrepareAsync(atC, aKey, true, {}, {}).get();
                 a.library.Receive(*c.SendFinish(atC).File);
                 a.library.AcceptDoorstep(a.library.Doorstep()[0]);
                 ASSERT_EQ(a.library.Disks().size(), 1u);
                 // Two hops, A to C and C back to A, both parting from the hop B's copy took.
                 ASSERT_EQ(a.library.Disks()[0]->Hops().size(), 2u);
             }},
            {[&] { a.window.OpenFile(backToA); }},
            {[&] {
                 // A has no contact for B, so the file from B arrives at A's door first.
                 const auto door = std::dynamic_pointer_cast<DoorSheet>(sheetOf(a));
                 ASSERT_NE(door, nullptr) << "B is a stranger to A";
                 door->LetIn(a.library.Doorstep()[0]);
             },
             [&] { return std::dynamic_pointer_cast<ForkSheet>(sheetOf(a)) != nullptr; }, "A's fork sheet"},
            {[&] {
                 const auto fork = std::dynamic_pointer_cast<ForkSheet>(sheetOf(a));
                 // The single kept version came by way of C; the arrival is the copy that went to
                 // B.
                 ASSERT_EQ(fork->Versions.size(), 1u);
                 EXPECT_EQ(fork->Versions[0].Disk->Hops()[0].To(), c.Key().Public());
                 EXPECT_EQ(fork->Forked.Arrived->Hops()[0].To(), bKey);
                 EXPECT_TRUE(fork->VersionText(*fork->Forked.Arrived).startsWith(
                     QString::fromStdString(bKey.ShortText()) .prepend(u"From "_qs) + u", "_qs));
                 // Enter accepts the arrival; the step waits until A's library holds both copies.
                 fork->Enter();
             },
             [&] { return a.library.Disks().size() == 2; }, "A accepting the fork"},
        },
        900000);
    EXPECT_EQ(a.window.OpenedSheet(), nullptr);
    ASSERT_EQ(a.library.Disks().size(), 2u);
    // Equal ids with two entries show the fork kept both histories of one disk.
    EXPECT_EQ(a.library.Disks()[0]->Id(), a.library.Disks()[1]->Id()) << "two versions of one disk";
    EXPECT_EQ(a.library.Disks()[0]->Hops()[0].To(), bKey) << "the accepted copy stands in front";
}

} // namespace
} // namespace Tessarine::Win::App
