/*
 * Tests for the file helpers that write, read and make folders for the program. Each test works in
 * a fresh TemporaryFolder, sets a known umask with ScopedUmask where modes matter, and checks the
 * result through lstat, so links are seen as links and never followed. Some tests compare a sorted
 * Listing of the whole folder taken before and after, so anything a write leaves behind or changes
 * shows up. Failures a test cannot cause directly come from a forked child under a file size
 * limit: the child reports through its exit code, or is stopped mid-write and killed while the
 * parent looks at the folder.
 */
#include "app/library/Files.h"

#include "app/library/IoError.h"
#include "app/library/TemporaryFolder.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Tessarine::Win::App {
namespace {

using Testing::ReadText;
using Testing::TemporaryFolder;
using Testing::WriteText;

// lstat reads the mode of a link itself, not its target's, and 07777 keeps the permission, setuid,
// setgid and sticky bits. When lstat fails the failure is recorded and the zeroed struct gives 0.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Copied into a string so that EXPECT_EQ prints readable text when a comparison fails.
std::string AsText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Sets the process umask for one scope and restores the old mask on destruction, which ::umask
// returns. Modes expected from newly made files then do not depend on the umask the test runner
// started with, and later tests see the original mask.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }

private:
    mode_t previous;
};

// Under umask 022 a plainly created file would be 0644, like the old one here, so 0600 shows that
// the write sets a private mode of its own. The old content is longer than the new, so a tail left
// from it would show in the read.
TEST(WriteAtomicTest, ReplacesTheFileWholeWithAPrivateModeAndLeavesNoTemporaryFile) {
    TemporaryFolder folder;
    ScopedUmask umask(022);
    auto path = folder / "contacts";
    WriteText(path, "old content that is longer than the new one");
    ::chmod(path.c_str(), 0644);

    WriteAtomic(path, std::string_view("new"));

    EXPECT_EQ(ReadText(path), "new");
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_FALSE(std::filesystem::exists(folder / "contacts.tmp"));
}

// key.tmp is a link to victim. A write that opened the temporary name and followed the link would
// overwrite victim instead of the intended file.
TEST(WriteAtomicTest, ReplacesAStaleTemporaryFileWithoutFollowingIt) {
    TemporaryFolder folder;
    auto victim = folder / "victim";
    WriteText(victim, "must stay");
    std::filesystem::create_symlink(victim, folder / "key.tmp");

    WriteAtomic(folder / "key", std::string_view("secret line\n"));

    EXPECT_EQ(ReadText(folder / "key"), "secret line\n");
    EXPECT_EQ(ReadText(victim), "must stay");
}

// The error keeps the errno value and names the full path. On Linux ENOENT is 2, which gives the
// "(error 2)." text.
TEST(WriteAtomicTest, AMissingFolderFailsWithTheSystemsReason) {
    TemporaryFolder folder;
    try {
        WriteAtomic(folder / "absent" / "file", std::string_view("x"));
        FAIL() << "no error";
    } catch (const IoError& error) {
        EXPECT_EQ(error.Code(), ENOENT);
        EXPECT_NE(std::string(error.what()).find((folder / "absent" / "file").string()), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("(error 2)."), std::string::npos);
    }
}

// A file size limit in a child process gives real write failures, as a full disk would, even as root.
TEST(WriteAtomicTest, AFailedWriteKeepsTheOldFileAndRemovesTheTemporaryFile) {
    // Only the child gets the file size limit, so the parent can still inspect the folder and
    // later tests are unaffected.
    TemporaryFolder folder;
    auto path = folder / "order";
    WriteText(path, "old order");

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // With SIGXFSZ ignored, a write past the limit returns EFBIG instead of killing the child.
    // Exit 0 means EFBIG was reported, 2 means some other IoError, and 1 means the write claimed
    // success.
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With a 4096-byte limit, the 100,000-byte write fails after the first 4096 bytes have
        // gone out.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            WriteAtomic(path, std::string(100'000, 'n'));
        } catch (const IoError& error) {
            ::_exit(error.Code() == EFBIG ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write reported success, 2: another error";
    // The old content must survive a failed write, and the temporary file must be gone afterwards.
    EXPECT_EQ(ReadText(path), "old order");
    EXPECT_FALSE(std::filesystem::exists(folder / "order.tmp"));
}

// What a folder holds, one line per entry, folders below included, sorted, so that a test states
// everything a write may leave behind: "name file MODE content", "name link -> target",
// "name fifo", "name folder".
std::vector<std::string> Listing(const std::filesystem::path& folder) {
    // Directory iteration order is unspecified, hence the sort at the end. A link to a folder is
    // listed as a link and not descended into, because the iterator follows no directory links by
    // default.
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().lexically_relative(folder).string();
        struct stat status {};
        EXPECT_EQ(::lstat(entry.path().c_str(), &status), 0);
        // "%04o" of a value up to 07777 is four digits, for example 0644 or 0751, so eight bytes
        // hold it with its terminator.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(status.st_mode & 07777));
        if (S_ISLNK(status.st_mode))
            lines.push_back(name + " link -> " + std::filesystem::read_symlink(entry.path()).string());
        else if (S_ISFIFO(status.st_mode))
            lines.push_back(name + " fifo");
        else if (S_ISDIR(status.st_mode))
            lines.push_back(name + " folder");
        else
            lines.push_back(name + " file " + mode + " " + ReadText(entry.path()));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The two halves of an atomic write apart: nothing shows at the path until the commit, and a staged
// file that is never committed leaves nothing behind.
TEST(StagedFileTest, TheOldFileStaysUntilTheCommitAndAnUncommittedStageLeavesNothing) {
    TemporaryFolder folder;
    ScopedUmask umask(022);
    const auto path = folder / "disk.vimble";
    WriteText(path, "old");
    // Only the top level of the folder is listed, and names only, so the staged file's own name
    // never needs to be known.
    const auto names = [&] {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            found.push_back(entry.path().filename().string());
        return found;
    };
    const std::string text = "new and longer";
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    {
        // Destroyed without Commit, so the staged file must be removed and the old file kept.
        StagedFile dropped(path, bytes);
        EXPECT_EQ(ReadText(path), "old");
        // The two entries are the old file and the staged copy beside it.
        EXPECT_EQ(names().size(), 2u) << "the staged file beside it";
    }
    EXPECT_EQ(names(), std::vector<std::string>{"disk.vimble"}) << "an uncommitted stage is removed";
    {
        StagedFile kept(path, bytes);
        EXPECT_EQ(ReadText(path), "old");
        kept.Commit();
        EXPECT_EQ(ReadText(path), text);
        // A stage can be committed only once; a second Commit throws std::logic_error.
        EXPECT_THROW(kept.Commit(), std::logic_error);
    }
    EXPECT_EQ(ReadText(path), text);
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(names(), std::vector<std::string>{"disk.vimble"});
    // A stage in a missing folder fails as soon as it is constructed, not at Commit.
    EXPECT_THROW(StagedFile(folder / "missing" / "disk.vimble", bytes), IoError);
}

TEST(WriteChosenFileTest, ReplacesOnlyTheChosenFileAndKeepsWhatTheUserMadeOfIt) {
    struct Case {
        const char* rule;
        mode_t umask;
        // Makes the folder's content and gives the path the user chose.
        std::function<std::filesystem::path(const TemporaryFolder&)> make;
        // The folder afterwards; empty when it must be exactly as it was.
        std::vector<std::string> after;
        // The end of the error's sentence after the chosen path, or null when the write succeeds.
        const char* error;
    };
    // A new file gets 0666 less the umask: 0666 & ~022 = 0644 and 0666 & ~077 = 0600. A replaced
    // file keeps its own mode, even 0751 under umask 077. A link stays a link and its target is
    // written. Refused paths leave the folder exactly as it was.
    const Case cases[] = {
        {"a new file gets 0666 less the umask", 022, [](auto& f) { return f / "report.pdf"; },
         {"report.pdf file 0644 new"}, nullptr},
        {"a new file under a private umask", 077, [](auto& f) { return f / "report.pdf"; },
         {"report.pdf file 0600 new"}, nullptr},
        {"a replaced 0600 file stays 0600", 022,
         [](auto& f) {
             WriteText(f / "report.pdf", "old and longer");
             ::chmod((f / "report.pdf").c_str(), 0600);
             return f / "report.pdf";
         },
         {"report.pdf file 0600 new"}, nullptr},
        {"a replaced file keeps even unusual bits, whatever the umask", 077,
         [](auto& f) {
             WriteText(f / "run.sh", "old");
             ::chmod((f / "run.sh").c_str(), 0751);
             return f / "run.sh";
         },
         {"run.sh file 0751 new"}, nullptr},
        {"the user's own file named like a temporary one survives", 022,
         [](auto& f) {
             WriteText(f / "report.pdf.tmp", "the user's notes");
             ::chmod((f / "report.pdf.tmp").c_str(), 0600);
             return f / "report.pdf";
         },
         {"report.pdf file 0644 new", "report.pdf.tmp file 0600 the user's notes"}, nullptr},
        {"a link stays a link and its target is written", 022,
         [](auto& f) {
             std::filesystem::create_directory(f / "real");
             WriteText(f / "real" / "report.pdf", "old");
             ::chmod((f / "real" / "report.pdf").c_str(), 0640);
             std::filesystem::create_symlink("real/report.pdf", f / "report.pdf");
             return f / "report.pdf";
         },
         {"real folder", "real/report.pdf file 0640 new", "report.pdf link -> real/report.pdf"}, nullptr},
        {"a dangling link stays a link and its target is made", 022,
         [](auto& f) {
             std::filesystem::create_symlink("made.pdf", f / "report.pdf");
             return f / "report.pdf";
         },
         {"made.pdf file 0644 new", "report.pdf link -> made.pdf"}, nullptr},
        {"a FIFO is refused, and no writer is waited for", 022,
         [](auto& f) {
             ::mkfifo((f / "pipe").c_str(), 0600);
             return f / "pipe";
         },
         {}, ": it is not a regular file."},
        {"a link to a device is refused by the name the user chose", 022,
         [](auto& f) {
             std::filesystem::create_symlink("/dev/null", f / "null");
             return f / "null";
         },
         {}, ": it is not a regular file."},
        {"a folder is refused", 022,
         [](auto& f) {
             std::filesystem::create_directory(f / "report.pdf");
             return f / "report.pdf";
         },
         {}, ": it is not a regular file."},
        {"a loop of links is refused", 022,
         [](auto& f) {
             std::filesystem::create_symlink("b", f / "a");
             std::filesystem::create_symlink("a", f / "b");
             return f / "a";
         },
         {}, ": Too many levels of symbolic links (error 40)."},
    };
    // Each case gets its own folder and umask, so no case sees another's files.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        TemporaryFolder folder;
        ScopedUmask umask(c.umask);
        const std::filesystem::path chosen = c.make(folder);
        // Taken before the write, so a refused case can be checked for leaving nothing changed.
        const std::vector<std::string> before = Listing(folder.Path());
        try {
            WriteChosenFile(chosen, std::string_view("new"));
            if (c.error)
                ADD_FAILURE() << "no error";
        } catch (const IoError& error) {
            // On success with no error expected this line never runs. The " ?" suffix is there so
            // that an unexpected error can never match the expected sentence.
            EXPECT_EQ(error.what(), "Could not save " + chosen.string() + (c.error ? c.error : " ?"));
        }
        if (c.error) {
            EXPECT_EQ(Listing(folder.Path()), before) << "nothing changes on disk";
        } else {
            EXPECT_EQ(Listing(folder.Path()), c.after);
        }
    }
    // The refused /dev/null case must not have replaced the device with a regular file.
    struct stat device {};
    ASSERT_EQ(::stat("/dev/null", &device), 0);
    EXPECT_TRUE(S_ISCHR(device.st_mode)) << "the device is left as it was";
}

// As above, a file size limit in a child process makes the write fail part way.
TEST(WriteChosenFileTest, AFailedWriteKeepsTheOldFileAndLeavesNothingOfItsOwn) {
    TemporaryFolder folder;
    WriteText(folder / "report.pdf", "old report");
    ::chmod((folder / "report.pdf").c_str(), 0600);
    // A file already using the name a temporary file would plausibly take must survive untouched,
    // as the listing comparison checks.
    WriteText(folder / "report.pdf.tmp", "the user's");
    const std::vector<std::string> before = Listing(folder.Path());

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        try {
            WriteChosenFile(folder / "report.pdf", std::string(100'000, 'n'));
        } catch (const IoError& error) {
            ::_exit(error.Code() == EFBIG ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the write reported success, 2: another error";
    // Both the old report and the user's file must be byte for byte as before, with nothing left
    // by the failed write.
    EXPECT_EQ(Listing(folder.Path()), before);
}

// A child process stopped in the middle of writing: a file size limit makes a write of the save go
// past it, and the signal that brings stops the child there; the test then looks at the folder and
// kills the child with SIGKILL, which nothing can catch or clean up after.
TEST(WriteChosenFileTest, AKillInTheMiddleLeavesTheFolderAsItWas) {
    struct Case {
        const char* rule;
        bool replacing;
    };
    const Case cases[] = {
        {"a new file", false},
        {"a file replaced", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        TemporaryFolder folder;
        WriteText(folder / "notes.txt", "the user's notes");
        if (c.replacing)
            WriteText(folder / "report.pdf", "old report");
        const std::vector<std::string> before = Listing(folder.Path());

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The handler raises SIGSTOP, so the child freezes at the exact write that crossed the
            // size limit, with the partial file still open.
            struct sigaction stop {};
            stop.sa_handler = [](int) { ::raise(SIGSTOP); };
            ::sigaction(SIGXFSZ, &stop, nullptr);
            // A 16-byte limit against 64 bytes of content makes the save cross the limit part way.
            const rlimit limit{16, 16};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            WriteChosenFile(folder / "report.pdf", std::string(64, 'n'));
            ::_exit(1);
        }
        int status = 0;
        // WUNTRACED makes waitpid return when the child stops, not only when it ends.
        ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the child ended before its write was cut short";
        // The partial file must not be visible under any name in the folder while the child is
        // stopped mid-write.
        EXPECT_EQ(Listing(folder.Path()), before) << "while the file is written, it has no name";
        ::kill(child, SIGKILL);
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_EQ(Listing(folder.Path()), before) << "the kill left nothing behind";
    }
}

// One read scenario: make builds the path to read, and maxBytes is the cap passed to
// ReadRegularFile.
struct ReadCase {
    const char* rule;
    std::function<std::filesystem::path(const TemporaryFolder&)> make;
    size_t maxBytes;
    const char* expected; // the content, or null for an error
    const char* reason;   // part of the error's sentence
};

TEST(ReadRegularFileTest, ReadsOnlyBoundedRegularFiles) {
    // "1,999" shows that the cap in the message is grouped in thousands. /proc/self/status reports
    // a small size to stat but yields more when read, as a file that grew would. The FIFO has no
    // writer, so an open that waited for one would hang the test.
    const ReadCase cases[] = {
        {"an empty file",
         [](auto& f) {
             WriteText(f / "e", "");
             return f / "e";
         },
         10, "", nullptr},
        {"exactly at the cap",
         [](auto& f) {
             WriteText(f / "c", "12345");
             return f / "c";
         },
         5, "12345", nullptr},
        {"one byte over the cap",
         [](auto& f) {
             WriteText(f / "o", "123456");
             return f / "o";
         },
         5, nullptr, "it is larger than 5 bytes."},
        {"thousands grouped",
         [](auto& f) {
             WriteText(f / "g", std::string(2000, 'x'));
             return f / "g";
         },
         1999, nullptr, "it is larger than 1,999 bytes."},
        {"a folder", [](auto& f) { return f.Path(); }, 10, nullptr, "it is a folder."},
        {"a FIFO with no writer, which must not hang",
         [](auto& f) {
             ::mkfifo((f / "fifo").c_str(), 0600);
             return f / "fifo";
         },
         10, nullptr, "it is not a regular file."},
        {"a device", [](auto&) { return std::filesystem::path("/dev/zero"); }, 10, nullptr,
         "it is not a regular file."},
        {"a file longer than its size said, as one that grew after the size was taken",
         [](auto&) { return std::filesystem::path("/proc/self/status"); }, 1 << 20, nullptr,
         "it changed while it was being read."},
        {"a symbolic link to a regular file",
         [](auto& f) {
             WriteText(f / "t", "via link");
             std::filesystem::create_symlink(f / "t", f / "l");
             return f / "l";
         },
         100, "via link", nullptr},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.rule);
        TemporaryFolder folder;
        std::filesystem::path path = c.make(folder);
        // With expected content the read must succeed and match; otherwise it must throw with the
        // case's reason.
        if (c.expected) {
            EXPECT_EQ(AsText(ReadRegularFile(path, c.maxBytes)), c.expected);
            continue;
        }
        try {
            ReadRegularFile(path, c.maxBytes);
            ADD_FAILURE() << "no error";
        } catch (const IoError& error) {
            EXPECT_EQ(error.what(), "Could not read " + path.string() + ": " + c.reason);
        }
    }
}

// TryReadRegularFile turns only a missing file into an empty optional, while ReadRegularFile
// throws IoError with ENOENT.
TEST(ReadRegularFileTest, AMissingFileIsNoneForTryReadAndENOENTOtherwise) {
    TemporaryFolder folder;
    EXPECT_FALSE(TryReadRegularFile(folder / "absent", 10).has_value());
    try {
        ReadRegularFile(folder / "absent", 10);
        FAIL() << "no error";
    } catch (const IoError& error) {
        EXPECT_EQ(error.Code(), ENOENT);
    }
}

// OwnPrivate access brings the user's own 0644 file down to 0600 and still returns its content.
TEST(ReadRegularFileTest, AnOwnPrivateFileIsTightenedBeforeItIsRead) {
    TemporaryFolder folder;
    auto path = folder / "key";
    WriteText(path, "line");
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(AsText(ReadRegularFile(path, 100, FileAccess::OwnPrivate)), "line");
    EXPECT_EQ(ModeOf(path), 0600u);
}

// chown to uid and gid 65534 needs root, so the test skips without it. The refused file keeps its
// 0644 mode.
TEST(ReadRegularFileTest, AnOwnPrivateFileOfAnotherUserIsRefusedByName) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    TemporaryFolder folder;
    auto path = folder / "key";
    WriteText(path, "line");
    ::chmod(path.c_str(), 0644);
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    try {
        ReadRegularFile(path, 100, FileAccess::OwnPrivate);
        FAIL() << "no error";
    } catch (const IoError& error) {
        EXPECT_EQ(error.what(), "Could not read " + path.string() + ": it belongs to another user.");
    }
    EXPECT_EQ(ModeOf(path), 0644u) << "someone else's file is not changed";
}

// Both access kinds refuse a link. TryReadRegularFile throws rather than returning none, and the
// link's target keeps its mode while a direct read of it still works.
TEST(ReadRegularFileTest, AFileKeptInTheHomeIsNeverReadThroughALink) {
    for (FileAccess access : {FileAccess::InHome, FileAccess::OwnPrivate}) {
        SCOPED_TRACE(access == FileAccess::InHome ? "in the home" : "own and private");
        TemporaryFolder folder;
        auto outside = folder / "outside";
        WriteText(outside, "someone else's");
        ::chmod(outside.c_str(), 0644);
        auto path = folder / "key";
        std::filesystem::create_symlink(outside, path);
        try {
            ReadRegularFile(path, 100, access);
            ADD_FAILURE() << "read through the link";
        } catch (const IoError& error) {
            EXPECT_EQ(error.what(), "Could not read " + path.string() + ": it is a symbolic link.");
        }
        EXPECT_THROW(TryReadRegularFile(path, 100, access), IoError);
        EXPECT_EQ(ModeOf(outside), 0644u) << "the link's target is not touched";
        EXPECT_EQ(AsText(ReadRegularFile(outside, 100, access)), "someone else's") << "a plain file is read";
    }
}

// Every folder created along the path is 0700, the already existing parent keeps 0755, and a
// second call on an existing folder succeeds. A file in the path's place, or above it, is an
// error.
TEST(CreatePrivateFolderTest, CreatesMissingFoldersPrivateAndLeavesExistingOnesAlone) {
    TemporaryFolder folder;
    ScopedUmask umask(022);
    ::chmod(folder.Path().c_str(), 0755);
    CreatePrivateFolder(folder / "a" / "b" / "c");
    EXPECT_EQ(ModeOf(folder / "a"), 0700u);
    EXPECT_EQ(ModeOf(folder / "a" / "b" / "c"), 0700u);
    EXPECT_EQ(ModeOf(folder.Path()), 0755u);
    CreatePrivateFolder(folder / "a" / "b" / "c");

    WriteText(folder / "file", "");
    EXPECT_THROW(CreatePrivateFolder(folder / "file"), IoError);
    EXPECT_THROW(CreatePrivateFolder(folder / "file" / "below"), IoError);
}

// By default a link where the folder should be is refused, and a dangling link is not used to
// create its target. With FolderLinks::Followed the target is used and tightened to 0700.
TEST(CreatePrivateFolderTest, ALinkInPlaceOfAFolderKeptInTheHomeIsAnError) {
    TemporaryFolder folder;
    auto target = folder / "elsewhere";
    std::filesystem::create_directory(target);
    ::chmod(target.c_str(), 0755);
    auto disks = folder / "disks";
    std::filesystem::create_symlink(target, disks);
    try {
        CreatePrivateFolder(disks);
        ADD_FAILURE() << "the link was taken for the folder";
    } catch (const IoError& error) {
        EXPECT_EQ(error.what(), "Could not use the folder " + disks.string() + ": it is a symbolic link.");
    }
    EXPECT_EQ(ModeOf(target), 0755u) << "the link's target is not touched";
    std::filesystem::remove(disks);
    std::filesystem::create_symlink(folder / "nowhere", disks);
    EXPECT_THROW(CreatePrivateFolder(disks), IoError) << "a dangling link is no folder to make";
    EXPECT_FALSE(std::filesystem::exists(folder / "nowhere"));
    std::filesystem::remove(disks);
    std::filesystem::create_symlink(target, disks);

    // A folder the user named, such as the home, may lie behind a link.
    CreatePrivateFolder(disks, FolderLinks::Followed);
    EXPECT_EQ(ModeOf(target), 0700u);
}

TEST(CreatePrivateFolderTest, AnOwnFolderWithALooserModeIsTightened) {
    TemporaryFolder folder;
    ScopedUmask umask(022);
    // Each loose mode opens some access beyond the owner, including 0701, which adds only other
    // execute, and each must come back as 0700.
    for (mode_t loose : {0755, 0770, 0707, 0701}) {
        SCOPED_TRACE(loose);
        auto app = folder / "app";
        std::filesystem::create_directory(app);
        ASSERT_EQ(::chmod(app.c_str(), loose), 0);
        CreatePrivateFolder(app);
        EXPECT_EQ(ModeOf(app), 0700u);
        std::filesystem::remove(app);
    }

    if (::geteuid() != 0)
        return; // giving a folder to another user needs root
    auto foreign = folder / "foreign";
    std::filesystem::create_directory(foreign);
    ::chmod(foreign.c_str(), 0755);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    // A folder owned by another user is accepted without error and left at 0755.
    CreatePrivateFolder(foreign);
    EXPECT_EQ(ModeOf(foreign), 0755u) << "someone else's folder is not changed";
}

// Only regular files named something plus ".tmp" go. ".tmp" alone, "notes.tmp.txt", the folder
// "folder.tmp" with its contents, and the links "link.tmp" and "linked" stay, and the target of
// link.tmp is untouched.
TEST(RemoveAtomicWriteLeftoversTest, RemovesOnlyRegularTemporaryFilesAndFollowsNoLink) {
    TemporaryFolder folder;
    auto outside = folder / "outside";
    std::filesystem::create_directory(outside);
    WriteText(outside / "theirs.tmp", "not ours");
    auto disks = folder / "disks";
    std::filesystem::create_directory(disks);
    WriteText(disks / "a.vimble.tmp", "cut short");
    WriteText(disks / "b.label.tmp", "");
    WriteText(disks / "a.vimble", "a disk");
    WriteText(disks / ".tmp", "no name before the suffix");
    WriteText(disks / "notes.tmp.txt", "another suffix");
    std::filesystem::create_directory(disks / "folder.tmp");
    WriteText(disks / "folder.tmp" / "inner.tmp", "below");
    std::filesystem::create_symlink(outside / "theirs.tmp", disks / "link.tmp");
    std::filesystem::create_symlink(outside, disks / "linked");

    RemoveAtomicWriteLeftovers(disks);

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(disks))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".tmp", "a.vimble", "folder.tmp", "link.tmp", "linked", "notes.tmp.txt"}));
    EXPECT_TRUE(std::filesystem::exists(disks / "folder.tmp" / "inner.tmp"));
    EXPECT_EQ(ReadText(outside / "theirs.tmp"), "not ours");

    // The folder itself behind a link is left alone unless links are followed.
    auto linkedDisks = folder / "linked-disks";
    std::filesystem::create_symlink(outside, linkedDisks);
    // A folder reached through a link is refused by default, and its contents stay until
    // FolderLinks::Followed is given.
    EXPECT_THROW(RemoveAtomicWriteLeftovers(linkedDisks), IoError);
    EXPECT_TRUE(std::filesystem::exists(outside / "theirs.tmp"));
    RemoveAtomicWriteLeftovers(linkedDisks, FolderLinks::Followed);
    EXPECT_FALSE(std::filesystem::exists(outside / "theirs.tmp"));

    // A missing folder has no leftovers and raises no error.
    EXPECT_NO_THROW(RemoveAtomicWriteLeftovers(folder / "absent"));
}

} // namespace
} // namespace Tessarine::Win::App
