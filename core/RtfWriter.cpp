#include "core/Rtf.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>

namespace Tessarine {

namespace {

// The reader takes colour numbers and "\u" fallbacks back through exactly this header: entry 0 of
// the colour table is automatic and each "\u" is followed by one fallback character.
constexpr std::string_view Header =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Helvetica;}}";
constexpr std::string_view ParagraphFont = "\\f0\\fs24 ";
constexpr std::string_view ParagraphEnd = "\\par\n";

constexpr int32_t DefaultSize = 24;
constexpr int32_t MinSize = 2;
constexpr int32_t MaxSize = 400;

void Put(std::vector<uint8_t>& rtf, std::string_view text) {
    rtf.insert(rtf.end(), text.begin(), text.end());
}

void Put(std::vector<uint8_t>& rtf, char character) {
    rtf.push_back(static_cast<uint8_t>(character));
}

void AppendNumber(std::vector<uint8_t>& rtf, int64_t value) {
    std::array<char, 24> digits{};
    const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value);
    rtf.insert(rtf.end(), digits.data(), result.ptr);
}

// A code unit as a signed 16-bit "\u" escape with the one fallback character "\uc1" announces.
void AppendUnicodeEscape(std::vector<uint8_t>& rtf, char16_t unit) {
    Put(rtf, "\\u");
    AppendNumber(rtf, static_cast<int16_t>(unit));
    Put(rtf, '?');
}

bool StartsWithScheme(std::u16string_view link, std::string_view scheme) {
    if (link.size() < scheme.size()) {
        return false;
    }
    for (size_t i = 0; i < scheme.size(); ++i) {
        char16_t unit = link[i];
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        }
        if (unit != static_cast<char16_t>(scheme[i])) {
            return false;
        }
    }
    return true;
}

uint32_t ColorKey(RtfColor color) {
    return (uint32_t{color.Red} << 16) | (uint32_t{color.Green} << 8) | color.Blue;
}

// Colours numbered from 1 in order of first appearance; runs without text count too, so a colour the
// editor holds on an empty run survives a save.
class ColorTable {
public:
    explicit ColorTable(const RtfDocument& document) {
        for (const RtfParagraph& paragraph : document.Paragraphs()) {
            for (const RtfRun& run : paragraph.Runs()) {
                if (run.Color() && numbers.try_emplace(ColorKey(*run.Color()), colors.size() + 1).second) {
                    colors.push_back(*run.Color());
                }
            }
        }
    }

    void AppendTo(std::vector<uint8_t>& rtf) const {
        if (colors.empty()) {
            return;
        }
        Put(rtf, "{\\colortbl ;");
        for (const RtfColor& color : colors) {
            Put(rtf, "\\red");
            AppendNumber(rtf, color.Red);
            Put(rtf, "\\green");
            AppendNumber(rtf, color.Green);
            Put(rtf, "\\blue");
            AppendNumber(rtf, color.Blue);
            Put(rtf, ';');
        }
        Put(rtf, '}');
    }

    size_t NumberOf(RtfColor color) const { return numbers.at(ColorKey(color)); }

private:
    std::vector<RtfColor> colors;
    std::unordered_map<uint32_t, size_t> numbers;
};

void AppendRun(std::vector<uint8_t>& rtf, const RtfRun& run, const ColorTable& colors) {
    const bool linked = run.Link() && Rtf::IsSafeLink(*run.Link());
    if (linked) {
        // A safe link holds no quote, backslash or brace, so only DEL and the characters above it need
        // escaping; as "\u" escapes they come back exactly, where "?" would name another address.
        Put(rtf, "{\\field{\\*\\fldinst HYPERLINK \"");
        for (const char16_t unit : *run.Link()) {
            if (unit < 0x7F) {
                Put(rtf, static_cast<char>(unit));
            } else {
                AppendUnicodeEscape(rtf, unit);
            }
        }
        Put(rtf, "\"}{\\fldrslt ");
    }

    const size_t groupStart = rtf.size();
    Put(rtf, '{');
    const size_t wordsStart = rtf.size();
    if (run.Bold()) {
        Put(rtf, "\\b");
    }
    if (run.Italic()) {
        Put(rtf, "\\i");
    }
    if (run.Underline()) {
        Put(rtf, "\\ul");
    }
    if (run.Strike()) {
        Put(rtf, "\\strike");
    }
    if (run.Size() != DefaultSize && run.Size() >= MinSize && run.Size() <= MaxSize) {
        Put(rtf, "\\fs");
        AppendNumber(rtf, run.Size());
    }
    if (run.Color()) {
        Put(rtf, "\\cf");
        AppendNumber(rtf, static_cast<int64_t>(colors.NumberOf(*run.Color())));
    }
    if (rtf.size() == wordsStart) {
        rtf.resize(groupStart);
        Rtf::AppendEscaped(rtf, run.Text());
    } else {
        Put(rtf, ' ');
        Rtf::AppendEscaped(rtf, run.Text());
        Put(rtf, '}');
    }

    if (linked) {
        Put(rtf, "}}");
    }
}

} // namespace

bool Rtf::IsSafeLink(std::u16string_view link) {
    if (!StartsWithScheme(link, "http://") && !StartsWithScheme(link, "https://") &&
        !StartsWithScheme(link, "mailto:")) {
        return false;
    }
    return std::all_of(link.begin(), link.end(), IsSafeLinkUnit);
}

bool Rtf::IsSafeLinkUnit(char16_t unit) {
    return unit > u' ' && unit != u'"' && unit != u'<' && unit != u'>' && unit != u'\\' && unit != u'{' &&
           unit != u'}';
}

void Rtf::AppendEscaped(std::vector<uint8_t>& rtf, std::u16string_view text) {
    for (const char16_t unit : text) {
        if (unit == u'\\' || unit == u'{' || unit == u'}') {
            Put(rtf, '\\');
            Put(rtf, static_cast<char>(unit));
        } else if (unit == u'\t') {
            Put(rtf, "\\tab ");
        } else if (unit == u'\n') {
            Put(rtf, "\\line ");
        } else if (unit >= 0x20 && unit <= 0x7E) {
            Put(rtf, static_cast<char>(unit));
        } else if (unit >= 0x7F) {
            AppendUnicodeEscape(rtf, unit);
        }
        // Other control characters, CR included, have no place in a run.
    }
}

std::vector<uint8_t> Rtf::Write(const RtfDocument& document) {
    bool hasText = false;
    size_t textLength = 0;
    for (const RtfParagraph& paragraph : document.Paragraphs()) {
        for (const RtfRun& run : paragraph.Runs()) {
            hasText = hasText || !run.Text().empty();
            textLength += run.Text().size();
        }
    }
    if (!hasText) {
        return {};
    }

    const ColorTable colors(document);
    std::vector<uint8_t> rtf;
    rtf.reserve(Header.size() + textLength + textLength / 4 + 32 * document.Paragraphs().size());
    Put(rtf, Header);
    colors.AppendTo(rtf);
    for (const RtfParagraph& paragraph : document.Paragraphs()) {
        Put(rtf, "\\pard");
        if (paragraph.Alignment() == RtfAlignment::Center) {
            Put(rtf, "\\qc");
        } else if (paragraph.Alignment() == RtfAlignment::Right) {
            Put(rtf, "\\qr");
        }
        Put(rtf, ParagraphFont);
        for (const RtfRun& run : paragraph.Runs()) {
            if (!run.Text().empty()) {
                AppendRun(rtf, run, colors);
            }
        }
        Put(rtf, ParagraphEnd);
    }
    Put(rtf, '}');
    return rtf;
}

std::vector<uint8_t> Rtf::FromPlainText(std::u16string_view text) {
    if (text.empty()) {
        return {};
    }
    std::vector<uint8_t> rtf;
    rtf.reserve(Header.size() + text.size() + text.size() / 4 + 32);
    Put(rtf, Header);
    Put(rtf, "\\pard");
    Put(rtf, ParagraphFont);
    // CR LF, a lone CR and a lone LF each end a line; n line ends make n + 1 paragraphs.
    for (size_t i = 0; i <= text.size(); ++i) {
        size_t end = i;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') {
            ++end;
        }
        AppendEscaped(rtf, text.substr(i, end - i));
        Put(rtf, ParagraphEnd);
        if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n') {
            ++end;
        }
        i = end;
    }
    Put(rtf, '}');
    return rtf;
}

} // namespace Tessarine
