#include "core/Wrappers.h"

#include "core/Envelope.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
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

Archive OpenArchive(std::span<const uint8_t> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The buffer source reads the caller's bytes in place and never frees them.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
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
    const Archive archive = OpenArchive(zip);
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) {
        Refuse(ZipDamaged);
    }
    std::vector<zip_uint64_t> candidates;
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), 0);
        if (name == nullptr) {
            Refuse(ZipDamaged);
        }
        if (IsDiskEntry(name)) {
            candidates.push_back(static_cast<zip_uint64_t>(i));
        }
    }
    if (candidates.empty()) {
        Refuse("That zip does not hold a disk.");
    }
    if (candidates.size() > 1) {
        Refuse("That zip holds more than one disk. Unzip it and open them one at a time.");
    }

    const zip_uint64_t index = candidates.front();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0) {
        Refuse(ZipDamaged);
    }
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > MaxZipEntrySize) {
        Refuse(ZipEntryTooLarge);
    }

    const Entry entry(zip_fopen_index(archive.get(), index, 0));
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
