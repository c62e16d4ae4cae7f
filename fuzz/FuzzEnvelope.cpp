// Whatever file arrives, parsing, opening and receiving it either refuse with the core's own
// exception or give a disk that survives being written at rest and opened again unchanged. The
// seeds in fuzz/seeds/envelope are sealed to the key below, so sealed mutants reach the inflater.

#include "core/Disk.h"
#include "core/Envelope.h"
#include "core/KeyPair.h"
#include "core/TessarineException.h"

#include <array>
#include <cstdint>
#include <cstdlib>

using namespace Tessarine;

namespace {

const KeyPair& FuzzKey() {
    static const KeyPair key = [] {
        std::array<uint8_t, 32> seed;
        seed.fill(0x42);
        return KeyPair(seed);
    }();
    return key;
}

// Chains of a few hops are enough to reach every branch; longer ones only cost time.
constexpr int32_t MaxHops = 8;

// No stamp is ever computed: Argon2id would dominate every run.
constexpr VerifyOptions NoStamps{.Stamps = StampCheck::None, .MaxHops = MaxHops};

void RoundTrip(const Disk& disk) {
    const auto body = disk.ToBytes();
    const Disk again = Envelope::Parse(Envelope::Write(std::nullopt, body, false)).Open(nullptr, MaxHops);
    if (again.ToBytes() != body || again.Id() != disk.Id()) {
        std::abort();
    }
}

template <class Operation>
void Refusable(Operation&& operation) {
    try {
        operation();
    } catch (const TessarineException& error) {
        if (error.Code() < 0 || error.Code() > 15 || std::string_view(error.what()).empty()) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> file(data, size);
    Refusable([&] {
        const Envelope envelope = Envelope::Parse(file);
        if (envelope.Body().size() + (envelope.Hop() ? 256 : 16) != size) {
            std::abort();
        }
        const Disk disk = envelope.Open(&FuzzKey(), MaxHops);
        RoundTrip(disk);
        Refusable([&] { disk.Verify(NoStamps); });
    });
    Refusable([&] { RoundTrip(Disk::Receive(file, FuzzKey(), NoStamps)); });
    Refusable([&] { Envelope::OpenStored(file, NoStamps); });
    return 0;
}
