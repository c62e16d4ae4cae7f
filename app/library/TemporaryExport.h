#pragma once
// A copy of an outgoing disk's file for another program to take, alone in a new private folder
// "Tessarine-" + 32 hex digits of the temporary folder. While the export lives its folder is
// locked, so that clearing away what earlier runs left, in this instance or in another one of
// another home, never takes a folder from under a drag still going on; the export removes its
// folder when it goes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace Tessarine::Win::App {

class TemporaryExport {
public:
    // Writes the bytes under the file name into a new folder, as a file private to the user dated
    // `modified`, as the file it stands for is. Throws IoError.
    TemporaryExport(const std::string& fileName, std::span<const uint8_t> bytes,
                    std::chrono::system_clock::time_point modified);
    // Removes the file and its folder; what cannot be removed is left for the next start.
    ~TemporaryExport();
    TemporaryExport(const TemporaryExport&) = delete;
    TemporaryExport& operator=(const TemporaryExport&) = delete;

    const std::filesystem::path& File() const { return file; }

    // Removes the exports that earlier runs left in the temporary folder. First the served ones of
    // this user that a run killed during a drag left mounted with nobody serving them are
    // unmounted; then go this user's own folders named as above that hold nothing but one disk
    // file "vimble-for-….vimble", are no mount point (a folder served to a drag of a running
    // instance) and that no running instance holds locked. Anything else there, such as
    // attachments opened from a disk, stays. Never throws.
    static void RemoveLeftovers();

private:
    std::filesystem::path file;
    int lock = -1;
};

} // namespace Tessarine::Win::App
