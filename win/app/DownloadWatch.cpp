#include "win/app/DownloadWatch.h"

#include <QFile>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace Tessarine::Win::App {

namespace fs = std::filesystem;

DownloadWatch::DownloadWatch(fs::path folder, std::chrono::milliseconds limit, Finished finished,
                             std::function<void()> timedOut)
    : folder(std::move(folder)), finished(std::move(finished)) {
    listing = List();
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, &DownloadWatch::OnFolderChanged);
    watcher.addPath(QFile::decodeName(QByteArray::fromStdString(this->folder.native())));
    this->limit.setSingleShot(true);
    connect(&this->limit, &QTimer::timeout, this, std::move(timedOut));
    this->limit.start(limit);
}

DownloadWatch::~DownloadWatch() {
    for (std::jthread& wait : waits) {
        wait.request_stop();
    }
    // The jthreads join as they go.
}

bool DownloadWatch::IsDiskFile(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? char(c | 0x20) : c; });
    return extension == ".vimble" || extension == ".zip";
}

std::set<std::string> DownloadWatch::List() const {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        names.insert(entry->path().filename().native());
    }
    return names;
}

void DownloadWatch::OnFolderChanged() {
    std::set<std::string> now = List();
    for (const std::string& name : now) {
        // A new name is a file created or renamed into place; the browser renames its partial file
        // to the real name when it is done.
        if (!listing.contains(name) && IsDiskFile(name)) {
            waits.emplace_back([path = folder / name, finished = finished](std::stop_token stop) {
                if (WaitForDownload(path, stop)) {
                    finished(path);
                }
            });
        }
    }
    listing = std::move(now);
}

bool DownloadWatch::WaitForDownload(const fs::path& path, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::uintmax_t lastSize = 0;
    for (int check = 0; check < MaxChecks; ++check) {
        if (check > 0) {
            std::unique_lock lock(mutex);
            if (wake.wait_for(lock, stop, CheckInterval, [] { return false; }) || stop.stop_requested()) {
                return false;
            }
        }
        std::error_code sizeError, partError;
        const std::uintmax_t size = fs::file_size(path, sizeError);
        // Firefox keeps name.part and Chromium name.crdownload beside the name while they write.
        const bool partial = fs::exists(fs::path(path) += ".part", partError) ||
                             fs::exists(fs::path(path) += ".crdownload", partError);
        if (sizeError || partial) {
            lastSize = 0;
            continue;
        }
        if (size != 0 && size == lastSize) {
            return true;
        }
        lastSize = size;
    }
    return !stop.stop_requested();
}

} // namespace Tessarine::Win::App
