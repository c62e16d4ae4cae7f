#pragma once
// The library's text files: UTF-8 without a byte-order mark, every line ended by CR LF when
// written; when read, CR LF, LF and CR all end a line, and a byte-order mark is skipped.

#include <string>
#include <string_view>
#include <vector>

namespace Tessarine::Win::App::TextLines {

// The lines of the text, without their line ends. A last line without a line end counts; the end
// of the text after a line end does not start another line.
std::vector<std::string> Split(std::string_view text);

// Every line followed by CR LF.
std::string Join(const std::vector<std::string>& lines);

} // namespace Tessarine::Win::App::TextLines
