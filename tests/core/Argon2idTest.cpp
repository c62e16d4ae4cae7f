/*
 * Tests the reusable Argon2id hasher against the one-shot Crypto::Argon2id and against outputs
 * from another implementation. Each test runs on the portable kernel and also on the AVX2 kernel
 * where the CPU supports it. A hasher takes its memory size at construction and keeps that memory
 * across hashes. The tests therefore push several hashes through one hasher and check that the
 * memory is held until the hasher is destroyed. They also check that bad sizes, pass counts and
 * output lengths throw, and that a failed allocation raises NotEnoughMemory.
 */
#include "core/Argon2id.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace Tessarine {
namespace {

using Crypto::Argon2idHasher;

// Deterministic input: byte i is seed + 31·i + i/8 wrapped to a byte; for seed 1 and i = 8 that is
// 1 + 248 + 1 = 250.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = uint8_t(seed + 31 * i + (i >> 3));
    }
    return bytes;
}

// The portable kernel is always tested; AVX2 is added only when Supports reports it, so the tests
// still run on CPUs without it.
std::vector<Argon2idHasher::Kernel> Kernels() {
    std::vector<Argon2idHasher::Kernel> kernels{Argon2idHasher::Kernel::Portable};
    if (Argon2idHasher::Supports(Argon2idHasher::Kernel::Avx2)) {
        kernels.push_back(Argon2idHasher::Kernel::Avx2);
    }
    return kernels;
}

const char* Name(Argon2idHasher::Kernel kernel) {
    return kernel == Argon2idHasher::Kernel::Avx2 ? "avx2" : "portable";
}

// The buffer is sized to the requested length because Hash takes the output length from the buffer
// it is given.
std::vector<uint8_t> Hashed(Argon2idHasher& hasher, const std::vector<uint8_t>& password,
                            const std::array<uint8_t, 16>& salt, int32_t iterations, size_t length) {
    std::vector<uint8_t> out(length);
    hasher.Hash(password, salt, iterations, out);
    return out;
}

// libsodium's Argon2id is the reference. Each hasher hashes a row's cases one after the other, so
// what an earlier hash left in the kept memory must not reach a later one.
TEST(Argon2idHasher, MatchesLibsodiumHashAfterHash) {
    struct Hash {
        std::vector<uint8_t> password;
        int32_t iterations;
        size_t length;
    };
    struct Case {
        const char* rule;
        int32_t memoryKiB;
        std::vector<Hash> hashes;
    };
    // Each row keeps one hasher for all its hashes while mixing password lengths, pass counts and
    // output lengths, so anything a larger or longer hash left behind would change a later result.
    const Case cases[] = {
        {"the smallest memory; outputs of one BLAKE2b and of stretched ones",
         8,
         {{Pattern(176, 1), 1, 32},
          {{}, 1, 16},
          {Pattern(176, 2), 1, 64},
          {Pattern(176, 3), 1, 65},
          {Pattern(176, 4), 1, 1024}}},
        {"a size that is no multiple of four blocks",
         9,
         {{Pattern(176, 5), 1, 32}, {Pattern(10, 6), 2, 100}}},
        {"later passes fold into the blocks of the earlier ones",
         64,
         {{Pattern(176, 7), 3, 32}, {Pattern(176, 7), 1, 32}, {Pattern(176, 8), 4, 32}}},
        {"more than one block of addresses per slice",
         1030,
         {{Pattern(176, 9), 1, 32}, {Pattern(300, 10), 2, 32}}},
        {"the stamp's own size, twice in a row",
         32768,
         {{Pattern(176, 11), 1, 32}, {Pattern(176, 12), 1, 32}}},
    };
    const std::array<uint8_t, 16> salt = [] {
        std::array<uint8_t, 16> s{};
        for (size_t i = 0; i < s.size(); ++i) {
            s[i] = uint8_t(0xA0 + i);
        }
        return s;
    }();
    for (const auto kernel : Kernels()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(Name(kernel)) + ": " + c.rule);
            Argon2idHasher hasher(c.memoryKiB, kernel);
            for (const auto& h : c.hashes) {
                EXPECT_EQ(Hashed(hasher, h.password, salt, h.iterations, h.length),
                          Crypto::Argon2id(h.password, salt, c.memoryKiB, h.iterations, h.length))
                    << h.iterations << " passes, " << h.length << " bytes";
            }
        }
    }
}

// The vectors the wrapper of libsodium is held to, from Python's cryptography (OpenSSL's Argon2id).
TEST(Argon2idHasher, MatchesAnotherImplementationsOutputs) {
    // Turns hex into bytes two digits at a time; a trailing odd digit is ignored.
    const auto hex = [](std::string_view text) {
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i + 1 < text.size(); i += 2) {
            bytes.push_back(uint8_t(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
        }
        return bytes;
    };
    std::vector<uint8_t> counting(176);
    for (size_t i = 0; i < counting.size(); ++i) {
        counting[i] = uint8_t(i);
    }
    const struct {
        std::vector<uint8_t> password;
        std::string_view salt;
        int32_t memoryKiB, iterations;
        std::string_view output;
    } cases[] = {
        {{'p', 'a', 's', 's', 'w', 'o', 'r', 'd'},
         "somesaltsomesalt",
         32768,
         1,
         "0af41b418c3410491931c098f149856ace746d4df34ab221773a2279b8d50da0"},
        {counting, "0123456789abcdef", 8, 1,
         "1168d7b8bb1537b6783580e6c10e588845fddbbaaa83116df74091080a5f9018"},
        {{},
         std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16),
         64,
         3,
         "cad6d57ebb68558f052c23c146a80af7"},
    };
    for (const auto kernel : Kernels()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(Name(kernel));
            std::array<uint8_t, 16> salt;
            std::copy(c.salt.begin(), c.salt.end(), salt.begin());
            Argon2idHasher hasher(c.memoryKiB, kernel);
            // The output length is half the hex length, e.g. 64 hex digits ask for 32 bytes.
            EXPECT_EQ(Hashed(hasher, c.password, salt, c.iterations, c.output.size() / 2), hex(c.output));
        }
    }
}

TEST(Argon2idHasher, RefusesParametersItCannotRun) {
    const std::array<uint8_t, 16> salt{};
    // Memory under 8 KiB or negative throws at construction; zero passes or an output under 16
    // bytes throws at Hash.
    EXPECT_THROW(Argon2idHasher(7), std::invalid_argument);
    EXPECT_THROW(Argon2idHasher(-1), std::invalid_argument);
    Argon2idHasher hasher(8);
    std::vector<uint8_t> out(32);
    EXPECT_THROW(hasher.Hash({}, salt, 0, out), std::invalid_argument);
    std::vector<uint8_t> tooShort(15);
    EXPECT_THROW(hasher.Hash({}, salt, 1, tooShort), std::invalid_argument);
}

// Returns the process's virtual size in bytes, from the kB figure on the VmSize line of
// /proc/self/status; returns 0 when that line cannot be read.
long AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmSize:") {
            long kib = 0;
            status >> kib;
            return kib * 1024;
        }
    }
    return 0;
}

// The memory is taken when the hasher is made and stays across hashes; all of it is given back
// when the hasher goes.
TEST(Argon2idHasher, HoldsItsMemoryUntilItGoes) {
    constexpr int32_t MemoryKiB = 64 * 1024;
    const long before = AddressSpaceInUse();
    {
        Argon2idHasher hasher(MemoryKiB);
        // 64 × 1024 KiB is 64 MiB, and the hasher must report at least that much mapped.
        EXPECT_GE(hasher.MappedBytes(), size_t(MemoryKiB) * 1024);
        const std::array<uint8_t, 16> salt{};
        std::vector<uint8_t> out(32);
        hasher.Hash({}, salt, 1, out);
        EXPECT_GE(AddressSpaceInUse() - before, long(MemoryKiB) * 1024) << "the memory stays after a hash";
    }
    // Once the hasher's scope ends, growth over the starting size must be under 4 MiB (4 << 20
    // bytes), far below the 64 MiB it held.
    EXPECT_LT(AddressSpaceInUse() - before, 4L << 20);
}

// Runs in a child process: caps the address space 128 MiB above what is in use and asks for 1 GiB.
[[noreturn]] void HasherBeyondTheAddressSpaceCap() {
    // 1 << 20 KiB is 1 GiB, eight times the 128 MiB of headroom, so the hasher cannot get its
    // memory.
    const rlim_t limit = rlim_t(AddressSpaceInUse()) + (128L << 20);
    const rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
    try {
        Argon2idHasher hasher(1 << 20);
    } catch (const Crypto::NotEnoughMemory&) {
        // _Exit ends the child at once with the code the parent checks: 0 only when
        // NotEnoughMemory was raised, 1 when construction succeeded.
        std::_Exit(0);
    }
    std::_Exit(1);
}

TEST(Argon2idHasher, RaisesWhenMemoryRunsOut) {
    // EXPECT_EXIT runs the function in a child process, so the address-space cap never limits the
    // process running the other tests.
    EXPECT_EXIT(HasherBeyondTheAddressSpaceCap(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Tessarine
