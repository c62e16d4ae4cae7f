/*
 * Builds, parses and checks hop records. Each record carries a previous hash, sender, recipient,
 * contents and label hashes, a time, a stamp nonce and a signature. Create fills the fields, lets
 * Stamper search for the nonce inside the signed part, then signs the tagged message. Both parsers
 * rebuild the same object from 240 bytes; one decodes keys through a caller-supplied KnownKeys.
 * The hash accessors read straight from the stored bytes, so every check runs on what is actually
 * written.
 */
#include "core/Hop.h"

#include "core/KeyPair.h"
#include "core/RecordFields.h"
#include "core/TessarineException.h"

namespace Tessarine {

namespace {

// Previous, from, to, contents and label take 32 bytes each, time and nonce 8 each; the signature
// runs from 176 to the 240-byte end.
constexpr size_t PreviousOffset = 0;
constexpr size_t FromOffset = 32;
constexpr size_t ToOffset = 64;
constexpr size_t ContentsOffset = 96;
constexpr size_t LabelOffset = 128;
constexpr size_t TimeOffset = 160;
constexpr size_t NonceOffset = 168;
constexpr size_t SignatureOffset = 176;
// Stamper writes the nonce at its own offset inside the signed bytes, so the two offsets must
// agree.
static_assert(NonceOffset == Stamper::NonceOffset);

constexpr const char* InvalidKey = "A hop names an invalid key.";

// Copies one 32-byte hash field out of the record; subspan checks Offset at compile time.
template <size_t Offset>
Hash HashAt(std::span<const uint8_t, Hop::Size> bytes) noexcept {
    Hash hash;
    const auto field = bytes.subspan<Offset, hash.size()>();
    std::copy(field.begin(), field.end(), hash.begin());
    return hash;
}

// The static_assert stops at compile time any field that would run past the end of the record.
template <size_t Offset, size_t N>
void Put(std::array<uint8_t, Hop::Size>& record, const std::array<uint8_t, N>& field) noexcept {
    static_assert(Offset + N <= Hop::Size);
    std::copy(field.begin(), field.end(), record.begin() + Offset);
}

} // namespace

// Decodes both keys before delegating; a bad sender key throws before the recipient key is read.
Hop::Hop(const std::array<uint8_t, Size>& record)
    : Hop(record, RecordFields::ReadKey(std::span(record).subspan<FromOffset, PublicKey::Size>(), InvalidKey),
          RecordFields::ReadKey(std::span(record).subspan<ToOffset, PublicKey::Size>(), InvalidKey)) {}

// Time, nonce and hash come from the stored copy of the record, so the object cannot disagree with
// its bytes.
Hop::Hop(const std::array<uint8_t, Size>& record, PublicKey from, PublicKey to)
    : bytes(record), from(std::move(from)), to(std::move(to)),
      time(RecordFields::ReadInt64(std::span(bytes).subspan<TimeOffset, 8>())),
      nonce(RecordFields::ReadUInt64(std::span(bytes).subspan<NonceOffset, 8>())),
      hash(Crypto::Sha256(bytes)) {}

Hop Hop::Create(const KeyPair& sender, const PublicKey& recipient, const Tessarine::Hash& previous,
                const Tessarine::Hash& contents, const Tessarine::Hash& label, int64_t time,
                const StampParams& params, std::stop_token cancel, const Stamper::Progress& progress) {
    // Zero-initialised, so nonce and signature start at zero until Mine and Sign fill them.
    std::array<uint8_t, Size> record{};
    Put<PreviousOffset>(record, previous);
    Put<FromOffset>(record, sender.Public().Bytes());
    Put<ToOffset>(record, recipient.Bytes());
    Put<ContentsOffset>(record, contents);
    Put<LabelOffset>(record, label);
    RecordFields::WriteInt64(std::span(record).subspan<TimeOffset, 8>(), time);
    // The signature covers the nonce, so the stamp must be found first.
    Stamper::Mine(std::span(record).first<SignedSize>(), params, std::move(cancel), progress);
    const auto message = RecordFields::TaggedMessage<SignedMessageSize>(
        DomainTag, {std::span<const uint8_t>(record).first<SignedSize>()});
    Put<SignatureOffset>(record, Crypto::Sign(sender.Secret(), message));
    return Hop(record);
}

Hop Hop::Parse(std::span<const uint8_t> from) {
    if (from.size() != Size) {
        throw TessarineException(ErrorCode::Malformed, "A hop record is 240 bytes.");
    }
    std::array<uint8_t, Size> record;
    std::copy(from.begin(), from.end(), record.begin());
    return Hop(record);
}

// Same size check and field order as the single-record parser, but both keys are read through
// known, which the caller passes in for the whole chain.
Hop Hop::Parse(std::span<const uint8_t> from, RecordFields::KnownKeys& known) {
    if (from.size() != Size) {
        throw TessarineException(ErrorCode::Malformed, "A hop record is 240 bytes.");
    }
    std::array<uint8_t, Size> record;
    std::copy(from.begin(), from.end(), record.begin());
    // Read in the record's order, so a record with two bad keys fails as the single-record parser does.
    PublicKey sender = known.Read(std::span(record).subspan<FromOffset, PublicKey::Size>(), InvalidKey);
    PublicKey recipient = known.Read(std::span(record).subspan<ToOffset, PublicKey::Size>(), InvalidKey);
    return Hop(record, std::move(sender), std::move(recipient));
}

Hash Hop::PreviousHash() const noexcept { return HashAt<PreviousOffset>(bytes); }
Hash Hop::ContentsHash() const noexcept { return HashAt<ContentsOffset>(bytes); }
Hash Hop::LabelHash() const noexcept { return HashAt<LabelOffset>(bytes); }

std::array<uint8_t, Hop::SignedMessageSize> Hop::SignedMessage() const {
    return RecordFields::TaggedMessage<SignedMessageSize>(DomainTag,
                                                          {std::span<const uint8_t>(bytes).first<SignedSize>()});
}

// Verified against the from key, so a hop passes only under the sender it names.
bool Hop::VerifySignature() const noexcept {
    return Crypto::Verify(from.Bytes(), SignedMessage(), std::span(bytes).subspan<SignatureOffset>());
}

// The stamp is tested on the same signed bytes that Mine searched, nonce included.
bool Hop::CheckStamp(const StampParams& params) const {
    return Stamper::Check(std::span(bytes).first<SignedSize>(), params);
}

} // namespace Tessarine
