// A file served to other programs: only a program that reads every byte of it counts as having
// taken it. The readers are real programs, each reading as such programs do.
#include "win/native/ServedFile.h"

#include "app/library/TemporaryExport.h"
#include "app/library/TemporaryFolder.h"

#include <QProcess>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace Tessarine::Win::Native {
namespace {

namespace fs = std::filesystem;

// A shell line run as another program; true when it succeeded.
bool Shell(const std::string& line) {
    QProcess shell;
    shell.start(u"sh"_qs, {u"-c"_qs, QString::fromStdString(line)});
    return shell.waitForFinished(20000) && shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0;
}

// The kernel tells the file system that a reader closed the file after the reader has gone on:
// whether the file was taken is known a moment later, through its signal.
bool Taken(const ServedFile& served) {
    pollfd signal{served.WholeReadSignal(), POLLIN, 0};
    return ::poll(&signal, 1, 10000) == 1 && served.WholeRead();
}

constexpr const char* NotServable = "this user cannot mount a FUSE file system here (no access to /dev/fuse)";

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

TEST(ServedFileTest, OnlyAProgramThatReadsTheWholeFileHasTakenIt) {
    App::Testing::TemporaryFolder base;
    // Larger than one read of most programs, so that a start is not the whole.
    std::string content(300000, '\0');
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char(i * 7 + i / 251);
    struct Case {
        const char* rule;
        std::string reader; // a shell line; %f is the served file, %d a folder elsewhere
        bool taken;
        bool fileStays;
    };
    const std::vector<Case> cases = {
        {"nobody opens it", "true", false, true},
        {"a look at its attributes", "stat %f >/dev/null", false, true},
        {"a listing of its folder", "ls -la \"$(dirname %f)\" >/dev/null", false, true},
        {"the first 4 KiB, as a type sniff reads", "head -c 4096 %f >/dev/null", false, true},
        {"all but the last byte", "head -c 299999 %f >/dev/null", false, true},
        {"the end alone", "tail -c 4096 %f >/dev/null", false, true},
        {"opened and closed without a read", "exec 3<%f; exec 3<&-", false, true},
        {"a write is refused", "! sh -c 'echo x >> %f' 2>/dev/null", false, true},
        {"cat reads it whole", "cat %f >/dev/null", true, true},
        {"cp copies it", "cp %f %d/copy && cmp %f %d/copy", true, true},
        {"two halves by one opening", "{ head -c 150000 >/dev/null; cat >/dev/null; } <%f", true, true},
        {"mv moves it to another file system", "mv %f %d/moved && test ! -e %f", true, false},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.rule);
        const fs::path folder = base / ("Tessarine-" + std::to_string(i));
        const fs::path elsewhere = base / ("elsewhere-" + std::to_string(i));
        fs::create_directory(folder);
        fs::create_directory(elsewhere);
        const fs::path file = folder / "vimble-for-bo.vimble";
        std::ofstream(file, std::ios::binary) << content;
        struct stat underneath {};
        ASSERT_EQ(::stat(folder.c_str(), &underneath), 0);
        {
            const auto served = ServedFile::Serve(file);
            if (served == nullptr) {
                GTEST_SKIP() << NotServable;
            }
            struct stat over {};
            ASSERT_EQ(::stat(folder.c_str(), &over), 0);
            EXPECT_NE(over.st_dev, underneath.st_dev) << "the folder is served over";
            std::string line = c.reader;
            for (size_t at; (at = line.find("%f")) != std::string::npos;)
                line.replace(at, 2, Quoted(file));
            for (size_t at; (at = line.find("%d")) != std::string::npos;)
                line.replace(at, 2, Quoted(elsewhere));
            EXPECT_TRUE(Shell(line)) << line;
            EXPECT_EQ(c.taken ? Taken(*served) : served->WholeRead(), c.taken);
            EXPECT_EQ(fs::exists(file), c.fileStays);
        }
        struct stat after {};
        ASSERT_EQ(::stat(folder.c_str(), &after), 0);
        EXPECT_EQ(after.st_dev, underneath.st_dev) << "no longer served";
        EXPECT_TRUE(fs::exists(file)) << "the plain file beneath was never touched";
    }
}

// A file manager looks at what a file is with one read of its first 4 KiB, which of a small disk
// file is every byte; it has not read the file to its end.
TEST(ServedFileTest, OneReadOfASmallFilesStartIsNoCopy) {
    App::Testing::TemporaryFolder base;
    const fs::path folder = base / "Tessarine-small";
    fs::create_directory(folder);
    const fs::path file = folder / "vimble-for-bo.vimble";
    std::ofstream(file, std::ios::binary) << std::string(2000, 'd');
    struct Case {
        const char* rule;
        std::string reader;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"one read of 4 KiB", "dd if=%f of=/dev/null bs=4096 count=1 2>/dev/null", false},
        {"read until the end", "dd if=%f of=/dev/null bs=4096 2>/dev/null", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto served = ServedFile::Serve(file);
        if (served == nullptr) {
            GTEST_SKIP() << NotServable;
        }
        std::string line = c.reader;
        line.replace(line.find("%f"), 2, Quoted(file));
        EXPECT_TRUE(Shell(line)) << line;
        EXPECT_EQ(c.taken ? Taken(*served) : served->WholeRead(), c.taken);
    }
}

// The file stops being served once it is taken; a reader that has every byte but has not finished
// with the file (its last read at the end, its close) would then see its copy fail.
TEST(ServedFileTest, AReaderHasTakenTheFileOnlyOnceItHasClosedIt) {
    App::Testing::TemporaryFolder base;
    const fs::path folder = base / "Tessarine-open";
    fs::create_directory(folder);
    const fs::path file = folder / "vimble-for-bo.vimble";
    std::ofstream(file, std::ios::binary) << std::string(100000, 'd');
    const auto served = ServedFile::Serve(file);
    if (served == nullptr) {
        GTEST_SKIP() << NotServable;
    }
    const int reader = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::vector<char> chunk(65536);
    size_t total = 0;
    for (ssize_t got; (got = ::read(reader, chunk.data(), chunk.size())) > 0;)
        total += size_t(got);
    EXPECT_EQ(total, 100000u);
    EXPECT_FALSE(served->WholeRead()) << "read to its end, but still open";
    ::close(reader);
    EXPECT_TRUE(Taken(*served));
}

// A program that copies the file keeps what it sees of it: a file of the user's own, as the plain
// file beneath is, dated when the disk was sent.
TEST(ServedFileTest, ACopyOfTheServedFileIsTheUsersOwnFileDatedAsThePlainOne) {
    App::Testing::TemporaryFolder base;
    const fs::path folder = base / "Tessarine-dated";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path file = folder / "vimble-for-bo.vimble";
    std::ofstream(file, std::ios::binary) << std::string(100000, 'd');
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    const timespec sent[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), sent, 0), 0);
    const auto served = ServedFile::Serve(file);
    if (served == nullptr) {
        GTEST_SKIP() << NotServable;
    }
    struct stat seen {};
    ASSERT_EQ(::stat(file.c_str(), &seen), 0);
    EXPECT_TRUE(S_ISREG(seen.st_mode));
    EXPECT_EQ(seen.st_mode & 07777, 0600u) << "read and write for its owner, as any file of the user's";
    EXPECT_EQ(seen.st_uid, ::getuid());
    EXPECT_EQ(seen.st_mtime, 1'700'000'000);
    ASSERT_EQ(::stat(folder.c_str(), &seen), 0);
    EXPECT_EQ(seen.st_mode & 07777, 0700u);
    // cp keeping what it can of the file, as a file manager does.
    ASSERT_TRUE(Shell("cp -p " + Quoted(file) + " " + Quoted(base / "copy.vimble")));
    struct stat copy {};
    ASSERT_EQ(::stat((base / "copy.vimble").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0600u);
    EXPECT_EQ(copy.st_mtime, 1'700'000'000);
    EXPECT_EQ(copy.st_size, 100000);
}

// Nothing of a drag outlives it: no helper process stays behind, and no descriptor stays open.
TEST(ServedFileTest, ServingLeavesNothingBehindOnceItEnds) {
    App::Testing::TemporaryFolder base;
    const auto descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    // The children of this process that mount and unmount for a user.
    const auto helpers = [] {
        int found = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string pid, name, state;
            long parent = 0;
            if (stat >> pid >> name >> state >> parent && parent == ::getpid() &&
                name.find("fusermount") != std::string::npos)
                ++found;
        }
        return found;
    };
    const auto before = descriptors();
    for (int drag = 0; drag < 5; ++drag) {
        const fs::path folder = base / ("Tessarine-" + std::to_string(drag));
        fs::create_directory(folder);
        const fs::path file = folder / "vimble-for-bo.vimble";
        std::ofstream(file, std::ios::binary) << std::string(100000, 'd');
        auto served = ServedFile::Serve(file);
        if (served == nullptr) {
            GTEST_SKIP() << NotServable;
        }
        EXPECT_TRUE(Shell("cat " + Quoted(file) + " >/dev/null"));
        EXPECT_TRUE(Taken(*served));
        served.reset();
        EXPECT_EQ(helpers(), 0) << "drag " << drag;
    }
    EXPECT_EQ(descriptors(), before);
}

// A program killed during a drag leaves its export mounted with nobody serving it. The next start
// unmounts and removes it; an export still served, and whatever else is mounted there, stay.
TEST(ServedFileTest, AnExportLeftByAProgramThatDiedIsUnmountedAndRemovedAtTheNextStart) {
    App::Testing::TemporaryFolder base;
    const auto exportFolder = [&](char digit) {
        const fs::path folder = base / ("Tessarine-" + std::string(32, digit));
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        std::ofstream(folder / "vimble-for-bo.vimble", std::ios::binary) << std::string(1000, 'd');
        return folder;
    };
    const fs::path dead = exportFolder('a');
    const fs::path live = exportFolder('b');
    struct stat beneath {};
    ASSERT_EQ(::stat(dead.c_str(), &beneath), 0);

    // A program serving its drag's file, killed.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t program = ::fork();
    if (program == 0) {
        const auto served = ServedFile::Serve(dead / "vimble-for-bo.vimble");
        const char said = served ? 'y' : 'n';
        [[maybe_unused]] const ssize_t written = ::write(ready[1], &said, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char said = 'n';
    ASSERT_EQ(::read(ready[0], &said, 1), 1);
    ::close(ready[0]);
    if (said != 'y') {
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
        GTEST_SKIP() << NotServable;
    }
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // Whatever the outcome, no dead mount outlives the test.
    const struct Unmount {
        fs::path point;
        ~Unmount() {
            Shell("fusermount3 -u -z " + Quoted(point) + " 2>/dev/null || umount -l " + Quoted(point) + " 2>/dev/null");
        }
    } unmount{dead};
    struct stat seen {};
    ASSERT_NE(::stat(dead.c_str(), &seen), 0);
    ASSERT_EQ(errno, ENOTCONN) << "a mount nobody serves: Transport endpoint is not connected";

    const auto served = ServedFile::Serve(live / "vimble-for-bo.vimble");
    ASSERT_NE(served, nullptr);
    const char* before = std::getenv("TMPDIR");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("TMPDIR", base.Path().c_str(), 1);
    App::TemporaryExport::RemoveLeftovers();
    saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR");

    std::error_code error;
    EXPECT_FALSE(fs::exists(dead, error) || error) << "unmounted, and the copy beneath removed";
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string listed((std::istreambuf_iterator<char>(mounts)), {});
    EXPECT_EQ(listed.find(dead.string()), std::string::npos);
    ASSERT_EQ(::stat(live.c_str(), &seen), 0);
    EXPECT_NE(seen.st_dev, beneath.st_dev) << "the running drag's export is still served";
    EXPECT_TRUE(fs::exists(live / "vimble-for-bo.vimble"));
}

TEST(ServedFileTest, WhatIsNotAReadableFileIsNotServed) {
    App::Testing::TemporaryFolder base;
    EXPECT_EQ(ServedFile::Serve(base / "missing.vimble"), nullptr);
    EXPECT_EQ(ServedFile::Serve(base.Path()), nullptr) << "a folder";
}

} // namespace
} // namespace Tessarine::Win::Native
