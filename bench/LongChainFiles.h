#pragma once
// The longest chains the disk format allows, as an attacker who is the user's contact would send
// them: 99,999 hops stamped at difficulty 0 (any nonce passes it, and a receiver checks only the
// newest hop's stamp) and the envelope hop with a real stamp, addressed to the fixed key Receiver.
// Making one takes seconds, so each is made once and kept under the build folder (or the folder
// named by TESSARINE_BENCH_CACHE, to share them between builds). Only the disk core's operations
// are used, so the benchmarks built on this also build in a tree that predates them.

#include "core/Disk.h"
#include "core/Envelope.h"
#include "core/KeyPair.h"
#include "core/SendOptions.h"
#include "tests/support/LongChain.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace Tessarine::LongChains {

inline constexpr size_t LongestChain = 100'000;

inline KeyPair SeededKey(uint8_t seed) {
    std::array<uint8_t, 32> bytes;
    bytes.fill(seed);
    return KeyPair(bytes);
}

// The receiving user, the disk's maker, and the one who hands it back and forth with the maker.
inline const KeyPair Receiver = SeededKey(0x52);
inline const KeyPair Maker = SeededKey(0x4D);
inline const KeyPair Partner = SeededKey(0x58);

// Which keys a chain passes through.
enum class ChainKeys {
    // The maker and the partner in turn: a file of about 10 MB.
    Two,
    // A key never seen before at every hop: every key is validated as it is read.
    EveryHopNew,
};

inline std::filesystem::path CacheFolder() {
    if (const char* named = std::getenv("TESSARINE_BENCH_CACHE"); named != nullptr && *named != '\0') {
        return named;
    }
#ifdef TESSARINE_BENCH_CACHE
    return TESSARINE_BENCH_CACHE;
#else
    return std::filesystem::temp_directory_path() / "tessarine-bench-cache";
#endif
}

// The bytes of the cached file of that name, made by make when it is missing.
inline std::vector<uint8_t> Cached(const std::string& name,
                                   const std::function<std::vector<uint8_t>()>& make) {
    const std::filesystem::path folder = CacheFolder();
    const std::filesystem::path path = folder / name;
    if (std::ifstream in{path, std::ios::binary}) {
        std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!bytes.empty()) {
            return bytes;
        }
    }
    std::vector<uint8_t> bytes = make();
    std::filesystem::create_directories(folder);
    const std::filesystem::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::filesystem::rename(partial, path);
    return bytes;
}

inline std::function<KeyPair(size_t)> Holders(ChainKeys keys) {
    return keys == ChainKeys::Two ? Testing::Alternating(Maker, Partner) : Testing::EveryoneNew(Maker);
}

// Who sends the file of a chain with that many stored hops: its holder.
inline KeyPair Sender(ChainKeys keys, size_t stored) {
    return Holders(keys)(stored);
}

// A disk file in transit to Receiver whose disk holds stored hops before the envelope hop, sealed,
// with a real stamp on the envelope hop. LongestChain - 1 stored hops make the longest chain a
// receiver takes; LongestChain make one hop too many.
inline std::vector<uint8_t> LongChainFile(ChainKeys keys, size_t stored) {
    const std::string name = std::string("long-chain-") +
                             (keys == ChainKeys::Two ? "two-keys-" : "new-keys-") + std::to_string(stored) +
                             ".vimble";
    return Cached(name, [&] {
        const Disk disk = Testing::HandedOn(Disk::Create(Maker, {}, 1'700'000'000), stored, Holders(keys));
        return disk.Send(Sender(keys, stored), Receiver.Public(),
                         SendOptions{.Seal = true, .At = 1'800'000'000});
    });
}

// The disk of the longest chain a receiver takes, at rest as the library keeps it.
inline std::vector<uint8_t> LongChainAtRest(ChainKeys keys) {
    const std::string name =
        std::string("long-chain-") + (keys == ChainKeys::Two ? "two-keys" : "new-keys") + "-at-rest.vimble";
    return Cached(name, [&] {
        const Disk disk =
            Testing::HandedOn(Disk::Create(Maker, {}, 1'700'000'000), LongestChain, Holders(keys));
        return Envelope::Write(std::nullopt, disk.ToBytes(), false);
    });
}

// The number-th of several disks at rest whose chains are hops long, through the two keys: each
// made at another second, so each is a disk of its own.
inline std::vector<uint8_t> LongChainAtRest(size_t hops, size_t number) {
    const std::string name =
        "long-chain-" + std::to_string(hops) + "-hops-at-rest-" + std::to_string(number) + ".vimble";
    return Cached(name, [&] {
        const Disk disk = Testing::HandedOn(Disk::Create(Maker, {}, 1'700'000'000 + int64_t(number)), hops,
                                            Holders(ChainKeys::Two));
        return Envelope::Write(std::nullopt, disk.ToBytes(), false);
    });
}

} // namespace Tessarine::LongChains
