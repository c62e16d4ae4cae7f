/*
 * Tests how Home reads and writes the contacts file. They cover which lines loading keeps, the
 * sorted CRLF form and owner-only mode that saving produces, and whether a save killed by SIGKILL
 * can leave a half-written file. Each test builds a fresh Home over an in-memory secret store and
 * a temporary folder. The key helpers turn a one-byte seed into a fixed public key, so the
 * expected file text can be built from the same key strings.
 */
#include "app/library/Home.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"

#include <array>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using Testing::MemorySecretStore;
using Testing::ReadText;
using Testing::TemporaryFolder;
using Testing::WriteText;

// Fills all 32 seed bytes with one value, so KeyOf(n) yields the same public key on every call and
// different n give different keys.
PublicKey KeyOf(uint8_t fill) {
    std::array<uint8_t, 32> seed{};
    seed.fill(fill);
    return KeyPair(seed).Public();
}

using Entries = std::vector<std::pair<std::string, std::string>>; // name and key line, in order

// Flattens contacts in iteration order, with each key as its text line, so whole lists compare
// with EXPECT_EQ and the sort order is part of every check.
Entries EntriesOf(const Contacts& contacts) {
    Entries entries;
    for (const auto& [name, key] : contacts)
        entries.emplace_back(name, key.ToString());
    return entries;
}

class HomeContactsTest : public testing::Test {
protected:
    // Each call builds a new Home on the same paths with a fresh, empty secret store, so a load
    // after a save sees only what is on disk.
    Home MakeHome() const {
        return Home(std::make_shared<MemorySecretStore>(),
                    {(folder / "home").string(), folder.Path(), folder.Path()});
    }

    TemporaryFolder folder;
    const std::string a = KeyOf(1).ToString();
    const std::string b = KeyOf(2).ToString();
    const std::string c = KeyOf(3).ToString();
};

struct LoadCase {
    const char* rule;
    std::string file;
    Entries expected;
};

TEST_F(HomeContactsTest, LoadingKeepsEveryGoodLineAndDropsTheRest) {
    const LoadCase cases[] = {
        {"a later line in another letter case replaces the key, not the name",
         "Anna\t" + a + "\r\nanna\t" + b + "\r\n",
         {{"Anna", b}}},
        {"no TAB, a malformed key and an empty line are dropped; a leading TAB is an empty name",
         "Nobody " + a + "\r\nBad\tvimble:abc\r\n\r\n\t" + c + "\r\n",
         {{"", c}}},
        {"white space around the key is ignored; the name is kept as read",
         " Bob \t  " + a + " \r\n",
         {{" Bob ", a}}},
        {"a byte-order mark is skipped; LF, CR and no line end all end a line",
         "\xEF\xBB\xBF"
         "Carol\t" +
             a + "\rDave\t" + b + "\nEve\t" + c,
         {{"Carol", a}, {"Dave", b}, {"Eve", c}}},
        {"a TAB after the key belongs to the key, which then does not parse",
         "Frank\t" + a + "\tnote\r\n",
         {}},
        {"damaged UTF-8 in a name becomes the replacement character",
         "Gr\xFFta\t" + a + "\r\n",
         {{"Gr\uFFFDta", a}}},
        {"an empty file", "", {}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.rule);
        Home home = MakeHome();
        // The folder is made by hand because the file is written directly rather than by a save;
        // each case overwrites the same file.
        std::filesystem::create_directories(home.Folder());
        WriteText(home.ContactsFile(), c.file);
        EXPECT_EQ(EntriesOf(home.LoadContacts()), c.expected);
    }
}

TEST_F(HomeContactsTest, NoFileMeansNoContacts) {
    EXPECT_TRUE(MakeHome().LoadContacts().empty());
    // Loading alone must not create the home folder.
    EXPECT_FALSE(std::filesystem::exists(MakeHome().Folder()));
}

TEST_F(HomeContactsTest, SavingWritesSortedCrLfLinesWithoutAByteOrderMark) {
    Home home = MakeHome();
    Contacts contacts;
    // Keys take the map's size plus one at each insert: _x 1, émile 2, bob 3, Zed 4, Anna 5. Then
    // "ANNA" hits Anna's entry, which keeps the name as first written but gets key 9, as the
    // expected text shows.
    for (const char* name : {"_x", "\u00E9mile", "bob", "Zed", "Anna"})
        contacts.insert_or_assign(name, KeyOf(static_cast<uint8_t>(contacts.size() + 1)));
    contacts.insert_or_assign("ANNA", KeyOf(9));

    home.SaveContacts(contacts);

    // Upper-cased, "_" (0x5F) sorts after every letter of A to Z, and "É" after both.
    const std::string expected = "Anna\t" + KeyOf(9).ToString() + "\r\n" + "bob\t" + KeyOf(3).ToString() +
                                 "\r\n" + "Zed\t" + KeyOf(4).ToString() + "\r\n" + "_x\t" +
                                 KeyOf(1).ToString() + "\r\n" + "\u00E9mile\t" + KeyOf(2).ToString() + "\r\n";
    EXPECT_EQ(ReadText(home.ContactsFile()), expected);
    struct stat status {};
    ASSERT_EQ(::stat(home.ContactsFile().c_str(), &status), 0);
    // Only the owner may read or write the saved file.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    // Loading the saved file gives back the same names, keys and order.
    EXPECT_EQ(EntriesOf(home.LoadContacts()), EntriesOf(contacts));

    home.SaveContacts({});
    // An empty list writes an empty file rather than leaving the old lines.
    EXPECT_EQ(ReadText(home.ContactsFile()), "");
}

// A writer killed at any moment leaves each file with its old or its new content, complete.
TEST_F(HomeContactsTest, AWriterKilledAtRandomMomentsNeverLeavesAPartialContactsOrKeyFile) {
    Home home = MakeHome();
    Contacts small, large;
    small.insert_or_assign("Anna", KeyOf(1));
    // 600 distinct names, with keys repeating every 200; only the count is checked after a kill.
    for (int i = 0; i < 600; ++i)
        large.insert_or_assign("Contact number " + std::to_string(i),
                               KeyOf(static_cast<uint8_t>(i % 200 + 1)));
    // These seeds set only the first byte, so these keys differ from KeyOf(1) and KeyOf(2).
    const std::array<uint8_t, 32> firstSeed{1}, secondSeed{2};
    const KeyPair firstKey(firstSeed), secondKey(secondSeed);
    home.SaveContacts(small);
    home.SaveKey(firstKey);

    // A fixed seed makes the kill moments the same on every run.
    std::mt19937 random(14);
    std::uniform_int_distribution<int> delayMicroseconds(0, 4000);
    for (int round = 0; round < 150; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Any throw ends the child with _exit, which skips destructors and test machinery
            // copied from the parent; the parent then sees a normal exit and fails at the
            // WIFSIGNALED check.
            try {
                for (int i = 0;; ++i) {
                    // Even passes write the large list and the second key, odd passes the small
                    // list and the first key, so both files keep changing and a kill can land
                    // mid-write.
                    home.SaveContacts(i % 2 == 0 ? large : small);
                    home.SaveKey(i % 2 == 0 ? secondKey : firstKey);
                }
            } catch (...) {
                ::_exit(3);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";

        size_t count = home.LoadContacts().size();
        // A torn contacts file would load some count other than 1 or 600.
        ASSERT_TRUE(count == small.size() || count == large.size()) << "round " << round << ": " << count;
        std::optional<KeyPair> key = home.LoadKey();
        ASSERT_TRUE(key) << "round " << round;
        ASSERT_TRUE(key->Public() == firstKey.Public() || key->Public() == secondKey.Public())
            << "round " << round;
    }
}

} // namespace
} // namespace Tessarine::Win::App
