#pragma once
// What a disk holds: a README in RTF and up to 224 named attachments within the 1,474,560 bytes of
// a high-density diskette. The body it writes is what each hop's contents hash covers; reading one
// tests every length before anything is allocated.

#include "core/ByteSource.h"
#include "core/Crypto.h"
#include "core/TessarineException.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Tessarine {

// One attachment. Immutable, and its bytes are shared between copies, so copying a volume to edit
// it copies no data.
class VolumeEntry {
public:
    VolumeEntry(std::string name, int64_t time, std::vector<uint8_t> data);

    // UTF-8, and so also the bytes entries are sorted and looked up by.
    const std::string& Name() const noexcept { return name; }
    std::span<const uint8_t> NameBytes() const noexcept {
        return {reinterpret_cast<const uint8_t*>(name.data()), name.size()};
    }
    // Whole seconds since 1970-01-01 UTC.
    int64_t Time() const noexcept { return time; }
    std::span<const uint8_t> Data() const noexcept { return *data; }
    int64_t Size() const noexcept { return static_cast<int64_t>(data->size()); }

private:
    std::string name;
    int64_t time;
    std::shared_ptr<const std::vector<uint8_t>> data;
};

class Volume {
public:
    // A 3½-inch high-density diskette.
    static constexpr int64_t Capacity = 1'474'560;
    static constexpr size_t MaxAttachments = 224;
    static constexpr size_t MaxNameBytes = 255;

    Volume() = default;
    Volume(const Volume& other);
    Volume& operator=(const Volume& other);
    Volume(Volume&& other) noexcept;
    Volume& operator=(Volume&& other) noexcept;
    ~Volume();

    // Sorted by the unsigned bytes of the UTF-8 names; no two names equal.
    const std::vector<VolumeEntry>& Entries() const noexcept { return entries; }
    // Empty, or RTF starting with "{\rtf1".
    std::span<const uint8_t> Readme() const noexcept;
    // README and attachment data; names, times and framing do not count.
    int64_t Used() const noexcept { return used; }
    int64_t Free() const noexcept { return Capacity - used; }

    // Fails with NotRtf or DiskFull; a failed change changes nothing.
    void SetReadme(std::span<const uint8_t> rtf);
    // The DiskFull failure of SetReadme for a README of `length` bytes; of more than `length` bytes
    // when it was not written to its end, writing having stopped once it could not fit.
    TessarineException ReadmeTooBig(uint64_t length, bool moreThan = false) const;
    // The README becomes the text's paragraphs, unformatted (one per line; empty text, no README).
    // Fails with DiskFull as SetReadme does.
    void SetReadmeText(std::u16string_view text);
    // Adds the attachment, or replaces the one of the same name. Fails with BadName, DiskFull or
    // TooManyAttachments. name: UTF-8; time: whole seconds since 1970-01-01 UTC.
    void Put(std::string_view name, std::span<const uint8_t> data, int64_t time);
    // No name rules apply to a lookup; a name that is not valid UTF-8 is a caller's error
    // (std::invalid_argument), since no entry can have it.
    bool Remove(std::string_view name);
    const VolumeEntry* Find(std::string_view name) const;
    void Clear();

    // The volume body: README length and bytes, attachment count, then each attachment.
    std::vector<uint8_t> ToBytes() const;
    // SHA-256 of the body. Safe to call from several threads at once while nothing changes the
    // volume, as the stamping race does.
    Tessarine::Hash Hash() const;
    // The hash of the six-byte body of an empty volume: the contents a first hop has not changed.
    static const Tessarine::Hash& EmptyHash();

    // Reads exactly one volume body and no byte after it. Fails with Malformed.
    static Volume Read(ByteSource& source);

    // Gives the name's UTF-8 bytes, or fails with BadName saying which rule the name breaks.
    static std::string ValidateName(std::string_view name);
    // The entry's index, or the bitwise complement of where it would be inserted.
    std::ptrdiff_t IndexOf(std::span<const uint8_t> nameBytes) const noexcept;

private:
    void Changed() noexcept;

    std::vector<VolumeEntry> entries;
    std::shared_ptr<const std::vector<uint8_t>> readme;
    int64_t used = 0;
    // Filled by whichever reader asks first and published whole; dropped by every change, which
    // happens only while no other thread reads the volume.
    mutable std::atomic<const Tessarine::Hash*> hashCache{nullptr};
};

} // namespace Tessarine
