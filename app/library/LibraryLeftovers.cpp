// Housekeeping at start-up: what writes and removals interrupted by a crash or a kill left behind,
// and the copies of disks made for drags that an earlier run did not live to clear away.

#include "app/library/Files.h"
#include "app/library/Instance.h"
#include "app/library/IoError.h"
#include "app/library/Library.h"
#include "app/library/VerifiedFiles.h"

#include <cerrno>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <tuple>

namespace Tessarine::Win::App {

void Library::RemoveLeftoverTemporaryFiles(const InstanceLock& held) const {
    if (held.AppDir().lexically_normal() != home.AppDir().lexically_normal())
        throw std::invalid_argument("The instance lock held is not this home's.");
    // The record's own thread may be writing into the app folder, whose leftovers go below.
    verified->Flush();
    const struct {
        std::filesystem::path folder;
        FolderLinks links;
    } folders[] = {
        {home.Folder(), FolderLinks::Followed},
        {home.AppDir(), FolderLinks::Refused},
        {DisksDir(), FolderLinks::Refused},
        {OutgoingDir(), FolderLinks::Refused},
        {IncomingDir(), FolderLinks::Refused},
    };
    for (const auto& [folder, links] : folders) {
        try {
            RemoveAtomicWriteLeftovers(folder, links);
        } catch (const IoError&) {
            // A leftover costs only room; it is no reason to refuse to start.
        }
    }
    RemoveOutboxHalves();
    TemporaryExport::RemoveLeftovers();
}

void Library::RemoveOutboxHalves() const {
    const std::filesystem::path folder = OutgoingDir();
    std::set<std::string> stems;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        for (std::string_view extension : {DiskExtension, PictureExtension}) {
            if (name.ends_with(extension))
                stems.insert(name.substr(0, name.size() - extension.size()));
        }
    }
    for (const std::string& stem : stems) {
        // Only names a send gives, file ids; anything else was put there by someone else.
        if (stem.size() != 2 * std::tuple_size_v<Hash> || stem.find_first_not_of("0123456789abcdef") != std::string::npos)
            continue;
        // The kept copy is the sender's own disk at rest: where it stands, or cannot be looked at,
        // the entry is no half, whatever else is missing.
        struct stat kept {};
        if (::lstat(OutgoingFile(stem, KeptExtension).c_str(), &kept) == 0 || errno != ENOENT)
            continue;
        // Without it, the sent file is only a copy addressed to someone else and the picture only a
        // picture: what a send or a forget cut short left.
        for (std::string_view extension : {DiskExtension, PictureExtension}) {
            const std::filesystem::path half = OutgoingFile(stem, extension);
            struct stat status {};
            if (::lstat(half.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
                continue;
            try {
                RemoveFile(half);
            } catch (const IoError&) {
            }
        }
    }
}

} // namespace Tessarine::Win::App
