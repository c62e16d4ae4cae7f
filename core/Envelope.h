#pragma once
// The disk file (.vimble): a 16-byte header, the envelope hop when the disk is in transit, and the
// disk's plain body compressed with raw DEFLATE, sealed to the envelope hop's recipient when the
// sender chose so. The header and hop are bound into a sealed payload as associated data, so
// neither can be changed on the way without the payload failing to open.
//
// Header (integers little-endian):
//   0  8  magic 0x89 "VMB" 0x0D 0x0A 0x1A 0x0A
//   8  1  format version, 1
//   9  1  flags: bit 0 in transit (an envelope hop follows), bit 1 sealed; the rest zero
//  10  2  reserved, zero
//  12  4  payload length; the file ends exactly where the payload does

#include "core/Disk.h"
#include "core/Hop.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace Tessarine {

class KeyPair;

class Envelope {
public:
    static constexpr size_t HeaderSize = 16;
    static constexpr std::array<uint8_t, 8> Magic{0x89, 'V', 'M', 'B', 0x0D, 0x0A, 0x1A, 0x0A};
    static constexpr uint8_t Version = 1;
    static constexpr uint8_t InTransitFlag = 0x01;
    static constexpr uint8_t SealedFlag = 0x02;
    static constexpr size_t AssociatedDataSize = HeaderSize + Tessarine::Hop::Size;

    using HeaderBytes = std::array<uint8_t, HeaderSize>;

    // Tests the header and parses the envelope hop; decrypts and inflates nothing.
    static Envelope Parse(std::span<const uint8_t> file);

    // A disk at rest is Write(nothing, its plain body, false). Sealing needs a hop to seal to.
    static std::vector<uint8_t> Write(const std::optional<Tessarine::Hop>& hop,
                                      std::span<const uint8_t> plainBody, bool seal);

    // What a sealed payload is bound to: the final header followed by the envelope hop, which are
    // also the file's first 256 bytes.
    static std::array<uint8_t, AssociatedDataSize> AssociatedData(const HeaderBytes& header,
                                                                  const Tessarine::Hop& hop);

    // The verified disk of a file at rest; a file in transit must be received instead. A stop
    // request raises OperationCancelled.
    static Disk OpenStored(std::span<const uint8_t> file,
                           const VerifyOptions& options = VerifyOptions::Default, std::stop_token cancel = {});

    // The disk inside, not verified. A sealed payload opens only with its recipient's key pair; own
    // may be null for one that is not sealed. A hop count above maxHops fails before any hop is read.
    Disk Open(const KeyPair* own, int32_t maxHops, std::stop_token cancel = {}) const;
    // How many hops the disk inside claims, read without reading any hop: a long chain takes long
    // to read and check, and its reader may want to do that elsewhere. Only for a payload that is
    // not sealed; fails as Open would on a payload that ends before the count.
    uint32_t ClaimedHops() const;

    const HeaderBytes& Header() const noexcept { return header; }
    // The payload as it stands in the file: DEFLATE, or the sealed DEFLATE.
    const std::vector<uint8_t>& Body() const noexcept { return body; }
    // The envelope hop; nothing for a disk at rest.
    const std::optional<Tessarine::Hop>& Hop() const noexcept { return hop; }
    bool Sealed() const noexcept { return sealed; }

private:
    Envelope(const HeaderBytes& header, std::vector<uint8_t> body, std::optional<Tessarine::Hop> hop,
             bool sealed);

    HeaderBytes header;
    std::vector<uint8_t> body;
    std::optional<Tessarine::Hop> hop;
    bool sealed;
};

} // namespace Tessarine
