#pragma once
// Key lines: a fixed prefix, then base32 of the 32 key bytes and a 2-byte checksum over prefix and
// key, so that a typo in a pasted line is refused instead of naming somebody else. Forgiving about
// letter case and surrounding white space; strict about everything else.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Tessarine::KeyText {

inline constexpr std::string_view PublicPrefix = "vimble:";
inline constexpr std::string_view SecretPrefix = "vimble-secret:";
inline constexpr std::string_view PublicKind = "public key";
inline constexpr std::string_view SecretKind = "secret key";

// The first two bytes of SHA-256 over the prefix as written above and the key.
std::array<uint8_t, 2> Checksum(std::string_view prefix, std::span<const uint8_t, 32> key);

// The prefix and 55 base32 characters.
std::string Encode(std::string_view prefix, std::span<const uint8_t, 32> key);

// The 32 key bytes of a line; kind ("public key" or "secret key") names the key in the sentences.
// Fails with ErrorCode::BadKey. The caller owns the result and wipes it when it is a secret.
std::array<uint8_t, 32> Decode(std::string_view prefix, std::string_view text, std::string_view kind);

} // namespace Tessarine::KeyText
