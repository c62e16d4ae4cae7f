#pragma once
// Where the disk readers take their bytes from: memory, or a stream that is inflated as it is read.
// Readers pull exactly the bytes each field needs, so the caller can tell whether anything follows.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace Tessarine {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Fills as much of out as the source still has; fewer bytes than asked only at its end.
    virtual size_t Read(std::span<uint8_t> out) = 0;

    // How many bytes are left, when the source knows without reading them; readers test a claimed
    // length against it before allocating.
    virtual std::optional<uint64_t> Remaining() const { return std::nullopt; }

    // False when the source ended first; out then holds what there was.
    bool ReadExactly(std::span<uint8_t> out) { return Read(out) == out.size(); }

    // False when the source is known to hold fewer than count bytes.
    bool MayHold(uint64_t count) const {
        const auto left = Remaining();
        return !left || *left >= count;
    }
};

class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const uint8_t> bytes) noexcept : rest(bytes) {}

    size_t Read(std::span<uint8_t> out) override {
        const size_t count = std::min(out.size(), rest.size());
        std::copy_n(rest.begin(), count, out.begin());
        rest = rest.subspan(count);
        return count;
    }

    std::optional<uint64_t> Remaining() const override { return rest.size(); }

private:
    std::span<const uint8_t> rest;
};

} // namespace Tessarine
