#pragma once
// README bytes: the one small RTF dialect the program writes, and a reader that takes any RTF and
// keeps what the README model can hold.

#include "core/RtfDocument.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Tessarine {

class Rtf {
public:
    Rtf() = delete;

    // Any bytes in, never an error: paragraphs, alignment, bold, italic, underline, strike-through,
    // size, colour and safe links are kept from any RTF; everything else is dropped. Text is read as
    // Windows-1252 whatever the header says. Nesting depth costs memory, never stack.
    static RtfDocument Parse(std::span<const uint8_t> rtf);

    // US-ASCII RTF, one paragraph per line; empty when no paragraph holds a run with text.
    static std::vector<uint8_t> Write(const RtfDocument& document);

    // Plain text as a README of unformatted paragraphs, one per line (CR LF, CR or LF); empty for
    // empty text.
    static std::vector<uint8_t> FromPlainText(std::u16string_view text);

    // Only web and mail addresses that cannot break out of a field instruction or a command line:
    // "http://", "https://" or "mailto:" in any case, and no space, control character, `"`, `<`, `>`,
    // backslash or brace.
    static bool IsSafeLink(std::u16string_view link);
    // Whether a safe link may hold the code unit, wherever it stands.
    static bool IsSafeLinkUnit(char16_t unit);

    // Appends text in the writer's escaping: RTF's three special characters escaped, TAB and LF as
    // words, other control characters dropped, everything above U+007E as \uN with a "?" fallback.
    static void AppendEscaped(std::vector<uint8_t>& rtf, std::u16string_view text);
};

} // namespace Tessarine
