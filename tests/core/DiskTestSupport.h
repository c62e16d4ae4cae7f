#pragma once
// Real disks with cheap stamps, handed on hop by hop, for the disk, fork and benchmark tests.

#include "RecordTestSupport.h"
#include "core/Disk.h"

#include <vector>

namespace Tessarine::TestData {

// Small enough that a hop costs microseconds, with one bit so a stamp can also fail.
inline constexpr StampParams QuickStamp{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 1};
inline constexpr VerifyOptions QuickVerify{.Stamp = QuickStamp};

inline std::vector<uint8_t> Pixels(uint8_t value) { return std::vector<uint8_t>(Label::PixelsSize, value); }

inline Disk WithHops(const Disk& disk, std::vector<Hop> hops) {
    return Disk(disk.Genesis(), std::move(hops), disk.Label(), disk.Volume());
}

inline Disk WithHop(const Disk& disk, Hop hop) {
    auto hops = disk.Hops();
    hops.push_back(std::move(hop));
    return WithHops(disk, std::move(hops));
}

inline Hop HopFrom(const Disk& disk, const KeyPair& sender, const PublicKey& recipient, int64_t time = 1'700'000'100,
                   const StampParams& params = QuickStamp) {
    return Hop::Create(sender, recipient, disk.Head(), disk.Volume().Hash(), disk.Label().Hash(), time, params);
}

// The disk as its recipient has it after a hand-over.
inline Disk Handed(const Disk& disk, const KeyPair& sender, const PublicKey& recipient,
                   int64_t time = 1'700'000'100) {
    return WithHop(disk, HopFrom(disk, sender, recipient, time));
}

// A hop whose stamp certainly fails a check with QuickStamp.
inline Hop UnstampedHopFrom(const Disk& disk, const KeyPair& sender, const PublicKey& recipient) {
    constexpr StampParams anyStamp{.MemoryKiB = QuickStamp.MemoryKiB, .Iterations = 1, .DifficultyBits = 0};
    for (;;) {
        Hop hop = HopFrom(disk, sender, recipient, 1'700'000'100, anyStamp);
        if (!hop.CheckStamp(QuickStamp)) {
            return hop;
        }
    }
}

} // namespace Tessarine::TestData
