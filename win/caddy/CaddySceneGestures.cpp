// Picking and the gestures through which the user handles the disks. Each finds what lies under the
// pointer by casting a ray from the camera against boxes in the local space of the disks and of the
// case's lid and lock parts, changes the state at once and raises its events; Update animates the
// result.
#include "win/caddy/CaddyScene.h"

#include <algorithm>
#include <limits>

namespace Tessarine::Win::Caddy {

using Scene::Node;
using Scene::Quat;
using Scene::Vec2;
using Scene::Vec3;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;
// Radians the held disk turns per device-independent pixel of drag.
constexpr float TurnPerPixel = 0.011f;
// Below this the shutter's direction is too nearly end-on to the screen to follow the pointer.
constexpr float ShutterEndOn = 0.2f;
// The held disk floats at this fraction of the eye-to-target distance from the eye.
constexpr float HeldDistance = 0.64f;
// A lifted disk is dragged over this plane, and dropped through the plane of the tray walls' tops.
constexpr float DragHeight = 45;
constexpr float DropHeight = 32;
// The case's outer walls, on the drop plane.
constexpr float CaseHalfWidth = 53;
constexpr float CaseBack = -115;
constexpr float CaseFront = 136;

float Component(const Vec3& v, int axis) {
    return axis == 0 ? v.X : axis == 1 ? v.Y : v.Z;
}

} // namespace

std::optional<float> CaddyScene::RayHitsBox(const Ray& ray, const Node& node, Vec3 min, Vec3 max) const {
    const auto inverse = node.WorldMatrix(root.get()).Inverse();
    if (!inverse) {
        return std::nullopt;
    }
    // The direction is not normalised again, so a distance in the node's space is the same distance
    // along the ray in scene space.
    const Vec3 origin = inverse->TransformPoint(ray.Origin);
    const Vec3 direction = inverse->TransformVector(ray.Direction);
    float near = -std::numeric_limits<float>::infinity();
    float far = std::numeric_limits<float>::infinity();
    for (int axis = 0; axis < 3; ++axis) {
        const float o = Component(origin, axis), d = Component(direction, axis);
        const float lo = Component(min, axis), hi = Component(max, axis);
        if (std::abs(d) < 1e-9f) {
            if (o < lo || o > hi) {
                return std::nullopt;
            }
            continue;
        }
        const float t1 = (lo - o) / d, t2 = (hi - o) / d;
        near = std::max(near, std::min(t1, t2));
        far = std::min(far, std::max(t1, t2));
    }
    if (near > far || far < 0) {
        return std::nullopt;
    }
    return std::max(near, 0.0f);
}

std::optional<float> CaddyScene::HitDiskBox(const Item& item, const Ray& ray) const {
    return RayHitsBox(ray, *item.Root, DiskBoxMin, DiskBoxMax);
}

const CaddyScene::Item* CaddyScene::FindItem(const std::string& id) const {
    const auto found = items.find(id);
    return found != items.end() ? &found->second : nullptr;
}

const CaddyScene::Item* CaddyScene::HeldItem() const {
    return held ? FindItem(held->Id) : nullptr;
}

const CaddyScene::Item* CaddyScene::LiftedItem() const {
    return liftedId ? FindItem(*liftedId) : nullptr;
}

std::optional<int> CaddyScene::HitCaseDisk(const Ray& ray) const {
    const auto lifted = LiftedIndex();
    std::optional<int> nearest;
    float nearestDistance = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (lifted == int(i)) {
            continue;
        }
        const Item* item = FindItem(shown[i].Id());
        if (!item || !item->Root->Visible) {
            continue;
        }
        const auto distance = HitDiskBox(*item, ray);
        if (distance && (!nearest || *distance < nearestDistance)) {
            nearest = int(i);
            nearestDistance = *distance;
        }
    }
    return nearest;
}

std::optional<int> CaddyScene::DiskAt(Vec2 point) const {
    const Ray ray = PickRay(point);
    if (const Item* item = HeldItem(); item && HitDiskBox(*item, ray)) {
        return IndexOf(held->Id);
    }
    return HitCaseDisk(ray);
}

bool CaddyScene::IsOverHeld(Vec2 point) const {
    const Item* item = HeldItem();
    return item && HitDiskBox(*item, PickRay(point));
}

bool CaddyScene::IsOverHeldLabel(Vec2 point) const {
    const Item* item = HeldItem();
    return item && RayHitsBox(PickRay(point), *item->Root, LabelBoxMin, LabelBoxMax);
}

bool CaddyScene::IsOverLifted(Vec2 point) const {
    const Item* item = LiftedItem();
    return item && HitDiskBox(*item, PickRay(point));
}

std::optional<Vec3> CaddyScene::PointOnPlane(float height, Vec2 point) const {
    const Ray ray = PickRay(point);
    if (!(ray.Direction.Y < -1e-4f)) {
        return std::nullopt;
    }
    const float t = (height - ray.Origin.Y) / ray.Direction.Y;
    return ray.Origin + ray.Direction * t;
}

bool CaddyScene::IsInHandArea(Vec2 point) {
    return point.X > 0.68f && point.Y < 0.42f;
}

void CaddyScene::Click(Vec2 point) {
    if (!isOpen) {
        SetOpen(true);
        return;
    }
    const Ray ray = PickRay(point);
    if (held) {
        const Item* item = HeldItem();
        if (item && HitDiskBox(*item, ray)) {
            TurnOver();
        } else {
            PutBack();
        }
        return;
    }
    if (const auto index = HitCaseDisk(ray)) {
        TakeOut(*index);
        return;
    }
    if (const Item* item = LiftedItem(); item && HitDiskBox(*item, ray)) {
        TakeOut(*LiftedIndex());
        return;
    }
    if (parts) {
        const bool onCase = std::ranges::any_of(parts->HitBoxes, [&](const CaseParts::HitBox& box) {
            return RayHitsBox(ray, *box.Node, box.Min, box.Max).has_value();
        });
        if (onCase) {
            SetOpen(false);
        }
    }
}

void CaddyScene::FlipTo(int index) {
    if (shown.empty()) {
        return;
    }
    int target = std::clamp(index, 0, LastIndex());
    if (const auto lifted = LiftedIndex(); lifted == target) {
        // The lifted disk has no slot: step past it, or back from the end of the case.
        const int count = int(shown.size());
        const int step = target > frontIndex ? 1 : -1;
        int next = target + step;
        if (next < 0 || next > count - 1) {
            next = target - step;
        }
        if (next < 0 || next > count - 1) {
            return;
        }
        target = next;
    }
    PutBack();
    if (!isOpen) {
        SetOpen(true);
    }
    if (target != frontIndex) {
        frontIndex = target;
        IndexChanged.Raise(target);
    }
}

void CaddyScene::TakeOut(int index) {
    if (index < 0 || index >= int(shown.size())) {
        return;
    }
    // Kept by value: the events below may change the list.
    const std::string id = shown[size_t(index)].Id();
    CancelLift();
    FlipTo(index);
    held = HeldDisk{id, 0, false,
                    orientation * Quat::AxisAngle({1, 0, 0}, -0.12f) * Quat::AxisAngle({0, 1, 0}, 0.35f)};
    TakenOut.Raise(index);
}

void CaddyScene::PutBack() {
    if (!held) {
        return;
    }
    held.reset();
    DiskPutBack.Raise();
}

void CaddyScene::TurnOver() {
    if (held) {
        held->Rotation = held->Rotation * Quat::AxisAngle({0, 1, 0}, Pi);
    }
}

void CaddyScene::TurnHeld(float dx, float dy) {
    if (!held) {
        return;
    }
    const Vec3 up = orientation.Rotate({0, 1, 0});
    const Vec3 right = orientation.Rotate({1, 0, 0});
    Quat rotation = Quat::AxisAngle(up, TurnPerPixel * dx) * held->Rotation;
    rotation = Quat::AxisAngle(right, TurnPerPixel * dy) * rotation;
    // Many small turns would otherwise let the length drift away from 1.
    held->Rotation = rotation.Normalized();
}

bool CaddyScene::GrabShutter(Vec2 point) {
    const Item* item = HeldItem();
    if (!item || !RayHitsBox(PickRay(point), *item->Root, ShutterBoxMin, ShutterBoxMax)) {
        return false;
    }
    held->DraggingShutter = true;
    return true;
}

void CaddyScene::DragShutter(float dx, float viewportHeight) {
    const Item* item = HeldItem();
    if (!item || !held->DraggingShutter || !(viewportHeight > 0)) {
        return;
    }
    const Vec3 axis = item->Root->Rotation.Rotate({1, 0, 0});
    const Vec3 right = orientation.Rotate({1, 0, 0});
    const float d = axis.Dot(right);
    if (std::abs(d) <= ShutterEndOn) {
        return;
    }
    const float millimetresPerPixel =
        2 * std::tan(FieldOfViewY / 2) * HeldDistance * (CameraTarget - eye).Length() / viewportHeight;
    // Dividing by d makes the shutter follow the pointer along the disk's x axis as seen on the
    // screen, also when the disk has been turned about.
    held->ShutterOffset = std::clamp(held->ShutterOffset + millimetresPerPixel * dx / d, 0.0f, shutterTravel);
}

void CaddyScene::ReleaseShutter() {
    if (held) {
        held->DraggingShutter = false;
    }
}

void CaddyScene::LiftHeld() {
    inHand = false;
    if (!held) {
        return;
    }
    const auto index = IndexOf(held->Id);
    if (!index) {
        return;
    }
    const std::string id = held->Id;
    const int count = int(shown.size());
    const int neighbour = *index == count - 1 ? *index - 1 : *index + 1;
    held.reset();
    DiskPutBack.Raise();
    liftedId = id;
    LiftChanged.Raise(true);
    if (neighbour >= 0 && neighbour < count) {
        frontIndex = neighbour;
        IndexChanged.Raise(neighbour);
    }
}

void CaddyScene::CancelLift() {
    if (!liftedId) {
        return;
    }
    liftedId.reset();
    dragPoint.reset();
    const int last = int(shown.size()) - 1;
    if (!shown.empty() && frontIndex > last) {
        frontIndex = last;
        IndexChanged.Raise(frontIndex);
    }
    LiftChanged.Raise(false);
}

void CaddyScene::DragLifted(Vec2 point) {
    if (!liftedId) {
        return;
    }
    if (const auto onPlane = PointOnPlane(DragHeight, point)) {
        dragPoint = onPlane;
    }
}

void CaddyScene::DropLifted(Vec2 point) {
    dragPoint.reset();
    const auto lifted = LiftedIndex();
    if (!lifted) {
        return;
    }
    const auto p = PointOnPlane(DropHeight, point);
    if (!p || std::abs(p->X) > CaseHalfWidth || p->Z < CaseBack || p->Z > CaseFront) {
        // Outside the case: the disk stays lifted and floats back to the hand.
        return;
    }
    // The dropped disk takes the front slot; the disk standing there moves one place back.
    const int position = std::min(SkipLifted(frontIndex), int(shown.size()) - 1);
    std::vector<CaddyDisk> order = shown;
    const CaddyDisk disk = order[size_t(*lifted)];
    order.erase(order.begin() + *lifted);
    order.insert(order.begin() + position, disk);
    std::vector<std::string> ids;
    ids.reserve(order.size());
    for (const CaddyDisk& d : order) {
        ids.push_back(d.Id());
    }
    shown = std::move(order);
    liftedId.reset();
    frontIndex = position;
    LiftChanged.Raise(false);
    Reordered.Raise(ids);
    IndexChanged.Raise(position);
}

} // namespace Tessarine::Win::Caddy
