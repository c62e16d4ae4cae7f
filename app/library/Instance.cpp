/*
 * Keeps one running program per home folder and passes file paths from later starts to it. A start
 * first tries to hand its paths over a Unix-domain socket in the home's app folder. Failing that,
 * it tries an exclusive flock on a lock file, whose content says "listening" once the holder's
 * listener is up. HandOffOrLock repeats those two until one succeeds, the wait runs out, or a
 * holder claiming to listen stays out of reach. The holder calls Listen, which binds the socket
 * and starts a thread serving clients from one poll loop, handing each parsed path list to the
 * callback. Stop wakes that thread through a pipe, removes only the socket it bound and clears the
 * mark.
 */
#include "app/library/Instance.h"

#include "app/library/Files.h"
#include "app/library/IoError.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <span>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace Tessarine::Win::App {

namespace {

using Clock = std::chrono::steady_clock;

// A client that never finishes connecting or sending must not hold start-up up for long.
constexpr auto ClientTimeout = std::chrono::seconds(5);
// The pause between rounds of HandOffOrLock.
constexpr auto RetryInterval = std::chrono::milliseconds(50);
// How long a holder that says it listens may stay out of reach before its socket counts as gone: it
// may be between removing its socket and releasing its lock on the way out.
constexpr auto UnreachableGrace = std::chrono::seconds(1);
// The exact content of the lock file while its holder listens; HolderListens compares every byte
// it reads against it.
constexpr std::string_view ListeningMark = "listening\n";
// Pending connections the kernel queues; a connect beyond them waits, bounded by the client's send
// timeout.
constexpr int Backlog = 4;
constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";

// Owns one descriptor, closing it on destruction or on being moved onto; -1 means none. Copying is
// implicitly deleted by the move members.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd = std::exchange(other.fd, -1);
        }
        return *this;
    }
    ~UniqueFd() { Reset(); }

    int Get() const noexcept { return fd; }
    // Hands the descriptor out without closing it, for objects that close it themselves, as
    // InstanceLock and HandOffListener do.
    int Release() noexcept { return std::exchange(fd, -1); }
    explicit operator bool() const noexcept { return fd >= 0; }

private:
    void Reset() noexcept {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
    int fd = -1;
};

[[noreturn]] void ThrowErrno(std::string_view action, const std::filesystem::path& path) {
    throw IoError::FromErrno(action, path, errno);
}

// AddressOf relies on this check: it copies the path into sun_path without checking the length
// again.
std::filesystem::path CheckedSocketPath(const std::filesystem::path& appDir) {
    auto path = Instance::SocketPath(appDir);
    if (path.native().size() > Instance::MaxSocketPathBytes) {
        throw std::invalid_argument("The home folder's path is too long for the hand-off socket (at most " +
                                    std::to_string(Instance::MaxSocketPathBytes) + " bytes): " + path.string());
    }
    return path;
}

sockaddr_un AddressOf(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto& text = socketPath.native();
    // The address was zeroed, so the bytes after the path serve as its terminator.
    std::copy(text.begin(), text.end(), address.sun_path); // length checked by CheckedSocketPath
    return address;
}

bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE that would end the
        // process.
        ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        // A partial send leaves the rest to the next round of the loop.
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

} // namespace

// ---- InstanceLock ----

InstanceLock::InstanceLock(InstanceLock&& other) noexcept
    : appDir(std::move(other.appDir)), fd(std::exchange(other.fd, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd >= 0) {
            ::close(fd);
        }
        appDir = std::move(other.appDir);
        fd = std::exchange(other.fd, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd >= 0) {
        ::close(fd); // closing the last descriptor of the open file releases the flock
    }
}

// Gives none when another process holds the lock and throws on any other failure. O_NOFOLLOW makes
// open fail on a symbolic link instead of opening its target.
std::optional<InstanceLock> InstanceLock::TryTake(const std::filesystem::path& appDir) {
    CreatePrivateFolder(appDir);
    auto lockPath = Instance::LockPath(appDir);
    UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        ThrowErrno("open the lock file", lockPath);
    }
    // With LOCK_NB, EWOULDBLOCK means the lock is held elsewhere; EINTR simply retries.
    while (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return std::nullopt;
        }
        if (errno != EINTR) {
            ThrowErrno("lock", lockPath);
        }
    }
    // Whatever a previous holder said of itself is no longer true.
    while (::ftruncate(fd.Get(), 0) != 0 && errno == EINTR) {
    }
    // From here the InstanceLock owns the descriptor, and closing it releases the lock.
    return InstanceLock(appDir, fd.Release());
}

// Truncating first means a shorter write can never leave old bytes behind; errors are ignored, so
// a failed mark only makes HolderListens answer false.
void InstanceLock::SetListening(bool listening) const noexcept {
    if (fd < 0) {
        return;
    }
    (void)::ftruncate(fd, 0);
    if (listening) {
        (void)::pwrite(fd, ListeningMark.data(), ListeningMark.size(), 0);
    }
}

bool InstanceLock::HolderListens(const std::filesystem::path& appDir) {
    // Reads without locking; a lock file that is absent or cannot be opened counts as not
    // listening.
    UniqueFd fd(::open(Instance::LockPath(appDir).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        return false;
    }
    char text[16] = {};
    ssize_t got = ::pread(fd.Get(), text, sizeof text, 0);
    // Up to 16 bytes are read against a 10-byte mark, so trailing content makes the comparison
    // fail rather than pass.
    return got >= 0 && std::string_view(text, static_cast<size_t>(got)) == ListeningMark;
}

// The duplicate shares the open file description, so the flock stays held until both descriptors
// are closed; the listener keeps it to clear the mark in Stop.
int InstanceLock::DuplicateHandle() const noexcept { return fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1; }

// ---- Instance ----

std::filesystem::path Instance::SocketPath(const std::filesystem::path& appDir) { return appDir / SocketName; }

std::filesystem::path Instance::LockPath(const std::filesystem::path& appDir) { return appDir / LockName; }

// Builds one message or throws, e.g. paths "/a" and "b" with "/home/u" current give
// "open\n/a\n/home/u/b\n".
std::string Instance::Message(const HandOffPaths& paths) {
    std::string message = "open\n";
    for (const auto& path : paths) {
        const auto absolute = std::filesystem::absolute(path);
        const auto& text = absolute.native();
        if (text.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
            throw std::invalid_argument("A file name with a line break cannot be handed to the running Tessarine: " +
                                        path.string());
        }
        message += text;
        message += '\n';
    }
    if (message.size() > HandOffLimits{}.messageBytes) {
        throw std::invalid_argument("Too many files to hand to the running Tessarine at once.");
    }
    return message;
}

// Empty lines are skipped; e.g. "open\n\n/a\nrel\n" gives {"/a"}, "open" alone gives an empty
// list, and any other first line gives none.
std::optional<HandOffPaths> Instance::ParseMessage(std::string_view message) {
    if (message.starts_with(Utf8Bom)) {
        message.remove_prefix(Utf8Bom.size());
    }
    std::vector<std::string_view> lines;
    while (!message.empty()) {
        size_t end = message.find('\n');
        auto line = message.substr(0, end);
        if (!line.empty()) {
            lines.push_back(line);
        }
        message.remove_prefix(end == std::string_view::npos ? message.size() : end + 1);
    }
    if (lines.empty() || lines.front() != "open") {
        return std::nullopt;
    }
    HandOffPaths paths;
    // front is safe here because empty lines were never collected.
    for (auto line : std::span(lines).subspan(1)) {
        // Only a full path names one file whatever the listener's current folder; a zero byte
        // would silently cut the path short.
        if (line.front() == '/' && line.find('\0') == std::string_view::npos) {
            paths.emplace_back(line);
        }
    }
    return paths;
}

// SO_PEERCRED reports the credentials of the connecting process; a short answer counts as unknown.
std::optional<uid_t> Instance::PeerUid(int connectedFd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(connectedFd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials) {
        return std::nullopt;
    }
    return credentials.uid;
}

namespace {

// A connection to the listener; none when nothing answers behind the socket file.
UniqueFd ConnectListener(const std::filesystem::path& socketPath) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return {};
    }
    // A Unix-domain connect waits while the listener's backlog is full; the send timeout bounds it.
    timeval timeout{.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(ClientTimeout).count(), .tv_usec = 0};
    ::setsockopt(fd.Get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    auto address = AddressOf(socketPath);
    int connected;
    do {
        connected = ::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (connected != 0 && errno == EINTR);
    // Any connect failure, such as ECONNREFUSED from a socket file nobody listens behind, gives an
    // empty UniqueFd.
    return connected == 0 ? std::move(fd) : UniqueFd();
}

bool Deliver(UniqueFd fd, std::string_view message) {
    // shutdown(SHUT_WR) sends end of file, the listener's signal that the message is complete and
    // may be parsed.
    return fd && SendAll(fd.Get(), message) && ::shutdown(fd.Get(), SHUT_WR) == 0;
}

std::string NotHandedOver(const std::filesystem::path& path, std::string_view why) {
    return "Could not hand " + path.string() + " to the running Tessarine: " + std::string(why);
}

} // namespace

// False when no socket file exists, nothing answers, or the first message fails, so the caller
// goes on to the lock; true once the first message is delivered.
bool Instance::TryHandOff(const std::filesystem::path& appDir, const HandOffPaths& paths,
                          std::vector<std::string>* refused) {
    auto socketPath = CheckedSocketPath(appDir);
    struct stat info {};
    // lstat only checks that something exists at the path.
    if (::lstat(socketPath.c_str(), &info) != 0) {
        return false;
    }
    // Connected before the message is made: when nobody listens, this start becomes the program and
    // opens the paths itself, whatever they hold.
    UniqueFd first = ConnectListener(socketPath);
    if (!first) {
        return false;
    }
    // Said only once the listener has taken the first message: a start that goes on to try again
    // must not name a path twice.
    std::vector<std::string> notCarried;
    auto refuse = [&](const std::filesystem::path& path, std::string_view why) {
        notCarried.push_back(NotHandedOver(path, why));
    };
    const size_t limit = HandOffLimits{}.messageBytes;
    const std::string_view head = "open\n";
    // Paths are packed into messages of at most limit bytes, each starting with "open\n"; a
    // message is opened for the next path once adding it would pass the limit.
    std::vector<std::pair<std::string, HandOffPaths>> messages{{std::string(head), {}}};
    for (const auto& path : paths) {
        const auto absolute = std::filesystem::absolute(path);
        const auto& text = absolute.native();
        if (text.find_first_of(std::string_view("\n\0", 2)) != std::string::npos) {
            refuse(path, "its name holds a line break.");
            continue;
        }
        // A path that would not fit even in a fresh message, counting "open\n" and its own
        // newline, can never be sent.
        if (head.size() + text.size() + 1 > limit) {
            refuse(path, "its name is too long.");
            continue;
        }
        if (messages.back().first.size() + text.size() + 1 > limit) {
            messages.push_back({std::string(head), {}});
        }
        messages.back().first += text;
        messages.back().first += '\n';
        messages.back().second.push_back(path);
    }
    if (!Deliver(std::move(first), messages.front().first)) {
        return false;
    }
    // Each later message needs its own connection; after the first that fails, every path of it
    // and of all later messages is refused.
    for (size_t i = 1; i < messages.size(); ++i) {
        if (!Deliver(ConnectListener(socketPath), messages[i].first)) {
            // Runs i to the end, so the outer loop stops as well.
            for (; i < messages.size(); ++i) {
                for (const auto& path : messages[i].second) {
                    refuse(path, "it did not answer.");
                }
            }
        }
    }
    // When the first delivery fails the function returned false above, so notCarried is discarded
    // and the caller's list stays untouched.
    if (refused) {
        refused->insert(refused->end(), notCarried.begin(), notCarried.end());
    }
    return true;
}

// Gives none once the paths are handed off, else the lock. Hand-off is tried before the lock in
// every round so that a listener, once up, receives the paths.
std::optional<InstanceLock> Instance::HandOffOrLock(const std::filesystem::path& appDir, const HandOffPaths& paths,
                                                    std::chrono::milliseconds wait,
                                                    std::vector<std::string>* refused) {
    auto deadline = Clock::now() + wait;
    // When the holder was first seen saying it listens without being reachable; none while it does not.
    bool unreachable = false;
    Clock::time_point unreachableSince{};
    for (;;) {
        if (TryHandOff(appDir, paths, refused)) {
            return std::nullopt;
        }
        if (auto lock = InstanceLock::TryTake(appDir)) {
            return lock;
        }
        auto now = Clock::now();
        // The timer starts when the mark is first seen without a reachable socket and resets
        // whenever the mark is absent; with 50 ms rounds, about twenty such rounds end in the
        // error below.
        if (!InstanceLock::HolderListens(appDir)) {
            unreachable = false;
        } else if (!unreachable) {
            unreachable = true;
            unreachableSince = now;
        } else if (now - unreachableSince >= UnreachableGrace) {
            throw std::runtime_error("Tessarine is already running with this home folder, but its hand-off socket " +
                                     SocketPath(appDir).string() +
                                     " is gone, so it cannot be reached. Close that Tessarine and start it again.");
        }
        // Checked after the grace test, so a wait shorter than one second may end here first.
        if (now >= deadline) {
            throw std::runtime_error("Tessarine is already starting with this home folder but does not answer.");
        }
        std::this_thread::sleep_for(RetryInterval);
    }
}

std::unique_ptr<HandOffListener> Instance::Listen(const InstanceLock& lock, HandOffCallback callback,
                                                  HandOffLimits limits) {
    auto socketPath = CheckedSocketPath(lock.AppDir());
    CreatePrivateFolder(lock.AppDir());
    // A socket file left by an earlier holder would make bind fail with EADDRINUSE; none being
    // there is fine.
    if (::unlink(socketPath.c_str()) != 0 && errno != ENOENT) {
        ThrowErrno("remove the old hand-off socket", socketPath);
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) {
        ThrowErrno("make the hand-off socket", socketPath);
    }
    auto address = AddressOf(socketPath);
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ThrowErrno("bind the hand-off socket", socketPath);
    }
    if (::listen(fd.Get(), Backlog) != 0) {
        int error = errno;
        ::unlink(socketPath.c_str());
        errno = error;
        ThrowErrno("listen on the hand-off socket", socketPath);
    }
    if (!limits.trustedUid) {
        // With no uid given, only the listener's own effective user may hand paths over.
        limits.trustedUid = ::geteuid();
    }
    auto listener = std::unique_ptr<HandOffListener>(new HandOffListener(
        std::move(socketPath), fd.Release(), lock.DuplicateHandle(), std::move(callback), limits));
    // Set last, once the socket accepts and the thread runs, so a start that reads the mark can
    // expect to connect.
    lock.SetListening(true);
    return listener;
}

// ---- HandOffListener ----

HandOffListener::HandOffListener(std::filesystem::path socketPath, int listenFd, int lockFd,
                                 HandOffCallback callback, HandOffLimits limits)
    : socketPath(std::move(socketPath)), listenFd(listenFd), lockFd(lockFd), callback(std::move(callback)),
      limits(limits) {
    // Device and inode of the bound file let Stop tell it apart from a socket another start later
    // bound at the same path.
    struct stat info {};
    if (::stat(this->socketPath.c_str(), &info) == 0) {
        boundDevice = info.st_dev;
        boundInode = info.st_ino;
    }
    int stopPipe[2];
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        int error = errno;
        // The thread is not started yet, so Stop only closes the descriptors taken over and
        // removes this listener's socket.
        Stop();
        errno = error;
        ThrowErrno("start listening on", this->socketPath);
    }
    stopRead = stopPipe[0];
    stopWrite = stopPipe[1];
    try {
        // Started only after the stop pipe exists, since Serve polls stopRead from its first
        // round.
        thread = std::thread([this] { Serve(); });
    } catch (...) {
        Stop();
        throw;
    }
    // The kernel keeps at most 15 bytes of a thread's name.
    std::string shortName = std::string(Instance::ListenerThreadName).substr(0, 15);
    ::pthread_setname_np(thread.native_handle(), shortName.c_str());
}

HandOffListener::~HandOffListener() { Stop(); }

// One byte on the pipe wakes Serve's poll and ends it; join then waits for the thread.
void HandOffListener::Stop() noexcept {
    if (thread.joinable()) {
        char wake = 1;
        while (::write(stopWrite, &wake, 1) < 0 && errno == EINTR) {
        }
        thread.join();
    }
    // Another start may have replaced the socket file after all (its owner then knew better); only
    // the file this listener bound is ours to remove.
    struct stat info {};
    if (::lstat(socketPath.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_dev == boundDevice &&
        info.st_ino == boundInode) {
        ::unlink(socketPath.c_str());
    }
    // From here a later start waits for the lock instead of taking the missing socket for a fault.
    if (lockFd >= 0) {
        (void)::ftruncate(lockFd, 0);
    }
    // Closes the listening descriptor, so no further client can connect.
    for (int* fd : {&listenFd, &lockFd, &stopRead, &stopWrite}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void HandOffListener::Serve() {
    struct Connection {
        UniqueFd fd;
        std::string text;
        Clock::time_point deadline;
        Clock::time_point lastHeard;
    };
    // Every client is served from one poll loop with its own deadline, so a client that stalls
    // delays nobody: the next one is accepted and read while it waits.
    std::vector<Connection> connections;
    std::vector<pollfd> polled;
    std::vector<char> buffer(16 * 1024);

    // True when the connection is finished with: its message handed on, or it failed or overran.
    auto read = [&](Connection& connection) {
        for (;;) {
            // Reads at most one byte past the limit, enough to see an overrun without reading it
            // all; e.g. limit 4096 with 4090 held leaves room 7.
            size_t room = limits.messageBytes + 1 - connection.text.size();
            ssize_t got = ::read(connection.fd.Get(), buffer.data(), std::min(buffer.size(), room));
            if (got > 0) {
                connection.text.append(buffer.data(), static_cast<size_t>(got));
                connection.lastHeard = Clock::now();
                // A message over the limit finishes the connection without reaching the callback.
                if (connection.text.size() > limits.messageBytes) {
                    return true;
                }
            } else if (got == 0) {
                // End of file: the sender shut down its side; a message that does not start with
                // "open" is dropped.
                if (auto paths = Instance::ParseMessage(connection.text)) {
                    callback(std::move(*paths));
                }
                return true;
            } else if (errno != EINTR) {
                // EAGAIN means nothing more for now and keeps the connection; any other error
                // finishes it.
                return errno != EAGAIN && errno != EWOULDBLOCK;
            }
        }
    };

    for (;;) {
        polled.clear();
        // Slot 0 is the stop pipe, slot 1 the listener, and slots from 2 follow connections in
        // order; the revents checks below depend on this.
        polled.push_back({.fd = stopRead, .events = POLLIN, .revents = 0});
        polled.push_back({.fd = listenFd, .events = POLLIN, .revents = 0});
        for (const auto& connection : connections) {
            polled.push_back({.fd = connection.fd.Get(), .events = POLLIN, .revents = 0});
        }
        // Without connections poll waits indefinitely; otherwise until the earliest deadline,
        // rounded up so it does not wake just before it and spin.
        int timeoutMs = -1;
        if (!connections.empty()) {
            auto first = std::min_element(connections.begin(), connections.end(),
                                          [](const auto& a, const auto& b) { return a.deadline < b.deadline; });
            auto left = std::chrono::ceil<std::chrono::milliseconds>(first->deadline - Clock::now());
            timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        }
        if (::poll(polled.data(), polled.size(), timeoutMs) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Any event on the stop pipe, hang-up included, ends serving; each connection closes with
        // its UniqueFd.
        if (polled[0].revents != 0) {
            return;
        }

        // Read what arrived; a finished message is handed on, a bad or late one dropped unread.
        std::vector<bool> done(connections.size(), false);
        for (size_t i = 0; i < connections.size(); ++i) {
            if (polled[i + 2].revents != 0) {
                done[i] = read(connections[i]);
            }
        }
        auto now = Clock::now();
        for (size_t i = connections.size(); i-- > 0;) {
            // A connection past its deadline is dropped with whatever it sent unparsed.
            if (done[i] || connections[i].deadline <= now) {
                connections.erase(connections.begin() + static_cast<ptrdiff_t>(i));
            }
        }

        if (polled[1].revents == 0) {
            continue;
        }
        // Everyone waiting is taken in, a few at a time so that a crowd cannot push out a newcomer
        // before its message, which usually came with it, has been read.
        const size_t batch = std::max<size_t>(1, limits.openConnections / 2);
        for (size_t taken = 0; taken < batch; ++taken) {
            UniqueFd client(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (!client) {
                // These errors mean the listening descriptor itself is unusable; others, such as
                // EAGAIN for an empty queue, end only this batch.
                if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) {
                    return;
                }
                break;
            }
            // The socket's folder already keeps others out; the peer's uid says so for certain.
            if (Instance::PeerUid(client.Get()) != limits.trustedUid) {
                continue;
            }
            Connection connection{std::move(client), {}, now + limits.connectionTime, now};
            // Read straight away, as the message usually arrives with the connection; a finished
            // one never takes a slot.
            if (read(connection)) {
                continue;
            }
            // At capacity, the connection heard from least recently is closed to make room; the
            // capacity is at least one.
            if (connections.size() >= std::max<size_t>(1, limits.openConnections)) {
                auto quietest = std::min_element(connections.begin(), connections.end(), [](const auto& a, const auto& b) {
                    return a.lastHeard < b.lastHeard;
                });
                connections.erase(quietest);
            }
            connections.push_back(std::move(connection));
        }
    }
}

} // namespace Tessarine::Win::App
