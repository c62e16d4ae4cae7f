/*
 * Splits text into lines at CR LF, LF or CR after dropping a leading UTF-8 byte-order mark, and
 * joins lines back with CR LF after each.
 */
#include "app/library/TextLines.h"

namespace Tessarine::Win::App::TextLines {

std::vector<std::string> Split(std::string_view text) {
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(byteOrderMark))
        text.remove_prefix(byteOrderMark.size());
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find_first_of("\r\n");
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        // CR LF is taken as one end, so "a\r\nb" gives a and b, not a, an empty line and b.
        text.remove_prefix(end + (text.substr(end, 2) == "\r\n" ? 2 : 1));
    }
    return lines;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text.append(line).append("\r\n");
    return text;
}

} // namespace Tessarine::Win::App::TextLines
