// Loading the caddy and the outbox from the home folder at start. Anything in the folders may have
// been put there by hand, by another program or by a crash, so every file is read with the file
// rules (regular files of bounded size only) and a file that cannot be read or is not what its
// folder holds is skipped and left where it is; start-up always completes.

#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "app/library/Library.h"
#include "app/library/TextLines.h"
#include "core/Crypto.h"
#include "core/Envelope.h"
#include "core/Parallel.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace Tessarine::Win::App {
namespace {

using Clock = std::chrono::system_clock;

// A file of the folder with the given extension, by the name before it.
struct Listed {
    std::filesystem::path path;
    std::string stem;
};

// In name order, so that what no other rule decides comes out the same on every start.
std::vector<Listed> ListFiles(const std::filesystem::path& folder, std::string_view extension) {
    std::vector<Listed> files;
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (name.size() >= extension.size() && name.ends_with(extension))
            files.push_back({entry->path(), name.substr(0, name.size() - extension.size())});
    }
    if (error)
        throw IoError::FromErrno("list", folder, error.value());
    std::sort(files.begin(), files.end(), [](const Listed& a, const Listed& b) { return a.stem < b.stem; });
    return files;
}

Clock::time_point LastWriteTime(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw IoError::FromErrno("read", path, errno);
    auto sinceEpoch = std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec);
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(sinceEpoch));
}

// False when something already stands at `to`; the file is then left where it was.
bool MoveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    if (errno != EINVAL)
        throw IoError::FromErrno("rename", from, errno);
    // A file system that cannot refuse to replace: look first. Only this program writes the
    // folder, and it runs once per home, so nothing can come between the look and the rename.
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0)
        return false;
    if (::rename(from.c_str(), to.c_str()) != 0)
        throw IoError::FromErrno("rename", from, errno);
    return true;
}

// A file's disk, found while listing; whose name it gets is settled after all are read.
template <typename Item>
struct Candidate {
    Listed file;
    std::string fileId;
    Item item;
};

// Files already named by their file id come first, so a copy under another name can never take
// their place; of several files holding one file id, only the first is used and the others are
// left alone under their names.
template <typename Item, typename Rename>
std::vector<Candidate<Item>> SettleNames(std::vector<Candidate<Item>> candidates, Rename rename) {
    std::stable_partition(candidates.begin(), candidates.end(),
                          [](const Candidate<Item>& c) { return c.file.stem == c.fileId; });
    std::vector<Candidate<Item>> settled;
    std::unordered_set<std::string> ids;
    for (Candidate<Item>& candidate : candidates) {
        if (ids.contains(candidate.fileId))
            continue;
        try {
            if (candidate.file.stem != candidate.fileId && !rename(candidate.file, candidate.fileId))
                continue;
        } catch (const IoError&) {
            continue;
        }
        ids.insert(candidate.fileId);
        settled.push_back(std::move(candidate));
    }
    return settled;
}

} // namespace

bool Library::RenameWithSidecars(const std::filesystem::path& folder, std::string_view oldStem,
                                 std::string_view newStem, std::initializer_list<std::string_view> extensions) {
    if (oldStem == newStem)
        return true;
    auto named = [&](std::string_view stem, std::string_view extension) {
        return folder / (std::string(stem) + std::string(extension));
    };
    bool first = true;
    for (std::string_view extension : extensions) {
        if (first) {
            if (!MoveWithoutReplacing(named(oldStem, extension), named(newStem, extension)))
                return false;
            first = false;
            continue;
        }
        // A sidecar that cannot follow stays under the old name: it is only ever a convenience.
        try {
            struct stat status {};
            if (::lstat(named(oldStem, extension).c_str(), &status) == 0)
                MoveWithoutReplacing(named(oldStem, extension), named(newStem, extension));
        } catch (const IoError&) {
        }
    }
    return true;
}

void Library::Reload() {
    disks.clear();
    outgoing.clear();
    waiting.clear();
    waitingOutbox.clear();
    startLines.clear();
    ReloadCaddy();
    ReloadOutgoing();
    verified->Save();
}

size_t Library::PlaceByStartLine(const std::vector<std::optional<size_t>>& lines, std::optional<size_t> line) {
    if (!line)
        return 0;
    for (size_t at = 0; at < lines.size(); ++at)
        if (lines[at] && *lines[at] > *line)
            return at;
    return lines.size();
}

std::optional<size_t> Library::StartLine(const Disk& disk) const {
    auto line = startLines.find(IdHex(disk));
    if (line == startLines.end())
        line = startLines.find(DiskIdHex(disk));
    return line == startLines.end() ? std::nullopt : std::optional(line->second);
}

CheckedDisk Library::CheckAtRest(const WaitingDisk& disk, std::stop_token cancel) {
    CheckedDisk checked;
    try {
        checked.Received = std::make_shared<const Disk>(OpenAtRest(*disk.File, disk.Verified, cancel));
        checked.AtRest = disk.File;
        checked.AtRestHash = disk.Content;
    } catch (...) {
        checked.Failure = std::current_exception();
    }
    return checked;
}

void Library::Admit(const WaitingDisk& disk, const CheckedDisk& checked) {
    const auto entry =
        std::find_if(waiting.begin(), waiting.end(), [&](const WaitingDisk& w) { return w.Path == disk.Path; });
    if (entry == waiting.end())
        return;
    const WaitingDisk admitted = *entry;
    waiting.erase(entry);
    // As loading: a file that is no disk, or one whose file id is taken, is left where it is.
    if (!checked.Received)
        return;
    const std::string fileId = IdHex(*checked.Received);
    if (IndexOf(fileId) >= 0)
        return;
    try {
        if (!RenameWithSidecars(DisksDir(), admitted.Stem, fileId, {DiskExtension, LabelExtension}))
            return;
    } catch (const IoError&) {
        return;
    }
    verified->Note(DiskFile(fileId), admitted.Content);
    verified->Save();
    std::vector<std::optional<size_t>> lines;
    for (const DiskPtr& held : disks)
        lines.push_back(StartLine(*held));
    disks.insert(disks.begin() + ptrdiff_t(PlaceByStartLine(lines, StartLine(*checked.Received))),
                 checked.Received);
    Changed.Raise();
}

void Library::ReloadCaddy() {
    struct AtRestFile {
        DiskPtr disk;
        Clock::time_point written;
        size_t listed;
    };
    const std::vector<Listed> files = ListFiles(DisksDir(), DiskExtension);
    // Opening a disk checks its signatures and unpacks its label: the files are opened on every
    // core at once, and taken in their listed order afterwards. A long chain is not opened here
    // but left to wait, so that the window comes up without waiting for its check.
    std::vector<std::optional<Candidate<AtRestFile>>> opened(files.size());
    std::vector<std::optional<WaitingDisk>> found(files.size());
    std::vector<std::exception_ptr> failures(files.size());
    Parallel::ForEachStretch(files.size(), 1, [&](size_t at, size_t) {
        try {
            auto bytes = std::make_shared<const std::vector<uint8_t>>(
                ReadRegularFile(files[at].path, MaxDiskFileBytes, FileAccess::InHome));
            const Envelope envelope = Envelope::Parse(*bytes);
            if (!envelope.Hop() && envelope.ClaimedHops() >= LongChainHops) {
                const Hash content = Crypto::Sha256(*bytes);
                found[at] = WaitingDisk{files[at].path, files[at].stem, bytes, content, LastWriteTime(files[at].path),
                                        verified->Holds(content)};
                return true;
            }
            auto disk = std::make_shared<const Disk>(OpenAtRest(*bytes));
            opened[at] = Candidate<AtRestFile>{files[at], IdHex(*disk), {disk, LastWriteTime(files[at].path), at}};
        } catch (const TessarineException&) {
        } catch (const IoError&) {
        } catch (...) {
            failures[at] = std::current_exception();
        }
        return true;
    });
    std::vector<Candidate<AtRestFile>> candidates;
    for (size_t at = 0; at < files.size(); ++at) {
        if (failures[at])
            std::rethrow_exception(failures[at]);
        if (opened[at])
            candidates.push_back(std::move(*opened[at]));
        if (found[at]) {
            // Still what the record holds: kept there while its check is to come.
            if (found[at]->Verified)
                verified->Note(found[at]->Path, found[at]->Content);
            waiting.push_back(std::move(*found[at]));
        }
    }
    const std::filesystem::path folder = DisksDir();
    std::vector<Candidate<AtRestFile>> settled =
        SettleNames(std::move(candidates), [&](const Listed& file, const std::string& fileId) {
            return RenameWithSidecars(folder, file.stem, fileId, {DiskExtension, LabelExtension});
        });

    // An order file that cannot be read orders nothing; the next save replaces it.
    std::unordered_map<std::string, size_t>& lineOf = startLines;
    try {
        if (std::optional<std::vector<uint8_t>> order = TryReadRegularFile(OrderFile(), MaxOrderFileBytes, FileAccess::InHome)) {
            std::string_view text(reinterpret_cast<const char*>(order->data()), order->size());
            std::vector<std::string> lines = TextLines::Split(text);
            for (size_t at = 0; at < lines.size(); ++at)
                lineOf.emplace(std::move(lines[at]), at); // the first occurrence wins
        }
    } catch (const IoError&) {
    }

    // Unlisted disks first, then by line, then newest first; ties keep the listing's order.
    struct Placed {
        bool listed;
        size_t line;
        Clock::time_point written;
        size_t listingOrder;
        DiskPtr disk;
    };
    std::vector<Placed> placed;
    for (Candidate<AtRestFile>& candidate : settled) {
        auto line = lineOf.find(candidate.fileId);
        if (line == lineOf.end())
            line = lineOf.find(DiskIdHex(*candidate.item.disk));
        bool listed = line != lineOf.end();
        placed.push_back({listed, listed ? line->second : 0, candidate.item.written, candidate.item.listed,
                          std::move(candidate.item.disk)});
    }
    std::sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) {
        return std::tie(a.listed, a.line, b.written, a.listingOrder) <
               std::tie(b.listed, b.line, a.written, b.listingOrder);
    });
    for (Placed& place : placed)
        disks.push_back(std::move(place.disk));
}

void Library::ReloadOutgoing() {
    struct SentFile {
        Bytes file;
        DiskPtr kept;
        PublicKey to;
        Clock::time_point sentAt;
        Hash keptContent;
    };
    const std::filesystem::path folder = OutgoingDir();
    std::vector<Candidate<SentFile>> candidates;
    for (const Listed& file : ListFiles(folder, DiskExtension)) {
        try {
            auto sent = std::make_shared<const std::vector<uint8_t>>(ReadRegularFile(file.path, MaxDiskFileBytes, FileAccess::InHome));
            const std::filesystem::path keptPath = folder / (file.stem + std::string(KeptExtension));
            auto keptBytes = std::make_shared<const std::vector<uint8_t>>(
                ReadRegularFile(keptPath, MaxDiskFileBytes, FileAccess::InHome));
            const Hash keptContent = Crypto::Sha256(*keptBytes);
            Envelope envelope = Envelope::Parse(*sent);
            if (!envelope.Hop())
                continue;
            // A kept copy holding a long chain is not opened here but waits, as the caddy's do.
            const Envelope kept = Envelope::Parse(*keptBytes);
            if (!kept.Hop() && kept.ClaimedHops() >= LongChainHops) {
                const bool recorded = verified->Holds(keptContent);
                if (recorded)
                    verified->Note(keptPath, keptContent);
                waitingOutbox.push_back(WaitingOutgoing{file.path, file.stem, sent, keptBytes, keptContent,
                                                        envelope.Hop()->To(), LastWriteTime(file.path), recorded});
                continue;
            }
            auto keptDisk = std::make_shared<const Disk>(OpenAtRest(*keptBytes, verified->Holds(keptContent)));
            candidates.push_back(
                {file, IdHex(*keptDisk), {sent, keptDisk, envelope.Hop()->To(), LastWriteTime(file.path), keptContent}});
        } catch (const TessarineException&) {
        } catch (const IoError&) {
        }
    }
    std::vector<Candidate<SentFile>> settled =
        SettleNames(std::move(candidates), [&](const Listed& file, const std::string& fileId) {
            return RenameWithSidecars(folder, file.stem, fileId, {DiskExtension, KeptExtension, PictureExtension});
        });

    for (Candidate<SentFile>& candidate : settled) {
        // The disk still in the caddy: a send that stopped before it was complete. The caddy's
        // copy is the one that counts; the outbox files are what was left of the attempt.
        if (IndexOf(candidate.fileId) >= 0) {
            for (std::string_view extension : OutboxRemovalOrder) {
                try {
                    RemoveFile(OutgoingFile(candidate.fileId, extension));
                } catch (const IoError&) {
                }
            }
            continue;
        }
        SentFile& sent = candidate.item;
        if (sent.kept->Hops().size() >= LongChainHops)
            verified->Note(OutgoingFile(candidate.fileId, KeptExtension), sent.keptContent);
        outgoing.push_back(OutgoingDisk{candidate.fileId, std::move(sent.file), std::move(sent.kept), sent.to,
                                        sent.sentAt, ReadPicture(candidate.fileId)});
    }
    std::stable_sort(outgoing.begin(), outgoing.end(),
                     [](const OutgoingDisk& a, const OutgoingDisk& b) { return a.SentAt < b.SentAt; });
}

Bytes Library::ReadPicture(const std::string& fileId) const {
    try {
        if (auto png = TryReadRegularFile(OutgoingFile(fileId, PictureExtension), MaxDiskFileBytes, FileAccess::InHome))
            return std::make_shared<const std::vector<uint8_t>>(std::move(*png));
    } catch (const IoError&) {
    }
    return nullptr;
}

CheckedDisk Library::CheckAtRest(const WaitingOutgoing& entry, std::stop_token cancel) {
    CheckedDisk checked;
    try {
        checked.Received = std::make_shared<const Disk>(OpenAtRest(*entry.Kept, entry.Verified, cancel));
        checked.AtRest = entry.Kept;
        checked.AtRestHash = entry.KeptContent;
    } catch (...) {
        checked.Failure = std::current_exception();
    }
    return checked;
}

void Library::AdmitOutgoing(const WaitingOutgoing& entry, const CheckedDisk& checked) {
    const auto found = std::find_if(waitingOutbox.begin(), waitingOutbox.end(),
                                    [&](const WaitingOutgoing& w) { return w.Path == entry.Path; });
    if (found == waitingOutbox.end())
        return;
    const WaitingOutgoing admitted = *found;
    waitingOutbox.erase(found);
    if (!checked.Received)
        return;
    const std::string fileId = IdHex(*checked.Received);
    // The caddy's own copy counts, and so may one still waiting for its check: the entry stays a
    // set of files, for the next start to settle.
    const bool inCaddy = IndexOf(fileId) >= 0 || std::any_of(waiting.begin(), waiting.end(), [&](const WaitingDisk& w) {
                             return w.Stem == fileId;
                         });
    const bool inOutbox = std::any_of(outgoing.begin(), outgoing.end(),
                                      [&](const OutgoingDisk& o) { return o.Id == fileId; });
    if (inCaddy || inOutbox)
        return;
    try {
        if (!RenameWithSidecars(OutgoingDir(), admitted.Stem, fileId, {DiskExtension, KeptExtension, PictureExtension}))
            return;
    } catch (const IoError&) {
        return;
    }
    verified->Note(OutgoingFile(fileId, KeptExtension), admitted.KeptContent);
    verified->Save();
    const OutgoingDisk joined{fileId, admitted.File, checked.Received, admitted.To, admitted.SentAt, ReadPicture(fileId)};
    outgoing.insert(std::upper_bound(outgoing.begin(), outgoing.end(), joined,
                                     [](const OutgoingDisk& a, const OutgoingDisk& b) { return a.SentAt < b.SentAt; }),
                    joined);
    Changed.Raise();
}

} // namespace Tessarine::Win::App
