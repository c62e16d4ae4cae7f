#pragma once
// A caddy scene over the real diskette model, a recorder of its events, and the camera's projection,
// shared by the scene's tests.

#include "win/caddy/CaddyModels.h"
#include "win/caddy/CaddyScene.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tessarine::Win::Caddy::Testing {

// Disks "0", "1", … with a label of their own each.
inline std::vector<CaddyDisk> Disks(int count) {
    std::vector<CaddyDisk> disks;
    for (int i = 0; i < count; ++i) {
        disks.emplace_back(std::to_string(i),
                           std::vector<uint8_t>(Scene::Texture::LabelRgbBytes, uint8_t(i)));
    }
    return disks;
}

inline std::vector<std::string> Ids(const std::vector<CaddyDisk>& disks) {
    std::vector<std::string> ids;
    for (const CaddyDisk& disk : disks) {
        ids.push_back(disk.Id());
    }
    return ids;
}

// Every event of the scene as text, in the order raised.
class Recorder {
public:
    explicit Recorder(CaddyScene& scene) {
        const auto flag = [](bool b) { return b ? std::string("true") : std::string("false"); };
        scene.IndexChanged.Subscribe([this](int i) { Add("IndexChanged(" + std::to_string(i) + ")"); });
        scene.TakenOut.Subscribe([this](int i) { Add("TakenOut(" + std::to_string(i) + ")"); });
        scene.DiskPutBack.Subscribe([this] { Add("DiskPutBack"); });
        scene.OpenChanged.Subscribe([this, flag](bool open) { Add("OpenChanged(" + flag(open) + ")"); });
        scene.LiftChanged.Subscribe([this, flag](bool lifted) { Add("LiftChanged(" + flag(lifted) + ")"); });
        scene.Reordered.Subscribe([this](const std::vector<std::string>& ids) {
            std::string text;
            for (const std::string& id : ids) {
                text += (text.empty() ? "" : ",") + id;
            }
            Add("Reordered(" + text + ")");
        });
    }

    void Clear() { events.clear(); }
    const std::vector<std::string>& Events() const { return events; }

private:
    void Add(std::string event) { events.push_back(std::move(event)); }
    std::vector<std::string> events;
};

struct SceneWithModel {
    CaddyModels::Disk model = CaddyModels::LoadDisk();
    int textures = 0;
    CaddyScene scene{model.Root, model.ShutterTravel, [this](const Scene::SharedBytes& bytes) {
                         ++textures;
                         return Scene::Texture::FromSharedRgb(bytes);
                     }};
    Recorder recorder{scene};
};

// The real diskette scene with its case, open or shut: the scene the main window's tests start from.
inline std::shared_ptr<CaddyScene> CaseScene(bool open) {
    auto model = CaddyModels::LoadDisk();
    auto made = std::make_shared<CaddyScene>(model.Root, model.ShutterTravel, Scene::Texture::FromSharedRgb);
    made->SetCase(CaddyModels::LoadCase());
    made->SetOpen(open);
    return made;
}

// Frames until Update reports that nothing moves any more; limit + 1 when it never settles.
inline int Settle(CaddyScene& scene, float dt, int limit = 2000) {
    for (int frame = 1; frame <= limit; ++frame) {
        if (!scene.Update(dt)) {
            return frame;
        }
    }
    return limit + 1;
}

// A scene point seen through the scene's camera, as a viewport fraction from the top left.
inline Scene::Vec2 Project(const CaddyScene& scene, Scene::Vec3 point) {
    const Scene::Vec3 ndc = (scene.ViewMatrix() * scene.ProjectionMatrix()).TransformPointProjective(point);
    return {(ndc.X + 1) / 2, (1 - ndc.Y) / 2};
}

// The centre of a disk's whole-disk box, in scene space.
inline Scene::Vec3 DiskCentre(const CaddyScene& scene, const std::string& id) {
    const auto& item = scene.Items().at(id);
    return item.Root->WorldMatrix(scene.Root().get()).TransformPoint({0, 47, 0});
}

// A point of a disk in the case that no other disk hides, as a viewport fraction from the top left;
// nothing when every point of it is hidden.
inline std::optional<Scene::Vec2> UnhiddenPointOf(const CaddyScene& scene, const std::string& id) {
    const auto& item = scene.Items().at(id);
    const auto& shown = scene.Shown();
    const auto found = std::find_if(shown.begin(), shown.end(), [&](const auto& d) { return d.Id() == id; });
    const int index = int(found - shown.begin());
    for (float y = 92; y > 0; y -= 4) {
        for (float x = -44; x < 45; x += 4) {
            const Scene::Vec3 point = item.Root->WorldMatrix(scene.Root().get()).TransformPoint({x, y, 0});
            const Scene::Vec2 f = Project(scene, point);
            if (scene.DiskAt(f) == index) {
                return f;
            }
        }
    }
    return std::nullopt;
}

inline const CaddyScene::Item& ItemOf(const CaddyScene& scene, int index) {
    return scene.Items().at(scene.Shown().at(size_t(index)).Id());
}

} // namespace Tessarine::Win::Caddy::Testing
