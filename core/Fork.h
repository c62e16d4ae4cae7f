#pragma once
// Proof that a holder sent one disk twice from the same point of its history: two different hops
// that follow the same record and are both validly signed by the same key.

#include "core/Hop.h"
#include "core/PublicKey.h"

#include <cstdint>
#include <optional>
#include <span>

namespace Tessarine {

class Disk;

struct Fork {
    // Who signed both hops: the holder who sent the disk twice.
    PublicKey By;
    // 1-based number of the hop at which the chains part.
    int32_t HopNumber;
    // That hop in the first disk's chain, and in the second's.
    Hop First;
    Hop Second;

    // Nothing when the chains agree, one continues the other, or they part in a way that proves
    // nothing. Two different disks fail with WrongState.
    static std::optional<Fork> Find(const Disk& a, const Disk& b);
    // Only the first difference is examined, so at most two signatures are verified.
    static std::optional<Fork> FindInHops(std::span<const Hop> x, std::span<const Hop> y);
    static bool IsDoubleSigned(const Hop& p, const Hop& q) noexcept;
};

} // namespace Tessarine
