// Housekeeping at start-up: what writes interrupted by a crash or a kill left behind, and the
// copies of disks made for drags that an earlier run did not live to clear away.

#include "app/library/Files.h"
#include "app/library/Instance.h"
#include "app/library/IoError.h"
#include "app/library/Library.h"

#include <stdexcept>

namespace Tessarine::Win::App {

void Library::RemoveLeftoverTemporaryFiles(const InstanceLock& held) const {
    if (held.AppDir().lexically_normal() != home.AppDir().lexically_normal())
        throw std::invalid_argument("The instance lock held is not this home's.");
    const struct {
        std::filesystem::path folder;
        FolderLinks links;
    } folders[] = {
        {home.Folder(), FolderLinks::Followed},
        {home.AppDir(), FolderLinks::Refused},
        {DisksDir(), FolderLinks::Refused},
        {OutgoingDir(), FolderLinks::Refused},
    };
    for (const auto& [folder, links] : folders) {
        try {
            RemoveAtomicWriteLeftovers(folder, links);
        } catch (const IoError&) {
            // A leftover costs only room; it is no reason to refuse to start.
        }
    }
    TemporaryExport::RemoveLeftovers();
}

} // namespace Tessarine::Win::App
