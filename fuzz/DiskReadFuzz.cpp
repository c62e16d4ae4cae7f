// Plain bodies come from files anyone can make. Whatever the bytes, reading either refuses them as
// malformed or gives a disk that writes back exactly the bytes it read, and verifying it either
// passes or names a fault; nothing else escapes.
//
// A label record is 307,328 bytes, too long for a fuzzer to mutate its way into, so inputs that
// begin with 0xD1 have a fixed valid label spliced in after their genesis and hops: the first byte
// after the marker is the hop count, the genesis and hops follow, and the rest is the volume body.

#include "core/ByteSource.h"
#include "core/Disk.h"
#include "core/KeyPair.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <span>
#include <vector>

using namespace Tessarine;

namespace {

constexpr uint8_t SpliceMarker = 0xD1;
constexpr StampParams TinyStamp{.MemoryKiB = 8, .Iterations = 1, .DifficultyBits = 1};

const std::vector<uint8_t>& FixedLabel() {
    static const std::vector<uint8_t> label = [] {
        std::array<uint8_t, 32> seed;
        seed.fill(7);
        return Disk::Create(KeyPair(seed), {}, 0).Label().ToBytes();
    }();
    return label;
}

void ReadAndCheck(std::span<const uint8_t> body, int32_t maxHops) {
    SpanSource source(body);
    try {
        const Disk disk = Disk::Read(source, maxHops);
        const size_t consumed = body.size() - static_cast<size_t>(*source.Remaining());
        if (!std::ranges::equal(disk.ToBytes(), body.first(consumed)) ||
            disk.Hops().size() > static_cast<size_t>(maxHops)) {
            std::abort();
        }
        disk.Custody();
        disk.LabelSetAt();
        for (const auto& options : {VerifyOptions::Stored, VerifyOptions{.Stamp = TinyStamp}}) {
            try {
                disk.Verify(options);
            } catch (const TessarineException& error) {
                if (error.Code() != ErrorCode::BadSignature && error.Code() != ErrorCode::BrokenChain &&
                    error.Code() != ErrorCode::NotStamped && error.Code() != ErrorCode::BadLabel) {
                    std::abort();
                }
            }
        }
    } catch (const TessarineException& error) {
        if (error.Code() != ErrorCode::Malformed) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    if (size >= 2 && input[0] == SpliceMarker) {
        const size_t hops = input[1] % 4;
        const size_t head = std::min(size - 2, Genesis::Size + 4 + hops * Hop::Size);
        std::vector<uint8_t> body(input.begin() + 2, input.begin() + 2 + static_cast<std::ptrdiff_t>(head));
        if (head == Genesis::Size + 4 + hops * Hop::Size) {
            body.insert(body.end(), FixedLabel().begin(), FixedLabel().end());
            body.insert(body.end(), input.begin() + 2 + static_cast<std::ptrdiff_t>(head), input.end());
        }
        ReadAndCheck(body, 3);
    } else {
        ReadAndCheck(input, 3);
    }
    return 0;
}
