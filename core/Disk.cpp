#include "core/Disk.h"

#include "core/Grouped.h"
#include "core/KeyPair.h"
#include "core/Parallel.h"
#include "core/RecordFields.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <string>

namespace Tessarine {

namespace {

const char* const EndsEarly = "The file ends before the disk does.";

// Hops whose signatures one thread checks at a time: a few milliseconds of work, so a disk of a
// few hundred hops is checked on the calling thread alone.
constexpr size_t SignaturesPerStretch = 256;

void ReadOrFail(ByteSource& source, std::span<uint8_t> out) {
    if (!source.ReadExactly(out)) {
        throw TessarineException(ErrorCode::Malformed, EndsEarly);
    }
}

uint32_t ReadCount(ByteSource& source) {
    std::array<uint8_t, 4> countBytes;
    ReadOrFail(source, countBytes);
    return static_cast<uint32_t>(countBytes[0]) | static_cast<uint32_t>(countBytes[1]) << 8 |
           static_cast<uint32_t>(countBytes[2]) << 16 | static_cast<uint32_t>(countBytes[3]) << 24;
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

void Disk::Verify(const VerifyOptions& options, std::stop_token cancel) const {
    if (!genesis.VerifySignature()) {
        throw TessarineException(ErrorCode::BadSignature, "The maker's signature on the disk is not valid.");
    }
    // Each hop's checks run in this order: it follows from the one before, its sender held the
    // disk, its signature, its stamp. The first two are comparisons, so they are made along the
    // whole chain first; the signatures and stamps of the hops before the first hop failing one are
    // independent of each other and checked in stretches on several threads. Whichever fault comes
    // first in the chain's order is the one reported, as a check hop by hop would report it.
    const size_t count = hops.size();
    size_t unfollowed = count;
    bool notFollowing = false;
    const PublicKey* holder = &genesis.Maker();
    Hash previous = id;
    for (size_t i = 0; i < count; ++i) {
        const Hop& hop = hops[i];
        if (hop.PreviousHash() != previous || hop.From() != *holder) {
            unfollowed = i;
            notFollowing = hop.PreviousHash() != previous;
            break;
        }
        holder = &hop.To();
        previous = hop.Hash();
    }

    // The earliest hop with a bad signature or stamp, as twice its index plus one for a stamp:
    // within a hop the signature is checked first.
    std::atomic<size_t> earliest{2 * unfollowed};
    const auto found = [&](size_t fault) {
        size_t seen = earliest.load();
        while (fault < seen && !earliest.compare_exchange_weak(seen, fault)) {
        }
    };
    const auto stampChecked = [&](size_t i) {
        return options.Stamps == StampCheck::All || (options.Stamps == StampCheck::Latest && i + 1 == count);
    };
    // A stretch of signatures costs about as much as starting a thread to check it; every stamp
    // costs an Argon2id evaluation, which is worth a thread of its own.
    const size_t stretch = options.Stamps == StampCheck::All ? 1 : SignaturesPerStretch;
    Parallel::ForEachStretch(
        unfollowed, stretch,
        [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                if (2 * i >= earliest.load()) {
                    return false;
                }
                if (!hops[i].VerifySignature()) {
                    found(2 * i);
                    return false;
                }
                if (stampChecked(i) && !hops[i].CheckStamp(options.Stamp)) {
                    found(2 * i + 1);
                    return false;
                }
            }
            return true;
        },
        cancel);
    if (const size_t fault = earliest.load(); fault < 2 * unfollowed) {
        const size_t i = fault / 2;
        if (fault % 2 == 0) {
            throw TessarineException(ErrorCode::BadSignature,
                                     "The signature on hop " + HopNumber(i) + " is not valid.");
        }
        throw TessarineException(ErrorCode::NotStamped, "Hop " + HopNumber(i) + " is not stamped.");
    }
    if (unfollowed < count) {
        if (notFollowing) {
            throw TessarineException(ErrorCode::BrokenChain,
                                     "Hop " + HopNumber(unfollowed) + " does not follow from the one before it.");
        }
        throw TessarineException(ErrorCode::BrokenChain, "Hop " + HopNumber(unfollowed) +
                                                             " is signed by a key that was not holding the disk.");
    }

    const Hash setAt = label.SetAt();
    std::optional<size_t> mark;
    if (setAt == id) {
        mark = 0;
    }
    for (size_t i = 0; i < count && !mark; ++i) {
        if (setAt == hops[i].Hash()) {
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
    for (size_t i = *mark; i < count; ++i) {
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

uint32_t Disk::ClaimedHops(ByteSource& source) {
    std::array<uint8_t, Genesis::Size> genesisBytes;
    ReadOrFail(source, genesisBytes);
    return ReadCount(source);
}

Disk Disk::Read(ByteSource& source, int32_t maxHops, std::stop_token cancel) {
    std::array<uint8_t, Genesis::Size> genesisBytes;
    ReadOrFail(source, genesisBytes);
    auto genesis = Genesis::Parse(genesisBytes);

    const uint32_t count = ReadCount(source);
    if (count > static_cast<uint32_t>(std::max(maxHops, 0))) {
        throw TessarineException(ErrorCode::Malformed,
                                 "The disk claims " + Grouped(count) + " hops, more than this reader accepts.");
    }

    // The hop records are read first and parsed afterwards, a stretch per thread: parsing
    // validates the keys a hop names, which costs as much as a signature check when a chain passes
    // through many keys. Records are kept in stretches made as the records come, so whatever count
    // a damaged file claims, room is made for at most one stretch of hops ahead of reading them.
    std::vector<std::vector<uint8_t>> stretches;
    size_t read = 0;
    bool cutShort = false;
    std::exception_ptr damaged;
    while (read < count && !cutShort && !damaged) {
        uint64_t ahead = std::min<uint64_t>(count - read, HopsReservedAhead);
        if (const auto left = source.Remaining()) {
            ahead = std::min<uint64_t>(ahead, *left / Hop::Size);
        }
        std::vector<uint8_t>& stretch = stretches.emplace_back();
        stretch.reserve(static_cast<size_t>(ahead) * Hop::Size);
        for (size_t inStretch = 0; inStretch < HopsReservedAhead && read < count; ++inStretch) {
            std::array<uint8_t, Hop::Size> hopBytes;
            try {
                if (!source.ReadExactly(hopBytes)) {
                    cutShort = true;
                    break;
                }
            } catch (const TessarineException&) {
                damaged = std::current_exception();
                break;
            }
            stretch.insert(stretch.end(), hopBytes.begin(), hopBytes.end());
            ++read;
        }
    }
    // A damaged hop is reported before the end of the data that follows it, as reading hop by hop
    // would.
    std::vector<std::optional<Hop>> parsed(read);
    Parallel::ForEachStretch(
        read, HopsReservedAhead,
        [&](size_t begin, size_t end) {
            const std::span<const uint8_t> records = stretches[begin / HopsReservedAhead];
            // A chain hands the disk from each hop's recipient to the next hop's sender, so within a
            // stretch every key is validated once.
            RecordFields::KnownKeys known;
            for (size_t i = begin; i < end; ++i) {
                parsed[i].emplace(Hop::Parse(records.subspan((i - begin) * Hop::Size, Hop::Size), known));
            }
            return true;
        },
        cancel);
    if (damaged) {
        std::rethrow_exception(damaged);
    }
    if (cutShort) {
        throw TessarineException(ErrorCode::Malformed, EndsEarly);
    }
    stretches = {};
    std::vector<Hop> hops;
    hops.reserve(read);
    for (std::optional<Hop>& hop : parsed) {
        hops.push_back(std::move(*hop));
    }
    parsed = {};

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
