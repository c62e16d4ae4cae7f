#pragma once
// The library's records of disks that are not standing in the caddy: one in the outbox, one
// waiting at the door, one that arrived as a second version of a disk held, one being checked.
// Immutable values; the large parts are shared, and compare by identity, as the lists that hold
// them rely on.

#include "app/library/Files.h"
#include "core/Crypto.h"
#include "core/Disk.h"
#include "core/Hop.h"
#include "core/PublicKey.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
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

// A disk file received by the core with its whole chain checked, which may have taken a while on
// another thread, and the disk's file at rest made there too, ready to be stored: written already
// beside its place in the disks folder when that could be done.
struct CheckedDisk {
    DiskPtr Received;                    // with the envelope hop appended; null when the check failed
    Bytes AtRest;                        // the disk's file at rest
    Hash AtRestHash{};                   // the SHA-256 of that file
    std::shared_ptr<StagedFile> Staged;  // that file, written and waiting to be put in place, or null
    std::exception_ptr Failure;          // why the check failed
};

// A file from outside taken as far as needs nothing of the library but a copy of its key, its
// contacts and its outbox: unwrapped, its header read and, when it looked like a contact's disk
// for the own key, checked.
struct ArrivingFile {
    Bytes File;                          // the unwrapped bytes; null when unwrapping failed
    std::exception_ptr Failure;          // unwrapping's or the header's failure
    std::optional<Hop> Sent;             // the envelope hop, when there is one
    std::optional<CheckedDisk> Checked;  // when it was checked ahead
};

// A disk file of the caddy found at start holding a long chain: it comes into the caddy once
// checked, which may take a while on another thread.
struct WaitingDisk {
    std::filesystem::path Path;
    std::string Stem;  // the file's name without its extension
    Bytes File;
    Hash Content;      // the SHA-256 of the file
    std::chrono::system_clock::time_point Written;
    bool Verified;     // the home's record holds these bytes as checked in full
};

// An outbox entry found at start whose kept copy holds a long chain: it joins the outbox once the
// kept copy is checked, which may take a while on another thread.
struct WaitingOutgoing {
    std::filesystem::path Path;  // the file as sent
    std::string Stem;            // its name without its extension
    Bytes File;
    Bytes Kept;                  // the kept copy at rest
    Hash KeptContent;            // the SHA-256 of the kept copy
    PublicKey To;                // the recipient, from the sent file's hop
    std::chrono::system_clock::time_point SentAt;
    bool Verified;               // the home's record holds the kept copy as checked in full
};

} // namespace Tessarine::Win::App
