#pragma once
// One hand-over of a disk: from its holder to a recipient, chained to the hop before it and
// committing to the contents and label that travel with it. Stamped with proof of work over its
// first 176 bytes, then signed by the sender over the same bytes, nonce included.

#include "core/Crypto.h"
#include "core/PublicKey.h"
#include "core/Stamper.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace Tessarine {

class KeyPair;

namespace RecordFields {
class KnownKeys;
}

class Hop {
public:
    static constexpr size_t Size = 240;
    static constexpr std::string_view DomainTag = "tessarine/hop/v1";
    // Everything before the signature; also what the stamp is computed over.
    static constexpr size_t SignedSize = Stamper::InputSize;
    static constexpr size_t SignedMessageSize = DomainTag.size() + 1 + SignedSize;

    // Fills the fields, searches for a stamp, then signs (the signature covers the nonce). A stop
    // request during the search raises OperationCancelled and no hop is made. time: whole seconds
    // since 1970-01-01 UTC.
    static Hop Create(const KeyPair& sender, const PublicKey& recipient, const Hash& previous,
                      const Hash& contents, const Hash& label, int64_t time, const StampParams& params,
                      std::stop_token cancel = {}, const Stamper::Progress& progress = {});
    // Fails with ErrorCode::Malformed when the bytes are not 240 or a key is invalid.
    static Hop Parse(std::span<const uint8_t> bytes);
    // The same, validating each distinct key once across all the hops read with one cache.
    static Hop Parse(std::span<const uint8_t> bytes, RecordFields::KnownKeys& known);

    std::span<const uint8_t, Size> Bytes() const noexcept { return bytes; }
    std::vector<uint8_t> ToBytes() const { return {bytes.begin(), bytes.end()}; }

    // The hash of the hop before this one, or the disk's identity for the first hop.
    Tessarine::Hash PreviousHash() const noexcept;
    const PublicKey& From() const noexcept { return from; }
    const PublicKey& To() const noexcept { return to; }
    // SHA-256 of the volume body that travels with this hop.
    Tessarine::Hash ContentsHash() const noexcept;
    // The hash of the label record that travels with this hop.
    Tessarine::Hash LabelHash() const noexcept;
    int64_t Time() const noexcept { return time; }
    uint64_t Nonce() const noexcept { return nonce; }
    // SHA-256 of the whole record, signature included.
    Tessarine::Hash Hash() const noexcept { return hash; }

    bool VerifySignature() const noexcept;
    bool CheckStamp(const StampParams& params) const;
    bool SameBytes(const Hop& other) const noexcept { return bytes == other.bytes; }
    std::array<uint8_t, SignedMessageSize> SignedMessage() const;

private:
    explicit Hop(const std::array<uint8_t, Size>& bytes);
    Hop(const std::array<uint8_t, Size>& bytes, PublicKey from, PublicKey to);

    std::array<uint8_t, Size> bytes;
    PublicKey from;
    PublicKey to;
    int64_t time;
    uint64_t nonce;
    // Made with the record, so the threads of a stamping race can all read it without a lock.
    Tessarine::Hash hash;
};

} // namespace Tessarine
