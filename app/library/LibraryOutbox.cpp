// The outbox: disks sent and waiting to be handed over, each kept as three files named by the file
// id the disk had in the caddy: the file as sent, the sender's own copy at rest, and a picture.

#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "app/library/Library.h"

#include <QChar>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace Tessarine::Win::App {
namespace {

// "vimble-for-" and ".vimble" around the name; a file name on Linux is at most 255 bytes.
constexpr size_t MaxFileNameBytes = 255;
constexpr std::string_view FileNamePrefix = "vimble-for-";

// The send's new hop commits to the head, the volume and the label, so a disk equal in these three
// is the disk that was stamped. Pointers alone would refuse a disk read again with the same bytes.
bool SameDisk(const Disk& held, const Disk& stamped) {
    return &held == &stamped || (held.Head() == stamped.Head() && held.Label().Hash() == stamped.Label().Hash() &&
                                 held.Volume().Hash() == stamped.Volume().Hash());
}

// One outbox entry, whichever copy of it is held: a disk sent again after being taken back waits
// under the same id, but no two sends are the same bytes (each hop is signed anew).
bool SameEntry(const OutgoingDisk& held, const OutgoingDisk& wanted) {
    return held.Id == wanted.Id && held.File != nullptr && wanted.File != nullptr &&
           (held.File == wanted.File || *held.File == *wanted.File);
}

} // namespace

std::filesystem::path Library::OutgoingFile(std::string_view id, std::string_view extension) const {
    return OutgoingDir() / (std::string(id) + std::string(extension));
}

void Library::ForgetOutgoing(std::string_view id) {
    for (std::string_view extension : OutboxRemovalOrder)
        RemoveFile(OutgoingFile(id, extension));
    std::erase_if(outgoing, [&](const OutgoingDisk& entry) { return entry.Id == id; });
    Changed.Raise();
}

bool Library::ForgetOutgoing(const OutgoingDisk& entry) {
    const bool held = std::any_of(outgoing.begin(), outgoing.end(), [&](const OutgoingDisk& waiting) {
        return SameEntry(waiting, entry);
    });
    if (held)
        ForgetOutgoing(entry.Id);
    return held;
}

bool Library::ForgetHandedOver(const OutgoingDisk& entry) {
    const auto found = std::find_if(outgoing.begin(), outgoing.end(),
                                    [&](const OutgoingDisk& waiting) { return SameEntry(waiting, entry); });
    if (found == outgoing.end())
        return false;
    try {
        UserTrash.Put(SendFileName(*found), *found->File, found->SentAt);
    } catch (const IoError& error) {
        throw IoError("The disk for " + NameOf(found->To) + " stays in the outbox, because it could not be put in the "
                      "Trash. " + error.what(), error.Code());
    }
    ForgetOutgoing(entry.Id);
    return true;
}

std::optional<PreparedSend> Library::Prepared(std::string_view fileId) const {
    std::lock_guard lock(preparedLock);
    auto found = prepared.find(fileId);
    if (found == prepared.end())
        return std::nullopt;
    return found->second;
}

void Library::KeepPrepared(const std::string& fileId, PreparedSend send) {
    std::lock_guard lock(preparedLock);
    prepared.insert_or_assign(fileId, std::move(send));
}

OutgoingDisk Library::SendFinish(std::string_view fileId) {
    std::optional<PreparedSend> taken;
    {
        std::lock_guard lock(preparedLock);
        auto found = prepared.find(fileId);
        if (found == prepared.end())
            throw AppError("That disk is not ready to go.");
        taken = std::move(found->second);
        prepared.erase(found);
    }
    PreparedSend& send = *taken;
    // The caddy's file is deleted below: anything written into the disk since preparing began would
    // be in neither the sent file nor the kept copy.
    const DiskPtr held = Find(fileId);
    if (!held)
        throw AppError("That disk left the caddy while it was being stamped, so it was not sent.");
    if (!SameDisk(*held, *send.Kept))
        throw AppError("That disk changed while it was being stamped, so it was not sent. Send it again to send it "
                       "as it is now.");
    Bytes picture = PictureMaker(*send.Kept);
    OutgoingDisk entry{std::string(fileId), send.File, send.Kept, send.To, std::chrono::system_clock::now(),
                       std::move(picture)};

    // Until the caddy's file is gone the send has not happened: a failure up to there takes the
    // outbox files away again, so a later start cannot find the disk both sent and at home.
    auto removeOutboxFiles = [&] {
        for (std::string_view extension : OutboxRemovalOrder) {
            try {
                RemoveFile(OutgoingFile(fileId, extension));
            } catch (const IoError&) {
                // Left behind only if the folder refuses removals; Reload clears such traces.
            }
        }
    };
    try {
        WriteAtomic(OutgoingFile(fileId, DiskExtension), *entry.File);
        WriteAtRest(OutgoingFile(fileId, KeptExtension), *entry.Kept, AtRest(*entry.Kept));
        if (entry.Picture)
            WriteAtomic(OutgoingFile(fileId, PictureExtension), *entry.Picture);
        RemoveFile(DiskFile(fileId));
    } catch (...) {
        removeOutboxFiles();
        throw;
    }

    std::erase_if(disks, [&](const DiskPtr& held) { return IdHex(*held) == fileId; });
    outgoing.push_back(entry);
    try {
        RemoveFile(LabelFile(fileId));
    } catch (const IoError&) {
        // A sidecar without its disk is never read; the send stands.
    }
    OrderChanged();
    return entry;
}

std::string Library::SendFileName(const OutgoingDisk& entry) const {
    const QString name = QString::fromStdString(NameOf(entry.To)).toLower();
    // Letters of every script and decimal digits stay; everything else separates. Each half of a
    // surrogate pair is neither, so a letter outside the Basic Multilingual Plane separates too.
    QString kept;
    for (QChar unit : name)
        kept.append(unit.isLetter() || unit.category() == QChar::Number_DecimalDigit ? unit : QChar(u'-'));
    const QStringList pieces = kept.split(u'-', Qt::SkipEmptyParts);
    std::string joined = pieces.join(u'-').toStdString();

    const size_t room = MaxFileNameBytes - FileNamePrefix.size() - DiskExtension.size();
    if (joined.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<uint8_t>(joined[cut]) & 0xC0) == 0x80)
            --cut; // never in the middle of a character
        joined.resize(cut);
        while (!joined.empty() && joined.back() == '-')
            joined.pop_back();
    }
    return std::string(FileNamePrefix) + joined + std::string(DiskExtension);
}

std::shared_ptr<TemporaryExport> Library::ExportTemp(const OutgoingDisk& entry) const {
    return std::make_shared<TemporaryExport>(SendFileName(entry), *entry.File, entry.SentAt);
}

} // namespace Tessarine::Win::App
