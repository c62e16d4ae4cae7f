#pragma once
// One watch over the Downloads folder while the browser fetches a disk file the user dropped as a
// link. Files that appear in the folder (created, or renamed into place when the browser is done)
// are found by comparing the folder's listing with the one before. A new .vimble or .zip file is
// waited on until the browser has finished it, for as long as the watch lasts. Linux has no
// exclusive open to tell that, so a download counts as finished once it is a regular file of
// non-zero size whose size and time have held still for a while, no partial file of it (.part,
// .crdownload, …) stands beside it, and no process has it open for writing. Files the program
// itself writes into the folder while it watches are never the download.
//
// Made and destroyed on the UI thread, where the folder's change notices arrive; the listing and
// the waiting happen on one thread of the watch's own, whatever number of files appear, and the
// finished callback runs there. Destroying the watch stops that thread and joins it.

#include "app/library/Files.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Tessarine::Win::App {

class DownloadWatch : public QObject {
    Q_OBJECT

public:
    // How often the waiting files are looked at.
    static constexpr std::chrono::milliseconds CheckInterval{250};
    // A download whose size and time have not moved for this long has stopped growing, unless the
    // browser stalls; the other signs (no partial file, nobody writing) cover that.
    static constexpr std::chrono::milliseconds SteadyFor{1000};
    // The folder is listed again at least this often, so that a change notice that never came (or
    // a watcher the system could not give) only delays a download.
    static constexpr std::chrono::milliseconds ListEvery{1000};
    // What browsers add to a download's name while they write it: Firefox, Chromium, Safari,
    // Opera, and older Edge.
    static constexpr std::array<std::string_view, 5> PartialSuffixes{".part", ".crdownload", ".download",
                                                                     ".opdownload", ".partial"};

    // Called with the path of each download that has finished, once; on the watch's thread.
    using Finished = std::function<void(const std::filesystem::path& path)>;

    // Starts watching at once; timedOut runs on the UI thread when the limit has passed.
    DownloadWatch(std::filesystem::path folder, std::chrono::milliseconds limit, Finished finished,
                  std::function<void()> timedOut);
    ~DownloadWatch() override;

    const std::filesystem::path& Folder() const { return folder; }
    // The program itself writes this file into the folder (the user saves there): it is not the
    // download, under whatever name it appears. Safe from any thread.
    void Ignore(const FileIdentity& file);
    // A .vimble or .zip file, the extension in any letter case.
    static bool IsDiskFile(const std::filesystem::path& path);
    // Some process holds the file open for writing. False also when the system cannot tell (a file
    // of another owner, a file system without leases).
    static bool OpenForWriting(const std::filesystem::path& path);

private:
    // The watch's thread: lists the folder when it changed, and looks at every new disk file.
    void Watch(std::stop_token stop, std::set<std::string> listing);
    std::set<std::string> List() const;

    const std::filesystem::path folder;
    const Finished finished;
    QFileSystemWatcher watcher;
    QTimer limit;
    // Set by every change notice, taken by the watch's thread.
    std::atomic<bool> changed{false};
    // The program's own files, by identity: a browser's download is always a file of its own.
    std::mutex ownLock;
    std::vector<FileIdentity> own;
    bool IsOwn(const FileIdentity& file);
    // Last, so that it stops before anything it uses goes.
    std::jthread thread;
};

} // namespace Tessarine::Win::App
