#pragma once
// Reading and writing the fields of the core's fixed-size binary records: little-endian integers,
// keys named by a record, and the domain-tagged messages their signatures cover.

#include "core/PublicKey.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <stdexcept>
#include <string_view>

namespace Tessarine::RecordFields {

inline uint64_t ReadUInt64(std::span<const uint8_t, 8> bytes) noexcept {
    uint64_t value = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    }
    return value;
}

inline void WriteUInt64(std::span<uint8_t, 8> bytes, uint64_t value) noexcept {
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// Two's complement, so times before 1970 survive the round trip.
inline int64_t ReadInt64(std::span<const uint8_t, 8> bytes) noexcept {
    return static_cast<int64_t>(ReadUInt64(bytes));
}

inline void WriteInt64(std::span<uint8_t, 8> bytes, int64_t value) noexcept {
    WriteUInt64(bytes, static_cast<uint64_t>(value));
}

// A key read out of a record. An invalid key makes the record itself damaged, so the key's own
// BadKey becomes Malformed with the record's sentence; any other failure passes through.
inline PublicKey ReadKey(std::span<const uint8_t, PublicKey::Size> bytes, const char* recordSentence) {
    try {
        return PublicKey(bytes);
    } catch (const TessarineException& error) {
        if (error.Code() != ErrorCode::BadKey) {
            throw;
        }
        throw TessarineException(ErrorCode::Malformed, recordSentence);
    }
}

// Keys read out of many records at once, each validated only the first time its bytes are seen: a
// chain passes the same few keys from hop to hop, and validation costs as much as a signature check.
// Holds at most MaxKeys, so a chain of distinct keys costs no more memory than it has hops.
class KnownKeys {
public:
    static constexpr size_t MaxKeys = 4096;

    PublicKey Read(std::span<const uint8_t, PublicKey::Size> bytes, const char* recordSentence) {
        std::array<uint8_t, PublicKey::Size> key;
        std::copy(bytes.begin(), bytes.end(), key.begin());
        if (const auto found = keys.find(key); found != keys.end()) {
            return found->second;
        }
        PublicKey valid = ReadKey(bytes, recordSentence);
        if (keys.size() < MaxKeys) {
            keys.emplace(key, valid);
        }
        return valid;
    }

private:
    std::map<std::array<uint8_t, PublicKey::Size>, PublicKey> keys;
};

// The ASCII domain tag, one zero byte, then the fields in order: what a record's signature covers,
// so that a signature made for one kind of record never verifies as another.
template <size_t MessageSize>
std::array<uint8_t, MessageSize> TaggedMessage(std::string_view tag,
                                               std::initializer_list<std::span<const uint8_t>> fields) {
    size_t total = tag.size() + 1;
    for (const auto field : fields) {
        total += field.size();
    }
    if (total != MessageSize) {
        throw std::logic_error("A signed message does not add up to its size.");
    }
    std::array<uint8_t, MessageSize> message{};
    auto out = std::transform(tag.begin(), tag.end(), message.begin(),
                              [](char c) { return static_cast<uint8_t>(c); });
    *out++ = 0;
    for (const auto field : fields) {
        out = std::copy(field.begin(), field.end(), out);
    }
    return message;
}

} // namespace Tessarine::RecordFields
