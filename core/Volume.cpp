/*
 * Holds a disk's contents: an RTF README and named attachments kept sorted by the unsigned byte
 * order of their names, with used counting README and data bytes against Capacity. Put, Remove,
 * SetReadme and Clear keep the sort order and used in step, and each calls Changed after it
 * succeeds, which drops the SHA-256 that Hash caches over ToBytes. ToBytes writes little-endian
 * lengths, the README, a two-byte attachment count and then each attachment's name, time and data.
 * Read parses that layout and applies the same name, order, count and size rules as the setters.
 */
#include "core/Volume.h"

#include "core/Grouped.h"
#include "core/RecordFields.h"
#include "core/Rtf.h"
#include "core/TessarineException.h"
#include "core/WhiteSpace.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace Tessarine {

namespace {

// IsRtf compares only this prefix; nothing after it is parsed here.
constexpr std::string_view RtfMagic = "{\\rtf1";
// Name length, time and data length around each attachment's name and data.
constexpr size_t EntryFraming = 1 + 8 + 4;
// README length and attachment count.
constexpr size_t BodyFraming = 4 + 2;

const char* const EndsEarly = "The file ends before the disk's contents do.";

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

bool IsRtf(std::span<const uint8_t> bytes) noexcept {
    return bytes.size() >= RtfMagic.size() && std::equal(RtfMagic.begin(), RtfMagic.end(), bytes.begin());
}

std::string CapacityExceeded() {
    return "The disk holds more than " + Grouped(Volume::Capacity) + " bytes.";
}

// Both views alias the same memory without copying, so they are only valid while the bytes they
// view are alive.
std::string_view AsText(std::span<const uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const uint8_t> AsBytes(std::string_view text) noexcept {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Unsigned byte order, shorter first when one is a prefix of the other.
bool Before(std::span<const uint8_t> a, std::span<const uint8_t> b) noexcept {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

// Any short read is reported as Malformed with the same message, whatever field was being read.
template <size_t N>
std::array<uint8_t, N> ReadField(ByteSource& source) {
    std::array<uint8_t, N> field;
    if (!source.ReadExactly(field)) {
        throw TessarineException(ErrorCode::Malformed, EndsEarly);
    }
    return field;
}

// Little-endian: the bytes 04 03 02 01 give 0x01020304.
uint32_t ReadUInt32(ByteSource& source) {
    const auto field = ReadField<4>(source);
    return static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
           static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
}

// Allocates only once the source could hold the bytes, so a length that points past the end of a
// known body costs nothing.
std::vector<uint8_t> ReadBytes(ByteSource& source, uint64_t count) {
    if (!source.MayHold(count)) {
        throw TessarineException(ErrorCode::Malformed, EndsEarly);
    }
    std::vector<uint8_t> bytes(count);
    if (!source.ReadExactly(bytes)) {
        throw TessarineException(ErrorCode::Malformed, EndsEarly);
    }
    return bytes;
}

// The mirror of ReadUInt32: the least significant byte is written first.
void WriteUInt32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

void Append(std::vector<uint8_t>& out, std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

} // namespace

// The data is moved into a const vector behind a shared pointer, so it cannot be changed through
// the entry.
VolumeEntry::VolumeEntry(std::string name, int64_t time, std::vector<uint8_t> data)
    : name(std::move(name)), time(time), data(std::make_shared<const std::vector<uint8_t>>(std::move(data))) {}

// The cached hash is copied into a fresh allocation, so each volume deletes only the pointer it
// owns.
Volume::Volume(const Volume& other) : entries(other.entries), readme(other.readme), used(other.used) {
    if (const auto* hash = other.hashCache.load(std::memory_order_acquire)) {
        hashCache.store(new Tessarine::Hash(*hash), std::memory_order_release);
    }
}

// Copying first and then moving means that if the copy throws, this volume is left as it was.
Volume& Volume::operator=(const Volume& other) {
    if (this != &other) {
        Volume copy(other);
        *this = std::move(copy);
    }
    return *this;
}

// exchange leaves the source's cache null, so exactly one of the two volumes deletes it. The
// source's used is zeroed so it no longer counts bytes it has handed over.
Volume::Volume(Volume&& other) noexcept
    : entries(std::move(other.entries)), readme(std::move(other.readme)), used(other.used),
      hashCache(other.hashCache.exchange(nullptr)) {
    other.used = 0;
}

Volume& Volume::operator=(Volume&& other) noexcept {
    if (this != &other) {
        entries = std::move(other.entries);
        readme = std::move(other.readme);
        used = other.used;
        other.used = 0;
        // This takes the source's cache and deletes the one it held before; deleting a null
        // pointer does nothing.
        delete hashCache.exchange(other.hashCache.exchange(nullptr));
    }
    return *this;
}

Volume::~Volume() { delete hashCache.load(); }

// A null readme means there is none. SetReadme and Read never store an empty vector, so the empty
// span stands for both cases.
std::span<const uint8_t> Volume::Readme() const noexcept {
    if (!readme) {
        return {};
    }
    return *readme;
}

// The next call to Hash recomputes from ToBytes; until then, readers see no hash rather than a
// stale one.
void Volume::Changed() noexcept { delete hashCache.exchange(nullptr); }

// The checks run in this order so that the message names the first problem found. UTF-8 is checked
// before the length message quotes the name back to the user.
std::string Volume::ValidateName(std::string_view name) {
    if (name.empty()) {
        throw TessarineException(ErrorCode::BadName, "A name cannot be empty.");
    }
    if (!IsValidUtf8(name)) {
        throw TessarineException(ErrorCode::BadName, "The name is not valid text.");
    }
    if (name.size() > MaxNameBytes) {
        throw TessarineException(ErrorCode::BadName, Quoted(name) + " is " + std::to_string(name.size()) +
                                                         " bytes long; a name can be at most 255.");
    }
    // Every byte below 128 in UTF-8 is the ASCII character itself, so looking at bytes finds the
    // same first offender as looking at characters.
    for (const char c : name) {
        const auto unit = static_cast<uint8_t>(c);
        if (unit < 32 || unit == 127) {
            throw TessarineException(ErrorCode::BadName, "A name cannot contain control characters.");
        }
        if (c == '/' || c == '\\') {
            throw TessarineException(ErrorCode::BadName,
                                     Quoted(name) + ": a disk has no folders, so a name cannot contain a slash. "
                                                    "To keep folders, attach an archive.");
        }
    }
    // These two names are refused even though every byte in them would pass the checks above.
    if (name == "." || name == "..") {
        throw TessarineException(ErrorCode::BadName, Quoted(name) + " is not a name a file can have.");
    }
    return std::string(name);
}

// lower_bound finds the first entry not before the key. A hit returns its index; a miss returns
// ~index, which is negative. For example, with entries "a" and "c", looking up "b" gives ~1 = -2,
// and Put inserts at ~(-2) = 1.
std::ptrdiff_t Volume::IndexOf(std::span<const uint8_t> nameBytes) const noexcept {
    const auto at = std::lower_bound(entries.begin(), entries.end(), nameBytes,
                                     [](const VolumeEntry& entry, std::span<const uint8_t> key) {
                                         return Before(entry.NameBytes(), key);
                                     });
    const auto index = at - entries.begin();
    if (at != entries.end() && !Before(nameBytes, at->NameBytes())) {
        return index;
    }
    return ~index;
}

// An empty rtf clears the README. The prefix is checked before the size, so text that is not RTF
// is refused as NotRtf even when it is too big.
void Volume::SetReadme(std::span<const uint8_t> rtf) {
    if (!rtf.empty() && !IsRtf(rtf)) {
        throw TessarineException(ErrorCode::NotRtf, "A README is RTF: it starts with {\\rtf1.");
    }
    const auto current = static_cast<int64_t>(Readme().size());
    const uint64_t length = rtf.size();
    // Tested before any sum, so no length can wrap the arithmetic below.
    if (length > static_cast<uint64_t>(Capacity) || used - current + static_cast<int64_t>(length) > Capacity) {
        throw ReadmeTooBig(length);
    }
    readme = rtf.empty() ? nullptr : std::make_shared<const std::vector<uint8_t>>(rtf.begin(), rtf.end());
    // The old README's bytes are given back and the new ones counted. For example, used 1000 with
    // a 200-byte README, replaced by 300 bytes, gives 1100.
    used = used - current + static_cast<int64_t>(length);
    Changed();
}

// Returns the exception rather than throwing it, so the caller decides where to raise it. Free() +
// current is the room the README could take, since the current README would be replaced.
TessarineException Volume::ReadmeTooBig(uint64_t length, bool moreThan) const {
    const auto current = static_cast<int64_t>(Readme().size());
    // A README that stopped short of a room that has grown since is at least one byte too big.
    const uint64_t others = static_cast<uint64_t>(used - current);
    const uint64_t over = length + others > static_cast<uint64_t>(Capacity) ? length + others - Capacity : 1;
    const std::string atLeast = moreThan ? "more than " : "";
    return TessarineException(ErrorCode::DiskFull, "Disk full: the README is " + atLeast + Grouped(length) +
                                                       " bytes and there are " + Grouped(Free() + current) +
                                                       " free. It is " + atLeast + Grouped(over) + " bytes too big.");
}

// Empty text makes FromPlainText return no bytes, which clears the README.
void Volume::SetReadmeText(std::u16string_view text) { SetReadme(Rtf::FromPlainText(text)); }

// The name is validated first, and the key it returns is used for both the lookup and the stored
// entry.
void Volume::Put(std::string_view name, std::span<const uint8_t> data, int64_t time) {
    const std::string key = ValidateName(name);
    const auto index = IndexOf(AsBytes(key));
    const bool replaces = index >= 0;
    // When a name is replaced, its old data is not counted against the room the new data needs.
    const int64_t old = replaces ? entries[static_cast<size_t>(index)].Size() : 0;
    const uint64_t length = data.size();
    if (length > static_cast<uint64_t>(Capacity) || used - old + static_cast<int64_t>(length) > Capacity) {
        // There is no wrap here: either length alone exceeds Capacity, or the sum does, and used -
        // old is never negative.
        const uint64_t over = length + static_cast<uint64_t>(used - old) - Capacity;
        throw TessarineException(ErrorCode::DiskFull, "Disk full: " + Quoted(name) + " is " + Grouped(length) +
                                                          " bytes and there are " + Grouped(Free() + old) +
                                                          " free. It is " + Grouped(over) + " bytes too big.");
    }
    // Only a new name adds an attachment, so replacing a file still works when the disk is at its
    // limit. DiskFull is reported before TooManyAttachments.
    if (!replaces && entries.size() >= MaxAttachments) {
        throw TessarineException(ErrorCode::TooManyAttachments, "A disk holds at most 224 attachments.");
    }
    VolumeEntry entry(key, time, std::vector<uint8_t>(data.begin(), data.end()));
    if (replaces) {
        entries[static_cast<size_t>(index)] = std::move(entry);
    } else {
        // ~index undoes the complement from IndexOf, so the sort order holds after the insert.
        entries.insert(entries.begin() + ~index, std::move(entry));
    }
    used = used - old + static_cast<int64_t>(length);
    Changed();
}

// Names are not checked with ValidateName here, so a name that could never have been stored simply
// gives false. Text that is not UTF-8 is treated as a caller's error.
bool Volume::Remove(std::string_view name) {
    if (!IsValidUtf8(name)) {
        throw std::invalid_argument("An attachment name is UTF-8.");
    }
    const auto index = IndexOf(AsBytes(name));
    if (index < 0) {
        return false;
    }
    used -= entries[static_cast<size_t>(index)].Size();
    entries.erase(entries.begin() + index);
    Changed();
    return true;
}

// The pointer points into entries. A later Put that inserts, a Remove or a Clear can invalidate
// it.
const VolumeEntry* Volume::Find(std::string_view name) const {
    if (!IsValidUtf8(name)) {
        throw std::invalid_argument("An attachment name is UTF-8.");
    }
    const auto index = IndexOf(AsBytes(name));
    return index < 0 ? nullptr : &entries[static_cast<size_t>(index)];
}

void Volume::Clear() {
    entries.clear();
    readme = nullptr;
    used = 0;
    Changed();
}

// total is the exact size of the output, so the single reserve is the only allocation.
std::vector<uint8_t> Volume::ToBytes() const {
    size_t total = BodyFraming + Readme().size();
    for (const auto& entry : entries) {
        total += EntryFraming + entry.NameBytes().size() + entry.Data().size();
    }
    std::vector<uint8_t> body;
    body.reserve(total);
    WriteUInt32(body, static_cast<uint32_t>(Readme().size()));
    Append(body, Readme());
    // The count is written as two bytes, low byte first.
    body.push_back(static_cast<uint8_t>(entries.size()));
    body.push_back(static_cast<uint8_t>(entries.size() >> 8));
    for (const auto& entry : entries) {
        // The name length is one byte, which is why ValidateName caps names at MaxNameBytes.
        body.push_back(static_cast<uint8_t>(entry.NameBytes().size()));
        Append(body, entry.NameBytes());
        std::array<uint8_t, 8> time;
        RecordFields::WriteInt64(time, entry.Time());
        Append(body, time);
        WriteUInt32(body, static_cast<uint32_t>(entry.Data().size()));
        Append(body, entry.Data());
    }
    return body;
}

// The fast path is taken whenever nothing has changed since the last call. acquire pairs with the
// release in compare_exchange, so the hash read here is complete.
Hash Volume::Hash() const {
    if (const auto* cached = hashCache.load(std::memory_order_acquire)) {
        return *cached;
    }
    // Every thread that gets here computes the same value; the first to publish it wins and the
    // others keep the published copy, so no reader ever sees a half-written hash.
    auto fresh = std::make_unique<const Tessarine::Hash>(Crypto::Sha256(ToBytes()));
    const Tessarine::Hash* expected = nullptr;
    if (hashCache.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel,
                                          std::memory_order_acquire)) {
        // The winner hands its allocation to the cache; a losing thread's fresh copy is freed when
        // its unique_ptr goes out of scope.
        return *fresh.release();
    }
    return *expected;
}

// Computed once, from a volume with no README and no attachments, whose body is six zero bytes.
const Hash& Volume::EmptyHash() {
    static const Tessarine::Hash empty = Volume().Hash();
    return empty;
}

// The fields are read in the order ToBytes writes them. Every failure throws Malformed, and no
// partly read volume escapes.
Volume Volume::Read(ByteSource& source) {
    Volume volume;
    const uint32_t readmeLength = ReadUInt32(source);
    // Checked before ReadBytes, so a huge claimed length fails without allocating.
    if (readmeLength > Capacity) {
        throw TessarineException(ErrorCode::Malformed, CapacityExceeded());
    }
    auto readme = ReadBytes(source, readmeLength);
    if (!readme.empty() && !IsRtf(readme)) {
        throw TessarineException(ErrorCode::Malformed, "The README is not RTF.");
    }
    const auto countField = ReadField<2>(source);
    const size_t count = static_cast<size_t>(countField[0]) | static_cast<size_t>(countField[1]) << 8;
    if (count > MaxAttachments) {
        throw TessarineException(ErrorCode::Malformed, "The disk claims " + std::to_string(count) +
                                                           " attachments; the limit is 224.");
    }
    volume.entries.reserve(count);
    uint64_t total = readmeLength;
    // One buffer is reused for every name, so names cost no allocation until they are accepted.
    std::array<uint8_t, MaxNameBytes> nameBuffer;
    for (size_t i = 0; i < count; ++i) {
        const size_t nameLength = ReadField<1>(source)[0];
        if (nameLength == 0) {
            throw TessarineException(ErrorCode::Malformed, "An attachment has an empty name.");
        }
        const auto nameBytes = std::span(nameBuffer).first(nameLength);
        if (!source.ReadExactly(nameBytes)) {
            throw TessarineException(ErrorCode::Malformed, EndsEarly);
        }
        const std::string_view name = AsText(nameBytes);
        // UTF-8 is checked separately so that such a name gets its own message. ValidateName's
        // BadName errors are rethrown as Malformed, keeping their text, because here it is the
        // file that is at fault.
        if (!IsValidUtf8(name)) {
            throw TessarineException(ErrorCode::Malformed, "An attachment's name is not valid UTF-8.");
        }
        try {
            ValidateName(name);
        } catch (const TessarineException& error) {
            throw TessarineException(ErrorCode::Malformed, error.what());
        }
        // Names must be strictly increasing, which rules out duplicates as well as disorder, and
        // keeps IndexOf's binary search valid.
        if (i > 0 && !Before(volume.entries.back().NameBytes(), nameBytes)) {
            throw TessarineException(ErrorCode::Malformed, "Attachments are out of order or duplicated.");
        }
        const int64_t time = RecordFields::ReadInt64(ReadField<8>(source));
        const uint32_t dataLength = ReadUInt32(source);
        // A 64-bit sum of at most MaxAttachments + 1 lengths of 32 bits cannot wrap. It is checked
        // before the data is read, so an oversized attachment is refused before anything is
        // allocated for it.
        total += dataLength;
        if (total > static_cast<uint64_t>(Capacity)) {
            throw TessarineException(ErrorCode::Malformed, CapacityExceeded());
        }
        // The name is copied into a std::string here, before the buffer it views is overwritten by
        // the next name.
        volume.entries.emplace_back(std::string(name), time, ReadBytes(source, dataLength));
    }
    volume.readme = readme.empty() ? nullptr : std::make_shared<const std::vector<uint8_t>>(std::move(readme));
    // used ends up as the README length plus every attachment's data length, the same sum the
    // setters keep.
    volume.used = static_cast<int64_t>(total);
    return volume;
}

} // namespace Tessarine
