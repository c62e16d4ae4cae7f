#include "core/KeyText.h"

#include "core/Base32.h"
#include "core/Crypto.h"
#include "core/Secret.h"
#include "core/TessarineException.h"
#include "core/WhiteSpace.h"

#include <algorithm>
#include <sodium.h>
#include <vector>

namespace Tessarine::KeyText {

namespace {

constexpr size_t KeySize = 32;
constexpr size_t ChecksumSize = 2;
constexpr size_t PayloadSize = KeySize + ChecksumSize;
// The only count of base32 characters that decodes to the 34 payload bytes.
constexpr size_t BodySize = (PayloadSize * 8 + 4) / 5;

bool StartsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) {
        return false;
    }
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char expected, char actual) {
        if (actual >= 'A' && actual <= 'Z') {
            actual = static_cast<char>(actual - 'A' + 'a');
        }
        return expected == actual;
    });
}

// Wipes a decoded payload however Decode leaves, since for a secret line it holds the seed.
struct WipeOnExit {
    std::vector<uint8_t>& bytes;
    ~WipeOnExit() { sodium_memzero(bytes.data(), bytes.size()); }
};

} // namespace

std::array<uint8_t, 2> Checksum(std::string_view prefix, std::span<const uint8_t, 32> key) {
    const auto prefixBytes = std::span(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size());
    const Hash digest = Crypto::Sha256Concat(prefixBytes, key);
    return {digest[0], digest[1]};
}

std::string Encode(std::string_view prefix, std::span<const uint8_t, 32> key) {
    Secret<PayloadSize> payload;
    std::copy(key.begin(), key.end(), payload.Data());
    const auto checksum = Checksum(prefix, key);
    std::copy(checksum.begin(), checksum.end(), payload.Data() + KeySize);
    // Built in one buffer of its final size, so no copy of a secret line is left behind in freed memory.
    std::string body = Base32::Encode(payload.Span());
    std::string line;
    line.reserve(prefix.size() + body.size());
    line.append(prefix).append(body);
    sodium_memzero(body.data(), body.size());
    return line;
}

std::array<uint8_t, 32> Decode(std::string_view prefix, std::string_view text, std::string_view kind) {
    const std::string_view line = TrimWhiteSpace(text);
    if (!StartsWithIgnoringAsciiCase(line, prefix)) {
        throw TessarineException(ErrorCode::BadKey,
                                 "A " + std::string(kind) + " starts with \"" + std::string(prefix) + "\".");
    }
    const std::string_view body = line.substr(prefix.size());
    // Checking the count first keeps a huge paste from being decoded at all.
    auto decoded = body.size() == BodySize ? Base32::TryDecode(body) : std::nullopt;
    std::vector<uint8_t> payload = decoded ? std::move(*decoded) : std::vector<uint8_t>();
    const WipeOnExit wipe{payload};
    if (payload.size() != PayloadSize) {
        throw TessarineException(ErrorCode::BadKey,
                                 "That " + std::string(kind) +
                                     " is the wrong length or has characters that don't belong.");
    }
    const auto key = std::span<const uint8_t, KeySize>(payload.data(), KeySize);
    const auto expected = Checksum(prefix, key);
    if (!std::equal(expected.begin(), expected.end(), payload.begin() + KeySize)) {
        throw TessarineException(ErrorCode::BadKey, "That " + std::string(kind) +
                                                        " has a typo in it: the checksum doesn't match.");
    }
    std::array<uint8_t, 32> result;
    std::copy(key.begin(), key.end(), result.begin());
    return result;
}

} // namespace Tessarine::KeyText
