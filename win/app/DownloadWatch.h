#pragma once
// One watch over the Downloads folder while the browser fetches a disk file the user dropped as a
// link. Files that appear in the folder (created, or renamed into place when the browser is done)
// are found by comparing the folder's listing before and after each change the watcher reports.
// A new .vimble or .zip file is waited on off the UI thread until the browser has finished it;
// Linux has no exclusive open to tell that, so a download counts as finished once its size is
// non-zero and unchanged over two checks and no .part or .crdownload of it stands beside it.
//
// Made, used and destroyed on the UI thread; the finished callback runs on a waiting thread.
// Destroying the watch stops its waits and joins them.

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace Tessarine::Win::App {

class DownloadWatch : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds CheckInterval{250};
    // About ten seconds for the browser to finish writing once the file has its name.
    static constexpr int MaxChecks = 40;

    // Called with the path once the download looks finished or the checks ran out; any thread.
    using Finished = std::function<void(const std::filesystem::path& path)>;

    // Starts watching at once; timedOut runs on the UI thread when the limit has passed.
    DownloadWatch(std::filesystem::path folder, std::chrono::milliseconds limit, Finished finished,
                  std::function<void()> timedOut);
    ~DownloadWatch() override;

    const std::filesystem::path& Folder() const { return folder; }
    // A .vimble or .zip file, the extension in any letter case.
    static bool IsDiskFile(const std::filesystem::path& path);
    // Checks every CheckInterval until the download is finished or MaxChecks checks have been
    // made; false only when stopped first.
    static bool WaitForDownload(const std::filesystem::path& path, std::stop_token stop);

private:
    void OnFolderChanged();
    std::set<std::string> List() const;

    std::filesystem::path folder;
    Finished finished;
    QFileSystemWatcher watcher;
    QTimer limit;
    std::set<std::string> listing;
    std::vector<std::jthread> waits;
};

} // namespace Tessarine::Win::App
