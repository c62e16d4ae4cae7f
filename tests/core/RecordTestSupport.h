#pragma once
// Keys, refusals and an independent signature check shared by the record tests.

#include "KeyTestData.h"
#include "core/KeyPair.h"
#include "core/TessarineException.h"

#include <optional>
#include <ostream>
#include <sodium.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Tessarine::TestData {

inline KeyPair TestKey(uint8_t n) {
    std::array<uint8_t, 32> seed;
    seed.fill(n);
    return KeyPair(seed);
}

struct Refusal {
    int code;
    std::string sentence;
    bool operator==(const Refusal&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Refusal& refusal) {
    return out << refusal.code << " \"" << refusal.sentence << "\"";
}

template <class Operation>
std::optional<Refusal> RefusalOf(Operation&& operation) {
    try {
        operation();
        return std::nullopt;
    } catch (const TessarineException& error) {
        return Refusal{error.Code(), error.what()};
    }
}

// The tag, a zero byte and the fields, put together here by hand and checked with libsodium
// directly, so a change of tag or layout cannot hide behind the record's own message builder.
inline bool SignedOver(std::span<const uint8_t> publicKey, std::span<const uint8_t> signature, std::string_view tag,
                       std::initializer_list<std::span<const uint8_t>> fields) {
    size_t size = tag.size() + 1;
    for (const auto field : fields) {
        size += field.size();
    }
    std::vector<uint8_t> message(size, 0);
    auto out = std::copy(tag.begin(), tag.end(), message.begin()) + 1;
    for (const auto field : fields) {
        out = std::copy(field.begin(), field.end(), out);
    }
    return signature.size() == crypto_sign_BYTES &&
           crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

inline std::vector<uint8_t> Overwritten(std::span<const uint8_t> bytes, size_t offset, std::span<const uint8_t> with) {
    std::vector<uint8_t> changed(bytes.begin(), bytes.end());
    std::copy(with.begin(), with.end(), changed.begin() + offset);
    return changed;
}

inline std::vector<uint8_t> NeutralElement() {
    std::vector<uint8_t> bytes(32, 0);
    bytes[0] = 1;
    return bytes;
}

} // namespace Tessarine::TestData
