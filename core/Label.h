#pragma once
// A disk's 320 × 320 picture label with the key of whoever set it and the head of the chain at
// that moment. The signature also covers the identity of the disk, which the record does not
// store, so a label lifted from one disk never verifies on another.

#include "core/Crypto.h"
#include "core/PublicKey.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace Tessarine {

class KeyPair;

class Label {
public:
    // 320 × 320 pixels of R, G, B, rows from the top; opaque bytes to the record.
    static constexpr size_t PixelsSize = 320 * 320 * 3;
    static constexpr size_t Size = PixelsSize + 32 + 32 + 64;
    static constexpr std::string_view DomainTag = "tessarine/label/v1";
    // Disk identity, set-at hash and the SHA-256 of the pixels.
    static constexpr size_t SignedMessageSize = DomainTag.size() + 1 + 32 + 32 + 32;

    // Fails with ErrorCode::BadLabel when the pixels are not 307,200 bytes.
    static Label Create(const KeyPair& setter, const Hash& diskId, const Hash& setAt,
                        std::span<const uint8_t> pixels);
    // Fails with ErrorCode::Malformed when the bytes are not 307,328 or the setter key is invalid.
    static Label Parse(std::span<const uint8_t> bytes);
    // A fresh white label every time.
    static std::vector<uint8_t> BlankPixels();

    std::span<const uint8_t, Size> Bytes() const noexcept { return *bytes; }
    std::vector<uint8_t> ToBytes() const { return {bytes->begin(), bytes->end()}; }

    std::span<const uint8_t, PixelsSize> Pixels() const noexcept {
        return std::span<const uint8_t, Size>(*bytes).first<PixelsSize>();
    }
    // The first byte of Pixels, keeping the whole record alive: for holding the pixels without a copy.
    std::shared_ptr<const uint8_t> SharedPixels() const noexcept { return {bytes, bytes->data()}; }
    const PublicKey& Setter() const noexcept { return setter; }
    // The head of the chain when the label was set: the disk's identity, or the newest hop's hash.
    Tessarine::Hash SetAt() const noexcept;
    // SHA-256 of the whole record, signature included.
    Tessarine::Hash Hash() const noexcept { return hash; }

    bool VerifySignature(const Tessarine::Hash& diskId) const noexcept;
    static std::array<uint8_t, SignedMessageSize> SignedMessage(const Tessarine::Hash& diskId,
                                                                const Tessarine::Hash& setAt,
                                                                std::span<const uint8_t, PixelsSize> pixels);

private:
    using Record = std::array<uint8_t, Size>;
    explicit Label(std::shared_ptr<const Record> bytes);

    // Shared between copies: the record never changes, and copying 300 KB per copy would.
    std::shared_ptr<const Record> bytes;
    PublicKey setter;
    // Made with the record, so the threads of a stamping race can all read it without a lock.
    Tessarine::Hash hash;
};

} // namespace Tessarine
