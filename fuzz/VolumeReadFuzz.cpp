// Volume bodies come from files anyone can make: whatever the bytes, reading either refuses them as
// malformed or gives a volume within its limits that writes back exactly the bytes it read.

#include "core/ByteSource.h"
#include "core/TessarineException.h"
#include "core/Volume.h"

#include <algorithm>
#include <cstdlib>
#include <span>

using namespace Tessarine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    SpanSource source(input);
    try {
        const Volume volume = Volume::Read(source);
        const size_t consumed = size - static_cast<size_t>(*source.Remaining());
        const auto body = volume.ToBytes();
        if (!std::ranges::equal(body, input.first(consumed))) {
            std::abort();
        }
        if (volume.Used() < 0 || volume.Used() > Volume::Capacity ||
            volume.Entries().size() > Volume::MaxAttachments || volume.Hash() != Crypto::Sha256(body)) {
            std::abort();
        }
        for (size_t i = 1; i < volume.Entries().size(); ++i) {
            if (volume.IndexOf(volume.Entries()[i].NameBytes()) != static_cast<std::ptrdiff_t>(i)) {
                std::abort();
            }
        }
        // A volume that was read takes every change the rules allow, and the name it was read with.
        Volume copy = volume;
        for (const auto& entry : volume.Entries()) {
            copy.Put(entry.Name(), entry.Data(), entry.Time());
        }
        if (copy.ToBytes() != body) {
            std::abort();
        }
    } catch (const TessarineException& error) {
        if (error.Code() != ErrorCode::Malformed) {
            std::abort();
        }
    }
    return 0;
}
