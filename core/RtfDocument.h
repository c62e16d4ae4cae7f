#pragma once
// The README's rich text: paragraphs with an alignment, holding runs of text with the few character
// formats a README keeps. Immutable values with deep equality, shared by the RTF reader and writer
// and the README box.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tessarine {

struct RtfColor {
    uint8_t Red = 0;
    uint8_t Green = 0;
    uint8_t Blue = 0;

    friend bool operator==(const RtfColor&, const RtfColor&) = default;
};

enum class RtfAlignment : int32_t { Left = 0, Center = 1, Right = 2 };

class RtfRun {
public:
    // Text is UTF-16: a LF inside it is a line break within the paragraph, a TAB a tab.
    // Size is in half-points (24 = 12 pt); no colour means the automatic colour; no link, plain text.
    RtfRun(std::u16string text, bool bold, bool italic, bool underline, bool strike, int32_t size,
           std::optional<RtfColor> color, std::optional<std::u16string> link);
    // The same with a link whose characters lie in memory that linkOwner keeps alive, so that the
    // many runs of one long address share one copy of it.
    RtfRun(std::u16string text, bool bold, bool italic, bool underline, bool strike, int32_t size,
           std::optional<RtfColor> color, std::shared_ptr<const void> linkOwner, std::u16string_view link)
        : text(std::move(text)), bold(bold), italic(italic), underline(underline), strike(strike), size(size),
          color(color), linkOwner(std::move(linkOwner)), link(link) {}

    const std::u16string& Text() const noexcept { return text; }
    bool Bold() const noexcept { return bold; }
    bool Italic() const noexcept { return italic; }
    bool Underline() const noexcept { return underline; }
    bool Strike() const noexcept { return strike; }
    int32_t Size() const noexcept { return size; }
    const std::optional<RtfColor>& Color() const noexcept { return color; }
    // Valid while this run or a copy of it lives.
    const std::optional<std::u16string_view>& Link() const noexcept { return link; }

    // Copies with one member replaced; the run itself never changes.
    RtfRun WithText(std::u16string value) const;
    RtfRun WithBold(bool value) const;
    RtfRun WithItalic(bool value) const;
    RtfRun WithUnderline(bool value) const;
    RtfRun WithStrike(bool value) const;
    RtfRun WithSize(int32_t value) const;
    RtfRun WithColor(std::optional<RtfColor> value) const;
    RtfRun WithLink(std::optional<std::u16string> value) const;

    friend bool operator==(const RtfRun& a, const RtfRun& b) noexcept {
        return a.text == b.text && a.bold == b.bold && a.italic == b.italic && a.underline == b.underline &&
               a.strike == b.strike && a.size == b.size && a.color == b.color && a.link == b.link;
    }

private:
    std::u16string text;
    bool bold;
    bool italic;
    bool underline;
    bool strike;
    int32_t size;
    std::optional<RtfColor> color;
    std::shared_ptr<const void> linkOwner;
    std::optional<std::u16string_view> link;
};

class RtfParagraph {
public:
    // No runs is an empty line.
    RtfParagraph(RtfAlignment alignment, std::vector<RtfRun> runs)
        : alignment(alignment), runs(std::move(runs)) {}

    RtfAlignment Alignment() const noexcept { return alignment; }
    const std::vector<RtfRun>& Runs() const noexcept { return runs; }

    friend bool operator==(const RtfParagraph&, const RtfParagraph&) = default;

private:
    RtfAlignment alignment;
    std::vector<RtfRun> runs;
};

class RtfDocument {
public:
    RtfDocument() = default;
    explicit RtfDocument(std::vector<RtfParagraph> paragraphs) : paragraphs(std::move(paragraphs)) {}

    const std::vector<RtfParagraph>& Paragraphs() const noexcept { return paragraphs; }

    // Every paragraph's text, one LF between paragraphs and none after the last.
    std::u16string PlainText() const;

    friend bool operator==(const RtfDocument&, const RtfDocument&) = default;

private:
    std::vector<RtfParagraph> paragraphs;
};

} // namespace Tessarine
