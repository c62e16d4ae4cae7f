// Every test file comparing README values includes this, so that all agree on how they print.
#pragma once
// Readable failure messages for the README model: runs as text with their formats, not bytes.

#include "core/RtfDocument.h"

#include <ostream>

namespace Tessarine {

inline void PrintUtf16(std::ostream& out, std::u16string_view text) {
    for (const char16_t unit : text) {
        if (unit >= 0x20 && unit < 0x7F) {
            out << static_cast<char>(unit);
        } else {
            out << "<U+" << std::hex << static_cast<unsigned>(unit) << std::dec << ">";
        }
    }
}

inline void PrintTo(const RtfRun& run, std::ostream* out) {
    *out << "[\"";
    PrintUtf16(*out, run.Text());
    *out << "\"" << (run.Bold() ? " b" : "") << (run.Italic() ? " i" : "") << (run.Underline() ? " ul" : "")
         << (run.Strike() ? " strike" : "") << " fs" << run.Size();
    if (run.Color()) {
        *out << " rgb(" << int{run.Color()->Red} << "," << int{run.Color()->Green} << ","
             << int{run.Color()->Blue} << ")";
    }
    if (run.Link()) {
        *out << " link=";
        PrintUtf16(*out, *run.Link());
    }
    *out << "]";
}

inline void PrintTo(const RtfParagraph& paragraph, std::ostream* out) {
    *out << "\n  "
         << (paragraph.Alignment() == RtfAlignment::Center  ? "centre"
             : paragraph.Alignment() == RtfAlignment::Right ? "right"
                                                            : "left")
         << ":";
    for (const RtfRun& run : paragraph.Runs()) {
        *out << " ";
        PrintTo(run, out);
    }
}

inline void PrintTo(const RtfDocument& document, std::ostream* out) {
    *out << "{" << document.Paragraphs().size() << " paragraphs";
    for (const RtfParagraph& paragraph : document.Paragraphs()) {
        PrintTo(paragraph, out);
    }
    *out << "}";
}

} // namespace Tessarine
