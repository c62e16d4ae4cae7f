/*
 * Checks how a CaddyDisk picks its shell colour and how two disks compare. The first two
 * characters of the disk id, or of the file id when there is no disk id, are read as a hexadecimal
 * number, and its remainder modulo 10 indexes ShellColours. An id that is too short or does not
 * parse counts as 0. Equality takes the label bytes and both ids into account.
 */
#include "win/caddy/CaddyDisk.h"

#include <gtest/gtest.h>

namespace Tessarine::Win::Caddy {
namespace {

TEST(CaddyDisk, ShellColourFollowsTheFirstByteOfTheDiskIdElseTheFileId) {
    struct Case {
        const char* rule;
        std::string id;
        std::optional<std::string> diskId;
        uint32_t shell;
    };
    // An empty disk id is still present, so it does not fall back to the file id; it is simply too
    // short.
    const Case cases[] = {
        {"0a is 10, and 10 mod 10 picks the first colour", "ff00", "0a11", 0x23252B},
        {"ff is 255, 255 mod 10 = 5", "00", "ff", 0xE6B422},
        {"upper-case digits read as well", "00", "FF", 0xE6B422},
        {"each remainder picks its own colour: 0x13 = 19", "00", "13ab", 0x6B4BB0},
        {"the file id stands in without a disk id", "08beef", std::nullopt, 0x2456C5},
        {"an empty disk id is still the disk id, and too short", "05", "", 0x23252B},
        {"a one-character id is too short", "7", std::nullopt, 0x23252B},
        {"characters that are not hexadecimal digits give 0", "05", "g1", 0x23252B},
        {"a sign is not a digit", "05", "+1", 0x23252B},
        {"white space around the digits is allowed", "05", " 7", 0x1F8A8A},
        {"trailing white space too", "05", "6\t", 0x2E8B57},
        {"white space alone is no number", "05", "  ", 0x23252B},
        {"only the first two characters count", "05", "01ffff", 0x5B6470},
        {"a character beyond ASCII is no digit", "05", "\xc3\xa9", 0x23252B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // The second constructor argument holds the label bytes. It is left empty here because
        // only the ids decide the colour.
        EXPECT_EQ(CaddyDisk(c.id, {}, c.diskId).Shell(), c.shell);
    }
}

TEST(CaddyDisk, EveryRemainderHasItsColour) {
    // "0" followed by one digit reads as that digit, so n = 0 to 9 reaches each remainder once,
    // and each must give entry n of ShellColours.
    for (int n = 0; n < 10; ++n) {
        const std::string name = "0" + std::to_string(n);
        EXPECT_EQ(CaddyDisk::ShellOf(name), CaddyDisk::ShellColours[size_t(n)]) << name;
    }
}

TEST(CaddyDisk, EqualityComparesTheLabelBytes) {
    const CaddyDisk a("ab", {1, 2, 3}, "cd");
    EXPECT_EQ(a, CaddyDisk("ab", {1, 2, 3}, "cd"));
    EXPECT_NE(a, CaddyDisk("ab", {1, 2, 4}, "cd"));
    // Leaving out the disk id differs from passing "cd", so an absent disk id is never equal to a
    // present one.
    EXPECT_NE(a, CaddyDisk("ab", {1, 2, 3}));
    EXPECT_NE(a, CaddyDisk("ac", {1, 2, 3}, "cd"));
}

} // namespace
} // namespace Tessarine::Win::Caddy
