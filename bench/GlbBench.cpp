// Loading a case model at the largest file the program reads (64 MiB): models whose JSON makes the
// loader's work grow faster than the file, beside a plain model of the same size. Each case also
// runs at small sizes, so that growth shows where the largest would not finish.

#include "bench/AgainstPlain.h"
#include "win/scene/Glb.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Tessarine::Win::Scene {
namespace {

constexpr size_t LargestModel = 64 * 1024 * 1024;

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(uint8_t(value >> shift));
    }
}

// The container around a JSON text and a binary chunk, the JSON padded with spaces to `size`.
std::vector<uint8_t> Container(std::string json, const std::vector<uint8_t>& bin, size_t size) {
    const size_t fixed = 12 + 8 + 8 + bin.size();
    if (json.size() + fixed < size) {
        json.append(size - fixed - json.size(), ' ');
    }
    std::vector<uint8_t> out{'g', 'l', 'T', 'F'};
    Put32(out, 2);
    Put32(out, uint32_t(fixed + json.size()));
    Put32(out, uint32_t(json.size()));
    Put32(out, 0x4E4F534A);
    out.insert(out.end(), json.begin(), json.end());
    Put32(out, uint32_t(bin.size()));
    Put32(out, 0x004E4942);
    out.insert(out.end(), bin.begin(), bin.end());
    return out;
}

// `vertices` positions on a fan of triangles, as floats.
std::vector<uint8_t> Positions(size_t vertices) {
    std::vector<uint8_t> bin(vertices * 12);
    for (size_t i = 0; i < vertices; ++i) {
        const float xyz[3] = {float(i % 97), float(i % 89), float(i % 3)};
        std::memcpy(bin.data() + i * 12, xyz, 12);
    }
    return bin;
}

std::string Views(size_t positionBytes, std::optional<size_t> normalBytes = std::nullopt) {
    std::string views = R"("bufferViews":[{"byteOffset":0,"byteLength":)" + std::to_string(positionBytes) + "}";
    if (normalBytes) {
        views += R"(,{"byteOffset":)" + std::to_string(positionBytes) + R"(,"byteLength":)" +
                 std::to_string(*normalBytes) + "}";
    }
    return views + "]";
}

std::string Accessor(int view, size_t count) {
    return R"({"bufferView":)" + std::to_string(view) + R"(,"componentType":5126,"count":)" + std::to_string(count) + "}";
}

std::string Repeated(std::string_view item, size_t count) {
    std::string list;
    list.reserve(count * (item.size() + 1));
    for (size_t i = 0; i < count; ++i) {
        list += i == 0 ? "" : ",";
        list += item;
    }
    return list;
}

// One mesh of triangles with their normals, filling the file.
std::vector<uint8_t> Plain(size_t size) {
    const size_t vertices = (size - 1024) / 24 / 3 * 3;
    std::vector<uint8_t> bin = Positions(vertices);
    bin.resize(vertices * 24, 0);
    const std::string json = "{" + Views(vertices * 12, vertices * 12) + R"(,"accessors":[)" + Accessor(0, vertices) +
                             "," + Accessor(1, vertices) +
                             R"(],"meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1}}]}],)"
                             R"("nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
    return Container(json, bin, size);
}

// Half the file one accessor of positions, half primitives that all read it again.
std::vector<uint8_t> SharedAccessor(size_t size) {
    const size_t vertices = size / 2 / 12 / 3 * 3;
    const std::string primitive = R"({"attributes":{"POSITION":0}})";
    const size_t primitives = size / 2 / (primitive.size() + 1);
    const std::string json = "{" + Views(vertices * 12) + R"(,"accessors":[)" + Accessor(0, vertices) +
                             R"(],"meshes":[{"primitives":[)" + Repeated(primitive, primitives) +
                             R"(]}],"nodes":[{"mesh":0}],"scenes":[{"nodes":[0]}]})";
    return Container(json, Positions(vertices), size);
}

// A mesh of many one-triangle primitives under many nodes: every node gets a child per primitive.
std::vector<uint8_t> NodesTimesPrimitives(size_t size) {
    const std::string primitive = R"({"attributes":{"POSITION":0}})";
    const size_t primitives = size / 2 / (primitive.size() + 1);
    const size_t nodes = size / 2 / 18;
    std::string children;
    for (size_t i = 1; i <= nodes; ++i) {
        children += (i == 1 ? "" : ",") + std::to_string(i);
    }
    const std::string json = "{" + Views(36) + R"(,"accessors":[)" + Accessor(0, 3) + R"(],"meshes":[{"primitives":[)" +
                             Repeated(primitive, primitives) + R"(]}],"nodes":[{"children":[)" + children + "]}," +
                             Repeated(R"({"mesh":0})", nodes) + R"(],"scenes":[{"nodes":[0]}]})";
    return Container(json, Positions(3), size);
}

// A plain model whose JSON fills the file: the asset's extras hold half a million small objects,
// for the cost of parsing JSON of that size.
std::vector<uint8_t> LargeJson(size_t size) {
    const std::string item = R"({"part":12345,"tags":[1,2]})";
    const std::string json = "{" + Views(36) + R"(,"accessors":[)" + Accessor(0, 3) +
                             R"(],"meshes":[{"primitives":[{"attributes":{"POSITION":0}}]}],"nodes":[{"mesh":0}],)"
                             R"("scenes":[{"nodes":[0]}],"asset":{"extras":[)" +
                             Repeated(item, (size - 1024) / (item.size() + 1)) + "]}}";
    return Container(json, Positions(3), size);
}

void Load(const std::vector<uint8_t>& bytes) {
    try {
        benchmark::DoNotOptimize(Glb::Load(bytes, nullptr));
    } catch (const GlbError&) {
    }
}

const std::map<std::string, std::function<std::vector<uint8_t>(size_t)>>& Models() {
    static const std::map<std::string, std::function<std::vector<uint8_t>(size_t)>> models = {
        {"shared_accessor", SharedAccessor},
        {"nodes_times_primitives", NodesTimesPrimitives},
        {"large_json", LargeJson},
    };
    return models;
}

const bool registered = [] {
    for (const auto& [name, make] : Models()) {
        benchmark::RegisterBenchmark(("GlbLoadHostile/" + name).c_str(),
                                     [name](benchmark::State& state) {
                                         const auto size = static_cast<size_t>(state.range(0));
                                         const std::vector<uint8_t> plain = Plain(size);
                                         const std::vector<uint8_t> model = Models().at(name)(size);
                                         Tessarine::Bench::AgainstPlain(state, [&] { Load(model); },
                                                                        [&] { Load(plain); });
                                     })
            ->Arg(16 * 1024)
            ->Arg(48 * 1024)
            ->Arg(LargestModel)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
} // namespace Tessarine::Win::Scene
