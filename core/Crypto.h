#pragma once
// The core's one doorway to cryptography: stateless operations over byte strings on libsodium,
// fixing how the primitives are combined (hash, signature scheme, the Ed25519-to-X25519 map, the
// sealing key's derivation, the cipher's nonce and associated data) and nothing more.

#include <array>
#include <cstdint>
#include <span>

namespace Tessarine {

using Hash = std::array<uint8_t, 32>;

namespace Crypto {

using Signature = std::array<uint8_t, 64>;

// Prepares libsodium. Every operation below calls it itself; the program calls it once at start-up
// too, so the first use never races with thread start.
void Init();

Hash Sha256(std::span<const uint8_t> bytes);
Hash Sha256Concat(std::span<const uint8_t> a, std::span<const uint8_t> b);

// Full Ed25519 public-key validation: exactly 32 bytes, a canonical encoding of a curve point that
// is not of small order and lies in the prime-order subgroup.
bool IsValidPublicKey(std::span<const uint8_t> bytes) noexcept;

// The RFC 8032 public key of a 32-byte seed.
std::array<uint8_t, 32> PublicKeyFromSeed(std::span<const uint8_t, 32> seed);

void RandomBytes(std::span<uint8_t> out);

} // namespace Crypto
} // namespace Tessarine
