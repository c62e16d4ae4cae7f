// Copies of disks made for drags: each goes with its drag, and those that an earlier run left are
// cleared at the next start, but never a folder that a running instance still uses, nor anything
// that is not such a copy.
#include "app/library/TemporaryExport.h"

#include "app/library/TemporaryFolder.h"

#include <QProcess>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Tessarine::Win::App {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// TMPDIR points at a folder of the test's own while the test runs.
class TemporaryExportTest : public testing::Test {
protected:
    void SetUp() override {
        const char* before = std::getenv("TMPDIR");
        saved = before ? std::optional<std::string>(before) : std::nullopt;
        ::setenv("TMPDIR", base.Path().c_str(), 1);
    }
    void TearDown() override {
        if (saved)
            ::setenv("TMPDIR", saved->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    // A folder as an export of an earlier run leaves it, with the given files.
    fs::path Folder(const std::string& digits, const std::vector<std::string>& files) {
        const fs::path folder = base / ("Tessarine-" + digits);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        for (const std::string& name : files)
            Write(folder / name, "disk");
        return folder;
    }

    Testing::TemporaryFolder base;
    std::optional<std::string> saved;
};

TEST_F(TemporaryExportTest, AStartClearsOnlyTheExportsThatNoRunningInstanceHolds) {
    const fs::path left = Folder(std::string(31, '0') + "1", {"vimble-for-bo.vimble"});
    const fs::path attachment = Folder(std::string(31, '0') + "2", {"holiday.jpg"});
    const fs::path two = Folder(std::string(31, '0') + "3", {"vimble-for-bo.vimble", "notes.txt"});
    const fs::path writing = Folder(std::string(31, '0') + "4", {"vimble-for-bo.vimble.tmp"});
    const fs::path empty = Folder(std::string(31, '0') + "5", {});
    const fs::path upper = Folder(std::string(31, '0') + "A", {"vimble-for-bo.vimble"});
    const fs::path shortName = base / "Tessarine-0123";
    fs::create_directory(shortName);
    Write(shortName / "vimble-for-bo.vimble", "disk");
    // A link of an export's name, to a folder that looks like an export: neither is touched.
    const fs::path elsewhere = base / "elsewhere";
    fs::create_directory(elsewhere);
    Write(elsewhere / "vimble-for-bo.vimble", "disk");
    const fs::path link = base / ("Tessarine-" + std::string(31, '0') + "6");
    fs::create_directory_symlink(elsewhere, link);
    // Another instance's drag, in another process, holds its folder.
    const fs::path held = Folder(std::string(31, '0') + "7", {"vimble-for-carol.vimble"});
    QProcess holder;
    holder.start(u"flock"_qs, {QString::fromStdString(held.string()), u"-c"_qs, u"echo locked; sleep 30"_qs});
    ASSERT_TRUE(holder.waitForReadyRead(5000)) << "flock holds the folder";
    // This run's own export, still in a drag, dated when its disk was sent.
    const TemporaryExport live("vimble-for-dan.vimble", std::vector<uint8_t>{1, 2, 3},
                               std::chrono::system_clock::from_time_t(1'700'000'000));
    struct stat status {};
    ASSERT_EQ(::stat(live.File().c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, 1'700'000'000);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    // Something else mounted where an export would be, by root: not a copy of this program's.
    const fs::path mounted = Folder(std::string(31, '0') + "8", {});
    const bool mountedThere = ::geteuid() == 0 && QProcess::execute(u"mount"_qs, {u"-t"_qs, u"tmpfs"_qs, u"tmpfs"_qs,
                                                                               QString::fromStdString(mounted)}) == 0;
    if (mountedThere)
        Write(mounted / "vimble-for-erin.vimble", "disk");

    TemporaryExport::RemoveLeftovers();
    holder.kill();
    holder.waitForFinished();
    if (mountedThere) {
        EXPECT_TRUE(fs::exists(mounted / "vimble-for-erin.vimble")) << "what is mounted there stays mounted";
        QProcess::execute(u"umount"_qs, {QString::fromStdString(mounted)});
    }

    struct Case {
        const char* rule;
        fs::path path;
        bool stays;
    };
    const std::vector<Case> cases = {
        {"an earlier run's export goes", left, false},
        {"an attachment opened from a disk stays", attachment, true},
        {"a folder holding more than a disk file stays", two, true},
        {"a disk file still being written stays", writing, true},
        {"an empty folder stays", empty, true},
        {"only the program's own names: lower-case digits", upper, true},
        {"only the program's own names: 32 digits", shortName, true},
        {"a link is not followed", link, true},
        {"what a link names stays", elsewhere / "vimble-for-bo.vimble", true},
        {"another instance's drag keeps its folder", held / "vimble-for-carol.vimble", true},
        {"this run's drag keeps its folder", live.File(), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(fs::symlink_status(c.path)), c.stays) << c.rule;
}

TEST_F(TemporaryExportTest, AnotherUsersFolderStays) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a folder to another user";
    const fs::path theirs = Folder(std::string(32, 'b'), {"vimble-for-bo.vimble"});
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    TemporaryExport::RemoveLeftovers();
    EXPECT_TRUE(fs::exists(theirs / "vimble-for-bo.vimble"));
}

} // namespace
} // namespace Tessarine::Win::App
