/*
 * Builds the caddy's disk values and derives each disk's shell colour once, at construction, from
 * the disk id when there is one, else from the file id. The public constructor wraps its own
 * vector in SharedBytes and hands it to the private tagged constructor, which Sharing uses too, so
 * both ways of making a disk run the same initialisation. Equality compares the ids first, then
 * the label bytes.
 */
#include "win/caddy/CaddyDisk.h"

#include <algorithm>

namespace Tessarine::Win::Caddy {

namespace {

// The white space a number may carry around it: tab, line feed, vertical tab, form feed, carriage
// return and space.
bool IsNumberSpace(char c) {
    // '\t' to '\r' are the codes 9 to 13, the five controls named above.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::optional<int> HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return std::nullopt;
}

} // namespace

CaddyDisk::CaddyDisk(std::string id, std::vector<uint8_t> labelPixels, std::optional<std::string> diskId)
    : CaddyDisk(SharingTag{}, std::move(id), Scene::SharedBytes(std::move(labelPixels)), std::move(diskId)) {}

// shell reads this->diskId and this->id because the parameters of those names have been moved from
// by now; shell is declared last, so both members are already set.
CaddyDisk::CaddyDisk(SharingTag, std::string id, Scene::SharedBytes labelPixels,
                     std::optional<std::string> diskId)
    : id(std::move(id)), labelPixels(std::move(labelPixels)), diskId(std::move(diskId)),
      shell(ShellOf(this->diskId ? *this->diskId : this->id)) {}

CaddyDisk CaddyDisk::Sharing(std::string id, Scene::SharedBytes labelPixels,
                             std::optional<std::string> diskId) {
    return CaddyDisk(SharingTag{}, std::move(id), std::move(labelPixels), std::move(diskId));
}

uint32_t CaddyDisk::ShellOf(std::string_view name) {
    int byte = 0;
    if (name.size() >= 2) {
        // Ids are ASCII; any byte of a longer UTF-8 character is no digit, so the parse fails as it
        // should.
        std::string_view digits = name.substr(0, 2);
        // Trimming works within the first two characters only, so " 7" and "7 " both read as 7,
        // while "  " trims to nothing.
        while (!digits.empty() && IsNumberSpace(digits.front())) {
            digits.remove_prefix(1);
        }
        while (!digits.empty() && IsNumberSpace(digits.back())) {
            digits.remove_suffix(1);
        }
        int value = 0;
        // An empty pair, such as two spaces, counts as no number and leaves byte at 0.
        bool parsed = !digits.empty();
        for (char c : digits) {
            const auto digit = HexDigit(c);
            if (!digit) {
                parsed = false;
                break;
            }
            value = value * 16 + *digit;
        }
        if (parsed) {
            byte = value;
        }
    }
    // Two hex digits give 0 to 255 and never a negative byte, so the index is 0 to 9. For example
    // "7f…" gives 127, index 7, 0x1F8A8A; "zz" or a one-character name gives 0, 0x23252B.
    return ShellColours[size_t(byte % 10)];
}

bool operator==(const CaddyDisk& a, const CaddyDisk& b) {
    // Shared bytes are a quick way to equality; otherwise the bytes are compared, so two disks
    // built apart with the same label are still equal.
    return a.id == b.id && a.diskId == b.diskId &&
           (a.labelPixels.SameAs(b.labelPixels) || std::ranges::equal(a.LabelPixels(), b.LabelPixels()));
}

} // namespace Tessarine::Win::Caddy
