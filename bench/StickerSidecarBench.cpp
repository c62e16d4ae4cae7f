// Reading a label sidecar at the largest the label editor reads (256 MiB): files of as many small
// layers as a sidecar may hold beside a plain one of the same size, a sidecar of large pictures up
// to the decoding budget, as the editor would write after many pictures were added.

#include "bench/AgainstPlain.h"
#include "core/Crypto.h"
#include "win/app/LabelEditor.h"
#include "win/app/Sticker.h"
#include "win/scene/Texture.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace Tessarine::Win::App {
namespace {

constexpr size_t LargestSidecar = LabelEditor::MaxSidecarBytes;

std::vector<uint8_t> Png(int width, int height, bool noise) {
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = noise ? qRgb((x * 7919 + y * 104729) % 256, (x * y) % 256, (x ^ y) % 256) : qRgb(250, 248, 240);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return {bytes.begin(), bytes.end()};
}

const std::vector<uint8_t>& LabelPixels() {
    static const std::vector<uint8_t> pixels(Scene::Texture::LabelRgbBytes, 200);
    return pixels;
}

class SidecarWriter {
public:
    SidecarWriter() {
        U32(0x444C5354);
        U32(1);
        const Hash digest = Crypto::Sha256(LabelPixels());
        bytes.insert(bytes.end(), digest.begin(), digest.end());
        Blob(Png(320, 320, false));
        F32(85);
        F32(5);
        countAt = bytes.size();
        U32(0);
    }

    void Picture(const std::vector<uint8_t>& png) {
        Place();
        bytes.push_back(1);
        Blob(png);
        F32(100);
    }

    void Words(std::string_view text) {
        Place();
        bytes.push_back(2);
        bytes.push_back(uint8_t(text.size()));
        bytes.insert(bytes.end(), text.begin(), text.end());
        F32(28);
        U32(0x202020);
    }

    size_t Size() const { return bytes.size(); }

    // The layers written so far, then bytes that follow the last layer up to the size.
    std::vector<uint8_t> Finish(size_t size) {
        std::memcpy(bytes.data() + countAt, &layers, 4);
        bytes.resize(std::max(size, bytes.size()), 0);
        return std::move(bytes);
    }

private:
    void U32(uint32_t value) { bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&value), reinterpret_cast<uint8_t*>(&value) + 4); }
    void F32(float value) { bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&value), reinterpret_cast<uint8_t*>(&value) + 4); }
    void Blob(const std::vector<uint8_t>& data) {
        U32(uint32_t(data.size()));
        bytes.insert(bytes.end(), data.begin(), data.end());
    }
    void Place() {
        F32(160), F32(150), F32(0), F32(1);
        ++layers;
    }

    std::vector<uint8_t> bytes;
    size_t countAt = 0;
    uint32_t layers = 0;
};

// Large noisy pictures up to the decoding budget, then nothing more.
std::vector<uint8_t> PlainSidecar() {
    SidecarWriter sidecar;
    const std::vector<uint8_t> picture = Png(1024, 1024, true);
    const uint64_t budget = uint64_t(Scene::Texture::DecodeLimitMiB) << 20;
    for (uint64_t spent = 320 * 320 * 4 + 1024 * 1024 * 4; spent <= budget && sidecar.Size() + picture.size() < LargestSidecar;
         spent += 1024 * 1024 * 4) {
        sidecar.Picture(picture);
    }
    return sidecar.Finish(LargestSidecar);
}

// As many layers of one kind as a sidecar may hold, then bytes no one reads up to the size.
std::vector<uint8_t> ManyLayers(const std::function<void(SidecarWriter&)>& add) {
    SidecarWriter sidecar;
    for (size_t i = 0; i < Sticker::MaxSidecarLayers; ++i) {
        add(sidecar);
    }
    return sidecar.Finish(LargestSidecar);
}

const std::map<std::string, std::function<std::vector<uint8_t>()>>& Sidecars() {
    static const std::map<std::string, std::function<std::vector<uint8_t>()>> sidecars = {
        {"tiny_pictures",
         [] {
             const std::vector<uint8_t> png = Png(1, 1, false);
             return ManyLayers([&](SidecarWriter& s) { s.Picture(png); });
         }},
        {"broken_pictures",
         [] {
             const std::vector<uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0};
             return ManyLayers([&](SidecarWriter& s) { s.Picture(png); });
         }},
        {"words", [] { return ManyLayers([](SidecarWriter& s) { s.Words("hi"); }); }},
    };
    return sidecars;
}

void Load(const std::vector<uint8_t>& sidecar) {
    Sticker sticker(LabelPixels(), std::span<const uint8_t>(sidecar));
    benchmark::DoNotOptimize(sticker.Layers.size());
}

const bool registered = [] {
    for (const auto& [name, make] : Sidecars()) {
        benchmark::RegisterBenchmark(("StickerSidecarHostile/" + name).c_str(),
                                     [name](benchmark::State& state) {
                                         const std::vector<uint8_t> plain = PlainSidecar();
                                         const std::vector<uint8_t> sidecar = Sidecars().at(name)();
                                         Tessarine::Bench::AgainstPlain(state, [&] { Load(sidecar); },
                                                                        [&] { Load(plain); });
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    return true;
}();

} // namespace
} // namespace Tessarine::Win::App
