/*
 * Builds the pair from a 32-byte seed, deriving the public key through Crypto, and converts the
 * seed to and from its checksummed secret text line through KeyText.
 */
#include "core/KeyPair.h"

#include "core/Crypto.h"
#include "core/KeyText.h"

#include <sodium.h>
#include <stdexcept>

namespace Tessarine {

namespace {

std::span<const uint8_t, KeyPair::SeedSize> CheckedSeed(std::span<const uint8_t> seed) {
    if (seed.size() != KeyPair::SeedSize) {
        throw std::invalid_argument("A key seed is 32 bytes.");
    }
    return seed.first<KeyPair::SeedSize>();
}

} // namespace

// Checks the length before any seed bytes reach a Secret.
KeyPair::KeyPair(std::span<const uint8_t> from) : KeyPair(Tessarine::Secret<SeedSize>(CheckedSeed(from))) {}

KeyPair::KeyPair(const Tessarine::Secret<SeedSize>& from)
    : seed(from), publicKey(Crypto::PublicKeyFromSeed(from.Span())) {}

std::string KeyPair::SecretText() const {
    return KeyText::Encode(KeyText::SecretPrefix, seed.Span());
}

KeyPair KeyPair::Parse(std::string_view text) {
    auto decoded = KeyText::Decode(KeyText::SecretPrefix, text, KeyText::SecretKind);
    const Tessarine::Secret<SeedSize> parsed(decoded);
    // Decode hands back a plain array holding the seed, so it is wiped once copied into the
    // Secret.
    sodium_memzero(decoded.data(), decoded.size());
    return KeyPair(parsed);
}

} // namespace Tessarine
