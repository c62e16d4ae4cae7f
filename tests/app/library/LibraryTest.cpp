/*
 * Checks the library's everyday operations on a fresh home per test: the first start and folder
 * permissions, refusal of symbolic links, removal of leftover temporary files under the instance
 * lock, file and disk ids, contacts, and the disk edits that write disk files and the order file.
 * Tests get a Library from the fixture's Open() or read stored state through MakeHome(), act on
 * it, then inspect the files directly. Many reopen the library to prove that what was written
 * loads back. Watch counts Changed notifications so that each test can assert exactly how many an
 * operation raised, including none when it fails.
 */
#include "app/library/Library.h"

#include "LibraryTestSupport.h"
#include "app/library/Instance.h"
#include "app/library/IoError.h"
#include "app/library/Stationery.h"
#include "core/TessarineException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace Tessarine::Win::App {
namespace {

using Testing::Handed;
using Testing::ReadBytes;
using Testing::ReadText;
using Testing::SomeKey;
using Testing::TemporaryFolder;
using Testing::WriteText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class LibraryTest : public Testing::LibraryFixture {
protected:
    // Counts what the library raises.
    void Watch(Library& library) {
        // Subscribe only after setup, so that disks made before the call are not counted.
        library.Changed.Subscribe([this] { ++changed; });
    }
    int changed = 0;
};

// Each id is followed by CRLF, the last one included; an empty list gives an empty string, which
// matches the order file once every disk is gone.
std::string OrderText(const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids)
        text += id + "\r\n";
    return text;
}

template <typename Function>
std::string MessageOf(Function&& function) {
    try {
        function();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

TEST_F(LibraryTest, FirstStartMakesAndKeepsAKeyAndTheFolders) {
    auto library = Open();
    EXPECT_TRUE(std::filesystem::is_directory(DisksDir()));
    EXPECT_TRUE(std::filesystem::is_directory(OutgoingDir()));
    EXPECT_TRUE(library->Disks().empty());
    EXPECT_TRUE(library->Outgoing().empty());
    EXPECT_TRUE(library->Doorstep().empty());
    EXPECT_TRUE(library->IsEmpty());

    // A fresh home object reads the key back from the file, not from the running library.
    std::optional<KeyPair> stored = MakeHome().LoadKey();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Public(), library->Key().Public());
    EXPECT_EQ(Open()->Key().Public(), library->Key().Public()) << "a second start uses the kept key";
}

TEST_F(LibraryTest, AStartTightensTheHomeAndAppFolders) {
    Open();
    // All three folders are loosened after the first start; the second start must bring all four
    // back to 0700.
    ASSERT_EQ(::chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(AppDir().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(DisksDir().c_str(), 0750), 0);
    Open();
    for (const std::filesystem::path& made : {folder.Path(), AppDir(), DisksDir(), OutgoingDir()}) {
        struct stat status {};
        ASSERT_EQ(::lstat(made.c_str(), &status), 0);
        // The 07777 mask also covers the setuid, setgid and sticky bits, so those must be clear
        // too.
        EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
    }
}

TEST_F(LibraryTest, ALinkWhereAFolderOfTheHomeBelongsStopsTheStart) {
    for (const std::string name : {"app", "app/disks", "app/outgoing"}) {
        SCOPED_TRACE(name);
        // remove_all on a link removes the link itself, not its target; the target folder is
        // emptied on the next line for each case.
        std::filesystem::remove_all(AppDir());
        const std::filesystem::path outside = folder / "outside";
        std::filesystem::remove_all(outside);
        std::filesystem::create_directories(outside);
        std::filesystem::create_directories((folder / name).parent_path());
        std::filesystem::create_symlink(outside, folder / name);
        // The error may come from the start or from the first save, so both run inside the check.
        const std::string message = MessageOf([&] { Open()->NewDisk(); });
        EXPECT_EQ(message, "Could not use the folder " + (folder / name).string() + ": it is a symbolic link.");
        EXPECT_TRUE(std::filesystem::is_empty(outside)) << "nothing landed in the link's target";
    }
}

TEST_F(LibraryTest, LeftoverTemporaryFilesGoOnceTheLockIsHeld) {
    auto library = Open();
    DiskPtr disk = library->NewDisk();
    const std::filesystem::path outside = folder / "outside";
    std::filesystem::create_directories(outside);
    WriteText(outside / "theirs.tmp", "not ours");
    const std::vector<std::filesystem::path> leftovers = {
        folder / "key.tmp", folder / "contacts.tmp", AppDir() / "order.tmp", AppDir() / "welcomed.tmp",
        DisksDir() / (Library::IdHex(*disk) + ".vimble.tmp"), DisksDir() / "cut.label.tmp",
        OutgoingDir() / "cut.kept.tmp", OutgoingDir() / "cut.png.tmp",
        AppDir() / "incoming" / "0000000000000001.incoming.tmp"};
    for (const std::filesystem::path& path : leftovers)
        WriteText(path, "cut short");
    // A link named like a leftover must itself be kept, and the file it points to must not be
    // deleted through it.
    std::filesystem::create_symlink(outside / "theirs.tmp", DisksDir() / "link.tmp");
    std::filesystem::create_directories(AppDir() / "unknown");
    WriteText(AppDir() / "unknown" / "kept.tmp", "not a folder of ours");
    const std::vector<std::string> disksBefore = {Library::IdHex(*disk) + ".vimble", "link.tmp"};

    // Another home's lock proves nothing about this one.
    TemporaryFolder otherHome;
    std::optional<InstanceLock> otherLock = InstanceLock::TryTake(otherHome / "app");
    ASSERT_TRUE(otherLock);
    // The lock must belong to this app folder; a lock on another home is refused before anything
    // is deleted.
    EXPECT_THROW(library->RemoveLeftoverTemporaryFiles(*otherLock), std::invalid_argument);
    for (const std::filesystem::path& path : leftovers)
        EXPECT_TRUE(std::filesystem::exists(path)) << path;

    std::optional<InstanceLock> lock = InstanceLock::TryTake(AppDir());
    ASSERT_TRUE(lock);
    library->RemoveLeftoverTemporaryFiles(*lock);
    for (const std::filesystem::path& path : leftovers)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_THAT(Names(DisksDir()), ::testing::UnorderedElementsAreArray(disksBefore));
    EXPECT_EQ(ReadText(outside / "theirs.tmp"), "not ours");
    EXPECT_EQ(ReadText(AppDir() / "unknown" / "kept.tmp"), "not a folder of ours");
    // The disk whose ".vimble.tmp" was removed still loads from its real file.
    EXPECT_EQ(CaddyIds(*Open()), std::vector<std::string>{Library::IdHex(*disk)});
}

TEST_F(LibraryTest, FileIdFollowsTheHeadAndDiskIdTheGenesis) {
    const KeyPair maker = SomeKey(1);
    const KeyPair other = SomeKey(2);
    const Disk made = Disk::Create(maker, {});
    const Disk handed = Handed(made, maker, other.Public());

    for (const Disk* disk : {&made, &handed}) {
        std::string fileId = Library::IdHex(*disk);
        // A file id is 64 lowercase hex characters.
        EXPECT_THAT(fileId, ::testing::MatchesRegex("[0-9a-f]{64}"));
        EXPECT_EQ(Library::DiskIdHex(*disk), Library::DiskIdHex(made));
    }
    EXPECT_EQ(Library::IdHex(made), Library::DiskIdHex(made)) << "no hops: the file id is the disk id";
    EXPECT_NE(Library::IdHex(handed), Library::IdHex(made));
    const Hash head = handed.Hops().back().Hash();
    char first[3];
    // The buffer holds two hex digits and the terminating null, so the first byte of the head
    // hop's hash becomes, for example, "0a".
    std::snprintf(first, sizeof first, "%02x", head[0]);
    EXPECT_EQ(Library::IdHex(handed).substr(0, 2), first);
}

TEST_F(LibraryTest, NameOfAndIsContact) {
    auto library = Open();
    const KeyPair anna = SomeKey(3);
    const KeyPair stranger = SomeKey(4);
    library->AddContact("Anna", anna.Public());

    EXPECT_EQ(library->NameOf(library->Key().Public()), "You");
    // Passing true gives the lower-case form for use inside a sentence.
    EXPECT_EQ(library->NameOf(library->Key().Public(), true), "you");
    EXPECT_EQ(library->NameOf(anna.Public(), true), "Anna");
    EXPECT_EQ(library->NameOf(stranger.Public()), stranger.Public().ShortText());
    // A stranger is shown by the key's short text, in the pattern matched here.
    EXPECT_THAT(library->NameOf(stranger.Public()), ::testing::MatchesRegex("vimble:[a-z2-7]{6}\\.\\.[a-z2-7]{4}"));
    EXPECT_TRUE(library->IsContact(anna.Public()));
    EXPECT_FALSE(library->IsContact(stranger.Public()));
    // The user's own key is never a contact, even though NameOf gives it a name.
    EXPECT_FALSE(library->IsContact(library->Key().Public()));
}

// Trace: the key moves from its first name to the second, then a name differing only in letter
// case takes a new key while keeping its stored spelling. That is three changes and one contact,
// saved as "Name<TAB>key<CRLF>".
TEST_F(LibraryTest, AddContactKeepsOneNamePerKeyAndTheStoredLetterCase) {
    auto library = Open();
    Watch(*library);
    const PublicKey a = SomeKey(5).Public();
    const PublicKey b = SomeKey(6).Public();

    library->AddContact("Anna", a);
    library->AddContact("Bo", a); // the key moves to its new name
    library->AddContact("bo", b); // "Bo" keeps its form and takes the new key
    EXPECT_EQ(changed, 3);
    ASSERT_EQ(library->Contacts().size(), 1u);
    EXPECT_EQ(library->Contacts().begin()->first, "Bo");
    EXPECT_EQ(library->Contacts().begin()->second, b);
    EXPECT_EQ(ReadText(folder / "contacts"), "Bo\t" + b.ToString() + "\r\n");

    // Contacts written to the file by someone else since the library loaded are kept.
    App::Contacts onFile = MakeHome().LoadContacts();
    // Written behind the library's back. The next AddContact merges the file with memory, so the
    // result holds three contacts (the stored name, the external one and the new one), not two.
    onFile.insert_or_assign("Cy", a);
    MakeHome().SaveContacts(onFile);
    library->AddContact("Dee", SomeKey(7).Public());
    EXPECT_EQ(library->Contacts().size(), 3u);
    EXPECT_EQ(MakeHome().LoadContacts().size(), 3u);

    // Removal ignores letter case as well, and counts as the fifth change.
    library->RemoveContact("CY");
    EXPECT_EQ(library->Contacts().count("Cy"), 0u);
    EXPECT_EQ(MakeHome().LoadContacts().size(), 2u);
    EXPECT_EQ(changed, 5);
}

TEST_F(LibraryTest, AddContactRefusesTheOwnKeyAndNamesTheFileCannotKeep) {
    auto library = Open();
    Watch(*library);
    const PublicKey someone = SomeKey(8).Public();
    struct Case {
        const char* rule;
        std::string name;
        PublicKey key;
        std::string message;
    };
    const std::string noBreaks = "A name cannot hold tabs or line breaks.";
    // Control characters are refused, including DEL and the two-byte U+0085. The 100 limit counts
    // characters, so 101 two-byte letters fail just as 101 one-byte letters do.
    const Case cases[] = {
        {"own key", "Me", library->Key().Public(), "That is your own key. Ask them for theirs."},
        {"tab", "Ann\ta", someone, noBreaks},
        {"line feed", "Ann\na", someone, noBreaks},
        {"carriage return", "Anna\r", someone, noBreaks},
        {"zero byte", std::string("An\0na", 5), someone, noBreaks},
        {"delete", "Ann\x7F", someone, noBreaks},
        {"next line (U+0085)", "Ann\xC2\x85", someone, noBreaks},
        {"101 letters", std::string(101, 'a'), someone, "A name can be at most 100 characters long."},
        {"101 two-byte letters", [] {
             std::string name;
             for (int i = 0; i < 101; ++i)
                 name += "é";
             return name;
         }(),
         someone, "A name can be at most 100 characters long."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MessageOf([&] { library->AddContact(c.name, c.key); }), c.message) << c.rule;
    EXPECT_THAT(library->Contacts(), IsEmpty());
    // Every case is rejected before any save, so no contacts file is created and no event fires.
    EXPECT_FALSE(std::filesystem::exists(folder / "contacts"));
    EXPECT_EQ(changed, 0);

    library->AddContact("Zoë ½", someone); // letters beyond ASCII are no control characters
    EXPECT_EQ(library->NameOf(someone), "Zoë ½");

    // The limit counts characters, not bytes: 100 of them are a name, whatever their size.
    for (const std::string letter : {"a", "é", "\xF0\x9D\x90\x80"}) {
        std::string hundred;
        for (int i = 0; i < 100; ++i)
            hundred += letter;
        // The same key each time, so each name replaces the last; letters of one, two and four
        // bytes all pass at a length of 100.
        library->AddContact(hundred, someone);
        EXPECT_EQ(library->NameOf(someone), hundred);
    }
}

// The contacts file is the user's: a name longer than a new one may be still loads from it.
TEST_F(LibraryTest, ALongNameInTheContactsFileStillLoads) {
    const PublicKey someone = SomeKey(9).Public();
    // Far over the 100-character limit for new names, yet it must load from the file as it stands.
    const std::string longName = std::string(32767, 'n') + "\xE2\x80\xAE" + "end";
    {
        auto library = Open();
        // Written while a library is open, so only the reopen below loads it.
        WriteText(folder / "contacts", longName + "\t" + someone.ToString() + "\r\n");
    }
    auto library = Open();
    EXPECT_EQ(library->NameOf(someone), longName);
    // And it survives another contact being added.
    library->AddContact("Ann", SomeKey(10).Public());
    EXPECT_EQ(library->NameOf(someone), longName);
}

TEST_F(LibraryTest, NewDiskStandsInFrontWithTheBlankWhiteLabel) {
    auto library = Open();
    Watch(*library);
    DiskPtr first = library->NewDisk();
    DiskPtr second = library->NewDisk();
    EXPECT_EQ(changed, 2);

    const std::string firstId = Library::IdHex(*first);
    const std::string secondId = Library::IdHex(*second);
    EXPECT_THAT(CaddyIds(*library), ElementsAre(secondId, firstId));
    // The order file lists the newest disk first, while the disks folder lists files by id in name
    // order.
    EXPECT_EQ(ReadText(AppDir() / "order"), secondId + "\r\n" + firstId + "\r\n");
    EXPECT_THAT(Names(DisksDir()), ElementsAre(std::min(firstId, secondId) + ".vimble",
                                               std::max(firstId, secondId) + ".vimble"));

    EXPECT_EQ(second->Genesis().Maker(), library->Key().Public());
    EXPECT_TRUE(second->Hops().empty());
    const std::vector<uint8_t> white = Stationery::BlankLabel(0xF7F4EC);
    // A new disk's label is the blank label in this exact colour.
    EXPECT_TRUE(std::ranges::equal(second->Label().Pixels(), white));

    // What was written is what comes back.
    auto again = Open();
    EXPECT_THAT(CaddyIds(*again), ElementsAre(secondId, firstId));
    EXPECT_EQ(again->Disks()[0]->ToBytes(), second->ToBytes());
}

TEST_F(LibraryTest, EditReplacesTheHeldDiskAndItsFile) {
    auto library = Open();
    DiskPtr back = library->NewDisk();
    DiskPtr front = library->NewDisk();
    Watch(*library);
    const std::string id = Library::IdHex(*back);
    const std::string orderBefore = ReadText(AppDir() / "order");

    // The lambda runs on a copy, and the copy then replaces the held pointer.
    library->Edit(id, [](Disk& disk) { disk.Volume().Put("note.txt", std::vector<uint8_t>{'h', 'i'}, 1'700'000'000); });
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(library->Disks().size(), 2u);
    EXPECT_EQ(library->Disks()[0], front);
    EXPECT_NE(library->Disks()[1], back) << "a held disk is replaced, never changed in place";
    EXPECT_EQ(back->Volume().Find("note.txt"), nullptr);
    EXPECT_NE(library->Disks()[1]->Volume().Find("note.txt"), nullptr);
    // The disk has no hops, so the edit leaves its file id and its place in the order unchanged.
    EXPECT_EQ(Library::IdHex(*library->Disks()[1]), id);
    EXPECT_EQ(ReadText(AppDir() / "order"), orderBefore) << "an edit keeps the file id and the order";
    EXPECT_EQ(Names(DisksDir()).size(), 2u);

    auto again = Open();
    ASSERT_TRUE(again->Find(id));
    EXPECT_NE(again->Find(id)->Volume().Find("note.txt"), nullptr);
}

TEST_F(LibraryTest, EditThatFailsChangesNothing) {
    auto library = Open();
    DiskPtr held = library->NewDisk();
    const std::string id = Library::IdHex(*held);
    const std::vector<uint8_t> fileBefore = ReadBytes(DisksDir() / (id + ".vimble"));
    Watch(*library);

    // An all-zero id is in no caddy, so the edit is refused with a message.
    EXPECT_EQ(MessageOf([&] { library->Edit(std::string(64, '0'), [](Disk&) {}); }), "That disk is not in the caddy.");

    const std::vector<uint8_t> tooLarge(Volume::Capacity + 1, 7);
    try {
        library->Edit(id, [&](Disk& disk) {
            disk.Volume().SetReadmeText(u"Half done");
            // This throws after the readme was already set, so it checks that a half-done edit is
            // thrown away entirely.
            disk.Volume().Put("big.bin", tooLarge, 0);
        });
        FAIL() << "a disk cannot hold more than its capacity";
    } catch (const TessarineException& error) {
        EXPECT_EQ(error.Code(), ErrorCode::DiskFull);
    }
    // The held pointer, its contents, its file and the event count are all as before.
    EXPECT_EQ(library->Disks()[0], held);
    EXPECT_TRUE(held->Volume().Readme().empty());
    EXPECT_EQ(ReadBytes(DisksDir() / (id + ".vimble")), fileBefore);
    EXPECT_EQ(changed, 0);
}

TEST_F(LibraryTest, SaveLabelSignsThePixelsThenWritesTheSidecar) {
    auto library = Open();
    const std::string id = Library::IdHex(*library->NewDisk());
    const std::vector<uint8_t> pixels = Stationery::BlankLabel(Stationery::Papers[2].Colour);
    const std::vector<uint8_t> sidecar{'T', 'S', 'L', 'D', 1};
    Watch(*library);

    library->SaveLabel(id, pixels, sidecar);
    EXPECT_EQ(changed, 1);
    const DiskPtr labelled = library->Find(id);
    EXPECT_TRUE(std::ranges::equal(labelled->Label().Pixels(), pixels));
    // The label's setter is the user's key, and the signed disk still verifies as stored.
    EXPECT_EQ(labelled->Label().Setter(), library->Key().Public());
    EXPECT_NO_THROW(labelled->Verify(VerifyOptions::Stored));
    // The sidecar bytes are written as given, with no check of their contents.
    EXPECT_EQ(ReadBytes(DisksDir() / (id + ".label")), sidecar);
    EXPECT_TRUE(std::ranges::equal(Open()->Find(id)->Label().Pixels(), pixels));
}

TEST_F(LibraryTest, SaveLabelOfADiskHeldElsewhereWritesNoSidecar) {
    const KeyPair other = SomeKey(9);
    {
        auto library = Open();
        // The user's own disk, handed on to someone else but still lying in the disks folder.
        Disk gone = Handed(Disk::Create(library->Key(), {}), library->Key(), other.Public());
        Testing::WriteBytes(DisksDir() / "gone.vimble", Library::AtRest(gone));
    }
    auto library = Open();
    ASSERT_EQ(library->Disks().size(), 1u);
    const std::string id = Library::IdHex(*library->Disks()[0]);
    const std::vector<uint8_t> fileBefore = ReadBytes(DisksDir() / (id + ".vimble"));

    try {
        library->SaveLabel(id, Stationery::BlankLabel(0x123456), std::vector<uint8_t>{1, 2, 3});
        FAIL() << "only the holder labels a disk";
    } catch (const TessarineException& error) {
        EXPECT_EQ(error.Code(), ErrorCode::NotHolder);
    }
    // The holder check comes before any write, so neither the sidecar nor the disk file is
    // touched.
    EXPECT_FALSE(std::filesystem::exists(DisksDir() / (id + ".label")));
    EXPECT_EQ(ReadBytes(DisksDir() / (id + ".vimble")), fileBefore);
}

TEST_F(LibraryTest, ReorderTakesOnlyASequenceOfEveryDiskOnce) {
    auto library = Open();
    const std::string c = Library::IdHex(*library->NewDisk());
    const std::string b = Library::IdHex(*library->NewDisk());
    const std::string a = Library::IdHex(*library->NewDisk());
    Watch(*library);
    const std::string unknown(64, 'f');

    struct Case {
        const char* rule;
        std::vector<std::string> sequence;
        std::vector<std::string> caddy;
    };
    // The cases run in sequence, so each one starts from the caddy left by the one before. Only a
    // sequence that holds every disk exactly once applies; unknown ids are dropped first.
    const Case cases[] = {
        {"a new order", {c, a, b}, {c, a, b}},
        {"one disk missing: nothing changes", {a, b}, {c, a, b}},
        {"one disk twice in place of another: nothing changes", {a, a, b}, {c, a, b}},
        {"an unknown id is passed over", {b, unknown, c, a}, {b, c, a}},
        {"an empty sequence: nothing changes", {}, {b, c, a}},
    };
    int changes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::vector<std::string> before = CaddyIds(*library);
        library->Reorder(c.sequence);
        EXPECT_EQ(CaddyIds(*library), c.caddy);
        // Only a real change raises Changed, but the order file must match after every case either
        // way.
        if (c.caddy != before)
            ++changes;
        EXPECT_EQ(changed, changes);
        EXPECT_EQ(ReadText(AppDir() / "order"), OrderText(c.caddy));
    }
}

TEST_F(LibraryTest, AReorderThatCannotBeSavedKeepsTheOrderOfTheFile) {
    auto library = Open();
    const std::string c = Library::IdHex(*library->NewDisk());
    const std::string b = Library::IdHex(*library->NewDisk());
    const std::string a = Library::IdHex(*library->NewDisk());
    Watch(*library);
    // A folder where the order's temporary file goes: the save fails as on a full disk.
    std::filesystem::create_directory(AppDir() / "order.tmp");

    EXPECT_THROW(library->Reorder({c, b, a}), IoError);
    EXPECT_EQ(CaddyIds(*library), (std::vector<std::string>{a, b, c}));
    EXPECT_EQ(ReadText(AppDir() / "order"), OrderText({a, b, c}));
    EXPECT_EQ(changed, 0) << "nothing changed";

    std::filesystem::remove(AppDir() / "order.tmp");
    // Once the obstacle is gone, the same call succeeds.
    library->Reorder({c, b, a});
    EXPECT_EQ(CaddyIds(*library), (std::vector<std::string>{c, b, a}));
    EXPECT_EQ(ReadText(AppDir() / "order"), OrderText({c, b, a}));
}

TEST_F(LibraryTest, ThrowAwayDeletesTheFilesAndSavesTheOrder) {
    auto library = Open();
    const std::string kept = Library::IdHex(*library->NewDisk());
    const std::string thrown = Library::IdHex(*library->NewDisk());
    // Gives the thrown-away disk a sidecar, so ThrowAway must delete both of its files.
    library->SaveLabel(thrown, Stationery::BlankLabel(0), std::vector<uint8_t>{1});
    Watch(*library);

    library->ThrowAway(thrown);
    EXPECT_EQ(changed, 1);
    EXPECT_THAT(CaddyIds(*library), ElementsAre(kept));
    EXPECT_THAT(Names(DisksDir()), ElementsAre(kept + ".vimble"));
    EXPECT_EQ(ReadText(AppDir() / "order"), kept + "\r\n");

    library->ThrowAway(kept); // no sidecar: no error
    EXPECT_THAT(Names(DisksDir()), IsEmpty());
    // With no disks left, the order file remains but is empty.
    EXPECT_EQ(ReadText(AppDir() / "order"), "");
    EXPECT_TRUE(library->IsEmpty());
}

TEST_F(LibraryTest, UseKeyOnlyWhileEmpty) {
    auto library = Open();
    Watch(*library);
    const KeyPair chosen = SomeKey(10);
    library->UseKey(chosen);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(library->Key().Public(), chosen.Public());
    EXPECT_EQ(MakeHome().LoadKey()->Public(), chosen.Public());

    library->NewDisk();
    // After the first disk, the key is fixed both in memory and in the stored file.
    EXPECT_EQ(MessageOf([&] { library->UseKey(SomeKey(11)); }),
              "Another key can only be used before there are disks here.");
    EXPECT_EQ(library->Key().Public(), chosen.Public());
    EXPECT_EQ(MakeHome().LoadKey()->Public(), chosen.Public());
}

TEST_F(LibraryTest, EventsReachEverySubscriberInOrder) {
    auto library = Open();
    std::vector<int> calls;
    library->Changed.Subscribe([&] { calls.push_back(1); });
    library->Changed.Subscribe([&] { calls.push_back(2); });
    library->NewDisk();
    // Subscribers are called in the order they subscribed.
    EXPECT_THAT(calls, ElementsAre(1, 2));
}

} // namespace
} // namespace Tessarine::Win::App
