/*
 * Checks that Controls::Rgb keeps only the low 24 bits of a value as red, green and blue, and that
 * ControlFont resolves to the installed UI family at 14 pixels, plain.
 */
#include "win/native/Controls.h"

#include <QFontInfo>

#include <gtest/gtest.h>

namespace Tessarine::Win::Native {
namespace {

TEST(Controls, RgbDropsTheTopByte) {
    struct Case {
        uint32_t value;
        QColor colour;
    };
    const Case cases[] = {
        {0xFFFFFF, QColor(255, 255, 255)},
        {0x000000, QColor(0, 0, 0)},
        {0x0A6CD6, QColor(0x0A, 0x6C, 0xD6)},
        {0x1E1E20, QColor(0x1E, 0x1E, 0x20)},
        {0xFF0A6CD6, QColor(0x0A, 0x6C, 0xD6)},
        {0x80000000, QColor(0, 0, 0)},
    };
    for (const Case& c : cases) {
        // 0xFF0A6CD6 and 0x0A6CD6 give the same colour, and 0x80000000 gives black, because the
        // top byte is ignored.
        EXPECT_EQ(Controls::Rgb(c.value), c.colour) << std::hex << c.value;
    }
}

TEST(Controls, ControlFontIsTheInstalledUiFamilyAt14Dips) {
    // QFontInfo reports the font actually matched, so a missing family fails here instead of
    // passing on the requested name.
    const QFontInfo font(Controls::ControlFont());
    EXPECT_EQ(font.family(), u"Noto Sans"_qs);
    EXPECT_EQ(font.pixelSize(), 14);
    EXPECT_FALSE(font.bold() || font.italic() || font.underline());
}

} // namespace
} // namespace Tessarine::Win::Native
