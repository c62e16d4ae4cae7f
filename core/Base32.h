#pragma once
// Base32 of RFC 4648 in lower case and without padding: the alphabet of key lines, chosen because
// it survives being read aloud, retyped and pasted through anything that changes letter case.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Tessarine::Base32 {

// ceil(8n/5) characters for n bytes; the last group is filled with zero bits on the right.
std::string Encode(std::span<const uint8_t> bytes);

// Accepts capital letters as their small forms; anything else outside the alphabet ("=", white
// space, 0, 1, 8, 9) and leftover bits that are not zero make the decode fail, so one byte string
// has exactly one text (up to letter case).
std::optional<std::vector<uint8_t>> TryDecode(std::string_view text);

} // namespace Tessarine::Base32
