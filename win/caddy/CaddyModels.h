#pragma once
// Loads the two models the caddy is drawn from: the diskette, with the distance its shutter slides,
// and the case, scaled from the metres it is modelled in to the scene's millimetres. A "case.glb" in
// the program's folder replaces the built-in case.

#include "win/scene/Glb.h"
#include "win/scene/Node.h"

#include <QJsonValue>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Tessarine::Win::Caddy {

class CaddyModels {
public:
    // Shutter travel when the model does not state a usable one, and the most the shutter can open:
    // its closed right edge (22.8 mm) may move no further than the disk's right edge plus its width.
    static constexpr float DefaultShutterTravel = 13.1f;
    static constexpr float MaxShutterTravel = 22.2f;
    // A replacement case model larger than this is refused rather than read.
    static constexpr qint64 MaxCaseFileBytes = 64 * 1024 * 1024;

    struct Disk {
        std::shared_ptr<Scene::Node> Root;
        float ShutterTravel;
    };

    // Throws std::runtime_error "The disk model is missing from the app." without the resource, and
    // the loader's GlbError for a damaged model.
    static Disk LoadDisk();
    // The case from "case.glb" beside the program, else the built-in one; null when neither exists.
    // A replacement that cannot be read or parsed throws.
    static std::shared_ptr<Scene::Node> LoadCase();
    static std::shared_ptr<Scene::Node> LoadCase(const QString& programFolder);
    // A node "Case" holding the model's root, scaled by 1000 when the model says it is in metres.
    static std::shared_ptr<Scene::Node> CaseFromBytes(std::span<const uint8_t> bytes);

    // A resource carried inside the program, by name; none when there is no such resource.
    static std::optional<std::vector<uint8_t>> ReadResource(const QString& name);

    // "shutter"/"travel_mm" of the model's extras, or the default when it is missing, not a number,
    // or outside 0 to MaxShutterTravel. Extras or "shutter" that are not objects, or a number too
    // large for a float, throw GlbError.
    static float ShutterTravel(const std::optional<QJsonValue>& extras);
    // Whether the extras say "units": "metres"; a "units" that is neither a string nor null throws.
    static bool InMetres(const std::optional<QJsonValue>& extras);
};

} // namespace Tessarine::Win::Caddy
