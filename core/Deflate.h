#pragma once
// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper), the compression of a disk file's payload. The
// inflating side is a pull stream: the reader takes exactly the bytes it asks for, so a payload
// that would inflate to gigabytes is never inflated beyond what the disk's structure calls for.

#include "core/ByteSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace Tessarine::Deflate {

// The compressor's defaults: level 6, a 15-bit window, memory level 8, the default strategy.
std::vector<uint8_t> Compress(std::span<const uint8_t> bytes);

class InflatingStream final : public ByteSource {
public:
    // The compressed bytes are read in place: they must outlive the stream.
    explicit InflatingStream(std::span<const uint8_t> compressed);
    InflatingStream(std::vector<uint8_t>&&) = delete;
    ~InflatingStream() override;
    InflatingStream(const InflatingStream&) = delete;
    InflatingStream& operator=(const InflatingStream&) = delete;

    // Fills out as far as the data goes and gives the count; fewer bytes only at the end of the
    // data. Running out of compressed input counts as the end of the data, whether or not the
    // DEFLATE stream said so. Damaged compressed data fails with ErrorCode::Malformed.
    size_t Read(std::span<uint8_t> out) override;

    // Whether the DEFLATE stream has reached its final block and every compressed byte was used
    // by it: false for a stream cut short or followed by anything.
    bool EndedCleanly() const noexcept;

private:
    struct State;
    std::unique_ptr<State> state;
};

} // namespace Tessarine::Deflate
