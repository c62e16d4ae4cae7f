#pragma once
// What the program was handed to receive, kept in the home from the moment it was read until it is
// settled: stored in the case, left at the door, refused with a sentence the user heard, or decided
// on in the fork sheet. A window that closes, or a program that stops, while a disk is still being
// checked leaves its file here, and the next start receives it again. One file per arrival, named
// by a number that grows with each, so that the next start takes them in the order they came.
//
// File layout (integers little-endian):
//   0     4  magic "TSIN"
//   4     4  version, 1
//   8     4  kind: 0 handed over to be received, 1 let in at the door by the user
//   12    4  length n of the name below, at most MaxNameBytes
//   16    n  the path it was read from, UTF-8; empty for bytes handed over as they are (a paste, a
//            door entry)
//   16+n     the bytes as handed over, at most MaxBytes

#include "app/library/LibraryRecords.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace Tessarine::Win::App {

class IncomingFiles {
public:
    static constexpr std::string_view Extension = ".incoming";
    // As much as anything handed over to be received may be: a file, or the longer armoured text
    // of one, pasted.
    static constexpr size_t MaxBytes = 192 * 1024 * 1024;
    static constexpr size_t MaxNameBytes = 16 * 1024;

    enum class Kind : uint32_t {
        // To be sorted as anything received is: taken back, refused, accepted or left at the door.
        Handed = 0,
        // A disk from the door that the user let in: accepted without being sorted again.
        LetIn = 1,
    };
    struct Kept {
        Kind What = Kind::Handed;
        std::filesystem::path From;
        Bytes File;
    };

    // Lists what earlier runs left in the folder, which must exist.
    explicit IncomingFiles(std::filesystem::path folder);
    IncomingFiles(const IncomingFiles&) = delete;
    IncomingFiles& operator=(const IncomingFiles&) = delete;

    // The files earlier runs left, oldest first.
    const std::vector<std::filesystem::path>& Left() const noexcept { return left; }

    // Writes the bytes, what they are and where they were read from into a new file of the folder,
    // atomically and durably, and gives its path. Any thread. Throws IoError, also for more than
    // MaxBytes or a name longer than MaxNameBytes.
    std::filesystem::path Keep(Kind what, const std::filesystem::path& from, std::span<const uint8_t> bytes);
    // Reads a kept file. Any thread. Throws IoError when it cannot be read, AppError when it is not
    // a file Keep wrote.
    static Kept Read(const std::filesystem::path& file);
    // Removes a kept file; one that is gone already is no error. Throws IoError.
    static void Forget(const std::filesystem::path& file);

private:
    std::filesystem::path folder;
    std::vector<std::filesystem::path> left;
    std::atomic<uint64_t> next{1};
};

} // namespace Tessarine::Win::App
