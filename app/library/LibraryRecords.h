#pragma once
// The library's records of disks that are not standing in the caddy: one in the outbox, one
// waiting at the door, one that arrived as a second version of a disk held. Immutable values; the
// large parts are shared, and compare by identity, as the lists that hold them rely on.

#include "core/Disk.h"
#include "core/PublicKey.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tessarine::Win::App {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
using DiskPtr = std::shared_ptr<const Disk>;

struct OutgoingDisk {
    std::string Id;  // the file id its outbox files are named by: the kept copy's
    Bytes File;      // the disk file as sent
    DiskPtr Kept;    // the sender's own copy at rest, as it stood in the caddy
    PublicKey To;    // the recipient
    std::chrono::system_clock::time_point SentAt;
    Bytes Picture;   // PNG bytes, or null

    bool operator==(const OutgoingDisk&) const = default;
};

struct DoorstepDisk {
    Bytes File;     // the unwrapped disk file
    PublicKey From; // the envelope hop's sender

    bool operator==(const DoorstepDisk&) const = default;
};

struct ForkedDisk {
    DiskPtr Arrived; // the received copy, fully verified

    bool operator==(const ForkedDisk&) const = default;
};

} // namespace Tessarine::Win::App
