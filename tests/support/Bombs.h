#pragma once
// Compressed data that inflates to far more than it takes, made in a blink for tests and
// benchmarks: zlib needs seconds to compress a gigabyte of zeros, so one mebibyte is compressed
// once, flushed so that it stands alone, and repeated.

#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <vector>
#include <zlib.h>

namespace Tessarine::Testing {

inline constexpr size_t MiB = 1024 * 1024;

// Raw DEFLATE blocks, none final and ending byte-aligned on a full flush, so they may be placed
// after any other blocks flushed the same way. With finish, a final empty block closes the stream.
class DeflateWriter {
public:
    DeflateWriter() {
        if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            throw std::runtime_error("deflateInit2 failed");
        }
    }
    ~DeflateWriter() { deflateEnd(&stream); }
    DeflateWriter(const DeflateWriter&) = delete;
    DeflateWriter& operator=(const DeflateWriter&) = delete;

    void Add(std::span<const uint8_t> bytes, int flush = Z_FULL_FLUSH) {
        stream.next_in = const_cast<Bytef*>(bytes.data());
        stream.avail_in = static_cast<uInt>(bytes.size());
        int result;
        do {
            uint8_t piece[65536];
            stream.next_out = piece;
            stream.avail_out = sizeof piece;
            result = deflate(&stream, flush);
            if (result == Z_STREAM_ERROR) {
                throw std::runtime_error("deflate failed");
            }
            out.insert(out.end(), piece, piece + (sizeof piece - stream.avail_out));
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    }

    // Zeros without reference to anything before them, repeated from one compressed mebibyte.
    void AddZeros(size_t mebibytes) {
        static const std::vector<uint8_t> unit = [] {
            DeflateWriter writer;
            writer.Add(std::vector<uint8_t>(MiB, 0));
            return writer.out;
        }();
        out.reserve(out.size() + unit.size() * mebibytes);
        for (size_t i = 0; i < mebibytes; ++i) {
            out.insert(out.end(), unit.begin(), unit.end());
        }
    }

    std::vector<uint8_t> Finish() {
        Add({}, Z_FINISH);
        return std::move(out);
    }

private:
    z_stream stream{};
    std::vector<uint8_t> out;
};

// A zip of one deflated entry whose headers claim declaredSize bytes and a CRC that is never
// checked, because the reader must stop long before the end.
inline std::vector<uint8_t> ZipOfOneEntry(std::string_view name, std::span<const uint8_t> deflated,
                                          uint32_t declaredSize) {
    std::vector<uint8_t> zip;
    const auto put16 = [&](uint16_t v) { zip.insert(zip.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    const auto put32 = [&](uint32_t v) { put16(uint16_t(v)), put16(uint16_t(v >> 16)); };
    const auto putName = [&] { zip.insert(zip.end(), name.begin(), name.end()); };
    const auto common = [&] {
        put16(20), put16(0), put16(8), put16(0), put16(0x5821); // version, flags, deflate, time, date
        put32(0), put32(static_cast<uint32_t>(deflated.size())), put32(declaredSize);
        put16(static_cast<uint16_t>(name.size())), put16(0);
    };
    put32(0x04034b50);
    common();
    putName();
    zip.insert(zip.end(), deflated.begin(), deflated.end());
    const auto directory = static_cast<uint32_t>(zip.size());
    put32(0x02014b50);
    put16(20);
    common();
    put16(0), put16(0), put16(0), put32(0), put32(0); // comment, disk, attributes, local header at 0
    putName();
    const auto directorySize = static_cast<uint32_t>(zip.size()) - directory;
    put32(0x06054b50);
    put16(0), put16(0), put16(1), put16(1), put32(directorySize), put32(directory), put16(0);
    return zip;
}

} // namespace Tessarine::Testing
