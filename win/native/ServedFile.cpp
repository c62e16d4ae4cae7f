#include "win/native/ServedFile.h"

#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "app/library/Library.h"

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessarine::Win::Native {

namespace {

// What a program may read of a file only to learn what it is: GIO reads its first 4 KiB, and the
// magic rules of the shared MIME database look no further than a few tens of KiB into a file.
constexpr size_t LookBytes = 64 * 1024;

constexpr fuse_ino_t FolderInode = FUSE_ROOT_ID;
constexpr fuse_ino_t FileInode = 2;
// Looked up again at every use: the file may go away (a program that moved it elsewhere).
constexpr double NoCaching = 0;

// An event file descriptor, closed with its owner.
struct EventFd {
    EventFd() : fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~EventFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    void Raise() const {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
    int fd;
};

} // namespace

class ServedFile::Server {
public:
    // The file's and its folder's attributes as they lie beneath: what a program that copies the
    // file keeps of it is what the user would have found on a plain file.
    Server(std::vector<uint8_t> bytes, std::string name, const struct stat& file, const struct stat& folder)
        : bytes(std::move(bytes)), name(std::move(name)), file(file), folder(folder) {}

    ~Server() {
        if (thread.joinable()) {
            stop.Raise();
            thread.join();
        }
        if (session != nullptr) {
            if (mounted) {
                fuse_session_unmount(session);
            }
            fuse_session_destroy(session);
        }
    }

    bool Mount(const std::filesystem::path& folder) {
        if (stop.fd < 0 || taken.fd < 0) {
            return false;
        }
        // No auto_unmount: its helper would stay for as long as this program runs, one per drag,
        // and fails to unmount a folder of a user's own anyway. A mount left by a program that
        // died is cleared away at the next start (TemporaryExport::RemoveLeftovers).
        const char* arguments[] = {"tessarine", "-o", "fsname=tessarine,subtype=tessarine"};
        fuse_args args = FUSE_ARGS_INIT(3, const_cast<char**>(arguments));
        static const fuse_lowlevel_ops operations = Operations();
        session = fuse_session_new(&args, &operations, sizeof operations, this);
        fuse_opt_free_args(&args);
        if (session == nullptr || fuse_session_mount(session, folder.c_str()) != 0) {
            return false;
        }
        mounted = true;
        thread = std::thread([this] { Loop(); });
        return true;
    }

    // Set by the serving thread, read by any.
    std::atomic<bool> wholeRead{false};
    EventFd taken;

private:
    static Server& Of(fuse_req_t request) { return *static_cast<Server*>(fuse_req_userdata(request)); }

    static fuse_lowlevel_ops Operations() {
        fuse_lowlevel_ops ops{};
        ops.lookup = [](fuse_req_t request, fuse_ino_t parent, const char* name) {
            Server& server = Of(request);
            if (parent != FolderInode || !server.Present() || name != server.name) {
                fuse_reply_err(request, ENOENT);
                return;
            }
            fuse_entry_param entry{};
            entry.ino = FileInode;
            entry.attr = server.Attributes(FileInode);
            entry.attr_timeout = NoCaching;
            entry.entry_timeout = NoCaching;
            fuse_reply_entry(request, &entry);
        };
        ops.forget = [](fuse_req_t request, fuse_ino_t, uint64_t) { fuse_reply_none(request); };
        ops.getattr = [](fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
            Server& server = Of(request);
            if (inode != FolderInode && (inode != FileInode || !server.Present())) {
                fuse_reply_err(request, ENOENT);
                return;
            }
            const struct stat attributes = server.Attributes(inode);
            fuse_reply_attr(request, &attributes, NoCaching);
        };
        // Nothing here may change: the file is the sender's.
        ops.setattr = [](fuse_req_t request, fuse_ino_t, struct stat*, int, fuse_file_info*) {
            fuse_reply_err(request, EPERM);
        };
        ops.open = [](fuse_req_t request, fuse_ino_t inode, fuse_file_info* info) {
            Server& server = Of(request);
            if (inode != FileInode || !server.Present()) {
                fuse_reply_err(request, ENOENT);
                return;
            }
            if ((info->flags & O_ACCMODE) != O_RDONLY) {
                fuse_reply_err(request, EACCES);
                return;
            }
            // Every read comes here as the program asked for it: the kernel's read-ahead would
            // fetch the whole of a small file for a program that looks only at its start.
            info->direct_io = 1;
            info->keep_cache = 0;
            info->fh = server.nextOpening++;
            server.openings[info->fh];
            if (fuse_reply_open(request, info) != 0) {
                server.openings.erase(info->fh);
            }
        };
        ops.read = [](fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info* info) {
            Server& server = Of(request);
            if (inode != FileInode || offset < 0) {
                fuse_reply_err(request, EINVAL);
                return;
            }
            const size_t total = server.bytes.size();
            const size_t start = std::min(size_t(offset), total);
            const size_t count = std::min(size, total - start);
            if (fuse_reply_buf(request, reinterpret_cast<const char*>(server.bytes.data()) + start, count) == 0) {
                server.Read(info->fh, start, start + count, size_t(offset) >= total);
            }
        };
        ops.release = [](fuse_req_t request, fuse_ino_t, fuse_file_info* info) {
            Server& server = Of(request);
            const auto found = server.openings.find(info->fh);
            const bool whole = found != server.openings.end() && found->second.whole;
            server.openings.erase(info->fh);
            fuse_reply_err(request, 0);
            if (whole) {
                server.Taken();
            }
        };
        ops.readdir = [](fuse_req_t request, fuse_ino_t inode, size_t size, off_t offset, fuse_file_info*) {
            Server& server = Of(request);
            if (inode != FolderInode) {
                fuse_reply_err(request, ENOTDIR);
                return;
            }
            std::vector<std::pair<std::string, struct stat>> entries = {{".", server.Attributes(FolderInode)},
                                                                        {"..", server.Attributes(FolderInode)}};
            if (server.Present()) {
                entries.emplace_back(server.name, server.Attributes(FileInode));
            }
            std::vector<char> listing(size);
            size_t used = 0;
            for (size_t i = size_t(std::max<off_t>(offset, 0)); i < entries.size(); ++i) {
                const size_t needed = fuse_add_direntry(request, listing.data() + used, size - used,
                                                        entries[i].first.c_str(), &entries[i].second, off_t(i + 1));
                if (needed > size - used) {
                    break;
                }
                used += needed;
            }
            fuse_reply_buf(request, listing.data(), used);
        };
        // A program that moves the file elsewhere copies it (another file system) and then removes
        // it here: once every byte was read, the removal tells that the copy is complete, also for
        // a program that stopped reading at the last byte.
        ops.unlink = [](fuse_req_t request, fuse_ino_t parent, const char* name) {
            Server& server = Of(request);
            if (parent != FolderInode || !server.Present() || name != server.name) {
                fuse_reply_err(request, ENOENT);
                return;
            }
            server.removed = true;
            fuse_reply_err(request, 0);
            if (server.everyByteRead) {
                server.Taken();
            }
        };
        ops.rename = [](fuse_req_t request, fuse_ino_t, const char*, fuse_ino_t, const char*, unsigned int) {
            fuse_reply_err(request, EXDEV);
        };
        return ops;
    }

    bool Present() const { return !removed; }

    struct stat Attributes(fuse_ino_t inode) const {
        const struct stat& beneath = inode == FolderInode ? folder : file;
        struct stat attributes {};
        attributes.st_ino = inode;
        attributes.st_uid = ::getuid();
        attributes.st_gid = ::getgid();
        attributes.st_atim = beneath.st_atim;
        attributes.st_mtim = beneath.st_mtim;
        attributes.st_ctim = beneath.st_ctim;
        // The permissions as they are beneath, though nothing served may be written or changed.
        if (inode == FolderInode) {
            attributes.st_mode = S_IFDIR | (beneath.st_mode & 0700);
            attributes.st_nlink = 2;
        } else {
            attributes.st_mode = S_IFREG | (beneath.st_mode & 0600);
            attributes.st_nlink = 1;
            attributes.st_size = off_t(bytes.size());
        }
        return attributes;
    }

    // One opening has now read [from, to), or asked for more at the end. The file is taken once
    // an opening that read every byte of it is closed, unless it is small enough to be read whole
    // by a program that only looks at what it is: such a look is one read of its first KiB, while
    // a copy goes on to find the end (cp, cat, GIO); a program that reads a small file's bytes to
    // the last without asking for more (Qt's) cannot be told from a look, so it takes nothing.
    // Not before the close: the folder stops being served once the file is taken, and a reader
    // that has its bytes but not yet its answer at the end would see its copy fail.
    void Read(uint64_t opening, size_t from, size_t to, bool pastEnd) {
        const auto found = openings.find(opening);
        if (found == openings.end()) {
            return;
        }
        Opening& reads = found->second;
        reads.end = reads.end || pastEnd;
        std::vector<std::pair<size_t, size_t>>& spans = reads.spans;
        if (from != to) {
            spans.emplace_back(from, to);
        }
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<size_t, size_t>> merged;
        for (const auto& span : spans) {
            if (!merged.empty() && span.first <= merged.back().second) {
                merged.back().second = std::max(merged.back().second, span.second);
            } else {
                merged.push_back(span);
            }
        }
        spans = std::move(merged);
        const bool everyByte =
            bytes.empty() || (spans.size() == 1 && spans[0].first == 0 && spans[0].second == bytes.size());
        everyByteRead = everyByteRead || everyByte;
        reads.whole = reads.whole || (everyByte && (reads.end || bytes.size() > LookBytes));
    }

    void Taken() {
        if (!wholeRead.exchange(true)) {
            taken.Raise();
        }
    }

    void Loop() {
        fuse_buf buffer{};
        pollfd watched[2] = {{fuse_session_fd(session), POLLIN, 0}, {stop.fd, POLLIN, 0}};
        while (!fuse_session_exited(session)) {
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
                break;
            }
            const int received = fuse_session_receive_buf(session, &buffer);
            if (received == -EINTR || received == -EAGAIN) {
                continue;
            }
            if (received <= 0) {
                break;
            }
            fuse_session_process_buf(session, &buffer);
        }
        std::free(buffer.mem);
    }

    const std::vector<uint8_t> bytes;
    const std::string name;
    const struct stat file;
    const struct stat folder;
    fuse_session* session = nullptr;
    bool mounted = false;
    EventFd stop;
    std::thread thread;
    // What one opening of the file has read: the spans of bytes, and whether it asked past the end.
    struct Opening {
        std::vector<std::pair<size_t, size_t>> spans;
        bool end = false;
        // It has read enough to count as a copy, once it is closed.
        bool whole = false;
    };
    // The serving thread's alone.
    std::map<uint64_t, Opening> openings;
    uint64_t nextOpening = 1;
    bool removed = false;
    // Some opening has read every byte: a program that then removes the file has moved it.
    bool everyByteRead = false;
};

std::unique_ptr<ServedFile> ServedFile::Serve(const std::filesystem::path& file) {
    std::vector<uint8_t> bytes;
    try {
        bytes = App::ReadRegularFile(file, App::Library::MaxDiskFileBytes);
    } catch (const App::IoError&) {
        return nullptr;
    }
    // A system without FUSE for this user is no error to tell anyone of: the plain file goes.
    // fusermount3 opens the device as the user, and would say so on the terminal.
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        return nullptr;
    }
    struct stat plain {};
    struct stat folder {};
    if (::stat(file.c_str(), &plain) != 0 || ::stat(file.parent_path().c_str(), &folder) != 0) {
        return nullptr;
    }
    fuse_set_log_func([](fuse_log_level, const char*, va_list) {});
    auto server = std::make_unique<Server>(std::move(bytes), file.filename().string(), plain, folder);
    if (!server->Mount(file.parent_path())) {
        return nullptr;
    }
    return std::unique_ptr<ServedFile>(new ServedFile(std::move(server)));
}

ServedFile::ServedFile(std::unique_ptr<Server> server) : server(std::move(server)) {}

ServedFile::~ServedFile() = default;

bool ServedFile::WholeRead() const {
    return server->wholeRead.load();
}

int ServedFile::WholeReadSignal() const {
    return server->taken.fd;
}

} // namespace Tessarine::Win::Native
