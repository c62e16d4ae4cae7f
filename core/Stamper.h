#pragma once
// Proof-of-work stamps: a hop is stamped when the Argon2id hash of its 176 signed bytes, which
// carry an 8-byte nonce, starts with enough zero bits. Finding a nonce costs the sender many
// hashes; checking one costs the receiver a single hash.

#include "core/Crypto.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <stop_token>
#include <string_view>

namespace Tessarine {

struct StampParams {
    int32_t MemoryKiB;
    int32_t Iterations;
    int32_t DifficultyBits;

    // Every caller in the program stamps and checks with this one value; peers must agree on it.
    static const StampParams Default;

    bool operator==(const StampParams&) const = default;
};

// 32 MiB and one pass make each attempt memory-bound; 5 bits ask for 32 attempts on average.
inline constexpr StampParams StampParams::Default{.MemoryKiB = 32768, .Iterations = 1, .DifficultyBits = 5};

// The same for every stamp ever made: changing it makes every copy of the program refuse the
// stamps of every other.
inline constexpr std::array<uint8_t, Crypto::SaltSize> StampSalt = [] {
    constexpr std::string_view text = "tessarine/pow/v1";
    static_assert(text.size() == Crypto::SaltSize);
    std::array<uint8_t, Crypto::SaltSize> salt{};
    for (size_t i = 0; i < text.size(); ++i) {
        salt[i] = static_cast<uint8_t>(text[i]);
    }
    return salt;
}();

namespace Stamper {

// The hop's signed bytes; the nonce is their last 8, an unsigned little-endian integer.
inline constexpr size_t InputSize = 176;
inline constexpr size_t NonceOffset = 168;

using Stamp = std::array<uint8_t, 32>;
// Called on the searching thread after every attempt with the running count (1, 2, 3, ...).
// Several searches may share one sink, so it must take calls from several threads at once.
using Progress = std::function<void(uint64_t attempts)>;

// Argon2id of the 176 bytes under the stamp salt. Another length is a caller's error
// (std::invalid_argument).
Stamp Compute(std::span<const uint8_t> hopSignedBytes, const StampParams& params);

// Zero bits before the first one bit, most significant bit of each byte first; 8 per byte when
// all are zero.
int LeadingZeroBits(std::span<const uint8_t> bytes) noexcept;

// Whether the stamp of these bytes has at least params.DifficultyBits leading zero bits.
bool Check(std::span<const uint8_t> hopSignedBytes, const StampParams& params);

// Searches from a random nonce upwards (wrapping) until the stamp has enough zero bits, writing
// each nonce tried into the bytes; returns the nonce found, which the bytes then hold. A stop
// request is seen between attempts and raises OperationCancelled, leaving the last nonce tried.
// The Argon2id memory is taken at the first attempt and held until the search ends; when it cannot
// be had the search raises Crypto::NotEnoughMemory.
uint64_t Mine(std::span<uint8_t> hopSignedBytes, const StampParams& params, std::stop_token cancel = {},
              const Progress& progress = {});

} // namespace Stamper
} // namespace Tessarine
