#pragma once
// The core's one doorway to cryptography: stateless operations over byte strings on libsodium,
// fixing how the primitives are combined (hash, signature scheme, the Ed25519-to-X25519 map, the
// sealing key's derivation, the cipher's nonce and associated data) and nothing more.

#include "core/Secret.h"

#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <vector>

namespace Tessarine {

class KeyPair;
class PublicKey;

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

// Pure Ed25519 (no context, no pre-hash) with the seed as the private key; deterministic.
Signature Sign(std::span<const uint8_t, 32> seed, std::span<const uint8_t> message);

// False unless the key is 32 bytes and the signature 64. Refuses an S not below the group order,
// an R or key that does not decode, and (stricter than RFC 8032, harmless to honest signers) an R
// or key of small order. Needs no Init.
bool Verify(std::span<const uint8_t> publicKey, std::span<const uint8_t> message,
            std::span<const uint8_t> signature) noexcept;

// The birational map from the Edwards to the Montgomery form: u = (1 + y) / (1 - y). Takes a
// PublicKey, so the point is known to be valid and the map defined.
std::array<uint8_t, 32> EdPublicToX25519(const PublicKey& key);

// The clamped first half of SHA-512 of the seed: the X25519 private scalar that matches the
// Ed25519 key, so a disk sealed to a public key opens with the seed behind it.
Secret<32> EdSecretToX25519(std::span<const uint8_t, 32> seed);

// X25519 of RFC 7748; nothing when the result is all zero (a peer value of small order).
std::optional<Secret<32>> X25519(std::span<const uint8_t, 32> scalar, std::span<const uint8_t, 32> point);
std::array<uint8_t, 32> X25519Base(std::span<const uint8_t, 32> scalar);

// HMAC-SHA256 of RFC 2104 with a key of any length.
Hash HmacSha256(std::span<const uint8_t> key, std::span<const uint8_t> message);

// HKDF-SHA256 of RFC 5869 into output (at most 255 × 32 bytes).
void HkdfSha256(std::span<const uint8_t> inputKey, std::span<const uint8_t> salt,
                std::span<const uint8_t> info, std::span<uint8_t> output);

// ChaCha20-Poly1305 of RFC 8439 (96-bit nonce): the ciphertext followed by the 16-byte tag.
std::vector<uint8_t> ChaCha20Poly1305Encrypt(std::span<const uint8_t, 32> key,
                                             std::span<const uint8_t, 12> nonce,
                                             std::span<const uint8_t> associatedData,
                                             std::span<const uint8_t> plaintext);
// Nothing when the tag does not verify.
std::optional<std::vector<uint8_t>> ChaCha20Poly1305Decrypt(std::span<const uint8_t, 32> key,
                                                            std::span<const uint8_t, 12> nonce,
                                                            std::span<const uint8_t> associatedData,
                                                            std::span<const uint8_t> ciphertextAndTag);

// The sealing key: HKDF-SHA256 of X25519(privateValue, peerValue), salted with the two halves in
// order, under the label "tessarine/seal/v1". Nothing when the agreement gives all zeros.
std::optional<Secret<32>> SealKey(std::span<const uint8_t, 32> privateValue,
                                  std::span<const uint8_t, 32> peerValue,
                                  std::span<const uint8_t, 32> saltFirst,
                                  std::span<const uint8_t, 32> saltSecond);

// Seals to a recipient: a fresh ephemeral X25519 value (32 bytes), then the ciphertext and its tag;
// n + 48 bytes for n bytes of plaintext. The associated data is authenticated, not carried.
std::vector<uint8_t> Seal(const PublicKey& recipient, std::span<const uint8_t> associatedData,
                          std::span<const uint8_t> plaintext);

// Opens what Seal made for this key pair's public key, with the same associated data. Fails with
// ErrorCode::Malformed when the payload is too short and ErrorCode::CannotOpen otherwise.
std::vector<uint8_t> Open(const KeyPair& own, std::span<const uint8_t> associatedData,
                          std::span<const uint8_t> sealed);

inline constexpr size_t SaltSize = 16;

// Argon2id could not get its memory: an allocation failure like any other (callers that can go on
// with less, such as one worker of a stamping race, catch std::bad_alloc), with a sentence for the user.
class NotEnoughMemory : public std::bad_alloc {
public:
    const char* what() const noexcept override {
        return "There is not enough memory to compute the proof-of-work hash.";
    }
};

// Argon2id version 1.3 with one lane, no secret and no associated data. Parameters outside what
// Argon2id allows are a caller's error (std::invalid_argument); when the memory cannot be had it
// raises NotEnoughMemory rather than hand back a buffer that could pass for a result.
std::vector<uint8_t> Argon2id(std::span<const uint8_t> password, std::span<const uint8_t, SaltSize> salt,
                              int32_t memoryKiB, int32_t iterations, size_t outputLength);

} // namespace Crypto
} // namespace Tessarine
