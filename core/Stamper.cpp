#include "core/Stamper.h"

#include "core/Argon2id.h"
#include "core/RecordFields.h"
#include "core/TessarineException.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace Tessarine::Stamper {

namespace {

void RequireHopSignedBytes(size_t size) {
    if (size != InputSize) {
        throw std::invalid_argument("A stamp is computed over the 176 signed bytes of a hop.");
    }
}

} // namespace

Stamp Compute(std::span<const uint8_t> hopSignedBytes, const StampParams& params) {
    RequireHopSignedBytes(hopSignedBytes.size());
    const auto output = Crypto::Argon2id(hopSignedBytes, StampSalt, params.MemoryKiB, params.Iterations,
                                         std::tuple_size_v<Stamp>);
    Stamp stamp;
    std::copy(output.begin(), output.end(), stamp.begin());
    return stamp;
}

int LeadingZeroBits(std::span<const uint8_t> bytes) noexcept {
    int bits = 0;
    for (const uint8_t byte : bytes) {
        if (byte != 0) {
            return bits + std::countl_zero(byte);
        }
        bits += 8;
    }
    return bits;
}

bool Check(std::span<const uint8_t> hopSignedBytes, const StampParams& params) {
    return LeadingZeroBits(Compute(hopSignedBytes, params)) >= params.DifficultyBits;
}

uint64_t Mine(std::span<uint8_t> hopSignedBytes, const StampParams& params, std::stop_token cancel,
              const Progress& progress) {
    RequireHopSignedBytes(hopSignedBytes.size());
    // No stamp has more zero bits than it has bits; such a search could only end by cancellation.
    if (params.DifficultyBits > static_cast<int>(8 * std::tuple_size_v<Stamp>)) {
        throw std::invalid_argument("A stamp has at most 256 leading zero bits.");
    }
    // Each worker of a race starts at its own random point, so no two try the same nonces.
    std::array<uint8_t, 8> start;
    Crypto::RandomBytes(start);
    uint64_t nonce = RecordFields::ReadUInt64(start);
    const auto nonceBytes = hopSignedBytes.subspan<NonceOffset, 8>();
    // One hasher for the whole search: its memory is taken once and given back when the search
    // ends, rather than mapped and unmapped for every attempt while the other threads of the
    // program wait on the address-space lock that mapping holds. Taking it only maps address
    // space; the pages come with the first hash.
    Crypto::Argon2idHasher hasher(params.MemoryKiB);
    Stamp stamp;
    for (uint64_t attempts = 1;; ++attempts, ++nonce) {
        if (cancel.stop_requested()) {
            throw OperationCancelled();
        }
        RecordFields::WriteUInt64(nonceBytes, nonce);
        hasher.Hash(hopSignedBytes, StampSalt, params.Iterations, stamp);
        const bool found = LeadingZeroBits(stamp) >= params.DifficultyBits;
        if (progress) {
            progress(attempts);
        }
        if (found) {
            // Every receiver checks the stamp with libsodium's Argon2id. Checking it here the same
            // way costs one hash per send and makes sure a fault in the search's own hasher ends
            // the send, rather than sending a disk that every receiver would refuse.
            if (!Check(hopSignedBytes, params)) {
                throw std::logic_error("The stamp found does not check out with libsodium's Argon2id.");
            }
            return nonce;
        }
    }
}

} // namespace Tessarine::Stamper
