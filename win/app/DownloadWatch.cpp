#include "win/app/DownloadWatch.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Tessarine::Win::App {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A new disk file being waited on, and what it looked like when last looked at.
struct Waiting {
    std::string Name;
    bool Seen = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    off_t Size = 0;
    timespec Modified{};
    Clock::time_point SteadySince{};
};

} // namespace

DownloadWatch::DownloadWatch(fs::path folder, std::chrono::milliseconds limit, Finished finished,
                             std::function<void()> timedOut)
    : folder(std::move(folder)), finished(std::move(finished)) {
    // Listed before the watcher starts: a file that comes in between is new at the next listing.
    std::set<std::string> listing = List();
    // The notice only marks the folder as changed; the listing is the watch thread's work, so a
    // folder where thousands of names appear costs the window nothing.
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, [this] { changed = true; });
    watcher.addPath(QFile::decodeName(QByteArray::fromStdString(this->folder.native())));
    this->limit.setSingleShot(true);
    connect(&this->limit, &QTimer::timeout, this, std::move(timedOut));
    this->limit.start(limit);
    thread = std::jthread([this, listing = std::move(listing)](std::stop_token stop) mutable {
        Watch(stop, std::move(listing));
    });
}

// The thread, the last member, is stopped and joined first.
DownloadWatch::~DownloadWatch() = default;

void DownloadWatch::Ignore(const FileIdentity& file) {
    const std::lock_guard lock(ownLock);
    own.push_back(file);
}

bool DownloadWatch::IsOwn(const FileIdentity& file) {
    const std::lock_guard lock(ownLock);
    return std::find(own.begin(), own.end(), file) != own.end();
}

bool DownloadWatch::IsDiskFile(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; });
    return extension == ".vimble" || extension == ".zip";
}

bool DownloadWatch::OpenForWriting(const fs::path& path) {
    // Non-blocking: the open never waits on another process's lease.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The kernel refuses a read lease with EAGAIN exactly while the file is open for writing
    // anywhere. Should a writer open the file in the moment the lease is held, the kernel tells
    // the lease's holder with a signal, SIGIO unless set otherwise, which would end the program:
    // SIGURG, which a process ignores unless it asked for it, is chosen first.
    ::fcntl(fd, F_SETSIG, SIGURG);
    const bool taken = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    const int error = errno;
    if (taken) {
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    }
    ::close(fd);
    return !taken && error == EAGAIN;
}

std::set<std::string> DownloadWatch::List() const {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        names.insert(entry->path().filename().native());
    }
    return names;
}

void DownloadWatch::Watch(std::stop_token stop, std::set<std::string> listing) {
    std::mutex mutex;
    std::condition_variable_any wake;
    // In the order they appeared: the first to finish is the first reported.
    std::vector<Waiting> waiting;
    Clock::time_point listedAt = Clock::now();
    for (;;) {
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, stop, CheckInterval, [] { return false; });
        }
        if (stop.stop_requested()) {
            return;
        }
        const Clock::time_point now = Clock::now();
        if (changed.exchange(false) || now - listedAt >= ListEvery) {
            std::set<std::string> current = List();
            // A name that went is forgotten; should it come back, it is new again.
            std::erase_if(waiting, [&](const Waiting& file) { return !current.contains(file.Name); });
            for (const std::string& name : current) {
                // A new name is a file created or renamed into place; browsers rename their partial
                // file to the real name when they are done.
                if (!listing.contains(name) && IsDiskFile(name)) {
                    waiting.push_back(Waiting{name});
                }
            }
            listing = std::move(current);
            listedAt = now;
        }
        for (auto file = waiting.begin(); file != waiting.end(); ++file) {
            const fs::path path = folder / file->Name;
            struct stat status {};
            if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_size == 0) {
                // Not there, not a file, or the empty name Firefox holds while the data goes elsewhere.
                file->Seen = false;
                continue;
            }
            if (IsOwn(FileIdentity{status.st_dev, status.st_ino})) {
                // Still waited on: a download renamed over the name later is a file of its own.
                file->Seen = false;
                continue;
            }
            const bool same = file->Seen && file->Device == status.st_dev && file->Inode == status.st_ino &&
                              file->Size == status.st_size &&
                              file->Modified.tv_sec == status.st_mtim.tv_sec &&
                              file->Modified.tv_nsec == status.st_mtim.tv_nsec;
            if (!same) {
                *file = Waiting{file->Name,     true, status.st_dev, status.st_ino, status.st_size,
                                status.st_mtim, now};
                continue;
            }
            if (now - file->SteadySince < SteadyFor) {
                continue;
            }
            const bool partial =
                std::any_of(PartialSuffixes.begin(), PartialSuffixes.end(), [&](std::string_view suffix) {
                    return listing.contains(file->Name + std::string(suffix));
                });
            if (partial || OpenForWriting(path)) {
                continue;
            }
            // One at a time: the window opens the first it can receive, and the watch ends with it.
            waiting.erase(file);
            finished(path);
            break;
        }
    }
}

} // namespace Tessarine::Win::App
