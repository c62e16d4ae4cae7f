/*
 * Exercises CredentialStore against a real Secret Service through libsecret: first plain reads and
 * writes on the keyring of the test session, then failures and prompts on buses that the tests
 * build for themselves. The fixture's helpers ItemsOf and Clear work around CredentialStore by
 * calling libsecret directly. They match items on the "target" attribute alone, so items stored
 * under any user name or schema are also seen and removed. The last three tests run their
 * statement in a child through gtest death tests. The parent builds the bus, and any keyring on
 * it, and hands the address to the child in an environment variable, because the child reruns the
 * test from its start.
 */
#include "win/native/CredentialStore.h"

#include "app/library/Home.h"
#include "app/library/IoError.h"
#include "app/library/TemporaryFolder.h"
#include "win/native/StandInPrompter.h"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <libsecret/secret.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace Tessarine::Win::Native {
namespace {

using App::IoError;

// These tests talk to a real Secret Service. They run only inside scripts/session.sh, whose
// throw-away keyring they may fill; outside it they would write into the user's own keyring.
class CredentialStoreTest : public testing::Test {
protected:
    // Skipping from SetUp stops the test body, the death tests' included, so nothing below runs
    // against a keyring outside the session.
    void SetUp() override {
        if (!std::getenv("TESSARINE_IN_SESSION"))
            GTEST_SKIP() << "needs the private keyring of scripts/session.sh";
    }

    // Tests run in parallel against one keyring, so each has a target name of its own.
    static std::string UniqueTarget() {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        // The process id keeps a rerun or a second process of the same test apart from this one.
        // For example, the test TextComesBackExactlyAsWritten in process 4242 gets "Tessarine test
        // TextComesBackExactlyAsWritten 4242".
        return std::string("Tessarine test ") + test->name() + " " + std::to_string(::getpid());
    }

    // Every item of the target name, whichever schema or user name it was stored with.
    struct Item {
        // Empty when the item carries no "user" attribute.
        std::string user;
        // Empty when the keyring handed back no secret value for the item.
        std::string secret;
    };
    // SECRET_SCHEMA_DONT_MATCH_NAME lets a search or clear ignore the schema name stored with an
    // item, and only "target" is listed, so items of any schema and user match. The function-local
    // static gives libsecret one schema object that lives as long as the process.
    static const SecretSchema& AnySchema() {
        static const SecretSchema schema = {
            "app.tessarine.Credential",
            SECRET_SCHEMA_DONT_MATCH_NAME,
            {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
            0,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr,
        };
        return schema;
    }

    // SECRET_SEARCH_ALL returns every match rather than the first, and SECRET_SEARCH_LOAD_SECRETS
    // fetches the secrets so that secret_item_get_secret has a value to give.
    static std::vector<Item> ItemsOf(const std::string& target) {
        // The table is made without destroy functions, so it neither copies nor frees the borrowed
        // key and target pointers; target must outlive it, and it does, since the table is
        // released straight after the search.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
        GError* error = nullptr;
        GList* found = secret_service_search_sync(
            nullptr, &AnySchema(), attributes,
            static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
        g_hash_table_unref(attributes);
        // EXPECT rather than ASSERT, because gtest's ASSERT can only return from a function that
        // returns void.
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        std::vector<Item> items;
        for (GList* at = found; at; at = at->next) {
            auto* item = static_cast<SecretItem*>(at->data);
            // Both the attribute table and the secret value come back as new references, hence the
            // unrefs below for each item.
            GHashTable* itemAttributes = secret_item_get_attributes(item);
            auto* user = static_cast<const char*>(g_hash_table_lookup(itemAttributes, "user"));
            SecretValue* value = secret_item_get_secret(item);
            items.push_back({user ? user : "", value ? secret_value_get_text(value) : ""});
            if (value)
                secret_value_unref(value);
            g_hash_table_unref(itemAttributes);
        }
        // The list holds a reference to each item; g_list_free_full drops them all along with the
        // list.
        g_list_free_full(found, g_object_unref);
        // Freed only after the EXPECT above has printed its message.
        if (error)
            g_error_free(error);
        return items;
    }

    // The program itself never deletes an entry; tests that need a keyring without one do.
    static void Clear(const std::string& target) {
        GError* error = nullptr;
        // Removes every item whose target matches, whatever its user. A target with no items is
        // not an error.
        secret_password_clear_sync(&AnySchema(), nullptr, &error, "target", target.c_str(), nullptr);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error)
            g_error_free(error);
    }

    // Built fresh for each test, before SetUp runs.
    CredentialStore store;
};

TEST_F(CredentialStoreTest, ATargetNeverWrittenReadsAsNone) {
    // The target is unique to this run, so nothing was ever stored there; the read must give no
    // value rather than throw.
    EXPECT_EQ(store.Read(UniqueTarget()), std::nullopt);
}

TEST_F(CredentialStoreTest, TextComesBackExactlyAsWritten) {
    const std::string target = UniqueTarget();
    // A long ASCII text, characters that take two, three and four bytes in UTF-8, and the empty
    // text. The empty text must come back as an empty string, not as nullopt, so a stored empty
    // secret stays distinct from none.
    const std::string texts[] = {
        "vimble-secret:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
        "\u00E9t\u00E9 \u2603 \U0001F511 \u65E5\u672C",
        "",
    };
    for (const std::string& text : texts) {
        // Each write replaces the one before in the same target, so each read checks that the
        // earlier text is gone.
        store.Write(target, "Tessarine", text);
        EXPECT_EQ(store.Read(target), text);
    }
}

TEST_F(CredentialStoreTest, WritingAgainReplacesTheOneItemInPlace) {
    const std::string target = UniqueTarget();
    store.Write(target, "first user", "first secret");
    store.Write(target, "second user", "second secret");

    // Both the user name and the secret changed, yet only one item may remain. The store finds its
    // item by target alone, not by target and user.
    std::vector<Item> items = ItemsOf(target);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].user, "second user");
    EXPECT_EQ(items[0].secret, "second secret");
    EXPECT_EQ(store.Read(target), "second secret");
}

TEST_F(CredentialStoreTest, OfSeveralItemsReadsFindTheLatestAndAWriteLeavesOne) {
    const std::string target = UniqueTarget();
    // Items as another program, or an earlier write cut short, could leave them: same target, other
    // user names, so the keyring keeps them apart.
    static const SecretSchema withUser = {
        "app.tessarine.Credential",
        SECRET_SCHEMA_NONE,
        {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    const char* secrets[] = {"older secret", "newer secret", "newest secret"};
    // Without the pause, two items could share a modification second, and which one is newest
    // would be undecided.
    for (int i = 0; i < 3; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1100)); // the keyring counts whole seconds
        GError* error = nullptr;
        // Stored straight through libsecret with the target as label, in the default collection,
        // each under user "0", "1" or "2".
        secret_password_store_sync(&withUser, SECRET_COLLECTION_DEFAULT, target.c_str(), secrets[i], nullptr,
                                   &error, "target", target.c_str(), "user", std::to_string(i).c_str(), nullptr);
        // The message is only evaluated when the assertion fails, that is, when error is set.
        ASSERT_EQ(error, nullptr) << error->message;
    }
    // Three items confirm that the differing user names made the keyring keep all of them.
    ASSERT_EQ(ItemsOf(target).size(), 3u);

    // Each of several reads must pick the item written last.
    for (int read = 0; read < 3; ++read)
        EXPECT_EQ(store.Read(target), "newest secret");
    store.Write(target, "Tessarine", "written secret");

    // The write must leave one item, under the store's own user name, whichever of the three it
    // started from.
    std::vector<Item> items = ItemsOf(target);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].user, "Tessarine");
    EXPECT_EQ(items[0].secret, "written secret");
}

TEST_F(CredentialStoreTest, TheDefaultHomeMovesAKeyFileIntoTheKeyringAndLoadsItFromThere) {
    App::Testing::TemporaryFolder userFolder;
    // This target is shared by every run rather than unique, so any item left from before is
    // removed first; otherwise LoadKey could find the key already in the keyring.
    Clear(App::Home::SecretKeyTarget);
    App::Home home(std::make_shared<CredentialStore>(), {std::nullopt, userFolder.Path(), userFolder.Path()});
    // A seed of 32 bytes all set to 42 gives the same key on every run, so the loaded key can be
    // compared by its public half.
    std::array<uint8_t, 32> seed{};
    seed.fill(42);
    const KeyPair key(seed);
    std::filesystem::create_directories(home.Folder());
    App::Testing::WriteText(home.KeyFile(), key.SecretText() + "\n");

    // The key file is the only copy at this point; LoadKey must return its key, delete the file
    // and leave it in the keyring.
    std::optional<KeyPair> moved = home.LoadKey();

    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->Public(), key.Public());
    EXPECT_FALSE(std::filesystem::exists(home.KeyFile()));
    std::vector<Item> items = ItemsOf(App::Home::SecretKeyTarget);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].user, "Tessarine");
    EXPECT_EQ(items[0].secret, key.SecretText());
    // The file is gone now, so this second load can only come from the keyring.
    EXPECT_EQ(home.LoadKey()->Public(), key.Public());
}

// A session bus of the test's own that offers no services at all, not even by activation.
class EmptyBus {
public:
    // The config has the daemon listen on a socket in the temporary folder and allows everything,
    // and it names no service folders, so nothing can be started on demand.
    EmptyBus() {
        App::Testing::WriteText(folder / "bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=)" + folder.Path().string() +
                                                         R"(</listen>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>)");
        // With --fork the daemon goes to the background; its first output line is the bus address
        // and its second its process id.
        std::string command = "dbus-daemon --fork --print-address=1 --print-pid=1 --config-file=" +
                              (folder / "bus.conf").string();
        FILE* output = ::popen(command.c_str(), "r");
        char line[512] = {};
        // If the daemon does not start, address stays empty, and each caller asserts on that
        // before use.
        if (output && std::fgets(line, sizeof line, output)) {
            address = line;
            // Strips the trailing newline; for "unix:path=/x\n" this leaves "unix:path=/x".
            address.erase(address.find_last_not_of("\n") + 1);
            if (std::fgets(line, sizeof line, output))
                pid = std::atoi(line);
        }
        if (output)
            ::pclose(output);
    }
    ~EmptyBus() {
        // Only a daemon whose id was read is stopped. This runs before the members are destroyed,
        // so the daemon ends before its folder is removed.
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }

    std::string address;

private:
    // Holds bus.conf and the daemon's socket, and is removed with the object.
    App::Testing::TemporaryFolder folder;
    pid_t pid = 0;
};

// The Secret Service connection is made once per process, so each unreachable service is tried in
// a process of its own.
TEST_F(CredentialStoreTest, AnUnreachableServiceFailsSoonWithASentenceThatOffersTheKeyFile) {
    // The "threadsafe" style re-executes the test binary for the child and runs only this test
    // there, which is why the bus address is passed through the environment.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child process runs this test again up to the statement: it must use the parent's bus.
    std::unique_ptr<EmptyBus> bus;
    // Only the parent builds the bus. The child inherits the variable set here and reuses that bus
    // rather than starting a daemon of its own.
    if (!std::getenv("TESSARINE_TEST_EMPTY_BUS")) {
        bus = std::make_unique<EmptyBus>();
        ASSERT_FALSE(bus->address.empty()) << "dbus-daemon did not start";
        ::setenv("TESSARINE_TEST_EMPTY_BUS", bus->address.c_str(), 1);
    }
    const std::string emptyBus = std::getenv("TESSARINE_TEST_EMPTY_BUS");
    // A socket path that does not exist, text that is no bus address at all, and a working bus on
    // which no keyring service is present.
    for (const std::string& address :
         {std::string("unix:path=/nonexistent/tessarine-bus"), std::string("not an address"), emptyBus}) {
        SCOPED_TRACE(address);
        // The ten-second limit, checked below, counts the whole child: its start, its failed
        // connection and its exit.
        auto started = std::chrono::steady_clock::now();
        EXPECT_EXIT(
            {
                ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
                try {
                    // A read that returns, even with no value, counts as a failure: it ends with
                    // code 0, which the death test rejects.
                    CredentialStore().Read("Tessarine secret key");
                    std::cerr << "read as no key";
                } catch (const IoError& error) {
                    std::cerr << error.what();
                    // _Exit skips destructors and exit handlers, so the code and the text on
                    // stderr are all the parent sees.
                    std::_Exit(7);
                }
                std::_Exit(0);
            },
            testing::ExitedWithCode(7),
            R"(^The keyring could not be read \(error [0-9]+\)\. No keyring service answered on this computer\. )"
            R"(To keep your key in a file instead, set TESSARINE_HOME to a folder for Tessarine and start it again\.$)");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
    // Only the parent clears the variable. Its bus is destroyed when the test ends, and a later
    // test must not reuse that dead address.
    if (bus)
        ::unsetenv("TESSARINE_TEST_EMPTY_BUS");
}

// A keyring of the test's own on the empty bus, its login collection made with a known password.
void StartKeyring(const std::string& busAddress, const std::filesystem::path& folder) {
    // HOME, XDG_DATA_HOME and XDG_RUNTIME_DIR all point into the folder, so the keyring's files
    // and sockets stay there. The password piped to --unlock creates or unlocks the login
    // collection with "password".
    const std::string command = "cd " + folder.string() + " && env DBUS_SESSION_BUS_ADDRESS='" + busAddress +
                                "' HOME=" + folder.string() + " XDG_DATA_HOME=" + folder.string() +
                                "/data XDG_RUNTIME_DIR=" + folder.string() +
                                " sh -c 'printf password | gnome-keyring-daemon --unlock --components=secrets' "
                                ">/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // The daemon's starter returns before the daemon has taken its name on the bus: a test that
    // asked at once could find no keyring service there.
    const std::string owned = "for i in $(seq 200); do dbus-send --bus='" + busAddress +
                              "' --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                              "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | "
                              "grep -q 'boolean true' && exit 0; sleep 0.05; done; exit 1";
    ASSERT_EQ(std::system(owned.c_str()), 0) << "the keyring never took its name on the bus";
}

TEST_F(CredentialStoreTest, AWriteToALockedKeyringThatStaysLockedSaysSo) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<EmptyBus> bus;
    App::Testing::TemporaryFolder keyringFolder;
    if (!std::getenv("TESSARINE_TEST_KEYRING_BUS")) {
        bus = std::make_unique<EmptyBus>();
        ASSERT_FALSE(bus->address.empty()) << "dbus-daemon did not start";
        StartKeyring(bus->address, keyringFolder.Path());
        ::setenv("TESSARINE_TEST_KEYRING_BUS", bus->address.c_str(), 1);
    }
    const std::string address = std::getenv("TESSARINE_TEST_KEYRING_BUS");
    // No prompter answers on that bus, so the keyring cannot ask for its password.
    const auto writeAfterLocking = [&address] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        try {
            // The first write, made while the login collection is open, must succeed; only the
            // second one meets the lock.
            CredentialStore().Write("Tessarine secret key", "Tessarine", "vimble-secret:kept");
            GError* error = nullptr;
            // The keyring is locked through libsecret directly. The lock call returns the number
            // of objects it locked, which must be 1 for the one collection.
            SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
            SecretCollection* login = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                       SECRET_COLLECTION_NONE, nullptr, &error);
            // A one-element list built in place, holding the login collection.
            GList objects = {login, nullptr, nullptr};
            if (!login || secret_service_lock_sync(service, &objects, nullptr, nullptr, &error) != 1) {
                std::cerr << "could not lock the keyring";
                // Exit code 2 marks a setup failure, apart from the 7 of the expected error and
                // the 0 of a write that went through.
                std::_Exit(2);
            }
            CredentialStore().Write("Tessarine secret key", "Tessarine", "vimble-secret:lost");
            std::cerr << "written";
        } catch (const IoError& error) {
            std::cerr << error.what();
            std::_Exit(7);
        }
        std::_Exit(0);
    };
    EXPECT_EXIT(writeAfterLocking(), testing::ExitedWithCode(7),
                R"(^The keyring is locked, so your key could not be kept\. Unlock it and try again\.$)");
    if (bus)
        ::unsetenv("TESSARINE_TEST_KEYRING_BUS");
}

TEST_F(CredentialStoreTest, AKeyringThatStartsLockedAndIsUnlockedAtItsPromptGivesTheKey) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::unique_ptr<EmptyBus> bus;
    std::unique_ptr<Testing::StandInPrompter> prompter;
    App::Testing::TemporaryFolder keyringFolder;
    if (!std::getenv("TESSARINE_TEST_PROMPT_BUS")) {
        bus = std::make_unique<EmptyBus>();
        ASSERT_FALSE(bus->address.empty()) << "dbus-daemon did not start";
        StartKeyring(bus->address, keyringFolder.Path());
        // The key is kept, then the keyring starts again as after logging in without its password:
        // the login collection is locked until someone types the password at the prompt.
        const std::string environment = "cd " + keyringFolder.Path().string() + " && env DBUS_SESSION_BUS_ADDRESS='" +
                                        bus->address + "' HOME=" + keyringFolder.Path().string() +
                                        " XDG_DATA_HOME=" + keyringFolder.Path().string() +
                                        "/data XDG_RUNTIME_DIR=" + keyringFolder.Path().string() + " ";
        // The item is stored in the schema and under the attributes the store uses. printf %s
        // writes the text with no newline, so the stored secret is exactly that text.
        ASSERT_EQ(std::system((environment + "sh -c 'printf %s vimble-secret:behind-the-lock | secret-tool store "
                                             "--label=\"Tessarine secret key\" xdg:schema app.tessarine.Credential "
                                             "target \"Tessarine secret key\" user Tessarine'")
                                  .c_str()),
                  0);
        // The replacing daemon is started without --unlock, so the login collection stays locked
        // until the prompt is answered with the password set in StartKeyring.
        ASSERT_EQ(std::system((environment + "gnome-keyring-daemon --replace --components=secrets >/dev/null 2>&1")
                                  .c_str()),
                  0);
        prompter = std::make_unique<Testing::StandInPrompter>(bus->address, "password");
        // Waits up to 200 times 10 ms for the prompter to be ready.
        for (int i = 0; i < 200 && !prompter->Ready(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(prompter->Ready());
        ::setenv("TESSARINE_TEST_PROMPT_BUS", bus->address.c_str(), 1);
    }
    const std::string address = std::getenv("TESSARINE_TEST_PROMPT_BUS");
    const auto read = [&address] {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        try {
            std::cerr << CredentialStore().Read("Tessarine secret key").value_or("no key");
        } catch (const IoError& error) {
            std::cerr << error.what();
            std::_Exit(7);
        }
        std::_Exit(0);
    };
    // The secret text on stderr with exit code 0 shows that the read got past the lock.
    EXPECT_EXIT(read(), testing::ExitedWithCode(0), R"(^vimble-secret:behind-the-lock$)");
    if (prompter) {
        // The prompter lives in the parent, so its count can be read here once the child has
        // ended.
        EXPECT_GE(prompter->PasswordsGiven(), 1) << "the key came through the prompt";
    }
    if (bus)
        ::unsetenv("TESSARINE_TEST_PROMPT_BUS");
}

} // namespace
} // namespace Tessarine::Win::Native
