/*
 * Reads and writes the disk file. Write compresses a plain body, optionally seals it to the
 * envelope hop's recipient, and puts the 16-byte header and, in transit, the hop in front of it.
 * Parse checks that header and splits off the hop without decrypting or inflating anything. Open
 * turns a parsed payload back into a Disk: it decrypts a sealed payload with the recipient's key
 * pair and streams the inflation into Disk::Read. OpenStored runs Parse, Open and Verify in that
 * order for a file at rest. Sealing binds header and hop as associated data, so writer and reader
 * must both build it with AssociatedData from the exact header bytes.
 */
#include "core/Envelope.h"

#include "core/Crypto.h"
#include "core/Deflate.h"
#include "core/KeyPair.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <limits>
#include <string>

namespace Tessarine {

namespace {

// Byte positions inside the header; the eight magic bytes fill everything before VersionOffset.
constexpr size_t VersionOffset = 8;
constexpr size_t FlagsOffset = 9;
constexpr size_t ReservedOffset = 10;
constexpr size_t LengthOffset = 12;
// Parse rejects any file with a flag bit outside these two.
constexpr uint8_t DefinedFlags = Envelope::InTransitFlag | Envelope::SealedFlag;
// The ephemeral public value and the tag that sealing adds to the DEFLATE stream.
constexpr size_t SealOverhead = 48;

constexpr const char* CutShort = "The file is cut short.";

// Little-endian, as in the header: the bytes 0x10, 0x00, 0x00, 0x00 give 16.
uint32_t ReadUInt32(std::span<const uint8_t, 4> bytes) noexcept {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Inverse of ReadUInt32: byte i takes bits 8i to 8i+7, so 300 is written as 0x2C, 0x01, 0x00,
// 0x00.
void WriteUInt32(std::span<uint8_t, 4> bytes, uint32_t value) noexcept {
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace

Envelope::Envelope(const HeaderBytes& header, std::vector<uint8_t> body, std::optional<Tessarine::Hop> hop,
                   bool sealed)
    : header(header), body(std::move(body)), hop(std::move(hop)), sealed(sealed) {}

// Checks run from the cheapest to the most specific: size and magic, then version, then undefined
// bits, then the sealed-without-transit case, and lengths last. The payload length must cover
// exactly the bytes after the header, or after header and hop in transit, so a truncated file and
// a file with trailing bytes fail with different messages.
Envelope Envelope::Parse(std::span<const uint8_t> file) {
    if (file.size() < HeaderSize || !std::equal(Magic.begin(), Magic.end(), file.begin())) {
        throw TessarineException(ErrorCode::Malformed, "This is not a disk file.");
    }
    const uint8_t version = file[VersionOffset];
    if (version != Version) {
        throw TessarineException(ErrorCode::UnsupportedVersion, "This disk uses format version " +
                                                                    std::to_string(version) +
                                                                    "; this reader knows version 1.");
    }
    const uint8_t flags = file[FlagsOffset];
    // Both reserved bytes must also be zero; any other value fails the same way an undefined flag
    // does.
    if ((flags & ~DefinedFlags) != 0 || file[ReservedOffset] != 0 || file[ReservedOffset + 1] != 0) {
        throw TessarineException(ErrorCode::Malformed,
                                 "The file header has bits set that this version does not define.");
    }
    const bool inTransit = (flags & InTransitFlag) != 0;
    const bool isSealed = (flags & SealedFlag) != 0;
    // Sealing needs the hop's recipient key, and the hop bytes serve as associated data, so a
    // sealed flag without the transit flag could never be opened.
    if (isSealed && !inTransit) {
        throw TessarineException(ErrorCode::Malformed, "A disk can only be sealed while in transit.");
    }
    // In transit the payload begins after header and hop, which together are exactly
    // AssociatedDataSize bytes; at rest it begins right after the header.
    const size_t start = inTransit ? AssociatedDataSize : HeaderSize;
    if (file.size() < start) {
        throw TessarineException(ErrorCode::Malformed, CutShort);
    }
    // Widened to 64 bits so that neither comparison with remaining narrows a value.
    const uint64_t payloadLength = ReadUInt32(file.subspan<LengthOffset, 4>());
    const uint64_t remaining = file.size() - start;
    if (remaining < payloadLength) {
        throw TessarineException(ErrorCode::Malformed, CutShort);
    }
    if (remaining > payloadLength) {
        throw TessarineException(ErrorCode::Malformed, "The file has extra data at the end.");
    }

    std::optional<Tessarine::Hop> hop;
    if (inTransit) {
        // Hop::Parse decodes the hop's keys but checks neither signature nor stamp; Disk::Receive
        // does both before the hop is trusted.
        hop.emplace(Tessarine::Hop::Parse(file.subspan(HeaderSize, Tessarine::Hop::Size)));
    }
    HeaderBytes header;
    std::copy_n(file.begin(), HeaderSize, header.begin());
    // The body keeps the payload as stored, still compressed and possibly sealed.
    return Envelope(header, std::vector<uint8_t>(file.begin() + static_cast<ptrdiff_t>(start), file.end()),
                    std::move(hop), isSealed);
}

std::vector<uint8_t> Envelope::Write(const std::optional<Tessarine::Hop>& hop,
                                     std::span<const uint8_t> plainBody, bool seal) {
    if (seal && !hop) {
        throw TessarineException(ErrorCode::WrongState, "A disk can only be sealed while in transit.");
    }
    const std::vector<uint8_t> compressed = Deflate::Compress(plainBody);
    // The length is fixed before sealing. This lets the header below, which becomes part of the
    // associated data, already carry the final payload length.
    const size_t payloadLength = compressed.size() + (seal ? SealOverhead : 0);
    if (payloadLength > std::numeric_limits<uint32_t>::max()) {
        // Out of reach for anything a disk can hold; checked so the length field cannot wrap.
        throw std::length_error("A disk file's payload must fit a 32-bit length.");
    }

    HeaderBytes header{};
    std::copy(Magic.begin(), Magic.end(), header.begin());
    header[VersionOffset] = Version;
    // The reserved bytes keep the zero given by the value-initialised header.
    header[FlagsOffset] = static_cast<uint8_t>((hop ? InTransitFlag : 0) | (seal ? SealedFlag : 0));
    WriteUInt32(std::span(header).subspan<LengthOffset, 4>(), static_cast<uint32_t>(payloadLength));

    std::vector<uint8_t> file;
    file.reserve((hop ? AssociatedDataSize : HeaderSize) + payloadLength);
    file.insert(file.end(), header.begin(), header.end());
    if (hop) {
        file.insert(file.end(), hop->Bytes().begin(), hop->Bytes().end());
    }
    if (seal) {
        // A hop is present here because seal without a hop threw above. The associated data is the
        // finished header plus the hop bytes, the same leading bytes of the file that Open
        // rebuilds on the other side.
        const auto sealed = Crypto::Seal(hop->To(), AssociatedData(header, *hop), compressed);
        file.insert(file.end(), sealed.begin(), sealed.end());
    } else {
        file.insert(file.end(), compressed.begin(), compressed.end());
    }
    return file;
}

// Decrypts a sealed payload first. Then it inflates as a stream into Disk::Read and requires that
// nothing follows the disk and that the DEFLATE stream ends properly.
Disk Envelope::Open(const KeyPair* own, int32_t maxHops, std::stop_token cancel) const {
    std::vector<uint8_t> opened;
    std::span<const uint8_t> payload = body;
    if (sealed) {
        if (own == nullptr) {
            throw TessarineException(ErrorCode::CannotOpen,
                                     "This disk is sealed. Only its recipient can open it.");
        }
        // Parse allows sealed only together with a hop, so hop holds a value here. The header and
        // hop rebuilt as associated data must match the sender's bytes, or the payload does not
        // open.
        opened = Crypto::Open(*own, AssociatedData(header, *hop), body);
        payload = opened;
    }
    // The reader pulls only what the plain body calls for, and one byte more is asked for below:
    // a payload that inflates to gigabytes is never inflated past that.
    Deflate::InflatingStream stream(payload);
    Disk disk = Disk::Read(stream, maxHops, cancel);
    uint8_t extra;
    // A nonzero read means the plain body goes on past what the disk used.
    if (stream.Read(std::span(&extra, 1)) != 0) {
        throw TessarineException(ErrorCode::Malformed, "There is extra data after the disk's contents.");
    }
    // A stream cut short, or followed by bytes that inflate to nothing, is damaged even when the
    // body inside it happens to be whole.
    if (!stream.EndedCleanly()) {
        throw TessarineException(ErrorCode::Malformed, "The disk's data is corrupt.");
    }
    return disk;
}

// For files at rest only. A sealed file always carries a hop, so the hop check below turns it away
// before Open could ask for a key pair. The hop limit is applied while reading, before Verify runs
// with the caller's options.
Disk Envelope::OpenStored(std::span<const uint8_t> file, const VerifyOptions& options, std::stop_token cancel) {
    const Envelope envelope = Parse(file);
    if (envelope.hop) {
        throw TessarineException(ErrorCode::WrongState, "This disk is in transit. Receive it first.");
    }
    Disk disk = envelope.Open(nullptr, options.MaxHops, cancel);
    disk.Verify(options, cancel);
    return disk;
}

// Sealed payloads cannot be inflated without the recipient's key, so they are refused. Otherwise
// only the bytes up to the count are inflated.
uint32_t Envelope::ClaimedHops() const {
    if (sealed) {
        throw TessarineException(ErrorCode::CannotOpen, "This disk is sealed. Only its recipient can open it.");
    }
    Deflate::InflatingStream stream(body);
    return Disk::ClaimedHops(stream);
}

// Places the header at offset 0 and the hop bytes at offset HeaderSize, which gives the same
// AssociatedDataSize bytes that start an in-transit file.
std::array<uint8_t, Envelope::AssociatedDataSize> Envelope::AssociatedData(const HeaderBytes& header,
                                                                           const Tessarine::Hop& hop) {
    std::array<uint8_t, AssociatedDataSize> data;
    std::copy(header.begin(), header.end(), data.begin());
    std::copy(hop.Bytes().begin(), hop.Bytes().end(), data.begin() + HeaderSize);
    return data;
}

} // namespace Tessarine
