#include "win/render/Fonts.h"

#include <QFontDatabase>
#include <QImage>

#include <array>

namespace Tessarine::Win::Render {

namespace {

constexpr std::array<IconGlyph, 21> iconTable{{
    {Icon::NewDisk, 0xE145},       // add
    {Icon::Receive, 0xF090},       // download
    {Icon::Send, 0xE163},          // send
    {Icon::Door, 0xEFFD},          // door_front
    {Icon::Contacts, 0xE0BA},      // contacts
    {Icon::Key, 0xE0DA},           // vpn_key
    {Icon::More, 0xE5D3},          // more_horiz
    {Icon::Attachment, 0xE226},    // attach_file
    {Icon::Save, 0xE161},          // save
    {Icon::ChevronDown, 0xE5CF},   // expand_more
    {Icon::CheckMark, 0xE5CA},     // check
    {Icon::Bold, 0xE238},          // format_bold
    {Icon::Italic, 0xE23F},        // format_italic
    {Icon::Underline, 0xE249},     // format_underlined
    {Icon::StrikeThrough, 0xE246}, // format_strikethrough
    {Icon::FontSize, 0xE245},      // format_size
    {Icon::AlignLeft, 0xE236},     // format_align_left
    {Icon::AlignCenter, 0xE234},   // format_align_center
    {Icon::AlignRight, 0xE237},    // format_align_right
    {Icon::Link, 0xE157},          // link
    {Icon::Copy, 0xE14D},          // content_copy
}};

// Point sizes are what QFont keeps; a 96-DPI device turns 0.75 pt into one pixel.
constexpr double pointsPerDip = 72.0 / 96.0;

// A QImage reports its DPI rounded from dots per metre; 3780 rounds to exactly 96.
constexpr int dotsPerMetreAt96Dpi = 3780;

} // namespace

QFont Fonts::Make(const QString& family, double size, int weight) {
    QFont font(family);
    font.setPointSizeF(size * pointsPerDip);
    font.setWeight(QFont::Weight(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

const QPaintDevice* Fonts::Device() {
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        return At96Dpi(image);
    }();
    return &device;
}

QImage& Fonts::At96Dpi(QImage& image) {
    image.setDotsPerMeterX(dotsPerMetreAt96Dpi);
    image.setDotsPerMeterY(dotsPerMetreAt96Dpi);
    return image;
}

bool Fonts::Exists(const QString& family) { return QFontDatabase::hasFamily(family); }

char32_t Fonts::IconCodePoint(char32_t named) {
    for (const IconGlyph& entry : iconTable) {
        if (entry.Named == named) {
            return entry.InFont;
        }
    }
    return named;
}

std::span<const IconGlyph> Fonts::IconTable() { return iconTable; }

} // namespace Tessarine::Win::Render
