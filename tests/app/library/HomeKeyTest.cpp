/*
 * Tests where Home keeps the secret key and how it loads it. A profile home keeps a key file and
 * never touches the keyring, while the default home keeps the key in the secret store and moves in
 * any key file it finds. The cases check forgiving parsing of the key line, the exact error
 * sentences for bad lines, that the file is made owner-only, and that links, files of another user
 * and non-regular files are refused by path. A shared MemorySecretStore counts reads and writes
 * and can be made to fail, so each test can see whether the keyring was used.
 */
#include "app/library/Home.h"
#include "app/library/IoError.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"
#include "core/TessarineException.h"

#include <array>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessarine::Win::App {
namespace {

using Testing::MemorySecretStore;
using Testing::ReadText;
using Testing::TemporaryFolder;
using Testing::WriteText;

// A seed of one repeated byte gives a fixed key pair; the fixture's key uses 7, and other tests
// pick other bytes to get a different key.
KeyPair KeyOf(uint8_t fill) {
    std::array<uint8_t, 32> seed{};
    seed.fill(fill);
    return KeyPair(seed);
}

// Masks 07777 rather than 0777, so a result of 0600 also rules out the setuid, setgid and sticky
// bits. A failed stat is reported, but the zeroed mode is still returned.
mode_t ModeOf(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class HomeKeyTest : public testing::Test {
protected:
    // A profile home in the test's folder, or (with no variable) the default home of a user whose
    // home folder is the test's folder.
    Home ProfileHome() const {
        return Home(store, {(folder / ".alice").string(), folder.Path(), folder.Path()});
    }
    Home DefaultHome() const { return Home(store, {std::nullopt, folder.Path(), folder.Path()}); }

    TemporaryFolder folder;
    // Shared by both home helpers, so after a load a test can check whether either kind of home
    // read or wrote the keyring.
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    const KeyPair key = KeyOf(7);
};

struct KeyFileCase {
    const char* rule;
    std::function<std::string(const KeyPair&)> content;
    mode_t mode;
    const char* error; // the core's sentence, or null when the key loads
};

TEST_F(HomeKeyTest, TheKeyFileOfAProfileHomeIsReadForgivinglyAndMadePrivate) {
    const KeyFileCase cases[] = {
        {"the line as written", [](auto& k) { return k.SecretText() + "\n"; }, 0600, nullptr},
        {"a byte-order mark and white space around the line",
         [](auto& k) { return "\xEF\xBB\xBF \t " + k.SecretText() + " \r\n\r\n"; }, 0600, nullptr},
        {"capital letters",
         [](auto& k) {
             // Upper-cases every character of the line; the key must still load, so parsing
             // ignores letter case.
             std::string line = k.SecretText();
             for (char& c : line)
                 c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return line;
         },
         0600, nullptr},
        {"readable by others: tightened", [](auto& k) { return k.SecretText(); }, 0644, nullptr},
        {"garbage", [](auto&) { return std::string("\x01\x02 not a key"); }, 0600,
         "A secret key starts with \"vimble-secret:\"."},
        {"a public key line", [](auto& k) { return k.Public().ToString(); }, 0600,
         "A secret key starts with \"vimble-secret:\"."},
        {"a key line with a typo",
         [](auto& k) {
             std::string line = k.SecretText();
             // Flips the character at index 20 between 'a' and 'b', leaving the prefix intact so
             // the error is about the checksum and not the start.
             line[20] = line[20] == 'a' ? 'b' : 'a';
             return line;
         },
         0600, "That secret key has a typo in it: the checksum doesn't match."},
    };
    for (const KeyFileCase& c : cases) {
        SCOPED_TRACE(c.rule);
        Home home = ProfileHome();
        std::filesystem::create_directories(home.Folder());
        WriteText(home.KeyFile(), c.content(key));
        ::chmod(home.KeyFile().c_str(), c.mode);
        if (c.error) {
            try {
                home.LoadKey();
                ADD_FAILURE() << "no error";
            } catch (const TessarineException& error) {
                EXPECT_EQ(error.Code(), ErrorCode::BadKey);
                EXPECT_STREQ(error.what(), c.error);
            }
        } else {
            std::optional<KeyPair> loaded = home.LoadKey();
            ASSERT_TRUE(loaded);
            EXPECT_EQ(loaded->Public(), key.Public());
        }
        // This check also runs for the error cases, so the file is made private even when its
        // content does not load.
        EXPECT_EQ(ModeOf(home.KeyFile()), 0600u);
    }
    EXPECT_EQ(store->reads + store->writes, 0) << "a profile home never uses the keyring";
}

TEST_F(HomeKeyTest, AProfileHomeWithoutAKeyFileHasNoKey) {
    EXPECT_FALSE(ProfileHome().LoadKey());
    EXPECT_FALSE(std::filesystem::exists(ProfileHome().Folder())) << "loading creates nothing";
}

TEST_F(HomeKeyTest, AKeyFileOfAnotherUserIsRefusedByItsPath) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    Home home = ProfileHome();
    std::filesystem::create_directories(home.Folder());
    WriteText(home.KeyFile(), key.SecretText());
    // Hands the file to user and group 65534, an owner other than the test process.
    ASSERT_EQ(::chown(home.KeyFile().c_str(), 65534, 65534), 0);
    try {
        home.LoadKey();
        FAIL() << "no error";
    } catch (const IoError& error) {
        // Only the presence of the path in the message is checked, not the exact wording.
        EXPECT_NE(std::string(error.what()).find(home.KeyFile().string()), std::string::npos) << error.what();
    }
}

TEST_F(HomeKeyTest, AKeyFileThatIsALinkIsRefusedByItsPathAndItsTargetLeftAlone) {
    // Both kinds of home must refuse the link: the profile home reads the file, and the default
    // home would otherwise move it into the keyring.
    for (const bool profile : {true, false}) {
        SCOPED_TRACE(profile ? "profile home" : "default home");
        Home home = profile ? ProfileHome() : DefaultHome();
        std::filesystem::create_directories(home.Folder());
        const std::filesystem::path outside = folder / "outside-key";
        WriteText(outside, key.SecretText());
        // The target is made readable by others, so any attempt to tighten it would show up as a
        // changed mode.
        ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
        std::filesystem::create_symlink(outside, home.KeyFile());
        try {
            home.LoadKey();
            ADD_FAILURE() << "the key was read through the link";
        } catch (const IoError& error) {
            EXPECT_EQ(error.what(), "Could not read " + home.KeyFile().string() + ": it is a symbolic link.");
        }
        EXPECT_EQ(ModeOf(outside), 0644u) << "the link's target is not touched";
        EXPECT_FALSE(store->Read(Home::SecretKeyTarget)) << "nothing was moved into the keyring";
        // Removing the link and its target lets the next iteration create them again from the same
        // state.
        std::filesystem::remove(home.KeyFile());
        std::filesystem::remove(outside);
    }
}

TEST_F(HomeKeyTest, AKeyPathThatIsNotARegularFileFailsInsteadOfHanging) {
    Home home = ProfileHome();
    std::filesystem::create_directories(home.Folder());
    // Opening a FIFO for reading blocks until a writer appears, so a load that opened it without
    // checking its type would hang instead of throwing.
    ASSERT_EQ(::mkfifo(home.KeyFile().c_str(), 0600), 0);
    EXPECT_THROW(home.LoadKey(), IoError);
}

TEST_F(HomeKeyTest, AProfileHomeSavesThePrivateLineInAPrivateHome) {
    Home home = ProfileHome();
    // Saving over an existing key must replace the whole file with the new line.
    home.SaveKey(KeyOf(1));
    home.SaveKey(key);
    EXPECT_EQ(ReadText(home.KeyFile()), key.SecretText() + "\n");
    EXPECT_EQ(ModeOf(home.KeyFile()), 0600u);
    // The home folder created by the save is owner-only.
    EXPECT_EQ(ModeOf(home.Folder()), 0700u);
    EXPECT_EQ(home.LoadKey()->Public(), key.Public());
    EXPECT_EQ(store->writes, 0);
}

TEST_F(HomeKeyTest, WhiteSpaceInTheVariableKeepsTheKeyInAFileInTheDefaultFolder) {
    // A variable of only spaces makes Home use the .tessarine folder under the user's home, yet
    // the key still goes to a file there and the keyring stays unused.
    Home home(store, {"   ", folder.Path(), folder.Path()});
    home.SaveKey(key);
    EXPECT_EQ(ReadText(folder / ".tessarine" / "key"), key.SecretText() + "\n");
    EXPECT_EQ(home.LoadKey()->Public(), key.Public());
    EXPECT_EQ(store->reads + store->writes, 0);
}

TEST_F(HomeKeyTest, TheDefaultHomeKeepsTheKeyInTheKeyringOnly) {
    Home home = DefaultHome();
    // An empty keyring means no key, not an error.
    EXPECT_FALSE(home.LoadKey());
    home.SaveKey(key);
    ASSERT_EQ(store->entries.count(Home::SecretKeyTarget), 1u);
    const MemorySecretStore::Entry& entry = store->entries.at(Home::SecretKeyTarget);
    EXPECT_EQ(entry.userName, "Tessarine");
    EXPECT_EQ(entry.secret, key.SecretText());
    // Saving to the keyring creates no home folder.
    EXPECT_FALSE(std::filesystem::exists(home.Folder()));
    EXPECT_EQ(home.LoadKey()->Public(), key.Public());
}

TEST_F(HomeKeyTest, AKeyringThatFailsIsAnErrorNeverNoKey) {
    store->failReads = true;
    EXPECT_THROW(DefaultHome().LoadKey(), IoError);
    store->failReads = false;
    // A stored line with the right prefix but no valid key fails to parse and throws.
    store->entries[Home::SecretKeyTarget] = {"Tessarine", "vimble-secret:garbage"};
    EXPECT_THROW(DefaultHome().LoadKey(), TessarineException);
}

TEST_F(HomeKeyTest, AKeyFileInTheDefaultHomeMovesIntoTheKeyring) {
    Home home = DefaultHome();
    std::filesystem::create_directories(home.Folder());
    // The file starts with a byte-order mark, so the stored secret must be the stripped key text.
    WriteText(home.KeyFile(), "\xEF\xBB\xBF" + key.SecretText() + "\n");
    ::chmod(home.KeyFile().c_str(), 0600);

    std::optional<KeyPair> loaded = home.LoadKey();

    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->Public(), key.Public());
    EXPECT_EQ(store->entries.at(Home::SecretKeyTarget).secret, key.SecretText());
    // Once the keyring holds the key, the file is deleted and the next load reads from the
    // keyring.
    EXPECT_FALSE(std::filesystem::exists(home.KeyFile()));
    EXPECT_EQ(home.LoadKey()->Public(), key.Public());
}

struct MoveFailure {
    const char* rule;
    std::function<void(MemorySecretStore&)> breakStore;
    const char* sentence;
};

TEST_F(HomeKeyTest, AMoveThatTheKeyringDoesNotConfirmKeepsTheKeyFile) {
    const std::string otherLine = KeyOf(9).SecretText();
    const MoveFailure cases[] = {
        {"the read-back holds another key",
         [&](MemorySecretStore& s) {
             // The first read returns nothing, as an empty keyring would, so the load goes on to
             // the key file; every later read returns another key's line.
             s.readBack = [&, first = true](const std::string&) mutable -> std::optional<std::string> {
                 if (std::exchange(first, false))
                     return std::nullopt;
                 return otherLine;
             };
         },
         "Your key could not be moved into the keyring."},
        {"the read-back finds nothing",
         [](MemorySecretStore& s) { s.readBack = [](const std::string&) { return std::nullopt; }; },
         "Your key could not be moved into the keyring."},
        {"the read-back is not a key line",
         [](MemorySecretStore& s) {
             // Same pattern, but later reads return the prefix alone, which cannot parse as a key.
             s.readBack = [first = true](const std::string&) mutable -> std::optional<std::string> {
                 if (std::exchange(first, false))
                     return std::nullopt;
                 return "vimble-secret:";
             };
         },
         "Your key could not be moved into the keyring."},
        {"the keyring refuses the write", [](MemorySecretStore& s) { s.failWrites = true; },
         "The keyring could not keep the key (error 5)."},
    };
    for (const MoveFailure& c : cases) {
        SCOPED_TRACE(c.rule);
        // Each case gets its own broken store, so one case's failure does not carry into the next.
        auto brokenStore = std::make_shared<MemorySecretStore>();
        c.breakStore(*brokenStore);
        Home home(brokenStore, {std::nullopt, folder.Path(), folder.Path()});
        std::filesystem::create_directories(home.Folder());
        WriteText(home.KeyFile(), key.SecretText());
        try {
            home.LoadKey();
            ADD_FAILURE() << "no error";
        } catch (const IoError& error) {
            EXPECT_STREQ(error.what(), c.sentence);
        }
        // The key file must keep its exact content whenever the move cannot be confirmed.
        EXPECT_EQ(ReadText(home.KeyFile()), key.SecretText());
    }
}

} // namespace
} // namespace Tessarine::Win::App
