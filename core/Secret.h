#pragma once
// Fixed-size secret bytes that are wiped whenever they go out of scope, on every path out,
// exceptions included.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <sodium.h>
#include <span>

namespace Tessarine {

template <size_t N>
class Secret {
public:
    Secret() noexcept { bytes.fill(0); }
    explicit Secret(std::span<const uint8_t, N> from) noexcept {
        std::copy(from.begin(), from.end(), bytes.begin());
    }
    Secret(const Secret& other) noexcept : bytes(other.bytes) {}
    Secret& operator=(const Secret& other) noexcept {
        bytes = other.bytes;
        return *this;
    }
    ~Secret() { sodium_memzero(bytes.data(), bytes.size()); }

    uint8_t* Data() noexcept { return bytes.data(); }
    const uint8_t* Data() const noexcept { return bytes.data(); }
    static constexpr size_t Size() noexcept { return N; }
    std::span<uint8_t, N> Span() noexcept { return bytes; }
    std::span<const uint8_t, N> Span() const noexcept { return bytes; }

private:
    std::array<uint8_t, N> bytes;
};

} // namespace Tessarine
