#pragma once
// One virtual diskette: the maker's genesis record, the chain of hops that handed it on, its label
// and its contents. Verifying a disk checks that every hop follows the one before, was signed by the
// key then holding the disk and (as asked) is stamped, and that the label was set by whoever held
// the disk at the point it names and has travelled unchanged since.

#include "core/ByteSource.h"
#include "core/Crypto.h"
#include "core/Genesis.h"
#include "core/Hop.h"
#include "core/Label.h"
#include "core/PublicKey.h"
#include "core/SendOptions.h"
#include "core/Stamper.h"
#include "core/Volume.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace Tessarine {

class KeyPair;

// Which hops have their stamps recomputed; each check costs one Argon2id evaluation.
enum class StampCheck : int32_t {
    All = 0,
    Latest = 1,
    None = 2,
};

struct VerifyOptions {
    StampParams Stamp = StampParams::Default;
    StampCheck Stamps = StampCheck::All;
    // The longest chain a reader accepts; bounds reading and accepting, not Disk::Verify.
    int32_t MaxHops = 100'000;

    // Every stamp checked: for disks from elsewhere.
    static const VerifyOptions Default;
    // No stamp checked: for the disks the program itself keeps, whose stamps were checked on arrival.
    static const VerifyOptions Stored;
};

inline constexpr VerifyOptions VerifyOptions::Default{};
inline constexpr VerifyOptions VerifyOptions::Stored{.Stamps = StampCheck::None};

// One holder in a disk's history. The three optional fields are empty for the maker, and whether
// the label changed is unknown for the first hop (the maker's label is not in any hop before it).
struct CustodyEntry {
    PublicKey Holder;
    // Whole seconds since 1970-01-01 UTC: the genesis time, or the time the sender wrote in the hop.
    int64_t Since;
    std::optional<PublicKey> ReceivedFrom;
    std::optional<bool> SenderChangedContents;
    std::optional<bool> SenderChangedLabel;

    bool operator==(const CustodyEntry&) const = default;
};

class Disk {
public:
    // Genesis, the hop count, the hops, the label: the plain body before the volume.
    static constexpr size_t FixedBodySize = Tessarine::Genesis::Size + 4 + Tessarine::Label::Size;
    // Room made for hops ahead of reading them, whatever count a damaged file claims.
    static constexpr size_t HopsReservedAhead = 1024;

    // Builds a disk from its parts; nothing is verified.
    Disk(Tessarine::Genesis genesis, std::vector<Hop> hops, Tessarine::Label label, Tessarine::Volume volume);

    // A new disk held by its maker, labelled by the maker at the genesis. Empty pixels give the white
    // label; another size than 307,200 bytes fails with BadLabel. time: whole seconds since
    // 1970-01-01 UTC, now when absent.
    static Disk Create(const KeyPair& maker, std::span<const uint8_t> pixels,
                       std::optional<int64_t> time = std::nullopt);

    const Tessarine::Genesis& Genesis() const noexcept { return genesis; }
    // Oldest first; empty for a disk that never travelled.
    const std::vector<Hop>& Hops() const noexcept { return hops; }
    const Tessarine::Label& Label() const noexcept { return label; }
    // Changed in place by the thread that owns the disk.
    Tessarine::Volume& Volume() noexcept { return volume; }
    const Tessarine::Volume& Volume() const noexcept { return volume; }
    // The genesis hash: the disk's identity along its whole chain.
    const Hash& Id() const noexcept { return id; }
    // The last hop's recipient, or the maker.
    const PublicKey& Holder() const noexcept;
    // The last hop's hash, or the identity: what a new hop or label is chained to.
    Hash Head() const noexcept;

    // Labels the disk anew at its current head. Fails with NotHolder for any key but the holder's
    // and with BadLabel for pixels that are not 307,200 bytes; a failure leaves the label as it was.
    const Tessarine::Label& SetLabel(const KeyPair& holder, std::span<const uint8_t> pixels);
    // Fails with NotHolder unless the pair's public key holds the disk.
    void RequireHolder(const KeyPair& pair) const;

    // Fails at the first fault in the chain's order, with the sentence naming it. The hops'
    // signatures and stamps are checked on several threads when the chain is long; a stop request
    // raises OperationCancelled.
    void Verify(const VerifyOptions& options = VerifyOptions::Default, std::stop_token cancel = {}) const;
    // 0 when the label was set at the genesis, k when right after hop k, -1 when at no point of this
    // chain.
    int32_t LabelSetAt() const noexcept;
    // One entry per holder, the maker first.
    std::vector<CustodyEntry> Custody() const;

    // The plain body: genesis, hop count, hops, label, volume body.
    std::vector<uint8_t> ToBytes() const;
    // Reads exactly one plain body and no byte after it; the disk is not verified. A hop count above
    // maxHops fails before any hop is read. The hops of a long chain are parsed on several threads;
    // a stop request raises OperationCancelled.
    static Disk Read(ByteSource& source, int32_t maxHops, std::stop_token cancel = {});
    // The hop count a plain body claims, read from its start without parsing anything.
    static uint32_t ClaimedHops(ByteSource& source);

    // The disk file in transit to the recipient: a new stamped and signed hop in the envelope and the
    // disk as it is now in the payload. The disk itself is not changed; the new hop exists only in
    // the file. Fails with NotHolder for any key but the holder's, before any stamping.
    std::vector<uint8_t> Send(const KeyPair& sender, const PublicKey& recipient,
                              const SendOptions& options = {}) const;
    // The disk of a file in transit to own, its chain checked and the envelope hop appended. The
    // envelope's addressee, signature and stamp are checked before anything is decrypted. May run
    // on any thread; a stop request raises OperationCancelled.
    static Disk Receive(std::span<const uint8_t> file, const KeyPair& own,
                        const VerifyOptions& options = VerifyOptions::Default, std::stop_token cancel = {});
    // Checks that the chain has room for the hop, then this disk's chain, then that the hop
    // continues it and commits to exactly its contents and label, and appends the hop. The hop's
    // own signature and stamp are the caller's to check, as Receive does.
    void Accept(const Hop& hop, const VerifyOptions& options, std::stop_token cancel = {});

private:
    Tessarine::Genesis genesis;
    std::vector<Hop> hops;
    Tessarine::Label label;
    Tessarine::Volume volume;
    Hash id;
};

} // namespace Tessarine
