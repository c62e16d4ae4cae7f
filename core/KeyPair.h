#pragma once
// The user's own key: the 32-byte Ed25519 seed and the public key derived from it. The seed is
// wiped when the pair (or any copy of it) goes away. Immutable, so the stamping workers share one.

#include "core/PublicKey.h"
#include "core/Secret.h"

#include <span>
#include <string>
#include <string_view>

namespace Tessarine {

class KeyPair {
public:
    static constexpr size_t SeedSize = 32;

    // Any 32 bytes are a valid seed; another length is a caller's error (std::invalid_argument).
    explicit KeyPair(std::span<const uint8_t> seed);

    std::span<const uint8_t, SeedSize> Secret() const noexcept { return seed.Span(); }
    const PublicKey& Public() const noexcept { return publicKey; }

    // "vimble-secret:" and 55 base32 characters. The caller wipes the text once it is used.
    std::string SecretText() const;

    // Fails with ErrorCode::BadKey, with a sentence saying what is wrong with the line.
    static KeyPair Parse(std::string_view text);

private:
    KeyPair(const Tessarine::Secret<SeedSize>& seed);

    Tessarine::Secret<SeedSize> seed;
    PublicKey publicKey;
};

} // namespace Tessarine
