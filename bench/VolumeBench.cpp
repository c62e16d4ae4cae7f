// Reading a disk's contents at the disk's capacity: a README filling it beside the most
// attachments a disk holds, each with the longest name, names alike up to their last byte.

#include "bench/AgainstPlain.h"
#include "core/ByteSource.h"
#include "core/Volume.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace Tessarine {
namespace {

std::vector<uint8_t> FullReadme() {
    Volume volume;
    std::vector<uint8_t> rtf(Volume::Capacity, 'a');
    const std::string header = "{\\rtf1 ";
    std::copy(header.begin(), header.end(), rtf.begin());
    volume.SetReadme(rtf);
    return volume.ToBytes();
}

std::vector<uint8_t> MostAttachments() {
    Volume volume;
    const size_t each = static_cast<size_t>(Volume::Capacity) / Volume::MaxAttachments;
    for (size_t i = 0; i < Volume::MaxAttachments; ++i) {
        std::string name(Volume::MaxNameBytes - 3, 'n');
        name += std::to_string(100 + i);
        volume.Put(name, std::vector<uint8_t>(each, uint8_t(i)), 1'700'000'000);
    }
    return volume.ToBytes();
}

void Read(const std::vector<uint8_t>& body) {
    SpanSource source(body);
    benchmark::DoNotOptimize(Volume::Read(source));
}

void VolumeReadHostile(benchmark::State& state) {
    const std::vector<uint8_t> plain = FullReadme();
    const std::vector<uint8_t> body = MostAttachments();
    Bench::AgainstPlain(state, [&] { Read(body); }, [&] { Read(plain); });
}
BENCHMARK(VolumeReadHostile)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace Tessarine
