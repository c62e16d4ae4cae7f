// Loading the caddy and the outbox from folders that people, other programs and crashes may have
// put anything into.

#include "app/library/Library.h"

#include "LibraryTestSupport.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessarine::Win::App {
namespace {

using Testing::Handed;
using Testing::InTransit;
using Testing::ReadBytes;
using Testing::SetWriteTime;
using Testing::SomeKey;
using Testing::WriteBytes;
using Testing::WriteText;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Each test starts from a home already opened once, so the disks and outgoing folders exist and
// `own` holds the key that later disks are made with. The tests then write files straight into
// those folders and call Open() again to see how loading treats them.
class LibraryReloadTest : public Testing::LibraryFixture {
protected:
    void SetUp() override {
        // The Library made here is dropped at the end of the statement and only its key is kept,
        // so a test's own Open() is a fresh load of whatever the test wrote afterwards.
        own = Open()->Key(); // makes the home, its key and folders
    }

    // A disk of the user's own, written into the disks folder under the given name.
    Disk PutDisk(const std::string& stem, int64_t writeTime, const Disk& disk) {
        // The stem need not be the disk's file id, which lets tests place misnamed files for
        // loading to rename.
        std::filesystem::path path = DisksDir() / (stem + ".vimble");
        WriteBytes(path, Library::AtRest(disk));
        // Set after writing, because the write itself would stamp the current time; the write time
        // is one of the keys the caddy is sorted by.
        SetWriteTime(path, writeTime);
        return disk;
    }
    Disk PutNewDisk(const std::string& stem, int64_t writeTime) {
        // A disk made with the user's key and no hops, so loading treats it as one of the user's
        // own disks.
        return PutDisk(stem, writeTime, Disk::Create(*own, {}));
    }
    // The text is written exactly as given, so each case chooses its own line endings (CRLF, bare
    // LF or bare CR).
    void PutOrder(const std::string& text) { WriteText(AppDir() / "order", text); }

    // Filled in SetUp; the helpers dereference it, so they must only be called after SetUp has
    // run.
    std::optional<KeyPair> own;
};

// Loading renames a file whose stem is not its file id to "<id>.vimble" and carries its ".label"
// sidecar along under the same new stem, with the sidecar's contents unchanged.
TEST_F(LibraryReloadTest, MisnamedFilesTakeTheirFileIdAndBringTheirSidecars) {
    const Disk disk = PutNewDisk("copy of my disk", 1'000);
    WriteText(DisksDir() / "copy of my disk.label", "sidecar");
    const std::string id = Library::IdHex(disk);

    auto library = Open();
    EXPECT_THAT(CaddyIds(*library), ElementsAre(id));
    // The expected order assumes Names returns names sorted, so ".label" comes before ".vimble".
    EXPECT_THAT(Names(DisksDir()), ElementsAre(id + ".label", id + ".vimble"));
    EXPECT_EQ(Testing::ReadText(DisksDir() / (id + ".label")), "sidecar");
}

// The "aa-" copy sorts before the id-named original, so a rename that replaced its target would
// let the edited copy overwrite the original. Garbage under the third disk's id name blocks that
// disk's rename in the same way.
TEST_F(LibraryReloadTest, ARenameNeverReplacesAnotherFile) {
    // The same disk twice (edited apart, so the copies differ), and garbage where a third
    // disk's name should go.
    const Disk original = PutNewDisk("zz-original", 1'000);
    const std::string id = Library::IdHex(original);
    // This puts the original under its id name, so the copy's rename target is already taken.
    std::filesystem::rename(DisksDir() / "zz-original.vimble", DisksDir() / (id + ".vimble"));
    Disk edited = original;
    edited.Volume().SetReadmeText(u"edited by hand");
    PutDisk("aa-copy", 2'000, edited);
    WriteText(DisksDir() / "aa-copy.label", "copy's sidecar");
    WriteText(DisksDir() / (id + ".label"), "original's sidecar");

    // Only the third disk's id is needed here; its id-named file is then filled with text that is
    // not a disk.
    const Disk third = Disk::Create(*own, {});
    const std::string thirdId = Library::IdHex(third);
    WriteText(DisksDir() / (thirdId + ".vimble"), "not a disk");
    PutDisk("ab-third", 3'000, third);

    auto library = Open();
    // The copy is a duplicate of an id already loaded, and the third disk cannot take its name, so
    // only one entry remains.
    EXPECT_THAT(CaddyIds(*library), ElementsAre(id)) << "one disk per file id; a blocked disk is not loaded";
    // An empty readme shows that the unedited original was loaded rather than the copy edited
    // above.
    EXPECT_TRUE(library->Find(id)->Volume().Readme().empty()) << "the file named by its id wins";
    EXPECT_EQ(ReadBytes(DisksDir() / "aa-copy.vimble"), Library::AtRest(edited));
    EXPECT_EQ(Testing::ReadText(DisksDir() / "aa-copy.label"), "copy's sidecar");
    EXPECT_EQ(Testing::ReadText(DisksDir() / (id + ".label")), "original's sidecar");
    EXPECT_EQ(Testing::ReadText(DisksDir() / (thirdId + ".vimble")), "not a disk");
    EXPECT_EQ(ReadBytes(DisksDir() / "ab-third.vimble"), Library::AtRest(third));
}

// Each case rewrites or removes the order file and reopens the library. The write times run 1,000
// for a up to 6,000 for v2, so "newest first" means V2, V1, D, C, B, A.
TEST_F(LibraryReloadTest, OrderFileAndWriteTimesPlaceTheDisks) {
    // Four disks of their own, and two versions of a fifth (one hop apart) sharing a disk id.
    const Disk a = PutNewDisk("a", 1'000);
    const Disk b = PutNewDisk("b", 2'000);
    const Disk c = PutNewDisk("c", 3'000);
    const Disk d = PutNewDisk("d", 4'000);
    // A friend's disk handed to the user, and the same disk after the user handed it back.
    const KeyPair friendKey = SomeKey(20);
    // The friend makes the disk and hands it to the user (one hop). v2 is the same disk handed
    // back (two hops), so the two versions share a disk id but have different file ids.
    const Disk fromFriend = Handed(Disk::Create(friendKey, {}), friendKey, own->Public());
    const Disk v1 = PutDisk("v1", 5'000, fromFriend);
    const Disk v2 = PutDisk("v2", 6'000, Handed(fromFriend, *own, friendKey.Public()));
    const std::string A = Library::IdHex(a), B = Library::IdHex(b), C = Library::IdHex(c), D = Library::IdHex(d);
    const std::string V1 = Library::IdHex(v1), V2 = Library::IdHex(v2);
    // This is the shared disk id. Because the versions have hops, it equals neither of their file
    // ids.
    const std::string versionsLine = Library::DiskIdHex(v1);

    struct Case {
        const char* rule;
        std::string order;
        std::vector<std::string> caddy;
    };
    // Worked example, fifth case: V1 is listed by its file id on line three, so the disk-id line
    // on line one places only V2. The unlisted D, C and B go first, newest first, which gives D,
    // C, B, V2, A, V1.
    const Case cases[] = {
        {"no order file: newest first", "", {V2, V1, D, C, B, A}},
        {"listed in file order, unlisted before them newest first",
         B + "\r\n" + A + "\r\n" + V1 + "\r\n" + V2 + "\r\n", {D, C, B, A, V1, V2}},
        {"an id listed twice counts at its first line", B + "\r\n" + A + "\r\n" + B + "\r\n" + C + "\r\n" + D +
                                                            "\r\n" + V1 + "\r\n" + V2 + "\r\n",
         {B, A, C, D, V1, V2}},
        {"a disk id places every version, newest first", A + "\n" + versionsLine + "\n" + B + "\n" + C + "\n" + D,
         {A, V2, V1, B, C, D}},
        {"a file id line is found before a disk id line", versionsLine + "\r" + A + "\r" + V1 + "\r",
         {D, C, B, V2, A, V1}},
        {"lines are compared exactly", " " + A + "\r\n" + B + " \r\n" + [&] {
             // An upper-case copy of C. Together with the space-padded A and B, it matches no id,
             // so only D is placed; the other five go first, newest first.
             std::string upper = C;
             for (char& ch : upper)
                 ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             return upper;
         }() + "\r\n" + D + "\r\n",
         {V2, V1, C, B, A, D}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // The cases share one folder, so each case must replace or delete the order file left by
        // the one before it.
        if (c.order.empty())
            std::filesystem::remove(AppDir() / "order");
        else
            PutOrder(c.order);
        auto library = Open();
        EXPECT_EQ(CaddyIds(*library), c.caddy);
    }
}

// All three files get the same write time and are already named by their ids, so no rename happens
// and only the folder listing can decide the order.
TEST_F(LibraryReloadTest, EqualWriteTimesKeepTheListingOrder) {
    // Equal in every sort key, so only the listing decides; it must be the same on every start.
    std::vector<std::string> ids;
    for (int made = 0; made < 3; ++made) {
        const Disk disk = Disk::Create(*own, {});
        ids.push_back(Library::IdHex(disk));
        PutDisk(ids.back(), 1'000, disk);
    }
    std::vector<std::string> first = CaddyIds(*Open());
    ASSERT_EQ(first.size(), 3u);
    // A second load gives the same order, so the result does not vary from start to start.
    EXPECT_EQ(CaddyIds(*Open()), first);
    std::vector<std::string> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    // Ties are broken by ascending file name.
    EXPECT_EQ(first, sorted) << "by file name";
}

// PutOutgoing makes a kept disk with the user's key and writes the sent file either in transit to
// a fixed recipient (carrying a hop) or at rest (no hop). The optional kept copy and picture share
// the stem. It returns the kept disk's file id.
class OutboxReloadTest : public LibraryReloadTest {
protected:
    // An outbox entry as sending leaves it: the file as sent, the kept copy, maybe a picture.
    std::string PutOutgoing(const std::string& stem, int64_t sentAt, bool withKept, bool withHop, bool withPicture) {
        const Disk kept = Disk::Create(*own, {});
        const KeyPair recipient = SomeKey(30);
        // The at-rest form carries no envelope hop, so an entry built with withHop false has no
        // recipient to read.
        std::vector<uint8_t> sent = withHop ? InTransit(kept, *own, recipient.Public()) : Library::AtRest(kept);
        WriteBytes(OutgoingDir() / (stem + ".vimble"), sent);
        SetWriteTime(OutgoingDir() / (stem + ".vimble"), sentAt);
        if (withKept)
            WriteBytes(OutgoingDir() / (stem + ".kept"), Library::AtRest(kept));
        if (withPicture)
            WriteText(OutgoingDir() / (stem + ".png"), "png of " + stem);
        return Library::IdHex(kept);
    }
};

TEST_F(OutboxReloadTest, EntriesNeedTheirKeptCopyAndAnEnvelopeHop) {
    // The late entry is written first, so the oldest-first check further down cannot pass just by
    // following the order of creation.
    const std::string late = PutOutgoing("late", 9'000, true, true, true);
    const std::string early = PutOutgoing("early", 1'000, true, true, false);
    PutOutgoing("no-kept", 5'000, false, true, false);
    PutOutgoing("no-hop", 5'000, true, false, false);

    auto library = Open();
    ASSERT_EQ(library->Outgoing().size(), 2u);
    const OutgoingDisk& first = library->Outgoing()[0];
    const OutgoingDisk& second = library->Outgoing()[1];
    EXPECT_EQ(first.Id, early) << "oldest first";
    EXPECT_EQ(second.Id, late);
    // SentAt is taken from the sent file's write time set in PutOutgoing, counted in seconds.
    EXPECT_EQ(std::chrono::system_clock::to_time_t(first.SentAt), 1'000);
    // SomeKey with the same seed gives the same key, so the recipient can be rebuilt here for
    // comparison.
    EXPECT_EQ(first.To, SomeKey(30).Public());
    EXPECT_EQ(Library::IdHex(*first.Kept), early);
    // File holds the sent bytes as they lie on disk after the entry was renamed to the kept copy's
    // id.
    EXPECT_EQ(*first.File, ReadBytes(OutgoingDir() / (early + ".vimble")));
    EXPECT_EQ(first.Picture, nullptr);
    ASSERT_NE(second.Picture, nullptr);
    EXPECT_EQ(std::string(second.Picture->begin(), second.Picture->end()), "png of late");

    // The two entries that could not load keep their original stems, and no file is deleted.
    EXPECT_THAT(Names(OutgoingDir()),
                ::testing::UnorderedElementsAre(early + ".kept", early + ".vimble", late + ".kept", late + ".png", late + ".vimble",
                            "no-hop.kept", "no-hop.vimble", "no-kept.vimble"))
        << "entries are named by the kept copy's file id; skipped files stay as they were";

    EXPECT_FALSE(library->IsEmpty());
    // A home with only an outbox entry is not empty, so switching keys is refused.
    EXPECT_THROW(library->UseKey(SomeKey(31)), AppError) << "an outbox entry counts as a disk here";
}

// Each of these must be skipped without blocking or failing the start: a FIFO would block a plain
// read, /dev/zero never ends, and the sparse file is one byte over the size limit.
TEST_F(LibraryReloadTest, HostileFilesAreSkippedAndStartUpCompletes) {
    const Disk good = PutNewDisk("good", 1'000);
    const KeyPair stranger = SomeKey(40);

    WriteText(DisksDir() / "garbage.vimble", "This is not a disk at all.");
    WriteText(DisksDir() / "empty.vimble", "");
    std::vector<uint8_t> cut = Library::AtRest(Disk::Create(*own, {}));
    cut.resize(cut.size() / 2);
    WriteBytes(DisksDir() / "cut.vimble", cut);
    WriteBytes(DisksDir() / "in-transit.vimble", InTransit(Disk::Create(stranger, {}), stranger, own->Public()));
    ASSERT_EQ(::mkfifo((DisksDir() / "fifo.vimble").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", DisksDir() / "device.vimble");
    std::filesystem::create_symlink("nowhere", DisksDir() / "dangling.vimble");
    std::filesystem::create_directory(DisksDir() / "folder.vimble");
    {
        // Sparse, so it costs nothing on disk, but one byte larger than any file the library reads.
        int fd = ::open((DisksDir() / "huge.vimble").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // The size is set to one byte over the limit, so a size check alone decides to skip it; no
        // data is written.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(Library::MaxDiskFileBytes) + 1), 0);
        ::close(fd);
    }
    // What a killed writer leaves: a ".tmp" beside the file it was replacing.
    WriteBytes(DisksDir() / (Library::IdHex(good) + ".vimble.tmp"), Library::AtRest(Disk::Create(*own, {})));
    // The same hostility in the outbox and as the order file.
    ASSERT_EQ(::mkfifo((OutgoingDir() / "fifo.vimble").c_str(), 0600), 0);
    WriteText(OutgoingDir() / "garbage.vimble", "junk");
    WriteText(OutgoingDir() / "garbage.kept", "junk");
    // A FIFO in place of the order file: reading it naively would wait for a writer that never
    // comes.
    ASSERT_EQ(::mkfifo((AppDir() / "order").c_str(), 0600), 0);

    // This snapshot still holds "good.vimble", because the good disk has not been renamed yet.
    const std::vector<std::string> before = Names(DisksDir());
    auto library = Open();
    EXPECT_THAT(CaddyIds(*library), ElementsAre(Library::IdHex(good)));
    EXPECT_THAT(library->Outgoing(), IsEmpty());
    std::vector<std::string> after = Names(DisksDir());
    // Loading renames the good disk to its id, so its old name is put back and the list is
    // re-sorted. After that, any other difference would mean a skipped file was moved or deleted.
    std::replace(after.begin(), after.end(), Library::IdHex(good) + ".vimble", std::string("good.vimble"));
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before) << "skipped files are left where they are";

    // The next save replaces the FIFO that stood in for the order file.
    library->NewDisk();
    // lstat does not follow links, so the check sees what now stands at the order path itself: a
    // regular file, not the FIFO.
    struct stat status {};
    ASSERT_EQ(::lstat((AppDir() / "order").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
}

} // namespace
} // namespace Tessarine::Win::App
