#include "app/library/Files.h"

#include "app/library/IoError.h"
#include "app/library/TemporaryFolder.h"

#include <csignal>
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

mode_t ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string AsText(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }

private:
    mode_t previous;
};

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

TEST(WriteAtomicTest, ReplacesAStaleTemporaryFileWithoutFollowingIt) {
    TemporaryFolder folder;
    auto victim = folder / "victim";
    WriteText(victim, "must stay");
    std::filesystem::create_symlink(victim, folder / "key.tmp");

    WriteAtomic(folder / "key", std::string_view("secret line\n"));

    EXPECT_EQ(ReadText(folder / "key"), "secret line\n");
    EXPECT_EQ(ReadText(victim), "must stay");
}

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
    TemporaryFolder folder;
    auto path = folder / "order";
    WriteText(path, "old order");

    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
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
    EXPECT_EQ(ReadText(path), "old order");
    EXPECT_FALSE(std::filesystem::exists(folder / "order.tmp"));
}

struct ReadCase {
    const char* rule;
    std::function<std::filesystem::path(const TemporaryFolder&)> make;
    size_t maxBytes;
    const char* expected; // the content, or null for an error
    const char* reason;   // part of the error's sentence
};

TEST(ReadRegularFileTest, ReadsOnlyBoundedRegularFiles) {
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

TEST(ReadRegularFileTest, AnOwnPrivateFileIsTightenedBeforeItIsRead) {
    TemporaryFolder folder;
    auto path = folder / "key";
    WriteText(path, "line");
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(AsText(ReadRegularFile(path, 100, FileAccess::OwnPrivate)), "line");
    EXPECT_EQ(ModeOf(path), 0600u);
}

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

} // namespace
} // namespace Tessarine::Win::App
