#pragma once
// The one table of font families the 2-D drawing asks for, and the icon glyphs that the screens
// name by their usual code points, mapped onto the icon font installed here.
#include <QFont>
#include <QString>

#include <span>

class QImage;
class QPaintDevice;

namespace Tessarine::Win::Render {

// Icon glyphs as the screens name them. Overlay::DrawIcon maps each onto the icon font.
namespace Icon {
inline constexpr char32_t NewDisk = 0xE710;
inline constexpr char32_t Receive = 0xE896;
inline constexpr char32_t Send = 0xE72D;
inline constexpr char32_t Door = 0xE8B8;
inline constexpr char32_t Contacts = 0xE716;
inline constexpr char32_t Key = 0xE8D7;
inline constexpr char32_t More = 0xE712;
inline constexpr char32_t Attachment = 0xE8A5;
inline constexpr char32_t Save = 0xE74E;
inline constexpr char32_t ChevronDown = 0xE70D;
inline constexpr char32_t CheckMark = 0xE73E;
inline constexpr char32_t Bold = 0xE8DD;
inline constexpr char32_t Italic = 0xE8DB;
inline constexpr char32_t Underline = 0xE8DC;
inline constexpr char32_t StrikeThrough = 0xEDE0;
inline constexpr char32_t FontSize = 0xE8E9;
inline constexpr char32_t AlignLeft = 0xE8E4;
inline constexpr char32_t AlignCenter = 0xE8E3;
inline constexpr char32_t AlignRight = 0xE8E2;
inline constexpr char32_t Link = 0xE71B;
inline constexpr char32_t Copy = 0xE8C8;
} // namespace Icon

struct IconGlyph {
    char32_t Named;   // the code point the screens use
    char32_t InFont;  // the glyph of Fonts::Icons that draws it
};

struct Fonts {
    static constexpr const char* Ui = "Noto Sans";
    static constexpr const char* Icons = "Material Icons";
    static constexpr const char* Hand = "DkgHandwriting";
    static constexpr const char* Mono = "DejaVu Sans Mono";

    // A font of the family at an em size in device-independent pixels (one DIP is one pixel of a
    // 96-DPI device, which every drawing surface here is), unhinted so widths scale smoothly.
    static QFont Make(const QString& family, double size, int weight);

    // The device fonts are resolved and measured against: 96 DPI, like every target here, so
    // measuring does not depend on the screen the program happens to run on.
    static const QPaintDevice* Device();
    // Makes the image a 96-DPI device before anything is drawn on it. A new image takes the
    // screen's DPI, which would scale every text drawn on it; labels travel with their disks to
    // other people and must come out the same on every desktop.
    static QImage& At96Dpi(QImage& image);

    static bool Exists(const QString& family);

    // The icon-font code point for a named glyph; a code point the table does not know is
    // returned unchanged, so the icon font's own code points can be drawn too.
    static char32_t IconCodePoint(char32_t named);
    static std::span<const IconGlyph> IconTable();
};

} // namespace Tessarine::Win::Render
