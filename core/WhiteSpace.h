#pragma once
// The one set of white space the core trims from text it is handed (key lines, names): the
// characters Unicode gives the White_Space property, so a line pasted from anywhere (a no-break
// space from a web page, an ideographic space, a paragraph separator) trims the same way.

#include <string_view>

namespace Tessarine {

bool IsWhiteSpace(char32_t codePoint) noexcept;

// Removes white space at both ends of UTF-8 text; nothing inside it. Bytes that are not valid UTF-8
// are never white space, so trimming stops at them.
std::string_view TrimWhiteSpace(std::string_view text) noexcept;

// Well-formed UTF-8 only: no overlong forms, no surrogates, nothing above U+10FFFF, nothing cut
// short.
bool IsValidUtf8(std::string_view text) noexcept;

} // namespace Tessarine
