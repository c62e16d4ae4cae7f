/*
 * Makes names from outside fit for drawing and fits text to one line. ShownName walks the name
 * code point by code point, drops direction controls without counting them, draws breaks and
 * controls as spaces, and cuts at Library::MaxNameLength with an ellipsis. OneLine elides with the
 * device font's metrics.
 */
#include "win/app/ShownName.h"

#include "app/library/Library.h"
#include "win/render/Fonts.h"

#include <QFontMetricsF>
#include <QList>

#include <algorithm>

namespace Tessarine::Win::App {

namespace {

// The characters that steer bidirectional text: embeddings, overrides, isolates and the marks.
bool SteersDirection(char32_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C;
}

// What would start another line or draw nothing readable.
bool BreaksOrControls(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}

} // namespace

QString ShownName(std::string_view utf8) {
    const QString name = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    QString shown;
    // Each kept character takes at most two UTF-16 units (a surrogate pair), and the ellipsis one
    // more.
    shown.reserve(std::min<qsizetype>(name.size(), qsizetype(Library::MaxNameLength) * 2 + 1));
    size_t characters = 0;
    for (const char32_t c : name.toUcs4()) {
        if (SteersDirection(c)) {
            continue;
        }
        // Checked before adding, so the ellipsis appears only when another character is left: a
        // name of exactly the limit stays whole.
        if (characters == Library::MaxNameLength) {
            shown += QChar(0x2026);
            break;
        }
        const char32_t drawn = BreaksOrControls(c) ? U' ' : c;
        shown += QString::fromUcs4(&drawn, 1);
        ++characters;
    }
    return shown;
}

QString OneLine(const QString& text, const QFont& font, double width) {
    return QFontMetricsF(font, Render::Fonts::Device()).elidedText(text, Qt::ElideRight, width);
}

} // namespace Tessarine::Win::App
