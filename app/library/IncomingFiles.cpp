/*
 * Keeps each thing handed in to be received as its own numbered file in one folder, and reads it
 * back. The constructor scans the folder once and keeps only names NumberOf accepts. It sorts them
 * by number into left and sets next one past the highest, so files Keep writes sort after
 * everything an earlier run left. Keep packs header, name and bytes into one buffer for
 * WriteAtomic. Read checks the header before trusting its lengths, then hands the content on
 * without a second copy.
 */
#include "app/library/IncomingFiles.h"

#include "app/library/AppError.h"
#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "app/library/LittleEndian.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <system_error>

namespace Tessarine::Win::App {

namespace {

// The first four bytes of every record; Read checks them before anything else.
constexpr std::array<uint8_t, 4> Magic{'T', 'S', 'I', 'N'};
constexpr uint32_t Version = 1;
// Magic, version, kind and name length, four bytes each.
constexpr size_t HeaderSize = 16;
// Sixteen hex digits hold any uint64_t, so every name has the same length and names sort as their
// numbers do.
constexpr size_t NumberDigits = 16;

// The number a kept file's name holds: exactly NumberDigits lower-case hex digits before the
// extension. Anything else in the folder was not written here and is left alone.
std::optional<uint64_t> NumberOf(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    // e.g. "000000000000002a.incoming" passes and gives 42; "2a.incoming" fails on length and
    // "000000000000002A.incoming" on the digit check.
    if (name.size() != NumberDigits + IncomingFiles::Extension.size() ||
        !name.ends_with(IncomingFiles::Extension)) {
        return std::nullopt;
    }
    const std::string_view digits(name.data(), NumberDigits);
    if (digits.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
        return std::nullopt;
    }
    uint64_t number = 0;
    // The digits were checked above and sixteen hex digits fit in uint64_t, so from_chars cannot
    // fail here.
    std::from_chars(digits.data(), digits.data() + digits.size(), number, 16);
    return number;
}

AppError NotKept(const std::filesystem::path& file) {
    return AppError("A disk kept to be received, " + file.filename().string() +
                    ", is damaged and could not be read.");
}

} // namespace

IncomingFiles::IncomingFiles(std::filesystem::path folder) : folder(std::move(folder)) {
    std::vector<std::pair<uint64_t, std::filesystem::path>> found;
    std::error_code error;
    // Listing stops at the first error, which is thrown after the loop; a folder that does not
    // exist fails the constructor.
    for (std::filesystem::directory_iterator entry(this->folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (const std::optional<uint64_t> number = NumberOf(entry->path())) {
            found.emplace_back(*number, entry->path());
        }
    }
    if (error) {
        throw IoError::FromErrno("list", this->folder, error.value());
    }
    std::sort(found.begin(), found.end());
    for (auto& [number, path] : found) {
        left.push_back(std::move(path));
    }
    // e.g. numbers 1, 2 and 7 left behind give next 8; gaps are never reused.
    next = found.empty() ? 1 : found.back().first + 1;
}

std::filesystem::path IncomingFiles::Keep(Kind what, const std::filesystem::path& from,
                                          std::span<const uint8_t> bytes) {
    const std::string name = from.string();
    // Checked before any allocation, with EFBIG as the error code.
    if (bytes.size() > MaxBytes || name.size() > MaxNameBytes) {
        throw IoError("Could not keep " + (name.empty() ? std::string("a disk") : name) +
                          " to be received: it is too large.",
                      EFBIG);
    }
    // The magic is placed by the constructor; reserve then makes room for the whole record at
    // once.
    std::vector<uint8_t> record(Magic.begin(), Magic.end());
    record.reserve(HeaderSize + name.size() + bytes.size());
    PutUInt32(record, Version);
    PutUInt32(record, uint32_t(what));
    PutUInt32(record, uint32_t(name.size()));
    record.insert(record.end(), name.begin(), name.end());
    record.insert(record.end(), bytes.begin(), bytes.end());

    std::array<char, NumberDigits + 1> digits{};
    // fetch_add gives each concurrent Keep its own number, so two threads never write the same
    // file.
    const uint64_t number = next.fetch_add(1);
    // to_chars writes no leading zeros, e.g. 42 gives "2a", which is padded below to
    // "000000000000002a".
    const auto written = std::to_chars(digits.data(), digits.data() + NumberDigits, number, 16);
    const std::string hex(digits.data(), written.ptr);
    const std::filesystem::path file =
        folder / (std::string(NumberDigits - hex.size(), '0') + hex + std::string(Extension));
    WriteAtomic(file, record);
    return file;
}

IncomingFiles::Kept IncomingFiles::Read(const std::filesystem::path& file) {
    std::vector<uint8_t> record =
        ReadRegularFile(file, HeaderSize + MaxNameBytes + MaxBytes, FileAccess::InHome);
    const std::span<const uint8_t> bytes(record);
    if (bytes.size() < HeaderSize || !std::equal(Magic.begin(), Magic.end(), bytes.begin()) ||
        GetUInt32(bytes.subspan(4, 4)) != Version) {
        throw NotKept(file);
    }
    const uint32_t what = GetUInt32(bytes.subspan(8, 4));
    const uint32_t nameSize = GetUInt32(bytes.subspan(12, 4));
    // nameSize is checked against the bytes left after the header, so the subspan below stays in
    // range; the subtraction cannot wrap because the size was checked above.
    if (what > uint32_t(Kind::LetIn) || nameSize > MaxNameBytes || nameSize > bytes.size() - HeaderSize) {
        throw NotKept(file);
    }
    const auto name = bytes.subspan(HeaderSize, nameSize);
    Kept kept{Kind(what), std::filesystem::path(std::string(name.begin(), name.end())), nullptr};
    // The content stays where it was read, so that a large file is held once.
    record.erase(record.begin(), record.begin() + ptrdiff_t(HeaderSize + nameSize));
    // Moved into a shared const vector, so copies of Kept share one buffer.
    kept.File = std::make_shared<const std::vector<uint8_t>>(std::move(record));
    return kept;
}

void IncomingFiles::Forget(const std::filesystem::path& file) {
    RemoveFile(file);
}

} // namespace Tessarine::Win::App
