#include "core/Base32.h"

#include <sodium.h>

namespace Tessarine::Base32 {

namespace {

constexpr std::string_view Alphabet = "abcdefghijklmnopqrstuvwxyz234567";

int ValueOf(char c) noexcept {
    if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a';
    }
    if (c >= '2' && c <= '7') {
        return c - '2' + 26;
    }
    return -1;
}

} // namespace

std::string Encode(std::span<const uint8_t> bytes) {
    std::string text;
    text.reserve((bytes.size() * 8 + 4) / 5);
    uint32_t buffer = 0;
    int bits = 0;
    for (const uint8_t byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            text.push_back(Alphabet[(buffer >> bits) & 0x1F]);
        }
    }
    if (bits > 0) {
        text.push_back(Alphabet[(buffer << (5 - bits)) & 0x1F]);
    }
    return text;
}

std::optional<std::vector<uint8_t>> TryDecode(std::string_view text) {
    std::vector<uint8_t> bytes;
    // The text may be a secret key line: what was decoded before a refusal is wiped, not just freed.
    const auto refuse = [&bytes]() -> std::optional<std::vector<uint8_t>> {
        sodium_memzero(bytes.data(), bytes.size());
        return std::nullopt;
    };
    bytes.reserve(text.size() * 5 / 8);
    uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = ValueOf(c);
        if (value < 0) {
            return refuse();
        }
        buffer = (buffer << 5) | static_cast<uint32_t>(value);
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<uint8_t>(buffer >> bits));
        }
        buffer &= (1u << bits) - 1;
    }
    // Five or more leftover bits would be a character that carries no byte; any set leftover bit
    // would give a second spelling of the same bytes.
    if (bits > 4 || buffer != 0) {
        return refuse();
    }
    return bytes;
}

} // namespace Tessarine::Base32
