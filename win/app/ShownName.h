#pragma once
// Names come from outside: from the contacts file, which the user or another program may have
// written, and from what people type. Every place that draws a name draws it through ShownName, so
// that no name can reorder the words around it or spread beyond the row it is given.
#include <QString>

#include <string_view>

class QFont;

namespace Tessarine::Win::App {

// The name as the window shows it: bidirectional controls taken out (an override or isolate left
// open would turn the rest of its line around), breaks and other controls as spaces, and a name
// longer than a contact's name may be cut after that many characters with an ellipsis.
QString ShownName(std::string_view utf8);

// The text on one line of the width in the font, cut with an ellipsis where it would not fit.
QString OneLine(const QString& text, const QFont& font, double width);

} // namespace Tessarine::Win::App
