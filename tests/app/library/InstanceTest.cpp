/*
 * Tests the single-instance machinery. A lock in the home's app folder decides which start becomes
 * the program, and other starts hand their paths to it over a Unix socket in that folder. The
 * message is "open" followed by one absolute path per line. Received gathers what the listener
 * hands on, guarded by a mutex and condition variable so tests can wait for it. RawClient talks to
 * the socket directly to send malformed or slow traffic. Several tests fork real processes,
 * because a lock held by a process ends only when that process dies. Other tests check the
 * listener's limits on peer uid, message size, connection time and socket path length.
 */
#include "app/library/Instance.h"

#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"
#include "support/SocketCrowd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace Tessarine::Win::App;
using Tessarine::Win::App::Testing::MemorySecretStore;
using Tessarine::Win::App::Testing::TemporaryFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Collects hand-offs from the listener thread.
class Received {
public:
    // The callback runs on the listener thread. It appends under the mutex and wakes every waiter.
    HandOffCallback Callback() {
        return [this](HandOffPaths paths) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(paths));
            changed.notify_all();
        };
    }
    // Returns false if fewer than count messages came within the timeout. The predicate form
    // returns at once when enough are already there and ignores spurious wakeups.
    bool WaitFor(size_t count, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return messages.size() >= count; });
    }
    // Returns a copy, so callers can index into it while the listener keeps appending.
    std::vector<HandOffPaths> Messages() {
        std::lock_guard lock(mutex);
        return messages;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HandOffPaths> messages;
};

// A client that speaks to the socket directly, to behave worse than TryHandOff ever would.
class RawClient {
public:
    // At most sizeof sun_path minus one bytes of the path are copied, so the last byte stays zero
    // from the value-initialised address. A failed socket call is caught before connect is tried,
    // by short-circuit.
    explicit RawClient(const fs::path& socketPath) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        socketPath.native().copy(address.sun_path, sizeof address.sun_path - 1);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("connect failed");
        }
    }
    ~RawClient() { ::close(fd); }

    // False once the listener has closed its end.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL makes a closed peer show as a failed send instead of a SIGPIPE that
            // would end the test process. The loop also covers partial sends.
            ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }
    // Shutting down the write side gives the listener end-of-file, which is how it knows the
    // message is complete.
    void EndText() { ::shutdown(fd, SHUT_WR); }

    // True when the listener closed the connection within the timeout; false when it still holds it.
    bool ClosedByListener(std::chrono::milliseconds timeout) {
        pollfd polled{.fd = fd, .events = POLLIN, .revents = 0};
        // A closed connection polls as readable, so a timeout means the listener still holds it. A
        // zero timeout checks only the present state.
        if (::poll(&polled, 1, static_cast<int>(timeout.count())) <= 0) {
            return false;
        }
        char byte;
        // recv returns 0 at end-of-file or below 0 on error, and either means closed. A byte of
        // data means the connection is still open.
        return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
    }

private:
    int fd = -1;
};

// Polls every 20 ms and checks the condition at least once, so a condition already true returns
// true at once.
template <typename Condition> bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = 10s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Throws instead of returning empty, so tests can use the lock straight away.
InstanceLock TakeLock(const fs::path& appDir) {
    auto lock = InstanceLock::TryTake(appDir);
    if (!lock) {
        throw std::runtime_error("the lock is held");
    }
    return std::move(*lock);
}

bool IsSocket(const fs::path& path, ino_t* inode = nullptr) {
    struct stat info {};
    // lstat does not follow a symbolic link, so only a real socket file at the path counts.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return false;
    }
    // The inode lets a test tell apart two sockets created one after the other at the same path.
    if (inode) {
        *inode = info.st_ino;
    }
    return true;
}

} // namespace

// The cases show the rules: the first non-empty line must be exactly "open", and only lines
// starting with "/" are passed on. A first line that is not "open" refuses the whole message.
TEST(InstanceMessage, ParsesOnlyOpenMessagesOfFullPaths) {
    struct Case {
        const char* rule;
        std::string message;
        std::optional<HandOffPaths> expected;
    };
    // The zero-byte case gives its length, 14, explicitly, so the literal is not cut at the zero.
    // That is 5 for "open\n", 6 for "/a\0/b\n" and 3 for "/c\n". The whole line holding the zero
    // is dropped. In the CR LF case the first line is "open\r", which is not "open".
    const Case cases[] = {
        {"paths follow open in order", "open\n/a/one.vimble\n/b/two.vimble\n",
         HandOffPaths{"/a/one.vimble", "/b/two.vimble"}},
        {"open alone brings the window forward", "open\n", HandOffPaths{}},
        {"the last line needs no line feed", "open\n/a", HandOffPaths{"/a"}},
        {"empty lines are dropped", "\n\nopen\n\n/a\n\n\n/b\n", HandOffPaths{"/a", "/b"}},
        {"a byte-order mark is skipped", "\xEF\xBB\xBFopen\n/a\n", HandOffPaths{"/a"}},
        {"relative paths are not passed on", "open\nrelative/a\n../b\n/c\n", HandOffPaths{"/c"}},
        {"a zero byte would cut a path short", std::string("open\n/a\0/b\n/c\n", 14), HandOffPaths{"/c"}},
        {"spaces belong to the path", "open\n/with space/x \n", HandOffPaths{"/with space/x "}},
        {"CR LF lines are not open", "open\r\n/a\r\n", std::nullopt},
        {"another first word is ignored", "close\n/a\n", std::nullopt},
        {"open must match exactly", "OPEN\n/a\n", std::nullopt},
        {"nothing sent", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Instance::ParseMessage(c.message), c.expected) << c.rule;
    }
}

// Message makes relative paths absolute against the current folder and throws for a path holding a
// line break. It also throws for 20,000 lines of 102 bytes each, about 2 MB in all.
TEST(InstanceMessage, CarriesAbsolutePathsAndRefusesLineBreaks) {
    EXPECT_EQ(Instance::Message({"/a b/ü.vimble", "/c"}), "open\n/a b/ü.vimble\n/c\n");
    EXPECT_EQ(Instance::Message({"x.vimble"}), "open\n" + (fs::current_path() / "x.vimble").string() + "\n");
    EXPECT_THROW(Instance::Message({"/a\n/etc/passwd"}), std::invalid_argument);
    EXPECT_THROW(Instance::Message({HandOffPaths(20000, fs::path("/" + std::string(100, 'a')))}),
                 std::invalid_argument);
}

// With nothing listening, TryHandOff reports false and does not create the app folder on its way.
TEST(InstanceHandOff, WithoutSocketFileThereIsNoInstance) {
    TemporaryFolder home;
    EXPECT_FALSE(Instance::TryHandOff(home.Path() / "app", {"/a"}));
    EXPECT_FALSE(fs::exists(home.Path() / "app"));
}

// The empty list counts as a hand-off too. Each hand-off is awaited before the next, so message i
// must equal case i.
TEST(InstanceHandOff, ListenerReceivesThePathsInOrder) {
    const HandOffPaths cases[] = {
        {"/home/someone/one.vimble", "/home/someone/two.vimble"},
        {},
        {"/folder with spaces/disk #3.vimble", "/ñame/ü.zip", "/x"},
    };
    TemporaryFolder folder;
    // The home variable is an absolute path, so the user home and current folder given here are
    // not used.
    Home home(std::make_shared<MemorySecretStore>(), HomeEnvironment{folder.Path().string(), "/nowhere", "/nowhere"});
    auto lock = Instance::HandOffOrLock(home, {});
    ASSERT_TRUE(lock) << "nothing runs on this home yet";
    Received received;
    auto listener = Instance::Listen(*lock, received.Callback());
    EXPECT_EQ(fs::status(home.AppDir()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_socket(Instance::SocketPath(home)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        ASSERT_TRUE(Instance::TryHandOff(home, cases[i]));
        ASSERT_TRUE(received.WaitFor(i + 1));
        EXPECT_EQ(received.Messages()[i], cases[i]);
    }
}

// A child process takes the lock, listens, and is then killed with SIGKILL, so no destructor runs
// and its socket file stays. The stale file must refuse a hand-off, and a new holder must be able
// to listen in its place.
TEST(InstanceHandOff, ASocketLeftByAKilledInstanceIsReplaced) {
    TemporaryFolder home;
    auto appDir = home.Path() / "app";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // Runs only in the child, which sits in pause until it is killed.
    if (child == 0) {
        auto lock = InstanceLock::TryTake(appDir);
        auto listener = Instance::Listen(*lock, [](HandOffPaths) {});
        char byte = 1;
        (void)::write(ready[1], &byte, 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(ready[1]);
    char byte;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    auto socketPath = Instance::SocketPath(appDir);
    ASSERT_TRUE(IsSocket(socketPath)) << "a killed process leaves its socket file";
    EXPECT_FALSE(Instance::TryHandOff(appDir, {"/lost"}));

    auto lock = InstanceLock::TryTake(appDir);
    ASSERT_TRUE(lock) << "the kernel released the killed instance's lock";
    Received received;
    auto listener = Instance::Listen(*lock, received.Callback());
    ASSERT_TRUE(Instance::TryHandOff(appDir, {"/found"}));
    ASSERT_TRUE(received.WaitFor(1));
    EXPECT_EQ(received.Messages(), std::vector<HandOffPaths>{{"/found"}});
}

// Six processes start together on one home. Exactly one must take the lock; the other five must
// hand off, retrying within their 20 s until the winner listens after its 300 ms delay. The winner
// exits with 100 plus the messages it heard, a start that handed off exits 0, and 1 marks an
// exception.
TEST(InstanceHandOff, StartsRacingForOneHomeLeaveOneInstance) {
    constexpr int Starts = 6;
    constexpr int InstanceCode = 100;
    TemporaryFolder home;
    auto appDir = home.Path() / "app";
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < Starts; ++i) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(gate[1]);
            char byte;
            (void)::read(gate[0], &byte, 1); // every start waits here until the gate opens
            int code = 1;
            try {
                auto lock = Instance::HandOffOrLock(appDir, {"/start/" + std::to_string(i)}, 20s);
                if (lock) {
                    std::this_thread::sleep_for(300ms); // the library and the window take a while
                    Received received;
                    auto listener = Instance::Listen(*lock, received.Callback());
                    received.WaitFor(Starts - 1, 20s);
                    code = InstanceCode + static_cast<int>(received.Messages().size());
                } else {
                    code = 0;
                }
            } catch (...) {
            }
            ::_exit(code);
        }
        children.push_back(child);
    }
    ::close(gate[0]);
    ::close(gate[1]);

    std::vector<int> codes;
    for (pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal is recorded as -1, which cannot match any expected code.
        codes.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    // Sorted because which child wins the lock is not fixed. Expected is five zeros and then 105.
    std::sort(codes.begin(), codes.end());
    std::vector<int> expected(Starts - 1, 0);
    expected.push_back(InstanceCode + Starts - 1);
    EXPECT_EQ(codes, expected) << "one instance that heard from every other start, which all handed off";
}

// With no listener, the start takes the lock and opens its own arguments, so paths no message
// could carry are not reported. Here that means 3,000 lines of 402 bytes, about 1.2 MB, plus a
// name with a line break.
TEST(InstanceHandOff, NamesNoMessageCanCarryDoNotStopAStartThatNobodyListensTo) {
    TemporaryFolder home;
    const fs::path longName = "/" + std::string(400, 'n');
    HandOffPaths paths(3000, longName);
    paths.push_back("/with\nline break.vimble");
    std::vector<std::string> refused;
    auto lock = Instance::HandOffOrLock(home.Path() / "app", paths, 5s, &refused);
    EXPECT_TRUE(lock) << "this start becomes the program and opens its own arguments";
    EXPECT_TRUE(refused.empty());
}

// Against a running listener, a name with a line break is refused and reported. All other paths
// arrive in order, split over as many messages as needed, since each path here is about 510 bytes,
// roughly 1.3 MB in all.
TEST(InstanceHandOff, AListenerGetsEveryPathItCanCarryAndEachOtherIsNamed) {
    TemporaryFolder home;
    auto appDir = home.Path() / "app";
    auto lock = TakeLock(appDir);
    Received received;
    auto listener = Instance::Listen(lock, received.Callback());

    // More than one message can hold, with a name no message can carry among them.
    HandOffPaths paths{"/first.vimble", "/with\nline break.vimble"};
    for (int i = 0; i < 2500; ++i) {
        paths.push_back("/" + std::string(500, 'd') + "/" + std::to_string(i) + ".vimble");
    }
    paths.push_back("/last.vimble");
    std::vector<std::string> refused;
    EXPECT_FALSE(Instance::HandOffOrLock(appDir, paths, 5s, &refused));

    EXPECT_EQ(refused, std::vector<std::string>{"Could not hand /with\nline break.vimble to the running Tessarine: its "
                                                "name holds a line break."});
    HandOffPaths expected = paths;
    // The refused name is at index 1, so expected is every path except that one.
    expected.erase(expected.begin() + 1);
    HandOffPaths carried;
    ASSERT_TRUE(received.WaitFor(2));
    // There may be more than two messages, so the test keeps gathering until as many paths arrived
    // as were sent.
    EXPECT_TRUE(WaitUntil([&] {
        carried.clear();
        for (const auto& message : received.Messages()) {
            carried.insert(carried.end(), message.begin(), message.end());
        }
        return carried.size() >= expected.size();
    }));
    EXPECT_EQ(carried, expected) << "every path, in order, over as many messages as it takes";
}

// Connections that hold the socket without sending must not stop a real hand-off. The crowd gets
// the case's counts of idle and reconnecting clients, and the 300 ms pause lets it connect first.
TEST(InstanceListener, ConnectionsThatSendNothingDoNotKeepAHandOffOut) {
    struct Case {
        const char* rule;
        int idle;
        int reconnecting;
    };
    const Case cases[] = {
        {"200 connections that stay open and send nothing", 200, 0},
        {"20 clients reconnecting in a loop", 0, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        TemporaryFolder home;
        auto appDir = home.Path() / "app";
        auto lock = TakeLock(appDir);
        Received received;
        // Long enough that no crowding connection runs out of time while the hand-off is tried.
        auto listener = Instance::Listen(lock, received.Callback(), {.connectionTime = 120s});
        Tessarine::Testing::SocketCrowd crowd(Instance::SocketPath(appDir), c.idle, c.reconnecting);
        std::this_thread::sleep_for(300ms);
        bool handedOff = false;
        try {
            // No lock returned means this start handed off.
            handedOff = !Instance::HandOffOrLock(appDir, {"/quick.vimble"}, 15s);
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        EXPECT_TRUE(handedOff);
        ASSERT_TRUE(received.WaitFor(1, 15s));
        EXPECT_EQ(received.Messages().front(), HandOffPaths{"/quick.vimble"});
    }
}

// Three states in which the lock is held but no hand-off succeeds, each told by its error text.
// Only a deleted socket of a live listener gets the "gone" text with the socket path. A holder
// that has not listened yet and one whose listener was destroyed both get the "starting" text.
TEST(InstanceHandOff, ARunningInstanceWhoseSocketIsGoneIsToldApartFromOneStarting) {
    const std::string starting = "Tessarine is already starting with this home folder but does not answer.";
    struct Case {
        const char* rule;
        bool listened;
        bool stopped;
        bool gone;
    };
    const Case cases[] = {
        {"the socket of a running instance was deleted", true, false, true},
        {"the holder has not listened yet", false, false, false},
        {"the holder stopped listening on its way out", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        TemporaryFolder home;
        auto appDir = home.Path() / "app";
        auto lock = TakeLock(appDir);
        std::unique_ptr<HandOffListener> listener;
        if (c.listened) {
            listener = Instance::Listen(lock, [](HandOffPaths) {});
            if (c.stopped) {
                listener.reset();
            } else {
                ASSERT_EQ(::unlink(Instance::SocketPath(appDir).c_str()), 0);
            }
        }
        std::string said;
        // If nothing is thrown, said stays empty and matches neither expected text.
        try {
            Instance::HandOffOrLock(appDir, {"/a.vimble"}, 3s);
        } catch (const std::runtime_error& error) {
            said = error.what();
        }
        const std::string gone = "Tessarine is already running with this home folder, but its hand-off socket " +
                                 Instance::SocketPath(appDir).string() +
                                 " is gone, so it cannot be reached. Close that Tessarine and start it again.";
        EXPECT_EQ(said, c.gone ? gone : starting);
    }
}

// Leaving the scope releases the lock, so it can be taken again at once.
TEST(InstanceLock, IsExclusiveUntilReleased) {
    TemporaryFolder home;
    auto appDir = home.Path() / "app";
    {
        auto first = TakeLock(appDir);
        EXPECT_FALSE(InstanceLock::TryTake(appDir));
        EXPECT_THROW(Instance::HandOffOrLock(appDir, {}, 200ms), std::runtime_error)
            << "a holder that never answers is not waited for forever";
    }
    EXPECT_TRUE(InstanceLock::TryTake(appDir));
}

// PeerUid on a socket pair inside this process must give the process's own effective uid. A
// trusted uid of geteuid plus one makes every peer foreign.
TEST(InstanceListener, AcceptsOnlyPeersOfTheTrustedUid) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(Instance::PeerUid(pair[0]), ::geteuid());
    ::close(pair[0]);
    ::close(pair[1]);

    struct Case {
        const char* rule;
        uid_t trusted;
        bool kept;
    };
    const Case cases[] = {
        {"a peer of the same uid is read", ::geteuid(), true},
        {"a peer of another uid is dropped at once", ::geteuid() + 1, false},
    };
    for (const auto& c : cases) {
        TemporaryFolder home;
        auto lock = TakeLock(home.Path() / "app");
        Received received;
        auto listener = Instance::Listen(lock, received.Callback(), {.trustedUid = c.trusted});
        RawClient client(Instance::SocketPath(lock.AppDir()));
        // A dropped peer may find the connection closed before its message is even out.
        const bool sent = client.Send("open\n/a\n");
        ASSERT_TRUE(sent || !c.kept) << c.rule;
        // A kept peer's connection stays open while the listener waits for the end of its text, so
        // it is not closed within 300 ms. A dropped peer is closed within 5 s. A failed send
        // already counts as dropped.
        EXPECT_EQ(!sent || client.ClosedByListener(c.kept ? 300ms : 5000ms), !c.kept) << c.rule;
        client.EndText();
        // A dropped peer is given only 200 ms, since nothing should ever arrive from it.
        EXPECT_EQ(received.WaitFor(1, c.kept ? 5000ms : 200ms), c.kept) << c.rule;
    }
}

// A message exactly at the limit is handed on, and one byte more is dropped whole.
TEST(InstanceListener, BoundsTheMessageSize) {
    struct Case {
        const char* rule;
        size_t limit;
        size_t size;
        bool delivered;
    };
    constexpr size_t MiB = 1 << 20;
    const Case cases[] = {
        {"a message at the limit is read", 64, 64, true},
        {"one byte more is dropped", 64, 65, false},
        {"the program's limit is one mebibyte", MiB, MiB, true},
        {"beyond it nothing is read", MiB, MiB + 1, false},
    };
    for (const auto& c : cases) {
        TemporaryFolder home;
        auto lock = TakeLock(home.Path() / "app");
        Received received;
        auto listener = Instance::Listen(lock, received.Callback(), {.messageBytes = c.limit});
        // The size is 6 bytes for "open\n/", then size minus 7 letters, then one line feed. For a
        // limit of 64 that is 6 + 57 + 1.
        std::string message = "open\n/" + std::string(c.size - 7, 'a') + "\n";
        ASSERT_EQ(message.size(), c.size);
        RawClient client(Instance::SocketPath(lock.AppDir()));
        client.Send(message);
        client.EndText();
        // The listener hands a message on before it closes the connection.
        ASSERT_TRUE(client.ClosedByListener(5s)) << c.rule;
        EXPECT_EQ(received.Messages().size(), c.delivered ? 1u : 0u) << c.rule;
    }
}

// A client that sends but never ends its text must not delay another hand-off. It is closed once
// its connection time of 1.5 s runs out, and its unfinished message is dropped.
TEST(InstanceListener, AStalledClientHoldsUpNobodyAndIsCutOff) {
    TemporaryFolder home;
    auto lock = TakeLock(home.Path() / "app");
    Received received;
    auto listener = Instance::Listen(lock, received.Callback(), {.connectionTime = 1500ms});
    auto socketPath = Instance::SocketPath(lock.AppDir());

    RawClient stalled(socketPath);
    ASSERT_TRUE(stalled.Send("open\n/stalled\n")); // and never ends its text
    ASSERT_TRUE(Instance::TryHandOff(lock.AppDir(), {"/quick"}));
    // The quick message must arrive within 1 s, before the stalled connection's time is up.
    ASSERT_TRUE(received.WaitFor(1, 1000ms));
    EXPECT_FALSE(stalled.ClosedByListener(0ms)) << "the quick client was served while the stalled one waited";

    EXPECT_TRUE(stalled.ClosedByListener(5s));
    EXPECT_EQ(received.Messages(), std::vector<HandOffPaths>{{"/quick"}}) << "the unfinished message is dropped";
}

// The connection time bounds the whole connection, not the gap between bytes. A byte every 50 ms
// or so must still be cut off once 500 ms have passed. The loop stops after 5 s, or as soon as a
// send fails or the listener closes.
TEST(InstanceListener, ATricklingClientIsCutOffAtItsDeadline) {
    TemporaryFolder home;
    auto lock = TakeLock(home.Path() / "app");
    Received received;
    auto listener = Instance::Listen(lock, received.Callback(), {.connectionTime = 500ms});
    RawClient trickling(Instance::SocketPath(lock.AppDir()));
    auto start = std::chrono::steady_clock::now();
    bool cut = false;
    while (!cut && std::chrono::steady_clock::now() - start < 5s) {
        cut = !trickling.Send("a") || trickling.ClosedByListener(50ms);
    }
    EXPECT_TRUE(cut) << "a client that keeps sending a byte at a time is not read forever";
    EXPECT_TRUE(received.Messages().empty());
}

// A destroyed listener removes the socket file only if it is still its own. Another socket bound
// at the same path, with a different inode, must be left in place.
TEST(InstanceListener, RemovesItsSocketFileOnlyWhileItIsStillItsOwn) {
    for (bool replaced : {false, true}) {
        TemporaryFolder home;
        auto lock = TakeLock(home.Path() / "app");
        auto socketPath = Instance::SocketPath(lock.AppDir());
        auto listener = Instance::Listen(lock, [](HandOffPaths) {});
        int other = -1;
        ino_t otherInode = 0;
        if (replaced) {
            ASSERT_EQ(::unlink(socketPath.c_str()), 0);
            other = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            socketPath.native().copy(address.sun_path, sizeof address.sun_path - 1);
            // Binding at the freed path creates a new socket file with its own inode.
            ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ASSERT_TRUE(IsSocket(socketPath, &otherInode));
        }
        listener.reset();
        ino_t inode = 0;
        EXPECT_EQ(IsSocket(socketPath, &inode), replaced);
        if (replaced) {
            EXPECT_EQ(inode, otherInode) << "another socket at the path is left alone";
            ::close(other);
        } else {
            // With the file removed, a hand-off finds no socket and reports false.
            EXPECT_FALSE(Instance::TryHandOff(lock.AppDir(), {}));
        }
    }
}

// sun_path holds 108 bytes including the ending zero, so a path of 107 bytes is the longest that
// fits. The app folder's name is padded with 'h' to reach the exact length.
TEST(InstanceHandOff, TheSocketPathFitsA107ByteAddress) {
    for (size_t length : {size_t{107}, size_t{108}}) {
        TemporaryFolder home;
        // The two 1s count the separator before the app folder's name and the one before the
        // socket name.
        const size_t fixed = home.Path().native().size() + 1 + 1 + std::string_view(Instance::SocketName).size();
        ASSERT_LT(fixed, length);
        auto appDir = home.Path() / std::string(length - fixed, 'h');
        ASSERT_EQ(Instance::SocketPath(appDir).native().size(), length);
        auto lock = TakeLock(appDir);
        // A 107-byte path must work end to end. At 108 bytes both connecting and listening throw
        // invalid_argument, even while the lock is held.
        if (length <= Instance::MaxSocketPathBytes) {
            Received received;
            auto listener = Instance::Listen(lock, received.Callback());
            EXPECT_TRUE(Instance::TryHandOff(appDir, {"/a"}));
            EXPECT_TRUE(received.WaitFor(1));
        } else {
            EXPECT_THROW(Instance::TryHandOff(appDir, {"/a"}), std::invalid_argument);
            EXPECT_THROW(Instance::Listen(lock, [](HandOffPaths) {}), std::invalid_argument);
        }
    }
}
