// A file served to other programs: only a program that reads every byte of it counts as having
// taken it. The readers are real programs, each reading as such programs do.
#include "win/native/ServedFile.h"

#include "app/library/TemporaryFolder.h"

#include <QProcess>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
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

TEST(ServedFileTest, WhatIsNotAReadableFileIsNotServed) {
    App::Testing::TemporaryFolder base;
    EXPECT_EQ(ServedFile::Serve(base / "missing.vimble"), nullptr);
    EXPECT_EQ(ServedFile::Serve(base.Path()), nullptr) << "a folder";
}

} // namespace
} // namespace Tessarine::Win::Native
