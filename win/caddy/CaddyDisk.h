#pragma once
// The caddy's view of one disk, made by the main window: its file id, its label picture, its disk id
// and the plastic colour that follows from them. A value: copies share the label bytes, which never
// change.

#include "win/scene/SharedBytes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Tessarine::Win::Caddy {

class CaddyDisk {
public:
    // The plastic colours, 0xRRGGBB, chosen by the first byte of the disk id.
    static constexpr std::array<uint32_t, 10> ShellColours{0x23252B, 0x5B6470, 0xD8D2C2, 0xC0392B, 0xDD7A1E,
                                                           0xE6B422, 0x2E8B57, 0x1F8A8A, 0x2456C5, 0x6B4BB0};

    // id: the file id in lower-case hexadecimal; labelPixels: the 320 × 320 R, G, B label picture;
    // diskId: the genesis id shared by every version of the disk, when known.
    CaddyDisk(std::string id, std::vector<uint8_t> labelPixels,
              std::optional<std::string> diskId = std::nullopt);
    // The same, keeping label bytes owned elsewhere (a disk's label record) rather than a copy.
    static CaddyDisk Sharing(std::string id, Scene::SharedBytes labelPixels,
                             std::optional<std::string> diskId = std::nullopt);

    const std::string& Id() const { return id; }
    std::span<const uint8_t> LabelPixels() const { return labelPixels.Span(); }
    // The same bytes as LabelPixels, for keeping them without a copy; the same shared bytes as
    // another disk's tell an unchanged label.
    const Scene::SharedBytes& SharedLabelPixels() const { return labelPixels; }
    const std::optional<std::string>& DiskId() const { return diskId; }
    uint32_t Shell() const { return shell; }

    // The colour of a disk named `name` (the disk id, else the file id): its first two characters
    // read as a hexadecimal byte, white space around them allowed, else 0; that byte picks the
    // colour modulo 10. Every version of a disk so keeps its colour.
    static uint32_t ShellOf(std::string_view name);

    friend bool operator==(const CaddyDisk& a, const CaddyDisk& b);

private:
    struct SharingTag {};
    CaddyDisk(SharingTag, std::string id, Scene::SharedBytes labelPixels, std::optional<std::string> diskId);

    std::string id;
    Scene::SharedBytes labelPixels;
    std::optional<std::string> diskId;
    uint32_t shell;
};

} // namespace Tessarine::Win::Caddy
