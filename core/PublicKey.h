#pragma once
// An Ed25519 public key, the only name a person has. One that exists has passed full point
// validation, so every holder can verify and seal with it without checking again.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace Tessarine {

class PublicKey {
public:
    static constexpr size_t Size = 32;

    // Fails with ErrorCode::BadKey when the bytes are not 32 or not a valid point.
    explicit PublicKey(std::span<const uint8_t> bytes);

    const std::array<uint8_t, Size>& Bytes() const noexcept { return bytes; }

    // "vimble:" and 55 lower-case base32 characters: the form shown to users and stored.
    std::string ToString() const;
    // "vimble:", the first 6 characters, "..", the last 4: for lists and cards.
    std::string ShortText() const;

    // Fails with ErrorCode::BadKey, with a sentence saying what is wrong with the line.
    static PublicKey Parse(std::string_view text);
    // No key when the line cannot be parsed for any reason the user could have caused.
    static std::optional<PublicKey> TryParse(std::string_view text);

    bool operator==(const PublicKey& other) const noexcept = default;

    // The first four bytes read as a little-endian signed integer.
    int32_t HashCode() const noexcept;

private:
    std::array<uint8_t, Size> bytes;
};

} // namespace Tessarine

template <>
struct std::hash<Tessarine::PublicKey> {
    size_t operator()(const Tessarine::PublicKey& key) const noexcept {
        return static_cast<size_t>(static_cast<uint32_t>(key.HashCode()));
    }
};
