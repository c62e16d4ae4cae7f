#pragma once
// The parts of the case the scene moves or hit-tests: the lid, turned about its hinge, and the boxes
// of the lid's panels and the lock's pieces, so that a click on them can be recognised.

#include "win/scene/Node.h"

#include <memory>
#include <vector>

namespace Tessarine::Win::Caddy {

class CaseParts {
public:
    struct HitBox {
        // The part's node, owned by the model.
        Scene::Node* Node;
        // Bounds of the part's mesh in the part's own space.
        Scene::Vec3 Min;
        Scene::Vec3 Max;

        friend bool operator==(const HitBox&, const HitBox&) = default;
    };

    explicit CaseParts(std::shared_ptr<Scene::Node> model);

    // Turns the lid to `angle` radians from shut (positive opens): its rest rotation with a turn by
    // −angle about x applied first. Nothing without a lid.
    void SetLidAngle(float angle);

    std::shared_ptr<Scene::Node> Model;
    Scene::Node* Lid = nullptr;
    std::vector<HitBox> HitBoxes;
    Scene::Quat LidRest;
};

} // namespace Tessarine::Win::Caddy
