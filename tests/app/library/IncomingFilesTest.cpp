// The home's keeping of what was handed over to be received: files kept in the order they came,
// read back as they were written, told apart from anything else in the folder, and gone once
// forgotten.

#include "app/library/IncomingFiles.h"

#include "app/library/AppError.h"
#include "app/library/IoError.h"
#include "app/library/Library.h"

#include "LibraryTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

namespace Tessarine::Win::App {
namespace {

using Testing::ReadBytes;
using Testing::WriteBytes;
namespace fs = std::filesystem;

// The fixture supplies Open and AppDir; every kept file is expected directly inside the app
// folder's incoming subfolder.
class IncomingFilesTest : public Testing::LibraryFixture {
protected:
    fs::path Folder() const { return AppDir() / "incoming"; }
    // Copies the characters as raw bytes, so text cases compare byte for byte with what Read
    // returns.
    static std::vector<uint8_t> BytesOf(std::string_view text) { return {text.begin(), text.end()}; }
};

// Each case is kept and read back at once. The kind, the origin path (empty when nothing was read
// from a path) and the bytes must all survive the round trip unchanged.
TEST_F(IncomingFilesTest, WhatIsKeptReadsBackAsItWasHandedOver) {
    struct Case {
        const char* rule;
        IncomingFiles::Kind what;
        fs::path from;
        std::vector<uint8_t> bytes;
    };
    // Three runs through every byte value from 0 to 255, so no byte value is treated specially
    // when written or read.
    std::vector<uint8_t> everyByte(256 * 3);
    for (size_t i = 0; i < everyByte.size(); ++i) {
        everyByte[i] = uint8_t(i);
    }
    const Case cases[] = {
        {"a file read by its path", IncomingFiles::Kind::Handed, "/home/alice/Downloads/for me.vimble",
         everyByte},
        {"text pasted, from nowhere", IncomingFiles::Kind::Handed, {}, BytesOf("-----BEGIN VIMBLE-----\n")},
        {"a door entry let in", IncomingFiles::Kind::LetIn, {}, everyByte},
        {"nothing at all", IncomingFiles::Kind::Handed, "/tmp/empty.zip", {}},
        {"a name in UTF-8", IncomingFiles::Kind::Handed, "/tmp/Zoë’s disk.vimble", BytesOf("x")},
    };
    // IncomingFiles is built here straight from the folder, without the library's own instance.
    IncomingFiles incoming(Open()->IncomingDir());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // Keep returns the path of the new file, which must lie in the incoming folder itself and
        // not below it.
        const fs::path kept = incoming.Keep(c.what, c.from, c.bytes);
        EXPECT_EQ(kept.parent_path(), Folder());
        const IncomingFiles::Kept read = IncomingFiles::Read(kept);
        EXPECT_EQ(read.What, c.what);
        EXPECT_EQ(read.From, c.from);
        ASSERT_NE(read.File, nullptr);
        EXPECT_EQ(*read.File, c.bytes);
    }
}

// Files kept in one run must be listed by Left in the next run, in the order they were kept. The
// numbering must go on from the last kept file rather than start again.
TEST_F(IncomingFilesTest, TheNextStartFindsThemInTheOrderTheyCameAndNumbersOn) {
    std::vector<fs::path> kept;
    {
        auto library = Open();
        // Past the first hexadecimal digit, so that ordering by name and by number must agree.
        for (int i = 0; i < 18; ++i) {
            kept.push_back(
                library->Incoming().Keep(IncomingFiles::Kind::Handed, {}, BytesOf(std::to_string(i))));
        }
        // Left only lists what was present when the library opened, so files kept during this run
        // are not among them.
        EXPECT_TRUE(library->Incoming().Left().empty())
            << "what this run keeps is not left by an earlier one";
        // Forgetting the file at index 4, which holds "4", leaves a gap. So the next start lists
        // 17 files, and from index 4 on each holds the text of its index plus one.
        IncomingFiles::Forget(kept[4]);
        kept.erase(kept.begin() + 4);
    }
    // Anything else in the folder is no kept file of ours.
    WriteBytes(Folder() / "notes.txt", BytesOf("mine"));
    // The name has the right length and ending but characters that are not hexadecimal digits. The
    // name below is an unfinished .tmp write. Left must pass over both.
    WriteBytes(Folder() / "00000000000000XY.incoming", BytesOf("mine"));
    WriteBytes(Folder() / "0000000000000001.incoming.tmp", BytesOf("cut short"));

    auto library = Open();
    EXPECT_EQ(library->Incoming().Left(), kept);
    for (size_t i = 0; i < kept.size(); ++i) {
        // Entry i holds i before the forgotten file and i + 1 after it, e.g. entry 4 holds "5".
        EXPECT_EQ(*IncomingFiles::Read(library->Incoming().Left()[i]).File,
                  BytesOf(std::to_string(i < 4 ? i : i + 1)));
    }
    const fs::path later = library->Incoming().Keep(IncomingFiles::Kind::Handed, {}, BytesOf("later"));
    // The names have equal width, so comparing them as strings compares their numbers.
    EXPECT_GT(later.filename().string(), kept.back().filename().string()) << "numbers go on after the last";
    EXPECT_EQ(ReadBytes(Folder() / "notes.txt"), BytesOf("mine"));
}

// Four threads keep 25 files each through one shared library, 100 in all. Each thread writes its
// own index, so a file overwritten by another thread would read back wrong.
TEST_F(IncomingFilesTest, KeepingFromManyThreadsAtOnceLosesNothing) {
    auto library = Open();
    std::vector<std::vector<fs::path>> kept(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kept.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                kept[t].push_back(
                    library->Incoming().Keep(IncomingFiles::Kind::Handed, {}, BytesOf(std::to_string(t))));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // A fresh Open lists the folder anew, so a count of 100 means no two keeps took the same name.
    EXPECT_EQ(Open()->Incoming().Left().size(), 100u);
    for (size_t t = 0; t < kept.size(); ++t) {
        for (const fs::path& file : kept[t]) {
            EXPECT_EQ(*IncomingFiles::Read(file).File, BytesOf(std::to_string(t)));
        }
    }
}

// A good file is kept once and then spoilt in one place per case. Each spoilt copy must be refused
// with an AppError that names the file.
TEST_F(IncomingFilesTest, AFileNotKeptHereIsRefusedWithItsName) {
    auto library = Open();
    const fs::path sound =
        library->Incoming().Keep(IncomingFiles::Kind::LetIn, "/a/b.vimble", BytesOf("disk"));
    const std::vector<uint8_t> good = ReadBytes(sound);
    struct Case {
        const char* rule;
        std::function<void(std::vector<uint8_t>&)> spoil;
    };
    // The cases put the magic at byte 0, the version at byte 4, the kind at byte 8 and the name
    // length from byte 12. Cutting the file to 15 bytes leaves it shorter than its head.
    const Case cases[] = {
        {"shorter than its head", [](auto& b) { b.resize(15); }},
        {"another magic", [](auto& b) { b[0] = 'X'; }},
        {"another version", [](auto& b) { b[4] = 2; }},
        {"an unknown kind", [](auto& b) { b[8] = 2; }},
        {"a name longer than the file", [](auto& b) { b[12] = 0xFF; }},
        {"a name longer than any kept, in a file long enough for it",
         [](auto& b) {
             // The file is made long enough for the name, so only the limit on name length can
             // refuse it. 0x20 and 0x4E read low byte first make 0x4E20, which is 20,000.
             b.resize(40'000);
             b[12] = 0x20; // 20,000
             b[13] = 0x4E;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        std::vector<uint8_t> spoilt = good;
        c.spoil(spoilt);
        // The file is written under a name that Left would accept, and the error message must
        // repeat that name.
        const fs::path file = Folder() / "00000000000000ff.incoming";
        WriteBytes(file, spoilt);
        try {
            IncomingFiles::Read(file);
            ADD_FAILURE() << "read";
        } catch (const AppError& error) {
            EXPECT_STREQ(
                error.what(),
                "A disk kept to be received, 00000000000000ff.incoming, is damaged and could not be read.");
        }
    }
    // A missing file is an IoError, not the AppError given for a damaged one, so the two can be
    // told apart.
    EXPECT_THROW(IncomingFiles::Read(Folder() / "0000000000000abc.incoming"), IoError)
        << "a file that is gone";
}

// Forgetting a file that is already gone must not throw, and a later start must find nothing left.
TEST_F(IncomingFilesTest, ForgettingRemovesTheFileAndTwiceIsNoError) {
    auto library = Open();
    const fs::path kept = library->Incoming().Keep(IncomingFiles::Kind::Handed, {}, BytesOf("disk"));
    IncomingFiles::Forget(kept);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_NO_THROW(IncomingFiles::Forget(kept));
    EXPECT_TRUE(Open()->Incoming().Left().empty());
}

TEST_F(IncomingFilesTest, MoreThanAnythingReceivedIsNotKept) {
    auto library = Open();
    // One byte over the limit, all zeros; only the size matters here.
    const std::vector<uint8_t> tooMuch(IncomingFiles::MaxBytes + 1);
    try {
        library->Incoming().Keep(IncomingFiles::Kind::Handed, "/tmp/huge.zip", tooMuch);
        ADD_FAILURE() << "kept";
    } catch (const IoError& error) {
        EXPECT_STREQ(error.what(), "Could not keep /tmp/huge.zip to be received: it is too large.");
    }
    // The refusal must come before anything is written, or leave no file behind, not even a
    // temporary one.
    EXPECT_TRUE(Names(Folder()).empty()) << "nothing half written is left";
}

} // namespace
} // namespace Tessarine::Win::App
