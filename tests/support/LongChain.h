#pragma once
// Long custody chains made in seconds, for tests and benchmarks, the way an attacker makes one
// cheaply: every hop record is written and signed here by hand with nonce 0, a stamp of difficulty
// 0 that any nonce passes, so no Argon2id is ever computed. Receivers check only the newest hop's
// stamp, so such a chain is sound for them up to its last hop.

#include "core/Crypto.h"
#include "core/Disk.h"
#include "core/Hop.h"
#include "core/KeyPair.h"
#include "core/RecordFields.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <vector>

namespace Tessarine::Testing {

// Faults a hop of a long chain can be made with; the chain goes on from the faulty hop as if it
// were sound, so that later faults can be put in too.
enum class HopFault {
    // Signed, then one bit of the signature flipped.
    BadSignature,
    // Chained to a hash that is not the hop before it, and signed so.
    NotFollowing,
    // Sent and signed by a key that does not hold the disk.
    NotHolding,
};

// A hop record in the record's layout (previous hash, sender, recipient, contents hash, label
// hash, time, nonce, signature), signed by from over the tag and its first 176 bytes.
inline std::array<uint8_t, Hop::Size> HopRecord(const KeyPair& from, const PublicKey& to,
                                                const Hash& previous, const Hash& contents, const Hash& label,
                                                int64_t time) {
    std::array<uint8_t, Hop::Size> record{};
    std::copy(previous.begin(), previous.end(), record.begin());
    std::copy(from.Public().Bytes().begin(), from.Public().Bytes().end(), record.begin() + 32);
    std::copy(to.Bytes().begin(), to.Bytes().end(), record.begin() + 64);
    std::copy(contents.begin(), contents.end(), record.begin() + 96);
    std::copy(label.begin(), label.end(), record.begin() + 128);
    RecordFields::WriteInt64(std::span(record).subspan<160, 8>(), time);
    const auto message = RecordFields::TaggedMessage<Hop::SignedMessageSize>(
        Hop::DomainTag, {std::span<const uint8_t>(record).first<Hop::SignedSize>()});
    const Crypto::Signature signature = Crypto::Sign(from.Secret(), message);
    std::copy(signature.begin(), signature.end(), record.begin() + Hop::SignedSize);
    return record;
}

// The disk handed on count more times. holder(k) is the key holding the disk after k of the new
// hops (holder(0) must hold it now); each new hop goes from holder(k) to holder(k + 1). Hops are
// numbered from 0 among the new ones.
inline Disk HandedOn(const Disk& disk, size_t count, const std::function<KeyPair(size_t)>& holder,
                     const std::map<size_t, HopFault>& faults = {}) {
    std::vector<Hop> hops = disk.Hops();
    hops.reserve(hops.size() + count);
    const KeyPair outsider = [] {
        std::array<uint8_t, 32> seed;
        seed.fill(0xEE);
        return KeyPair(seed);
    }();
    RecordFields::KnownKeys known;
    Hash previous = disk.Head();
    KeyPair from = holder(0);
    for (size_t k = 0; k < count; ++k) {
        KeyPair to = holder(k + 1);
        const auto fault = faults.find(k);
        Hash chainedTo = previous;
        if (fault != faults.end() && fault->second == HopFault::NotFollowing) {
            chainedTo[0] ^= 0x01;
        }
        const KeyPair& sender =
            fault != faults.end() && fault->second == HopFault::NotHolding ? outsider : from;
        auto record = HopRecord(sender, to.Public(), chainedTo, disk.Volume().Hash(), disk.Label().Hash(),
                                1'700'000'000 + int64_t(k));
        if (fault != faults.end() && fault->second == HopFault::BadSignature) {
            record[Hop::SignedSize + 10] ^= 0x01;
        }
        hops.push_back(Hop::Parse(record, known));
        previous = hops.back().Hash();
        from = std::move(to);
    }
    return Disk(disk.Genesis(), std::move(hops), disk.Label(), disk.Volume());
}

// Two keys that hand the disk to each other in turn, the first holding it after an even count.
inline std::function<KeyPair(size_t)> Alternating(const KeyPair& first, const KeyPair& second) {
    return [first, second](size_t k) { return k % 2 == 0 ? first : second; };
}

// A new key for every holder after the first: a chain whose every hop names a key not seen before.
inline std::function<KeyPair(size_t)> EveryoneNew(const KeyPair& first) {
    return [first](size_t k) {
        if (k == 0) {
            return first;
        }
        std::array<uint8_t, 32> seed{};
        for (size_t i = 0; i < 8; ++i) {
            seed[i] = uint8_t(k >> (8 * i));
        }
        seed[31] = 0x5C;
        return KeyPair(seed);
    };
}

} // namespace Tessarine::Testing
