#include "core/Argon2id.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <sodium.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESSARINE_ARGON2_AVX2 1
#endif

namespace Tessarine::Crypto {

// Blocks are read and written as 64-bit words in memory order, which is their little-endian byte
// order only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

struct alignas(64) Argon2idHasher::Block {
    static constexpr size_t Words = 128;
    uint64_t v[Words];
};

namespace {

using Block = Argon2idHasher::Block;

constexpr uint32_t Version = 0x13;
constexpr uint32_t TypeArgon2id = 2;
constexpr uint32_t SyncPoints = 4; // slices per pass
constexpr uint32_t AddressesPerBlock = Block::Words;
constexpr size_t BlockBytes = sizeof(Block);
constexpr size_t PrehashBytes = 64;

void PutLe32(uint8_t* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[i] = uint8_t(value >> (8 * i));
    }
}

void Blake2bUpdate32(crypto_generichash_blake2b_state& state, uint32_t value) {
    uint8_t bytes[4];
    PutLe32(bytes, value);
    crypto_generichash_blake2b_update(&state, bytes, sizeof bytes);
}

// H' of RFC 9106: BLAKE2b stretched to any length, the length itself hashed first.
void LongHash(std::span<uint8_t> out, std::span<const uint8_t> in) {
    crypto_generichash_blake2b_state state;
    const auto length = uint32_t(out.size());
    if (out.size() <= crypto_generichash_blake2b_BYTES_MAX) {
        crypto_generichash_blake2b_init(&state, nullptr, 0, out.size());
        Blake2bUpdate32(state, length);
        crypto_generichash_blake2b_update(&state, in.data(), in.size());
        crypto_generichash_blake2b_final(&state, out.data(), out.size());
        return;
    }
    constexpr size_t Full = crypto_generichash_blake2b_BYTES_MAX;
    constexpr size_t Half = Full / 2;
    std::array<uint8_t, Full> v;
    crypto_generichash_blake2b_init(&state, nullptr, 0, Full);
    Blake2bUpdate32(state, length);
    crypto_generichash_blake2b_update(&state, in.data(), in.size());
    crypto_generichash_blake2b_final(&state, v.data(), Full);
    size_t written = 0;
    std::memcpy(out.data(), v.data(), Half);
    written += Half;
    while (out.size() - written > Full) {
        std::array<uint8_t, Full> next;
        crypto_generichash_blake2b(next.data(), Full, v.data(), Full, nullptr, 0);
        v = next;
        std::memcpy(out.data() + written, v.data(), Half);
        written += Half;
    }
    const size_t last = out.size() - written;
    crypto_generichash_blake2b(out.data() + written, last, v.data(), Full, nullptr, 0);
    sodium_memzero(v.data(), v.size());
}

// fBlaMka: addition with the doubled product of the low halves, the multiplication that makes the
// hash costly on hardware built for plain BLAKE2b.
inline uint64_t BlaMka(uint64_t x, uint64_t y) {
    return x + y + 2 * (x & 0xFFFFFFFFu) * (y & 0xFFFFFFFFu);
}

inline void Mix(uint64_t& a, uint64_t& b, uint64_t& c, uint64_t& d) {
    a = BlaMka(a, b);
    d = std::rotr(d ^ a, 32);
    c = BlaMka(c, d);
    b = std::rotr(b ^ c, 24);
    a = BlaMka(a, b);
    d = std::rotr(d ^ a, 16);
    c = BlaMka(c, d);
    b = std::rotr(b ^ c, 63);
}

// The permutation P over sixteen words, given by their places in the block.
inline void Permute(uint64_t* w, const std::array<size_t, 16>& at) {
    auto v = [&](size_t i) -> uint64_t& { return w[at[i]]; };
    Mix(v(0), v(4), v(8), v(12));
    Mix(v(1), v(5), v(9), v(13));
    Mix(v(2), v(6), v(10), v(14));
    Mix(v(3), v(7), v(11), v(15));
    Mix(v(0), v(5), v(10), v(15));
    Mix(v(1), v(6), v(11), v(12));
    Mix(v(2), v(7), v(8), v(13));
    Mix(v(3), v(4), v(9), v(14));
}

// next = G(prev, ref), XORed into next's old content on passes after the first.
void CompressPortable(const Block& prev, const Block& ref, Block& next, bool withXor) {
    Block r;
    Block keep;
    for (size_t i = 0; i < Block::Words; ++i) {
        r.v[i] = prev.v[i] ^ ref.v[i];
        keep.v[i] = withXor ? r.v[i] ^ next.v[i] : r.v[i];
    }
    // Rows: eight runs of sixteen words; columns: pairs of words sixteen apart.
    for (size_t row = 0; row < 8; ++row) {
        std::array<size_t, 16> at;
        for (size_t i = 0; i < 16; ++i) {
            at[i] = 16 * row + i;
        }
        Permute(r.v, at);
    }
    for (size_t column = 0; column < 8; ++column) {
        std::array<size_t, 16> at;
        for (size_t i = 0; i < 8; ++i) {
            at[2 * i] = 2 * column + 16 * i;
            at[2 * i + 1] = 2 * column + 16 * i + 1;
        }
        Permute(r.v, at);
    }
    for (size_t i = 0; i < Block::Words; ++i) {
        next.v[i] = keep.v[i] ^ r.v[i];
    }
}

#ifdef TESSARINE_ARGON2_AVX2

// Four mixes side by side: lane k of a, b, c, d holds the k-th mix's words.
__attribute__((target("avx2"))) inline __m256i BlaMka4(__m256i x, __m256i y) {
    const __m256i product = _mm256_mul_epu32(x, y);
    return _mm256_add_epi64(_mm256_add_epi64(x, y), _mm256_add_epi64(product, product));
}

__attribute__((target("avx2"))) inline void Mix4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    const __m256i rotate24 = _mm256_setr_epi8(3, 4, 5, 6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10, 3, 4, 5,
                                              6, 7, 0, 1, 2, 11, 12, 13, 14, 15, 8, 9, 10);
    const __m256i rotate16 = _mm256_setr_epi8(2, 3, 4, 5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9, 2, 3, 4,
                                              5, 6, 7, 0, 1, 10, 11, 12, 13, 14, 15, 8, 9);
    a = BlaMka4(a, b);
    d = _mm256_shuffle_epi32(_mm256_xor_si256(d, a), _MM_SHUFFLE(2, 3, 0, 1));
    c = BlaMka4(c, d);
    b = _mm256_shuffle_epi8(_mm256_xor_si256(b, c), rotate24);
    a = BlaMka4(a, b);
    d = _mm256_shuffle_epi8(_mm256_xor_si256(d, a), rotate16);
    c = BlaMka4(c, d);
    b = _mm256_xor_si256(b, c);
    b = _mm256_xor_si256(_mm256_srli_epi64(b, 63), _mm256_add_epi64(b, b));
}

// P over words v0..v15 held as a = v0..v3, b = v4..v7, c = v8..v11, d = v12..v15: the column
// mixes lane by lane, then the diagonal ones after turning b, c and d by one, two and three lanes.
__attribute__((target("avx2"))) inline void Permute4(__m256i& a, __m256i& b, __m256i& c, __m256i& d) {
    Mix4(a, b, c, d);
    b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(0, 3, 2, 1));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(2, 1, 0, 3));
    Mix4(a, b, c, d);
    b = _mm256_permute4x64_epi64(b, _MM_SHUFFLE(2, 1, 0, 3));
    c = _mm256_permute4x64_epi64(c, _MM_SHUFFLE(1, 0, 3, 2));
    d = _mm256_permute4x64_epi64(d, _MM_SHUFFLE(0, 3, 2, 1));
}

__attribute__((target("avx2"))) void CompressAvx2(const Block& prev, const Block& ref, Block& next,
                                                  bool withXor) {
    constexpr size_t Vectors = Block::Words / 4;
    __m256i r[Vectors];
    __m256i keep[Vectors];
    const auto* p = reinterpret_cast<const __m256i*>(prev.v);
    const auto* q = reinterpret_cast<const __m256i*>(ref.v);
    auto* n = reinterpret_cast<__m256i*>(next.v);
    for (size_t i = 0; i < Vectors; ++i) {
        r[i] = _mm256_xor_si256(_mm256_load_si256(p + i), _mm256_load_si256(q + i));
        keep[i] = withXor ? _mm256_xor_si256(r[i], _mm256_load_si256(n + i)) : r[i];
    }
    // A row is sixteen consecutive words: four vectors in a row.
    for (size_t row = 0; row < 8; ++row) {
        Permute4(r[4 * row], r[4 * row + 1], r[4 * row + 2], r[4 * row + 3]);
    }
    // Column k takes the word pairs 2k + 16i. Vector j + 4i holds those of columns 2j (low half)
    // and 2j + 1 (high half), so two columns are gathered, mixed and put back together.
    for (size_t j = 0; j < 4; ++j) {
        __m256i even[4], odd[4];
        for (size_t i = 0; i < 4; ++i) {
            const __m256i first = r[j + 8 * i], second = r[j + 8 * i + 4];
            even[i] = _mm256_permute2x128_si256(first, second, 0x20);
            odd[i] = _mm256_permute2x128_si256(first, second, 0x31);
        }
        Permute4(even[0], even[1], even[2], even[3]);
        Permute4(odd[0], odd[1], odd[2], odd[3]);
        for (size_t i = 0; i < 4; ++i) {
            r[j + 8 * i] = _mm256_permute2x128_si256(even[i], odd[i], 0x20);
            r[j + 8 * i + 4] = _mm256_permute2x128_si256(even[i], odd[i], 0x31);
        }
    }
    for (size_t i = 0; i < Vectors; ++i) {
        _mm256_store_si256(n + i, _mm256_xor_si256(keep[i], r[i]));
    }
}

#endif

using Compress = void (*)(const Block&, const Block&, Block&, bool);

Compress CompressFor(Argon2idHasher::Kernel kernel) {
#ifdef TESSARINE_ARGON2_AVX2
    if (kernel == Argon2idHasher::Kernel::Avx2) {
        return CompressAvx2;
    }
#endif
    (void)kernel;
    return CompressPortable;
}

// The index of the block a new one is mixed with, from the 32-bit J1 (RFC 9106, 3.4.2), for one lane.
uint32_t ReferenceIndex(uint32_t pass, uint32_t slice, uint32_t index, uint32_t segmentLength,
                        uint32_t laneLength, uint32_t pseudoRandom) {
    uint32_t areaSize;
    if (pass == 0) {
        areaSize = slice * segmentLength + index - 1;
    } else {
        areaSize = laneLength - segmentLength + index - 1;
    }
    uint64_t relative = pseudoRandom;
    relative = relative * relative >> 32;
    relative = areaSize - 1 - (uint64_t(areaSize) * relative >> 32);
    const uint32_t start = pass == 0 || slice == SyncPoints - 1 ? 0 : (slice + 1) * segmentLength;
    return uint32_t((start + relative) % laneLength);
}

void CheckArguments(int32_t memoryKiB) {
    const uint64_t memoryBytes = uint64_t(std::max<int32_t>(memoryKiB, 0)) * 1024;
    if (memoryKiB <= 0 || memoryBytes < crypto_pwhash_argon2id_MEMLIMIT_MIN ||
        memoryBytes > crypto_pwhash_argon2id_MEMLIMIT_MAX) {
        throw std::invalid_argument("Argon2id needs at least 8 KiB of memory.");
    }
}

} // namespace

bool Argon2idHasher::Supports(Kernel kernel) noexcept {
    switch (kernel) {
    case Kernel::Portable:
        return true;
    case Kernel::Avx2:
#ifdef TESSARINE_ARGON2_AVX2
        return __builtin_cpu_supports("avx2");
#else
        return false;
#endif
    }
    return false;
}

Argon2idHasher::Kernel Argon2idHasher::Fastest() noexcept {
    return Supports(Kernel::Avx2) ? Kernel::Avx2 : Kernel::Portable;
}

Argon2idHasher::Argon2idHasher(int32_t memoryKiB, Kernel kernel) : memoryKiB(memoryKiB), kernel(kernel) {
    CheckArguments(memoryKiB);
    if (!Supports(kernel)) {
        throw std::invalid_argument("This processor cannot run that Argon2id kernel.");
    }
    blockCount = uint32_t(memoryKiB) / SyncPoints * SyncPoints;
    // Small pages, without asking for huge ones: a huge page can take the kernel a compaction of
    // memory to find, which would hold up the window's own page faults.
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const size_t bytes = size_t(blockCount) * BlockBytes;
    mappedBytes = (bytes + page - 1) / page * page;
    void* memory = ::mmap(nullptr, mappedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        mappedBytes = 0;
        throw NotEnoughMemory();
    }
    blocks = static_cast<Block*>(memory);
}

Argon2idHasher::~Argon2idHasher() {
    if (blocks != nullptr) {
        ::munmap(blocks, mappedBytes);
    }
}

void Argon2idHasher::Hash(std::span<const uint8_t> password, std::span<const uint8_t, SaltSize> salt,
                          int32_t iterations, std::span<uint8_t> output) {
    if (iterations < int32_t(crypto_pwhash_argon2id_OPSLIMIT_MIN)) {
        throw std::invalid_argument("Argon2id needs at least one pass.");
    }
    if (output.size() < crypto_pwhash_argon2id_BYTES_MIN ||
        output.size() > crypto_pwhash_argon2id_BYTES_MAX) {
        throw std::invalid_argument("Argon2id gives at least 16 bytes.");
    }
    if (password.size() > crypto_pwhash_argon2id_PASSWD_MAX) {
        throw std::invalid_argument("Argon2id takes a password of at most 4 GiB.");
    }
    Init();
    const Compress compress = CompressFor(kernel);
    const uint32_t passes = uint32_t(iterations);
    const uint32_t laneLength = blockCount;
    const uint32_t segmentLength = laneLength / SyncPoints;

    // H0, then the first two blocks of the lane from it.
    std::array<uint8_t, PrehashBytes + 8> seed{};
    {
        crypto_generichash_blake2b_state state;
        crypto_generichash_blake2b_init(&state, nullptr, 0, PrehashBytes);
        Blake2bUpdate32(state, 1); // lanes
        Blake2bUpdate32(state, uint32_t(output.size()));
        Blake2bUpdate32(state, uint32_t(memoryKiB));
        Blake2bUpdate32(state, passes);
        Blake2bUpdate32(state, Version);
        Blake2bUpdate32(state, TypeArgon2id);
        Blake2bUpdate32(state, uint32_t(password.size()));
        crypto_generichash_blake2b_update(&state, password.data(), password.size());
        Blake2bUpdate32(state, uint32_t(salt.size()));
        crypto_generichash_blake2b_update(&state, salt.data(), salt.size());
        Blake2bUpdate32(state, 0); // secret
        Blake2bUpdate32(state, 0); // associated data
        crypto_generichash_blake2b_final(&state, seed.data(), PrehashBytes);
    }
    for (uint32_t i = 0; i < 2; ++i) {
        PutLe32(seed.data() + PrehashBytes, i);
        PutLe32(seed.data() + PrehashBytes + 4, 0); // lane
        LongHash(std::span(reinterpret_cast<uint8_t*>(blocks[i].v), BlockBytes), seed);
    }
    sodium_memzero(seed.data(), seed.size());

    Block zero{};
    Block input{};
    Block addresses{};
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (uint32_t slice = 0; slice < SyncPoints; ++slice) {
            // Argon2id: the first half of the first pass picks its blocks independently of the
            // data, everything after it from the previous block.
            const bool independent = pass == 0 && slice < SyncPoints / 2;
            auto nextAddresses = [&] {
                ++input.v[6];
                compress(zero, input, addresses, false);
                compress(zero, addresses, addresses, false);
            };
            if (independent) {
                input = Block{};
                input.v[0] = pass;
                input.v[1] = 0; // lane
                input.v[2] = slice;
                input.v[3] = laneLength;
                input.v[4] = passes;
                input.v[5] = TypeArgon2id;
            }
            uint32_t start = 0;
            if (pass == 0 && slice == 0) {
                start = 2;
                if (independent) {
                    nextAddresses();
                }
            }
            uint32_t current = slice * segmentLength + start;
            for (uint32_t index = start; index < segmentLength; ++index, ++current) {
                const uint32_t previous = current == 0 ? laneLength - 1 : current - 1;
                uint64_t pseudoRandom;
                if (independent) {
                    if (index % AddressesPerBlock == 0) {
                        nextAddresses();
                    }
                    pseudoRandom = addresses.v[index % AddressesPerBlock];
                } else {
                    pseudoRandom = blocks[previous].v[0];
                }
                const uint32_t reference =
                    ReferenceIndex(pass, slice, index, segmentLength, laneLength, uint32_t(pseudoRandom));
                compress(blocks[previous], blocks[reference], blocks[current], pass != 0);
            }
        }
    }
    LongHash(output, std::span(reinterpret_cast<const uint8_t*>(blocks[laneLength - 1].v), BlockBytes));
}

} // namespace Tessarine::Crypto
