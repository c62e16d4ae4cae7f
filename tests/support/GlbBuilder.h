#pragma once
// Builds GLB files byte by byte for tests: a JSON document and a binary chunk laid out by hand, so
// that each malformed file shows exactly the fault a test is about.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace Tessarine::Testing {

inline constexpr uint32_t GlbJsonChunk = 0x4E4F534A;
inline constexpr uint32_t GlbBinChunk = 0x004E4942;

struct GlbChunk {
    uint32_t type;
    std::vector<uint8_t> data;
};

inline void PutU32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(uint8_t(value >> shift));
    }
}

// The container: magic, version, total length (the true one unless given), then the chunks as they
// are, without padding.
inline std::vector<uint8_t> GlbContainer(const std::vector<GlbChunk>& chunks, uint32_t version = 2,
                                         std::optional<uint32_t> totalLength = std::nullopt) {
    std::vector<uint8_t> out{'g', 'l', 'T', 'F'};
    PutU32(out, version);
    size_t total = 12;
    for (const GlbChunk& c : chunks) {
        total += 8 + c.data.size();
    }
    PutU32(out, totalLength.value_or(uint32_t(total)));
    for (const GlbChunk& c : chunks) {
        PutU32(out, uint32_t(c.data.size()));
        PutU32(out, c.type);
        out.insert(out.end(), c.data.begin(), c.data.end());
    }
    return out;
}

inline std::vector<uint8_t> JsonBytes(const QJsonObject& json) {
    const QByteArray text = QJsonDocument(json).toJson(QJsonDocument::Compact);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> MakeGlb(const QJsonObject& json, const std::vector<uint8_t>& bin = {}) {
    std::vector<GlbChunk> chunks{{GlbJsonChunk, JsonBytes(json)}};
    if (!bin.empty()) {
        chunks.push_back({GlbBinChunk, bin});
    }
    return GlbContainer(chunks);
}

// Appends little-endian values to a binary chunk and returns the offset where they start.
struct BinWriter {
    std::vector<uint8_t> bytes;

    size_t Floats(std::initializer_list<float> values) {
        const size_t at = bytes.size();
        for (float v : values) {
            uint32_t bits;
            std::memcpy(&bits, &v, 4);
            PutU32(bytes, bits);
        }
        return at;
    }
    size_t U16(std::initializer_list<uint16_t> values) {
        const size_t at = bytes.size();
        for (uint16_t v : values) {
            bytes.push_back(uint8_t(v));
            bytes.push_back(uint8_t(v >> 8));
        }
        return at;
    }
    size_t Raw(std::initializer_list<uint8_t> values) {
        const size_t at = bytes.size();
        bytes.insert(bytes.end(), values);
        return at;
    }
    size_t Raw(const std::vector<uint8_t>& values) {
        const size_t at = bytes.size();
        bytes.insert(bytes.end(), values.begin(), values.end());
        return at;
    }
};

} // namespace Tessarine::Testing
