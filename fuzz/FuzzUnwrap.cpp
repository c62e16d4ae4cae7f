// Whatever a user drops or pastes, unwrapping gives bytes or refuses with a sentence of its own,
// and never gives more than a zip entry may hold. Armour round-trips any bytes, and decoding armour
// is strict: a text that decodes is the armour of what it decodes to, up to the characters the
// reader skips.

#include "core/Envelope.h"
#include "core/TessarineException.h"
#include "core/Wrappers.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace Tessarine;

namespace {

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
           c == '=';
}

std::string Base64Of(std::string_view armour) {
    const auto start = armour.find(Wrappers::BeginMarker) + Wrappers::BeginMarker.size();
    const auto end = armour.find(Wrappers::EndMarker, start);
    std::string base64;
    std::copy_if(armour.begin() + static_cast<ptrdiff_t>(start), armour.begin() + static_cast<ptrdiff_t>(end),
                 std::back_inserter(base64), IsBase64Character);
    return base64;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    try {
        const auto unwrapped = Wrappers::Unwrap(bytes);
        if (unwrapped.size() > std::max(size, Wrappers::MaxZipEntrySize)) {
            std::abort();
        }
        if (size >= 8 && std::equal(Envelope::Magic.begin(), Envelope::Magic.end(), data) &&
            !std::equal(unwrapped.begin(), unwrapped.end(), data, data + size)) {
            std::abort();
        }
    } catch (const TessarineException& error) {
        if (error.Code() != ErrorCode::Malformed) {
            std::abort();
        }
    }

    const std::string armour = Wrappers::Armor(bytes);
    if (Wrappers::Unarmor(armour) != std::vector<uint8_t>(bytes.begin(), bytes.end())) {
        std::abort();
    }

    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const auto decoded = Wrappers::Unarmor(text);
        if (Base64Of(Wrappers::Armor(decoded)) != Base64Of(text)) {
            std::abort();
        }
    } catch (const TessarineException& error) {
        if (error.Code() != ErrorCode::Malformed) {
            std::abort();
        }
    }
    return 0;
}
