#pragma once
// 32-bit numbers in the little-endian order of the library's own record files.

#include <cstdint>
#include <span>
#include <vector>

namespace Tessarine::Win::App {

inline void PutUInt32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(uint8_t(value >> (8 * i)));
    }
}

inline uint32_t GetUInt32(std::span<const uint8_t> bytes) {
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
}

} // namespace Tessarine::Win::App
