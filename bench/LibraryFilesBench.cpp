// The library's own text files read at their largest (16 MiB each): the order of the caddy, read
// at every reload, and the contacts, read when the library opens and after each change of them.
// Each hostile file beside a plain one of the same size.

#include "app/library/Home.h"
#include "app/library/Library.h"
#include "bench/AgainstPlain.h"
#include "bench/WindowBenchSupport.h"
#include "core/KeyPair.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace Tessarine::Win::App {
namespace {

constexpr size_t LargestFile = 16 * 1024 * 1024;

// Appends line(0), line(1), … while each fits whole, then pads with '\n' to exactly size bytes;
// with size 10 and 4-byte lines, two lines (8 bytes) plus two newlines. A first line longer than
// size yields only newlines.
std::string Lines(size_t size, const std::function<std::string(size_t)>& line) {
    std::string text;
    text.reserve(size);
    for (size_t i = 0;; ++i) {
        const std::string next = line(i);
        if (text.size() + next.size() > size) {
            break;
        }
        text += next;
    }
    text.append(size - text.size(), '\n');
    return text;
}

std::string Hex(size_t i, size_t width) {
    static const char digits[] = "0123456789abcdef";
    std::string text(width, '0');
    // Writes the lowest digits right-aligned over the zero fill, stopping at position 0, so
    // Hex(255, 4) is "00ff" and digits beyond width are dropped.
    for (size_t at = width; at-- > 0 && i > 0; i /= 16) {
        text[at] = digits[i % 16];
    }
    return text;
}

// A home in a folder of its own, removed afterwards.
class ScratchHome {
public:
    ScratchHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessarine-bench.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place and creates the folder; throwing here leaves no
        // home to run against.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        folder = pattern;
    }
    ~ScratchHome() {
        // The error code keeps the destructor from throwing if removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    Home Make() const {
        // Each call builds a fresh Home over the same folder, with no secret store.
        return Home(std::make_shared<Bench::NoSecretStore>(), HomeEnvironment{(folder / ".bench").string(), folder, folder});
    }

private:
    std::filesystem::path folder;
};

void Write(const std::filesystem::path& path, const std::string& text) {
    // Binary mode keeps each "\r\n" byte for byte.
    std::ofstream(path, std::ios::binary) << text;
}

const std::map<std::string, std::function<std::string()>>& OrderFiles() {
    static const std::map<std::string, std::function<std::string()>> files = {
        {"plain", [] { return Lines(LargestFile, [](size_t i) { return Hex(i, 32) + "\r\n"; }); }},
        {"empty_lines", [] { return std::string(LargestFile, '\n'); }},
        {"short_lines", [] { return Lines(LargestFile, [](size_t i) { return Hex(i, 5) + "\n"; }); }},
        {"one_line", [] { return std::string(LargestFile, 'a'); }},
    };
    return files;
}

// Separate homes keep the plain and hostile order files apart. Both are written once before
// timing, so every timed Reload reads the same bytes.
void OrderFile(benchmark::State& state, const std::string& name) {
    ScratchHome plainScratch;
    ScratchHome hostileScratch;
    Library plain(plainScratch.Make());
    Library hostile(hostileScratch.Make());
    // The library is constructed before its file is written, so only the timed Reload calls read
    // these contents.
    Write(plain.OrderFile(), OrderFiles().at("plain")());
    Write(hostile.OrderFile(), OrderFiles().at(name)());
    Tessarine::Bench::AgainstPlain(state, [&] { hostile.Reload(); }, [&] { plain.Reload(); });
}

std::string KeyText() {
    std::array<uint8_t, 32> seed{};
    seed.fill(7);
    return KeyPair(seed).Public().ToString();
}

// Plain lines are a name, a tab, a key line and "\r\n", the shape the hostile files vary.
const std::map<std::string, std::function<std::string()>>& ContactsFiles() {
    static const std::map<std::string, std::function<std::string()>> files = {
        {"plain", [] { return Lines(LargestFile, [](size_t i) { return "Contact " + Hex(i, 8) + "\t" + KeyText() + "\r\n"; }); }},
        // Names that differ only at their end, each compared whole at every step of the sorting.
        {"long_names",
         [] {
             return Lines(LargestFile, [](size_t i) { return std::string(4000, 'n') + Hex(i, 8) + "\t" + KeyText() + "\r\n"; });
         }},
        // A key line padded with the widest white space UTF-8 has, to be trimmed.
        {"spaced_keys",
         [] {
             // 1000 U+3000 characters of three UTF-8 bytes each put 3000 bytes of space on each
             // side of every key.
             std::string spaces;
             for (int i = 0; i < 1000; ++i) {
                 spaces += "\u3000";
             }
             return Lines(LargestFile, [&](size_t i) { return Hex(i, 8) + "\t" + spaces + KeyText() + spaces + "\r\n"; });
         }},
        {"bad_keys", [] { return Lines(LargestFile, [](size_t i) { return Hex(i, 8) + "\tvimble:" + std::string(55, 'a') + "\n"; }); }},
        {"one_line", [] { return std::string(LargestFile - 70, 'n') + "\t" + KeyText(); }},
    };
    return files;
}

void ContactsFile(benchmark::State& state, const std::string& name) {
    ScratchHome plainScratch;
    ScratchHome hostileScratch;
    const Home plain = plainScratch.Make();
    const Home hostile = hostileScratch.Make();
    // The directories are created first, because Write opens the file without creating its folder.
    for (const auto& [home, file] : {std::pair(&plain, "plain"), std::pair(&hostile, name.c_str())}) {
        std::filesystem::create_directories(home->Folder());
        Write(home->ContactsFile(), ContactsFiles().at(file)());
    }
    // Set by each hostile run; the last run's count is reported as a counter.
    size_t contacts = 0;
    Tessarine::Bench::AgainstPlain(
        state, [&] { contacts = hostile.LoadContacts().size(); },
        [&] { benchmark::DoNotOptimize(plain.LoadContacts()); });
    state.counters["contacts"] = static_cast<double>(contacts);
}

// Runs during static initialisation, before the benchmark library starts, registering one
// benchmark per map entry. "plain" is registered too, so the plain file is also measured against
// itself.
const bool registered = [] {
    for (const auto& [name, make] : OrderFiles()) {
        // The lambda holds its own copy of name, so each benchmark keeps its file's key after
        // registration returns.
        benchmark::RegisterBenchmark(("OrderFileHostile/" + name).c_str(),
                                     [name](benchmark::State& state) { OrderFile(state, name); })
            ->Unit(benchmark::kMillisecond);
    }
    for (const auto& [name, make] : ContactsFiles()) {
        benchmark::RegisterBenchmark(("ContactsFileHostile/" + name).c_str(),
                                     [name](benchmark::State& state) { ContactsFile(state, name); })
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
} // namespace Tessarine::Win::App
