/*
 * Lays out the record as pixels, setter key, set-at hash and signature. Create fills and signs it,
 * Parse copies given bytes, and both go through the private constructor, which validates the
 * setter key and hashes the whole record. The signature covers the disk identity, the set-at hash
 * and a SHA-256 of the pixels, not the pixels themselves.
 */
#include "core/Label.h"

#include "core/KeyPair.h"
#include "core/RecordFields.h"
#include "core/TessarineException.h"

namespace Tessarine {

namespace {

constexpr size_t SetterOffset = Label::PixelsSize;
constexpr size_t SetAtOffset = SetterOffset + 32;
// Offsets: setter at 307,200, set-at at 307,232, signature at 307,264, ending at 307,328, which
// the assertion ties to Size.
constexpr size_t SignatureOffset = SetAtOffset + 32;
static_assert(SignatureOffset + 64 == Label::Size);

} // namespace

// ReadKey reports an invalid setter key as Malformed; the hash includes the signature.
Label::Label(std::shared_ptr<const Record> record)
    : bytes(std::move(record)),
      setter(RecordFields::ReadKey(std::span(*bytes).subspan<SetterOffset, PublicKey::Size>(),
                                   "The label names an invalid setter key.")),
      hash(Crypto::Sha256(*bytes)) {}

Label Label::Create(const KeyPair& setter, const Tessarine::Hash& diskId, const Tessarine::Hash& setAt,
                    std::span<const uint8_t> pixels) {
    // Checked before allocating, and it makes first<PixelsSize>() below sound.
    if (pixels.size() != PixelsSize) {
        throw TessarineException(ErrorCode::BadLabel, "A label is 320x320 pixels of 24-bit RGB (307,200 bytes).");
    }
    auto record = std::make_shared<Record>();
    std::copy(pixels.begin(), pixels.end(), record->begin());
    const auto& setterBytes = setter.Public().Bytes();
    std::copy(setterBytes.begin(), setterBytes.end(), record->begin() + SetterOffset);
    std::copy(setAt.begin(), setAt.end(), record->begin() + SetAtOffset);
    const auto signature = Crypto::Sign(setter.Secret(), SignedMessage(diskId, setAt, pixels.first<PixelsSize>()));
    std::copy(signature.begin(), signature.end(), record->begin() + SignatureOffset);
    return Label(std::move(record));
}

Label Label::Parse(std::span<const uint8_t> from) {
    if (from.size() != Size) {
        throw TessarineException(ErrorCode::Malformed, "A label record is the wrong size.");
    }
    auto record = std::make_shared<Record>();
    std::copy(from.begin(), from.end(), record->begin());
    return Label(std::move(record));
}

// Every byte 0xFF: white in each channel.
std::vector<uint8_t> Label::BlankPixels() {
    return std::vector<uint8_t>(PixelsSize, 0xFF);
}

Hash Label::SetAt() const noexcept {
    Tessarine::Hash setAt;
    const auto field = std::span(*bytes).subspan<SetAtOffset, 32>();
    std::copy(field.begin(), field.end(), setAt.begin());
    return setAt;
}

std::array<uint8_t, Label::SignedMessageSize> Label::SignedMessage(const Tessarine::Hash& diskId,
                                                                   const Tessarine::Hash& setAt,
                                                                   std::span<const uint8_t, PixelsSize> pixels) {
    const auto pixelsHash = Crypto::Sha256(pixels);
    return RecordFields::TaggedMessage<SignedMessageSize>(DomainTag, {diskId, setAt, pixelsHash});
}

// The message is rebuilt from the stored set-at hash and pixels with the caller's disk identity,
// so a wrong identity fails like a wrong signature.
bool Label::VerifySignature(const Tessarine::Hash& diskId) const noexcept {
    return Crypto::Verify(setter.Bytes(), SignedMessage(diskId, SetAt(), Pixels()),
                          std::span(*bytes).subspan<SignatureOffset>());
}

} // namespace Tessarine
