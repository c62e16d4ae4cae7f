// A file system that fills up while the library writes. RLIMIT_FSIZE makes the kernel refuse
// every write past the limit with EFBIG, as a full disk refuses with ENOSPC, and it binds root too;
// the library runs in a child process so the limit cannot touch the test itself.

#include "app/library/Library.h"

#include "LibraryTestSupport.h"
#include "app/library/IoError.h"

#include <csignal>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Tessarine::Win::App {
namespace {

using Testing::ReadBytes;

// How the child ended.
enum ChildEnd { Returned = 0, ThrewIoError = 10, ThrewOther = 11, WrongState = 12 };

// Runs the body in a child process whose files cannot grow beyond `limit` bytes.
int InChildWithFileLimit(rlim_t limit, const std::function<ChildEnd()>& body) {
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        // Without this the kernel ends the process at the first write past the limit.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit fileLimit{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &fileLimit) != 0)
            ::_exit(99);
        int end;
        try {
            end = body();
        } catch (const IoError&) {
            end = ThrewIoError;
        } catch (...) {
            end = ThrewOther;
        }
        ::_exit(end);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

class LibraryFaultTest : public Testing::LibraryFixture {
protected:
    // Every file of the app folder's disks folder and the order file, by name.
    std::map<std::string, std::vector<uint8_t>> Snapshot() const {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const std::string& name : Names(DisksDir()))
            files[name] = ReadBytes(DisksDir() / name);
        files["order"] = ReadBytes(AppDir() / "order");
        return files;
    }
};

TEST_F(LibraryFaultTest, EditOnAFullFileSystemLosesNothing) {
    std::string id;
    {
        auto library = Open();
        library->NewDisk();
        id = Library::IdHex(*library->NewDisk());
        library->Edit(id, [](Disk& disk) { disk.Volume().SetReadmeText(u"Before the disk filled up."); });
    }
    const auto before = Snapshot();

    int end = InChildWithFileLimit(64 * 1024, [&] {
        auto library = Open();
        const DiskPtr held = library->Find(id);
        std::vector<uint8_t> noise(1024 * 1024);
        Crypto::RandomBytes(noise); // does not compress, so the file must grow past the limit
        try {
            library->Edit(id, [&](Disk& disk) { disk.Volume().Put("noise.bin", noise, 0); });
        } catch (const IoError&) {
            return library->Find(id) == held ? ThrewIoError : WrongState;
        }
        return Returned;
    });
    EXPECT_EQ(end, ThrewIoError);

    EXPECT_EQ(Snapshot(), before) << "the old files are intact and no .tmp is left";
    auto library = Open();
    ASSERT_EQ(library->Disks().size(), 2u);
    EXPECT_EQ(library->Find(id)->Volume().Find("noise.bin"), nullptr);
}

TEST_F(LibraryFaultTest, NewDiskOnAFullFileSystemLosesNothing) {
    const KeyPair probe = Testing::SomeKey(60);
    const size_t diskFileSize = Library::AtRest(Disk::Create(probe, {})).size();
    // Enough disks that the order file of one more outgrows a disk file.
    const size_t existing = diskFileSize / 66 + 4;
    {
        auto library = Open();
        for (size_t made = 0; made < existing; ++made)
            library->NewDisk();
    }
    ASSERT_GT((existing + 1) * 66, diskFileSize + 256);

    struct Case {
        const char* rule;
        rlim_t limit;
        size_t disksAfter;
    };
    const Case cases[] = {
        {"the disk file cannot be written: nothing changes", 64, existing},
        {"the order cannot be written: the new disk is kept and stands first next time", diskFileSize + 256,
         existing + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto before = Snapshot();
        int end = InChildWithFileLimit(c.limit, [&] {
            auto library = Open();
            try {
                library->NewDisk();
            } catch (const IoError&) {
                return ThrewIoError;
            }
            return Returned;
        });
        EXPECT_EQ(end, ThrewIoError);

        auto after = Snapshot();
        EXPECT_EQ(after["order"], before.at("order")) << "the old order file is intact";
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(after[name], bytes) << name;
        for (const auto& [name, bytes] : after)
            EXPECT_FALSE(name.ends_with(".tmp")) << name;

        auto library = Open();
        EXPECT_EQ(library->Disks().size(), c.disksAfter);
        if (c.disksAfter > existing) {
            EXPECT_EQ(before.count(Library::IdHex(*library->Disks()[0]) + ".vimble"), 0u)
                << "the new disk stands first";
        }
        library->SaveOrder(); // as the next change would, so the next row starts from a listed caddy
    }
}

TEST_F(LibraryFaultTest, ADiskComingBackKeepsItsOutboxEntryUntilItIsOnFile) {
    using Testing::QuickStamp;
    const auto openQuick = [&] { return std::make_unique<Library>(MakeHome(), QuickStamp); };
    const KeyPair bo = Testing::SomeKey(12);
    std::string id;
    std::vector<uint8_t> back;
    {
        auto library = openQuick();
        library->AddContact("Bo", bo.Public());
        const Disk mine = Disk::Create(library->Key(), {}, 1'700'000'000);
        id = Library::IdHex(mine);
        const SendOptions send{.Stamp = QuickStamp, .Seal = true, .At = 1'700'000'300};
        Testing::WriteBytes(OutgoingDir() / (id + ".vimble"), mine.Send(library->Key(), bo.Public(), send));
        Testing::WriteBytes(OutgoingDir() / (id + ".kept"), Library::AtRest(mine));
        // Bo fills the disk with what does not compress, so storing it outgrows a small limit.
        Disk atBo = Disk::Receive(ReadBytes(OutgoingDir() / (id + ".vimble")), bo,
                                  VerifyOptions{.Stamp = QuickStamp, .Stamps = StampCheck::Latest});
        std::vector<uint8_t> noise(512 * 1024);
        Crypto::RandomBytes(noise);
        atBo.Volume().Put("noise.bin", noise, 0);
        back = atBo.Send(bo, library->Key().Public(), send);
    }

    struct Case {
        const char* rule;
        rlim_t limit;
        int end;
        size_t outboxAfter;
        size_t caddyAfter;
    };
    const Case cases[] = {
        {"the disk cannot be written: the outbox keeps its only copy", 64 * 1024, ThrewIoError, 1, 0},
        {"the disk is on file: the outbox entry goes", RLIM_INFINITY, Returned, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        int end = InChildWithFileLimit(c.limit, [&] {
            auto library = openQuick();
            library->Receive(back);
            return Returned;
        });
        EXPECT_EQ(end, c.end);

        auto library = openQuick();
        EXPECT_EQ(library->Outgoing().size(), c.outboxAfter);
        EXPECT_EQ(library->Disks().size(), c.caddyAfter);
    }
}

} // namespace
} // namespace Tessarine::Win::App
