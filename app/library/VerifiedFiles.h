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

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace Tessarine::Win::App {

class VerifiedFiles {
public:
    static constexpr const char* FileName = "verified";
    // Far above the long chains a home ever holds; a larger file is no record of this program's.
    static constexpr size_t MaxEntries = 65'536;
    static constexpr size_t MaxFileBytes = 12 + 32 * MaxEntries + 32;

    // Reads the record at path, authenticated under the key pair's secret.
    VerifiedFiles(std::filesystem::path path, const KeyPair& key);

    // Whether these are the bytes of a file already checked in full.
    bool Holds(std::span<const uint8_t> file) const;
    bool Holds(const Hash& content) const { return recorded.contains(content); }

    // The file at path, whose content has this hash, was checked in full (or written by this
    // program from a disk that was).
    void Note(const std::filesystem::path& path, const Hash& content);
    // Writes the record when what it would hold has changed: the files noted that still exist.
    // A write that fails leaves the old record, which only costs full checks later, so its failure
    // is not passed on.
    void Save();

private:
    std::vector<uint8_t> Encode(const std::set<Hash>& hashes) const;
    // Nothing, for bytes that are not a record made with this key.
    std::set<Hash> Decode(std::span<const uint8_t> bytes) const;

    std::filesystem::path path;
    Secret<32> macKey;
    // What the record on file holds.
    std::set<Hash> recorded;
    // The files noted since the start, by path.
    std::map<std::string, Hash> noted;
};

} // namespace Tessarine::Win::App
