#pragma once
// The 3-D diskette case of the main window. The user's disks stand in it like cards in a card file:
// the front disk upright, the ones already passed flipped forward towards the viewer, the ones to
// come leaning back behind it. The user flips through them, takes one out into the hand, turns it
// over, slides its shutter, and lifts it out to put it back elsewhere. Gestures change the state at
// once and raise their events; Update eases every node towards its place, frame by frame.
//
// Lengths are millimetres, angles radians. Points handed in by the window are fractions of the 3-D
// viewport, 0 to 1 from the top left. UI thread only; events run synchronously inside the call that
// raises them.

#include "win/caddy/CaddyDisk.h"
#include "win/caddy/CaseParts.h"
#include "win/caddy/Event.h"
#include "win/scene/Maths.h"
#include "win/scene/Node.h"
#include "win/scene/Texture.h"

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tessarine::Win::Caddy {

class CaddyScene {
public:
    using LabelTextureFunction = std::function<std::shared_ptr<Scene::Texture>(const Scene::SharedBytes&)>;

    // An origin and a unit direction in scene space.
    struct Ray {
        Scene::Vec3 Origin;
        Scene::Vec3 Direction;
    };

    // One disk in the scene.
    struct Item {
        // Named by the disk's file id; its translation is the disk's bottom centre, so in item space
        // the disk lies within x −45 to 45, y 0 to 94, z −1.9 to 1.9.
        std::shared_ptr<Scene::Node> Root;
        // The clone's "Label" and "Shutter" nodes, when the model has them.
        Scene::Node* Label = nullptr;
        Scene::Node* Shutter = nullptr;
        // The label picture last applied, so that a label is turned into a texture only when it changes.
        Scene::SharedBytes LabelPixels;
        // How far the shutter is open, in millimetres.
        float ShutterOffset = 0;
        // Given its first pose yet.
        bool Placed = false;
        // The shutter's translation in the model, in the model's metres.
        Scene::Vec3 ShutterRest;
    };

    struct HeldDisk {
        std::string Id;
        // 0 to ShutterTravel.
        float ShutterOffset = 0;
        // Set by GrabShutter; the window clears it when the pointer is released (ReleaseShutter).
        bool DraggingShutter = false;
        Scene::Quat Rotation;
    };

    // Where a slot puts its disk.
    struct Pose {
        float Tilt;
        float Height;
        float Depth;
        bool Visible;
    };

    // Disks before the front disk lie flipped forward; disks after it, and new disks, lean back.
    static constexpr float FlippedTilt = 1.1519173f; // 66°
    // Under the shut lid the flipped disks stand steeper: at 66° their top edges would reach past
    // the lid's front face (z 136), at 50° the farthest one's top corner stays at z 132.
    static constexpr float ShutFlippedTilt = 0.87266463f; // 50°
    static constexpr float BackTilt = -0.20943952f;  // −12°
    // The first flipped disk rests on the front wall's inner top edge, 2 mm short of it.
    static inline const float FlippedDepth = 133 - std::tan(FlippedTilt) * 32 - 2;
    static constexpr Scene::Vec3 CameraTarget{6, 28, 34};
    // The camera's vertical field of view and depth range; the pick ray assumes exactly this view.
    static constexpr float FieldOfViewY = std::numbers::pi_v<float> / 6;
    static constexpr float NearPlane = 10;
    static constexpr float FarPlane = 4000;
    // Boxes in item space: the whole disk, the label area, and the shutter over its whole travel
    // (its closed right edge 22.8 plus the 13.1 mm travel).
    static constexpr Scene::Vec3 DiskBoxMin{-45, 0, -1.9f}, DiskBoxMax{45, 94, 1.9f};
    static constexpr Scene::Vec3 LabelBoxMin{-37, 38, -1.9f}, LabelBoxMax{37, 94, 1.9f};
    static constexpr Scene::Vec3 ShutterBoxMin{-25.2f, 0, -1.9f}, ShutterBoxMax{35.9f, 32.2f, 1.9f};
    // Where a disk put aside floats, as viewport fractions.
    static constexpr Scene::Vec2 HandPoint{0.8f, 0.3f};

    // diskModel: the diskette model in metres, cloned for every disk; shutterTravel in millimetres;
    // labelTexture turns label bytes into a texture (Texture::FromSharedRgb in the program); it may
    // keep the bytes.
    CaddyScene(std::shared_ptr<Scene::Node> diskModel, float shutterTravel,
               LabelTextureFunction labelTexture);
    CaddyScene(const CaddyScene&) = delete;
    CaddyScene& operator=(const CaddyScene&) = delete;

    // Replaces the attached case model (null removes it) and turns its lid to the current angle.
    void SetCase(std::shared_ptr<Scene::Node> caseModel);
    // The viewport's width / height; a tall or square viewport moves the eye back a little.
    void SetAspect(float aspect);

    // The right-handed look-at matrix from Eye to CameraTarget, up +y.
    Scene::Mat4 ViewMatrix() const;
    // The perspective that goes with it: FieldOfViewY, Aspect, NearPlane and FarPlane.
    Scene::Mat4 ProjectionMatrix() const;
    // The ray from the eye through a point of the viewport.
    Ray PickRay(Scene::Vec2 point) const;

    // Keeps the scene in step with the library's list, in case order. A later duplicate of an id is
    // ignored. instant snaps every disk to its slot and, with a front index, sets it without an
    // event; otherwise new disks drop in from above and open the lid. A held or lifted disk that
    // leaves the list ends the hold or lift.
    void SetDisks(std::vector<CaddyDisk> disks, bool instant, std::optional<int> front = std::nullopt);
    // A lone node for an off-screen picture of one disk, not added to the scene.
    std::shared_ptr<Scene::Node> MakePortrait(const CaddyDisk& disk) const;
    // Opens or closes the lid; closing puts the held disk back first.
    void SetOpen(bool open);
    // Moves everything a step of dt seconds towards its place; true while anything still moves.
    bool Update(float dt);

    // The last index the front may take: the last disk, or one past it while a disk is lifted.
    int LastIndex() const;
    // The lifted disk's index in Shown.
    std::optional<int> LiftedIndex() const;
    // Slots are counted without the lifted disk: i − 1 when the lifted disk stands below i.
    int SkipLifted(int index) const;
    Pose SlotPose(int index) const;

    // Where a disk put aside floats, and the rotation it rests in there.
    Scene::Vec3 HandPosition() const;
    Scene::Quat HeldRestRotation() const;

    // Picking. Distances are along the ray, in scene millimetres.
    std::optional<float> RayHitsBox(const Ray& ray, const Scene::Node& node, Scene::Vec3 min,
                                    Scene::Vec3 max) const;
    std::optional<float> HitDiskBox(const Item& item, const Ray& ray) const;
    // The nearest visible disk in the case under the ray, not the lifted one; ties keep the earlier.
    std::optional<int> HitCaseDisk(const Ray& ray) const;
    // The disk under the point, the held disk first.
    std::optional<int> DiskAt(Scene::Vec2 point) const;
    bool IsOverHeld(Scene::Vec2 point) const;
    bool IsOverHeldLabel(Scene::Vec2 point) const;
    bool IsOverLifted(Scene::Vec2 point) const;
    // Where the ray through the point meets the plane y = height; none unless it points downwards.
    std::optional<Scene::Vec3> PointOnPlane(float height, Scene::Vec2 point) const;
    // The top right of the view, where the held disk can be put aside.
    static bool IsInHandArea(Scene::Vec2 point);

    // Gestures.
    void Click(Scene::Vec2 point);
    void FlipTo(int index);
    void TakeOut(int index);
    void PutBack();
    void TurnOver();
    // dx, dy in device-independent pixels: 0.011 radian each about the camera's vertical and
    // horizontal axes.
    void TurnHeld(float dx, float dy);
    bool GrabShutter(Scene::Vec2 point);
    // dx and the viewport's height in physical pixels.
    void DragShutter(float dx, float viewportHeight);
    // The pointer was released after a shutter drag: the shutter springs back.
    void ReleaseShutter();
    void LiftHeld();
    void CancelLift();
    void DragLifted(Scene::Vec2 point);
    void DropLifted(Scene::Vec2 point);

    // The state, read by the window.
    const std::shared_ptr<Scene::Node>& Root() const { return root; }
    const std::shared_ptr<Scene::Node>& Desk() const { return desk; }
    const std::optional<CaseParts>& Parts() const { return parts; }
    const std::unordered_map<std::string, Item>& Items() const { return items; }
    const std::vector<CaddyDisk>& Shown() const { return shown; }
    const std::optional<HeldDisk>& Held() const { return held; }
    const std::optional<std::string>& LiftedId() const { return liftedId; }
    const std::optional<Scene::Vec3>& DragPoint() const { return dragPoint; }
    float ShutterTravel() const { return shutterTravel; }
    int FrontIndex() const { return frontIndex; }
    float LidAngle() const { return lidAngle; }
    float Aspect() const { return aspect; }
    bool IsOpen() const { return isOpen; }
    // The held disk is being dragged over the hand area; set by the window during a drag.
    bool InHand() const { return inHand; }
    void SetInHand(bool value) { inHand = value; }
    Scene::Vec3 Eye() const { return eye; }
    Scene::Quat Orientation() const { return orientation; }

    Event<CaddyScene, int> IndexChanged;
    Event<CaddyScene, int> TakenOut;
    Event<CaddyScene> DiskPutBack;
    Event<CaddyScene, bool> OpenChanged;
    Event<CaddyScene, bool> LiftChanged;
    Event<CaddyScene, const std::vector<std::string>&> Reordered;

private:
    Item& MakeItem(const CaddyDisk& disk);
    void ApplyLabel(Item& item, const CaddyDisk& disk);
    static void PaintShell(Scene::Node& model, uint32_t colour);
    void SetLabelMaterial(Scene::Node* label, const Scene::SharedBytes& pixels) const;
    Pose SlotPose(int index, std::optional<int> lifted) const;
    std::optional<int> IndexOf(const std::string& id) const;
    const Item* FindItem(const std::string& id) const;
    const Item* HeldItem() const;
    const Item* LiftedItem() const;
    bool AnimateItem(Item& item, int index, std::optional<int> lifted, Scene::Vec3 handPosition, float dt,
                     float k);

    std::shared_ptr<Scene::Node> root;
    std::optional<CaseParts> parts;
    std::shared_ptr<Scene::Node> desk;
    std::shared_ptr<Scene::Node> diskModel;
    std::unordered_map<std::string, Item> items;
    LabelTextureFunction labelTexture;
    std::vector<CaddyDisk> shown;
    std::optional<HeldDisk> held;
    std::optional<std::string> liftedId;
    float shutterTravel;
    int frontIndex = 0;
    float lidAngle = 0;
    float aspect = 1.6f;
    bool isOpen = false;
    bool inHand = false;
    std::optional<Scene::Vec3> dragPoint;
    Scene::Vec3 eye;
    Scene::Quat orientation;
};

} // namespace Tessarine::Win::Caddy
