// Handing a disk over: the holder's send makes the file in transit, the recipient's receive checks
// it and takes the envelope hop into the chain.

#include "core/Disk.h"
#include "core/Envelope.h"
#include "core/KeyPair.h"
#include "core/TessarineException.h"

#include <chrono>

namespace Tessarine {

namespace {

int64_t Now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// What a new hop commits to, taken from the plain body itself rather than from the disk object, so
// the hop matches the file byte for byte even if the disk is edited while the stamp is searched.
struct BodyHashes {
    Hash previous;
    Hash contents;
    Hash label;
};

BodyHashes HashesOf(std::span<const uint8_t> body, size_t hopCount) {
    const auto genesis = body.first(Genesis::Size);
    const auto hops = body.subspan(Genesis::Size + 4, Hop::Size * hopCount);
    const auto label = body.subspan(Genesis::Size + 4 + hops.size(), Label::Size);
    const auto volume = body.subspan(Disk::FixedBodySize + hops.size());
    return {.previous = Crypto::Sha256(hopCount == 0 ? genesis : hops.last(Hop::Size)),
            .contents = Crypto::Sha256(volume),
            .label = Crypto::Sha256(label)};
}

} // namespace

std::vector<uint8_t> Disk::Send(const KeyPair& sender, const PublicKey& recipient,
                                const SendOptions& options) const {
    RequireHolder(sender);
    const size_t hopCount = hops.size();
    const std::vector<uint8_t> body = ToBytes();
    const BodyHashes hashes = HashesOf(body, hopCount);
    const Hop hop =
        Hop::Create(sender, recipient, hashes.previous, hashes.contents, hashes.label,
                    options.At ? *options.At : Now(), options.Stamp, options.Cancel, options.Progress);
    return Envelope::Write(hop, body, options.Seal);
}

Disk Disk::Receive(std::span<const uint8_t> file, const KeyPair& own, const VerifyOptions& options,
                   std::stop_token cancel) {
    const Envelope envelope = Envelope::Parse(file);
    if (!envelope.Hop()) {
        throw TessarineException(ErrorCode::WrongState,
                                 "This disk is not in transit, so there is nothing to receive.");
    }
    const Hop& hop = *envelope.Hop();
    // Everything up to the stamp costs no decryption, so a file meant for someone else, or forged,
    // is turned away cheaply.
    if (hop.To() != own.Public()) {
        throw TessarineException(ErrorCode::WrongRecipient, "This disk is addressed to a different key.");
    }
    if (!hop.VerifySignature()) {
        throw TessarineException(ErrorCode::BadSignature,
                                 "The sender's signature on the envelope is not valid.");
    }
    if (options.Stamps != StampCheck::None && !hop.CheckStamp(options.Stamp)) {
        throw TessarineException(ErrorCode::NotStamped, "The envelope is not stamped.");
    }
    Disk disk = envelope.Open(&own, options.MaxHops, cancel);
    disk.Accept(hop, options, cancel);
    return disk;
}

void Disk::Accept(const Hop& hop, const VerifyOptions& options, std::stop_token cancel) {
    // Counted before anything is verified: a chain that could never be taken costs only its reading.
    if (options.MaxHops < 0 || hops.size() >= static_cast<size_t>(options.MaxHops)) {
        throw TessarineException(ErrorCode::Malformed,
                                 "With this hop the chain would be longer than this reader accepts.");
    }
    // Under Latest the newest hop is the envelope hop, whose stamp the caller has checked already.
    VerifyOptions chainOptions = options;
    chainOptions.Stamps = options.Stamps == StampCheck::All ? StampCheck::All : StampCheck::None;
    Verify(chainOptions, cancel);

    if (hop.PreviousHash() != Head()) {
        throw TessarineException(ErrorCode::BrokenChain,
                                 "The envelope does not follow from the disk's history.");
    }
    if (hop.From() != Holder()) {
        throw TessarineException(ErrorCode::BrokenChain, "The sender was not holding this disk.");
    }
    if (hop.ContentsHash() != volume.Hash()) {
        throw TessarineException(ErrorCode::Tampered, "The contents are not what the sender signed.");
    }
    if (hop.LabelHash() != label.Hash()) {
        throw TessarineException(ErrorCode::Tampered, "The label is not what the sender signed.");
    }
    hops.push_back(hop);
}

} // namespace Tessarine
