#pragma once
// One running program per home folder. The instance that runs holds a lock file in the home's app
// folder and listens on a Unix-domain socket beside it; a later start hands its file arguments to
// that socket and ends. The lock is what makes this safe: two starts at the same moment cannot both
// become the instance, and only the lock's holder may replace a socket file a crash left behind.

#include "app/library/Home.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace Tessarine::Win::App {

using HandOffPaths = std::vector<std::filesystem::path>;
// Called on the listener thread with the paths of one hand-off, in the order they were sent. It must
// not throw: an exception escaping a thread ends the process.
using HandOffCallback = std::function<void(HandOffPaths)>;

// Held for as long as this process is the home's running instance. The kernel drops the lock when
// the process ends in any way, so a crash never leaves a home locked.
class InstanceLock {
public:
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Creates the app folder (0700) if needed and takes the lock; none when another process holds it.
    // Throws IoError when the folder or the lock file cannot be made.
    static std::optional<InstanceLock> TryTake(const std::filesystem::path& appDir);

    const std::filesystem::path& AppDir() const noexcept { return appDir; }

    // Whether the holder serves hand-offs, written into the lock file for later starts to read: a
    // holder that listens but whose socket cannot be reached is not one that is still starting.
    void SetListening(bool listening) const noexcept;
    // What the lock file says of its holder; only meaningful while another process holds the lock.
    static bool HolderListens(const std::filesystem::path& appDir);
    // Another handle on the lock file, for a listener that must say when it stops.
    int DuplicateHandle() const noexcept;

private:
    InstanceLock(std::filesystem::path appDir, int fd) : appDir(std::move(appDir)), fd(fd) {}

    std::filesystem::path appDir;
    int fd = -1;
};

// What the listener allows one connection; the defaults are the program's.
struct HandOffLimits {
    std::chrono::milliseconds connectionTime{5000}; // from accept to the client's end of text
    size_t messageBytes = 1 << 20;
    // Read at once; when all are taken, a newcomer takes the place of the one quiet the longest, so
    // connections that send nothing cannot keep a real hand-off out.
    size_t openConnections = 16;
    std::optional<uid_t> trustedUid = std::nullopt; // none: this process's effective uid
};

// The running instance's listener. Disposing it stops and joins its thread, and removes the socket
// file when that file is still the one it bound.
class HandOffListener {
public:
    HandOffListener(const HandOffListener&) = delete;
    HandOffListener& operator=(const HandOffListener&) = delete;
    ~HandOffListener();

private:
    friend class Instance;
    HandOffListener(std::filesystem::path socketPath, int listenFd, int lockFd, HandOffCallback callback,
                    HandOffLimits limits);
    void Serve();
    void Stop() noexcept;

    std::filesystem::path socketPath;
    int listenFd;
    int lockFd;
    int stopRead = -1;
    int stopWrite = -1;
    dev_t boundDevice = 0;
    ino_t boundInode = 0;
    HandOffCallback callback;
    HandOffLimits limits;
    std::thread thread;
};

class Instance {
public:
    static constexpr const char* SocketName = "running.sock";
    static constexpr const char* LockName = "running.lock";
    static constexpr const char* ListenerThreadName = "Tessarine hand-off";
    // A Unix-domain socket address holds 108 bytes, the terminating zero among them.
    static constexpr size_t MaxSocketPathBytes = 107;

    static std::filesystem::path SocketPath(const Home& home) { return SocketPath(home.AppDir()); }
    static std::filesystem::path SocketPath(const std::filesystem::path& appDir);
    static std::filesystem::path LockPath(const std::filesystem::path& appDir);

    // Sends "open" and the paths (made absolute) to the instance listening on this home. True when a
    // listener took the first message; false when there is no socket file or nothing answers behind
    // it. The message is made only once a listener has answered; paths too many for one message go
    // in further messages. A path that no message can carry (a line feed or a zero byte in it) is
    // left out, and so are the paths of a later message the listener did not take: each gets a
    // sentence in `refused` when it is given. Throws std::invalid_argument when the socket path is
    // too long.
    static bool TryHandOff(const Home& home, const HandOffPaths& paths, std::vector<std::string>* refused = nullptr) {
        return TryHandOff(home.AppDir(), paths, refused);
    }
    static bool TryHandOff(const std::filesystem::path& appDir, const HandOffPaths& paths,
                           std::vector<std::string>* refused = nullptr);

    // Start-up's one call: either hands the paths to the home's running instance (none) or makes
    // this process that instance (its lock). While another process holds the lock but does not
    // answer yet (it is still starting), both are retried until `wait` has passed; then
    // std::runtime_error says so. A holder that says it listens but cannot be reached for a while
    // (its socket file was deleted) is std::runtime_error at once, saying what to do. An instance
    // that dies meanwhile releases its lock, and this process takes over. `refused` as for
    // TryHandOff.
    static std::optional<InstanceLock> HandOffOrLock(const std::filesystem::path& appDir, const HandOffPaths& paths,
                                                     std::chrono::milliseconds wait = std::chrono::seconds(30),
                                                     std::vector<std::string>* refused = nullptr);
    static std::optional<InstanceLock> HandOffOrLock(const Home& home, const HandOffPaths& paths,
                                                     std::vector<std::string>* refused = nullptr) {
        return HandOffOrLock(home.AppDir(), paths, std::chrono::seconds(30), refused);
    }

    // Replaces whatever lies at the socket path (the lock proves no other instance serves this home),
    // binds and listens, and starts the listener thread. Throws std::invalid_argument for a socket
    // path that is too long and IoError when the socket cannot be made.
    static std::unique_ptr<HandOffListener> Listen(const InstanceLock& lock, HandOffCallback callback,
                                                   HandOffLimits limits = {});

    // The hand-off message: "open", then one path per line, every line ended by a line feed. Throws
    // std::invalid_argument for a path the message cannot carry and for a message larger than a
    // listener reads.
    static std::string Message(const HandOffPaths& paths);
    // The paths of a message whose first line is exactly "open", with a UTF-8 byte-order mark
    // skipped; none for any other message. Empty lines and lines that are not absolute paths are
    // dropped. A carriage return is part of its line, so "open\r" does not open anything.
    static std::optional<HandOffPaths> ParseMessage(std::string_view message);

    // The uid of the process at the other end of a connected Unix-domain socket; none when the
    // kernel does not say.
    static std::optional<uid_t> PeerUid(int connectedFd);
};

} // namespace Tessarine::Win::App
