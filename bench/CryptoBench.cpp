// Per-operation cost of what every record and every receive pays (signing, verifying, key
// validation), and the throughput of sealing and opening a whole disk.

#include "core/Crypto.h"
#include "core/KeyPair.h"
#include "core/PublicKey.h"

#include <benchmark/benchmark.h>

namespace Tessarine {
namespace {

KeyPair MakeKeyPair() {
    std::array<uint8_t, 32> seed;
    Crypto::RandomBytes(seed);
    return KeyPair(seed);
}

// A hop record's signed bytes.
constexpr size_t RecordSize = 176;

void Sign(benchmark::State& state) {
    const KeyPair pair = MakeKeyPair();
    std::vector<uint8_t> message(RecordSize, 0x5A);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crypto::Sign(pair.Secret(), message));
    }
}
BENCHMARK(Sign);

void Verify(benchmark::State& state) {
    const KeyPair pair = MakeKeyPair();
    std::vector<uint8_t> message(RecordSize, 0x5A);
    const auto signature = Crypto::Sign(pair.Secret(), message);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crypto::Verify(pair.Public().Bytes(), message, signature));
    }
}
BENCHMARK(Verify);

void IsValidPublicKey(benchmark::State& state) {
    const KeyPair pair = MakeKeyPair();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crypto::IsValidPublicKey(pair.Public().Bytes()));
    }
}
BENCHMARK(IsValidPublicKey);

void ParsePublicKeyLine(benchmark::State& state) {
    const std::string line = MakeKeyPair().Public().ToString();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PublicKey::Parse(line));
    }
}
BENCHMARK(ParsePublicKeyLine);

void Seal(benchmark::State& state) {
    const KeyPair recipient = MakeKeyPair();
    const std::vector<uint8_t> associatedData(256, 1);
    const std::vector<uint8_t> plaintext(static_cast<size_t>(state.range(0)), 0x42);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crypto::Seal(recipient.Public(), associatedData, plaintext));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// An empty disk's body, a typical one, and a full 1,474,560-byte diskette.
BENCHMARK(Seal)->Arg(4096)->Arg(256 << 10)->Arg(1474560);

void Open(benchmark::State& state) {
    const KeyPair recipient = MakeKeyPair();
    const std::vector<uint8_t> associatedData(256, 1);
    const std::vector<uint8_t> plaintext(static_cast<size_t>(state.range(0)), 0x42);
    const auto sealed = Crypto::Seal(recipient.Public(), associatedData, plaintext);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crypto::Open(recipient, associatedData, sealed));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(Open)->Arg(4096)->Arg(256 << 10)->Arg(1474560);

// One attempt of a stamp search with the default parameters (32 MiB, one pass).
void Argon2idStampAttempt(benchmark::State& state) {
    const std::vector<uint8_t> hopSignedBytes(RecordSize, 0x17);
    const std::array<uint8_t, Crypto::SaltSize> salt{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(Crypto::Argon2id(hopSignedBytes, salt, 32768, 1, 32));
    }
}
BENCHMARK(Argon2idStampAttempt)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine
