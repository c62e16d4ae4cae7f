// Key lines as the program meets them at their largest: a key file or a paste of 64 KiB, padded
// with the white space around a key that must be trimmed, beside a plain text of the same size.

#include "bench/AgainstPlain.h"
#include "core/KeyPair.h"
#include "core/PublicKey.h"

#include <benchmark/benchmark.h>

#include <array>
#include <functional>
#include <map>
#include <string>

namespace Tessarine {
namespace {

constexpr size_t LargestKeyText = 64 * 1024;

std::string KeyLine() {
    std::array<uint8_t, 32> seed{};
    seed.fill(9);
    return KeyPair(seed).Public().ToString();
}

// The key between two equal paddings of `space`, LargestKeyText bytes in all.
std::string Padded(std::string_view space) {
    const std::string key = KeyLine();
    std::string side;
    while (side.size() + space.size() <= (LargestKeyText - key.size()) / 2) {
        side += space;
    }
    std::string text = side + key + side;
    text.append(LargestKeyText - text.size(), ' ');
    return text;
}

const std::map<std::string, std::function<std::string()>>& Texts() {
    static const std::map<std::string, std::function<std::string()>> texts = {
        {"plain", [] { return KeyLine() + std::string(LargestKeyText - KeyLine().size(), 'a'); }},
        {"ascii_spaces", [] { return Padded(" "); }},
        {"ideographic_spaces", [] { return Padded("\u3000"); }},
        {"next_lines", [] { return Padded("\u0085"); }},
    };
    return texts;
}

void ParseKey(const std::string& text) { benchmark::DoNotOptimize(PublicKey::TryParse(text)); }

const bool registered = [] {
    for (const auto& [name, make] : Texts()) {
        benchmark::RegisterBenchmark(("KeyTextHostile/" + name).c_str(), [name](benchmark::State& state) {
            const std::string plain = Texts().at("plain")();
            const std::string text = Texts().at(name)();
            Bench::AgainstPlain(state, [&] { ParseKey(text); }, [&] { ParseKey(plain); });
        });
    }
    return true;
}();

} // namespace
} // namespace Tessarine
