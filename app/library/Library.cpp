#include "app/library/Library.h"

#include "app/library/Files.h"
#include "app/library/Stationery.h"
#include "app/library/TextLines.h"
#include "core/Crypto.h"
#include "core/Envelope.h"
#include "core/Secret.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

namespace Tessarine::Win::App {
namespace {

std::string Hex(const Hash& hash) {
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(hash.size() * 2);
    for (uint8_t byte : hash) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

// The contacts file keeps one contact per line and splits it at the first TAB, so a name with a
// line break or a TAB would come back as another contact, or none. Other control characters are
// refused with them: they cannot be seen in a list.
// Characters of UTF-8 text: every byte that does not continue a character starts one.
size_t CharacterCount(std::string_view utf8) {
    return size_t(std::count_if(utf8.begin(), utf8.end(),
                                [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

bool HoldsControlCharacter(std::string_view name) {
    for (size_t at = 0; at < name.size(); ++at) {
        const auto byte = static_cast<uint8_t>(name[at]);
        if (byte < 0x20 || byte == 0x7F)
            return true;
        // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        if (byte == 0xC2 && at + 1 < name.size()) {
            const auto next = static_cast<uint8_t>(name[at + 1]);
            if (next >= 0x80 && next <= 0x9F)
                return true;
        }
    }
    return false;
}

} // namespace

Library::Library(App::Home home, const StampParams& stamp)
    : home(std::move(home)), stamp(stamp), key(LoadOrMakeKey(this->home)) {
    // The home is the user's to place, possibly behind a link; what lies inside it is ours.
    CreatePrivateFolder(this->home.Folder(), FolderLinks::Followed);
    CreatePrivateFolder(this->home.AppDir());
    contacts = this->home.LoadContacts();
    CreatePrivateFolder(DisksDir());
    CreatePrivateFolder(OutgoingDir());
    CreatePrivateFolder(IncomingDir());
    incoming = std::make_unique<IncomingFiles>(IncomingDir());
    verified = std::make_unique<VerifiedFiles>(this->home.AppDir() / VerifiedFiles::FileName, key);
    Reload();
}

KeyPair Library::MakeKey() {
    Secret<KeyPair::SeedSize> seed;
    Crypto::RandomBytes(seed.Span());
    return KeyPair(seed.Span());
}

KeyPair Library::LoadOrMakeKey(const App::Home& home) {
    if (std::optional<KeyPair> stored = home.LoadKey())
        return *stored;
    // Kept before anything is made with it: a disk made under a key that was then lost could
    // never be sent again.
    KeyPair made = MakeKey();
    home.SaveKey(made);
    return made;
}

std::filesystem::path Library::DiskFile(std::string_view fileId) const {
    return DisksDir() / (std::string(fileId) + std::string(DiskExtension));
}

std::filesystem::path Library::LabelFile(std::string_view fileId) const {
    return DisksDir() / (std::string(fileId) + std::string(LabelExtension));
}

std::string Library::IdHex(const Disk& disk) {
    return Hex(disk.Head());
}

std::string Library::DiskIdHex(const Disk& disk) {
    return Hex(disk.Id());
}

std::vector<uint8_t> Library::AtRest(const Disk& disk) {
    return Envelope::Write(std::nullopt, disk.ToBytes(), false);
}

Disk Library::OpenAtRest(std::span<const uint8_t> file, bool alreadyVerified, std::stop_token cancel) {
    if (alreadyVerified) {
        // The same bytes passed the full check before, so they are a disk at rest whose chain holds.
        return Envelope::Parse(file).Open(nullptr, VerifyOptions::Stored.MaxHops, cancel);
    }
    return Envelope::OpenStored(file, VerifyOptions::Stored, cancel);
}

DiskPtr Library::Find(std::string_view fileId) const {
    std::ptrdiff_t index = IndexOf(fileId);
    return index < 0 ? nullptr : disks[static_cast<size_t>(index)];
}

std::ptrdiff_t Library::IndexOf(std::string_view fileId) const {
    for (size_t at = 0; at < disks.size(); ++at)
        if (IdHex(*disks[at]) == fileId)
            return static_cast<std::ptrdiff_t>(at);
    return -1;
}

std::string Library::NameOf(const PublicKey& someone, bool lowerCase) const {
    if (someone == key.Public())
        return lowerCase ? "you" : "You";
    for (const auto& [name, contactKey] : contacts)
        if (contactKey == someone)
            return name;
    return someone.ShortText();
}

bool Library::IsContact(const PublicKey& someone) const {
    return std::any_of(contacts.begin(), contacts.end(),
                       [&](const auto& entry) { return entry.second == someone; });
}

void Library::AddContact(const std::string& name, const PublicKey& contactKey) {
    if (contactKey == key.Public())
        throw AppError("That is your own key. Ask them for theirs.");
    if (HoldsControlCharacter(name))
        throw AppError("A name cannot hold tabs or line breaks.");
    static_assert(MaxNameLength == 100, "the sentence below names the limit");
    if (CharacterCount(name) > MaxNameLength)
        throw AppError("A name can be at most 100 characters long.");
    // The file is the truth: another window of the same home may have changed it since we loaded.
    App::Contacts updated = home.LoadContacts();
    std::erase_if(updated, [&](const auto& entry) { return entry.second == contactKey; });
    updated.insert_or_assign(name, contactKey);
    home.SaveContacts(updated);
    contacts = std::move(updated);
    Changed.Raise();
}

void Library::RemoveContact(const std::string& name) {
    App::Contacts updated = home.LoadContacts();
    updated.erase(name);
    home.SaveContacts(updated);
    contacts = std::move(updated);
    Changed.Raise();
}

bool Library::IsEmpty() const noexcept {
    return disks.empty() && outgoing.empty() && doorstep.empty() && waiting.empty() && waitingOutbox.empty();
}

void Library::UseKey(const KeyPair& newKey) {
    if (!IsEmpty())
        throw AppError("Another key can only be used before there are disks here.");
    home.SaveKey(newKey);
    key = newKey;
    // The record is vouched for with the key; under the new one it starts afresh.
    verified = std::make_unique<VerifiedFiles>(home.AppDir() / VerifiedFiles::FileName, key);
    Changed.Raise();
}

void Library::SaveDisk(const Disk& disk) const {
    WriteAtRest(DiskFile(IdHex(disk)), disk, AtRest(disk));
}

void Library::WriteAtRest(const std::filesystem::path& path, const Disk& disk, std::span<const uint8_t> bytes,
                          const std::optional<Hash>& content) const {
    WriteAtomic(path, bytes);
    // Every disk this program writes has a sound chain: it was checked when it came in, and only
    // the holder's own label and contents have changed since.
    if (disk.Hops().size() >= LongChainHops)
        NoteVerified(path, disk, content ? *content : Crypto::Sha256(bytes));
}

void Library::NoteVerified(const std::filesystem::path& path, const Disk& disk, const Hash& content) const {
    if (disk.Hops().size() < LongChainHops)
        return;
    verified->Note(path, content);
    verified->Save();
}

void Library::SaveOrder() const {
    std::vector<std::string> lines;
    std::vector<std::optional<size_t>> startOf;
    lines.reserve(disks.size());
    for (const DiskPtr& disk : disks) {
        lines.push_back(IdHex(*disk));
        startOf.push_back(StartLine(*disk));
    }
    // A disk still waiting for its check keeps its line, among the others as they stood at start.
    for (const WaitingDisk& disk : waiting) {
        const auto line = startLines.find(disk.Stem);
        if (line == startLines.end())
            continue;
        const size_t at = PlaceByStartLine(startOf, line->second);
        lines.insert(lines.begin() + ptrdiff_t(at), disk.Stem);
        startOf.insert(startOf.begin() + ptrdiff_t(at), line->second);
    }
    WriteAtomic(OrderFile(), TextLines::Join(lines));
}

void Library::OrderChanged() {
    try {
        SaveOrder();
    } catch (...) {
        // The disks' own files are right; a stale order only puts them elsewhere at the next start.
        Changed.Raise();
        throw;
    }
    Changed.Raise();
}

DiskPtr Library::NewDisk() {
    auto disk = std::make_shared<const Disk>(Disk::Create(key, Stationery::BlankLabel(Stationery::Papers[0].Colour)));
    SaveDisk(*disk);
    disks.insert(disks.begin(), disk);
    OrderChanged();
    return disk;
}

void Library::Edit(std::string_view fileId, const Change& change) {
    std::ptrdiff_t index = IndexOf(fileId);
    if (index < 0)
        throw AppError("That disk is not in the caddy.");
    // A copy of our own disk is as sound as the original, so it is not read back from its bytes;
    // the attachments' data is shared, not copied.
    Disk copy = *disks[static_cast<size_t>(index)];
    change(copy);
    if (IdHex(copy) != fileId)
        throw std::invalid_argument("An edit must not change a disk's chain.");
    SaveDisk(copy);
    disks[static_cast<size_t>(index)] = std::make_shared<const Disk>(std::move(copy));
    Changed.Raise();
}

void Library::SaveLabel(std::string_view fileId, std::span<const uint8_t> pixels, std::span<const uint8_t> sidecar) {
    Edit(fileId, [&](Disk& disk) { disk.SetLabel(key, pixels); });
    WriteAtomic(LabelFile(fileId), sidecar);
}

void Library::Reorder(const std::vector<std::string>& fileIds) {
    std::unordered_map<std::string, DiskPtr> byId;
    for (const DiskPtr& disk : disks)
        byId.emplace(IdHex(*disk), disk);
    std::vector<DiskPtr> reordered;
    reordered.reserve(disks.size());
    for (const std::string& fileId : fileIds) {
        // Each disk is taken once, so a sequence naming one disk twice cannot push another out.
        auto found = byId.find(fileId);
        if (found == byId.end())
            continue;
        reordered.push_back(std::move(found->second));
        byId.erase(found);
    }
    if (reordered.size() != disks.size())
        return;
    // Only an order the file took is kept: after a failed save the caddy keeps the order the file
    // still has, and nothing changed.
    disks.swap(reordered);
    try {
        SaveOrder();
    } catch (...) {
        disks.swap(reordered);
        throw;
    }
    Changed.Raise();
}

void Library::ThrowAway(std::string_view fileId) {
    RemoveFile(DiskFile(fileId));
    RemoveFile(LabelFile(fileId));
    std::erase_if(disks, [&](const DiskPtr& disk) { return IdHex(*disk) == fileId; });
    OrderChanged();
}

} // namespace Tessarine::Win::App
