#include "core/Disk.h"

#include "core/Grouped.h"
#include "core/KeyPair.h"
#include "core/RecordFields.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <string>

namespace Tessarine {

namespace {

const char* const EndsEarly = "The file ends before the disk does.";

void ReadOrFail(ByteSource& source, std::span<uint8_t> out) {
    if (!source.ReadExactly(out)) {
        throw TessarineException(ErrorCode::Malformed, EndsEarly);
    }
}

std::string HopNumber(size_t index) { return std::to_string(index + 1); }

int64_t Now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

Disk::Disk(Tessarine::Genesis genesis, std::vector<Hop> hops, Tessarine::Label label, Tessarine::Volume volume)
    : genesis(std::move(genesis)), hops(std::move(hops)), label(std::move(label)), volume(std::move(volume)),
      id(this->genesis.Hash()) {}

Disk Disk::Create(const KeyPair& maker, std::span<const uint8_t> pixels, std::optional<int64_t> time) {
    auto genesis = Genesis::Create(maker, time ? *time : Now());
    const Hash id = genesis.Hash();
    auto label = pixels.empty() ? Label::Create(maker, id, id, Label::BlankPixels())
                                : Label::Create(maker, id, id, pixels);
    return Disk(std::move(genesis), {}, std::move(label), Tessarine::Volume());
}

const PublicKey& Disk::Holder() const noexcept { return hops.empty() ? genesis.Maker() : hops.back().To(); }

Hash Disk::Head() const noexcept { return hops.empty() ? id : hops.back().Hash(); }

void Disk::RequireHolder(const KeyPair& pair) const {
    if (pair.Public() != Holder()) {
        throw TessarineException(ErrorCode::NotHolder,
                                 "Only the current holder can do that. This disk's chain ends at a different key.");
    }
}

const Label& Disk::SetLabel(const KeyPair& holder, std::span<const uint8_t> pixels) {
    RequireHolder(holder);
    label = Label::Create(holder, id, Head(), pixels);
    return label;
}

void Disk::Verify(const VerifyOptions& options) const {
    if (!genesis.VerifySignature()) {
        throw TessarineException(ErrorCode::BadSignature, "The maker's signature on the disk is not valid.");
    }
    const PublicKey* holder = &genesis.Maker();
    Hash previous = id;
    const Hash setAt = label.SetAt();
    std::optional<size_t> mark;
    if (setAt == id) {
        mark = 0;
    }
    for (size_t i = 0; i < hops.size(); ++i) {
        const Hop& hop = hops[i];
        if (hop.PreviousHash() != previous) {
            throw TessarineException(ErrorCode::BrokenChain,
                                     "Hop " + HopNumber(i) + " does not follow from the one before it.");
        }
        if (hop.From() != *holder) {
            throw TessarineException(ErrorCode::BrokenChain,
                                     "Hop " + HopNumber(i) + " is signed by a key that was not holding the disk.");
        }
        if (!hop.VerifySignature()) {
            throw TessarineException(ErrorCode::BadSignature,
                                     "The signature on hop " + HopNumber(i) + " is not valid.");
        }
        const bool stampChecked = options.Stamps == StampCheck::All ||
                                  (options.Stamps == StampCheck::Latest && i + 1 == hops.size());
        if (stampChecked && !hop.CheckStamp(options.Stamp)) {
            throw TessarineException(ErrorCode::NotStamped, "Hop " + HopNumber(i) + " is not stamped.");
        }
        holder = &hop.To();
        previous = hop.Hash();
        if (!mark && setAt == previous) {
            mark = i + 1;
        }
    }
    if (!mark) {
        throw TessarineException(ErrorCode::BadLabel, "The label was not set at any point in this disk's history.");
    }
    if (!label.VerifySignature(id)) {
        throw TessarineException(ErrorCode::BadSignature, "The signature on the label is not valid.");
    }
    const PublicKey& setter = *mark == 0 ? genesis.Maker() : hops[*mark - 1].To();
    if (label.Setter() != setter) {
        throw TessarineException(ErrorCode::BadLabel,
                                 "The label is signed by a key that was not holding the disk at the time.");
    }
    const Hash labelHash = label.Hash();
    for (size_t i = *mark; i < hops.size(); ++i) {
        if (hops[i].LabelHash() != labelHash) {
            throw TessarineException(ErrorCode::BadLabel, "The label claims to be untouched since it was set, but hop " +
                                                              HopNumber(i) + " carried a different one.");
        }
    }
}

int32_t Disk::LabelSetAt() const noexcept {
    const Hash setAt = label.SetAt();
    if (setAt == id) {
        return 0;
    }
    for (size_t i = 0; i < hops.size(); ++i) {
        if (hops[i].Hash() == setAt) {
            return static_cast<int32_t>(i + 1);
        }
    }
    return -1;
}

std::vector<CustodyEntry> Disk::Custody() const {
    std::vector<CustodyEntry> custody;
    custody.reserve(hops.size() + 1);
    custody.push_back({genesis.Maker(), genesis.Time(), std::nullopt, std::nullopt, std::nullopt});
    for (size_t i = 0; i < hops.size(); ++i) {
        const Hop& hop = hops[i];
        const Hash contentsBefore = i == 0 ? Volume::EmptyHash() : hops[i - 1].ContentsHash();
        const std::optional<bool> labelChanged =
            i == 0 ? std::nullopt : std::optional<bool>(hop.LabelHash() != hops[i - 1].LabelHash());
        custody.push_back({hop.To(), hop.Time(), hop.From(), hop.ContentsHash() != contentsBefore, labelChanged});
    }
    return custody;
}

std::vector<uint8_t> Disk::ToBytes() const {
    const auto volumeBody = volume.ToBytes();
    std::vector<uint8_t> body;
    body.reserve(FixedBodySize + Hop::Size * hops.size() + volumeBody.size());
    body.insert(body.end(), genesis.Bytes().begin(), genesis.Bytes().end());
    const auto count = static_cast<uint32_t>(hops.size());
    for (int i = 0; i < 4; ++i) {
        body.push_back(static_cast<uint8_t>(count >> (8 * i)));
    }
    for (const auto& hop : hops) {
        body.insert(body.end(), hop.Bytes().begin(), hop.Bytes().end());
    }
    body.insert(body.end(), label.Bytes().begin(), label.Bytes().end());
    body.insert(body.end(), volumeBody.begin(), volumeBody.end());
    return body;
}

Disk Disk::Read(ByteSource& source, int32_t maxHops) {
    std::array<uint8_t, Genesis::Size> genesisBytes;
    ReadOrFail(source, genesisBytes);
    auto genesis = Genesis::Parse(genesisBytes);

    std::array<uint8_t, 4> countBytes;
    ReadOrFail(source, countBytes);
    const uint32_t count = static_cast<uint32_t>(countBytes[0]) | static_cast<uint32_t>(countBytes[1]) << 8 |
                           static_cast<uint32_t>(countBytes[2]) << 16 | static_cast<uint32_t>(countBytes[3]) << 24;
    if (count > static_cast<uint32_t>(std::max(maxHops, 0))) {
        throw TessarineException(ErrorCode::Malformed,
                                 "The disk claims " + Grouped(count) + " hops, more than this reader accepts.");
    }

    // Room only for what the source could hold, and never more than a fixed number ahead: the list
    // grows with the hops actually read.
    uint64_t reserve = std::min<uint64_t>(count, HopsReservedAhead);
    if (const auto left = source.Remaining()) {
        reserve = std::min<uint64_t>(reserve, *left / Hop::Size);
    }
    std::vector<Hop> hops;
    hops.reserve(static_cast<size_t>(reserve));
    std::array<uint8_t, Hop::Size> hopBytes;
    RecordFields::KnownKeys known;
    for (uint32_t i = 0; i < count; ++i) {
        ReadOrFail(source, hopBytes);
        hops.push_back(Hop::Parse(hopBytes, known));
    }

    if (!source.MayHold(Label::Size)) {
        throw TessarineException(ErrorCode::Malformed, EndsEarly);
    }
    std::vector<uint8_t> labelBytes(Label::Size);
    ReadOrFail(source, labelBytes);
    auto label = Label::Parse(labelBytes);

    auto volume = Tessarine::Volume::Read(source);
    return Disk(std::move(genesis), std::move(hops), std::move(label), std::move(volume));
}

} // namespace Tessarine
