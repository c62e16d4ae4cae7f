// Unwrapping what the user drops, pastes or opens, at the largest size the window takes in (128 MiB):
// armoured text and zips built to make the readers' work grow faster than their input, each beside a
// plain one of the same size. The zip cases also run at smaller sizes, so that growth shows.

#include "bench/AgainstPlain.h"
#include "core/Crypto.h"
#include "core/TessarineException.h"
#include "core/Wrappers.h"
#include "tests/support/ZipBuilder.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Tessarine {
namespace {

constexpr size_t MiB = 1024 * 1024;
constexpr size_t LargestInput = 128 * MiB;

std::vector<uint8_t> Random(size_t size) {
    std::vector<uint8_t> bytes(size);
    Crypto::RandomBytes(bytes);
    return bytes;
}

std::vector<uint8_t> AsBytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string Repeated(std::string_view piece, size_t size) {
    std::string text;
    text.reserve(size);
    while (text.size() + piece.size() <= size) {
        text += piece;
    }
    text.append(size - text.size(), '.');
    return text;
}

// Unwraps, whatever the outcome: a refusal costs as much as an answer.
void Unwrap(const std::vector<uint8_t>& bytes) {
    try {
        benchmark::DoNotOptimize(Wrappers::Unwrap(bytes));
    } catch (const TessarineException&) {
    }
}

const std::vector<uint8_t>& Input(const std::string& name, size_t size, const std::function<std::vector<uint8_t>()>& make) {
    static std::map<std::pair<std::string, size_t>, std::vector<uint8_t>> made;
    auto& bytes = made[{name, size}];
    if (bytes.empty()) {
        bytes = make();
    }
    return bytes;
}

std::vector<uint8_t> PlainArmour() {
    std::string text = Wrappers::Armor(Random(LargestInput / 65 * 48 - 64));
    text.append(LargestInput - text.size(), '\n');
    return AsBytes(text);
}

const std::map<std::string, std::function<std::vector<uint8_t>()>>& ArmourCases() {
    static const std::map<std::string, std::function<std::vector<uint8_t>()>> cases = {
        // Every dash starts a begin marker that fails at its last character.
        {"near_miss_markers", [] { return AsBytes(Repeated("-----BEGIN VIMBLE----X", LargestInput)); }},
        {"no_end_marker",
         [] { return AsBytes(std::string(Wrappers::BeginMarker) + "\n" + Repeated("QUFB\n", LargestInput - 23)); }},
        // A mail reply's quoting and nothing else between the markers.
        {"quoting_only",
         [] {
             const std::string end = std::string(Wrappers::EndMarker) + "\n";
             return AsBytes(std::string(Wrappers::BeginMarker) + "\n" +
                            Repeated("> !!\n", LargestInput - 23 - end.size()) + end);
         }},
        // Text of two-byte characters with a small armoured disk at its end.
        {"accented_text",
         [] {
             const std::string armour = Wrappers::Armor(Random(1024));
             return AsBytes(Repeated("\xc3\xa9", LargestInput - armour.size()) + armour);
         }},
    };
    return cases;
}

void ArmourAgainstPlain(benchmark::State& state, const std::string& name) {
    const std::vector<uint8_t>& plain = Input("armour", LargestInput, PlainArmour);
    const std::vector<uint8_t>& input = Input(name, LargestInput, ArmourCases().at(name));
    Bench::AgainstPlain(state, [&] { Unwrap(input); }, [&] { Unwrap(plain); });
}

// The disk at the front, then plain entries up to the size.
std::vector<uint8_t> PlainZip(size_t size) {
    Testing::ZipWriter zip;
    zip.Add("disk.vimble", Random(std::min<size_t>(size / 2, Wrappers::MaxZipEntrySize)));
    const std::vector<uint8_t> rest = Random(size - zip.Size() - 200);
    zip.Add("notes.bin", rest);
    std::vector<uint8_t> bytes = zip.Finish();
    bytes.resize(size, 0); // bytes after the end record are a comment no one declared
    return bytes;
}

// Empty entries named by `name`, as many as fit or as asked, a small disk, and random data to
// make up the size, leaving room for a comment.
std::vector<uint8_t> ManyEntries(size_t size, const std::function<std::string(uint64_t)>& name,
                                 size_t commentBytes = 0, uint64_t most = UINT64_MAX) {
    Testing::ZipWriter zip;
    zip.Add("disk.vimble", Random(1024));
    for (uint64_t i = 0; i < most; ++i) {
        const std::string entry = name(i);
        if (zip.Size() + 2 * entry.size() + 200 + commentBytes > size) {
            break;
        }
        zip.Add(entry, {});
    }
    const size_t padding = size - zip.Size() - commentBytes;
    if (padding > 200) {
        zip.Add("padding.bin", Random(padding - 200));
    }
    return zip.Finish();
}

// Names of 20 two-letter blocks, each "Ac" or "BB": both add 2,244 to a times-33 string hash, so
// all these names have one hash.
std::string CollidingName(uint64_t i) {
    std::string name;
    for (int block = 0; block < 20; ++block) {
        name += (i >> block) & 1 ? "Ac" : "BB";
    }
    return name + ".txt";
}

std::string NumberedName(uint64_t i) { return "file-" + std::to_string(1'000'000'000 + i) + ".txt"; }

// A comment of end records, each naming the real directory: a reader that tries every end record
// it finds reads that directory thousands of times. The directory counts its entries in the plain
// end record, which each copy must be.
std::vector<uint8_t> EndRecordsInComment(size_t size) {
    constexpr size_t comment = 65'535;
    std::vector<uint8_t> zip = ManyEntries(size, NumberedName, comment, 65'000);
    const std::vector<uint8_t> record(zip.end() - 22, zip.end() - 2);
    zip.resize(zip.size() - 2);
    zip.push_back(uint8_t(comment)), zip.push_back(uint8_t(comment >> 8));
    std::vector<uint8_t> tail;
    while (tail.size() + record.size() + 2 <= comment) {
        tail.insert(tail.end(), record.begin(), record.end());
        tail.push_back(0), tail.push_back(0); // with no comment of its own
    }
    tail.resize(comment, 0);
    zip.insert(zip.end(), tail.begin(), tail.end());
    return zip;
}

const std::map<std::string, std::function<std::vector<uint8_t>(size_t)>>& ZipCases() {
    static const std::map<std::string, std::function<std::vector<uint8_t>(size_t)>> cases = {
        {"numbered_entries", [](size_t size) { return ManyEntries(size, NumberedName); }},
        {"colliding_names", [](size_t size) { return ManyEntries(size, CollidingName); }},
        {"end_records_in_comment", EndRecordsInComment},
    };
    return cases;
}

void ZipAgainstPlain(benchmark::State& state, const std::string& name) {
    const size_t size = static_cast<size_t>(state.range(0)) * MiB;
    const std::vector<uint8_t>& plain = Input("zip", size, [&] { return PlainZip(size); });
    const std::vector<uint8_t>& input = Input(name, size, [&] { return ZipCases().at(name)(size); });
    Bench::AgainstPlain(state, [&] { Unwrap(input); }, [&] { Unwrap(plain); });
    state.counters["MiB"] = static_cast<double>(input.size()) / MiB;
}

const bool registered = [] {
    for (const auto& [name, make] : ArmourCases()) {
        benchmark::RegisterBenchmark(("UnwrapArmourHostile/" + name).c_str(),
                                     [name](benchmark::State& state) { ArmourAgainstPlain(state, name); })
            ->Unit(benchmark::kMillisecond);
    }
    for (const auto& [name, make] : ZipCases()) {
        benchmark::RegisterBenchmark(("UnwrapZipHostile/" + name).c_str(),
                                     [name](benchmark::State& state) { ZipAgainstPlain(state, name); })
            ->Arg(2)
            ->Arg(8)
            ->Arg(128)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
} // namespace Tessarine
