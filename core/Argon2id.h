#pragma once
// Argon2id (version 1.3, one lane, no secret, no associated data) over memory the hasher keeps from
// one hash to the next. A stamp search hashes dozens of times at one size on every processor;
// libsodium maps, faults in and unmaps its memory for each hash, and every map and unmap takes the
// process's address-space lock, which the window's threads need for their own memory. Here the
// memory is taken once, when the hasher is made, and given back when it goes. The result is the
// same as Crypto::Argon2id's for the same arguments.

#include "core/Crypto.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace Tessarine::Crypto {

class Argon2idHasher {
public:
    // How a block is compressed: with 256-bit vectors where the processor has them, else with
    // plain 64-bit arithmetic. Both give the same bytes.
    enum class Kernel { Portable, Avx2 };
    static bool Supports(Kernel kernel) noexcept;
    static Kernel Fastest() noexcept;

    // Takes memoryKiB of memory (at least 8) now; NotEnoughMemory when it cannot be had.
    explicit Argon2idHasher(int32_t memoryKiB, Kernel kernel = Fastest());
    Argon2idHasher(const Argon2idHasher&) = delete;
    Argon2idHasher& operator=(const Argon2idHasher&) = delete;
    ~Argon2idHasher();

    // Crypto::Argon2id(password, salt, MemoryKiB(), iterations, output.size()) into output, which
    // holds at least 16 bytes; invalid arguments are std::invalid_argument as there.
    void Hash(std::span<const uint8_t> password, std::span<const uint8_t, SaltSize> salt, int32_t iterations,
              std::span<uint8_t> output);

    int32_t MemoryKiB() const noexcept { return memoryKiB; }
    // Bytes of address space the hasher holds, all of it given back by the destructor.
    size_t MappedBytes() const noexcept { return mappedBytes; }

    struct Block;

private:
    int32_t memoryKiB;
    Kernel kernel;
    // Blocks in use: memoryKiB rounded down to a multiple of the four slices.
    uint32_t blockCount;
    Block* blocks = nullptr;
    size_t mappedBytes = 0;
};

} // namespace Tessarine::Crypto
