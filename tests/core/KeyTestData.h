#pragma once
// Keys shared by the key and cryptography tests: the first key of RFC 8032 section 7.1 and its
// lines, written by an independent base32 and SHA-256 (Python's base64 and hashlib).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tessarine::TestData {

inline std::vector<uint8_t> FromHex(std::string_view hex) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

template <size_t N>
std::array<uint8_t, N> ArrayFromHex(std::string_view hex) {
    const auto bytes = FromHex(hex);
    std::array<uint8_t, N> array{};
    std::copy(bytes.begin(), bytes.begin() + std::min(N, bytes.size()), array.begin());
    return array;
}

inline constexpr std::string_view Rfc8032Seed =
    "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr std::string_view Rfc8032Public =
    "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
inline constexpr std::string_view PublicLine =
    "vimble:25njqamcweflpvkl73j4szahhihoc4xt3ktcgjnpaingr5yhkenkiwq";
inline constexpr std::string_view SecretLine =
    "vimble-secret:tvq3dhpp7vngbouejl2jf3bmyrcetrljpmzgsglqhowaghfop5qj7xy";

// Decodes as a point but not one in the prime-order subgroup; an unpatched libsodium 1.0.18
// accepted it.
inline constexpr std::string_view PinnedInvalidPoint =
    "9599999999999999999999999999999999999999999999999999999999999999";
// Lines with a right checksum over bytes that are not a valid key.
inline constexpr std::string_view PinnedInvalidPointLine =
    "vimble:swmztgmztgmztgmztgmztgmztgmztgmztgmztgmztgmztgmztgmz52y";
inline constexpr std::string_view NeutralElementLine =
    "vimble:aeaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaabpfq";

} // namespace Tessarine::TestData
