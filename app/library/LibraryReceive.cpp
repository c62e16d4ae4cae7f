// Receiving: what arrives from outside is sorted into the user's own outgoing file coming back, a
// disk refused, a disk accepted at once from a contact, or a disk left at the door; accepting then
// settles the new copy against the versions of the same disk already held.

#include "app/library/Files.h"
#include "app/library/Library.h"
#include "core/Envelope.h"
#include "core/Fork.h"
#include "core/TessarineException.h"
#include "core/Wrappers.h"

#include <algorithm>
#include <utility>

namespace Tessarine::Win::App {
namespace {

bool SameBytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

VerifyOptions Library::ReceiveOptions() const {
    return VerifyOptions{.Stamp = stamp, .Stamps = StampCheck::Latest, .MaxHops = VerifyOptions::Default.MaxHops};
}

void Library::Receive(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> unwrapped;
    try {
        unwrapped = Wrappers::Unwrap(bytes);
    } catch (const TessarineException& error) {
        throw AppError("That is not a Tessarine disk. " + std::string(error.what()));
    }

    for (const OutgoingDisk& entry : outgoing) {
        if (SameBytes(*entry.File, unwrapped)) {
            const std::string id = entry.Id; // TakeBack drops the entry
            TakeBack(id);
            return;
        }
    }

    const Envelope envelope = Envelope::Parse(unwrapped);
    if (!envelope.Hop())
        throw AppError("That is a disk at rest, not one sent to you. Only its holder's own app opens it.");
    const Hop& hop = *envelope.Hop();
    if (hop.To() != key.Public())
        throw AppError("That disk is addressed to someone else (" + NameOf(hop.To()) + ").");

    if (IsContact(hop.From())) {
        Accept(unwrapped);
        return;
    }
    const bool waiting = std::any_of(doorstep.begin(), doorstep.end(),
                                     [&](const DoorstepDisk& entry) { return SameBytes(*entry.File, unwrapped); });
    if (!waiting)
        doorstep.push_back({std::make_shared<const std::vector<uint8_t>>(std::move(unwrapped)), hop.From()});
    Changed.Raise();
}

void Library::AcceptDoorstep(DoorstepDisk entry) {
    RefuseDoorstep(entry);
    Accept(*entry.File);
}

void Library::RefuseDoorstep(const DoorstepDisk& entry) {
    auto found = std::find(doorstep.begin(), doorstep.end(), entry);
    if (found != doorstep.end())
        doorstep.erase(found);
    Changed.Raise();
}

void Library::Accept(std::span<const uint8_t> file) {
    auto arrived = std::make_shared<const Disk>(Disk::Receive(file, key, ReceiveOptions()));

    // The disk has come back along its way: whoever holds the outbox copy's hops has passed it on.
    std::vector<std::string> cameBack;
    for (const OutgoingDisk& entry : outgoing) {
        const Disk& kept = *entry.Kept;
        if (kept.Id() == arrived->Id() && kept.Hops().size() < arrived->Hops().size() &&
            HistoriesAgree(kept.Hops(), arrived->Hops()))
            cameBack.push_back(entry.Id);
    }
    for (const std::string& id : cameBack)
        ForgetOutgoing(id);

    const std::vector<DiskPtr> versions = VersionsOf(*arrived);
    for (const DiskPtr& version : versions) {
        if (!HistoriesAgree(version->Hops(), arrived->Hops()))
            continue;
        if (version->Hops().size() >= arrived->Hops().size())
            throw AppError("You already have this disk, with this history or a longer one.");
        Store(arrived, IdHex(*version));
        return;
    }
    if (versions.empty()) {
        Store(arrived);
        return;
    }
    for (const DiskPtr& version : versions) {
        if (Fork::Find(*version, *arrived)) {
            Forked.Raise(ForkedDisk{arrived});
            return;
        }
    }
    throw AppError("This disk's history does not match the one you have.");
}

void Library::Store(DiskPtr disk, const std::optional<std::string>& replaces) {
    const std::string fileId = IdHex(*disk);
    // The arriving disk is on file before the version it replaces is deleted, so a crash or a
    // full disk in between leaves both, never neither.
    SaveDisk(*disk);
    // A sidecar describes a label drawn here; a received disk carries the sender's label.
    RemoveFile(LabelFile(fileId));
    if (replaces && *replaces != fileId && IndexOf(*replaces) >= 0) {
        RemoveFile(DiskFile(*replaces));
        RemoveFile(LabelFile(*replaces));
        std::erase_if(disks, [&](const DiskPtr& held) { return IdHex(*held) == *replaces; });
    }
    std::erase_if(disks, [&](const DiskPtr& held) { return IdHex(*held) == fileId; });
    disks.insert(disks.begin(), std::move(disk));
    OrderChanged();
    Arrived.Raise(fileId);
}

void Library::TakeBack(std::string_view id) {
    auto entry = std::find_if(outgoing.begin(), outgoing.end(), [&](const OutgoingDisk& o) { return o.Id == id; });
    if (entry == outgoing.end())
        return;
    const DiskPtr kept = entry->Kept;
    const std::string fileId(id);
    SaveDisk(*kept);
    // As when storing: the caddy holds one disk per file id.
    std::erase_if(disks, [&](const DiskPtr& held) { return IdHex(*held) == fileId; });
    disks.insert(disks.begin(), kept);
    OrderChanged();
    ForgetOutgoing(fileId);
    Arrived.Raise(fileId);
}

bool Library::HistoriesAgree(std::span<const Hop> a, std::span<const Hop> b) {
    const size_t shorter = std::min(a.size(), b.size());
    for (size_t at = 0; at < shorter; ++at)
        if (!a[at].SameBytes(b[at]))
            return false;
    return true;
}

std::vector<DiskPtr> Library::VersionsOf(const Disk& disk) const {
    std::vector<DiskPtr> versions;
    for (const DiskPtr& held : disks)
        if (held->Id() == disk.Id())
            versions.push_back(held);
    return versions;
}

size_t Library::VersionCount(const Disk& disk) const {
    return static_cast<size_t>(
        std::count_if(disks.begin(), disks.end(), [&](const DiskPtr& held) { return held->Id() == disk.Id(); }));
}

} // namespace Tessarine::Win::App
