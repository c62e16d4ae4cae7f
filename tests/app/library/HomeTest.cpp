/*
 * Tests how Home turns a HomeEnvironment into its folder, profile name and file paths, and what it
 * writes to disk. Most tests build the environment by hand with a fixed user home and current
 * folder, so every expected path can be written out in full. One test sets the real TESSARINE_HOME
 * variable and restores it straight after constructing Home. The flag test checks that marking
 * creates empty files and makes the home and app folders owner-only.
 */
#include "app/library/Home.h"

#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace Tessarine::Win::App {
namespace {

using Testing::MemorySecretStore;
using Testing::ReadText;
using Testing::TemporaryFolder;
using Testing::WriteText;

// The user home is fixed at /home/ada and the current folder at /work/here, so every expected
// folder in the cases below is built from these two.
HomeEnvironment Environment(std::optional<std::string> tessarineHome) {
    return HomeEnvironment{std::move(tessarineHome), "/home/ada", "/work/here"};
}

// One row of the table: variable is the TESSARINE_HOME value, with nullopt for unset, and a
// nullopt profileName means the default home rather than a profile.
struct LocationCase {
    const char* rule;
    std::optional<std::string> variable;
    const char* folder;
    std::optional<std::string> profileName;
};

// A relative value is joined to the current folder and normalised, and the profile name is the
// last segment with one leading dot dropped. For example, "profiles/.bob" gives
// /work/here/profiles/.bob and the name bob. The "..." row gives an empty name.
TEST(HomeTest, LocationAndProfileNameFollowTessarineHome) {
    const LocationCase cases[] = {
        {"unset: the default home", std::nullopt, "/home/ada/.tessarine", std::nullopt},
        {"empty: the default home", "", "/home/ada/.tessarine", std::nullopt},
        {"white space: the default folder, but a profile home", "   ", "/home/ada/.tessarine", "tessarine"},
        {"a relative path is taken against the current folder", "profiles/.bob", "/work/here/profiles/.bob",
         "bob"},
        {"an absolute path with a trailing separator", "/data/.alice/", "/data/.alice", "alice"},
        {"several trailing separators", "/data/alice//", "/data/alice", "alice"},
        {"the current folder", ".", "/work/here", "here"},
        {"the parent folder", "..", "/work", "work"},
        {"a name of dots only gives an empty profile name", "...", "/work/here/...", ""},
        {"dot segments inside are resolved", "/data/x/../.carol/./", "/data/.carol", "carol"},
        {"surrounding spaces belong to the name", " /data/d ", "/work/here/ /data/d ", "d "},
    };
    for (const LocationCase& c : cases) {
        SCOPED_TRACE(c.rule);
        // Each row gets its own Home and store, so nothing carries over from one case to the next.
        Home home(std::make_shared<MemorySecretStore>(), Environment(c.variable));
        EXPECT_EQ(home.Folder(), c.folder);
        EXPECT_EQ(home.ProfileName(), c.profileName);
    }
}

// With the home at /h, the key and contacts files sit directly in it, and the three flag files sit
// under /h/app.
TEST(HomeTest, PathsLieInTheHomeAndItsAppFolder) {
    Home home(std::make_shared<MemorySecretStore>(), Environment("/h"));
    EXPECT_EQ(home.KeyFile(), "/h/key");
    EXPECT_EQ(home.ContactsFile(), "/h/contacts");
    EXPECT_EQ(home.AppDir(), "/h/app");
    EXPECT_EQ(home.KeyNoticedFlag(), "/h/app/key-noticed");
    EXPECT_EQ(home.FileTypeAskedFlag(), "/h/app/file-type-asked");
    EXPECT_EQ(home.WelcomedFlag(), "/h/app/welcomed");
}

// Only the default home, with the variable unset, names the keyring; a profile home names its key
// file by path.
TEST(HomeTest, KeyPlaceNamesTheKeyringOrTheKeyFile) {
    Home defaultHome(std::make_shared<MemorySecretStore>(), Environment(std::nullopt));
    EXPECT_EQ(defaultHome.KeyPlace(), "your keyring on this computer, as \u201CTessarine secret key\u201D");
    Home profileHome(std::make_shared<MemorySecretStore>(), Environment("/data/.alice"));
    EXPECT_EQ(profileHome.KeyPlace(), "/data/.alice/key");
}

TEST(HomeTest, TheProcessEnvironmentIsRead) {
    TemporaryFolder folder;
    // The earlier value is saved so the process environment is left as it was for the other tests
    // in this run.
    const char* saved = std::getenv("TESSARINE_HOME");
    std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("TESSARINE_HOME", (folder / ".zoe").c_str(), 1);
    Home home(std::make_shared<MemorySecretStore>());
    // The variable is restored before any check, so the checks show that Home took the value when
    // it was constructed.
    if (previous)
        ::setenv("TESSARINE_HOME", previous->c_str(), 1);
    else
        ::unsetenv("TESSARINE_HOME");
    EXPECT_EQ(home.Folder(), folder / ".zoe");
    EXPECT_EQ(home.ProfileName(), "zoe");
    // Construction only works out paths; the folder appears only once something is marked.
    EXPECT_FALSE(std::filesystem::exists(folder / ".zoe")) << "making a home creates nothing";
}

TEST(HomeTest, FlagsAreEmptyFilesInAPrivateAppFolder) {
    TemporaryFolder folder;
    Home home(std::make_shared<MemorySecretStore>(), Environment((folder / "home").string()));
    // Marking one flag creates the home and app folders but sets no other flag.
    home.MarkWelcomed();
    EXPECT_TRUE(std::filesystem::exists(home.WelcomedFlag()));
    EXPECT_FALSE(std::filesystem::exists(home.KeyNoticedFlag()));
    struct stat status {};
    ASSERT_EQ(::stat(home.Folder().c_str(), &status), 0);
    // Masking with 0777 keeps just the permission bits; 0700 is read, write and search for the
    // owner only.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(home.AppDir().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    // A flag file that already holds text is left empty once it is marked again, as the check
    // below shows.
    WriteText(home.FileTypeAskedFlag(), "left over");
    home.MarkFileTypeAsked();
    home.MarkKeyNoticed();
    EXPECT_EQ(ReadText(home.FileTypeAskedFlag()), "");
    EXPECT_TRUE(std::filesystem::exists(home.KeyNoticedFlag()));
}

} // namespace
} // namespace Tessarine::Win::App
