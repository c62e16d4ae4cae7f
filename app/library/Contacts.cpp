/*
 * Contact names are compared by decoding each from UTF-8, upper-casing it one code point at a time
 * and comparing the resulting UTF-16 units in order.
 */
#include "app/library/Contacts.h"

#include <QChar>
#include <QString>

namespace Tessarine::Win::App {
namespace {

std::u16string UpperCaseUnits(std::string_view utf8) {
    QString text = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
    std::u16string units;
    units.reserve(static_cast<size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t codePoint = text[i].unicode();
        // A surrogate pair is joined so that a character beyond the BMP is upper-cased whole; an
        // unpaired surrogate is upper-cased as its own unit.
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        char32_t upper = QChar::toUpper(codePoint);
        if (QChar::requiresSurrogates(upper)) {
            units.push_back(QChar::highSurrogate(upper));
            units.push_back(QChar::lowSurrogate(upper));
        } else {
            units.push_back(static_cast<char16_t>(upper));
        }
    }
    return units;
}

} // namespace

bool ContactNameOrder::operator()(std::string_view left, std::string_view right) const {
    // Both names are converted again on every comparison.
    return UpperCaseUnits(left) < UpperCaseUnits(right);
}

} // namespace Tessarine::Win::App
