// The scene's data, its camera, the slots the disks stand in, and the per-frame easing. The gestures
// are in CaddySceneGestures.cpp.
#include "win/caddy/CaddyScene.h"

#include <algorithm>
#include <unordered_set>

namespace Tessarine::Win::Caddy {

using Scene::Mat4;
using Scene::Node;
using Scene::Quat;
using Scene::Vec3;

namespace {

constexpr Vec3 XAxis{1, 0, 0};
constexpr Vec3 YAxis{0, 1, 0};

// The model is in metres, the scene in millimetres; the disk's centre sits 47 mm above its bottom.
constexpr float ModelScale = 1000;
constexpr float HalfHeight = 47;
// A new disk drops into its slot from this far above.
constexpr float DropHeight = 60;
constexpr float LidOpenAngle = 1.8325958f; // 105°
// Steps are exponential, so a long one lands where shorter ones would: frames that come at least
// ten times a second play every animation in real time, and only a stall is cut short.
constexpr float MaxStep = 0.1f;
// The held disk floats at this fraction of the way from the target to the eye.
constexpr float HeldDepth = 0.36f;
constexpr float ShrunkScale = 0.45f;
constexpr float HandDistance = 0.55f;

// Within these a moving value snaps to its target, so that motion ends after a bounded number of
// frames instead of creeping on invisibly: a thousandth of a millimetre, a ten-thousandth of a
// radian (0.005 mm at the disk's edge), and a ten-thousandth of the scale.
constexpr float PositionTolerance = 1e-3f;
constexpr float AngleTolerance = 1e-4f;
constexpr float ScaleTolerance = 1e-4f;
constexpr float LidTolerance = 1e-4f;
// A released shutter springs back and stops below this offset, in millimetres.
constexpr float ShutterRestOffset = 0.01f;

Vec3 Approach(const Vec3& from, const Vec3& to, float k) {
    const Vec3 next = from + (to - from) * k;
    return (to - next).LengthSquared() <= PositionTolerance * PositionTolerance ? to : next;
}

// The angle between two rotations, from the vector part of their difference, which keeps its
// precision for tiny angles where a dot product near 1 does not.
float AngleBetween(const Quat& a, const Quat& b) {
    const Quat d = a.Conjugate() * b;
    const float sine = std::sqrt(d.X * d.X + d.Y * d.Y + d.Z * d.Z);
    return 2 * std::atan2(sine, std::abs(d.W));
}

Quat Approach(const Quat& from, const Quat& to, float k) {
    const Quat next = Quat::Slerp(from, to, k).Normalized();
    return AngleBetween(next, to) <= AngleTolerance ? to : next;
}

Vec3 ApproachScale(const Vec3& from, const Vec3& to, float k) {
    const Vec3 next = from * (1 - k) + to * k;
    const Vec3 rest = to - next;
    const bool arrived = std::abs(rest.X) <= ScaleTolerance && std::abs(rest.Y) <= ScaleTolerance &&
                         std::abs(rest.Z) <= ScaleTolerance;
    return arrived ? to : next;
}

Quat AboutX(float angle) {
    return Quat::AxisAngle(XAxis, angle);
}

} // namespace

CaddyScene::CaddyScene(std::shared_ptr<Node> diskModel, float shutterTravel,
                       LabelTextureFunction labelTexture)
    : root(std::make_shared<Node>("Millimetres")), diskModel(std::move(diskModel)),
      labelTexture(std::move(labelTexture)), shutterTravel(shutterTravel) {
    desk = std::make_shared<Node>("Desk");
    desk->Mesh = Scene::Mesh::Plane(2400, 2400);
    desk->Material = Scene::Material::Solid(0xD8D2C4, 1, 0);
    desk->Translation = {0, -4, 0};
    desk->CastsShadow = false;
    root->Add(desk);
    SetAspect(1.6f);
}

void CaddyScene::SetCase(std::shared_ptr<Node> caseModel) {
    if (parts && parts->Model) {
        parts->Model->Detach();
    }
    parts.reset();
    if (!caseModel) {
        return;
    }
    root->Add(caseModel);
    parts.emplace(std::move(caseModel));
    parts->SetLidAngle(lidAngle);
}

void CaddyScene::SetAspect(float value) {
    // Also keeps a NaN from reaching the camera.
    aspect = value > 0.1f ? value : 0.1f;
    const float k = aspect < 1.05f ? 1.12f : 1;
    eye = CameraTarget + Vec3{-170, 230, 375} * k;
    orientation = Quat::FromRotationMatrix(*ViewMatrix().Inverse()).Normalized();
}

Mat4 CaddyScene::ViewMatrix() const {
    return Mat4::LookAtRH(eye, CameraTarget, YAxis);
}

Mat4 CaddyScene::ProjectionMatrix() const {
    return Mat4::PerspectiveFovRH(FieldOfViewY, aspect, NearPlane, FarPlane);
}

CaddyScene::Ray CaddyScene::PickRay(Scene::Vec2 point) const {
    const float t = std::tan(FieldOfViewY / 2);
    const Vec3 direction = Vec3{(2 * point.X - 1) * t * aspect, (1 - 2 * point.Y) * t, -1}.Normalized();
    return {eye, orientation.Rotate(direction)};
}

void CaddyScene::SetDisks(std::vector<CaddyDisk> disks, bool instant, std::optional<int> front) {
    std::unordered_set<std::string> ids;
    std::erase_if(disks, [&ids](const CaddyDisk& disk) { return !ids.insert(disk.Id()).second; });
    shown = std::move(disks);

    if (instant && front) {
        frontIndex = shown.empty() ? 0 : std::clamp(*front, 0, LastIndex());
    }
    if (held && !ids.contains(held->Id)) {
        PutBack();
    }
    if (liftedId && !ids.contains(*liftedId)) {
        liftedId.reset();
        dragPoint.reset();
        LiftChanged.Raise(false);
    }
    std::erase_if(items, [&ids](const auto& entry) {
        if (ids.contains(entry.first)) {
            return false;
        }
        entry.second.Root->Detach();
        return true;
    });
    if (!shown.empty() && frontIndex > LastIndex()) {
        frontIndex = LastIndex();
        IndexChanged.Raise(frontIndex);
    }

    // By index and by id: an event raised below (the lid opening) may change the list under us.
    for (size_t i = 0; i < shown.size(); ++i) {
        const CaddyDisk disk = shown[i];
        auto found = items.find(disk.Id());
        Item* item = found != items.end() ? &found->second : nullptr;
        if (!item) {
            item = &MakeItem(disk);
            if (!instant && !isOpen) {
                SetOpen(true);
                // The handlers may have changed the items; look the new one up again.
                found = items.find(disk.Id());
                if (found == items.end()) {
                    continue;
                }
                item = &found->second;
            }
        }
        ApplyLabel(*item, disk);
        if (instant || !item->Placed) {
            const Pose pose = SlotPose(int(i));
            item->Root->Rotation = AboutX(item->Placed ? pose.Tilt : BackTilt);
            item->Root->Translation = {0, pose.Height + (item->Placed ? 0 : DropHeight), pose.Depth};
            item->Placed = true;
        }
    }
}

CaddyScene::Item& CaddyScene::MakeItem(const CaddyDisk& disk) {
    Item item;
    item.Root = std::make_shared<Node>(disk.Id());
    if (diskModel) {
        std::shared_ptr<Node> clone = diskModel->Clone();
        clone->Scale = {ModelScale, ModelScale, ModelScale};
        clone->Translation = {0, HalfHeight, 0};
        PaintShell(*clone, disk.Shell());
        item.Label = clone->Find("Label");
        item.Shutter = clone->Find("Shutter");
        item.Root->Add(std::move(clone));
    }
    if (item.Shutter) {
        item.ShutterRest = item.Shutter->Translation;
    }
    item.Root->Rotation = AboutX(BackTilt);
    root->Add(item.Root);
    return items.insert_or_assign(disk.Id(), std::move(item)).first->second;
}

void CaddyScene::ApplyLabel(Item& item, const CaddyDisk& disk) {
    const Scene::SharedBytes& pixels = disk.SharedLabelPixels();
    if (item.LabelPixels.SameAs(pixels) || std::ranges::equal(item.LabelPixels.Span(), pixels.Span())) {
        return;
    }
    item.LabelPixels = pixels;
    SetLabelMaterial(item.Label, pixels);
}

void CaddyScene::SetLabelMaterial(Node* label, const Scene::SharedBytes& pixels) const {
    if (!label || !label->Material) {
        return;
    }
    Scene::Material& material = *label->Material;
    if (labelTexture) {
        material.BaseColorTexture = labelTexture(pixels);
    }
    material.BaseColor = {1, 1, 1};
    material.Roughness = 0.9f;
    material.Metallic = 0;
}

void CaddyScene::PaintShell(Node& model, uint32_t colour) {
    if (Node* shell = model.Find("Shell"); shell && shell->Material) {
        shell->Material->BaseColor = Scene::Material::Linear(colour);
        shell->Material->Roughness = 0.55f;
        shell->Material->Metallic = 0;
    }
    if (Node* mark = model.Find("Mark"); mark && mark->Material) {
        // The mark is the shell's colour, darker.
        const auto darker = [colour](int shift) {
            return uint32_t(int(((colour >> shift) & 0xFF) * 0.55)) << shift;
        };
        mark->Material->BaseColor = Scene::Material::Linear(darker(16) | darker(8) | darker(0));
        mark->Material->Roughness = 0.7f;
        mark->Material->Metallic = 0;
    }
}

std::shared_ptr<Node> CaddyScene::MakePortrait(const CaddyDisk& disk) const {
    if (!diskModel) {
        return std::make_shared<Node>(disk.Id());
    }
    std::shared_ptr<Node> clone = diskModel->Clone();
    clone->Scale = {ModelScale, ModelScale, ModelScale};
    PaintShell(*clone, disk.Shell());
    SetLabelMaterial(clone->Find("Label"), disk.SharedLabelPixels());
    return clone;
}

void CaddyScene::SetOpen(bool open) {
    if (!open) {
        PutBack();
    }
    if (isOpen == open) {
        return;
    }
    isOpen = open;
    OpenChanged.Raise(open);
}

std::optional<int> CaddyScene::IndexOf(const std::string& id) const {
    for (size_t i = 0; i < shown.size(); ++i) {
        if (shown[i].Id() == id) {
            return int(i);
        }
    }
    return std::nullopt;
}

std::optional<int> CaddyScene::LiftedIndex() const {
    return liftedId ? IndexOf(*liftedId) : std::nullopt;
}

int CaddyScene::LastIndex() const {
    const int count = int(shown.size());
    return LiftedIndex() ? count : count - 1;
}

int CaddyScene::SkipLifted(int index) const {
    const auto lifted = LiftedIndex();
    return lifted && *lifted < index ? index - 1 : index;
}

CaddyScene::Pose CaddyScene::SlotPose(int index) const {
    return SlotPose(index, LiftedIndex());
}

CaddyScene::Pose CaddyScene::SlotPose(int index, std::optional<int> lifted) const {
    const auto skip = [lifted](int i) { return lifted && *lifted < i ? i - 1 : i; };
    const int b = skip(index), c = skip(frontIndex);
    if (b < c) {
        // Passed disks lie flipped towards the viewer, the five nearest the front in sight.
        const float depth = FlippedDepth - float(std::min(c, 5) - std::min(c - b, 5)) * 8.2f;
        return {isOpen ? FlippedTilt : ShutFlippedTilt, 0, depth, c - b < 6};
    }
    if (b == c) {
        return {0, isOpen ? 10.0f : 0.0f, 0, true};
    }
    // Disks to come lean back behind the front one, the twelve nearest in sight.
    return {BackTilt, 0, -float(b - c) * 7, b - c < 13};
}

Vec3 CaddyScene::HandPosition() const {
    const Ray ray = PickRay(HandPoint);
    return ray.Origin + ray.Direction * (HandDistance * (CameraTarget - eye).Length());
}

Quat CaddyScene::HeldRestRotation() const {
    return orientation * AboutX(-0.12f) * Quat::AxisAngle(YAxis, -0.3f);
}

bool CaddyScene::Update(float dt) {
    dt = dt > 0 ? std::min(dt, MaxStep) : 0;
    const float k = 1 - std::exp(-11 * dt);
    const float kl = 1 - std::exp(-5 * dt);

    const float lidTarget = isOpen ? LidOpenAngle : 0;
    const float oldLid = lidAngle;
    lidAngle += (lidTarget - lidAngle) * kl;
    if (std::abs(lidTarget - lidAngle) <= LidTolerance) {
        lidAngle = lidTarget;
    }
    if (parts) {
        parts->SetLidAngle(lidAngle);
    }
    bool moving = lidAngle != oldLid;

    const auto lifted = LiftedIndex();
    const Vec3 handPosition = HandPosition();
    for (size_t i = 0; i < shown.size(); ++i) {
        const auto found = items.find(shown[i].Id());
        if (found != items.end()) {
            moving |= AnimateItem(found->second, int(i), lifted, handPosition, dt, k);
        }
    }
    return moving;
}

bool CaddyScene::AnimateItem(Item& item, int index, std::optional<int> lifted, Vec3 handPosition, float dt,
                             float k) {
    Node& node = *item.Root;
    const bool isHeld = held && held->Id == node.Name;
    const bool isLifted = lifted == index;
    const Pose pose = SlotPose(index, lifted);
    node.Visible = isHeld || isLifted || pose.Visible;

    const Quat rotationTarget = isHeld ? held->Rotation : isLifted ? HeldRestRotation() : AboutX(pose.Tilt);
    const Quat rotation = Approach(node.Rotation, rotationTarget, k);

    const bool shrunk = isLifted || (isHeld && inHand);
    const float scaleTarget = shrunk ? ShrunkScale : 1;
    const Vec3 scale = ApproachScale(node.Scale, {scaleTarget, scaleTarget, scaleTarget}, k);

    Vec3 positionTarget{0, pose.Height, pose.Depth};
    if (shrunk) {
        // The disk's centre, not its bottom, goes to the anchor.
        const Vec3 anchor = isLifted && dragPoint ? *dragPoint : handPosition;
        positionTarget = anchor - rotation.Rotate({0, HalfHeight * scale.Y, 0});
    } else if (isHeld) {
        const Vec3 anchor = CameraTarget * (1 - HeldDepth) + eye * HeldDepth;
        positionTarget = anchor - rotation.Rotate({0, HalfHeight, 0});
    }
    const Vec3 position = Approach(node.Translation, positionTarget, k);

    bool moving = position != node.Translation || rotation != node.Rotation || scale != node.Scale;
    node.Rotation = rotation;
    node.Scale = scale;
    node.Translation = position;

    float offset;
    if (isHeld && held->DraggingShutter) {
        offset = held->ShutterOffset;
    } else {
        offset = item.ShutterOffset * std::exp(-16 * dt);
        if (offset < ShutterRestOffset) {
            offset = 0;
        }
        if (isHeld) {
            held->ShutterOffset = offset;
        }
    }
    moving |= offset != item.ShutterOffset;
    item.ShutterOffset = offset;
    if (item.Shutter) {
        // The model is in metres and its shutter opens along +x.
        item.Shutter->Translation = item.ShutterRest + Vec3{offset / ModelScale, 0, 0};
    }
    return moving;
}

} // namespace Tessarine::Win::Caddy
