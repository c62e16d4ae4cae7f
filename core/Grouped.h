#pragma once
// Numbers in the core's sentences are grouped by thousands with commas whatever the user's locale
// (1,474,560), so a sentence reads the same wherever it is shown.

#include <cstdint>
#include <string>

namespace Tessarine {

inline std::string Grouped(uint64_t value) {
    std::string digits = std::to_string(value);
    for (size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

} // namespace Tessarine
