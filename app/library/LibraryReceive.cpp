// Receiving: what arrives from outside is sorted into the user's own outgoing file coming back, a
// disk refused, a disk accepted at once from a contact, or a disk left at the door; accepting then
// settles the new copy against the versions of the same disk already held.

#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "app/library/Library.h"
#include "core/Crypto.h"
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

VerifyOptions Library::ReceiveOptions(const StampParams& stamp) {
    return VerifyOptions{.Stamp = stamp, .Stamps = StampCheck::Latest, .MaxHops = VerifyOptions::Default.MaxHops};
}

Library::Intake Library::MakeIntake() const {
    Intake intake{key, stamp, {}, {}, DisksDir()};
    for (const auto& [name, contactKey] : contacts)
        intake.Contacts.push_back(contactKey);
    for (const OutgoingDisk& entry : outgoing)
        intake.Outgoing.push_back(entry.File);
    return intake;
}

namespace {

// Intake::Examine, sharing the bytes when given so and they need no unwrapping.
ArrivingFile ExamineFile(const Library::Intake& intake, std::span<const uint8_t> bytes, const Bytes& shared,
                         std::stop_token cancel) {
    ArrivingFile arriving;
    try {
        try {
            const bool diskFile = bytes.size() >= Envelope::Magic.size() &&
                                  std::equal(Envelope::Magic.begin(), Envelope::Magic.end(), bytes.begin());
            arriving.File = shared && diskFile
                                ? shared
                                : std::make_shared<const std::vector<uint8_t>>(Wrappers::Unwrap(bytes));
        } catch (const TessarineException& error) {
            throw AppError("That is not a Tessarine disk. " + std::string(error.what()));
        }
        arriving.Sent = Envelope::Parse(*arriving.File).Hop();
    } catch (...) {
        arriving.Failure = std::current_exception();
        return arriving;
    }
    // One of the own outgoing files coming back is taken back, not checked.
    const bool outgoingFile =
        std::any_of(intake.Outgoing.begin(), intake.Outgoing.end(),
                    [&](const Bytes& file) { return SameBytes(*file, *arriving.File); });
    const bool forMe = arriving.Sent && arriving.Sent->To() == intake.Own.Public();
    if (!outgoingFile && forMe &&
        std::find(intake.Contacts.begin(), intake.Contacts.end(), arriving.Sent->From()) !=
            intake.Contacts.end())
        arriving.Checked = intake.Check(*arriving.File, cancel);
    return arriving;
}

} // namespace

ArrivingFile Library::Intake::Examine(std::span<const uint8_t> bytes, std::stop_token cancel) const {
    return ExamineFile(*this, bytes, nullptr, std::move(cancel));
}

ArrivingFile Library::Intake::Examine(const Bytes& bytes, std::stop_token cancel) const {
    return ExamineFile(*this, *bytes, bytes, std::move(cancel));
}

CheckedDisk Library::Intake::Check(std::span<const uint8_t> file, std::stop_token cancel) const {
    CheckedDisk checked;
    try {
        auto received = std::make_shared<const Disk>(Disk::Receive(file, Own, ReceiveOptions(Stamp), cancel));
        if (cancel.stop_requested())
            throw OperationCancelled();
        // Compressing a long chain for its file takes a while too: done here, not where it is stored.
        checked.AtRest = std::make_shared<const std::vector<uint8_t>>(AtRest(*received));
        checked.AtRestHash = Crypto::Sha256(*checked.AtRest);
        if (!DisksDir.empty()) {
            try {
                checked.Staged = std::make_shared<StagedFile>(
                    DisksDir / (IdHex(*received) + std::string(DiskExtension)), *checked.AtRest);
            } catch (const IoError&) {
            }
        }
        checked.Received = std::move(received);
    } catch (...) {
        checked.Failure = std::current_exception();
    }
    return checked;
}

void Library::Receive(std::span<const uint8_t> bytes) {
    const Intake intake = MakeIntake();
    if (const Bytes unchecked = Receive(intake.Examine(bytes)))
        Accept(intake.Check(*unchecked));
}

Bytes Library::Receive(const ArrivingFile& arriving) {
    if (!arriving.File)
        std::rethrow_exception(arriving.Failure);

    for (const OutgoingDisk& entry : outgoing) {
        if (SameBytes(*entry.File, *arriving.File)) {
            const std::string id = entry.Id; // TakeBack drops the entry
            TakeBack(id);
            return nullptr;
        }
    }

    if (arriving.Failure)
        std::rethrow_exception(arriving.Failure);
    if (!arriving.Sent)
        throw AppError("That is a disk at rest, not one sent to you. Only its holder's own app opens it.");
    const Hop& hop = *arriving.Sent;
    if (hop.To() != key.Public())
        throw AppError("That disk is addressed to someone else (" + NameOf(hop.To()) + ").");

    if (IsContact(hop.From())) {
        if (!arriving.Checked)
            return arriving.File;
        Accept(*arriving.Checked);
        return nullptr;
    }
    const bool waiting = std::any_of(doorstep.begin(), doorstep.end(),
                                     [&](const DoorstepDisk& entry) { return SameBytes(*entry.File, *arriving.File); });
    if (!waiting)
        doorstep.push_back({arriving.File, hop.From()});
    Changed.Raise();
    return nullptr;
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

void Library::Accept(std::span<const uint8_t> file) { Accept(MakeIntake().Check(file)); }

void Library::Accept(const CheckedDisk& checked) {
    if (checked.Failure)
        std::rethrow_exception(checked.Failure);
    const DiskPtr& arrived = checked.Received;

    // The disk has come back along its way: whoever holds the outbox copy's hops has passed it on.
    std::vector<std::string> cameBack;
    for (const OutgoingDisk& entry : outgoing) {
        const Disk& kept = *entry.Kept;
        if (kept.Id() == arrived->Id() && kept.Hops().size() < arrived->Hops().size() &&
            HistoriesAgree(kept.Hops(), arrived->Hops()))
            cameBack.push_back(entry.Id);
    }
    // Refused or raised as a fork, the disk has still shown that its travelled copy is elsewhere.
    const auto forgetCameBack = [&] {
        for (const std::string& id : cameBack)
            ForgetOutgoing(id);
    };

    const std::vector<DiskPtr> versions = VersionsOf(*arrived);
    for (const DiskPtr& version : versions) {
        if (!HistoriesAgree(version->Hops(), arrived->Hops()))
            continue;
        if (version->Hops().size() >= arrived->Hops().size()) {
            forgetCameBack();
            throw AppError("You already have this disk, with this history or a longer one.");
        }
        Store(arrived, IdHex(*version), &checked, cameBack);
        return;
    }
    if (versions.empty()) {
        Store(arrived, std::nullopt, &checked, cameBack);
        return;
    }
    forgetCameBack();
    for (const DiskPtr& version : versions) {
        if (Fork::Find(*version, *arrived)) {
            Forked.Raise(ForkedDisk{arrived});
            return;
        }
    }
    throw AppError("This disk's history does not match the one you have.");
}

void Library::Store(DiskPtr disk, const std::optional<std::string>& replaces) {
    Store(std::move(disk), replaces, nullptr);
}

void Library::Store(DiskPtr disk, const std::optional<std::string>& replaces, const CheckedDisk* checked,
                    std::span<const std::string> travelledOn) {
    const std::string fileId = IdHex(*disk);
    // The arriving disk is on file before the version it replaces is deleted, so a crash or a
    // full disk in between leaves both, never neither.
    if (checked && checked->Staged && checked->Staged->Path() == DiskFile(fileId)) {
        checked->Staged->Commit();
        NoteVerified(DiskFile(fileId), *disk, checked->AtRestHash);
    } else if (checked && checked->AtRest) {
        WriteAtRest(DiskFile(fileId), *disk, *checked->AtRest, checked->AtRestHash);
    } else {
        SaveDisk(*disk);
    }
    for (const std::string& id : travelledOn)
        ForgetOutgoing(id);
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
