// A label sidecar sits in the home folder, where anything could have written it. Whatever the bytes,
// loading either refuses them and leaves the sticker exactly as the label made it, or gives layers
// that render, save and load back as the same stack; nothing else escapes.
//
// The digest of the label guards everything after the head, so each input is also tried behind a
// valid head (magic, version and the digest of the fixed label). Seeds are in fuzz/seeds/sticker;
// fontconfig's caches live until exit, so the leak checker is told to leave them alone:
//   LSAN_OPTIONS=suppressions=$PWD/fuzz/lsan.supp build/fuzz/fuzz/FuzzStickerLoad
//       -max_total_time=600 -rss_limit_mb=3072 corpus-sticker fuzz/seeds/sticker

#include "core/Crypto.h"
#include "win/app/Sticker.h"
#include "win/render/LabelArt.h"
#include "win/scene/Texture.h"

#include <QGuiApplication>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <vector>

using namespace Tessarine;
using Tessarine::Win::App::Sticker;

namespace {

// One paper colour all over, so the seeds' digest is easy to compute anywhere.
const std::vector<uint8_t>& FixedLabel() {
    static const std::vector<uint8_t> label = [] {
        std::vector<uint8_t> bytes(Win::Render::LabelArt::RgbBytes);
        for (size_t i = 0; i < bytes.size(); i += 3) {
            bytes[i] = 0xF7, bytes[i + 1] = 0xF4, bytes[i + 2] = 0xEC;
        }
        return bytes;
    }();
    return label;
}

const std::vector<uint8_t>& ValidHead() {
    static const std::vector<uint8_t> head = [] {
        std::vector<uint8_t> bytes{'T', 'S', 'L', 'D', 1, 0, 0, 0};
        const Hash digest = Crypto::Sha256(FixedLabel());
        bytes.insert(bytes.end(), digest.begin(), digest.end());
        return bytes;
    }();
    return head;
}

void Check(std::span<const uint8_t> sidecar) {
    const auto& label = FixedLabel();
    Sticker sticker(label);
    const auto changes = sticker.Changes;
    if (!sticker.Load(sidecar, label)) {
        if (!sticker.Layers.empty() || sticker.Changes != changes || sticker.FrontCursor != Sticker::FreshFrontCursor ||
            sticker.BackFlapUsed != Sticker::FreshBackFlapUsed ||
            Win::Render::LabelArt::ToRgb(*sticker.Canvas.ToTexture()) != label) {
            std::abort();
        }
        return;
    }
    sticker.Render();
    for (const auto& layer : sticker.Layers) {
        layer->Contains(QPointF(160, 160));
    }
    // What was taken in is written out and read back as the same stack.
    const auto saved = sticker.Save(label);
    Sticker again(label);
    if (!again.Load(saved, label) || again.Layers.size() != sticker.Layers.size()) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Words are measured and drawn with the handwriting font, which needs a GUI application.
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    Check(input);
    std::vector<uint8_t> headed = ValidHead();
    headed.insert(headed.end(), input.begin(), input.end());
    Check(headed);
    return 0;
}
