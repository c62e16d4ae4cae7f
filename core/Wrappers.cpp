#include "core/Wrappers.h"

#include "core/Envelope.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <sodium.h>
#include <zip.h>

namespace Tessarine::Wrappers {

namespace {

constexpr std::array<uint8_t, 4> ZipLocalHeader{'P', 'K', 0x03, 0x04};
constexpr std::string_view DiskSuffix = ".vimble";

constexpr const char* NoDiskInText = "That text does not contain a disk.";
constexpr const char* ZipDamaged = "That zip file is damaged.";
constexpr const char* ZipEntryTooLarge = "The file in that zip is too large to be a disk.";

[[noreturn]] void Refuse(const char* sentence) {
    throw TessarineException(ErrorCode::Malformed, sentence);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF, no cut-off sequence.
// Runs of ASCII, the usual content of armoured text, are skipped eight bytes at a time.
bool IsValidUtf8(std::span<const uint8_t> bytes) noexcept {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        if (i + 8 <= n) {
            uint64_t block;
            std::memcpy(&block, bytes.data() + i, sizeof block);
            if ((block & 0x8080808080808080ULL) == 0) {
                i += 8;
                continue;
            }
        }
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        size_t length;
        uint8_t low = 0x80; // the range of the second byte, which rules out overlongs and surrogates
        uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
        } else {
            return false;
        }
        if (n - i < length || bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (size_t k = 2; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

bool IsBase64Character(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

bool EndsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) noexcept {
    if (text.size() < suffix.size()) {
        return false;
    }
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<ptrdiff_t>(suffix.size()),
                      [&](char a, char b) { return lower(a) == lower(b); });
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const noexcept { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

// Opens bytes laid out as one archive from pieces that stay where they are; the pieces must
// outlive the archive.
Archive OpenArchive(std::span<const std::span<const uint8_t>> pieces) {
    std::vector<zip_buffer_fragment_t> fragments;
    for (const std::span<const uint8_t> piece : pieces) {
        // A read-only source never writes through the pointer.
        fragments.push_back({const_cast<uint8_t*>(piece.data()), piece.size()});
    }
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_fragment_create(fragments.data(), fragments.size(), 0, &error);
    if (source == nullptr) {
        zip_error_fini(&error);
        throw std::bad_alloc();
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    const int code = zip_error_code_zip(&error);
    zip_error_fini(&error);
    if (archive == nullptr) {
        zip_source_free(source);
        if (code == ZIP_ER_MEMORY) {
            throw std::bad_alloc();
        }
        Refuse(ZipDamaged);
    }
    return Archive(archive);
}

// Little-endian fields at offsets into a span; reading past its end refuses the zip.
class Fields {
public:
    explicit Fields(std::span<const uint8_t> bytes) : bytes(bytes) {}

    std::span<const uint8_t> At(uint64_t offset, uint64_t length) const {
        if (offset > bytes.size() || length > bytes.size() - offset) {
            Refuse(ZipDamaged);
        }
        return bytes.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
    }
    uint64_t Number(uint64_t offset, int width) const {
        const auto field = At(offset, static_cast<uint64_t>(width));
        uint64_t value = 0;
        for (int i = width - 1; i >= 0; --i) {
            value = value << 8 | field[static_cast<size_t>(i)];
        }
        return value;
    }
    uint16_t U16(uint64_t offset) const { return static_cast<uint16_t>(Number(offset, 2)); }
    uint32_t U32(uint64_t offset) const { return static_cast<uint32_t>(Number(offset, 4)); }
    uint64_t U64(uint64_t offset) const { return Number(offset, 8); }

private:
    std::span<const uint8_t> bytes;
};

constexpr uint32_t EndSignature = 0x06054b50;
constexpr uint32_t Zip64EndSignature = 0x06064b50;
constexpr uint32_t Zip64LocatorSignature = 0x07064b50;
constexpr uint32_t CentralSignature = 0x02014b50;
constexpr size_t EndRecordSize = 22;
constexpr size_t Zip64LocatorSize = 20;
constexpr size_t CentralRecordSize = 46;
constexpr size_t MaxCommentSize = 0xFFFF;

// One central directory record, as far as choosing the disk and finding its data needs.
struct DirectoryEntry {
    std::string_view name;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t method = 0;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t localOffset = 0;
};

// The end record: the one nearest the end of the bytes whose comment ends exactly there, else the
// nearest of all. Every record is looked at once, so a comment full of end records costs no more
// than its length.
uint64_t FindEndRecord(std::span<const uint8_t> zip) {
    if (zip.size() < EndRecordSize) {
        Refuse(ZipDamaged);
    }
    const Fields fields(zip);
    const uint64_t last = zip.size() - EndRecordSize;
    const uint64_t first = last > MaxCommentSize ? last - MaxCommentSize : 0;
    std::optional<uint64_t> nearest;
    for (uint64_t at = last + 1; at-- > first;) {
        if (fields.U32(at) != EndSignature) {
            continue;
        }
        if (at + EndRecordSize + fields.U16(at + 20) == zip.size()) {
            return at;
        }
        nearest = nearest.value_or(at);
    }
    if (!nearest) {
        Refuse(ZipDamaged);
    }
    return *nearest;
}

// The directory's records in order, each read once, keeping those the filter wants.
template <typename Keep>
std::vector<DirectoryEntry> ReadDirectory(std::span<const uint8_t> zip, const Keep& keep) {
    const Fields fields(zip);
    const uint64_t end = FindEndRecord(zip);
    uint64_t count = fields.U16(end + 10);
    uint64_t directorySize = fields.U32(end + 12);
    uint64_t directoryOffset = fields.U32(end + 16);
    const bool saturated = count == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF;
    if (saturated && end >= Zip64LocatorSize && fields.U32(end - Zip64LocatorSize) == Zip64LocatorSignature) {
        const uint64_t record = fields.U64(end - Zip64LocatorSize + 8);
        if (fields.U32(record) != Zip64EndSignature) {
            Refuse(ZipDamaged);
        }
        count = fields.U64(record + 32);
        directorySize = fields.U64(record + 40);
        directoryOffset = fields.U64(record + 48);
    }
    const Fields directory(fields.At(directoryOffset, directorySize));
    if (count > directorySize / CentralRecordSize) {
        Refuse(ZipDamaged);
    }
    std::vector<DirectoryEntry> kept;
    uint64_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (directory.U32(at) != CentralSignature) {
            Refuse(ZipDamaged);
        }
        DirectoryEntry entry;
        entry.versionNeeded = directory.U16(at + 6);
        entry.flags = directory.U16(at + 8);
        entry.method = directory.U16(at + 10);
        entry.time = directory.U16(at + 12);
        entry.date = directory.U16(at + 14);
        entry.crc = directory.U32(at + 16);
        entry.compressedSize = directory.U32(at + 20);
        entry.size = directory.U32(at + 24);
        const uint16_t nameLength = directory.U16(at + 28);
        const uint16_t extraLength = directory.U16(at + 30);
        const uint16_t commentLength = directory.U16(at + 32);
        entry.localOffset = directory.U32(at + 42);
        const auto name = directory.At(at + CentralRecordSize, nameLength);
        // The name as a C string: what follows a zero byte is not part of it.
        entry.name = std::string_view(reinterpret_cast<const char*>(name.data()), name.size());
        entry.name = entry.name.substr(0, entry.name.find('\0'));
        // Sizes and offset that do not fit their fields are in the zip64 extra field, in this order.
        const Fields extra(directory.At(at + CentralRecordSize + nameLength, extraLength));
        for (uint64_t field = 0; field + 4 <= extraLength;) {
            const uint16_t id = extra.U16(field);
            const uint16_t length = extra.U16(field + 2);
            if (id == 0x0001) {
                const Fields zip64(extra.At(field + 4, length));
                uint64_t next = 0;
                for (uint64_t* value : {&entry.size, &entry.compressedSize, &entry.localOffset}) {
                    if (*value == 0xFFFFFFFF) {
                        *value = zip64.U64(next);
                        next += 8;
                    }
                }
            }
            field += 4 + length;
        }
        if (keep(entry.name)) {
            kept.push_back(entry);
        }
        at += CentralRecordSize + nameLength + extraLength + commentLength;
    }
    return kept;
}

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

// The central directory and end record of an archive that holds only the entry, its local header
// moved to the start.
std::vector<uint8_t> DirectoryOfOne(const DirectoryEntry& entry, uint64_t localSize) {
    std::vector<uint8_t> out;
    Put32(out, CentralSignature);
    Put16(out, entry.versionNeeded);
    for (const uint16_t field : {entry.versionNeeded, entry.flags, entry.method, entry.time, entry.date}) {
        Put16(out, field);
    }
    Put32(out, entry.crc);
    Put32(out, static_cast<uint32_t>(entry.compressedSize));
    Put32(out, static_cast<uint32_t>(entry.size));
    Put16(out, static_cast<uint16_t>(entry.name.size()));
    for (int i = 0; i < 4; ++i) {
        Put16(out, 0); // extra field, comment, disk, internal attributes
    }
    Put32(out, 0); // external attributes
    Put32(out, 0); // the local header's offset
    out.insert(out.end(), entry.name.begin(), entry.name.end());
    const auto directorySize = static_cast<uint32_t>(out.size());
    Put32(out, EndSignature);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 1);
    Put16(out, 1);
    Put32(out, directorySize);
    Put32(out, static_cast<uint32_t>(localSize));
    Put16(out, 0);
    return out;
}

} // namespace

std::string Armor(std::span<const uint8_t> diskFile) {
    std::string base64(sodium_base64_ENCODED_LEN(diskFile.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(base64.data(), base64.size(), diskFile.data(), diskFile.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    base64.resize(std::strlen(base64.c_str()));

    std::string text;
    const size_t lines = (base64.size() + ColumnsPerLine - 1) / ColumnsPerLine;
    text.reserve(BeginMarker.size() + EndMarker.size() + base64.size() + lines + 2);
    text.append(BeginMarker).push_back('\n');
    for (size_t at = 0; at < base64.size(); at += ColumnsPerLine) {
        text.append(base64, at, ColumnsPerLine).push_back('\n');
    }
    text.append(EndMarker).push_back('\n');
    return text;
}

std::vector<uint8_t> Unarmor(std::string_view text) {
    const size_t begin = text.find(BeginMarker);
    if (begin == std::string_view::npos) {
        Refuse(NoDiskInText);
    }
    // Searched for after the whole begin marker: the two markers could otherwise share dashes.
    const size_t start = begin + BeginMarker.size();
    const size_t end = text.find(EndMarker, start);
    if (end == std::string_view::npos) {
        Refuse(NoDiskInText);
    }

    std::string base64;
    base64.reserve(end - start);
    std::copy_if(text.begin() + static_cast<ptrdiff_t>(start), text.begin() + static_cast<ptrdiff_t>(end),
                 std::back_inserter(base64), IsBase64Character);

    // Padding is required, so the length must be whole quanta, and "=" may only close the text.
    // One byte more than the text can hold, so the buffer libsodium writes to exists even when empty.
    std::vector<uint8_t> bytes(base64.size() / 4 * 3 + 1);
    size_t length = 0;
    const char* stop = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), base64.data(), base64.size(), nullptr, &length, &stop,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        stop != base64.data() + base64.size()) {
        Refuse("The disk text is damaged.");
    }
    bytes.resize(length);
    return bytes;
}

std::vector<uint8_t> Unwrap(std::span<const uint8_t> bytes) {
    if (bytes.size() >= Envelope::Magic.size() &&
        std::equal(Envelope::Magic.begin(), Envelope::Magic.end(), bytes.begin())) {
        return {bytes.begin(), bytes.end()};
    }
    if (bytes.size() >= ZipLocalHeader.size() &&
        std::equal(ZipLocalHeader.begin(), ZipLocalHeader.end(), bytes.begin())) {
        return FromZip(bytes);
    }
    if (bytes.size() <= MaxTextSize && IsValidUtf8(bytes)) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        if (text.find(BeginMarker) != std::string_view::npos) {
            return Unarmor(text);
        }
    }
    Refuse("This is not a disk file.");
}

std::vector<uint8_t> FromZip(std::span<const uint8_t> zip) {
    // The directory is read here, each record once, and only the disk's entry is handed to the zip
    // library as an archive of its own: the library's own reading of a directory costs more than
    // its length when names share a hash or the comment holds end records.
    const std::vector<DirectoryEntry> candidates = ReadDirectory(zip, IsDiskEntry);
    if (candidates.empty()) {
        Refuse("That zip does not hold a disk.");
    }
    if (candidates.size() > 1) {
        Refuse("That zip holds more than one disk. Unzip it and open them one at a time.");
    }
    const DirectoryEntry& disk = candidates.front();
    if (disk.size > MaxZipEntrySize) {
        Refuse(ZipEntryTooLarge);
    }
    if (disk.compressedSize >= 0xFFFFFFFF) {
        Refuse(ZipDamaged); // no disk compresses to more than its own size
    }
    const Fields fields(zip);
    constexpr uint32_t localHeaderSize = 30;
    const uint64_t localSize = localHeaderSize + fields.U16(disk.localOffset + 26) +
                               fields.U16(disk.localOffset + 28) + disk.compressedSize;
    const std::span<const uint8_t> local = fields.At(disk.localOffset, localSize);
    if (fields.U32(disk.localOffset) != 0x04034b50) {
        Refuse(ZipDamaged);
    }
    const std::vector<uint8_t> directory = DirectoryOfOne(disk, localSize);
    const std::span<const uint8_t> pieces[] = {local, directory};
    const Archive archive = OpenArchive(pieces);
    const Entry entry(zip_fopen_index(archive.get(), 0, 0));
    if (!entry) {
        Refuse(ZipDamaged);
    }
    // The declared size proves nothing: the copy stops as soon as the real size passes the limit.
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> chunk(ZipChunkSize);
    while (true) {
        const zip_int64_t read = zip_fread(entry.get(), chunk.data(), chunk.size());
        if (read < 0) {
            Refuse(ZipDamaged);
        }
        if (read == 0) {
            break;
        }
        if (bytes.size() + static_cast<size_t>(read) > MaxZipEntrySize) {
            Refuse(ZipEntryTooLarge);
        }
        if (bytes.capacity() < bytes.size() + static_cast<size_t>(read)) {
            // Grown by doubling, but never past the limit, so a refused entry costs little more.
            bytes.reserve(std::min(std::max(bytes.capacity() * 2, bytes.size() + static_cast<size_t>(read)),
                                   MaxZipEntrySize));
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + read);
    }
    return bytes;
}

bool IsMacJunk(std::string_view fullName) noexcept {
    if (fullName.starts_with("__MACOSX/")) {
        return true;
    }
    const size_t slash = fullName.find_last_of("/\\");
    const std::string_view last = slash == std::string_view::npos ? fullName : fullName.substr(slash + 1);
    return last.starts_with("._");
}

bool IsDiskEntry(std::string_view fullName) noexcept {
    return fullName.size() > 6 && EndsWithIgnoringAsciiCase(fullName, DiskSuffix) && !IsMacJunk(fullName);
}

} // namespace Tessarine::Wrappers
