#include "core/RtfWriter.h"

#include "core/Rtf.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace Tessarine {

namespace {

// The reader takes colour numbers and "\u" fallbacks back through exactly this header: entry 0 of
// the colour table is automatic and each "\u" is followed by one fallback character.
constexpr std::string_view Header =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss Helvetica;}}";
constexpr std::string_view ColorTableStart = "{\\colortbl ;";
constexpr std::string_view ColorTableEnd = "}";
constexpr std::string_view ParagraphFont = "\\f0\\fs24 ";
constexpr std::string_view ParagraphEnd = "\\par\n";

constexpr int32_t DefaultSize = 24;
constexpr int32_t MinSize = 2;
constexpr int32_t MaxSize = 400;

// Text and links are written this many code units at a time between looks at the limit, so that
// one long run or address cannot carry the bytes far past it.
constexpr size_t WrittenBetweenLooks = 4096;

void Put(std::vector<uint8_t>& rtf, std::string_view text) { rtf.insert(rtf.end(), text.begin(), text.end()); }

void Put(std::vector<uint8_t>& rtf, char character) { rtf.push_back(static_cast<uint8_t>(character)); }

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

// A safe link holds no quote, backslash or brace, so only DEL and the characters above it need
// escaping; as "\u" escapes they come back exactly, where "?" would name another address.
void AppendLinkUnits(std::vector<uint8_t>& rtf, std::u16string_view link) {
    for (const char16_t unit : link) {
        if (unit < 0x7F) {
            Put(rtf, static_cast<char>(unit));
        } else {
            AppendUnicodeEscape(rtf, unit);
        }
    }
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

} // namespace

RtfWriter::RtfWriter(size_t limit) : limit(limit) { Put(rtf, Header); }

size_t RtfWriter::Size() const noexcept {
    return rtf.size() +
           (colorEntries.empty() ? 0 : ColorTableStart.size() + colorEntries.size() + ColorTableEnd.size());
}

bool RtfWriter::Full() {
    if (!stopped && Size() > limit) {
        stopped = true;
        stoppedAt = Size();
        // What was written is never used: its memory goes at once.
        rtf = {};
        colorEntries = {};
    }
    return stopped;
}

// Colours are numbered from 1 in order of first appearance; runs without text count too, so a
// colour the editor holds on an empty run survives a save.
size_t RtfWriter::ColorNumber(RtfColor color) {
    const auto [found, added] = colorNumbers.try_emplace(ColorKey(color), colorNumbers.size() + 1);
    if (added && !stopped) {
        Put(colorEntries, "\\red");
        AppendNumber(colorEntries, color.Red);
        Put(colorEntries, "\\green");
        AppendNumber(colorEntries, color.Green);
        Put(colorEntries, "\\blue");
        AppendNumber(colorEntries, color.Blue);
        Put(colorEntries, ';');
    }
    return found->second;
}

void RtfWriter::StartParagraph(RtfAlignment alignment) {
    if (Full()) {
        return;
    }
    Put(rtf, "\\pard");
    if (alignment == RtfAlignment::Center) {
        Put(rtf, "\\qc");
    } else if (alignment == RtfAlignment::Right) {
        Put(rtf, "\\qr");
    }
    Put(rtf, ParagraphFont);
}

void RtfWriter::EndParagraph() {
    if (!Full()) {
        Put(rtf, ParagraphEnd);
    }
}

void RtfWriter::WriteEscaped(std::u16string_view text) {
    for (size_t at = 0; at < text.size() && !Full(); at += WrittenBetweenLooks) {
        Rtf::AppendEscaped(rtf, text.substr(at, WrittenBetweenLooks));
    }
}

void RtfWriter::WriteLink(std::u16string_view link) {
    for (size_t at = 0; at < link.size() && !Full(); at += WrittenBetweenLooks) {
        AppendLinkUnits(rtf, link.substr(at, WrittenBetweenLooks));
    }
}

void RtfWriter::AddRun(const RtfRun& run) {
    const std::optional<size_t> color = run.Color() ? std::optional(ColorNumber(*run.Color())) : std::nullopt;
    if (run.Text().empty()) {
        return;
    }
    hasText = true;
    if (Full()) {
        return;
    }
    const bool linked = run.Link() && Rtf::IsSafeLink(*run.Link());
    if (linked) {
        Put(rtf, "{\\field{\\*\\fldinst HYPERLINK \"");
        WriteLink(*run.Link());
        if (Full()) {
            return;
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
    if (color) {
        Put(rtf, "\\cf");
        AppendNumber(rtf, static_cast<int64_t>(*color));
    }
    const bool grouped = rtf.size() != wordsStart;
    if (grouped) {
        Put(rtf, ' ');
    } else {
        rtf.resize(groupStart);
    }
    WriteEscaped(run.Text());
    if (Full()) {
        return;
    }
    if (grouped) {
        Put(rtf, '}');
    }
    if (linked) {
        Put(rtf, "}}");
    }
}

RtfWritten RtfWriter::Finish() {
    if (!hasText) {
        return {};
    }
    if (Full()) {
        return {{}, stoppedAt};
    }
    Put(rtf, '}');
    if (!colorEntries.empty()) {
        std::vector<uint8_t> table;
        table.reserve(ColorTableStart.size() + colorEntries.size() + ColorTableEnd.size());
        Put(table, ColorTableStart);
        table.insert(table.end(), colorEntries.begin(), colorEntries.end());
        Put(table, ColorTableEnd);
        rtf.insert(rtf.begin() + static_cast<std::ptrdiff_t>(Header.size()), table.begin(), table.end());
    }
    return {std::move(rtf), std::nullopt};
}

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
    RtfWriter writer;
    for (const RtfParagraph& paragraph : document.Paragraphs()) {
        writer.StartParagraph(paragraph.Alignment());
        for (const RtfRun& run : paragraph.Runs()) {
            writer.AddRun(run);
        }
        writer.EndParagraph();
    }
    return writer.Finish().Bytes;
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
