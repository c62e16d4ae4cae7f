// The library's side of sending: finishing a prepared send into the outbox, forgetting outbox
// entries, what a finished or a broken send leaves on file, and the file a recipient gets.

#include "app/library/Library.h"

#include "LibraryTestSupport.h"
#include "app/library/Instance.h"
#include "app/library/IoError.h"
#include "core/Envelope.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

namespace Tessarine::Win::App {
namespace {

using Testing::ReadBytes;
using Testing::SomeKey;
using Testing::WriteText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture for the sending side of the library. Each test builds its libraries through OpenQuick
// over the fixture's home, so reopening after a reset reads the same folders that the earlier
// library wrote.
class LibraryOutboxTest : public Testing::LibraryFixture {
protected:
    // Passes Testing::QuickStamp as the library's stamp, as LibraryLongChainTest's OpenQuick does,
    // so sends made inside a test finish quickly.
    std::unique_ptr<Library> OpenQuick() { return std::make_unique<Library>(MakeHome(), Testing::QuickStamp); }

    // A new disk of the library's, prepared for the recipient as the race would leave it.
    std::string Prepare(Library& library, const PublicKey& to) {
        // NewDisk puts the disk in the caddy and on file first, because SendFinish later moves it
        // out of both.
        DiskPtr disk = library.NewDisk();
        const std::string id = Library::IdHex(*disk);
        // The sent bytes sit behind a shared pointer to const. SendFinish hands over this same
        // pointer, not a copy: the first test compares entry.File with prepared.File, and
        // shared_ptr equality compares addresses.
        auto file = std::make_shared<const std::vector<uint8_t>>(
            disk->Send(library.Key(), to, SendOptions{.Stamp = Testing::QuickStamp}));
        // Registers the send under the disk's id. A second KeepPrepared for the same id replaces
        // it, and a successful SendFinish consumes it.
        library.KeepPrepared(id, PreparedSend{file, disk, to});
        return id;
    }

    // Returns only the permission bits of a path, for comparing against 0700 or 0600.
    static mode_t ModeOf(const std::filesystem::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        // Masking with 07777 drops the file-type bits that st_mode also carries, so a directory
        // with owner-only access reads as exactly 0700. If stat fails, the EXPECT records it and
        // the zeroed status yields 0.
        return status.st_mode & 07777;
    }

    // A fixed recipient key. Tests that add it as contact "Bo" expect the recipient's file name
    // "vimble-for-bo.vimble".
    const KeyPair bo = SomeKey(12);
};

TEST_F(LibraryOutboxTest, FinishingMovesTheDiskFromTheCaddyIntoTheOutboxOnce) {
    auto library = OpenQuick();
    library->AddContact("Bo", bo.Public());
    // One buffer that the picture maker returns for every disk, so entry.Picture can be checked
    // for being this very pointer.
    const auto png = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0x89, 'P', 'N', 'G'});
    library->PictureMaker = [&](const Disk&) { return png; };
    // A second disk that must stay behind, in both the caddy and the disks folder, while the
    // prepared one leaves.
    DiskPtr stays = library->NewDisk();
    const std::string id = Prepare(*library, bo.Public());
    const PreparedSend prepared = *library->Prepared(id);
    // A side file for the id, written before finishing. The folder listings checked below hold no
    // file of that name.
    WriteText(library->LabelFile(id), "sidecar");

    int changed = 0;
    library->Changed.Subscribe([&] { ++changed; });
    // Subscribed before the finish, so the count covers only SendFinish. The check below asks for
    // at least one notification, not exactly one.
    const OutgoingDisk entry = library->SendFinish(id);

    EXPECT_EQ(entry.Id, id);
    EXPECT_EQ(entry.File, prepared.File);
    EXPECT_EQ(entry.Kept, prepared.Kept);
    EXPECT_EQ(entry.To, bo.Public());
    EXPECT_EQ(entry.Picture, png);
    EXPECT_GE(changed, 1);
    // The outbox holds exactly this entry, compared with OutgoingDisk's equality. The caddy no
    // longer finds the id.
    EXPECT_THAT(library->Outgoing(), ElementsAre(entry));
    EXPECT_EQ(library->Find(id), nullptr);
    EXPECT_EQ(CaddyIds(*library), std::vector<std::string>{Library::IdHex(*stays)});
    EXPECT_THAT(Names(DisksDir()), ElementsAre(Library::IdHex(*stays) + ".vimble"));
    // Names lists in sorted order, so the expected names are given alphabetically by extension.
    // The .kept file is the disk at rest, as AtRest writes it.
    EXPECT_THAT(Names(OutgoingDir()), ElementsAre(id + ".kept", id + ".png", id + ".vimble"));
    EXPECT_EQ(ReadBytes(OutgoingDir() / (id + ".vimble")), *prepared.File);
    EXPECT_EQ(ReadBytes(OutgoingDir() / (id + ".kept")), Library::AtRest(*prepared.Kept));
    EXPECT_EQ(ReadBytes(OutgoingDir() / (id + ".png")), *png);
    // The prepared send is consumed, which is why a second SendFinish for the id fails with
    // AppError.
    EXPECT_FALSE(library->Prepared(id));

    try {
        library->SendFinish(id);
        ADD_FAILURE() << "finishing twice";
    } catch (const AppError& error) {
        EXPECT_STREQ(error.what(), "That disk is not ready to go.");
    }

    // A new start finds the same outbox and a caddy without the disk.
    auto reopened = OpenQuick();
    ASSERT_EQ(reopened->Outgoing().size(), 1u);
    EXPECT_EQ(reopened->Outgoing()[0].Id, id);
    EXPECT_EQ(reopened->Outgoing()[0].To, bo.Public());
    EXPECT_EQ(*reopened->Outgoing()[0].File, *prepared.File);
    EXPECT_EQ(CaddyIds(*reopened), std::vector<std::string>{Library::IdHex(*stays)});
}

TEST_F(LibraryOutboxTest, PreparingAgainReplacesTheEntryAndAMissingPictureWritesNoFile) {
    auto library = OpenQuick();
    DiskPtr disk = library->NewDisk();
    const std::string id = Library::IdHex(*disk);
    // Prepares the same disk twice, for two keys. Only the second preparation may survive.
    for (const KeyPair& to : {SomeKey(20), SomeKey(21)}) {
        auto file = std::make_shared<const std::vector<uint8_t>>(
            disk->Send(library->Key(), to.Public(), SendOptions{.Stamp = Testing::QuickStamp}));
        library->KeepPrepared(id, PreparedSend{file, disk, to.Public()});
    }
    EXPECT_EQ(library->Prepared(id)->To, SomeKey(21).Public());
    const OutgoingDisk entry = library->SendFinish(id);
    EXPECT_EQ(entry.To, SomeKey(21).Public());
    // Parsing the finished file shows its hop goes to the second key, so the bytes themselves, not
    // just the To field, come from the later preparation.
    EXPECT_EQ(Envelope::Parse(*entry.File).Hop()->To(), SomeKey(21).Public());
    // No PictureMaker is set here, so the entry has no picture and no .png is written.
    EXPECT_FALSE(entry.Picture);
    EXPECT_THAT(Names(OutgoingDir()), ElementsAre(id + ".kept", id + ".vimble"));
}

TEST_F(LibraryOutboxTest, AFinishThatFailsTakesItsOutboxFilesAwayAndLeavesTheDiskHome) {
    auto library = OpenQuick();
    library->PictureMaker = [](const Disk&) {
        return std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
    };
    const std::string id = Prepare(*library, bo.Public());
    // The picture cannot be written: a folder stands in its place.
    std::filesystem::create_directory(OutgoingDir() / (id + ".png"));

    EXPECT_ANY_THROW(library->SendFinish(id));
    // The only name left is the blocking directory itself. The two files written before the
    // failure were removed again.
    EXPECT_THAT(Names(OutgoingDir()), ElementsAre(id + ".png")) << "the .vimble and .kept written first are gone";
    EXPECT_EQ(CaddyIds(*library), std::vector<std::string>{id});
    EXPECT_THAT(Names(DisksDir()), ElementsAre(id + ".vimble"));
    EXPECT_THAT(library->Outgoing(), IsEmpty());
    // The failed finish also drops the preparation, so the caddy disk must be prepared anew before
    // it can be sent.
    EXPECT_FALSE(library->Prepared(id)) << "a new preparation is needed";
}

// Each row changes the prepared disk between stamping and finishing. The finish must refuse with
// the row's message and leave the caddy, the disk files and the outbox exactly as they were.
TEST_F(LibraryOutboxTest, AFinishRefusesWhenTheCaddysDiskIsNoLongerTheOneStamped) {
    const std::string changed =
        "That disk changed while it was being stamped, so it was not sent. Send it again to send it as it is now.";
    const std::string gone = "That disk left the caddy while it was being stamped, so it was not sent.";
    struct Case {
        const char* meanwhile;
        std::function<void(Library&, const std::string&)> act;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a README written",
         [](Library& library, const std::string& id) {
             library.Edit(id, [](Disk& disk) { disk.Volume().SetReadmeText(u"Written while stamping."); });
         },
         changed},
        {"a file attached",
         [](Library& library, const std::string& id) {
             library.Edit(id, [](Disk& disk) { disk.Volume().Put("note.txt", std::vector<uint8_t>{'h', 'i'}, 1); });
         },
         changed},
        {"relabelled",
         [](Library& library, const std::string& id) {
             library.SaveLabel(id, std::vector<uint8_t>(Label::PixelsSize, 0x40), std::vector<uint8_t>{'s'});
         },
         changed},
        {"thrown away", [](Library& library, const std::string& id) { library.ThrowAway(id); }, gone},
        {"replaced by a longer history",
         [this](Library& library, const std::string& id) {
             // Hands the disk to bo and back to the library key, giving a longer history under the
             // same id. Store then replaces the caddy's disk, and the finish treats this as the
             // disk having left.
             const Disk there = Testing::Handed(*library.Find(id), library.Key(), bo.Public());
             library.Store(std::make_shared<const Disk>(Testing::Handed(there, bo, library.Key().Public())), id);
         },
         gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meanwhile);
        // Starts each row from an empty app folder, so files of earlier rows cannot change the
        // listings taken below.
        std::filesystem::remove_all(AppDir());
        auto library = OpenQuick();
        const std::string id = Prepare(*library, bo.Public());
        c.act(*library, id);
        const std::vector<std::string> caddy = CaddyIds(*library);
        const std::vector<std::string> files = Names(DisksDir());
        // Byte copies taken after the row's action, so any write by the refused finish would show
        // as a difference.
        std::vector<std::vector<uint8_t>> contents;
        for (const std::string& name : files)
            contents.push_back(ReadBytes(DisksDir() / name));

        try {
            library->SendFinish(id);
            ADD_FAILURE() << "the send was finished";
        } catch (const AppError& error) {
            EXPECT_EQ(error.what(), c.error);
        }
        EXPECT_EQ(CaddyIds(*library), caddy);
        EXPECT_EQ(Names(DisksDir()), files);
        for (size_t at = 0; at < files.size(); ++at)
            EXPECT_EQ(ReadBytes(DisksDir() / files[at]), contents[at]) << files[at];
        // A refused finish must write nothing into the outbox, not even temporary halves.
        EXPECT_THAT(Names(OutgoingDir()), IsEmpty());
        EXPECT_THAT(library->Outgoing(), IsEmpty());
    }
}

TEST_F(LibraryOutboxTest, ADiskReadAgainFromItsUnchangedFileIsStillTheOneStamped) {
    auto library = OpenQuick();
    const std::string id = Prepare(*library, bo.Public());
    const DiskPtr before = library->Find(id);
    // Reload reads the disk anew from its unchanged file. The assertion makes sure a different
    // object came back; without it, the finish below would prove nothing.
    library->Reload();
    ASSERT_NE(library->Find(id), before) << "the disk must be a new object for this to show anything";

    // Finishing still succeeds, so the check against the stamped disk does not rest on object
    // identity.
    const OutgoingDisk entry = library->SendFinish(id);
    EXPECT_EQ(entry.Id, id);
    EXPECT_EQ(library->Find(id), nullptr);
    EXPECT_THAT(Names(OutgoingDir()), ElementsAre(id + ".kept", id + ".vimble"));
}

TEST_F(LibraryOutboxTest, AtStartTheTraceOfAnUnfinishedSendIsRemovedAndTheCaddyDiskKept) {
    std::string id;
    std::vector<uint8_t> sent;
    {
        auto library = OpenQuick();
        id = Prepare(*library, bo.Public());
        sent = *library->Prepared(id)->File;
        // Writes the caddy disk to file again, so its .vimble in the disks folder holds the disk
        // as prepared.
        library->SaveDisk(*library->Find(id));
    }
    // As a crash between writing the outbox and deleting the caddy's file leaves it.
    Testing::WriteBytes(OutgoingDir() / (id + ".vimble"), sent);
    // The kept copy is the caddy's own file, byte for byte, as a finish that stopped before
    // deleting the caddy file would leave it.
    Testing::WriteBytes(OutgoingDir() / (id + ".kept"), ReadBytes(DisksDir() / (id + ".vimble")));
    WriteText(OutgoingDir() / (id + ".png"), "picture");

    // Opening alone clears these outbox files here. The disk that never left the caddy stays
    // there.
    auto library = OpenQuick();
    EXPECT_EQ(CaddyIds(*library), std::vector<std::string>{id});
    EXPECT_THAT(library->Outgoing(), IsEmpty());
    EXPECT_THAT(Names(OutgoingDir()), IsEmpty());
    EXPECT_THAT(Names(DisksDir()), ElementsAre(id + ".vimble"));
}

// Each row is what a kill leaves of one disk's outbox files, with the disk still home or not; the
// next start clears only halves that are no disk, and never a kept copy, the sender's disk at rest.
TEST_F(LibraryOutboxTest, AtStartHalvesOfOutboxEntriesThatAKillLeftAreClearedAndKeptCopiesStay) {
    struct Case {
        const char* rule;
        std::vector<std::string> extensions; // the outbox files there, by extension
        bool home;                            // the disk is still in the caddy
        std::vector<std::string> after;       // the outbox files afterwards
        size_t entries;                       // outbox entries the start shows
    };
    // Rows copy what a kill leaves behind. Only a .kept without a .vimble, or a full entry,
    // outlives the start; a full entry shows as one outbox entry.
    const std::vector<Case> cases = {
        {"a send killed after the sent file: it goes, the disk stays home", {".vimble"}, true, {}, 0},
        {"a send killed while writing the kept copy", {".vimble", ".kept.tmp"}, true, {}, 0},
        {"a forget killed after the kept copy went", {".vimble", ".png"}, false, {}, 0},
        {"a forget killed before the picture went", {".png"}, false, {}, 0},
        {"a kept copy without its sent file is a disk at rest and stays", {".kept", ".png"}, false,
         {".kept", ".png"}, 0},
        {"a whole entry stays in the outbox", {".kept", ".png", ".vimble"}, false, {".kept", ".png", ".vimble"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // A fresh app folder per row, so each row finishes exactly one send.
        std::filesystem::remove_all(folder / "app");
        std::string id;
        {
            auto library = OpenQuick();
            library->PictureMaker = [](const Disk&) {
                return std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{0x89, 'P', 'N', 'G'});
            };
            id = Prepare(*library, bo.Public());
            // After SendFinish the disk is out of the caddy. For rows marked home, SaveDisk writes
            // the kept copy back, as if the kill came before the caddy file was deleted.
            library->SendFinish(id);
            if (c.home)
                library->SaveDisk(*library->Outgoing()[0].Kept);
        }
        const auto there = [&](const char* extension) {
            return std::find(c.extensions.begin(), c.extensions.end(), extension) != c.extensions.end();
        };
        // The .kept.tmp is copied from the .kept before the loop below may delete that .kept, so
        // this order is needed.
        if (there(".kept.tmp"))
            std::filesystem::copy_file(OutgoingDir() / (id + ".kept"), OutgoingDir() / (id + ".kept.tmp"));
        for (const char* extension : {".vimble", ".kept", ".png"}) {
            if (!there(extension))
                std::filesystem::remove(OutgoingDir() / (id + extension));
        }
        // Another program's file in the folder is not ours to judge.
        WriteText(OutgoingDir() / "notes.vimble", "not a send");

        {
            auto library = OpenQuick();
            // RemoveLeftoverTemporaryFiles takes the instance lock by reference. The lock is
            // released at the end of this block, before the reopen below.
            std::optional<InstanceLock> lock = InstanceLock::TryTake(AppDir());
            ASSERT_TRUE(lock);
            library->RemoveLeftoverTemporaryFiles(*lock);
        }
        // The stranger's notes.vimble must survive every row. The names are sorted because Names
        // lists in sorted order.
        std::vector<std::string> expected{"notes.vimble"};
        for (const std::string& extension : c.after)
            expected.push_back(id + extension);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Names(OutgoingDir()), expected);
        auto reopened = OpenQuick();
        EXPECT_EQ(reopened->Outgoing().size(), c.entries);
        EXPECT_EQ(CaddyIds(*reopened), c.home ? std::vector<std::string>{id} : std::vector<std::string>{});
    }
}

TEST_F(LibraryOutboxTest, ForgettingDeletesTheFilesAndTwiceIsQuiet) {
    auto library = OpenQuick();
    const std::string id = Prepare(*library, bo.Public());
    library->SendFinish(id);
    int changed = 0;
    library->Changed.Subscribe([&] { ++changed; });

    // The first call deletes the entry and its files.
    library->ForgetOutgoing(id);
    EXPECT_THAT(library->Outgoing(), IsEmpty());
    EXPECT_THAT(Names(OutgoingDir()), IsEmpty());
    // The second call finds nothing to forget and throws nothing.
    EXPECT_NO_THROW(library->ForgetOutgoing(id));
    // Two notifications in all across both calls.
    EXPECT_EQ(changed, 2);
    EXPECT_THAT(OpenQuick()->Outgoing(), IsEmpty());
}

// A disk handed to another program that may not have kept it leaves the outbox for the Trash, from
// where the user can still send it; a later send of the same disk, which waits under the same id,
// is none of that hand-over's business.
TEST_F(LibraryOutboxTest, AHandedOverDiskLeavesForTheTrashAndALaterSendOfItStays) {
    auto library = OpenQuick();
    library->AddContact("Bo", bo.Public());
    const std::string id = Prepare(*library, bo.Public());
    const OutgoingDisk handed = library->SendFinish(id);

    // Taken back, edited and sent again before that hand-over settled: the same id, another file.
    library->TakeBack(id);
    library->Edit(id, [](Disk& disk) { disk.Volume().SetReadmeText(u"changed"); });
    ASSERT_EQ(Library::IdHex(*library->Find(id)), id);
    // Prepared by hand, like Prepare, but from the existing edited disk instead of a new one.
    library->KeepPrepared(id, PreparedSend{std::make_shared<const std::vector<uint8_t>>(library->Find(id)->Send(
                                               library->Key(), bo.Public(), SendOptions{.Stamp = Testing::QuickStamp})),
                                           library->Find(id), bo.Public()});
    const OutgoingDisk later = library->SendFinish(id);
    ASSERT_EQ(later.Id, handed.Id);
    library->UserTrash = Trash(folder / "data" / "Trash", folder / "user");
    // Both ways of forgetting the first hand-over return false. The later entry and its file with
    // the same id must stay untouched.
    for (const auto& forget : std::vector<std::function<bool()>>{[&] { return library->ForgetHandedOver(handed); },
                                                                  [&] { return library->ForgetOutgoing(handed); }}) {
        EXPECT_FALSE(forget());
        ASSERT_EQ(library->Outgoing().size(), 1u);
        EXPECT_EQ(*library->Outgoing().front().File, *later.File);
        EXPECT_EQ(ReadBytes(OutgoingDir() / (id + ".vimble")), *later.File);
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "data" / "Trash" / "files")) << "nothing was trashed";

    // A Trash that cannot take the file keeps the disk in the outbox, and says why.
    library->UserTrash = Trash(folder / "contacts" / "Trash", folder / "user");
    try {
        library->ForgetHandedOver(later);
        ADD_FAILURE() << "forgotten without a copy in the Trash";
    } catch (const IoError& error) {
        EXPECT_THAT(error.what(), ::testing::StartsWith("The disk for Bo stays in the outbox, because it could not "
                                                        "be put in the Trash. Could not "));
    }
    ASSERT_EQ(library->Outgoing().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(OutgoingDir() / (id + ".kept")));

    library->UserTrash = Trash(folder / "data" / "Trash", folder / "user");
    // With a working Trash the hand-over is forgotten, and the outbox and its folder are empty,
    // also after a reopen.
    EXPECT_TRUE(library->ForgetHandedOver(later));
    EXPECT_THAT(library->Outgoing(), IsEmpty());
    EXPECT_THAT(Names(OutgoingDir()), IsEmpty());
    EXPECT_THAT(OpenQuick()->Outgoing(), IsEmpty());
    // The trashed file carries the name the recipient gets, "vimble-for-bo.vimble" for contact
    // "Bo", with the sent bytes.
    const std::filesystem::path trashed = folder / "data" / "Trash" / "files" / "vimble-for-bo.vimble";
    EXPECT_EQ(ReadBytes(trashed), *later.File) << "the file as sent, under the name the recipient gets";
    struct stat status {};
    ASSERT_EQ(::stat(trashed.c_str(), &status), 0);
    // The file's modification time is set to the entry's SentAt, compared at whole-second
    // precision.
    EXPECT_EQ(status.st_mtime, std::chrono::system_clock::to_time_t(later.SentAt)) << "dated when it was sent";
    EXPECT_FALSE(library->ForgetHandedOver(later)) << "gone already";

    // A disk saved to a file of the user's choosing is known to be there: no Trash needed.
    const OutgoingDisk saved = library->SendFinish(Prepare(*library, bo.Public()));
    EXPECT_TRUE(library->ForgetOutgoing(saved));
    EXPECT_THAT(library->Outgoing(), IsEmpty());
    EXPECT_THAT(Names(folder / "data" / "Trash" / "files"), ElementsAre("vimble-for-bo.vimble"));
}

TEST_F(LibraryOutboxTest, TheRecipientsFileNameKeepsLettersAndDigitsWithinTheNameLimit) {
    auto library = OpenQuick();
    // 300 ASCII letters, longer than the 255-byte name limit. The accented name is 300 two-byte
    // letters, or 600 bytes.
    const std::string aLong(300, 'a');
    std::string accentsLong;
    for (int i = 0; i < 300; ++i)
        accentsLong += "é";
    struct Row {
        const char* rule;
        std::string contact; // empty: the key is nobody's
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"spaces become one dash", "  Anna   Smith ", "vimble-for-anna-smith.vimble"},
        {"accents and digits stay", "Zoë 2", "vimble-for-zoë-2.vimble"},
        {"other scripts stay", "Ελένη Παπά", "vimble-for-ελένη-παπά.vimble"},
        {"a letter outside the BMP separates", "Bo\xF0\x9D\x90\x80x", "vimble-for-bo-x.vimble"},
        {"punctuation only leaves nothing", "!?. -- ()", "vimble-for-.vimble"},
        {"a key nobody named gives its short text", "",
         "vimble-for-" + [] {
             // Builds the expected name as the rule in the row's text describes it: letters and
             // digits lowercased, every other character a dash, runs of dashes cut to one.
             std::string text = SomeKey(40).Public().ShortText();
             std::string name;
             for (char c : text)
                 name += std::isalnum(static_cast<unsigned char>(c)) ? char(std::tolower(c)) : '-';
             while (name.find("--") != std::string::npos)
                 name.erase(name.find("--"), 1);
             return name;
         }() + ".vimble"},
        {"a 300-letter name is cut to fit 255 bytes", aLong, "vimble-for-" + std::string(237, 'a') + ".vimble"},
    };
    // A name longer than a new contact may have comes from the contacts file itself.
    const auto name = [&](const std::string& contact, const PublicKey& key) {
        // Names up to MaxNameLength go through AddContact. Longer ones are written into the
        // contacts file while no library is open, and a reopened library reads them from there.
        if (contact.size() <= Library::MaxNameLength) {
            library->AddContact(contact, key);
            return;
        }
        library.reset();
        const Home home = MakeHome();
        Contacts stored = home.LoadContacts();
        stored.insert_or_assign(contact, key);
        home.SaveContacts(stored);
        library = OpenQuick();
    };
    for (size_t at = 0; at < rows.size(); ++at) {
        const Row& row = rows[at];
        // Named rows get keys 41 onwards, one per row. The nameless row uses key 40, whose short
        // text its expected name was built from.
        const KeyPair to = SomeKey(static_cast<uint8_t>(40 + (row.contact.empty() ? 0 : at + 1)));
        if (!row.contact.empty())
            name(row.contact, to.Public());
        // The entry has no file, disk or picture, so the name can come only from the recipient key
        // and its contact name.
        OutgoingDisk entry{"id", nullptr, nullptr, to.Public(), {}, nullptr};
        EXPECT_EQ(library->SendFileName(entry), row.expected) << row.rule;
    }

    // Two-byte letters are never cut in half.
    const KeyPair accented = SomeKey(60);
    name(accentsLong, accented.Public());
    const std::string fileName = library->SendFileName({"id", nullptr, nullptr, accented.Public(), {}, nullptr});
    EXPECT_LE(fileName.size(), 255u);
    // At two bytes a letter, 255 leaves room for 237 bytes, which would split a letter. The cut
    // falls at 236 bytes (118 letters), giving a 254-byte name.
    EXPECT_EQ(fileName, "vimble-for-" + accentsLong.substr(0, 236) + ".vimble");
    // The library's own key is named "you".
    EXPECT_EQ(library->SendFileName({"id", nullptr, nullptr, library->Key().Public(), {}, nullptr}),
              "vimble-for-you.vimble");
}

TEST_F(LibraryOutboxTest, ExportingMakesAPrivateFolderAndFileInTheTemporaryFolderThatGoesWithTheExport) {
    const std::filesystem::path temporary = folder / "tmp";
    std::filesystem::create_directory(temporary);
    // TMPDIR is saved first, and restored right after both exports, before any check runs.
    const char* before = std::getenv("TMPDIR");
    const std::string saved = before ? before : "";
    ::setenv("TMPDIR", temporary.c_str(), 1);

    auto library = OpenQuick();
    library->AddContact("Bo", bo.Public());
    const std::string id = Prepare(*library, bo.Public());
    const OutgoingDisk entry = library->SendFinish(id);
    // Two exports of one entry. Each must get its own folder under the temporary folder.
    auto firstExport = library->ExportTemp(entry);
    auto secondExport = library->ExportTemp(entry);
    const std::filesystem::path first = firstExport->File();
    const std::filesystem::path second = secondExport->File();

    if (before)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");

    EXPECT_EQ(first.parent_path().parent_path(), temporary);
    // The folder is named "Tessarine-" plus 32 lowercase hex digits. It differs between the two
    // exports.
    EXPECT_THAT(first.parent_path().filename().string(), ::testing::MatchesRegex("Tessarine-[0-9a-f]{32}"));
    EXPECT_NE(first.parent_path(), second.parent_path());
    EXPECT_EQ(first.filename(), "vimble-for-bo.vimble");
    EXPECT_EQ(ReadBytes(first), *entry.File);
    // The folder is private to the owner (0700) and the file is owner read-write (0600).
    EXPECT_EQ(ModeOf(first.parent_path()), 0700u);
    EXPECT_EQ(ModeOf(first), 0600u);
    EXPECT_THAT(Names(first.parent_path()), ElementsAre("vimble-for-bo.vimble"));
    // Dropping the export object deletes its folder with the file. The second export's file is
    // still there.
    firstExport.reset();
    EXPECT_FALSE(std::filesystem::exists(first.parent_path())) << "the folder goes with the export";
    EXPECT_TRUE(std::filesystem::exists(second)) << "another export stays";
}

} // namespace
} // namespace Tessarine::Win::App
