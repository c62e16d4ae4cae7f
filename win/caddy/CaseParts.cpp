/*
 * Finds the Lid and Lock nodes of a case model, keeps the lid's rest rotation, and records mesh
 * bounds of lid panels and lock pieces for hit-testing. SetLidAngle then turns the lid relative to
 * that rest rotation.
 */
#include "win/caddy/CaseParts.h"

#include <algorithm>

namespace Tessarine::Win::Caddy {

namespace {

void AddBox(std::vector<CaseParts::HitBox>& boxes, Scene::Node& node) {
    // A part without geometry has nothing to click on.
    if (!node.Mesh || node.Mesh->Positions.empty()) {
        return;
    }
    // Seeded from the first vertex, so the bounds never start from an arbitrary extreme.
    Scene::Vec3 lo = node.Mesh->Positions.front(), hi = lo;
    for (const Scene::Vec3& p : node.Mesh->Positions) {
        lo = {std::min(lo.X, p.X), std::min(lo.Y, p.Y), std::min(lo.Z, p.Z)};
        hi = {std::max(hi.X, p.X), std::max(hi.Y, p.Y), std::max(hi.Z, p.Z)};
    }
    boxes.push_back({&node, lo, hi});
}

} // namespace

CaseParts::CaseParts(std::shared_ptr<Scene::Node> model) : Model(std::move(model)) {
    if (!Model) {
        return;
    }
    Lid = Model->Find("Lid");
    if (Lid) {
        LidRest = Lid->Rotation;
        for (Scene::Node& node : Lid->Walk()) {
            // Skips the lid node itself, so only descendants whose names start with Lid get boxes.
            if (&node != Lid && node.Name.starts_with("Lid")) {
                AddBox(HitBoxes, node);
            }
        }
        // The lid is smoked glass: it lets the light through.
        Lid->CastsShadow = false;
    }
    if (Scene::Node* lock = Model->Find("Lock")) {
        for (Scene::Node& node : lock->Walk()) {
            AddBox(HitBoxes, node);
        }
    }
}

void CaseParts::SetLidAngle(float angle) {
    if (Lid) {
        // Built from LidRest each time, so calls do not accumulate and an angle of 0 restores the
        // rest pose.
        Lid->Rotation = LidRest * Scene::Quat::AxisAngle({1, 0, 0}, -angle);
    }
}

} // namespace Tessarine::Win::Caddy
