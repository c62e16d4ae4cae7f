/*
 * Builds, parses and checks the genesis record: maker key, random bytes, time, and a signature
 * over the first SignedSize bytes behind the domain tag. Create and Parse both end in the private
 * constructor, which decodes the maker key and time and hashes the whole record once.
 */
#include "core/Genesis.h"

#include "core/KeyPair.h"
#include "core/RecordFields.h"
#include "core/TessarineException.h"

namespace Tessarine {

namespace {

// Layout: maker at bytes 0–31, random at 32–47, time at 48–55, signature at 56–119, so everything
// before SignatureOffset is signed.
constexpr size_t MakerOffset = 0;
constexpr size_t RandomOffset = 32;
constexpr size_t RandomSize = 16;
constexpr size_t TimeOffset = 48;
constexpr size_t SignatureOffset = 56;

} // namespace

// An invalid maker key throws here, so every Genesis holds a decoded maker. The hash covers the
// signature bytes as well.
Genesis::Genesis(const std::array<uint8_t, Size>& from)
    : bytes(from),
      maker(RecordFields::ReadKey(std::span(bytes).subspan<MakerOffset, PublicKey::Size>(),
                                  "The genesis record names an invalid maker key.")),
      time(RecordFields::ReadInt64(std::span(bytes).subspan<TimeOffset, 8>())),
      hash(Crypto::Sha256(bytes)) {}

Genesis Genesis::Create(const KeyPair& maker, int64_t time) {
    std::array<uint8_t, Size> record{};
    const auto& makerBytes = maker.Public().Bytes();
    std::copy(makerBytes.begin(), makerBytes.end(), record.begin() + MakerOffset);
    // The random bytes are filled in before signing, so the signature covers them.
    Crypto::RandomBytes(std::span(record).subspan<RandomOffset, RandomSize>());
    RecordFields::WriteInt64(std::span(record).subspan<TimeOffset, 8>(), time);
    // This must stay identical to the message SignedMessage rebuilds, or no created record would
    // verify.
    const auto message = RecordFields::TaggedMessage<SignedMessageSize>(
        DomainTag, {std::span<const uint8_t>(record).first<SignedSize>()});
    const auto signature = Crypto::Sign(maker.Secret(), message);
    std::copy(signature.begin(), signature.end(), record.begin() + SignatureOffset);
    return Genesis(record);
}

Genesis Genesis::Parse(std::span<const uint8_t> from) {
    if (from.size() != Size) {
        throw TessarineException(ErrorCode::Malformed, "A genesis record is 120 bytes.");
    }
    std::array<uint8_t, Size> record;
    std::copy(from.begin(), from.end(), record.begin());
    return Genesis(record);
}

std::array<uint8_t, Genesis::SignedMessageSize> Genesis::SignedMessage() const {
    return RecordFields::TaggedMessage<SignedMessageSize>(DomainTag,
                                                          {std::span<const uint8_t>(bytes).first<SignedSize>()});
}

bool Genesis::VerifySignature() const noexcept {
    return Crypto::Verify(maker.Bytes(), SignedMessage(), std::span(bytes).subspan<SignatureOffset>());
}

} // namespace Tessarine
