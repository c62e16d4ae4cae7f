/*
 * Compares two chains of the same disk hop by hop. It turns their first difference into a Fork
 * only when both differing hops follow the same previous record and are validly signed by the same
 * sender.
 */
#include "core/Fork.h"

#include "core/Disk.h"
#include "core/TessarineException.h"

#include <algorithm>

namespace Tessarine {

std::optional<Fork> Fork::Find(const Disk& a, const Disk& b) {
    if (a.Id() != b.Id()) {
        throw TessarineException(ErrorCode::WrongState, "Those are two different disks.");
    }
    return FindInHops(a.Hops(), b.Hops());
}

// Only the shared prefix is walked, so a chain that merely extends the other yields nothing. The
// first mismatch decides: chains parting at index 2 give HopNumber 3.
std::optional<Fork> Fork::FindInHops(std::span<const Hop> x, std::span<const Hop> y) {
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        if (x[i].SameBytes(y[i])) {
            continue;
        }
        if (!IsDoubleSigned(x[i], y[i])) {
            return std::nullopt;
        }
        return Fork{x[i].From(), static_cast<int32_t>(i + 1), x[i], y[i]};
    }
    return std::nullopt;
}

// The cheap byte and key comparisons run before either signature is verified.
bool Fork::IsDoubleSigned(const Hop& p, const Hop& q) noexcept {
    return !p.SameBytes(q) && p.PreviousHash() == q.PreviousHash() && p.From() == q.From() && p.VerifySignature() &&
           q.VerifySignature();
}

} // namespace Tessarine
