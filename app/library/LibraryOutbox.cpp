// The outbox: disks sent and waiting to be handed over, each kept as three files named by the file
// id the disk had in the caddy: the file as sent, the sender's own copy at rest, and a picture.

#include "app/library/Files.h"
#include "app/library/Library.h"

#include <utility>

namespace Tessarine::Win::App {

std::filesystem::path Library::OutgoingFile(std::string_view id, std::string_view extension) const {
    return OutgoingDir() / (std::string(id) + std::string(extension));
}

void Library::ForgetOutgoing(std::string_view id) {
    for (std::string_view extension : {DiskExtension, KeptExtension, PictureExtension})
        RemoveFile(OutgoingFile(id, extension));
    std::erase_if(outgoing, [&](const OutgoingDisk& entry) { return entry.Id == id; });
    Changed.Raise();
}

} // namespace Tessarine::Win::App
