#include "core/Crypto.h"

#include "core/Secret.h"

#include <sodium.h>
#include <stdexcept>

namespace Tessarine::Crypto {

void Init() {
    // sodium_init is itself thread-safe and idempotent; the static keeps the check to one branch.
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw std::runtime_error("The cryptography library could not start.");
    }
}

Hash Sha256(std::span<const uint8_t> bytes) {
    Init();
    Hash digest;
    crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    return digest;
}

Hash Sha256Concat(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    Init();
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, a.data(), a.size());
    crypto_hash_sha256_update(&state, b.data(), b.size());
    Hash digest;
    crypto_hash_sha256_final(&state, digest.data());
    return digest;
}

bool IsValidPublicKey(std::span<const uint8_t> bytes) noexcept {
    if (bytes.size() != crypto_sign_PUBLICKEYBYTES) {
        return false;
    }
    // Checks canonical y, not of small order, on the curve, and in the prime-order subgroup.
    return crypto_core_ed25519_is_valid_point(bytes.data()) == 1;
}

std::array<uint8_t, 32> PublicKeyFromSeed(std::span<const uint8_t, 32> seed) {
    Init();
    std::array<uint8_t, 32> publicKey;
    Secret<crypto_sign_SECRETKEYBYTES> expanded;
    crypto_sign_seed_keypair(publicKey.data(), expanded.Data(), seed.data());
    return publicKey;
}

void RandomBytes(std::span<uint8_t> out) {
    Init();
    randombytes_buf(out.data(), out.size());
}

} // namespace Tessarine::Crypto
