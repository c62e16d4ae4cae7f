/*
 * Decodes UTF-8 one code point at a time and uses that to trim Unicode white space from both ends
 * of text and to check that text is well-formed. DecodeFirst is the single decoder, so trimming
 * and validation reject exactly the same sequences. Trimming returns a view into the caller's text
 * and allocates nothing.
 */
#include "core/WhiteSpace.h"

#include <cstdint>
#include <optional>

namespace Tessarine {

namespace {

struct Decoded {
    char32_t codePoint;
    size_t length;
};

// Decodes the well-formed UTF-8 sequence at the start of text; overlong forms, surrogates and
// truncated sequences give nothing.
std::optional<Decoded> DecodeFirst(std::string_view text) noexcept {
    if (text.empty()) {
        return std::nullopt;
    }
    const auto lead = static_cast<uint8_t>(text[0]);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    size_t length;
    char32_t value;
    char32_t minimum;
    if ((lead & 0xE0) == 0xC0) {
        // The minimum rules out overlong forms: C0 80 decodes to 0, below 0x80, so it is rejected.
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) {
        return std::nullopt;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<uint8_t>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3F);
    }
    // Checked after assembling all bits, so F4 90 80 80 (0x110000) and ED A0 80 (0xD800) both fail
    // here.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{value, length};
}

} // namespace

bool IsWhiteSpace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view TrimWhiteSpace(std::string_view text) noexcept {
    // Stops at the first code point that is not white space, or at bytes that do not decode.
    while (auto first = DecodeFirst(text)) {
        if (!IsWhiteSpace(first->codePoint)) {
            break;
        }
        text.remove_prefix(first->length);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last sequence (at most 4 bytes).
        size_t start = text.size() - 1;
        // For a trailing C2 A0 (U+00A0), start steps back one byte to C2, which decodes as two
        // bytes ending exactly at the text's end.
        while (start > 0 && text.size() - start < 4 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto last = DecodeFirst(text.substr(start));
        // If the decoded sequence ends before the text does, stray continuation bytes follow it,
        // so trimming stops.
        if (!last || start + last->length != text.size() || !IsWhiteSpace(last->codePoint)) {
            break;
        }
        text.remove_suffix(last->length);
    }
    return text;
}

bool IsValidUtf8(std::string_view text) noexcept {
    // Empty text counts as valid.
    while (!text.empty()) {
        const auto first = DecodeFirst(text);
        if (!first) {
            return false;
        }
        text.remove_prefix(first->length);
    }
    return true;
}

} // namespace Tessarine
