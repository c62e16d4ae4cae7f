#pragma once
// The home's record of the long disk files whose chains were checked in full, so that a start
// opens them again without checking every signature once more. An entry is the SHA-256 of a file's
// whole content: a file changed in any byte is no longer in the record and is checked in full. The
// record is authenticated with a key derived from the user's secret key, so that no other program
// can add an entry without that key; one that does not check out, or cannot be read, is taken as
// empty, which only costs the full checks.
//
// File layout (integers little-endian):
//   0     4   magic "TSVF"
//   4     4   version, 1
//   8     4   entry count n, at most MaxEntries
//   12    32n the SHA-256 of each file, in ascending order, no two alike
//   12+32n 32 HMAC-SHA256 of everything before it

#include "core/Crypto.h"
#include "core/KeyPair.h"
#include "core/Secret.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace Tessarine::Win::App {

class VerifiedFiles {
public:
    static constexpr const char* FileName = "verified";
    // Far above the long chains a home ever holds; a larger file is no record of this program's.
    static constexpr size_t MaxEntries = 65'536;
    static constexpr size_t MaxFileBytes = 12 + 32 * MaxEntries + 32;

    // How a record reaches its file: WriteAtomic unless a test stands in for it. It runs on the
    // record's own thread and throws when the record could not be written.
    using Writer = std::function<void(const std::filesystem::path&, std::span<const uint8_t>)>;

    // Reads the record at path, authenticated under the key pair's secret.
    VerifiedFiles(std::filesystem::path path, const KeyPair& key, Writer write = {});
    // Waits for the record handed over last to be written.
    ~VerifiedFiles();
    VerifiedFiles(const VerifiedFiles&) = delete;
    VerifiedFiles& operator=(const VerifiedFiles&) = delete;

    // Whether these are the bytes of a file already checked in full.
    bool Holds(std::span<const uint8_t> file) const;
    bool Holds(const Hash& content) const { return recorded.contains(content); }

    // The file at path, whose content has this hash, was checked in full (or written by this
    // program from a disk that was).
    void Note(const std::filesystem::path& path, const Hash& content);
    // Writes the record when what it would hold has changed: the files noted that still exist.
    // The write runs on a thread of the record's own, since a sync may wait on a busy disk for
    // most of a second and the caller is the window's thread; records handed over while one is
    // written make one write, of the last. A write that fails leaves the old record, which only
    // costs full checks later, so its failure is not passed on; the next Save tries again.
    void Save();
    // Returns once the record handed over last has been written or has failed.
    void Flush();

private:
    // What the record's thread has to do, and has done; under its lock.
    struct Writing {
        std::mutex lock;
        std::condition_variable_any changed;
        std::optional<std::vector<uint8_t>> next;
        bool busy = false;
        bool failed = false;
    };

    void WriteHandedOver(std::stop_token stop);
    std::vector<uint8_t> Encode(const std::set<Hash>& hashes) const;
    // Nothing, for bytes that are not a record made with this key.
    std::set<Hash> Decode(std::span<const uint8_t> bytes) const;

    std::filesystem::path path;
    Secret<32> macKey;
    // What the record on file holds.
    std::set<Hash> recorded;
    // The files noted since the start, by path.
    std::map<std::string, Hash> noted;
    Writer write;
    Writing writing;
    // Started by the first write; last, so that it ends before what it reads.
    std::jthread writer;
};

} // namespace Tessarine::Win::App
