#pragma once
// Zips of stored entries made byte by byte, with the zip64 end records once there are more entries
// than the plain ones can count, and an archive comment of the caller's choosing: enough to build
// the archives a zip reader must take or refuse quickly.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>
#include <zlib.h>

namespace Tessarine::Testing {

class ZipWriter {
public:
    void Add(std::string_view name, std::span<const uint8_t> data) {
        const uint32_t crc = static_cast<uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        const uint64_t offset = zip.size();
        Put32(zip, 0x04034b50);
        Common(zip, name, data.size(), crc);
        zip.insert(zip.end(), name.begin(), name.end());
        zip.insert(zip.end(), data.begin(), data.end());

        Put32(directory, 0x02014b50);
        Put16(directory, 45);
        Common(directory, name, data.size(), crc);
        Put16(directory, 0), Put16(directory, 0), Put16(directory, 0), Put32(directory, 0);
        Put32(directory, static_cast<uint32_t>(offset));
        directory.insert(directory.end(), name.begin(), name.end());
        ++entries;
    }

    // The bytes so far as a whole archive; the comment is at most 65,535 bytes.
    std::vector<uint8_t> Finish(std::string_view comment = {}) const {
        std::vector<uint8_t> out = zip;
        const uint64_t directoryOffset = out.size();
        out.insert(out.end(), directory.begin(), directory.end());
        const bool large = entries >= 0xFFFF;
        if (large) {
            const uint64_t record = out.size();
            Put32(out, 0x06064b50);
            Put64(out, 44);
            Put16(out, 45), Put16(out, 45), Put32(out, 0), Put32(out, 0);
            Put64(out, entries), Put64(out, entries), Put64(out, directory.size()), Put64(out, directoryOffset);
            Put32(out, 0x07064b50);
            Put32(out, 0), Put64(out, record), Put32(out, 1);
        }
        Put32(out, 0x06054b50);
        Put16(out, 0), Put16(out, 0);
        Put16(out, large ? 0xFFFF : static_cast<uint16_t>(entries));
        Put16(out, large ? 0xFFFF : static_cast<uint16_t>(entries));
        Put32(out, large ? 0xFFFFFFFF : static_cast<uint32_t>(directory.size()));
        Put32(out, large ? 0xFFFFFFFF : static_cast<uint32_t>(directoryOffset));
        Put16(out, static_cast<uint16_t>(comment.size()));
        out.insert(out.end(), comment.begin(), comment.end());
        return out;
    }

    // What Finish would give, without the comment.
    size_t Size() const { return zip.size() + directory.size() + 22 + (entries >= 0xFFFF ? 76 : 0); }

private:
    static void Put16(std::vector<uint8_t>& out, uint16_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }
    static void Put32(std::vector<uint8_t>& out, uint32_t v) { Put16(out, uint16_t(v)), Put16(out, uint16_t(v >> 16)); }
    static void Put64(std::vector<uint8_t>& out, uint64_t v) { Put32(out, uint32_t(v)), Put32(out, uint32_t(v >> 32)); }

    // Version needed, flags, stored, time, date, CRC, both sizes, name length, no extra field.
    static void Common(std::vector<uint8_t>& out, std::string_view name, uint64_t size, uint32_t crc) {
        Put16(out, 20), Put16(out, 0), Put16(out, 0), Put16(out, 0), Put16(out, 0x5821);
        Put32(out, crc), Put32(out, static_cast<uint32_t>(size)), Put32(out, static_cast<uint32_t>(size));
        Put16(out, static_cast<uint16_t>(name.size())), Put16(out, 0);
    }

    std::vector<uint8_t> zip;
    std::vector<uint8_t> directory;
    uint64_t entries = 0;
};

} // namespace Tessarine::Testing
