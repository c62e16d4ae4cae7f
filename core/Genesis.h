#pragma once
// The record a disk is born with, signed by its maker. Its SHA-256 is the disk's identity, and
// 16 random bytes make that identity unique even for two disks made by one key in one second.

#include "core/Crypto.h"
#include "core/PublicKey.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Tessarine {

class KeyPair;

class Genesis {
public:
    static constexpr size_t Size = 120;
    static constexpr std::string_view DomainTag = "tessarine/genesis/v1";
    // Maker, random bytes and time: everything before the signature.
    static constexpr size_t SignedSize = 56;
    static constexpr size_t SignedMessageSize = DomainTag.size() + 1 + SignedSize;

    // time: whole seconds since 1970-01-01 UTC.
    static Genesis Create(const KeyPair& maker, int64_t time);
    // Fails with ErrorCode::Malformed when the bytes are not 120 or the maker key is invalid.
    static Genesis Parse(std::span<const uint8_t> bytes);

    std::span<const uint8_t, Size> Bytes() const noexcept { return bytes; }
    std::vector<uint8_t> ToBytes() const { return {bytes.begin(), bytes.end()}; }

    const PublicKey& Maker() const noexcept { return maker; }
    int64_t Time() const noexcept { return time; }
    // SHA-256 of the whole record: the disk's identity.
    Tessarine::Hash Hash() const noexcept { return hash; }

    bool VerifySignature() const noexcept;
    std::array<uint8_t, SignedMessageSize> SignedMessage() const;

private:
    explicit Genesis(const std::array<uint8_t, Size>& bytes);

    std::array<uint8_t, Size> bytes;
    PublicKey maker;
    int64_t time;
    // Made with the record, so the threads of a stamping race can all read it without a lock.
    Tessarine::Hash hash;
};

} // namespace Tessarine
