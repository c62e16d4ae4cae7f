/*
 * Builds README runs and documents: a run built here with a link keeps its characters in a shared
 * string that the run and its copies own together. The With methods copy a whole run and change
 * one member; PlainText joins the paragraphs' text.
 */
#include "core/RtfDocument.h"

namespace Tessarine {

namespace {

// No link gives a null owner, which callers read as no link.
std::shared_ptr<const std::u16string> Owned(std::optional<std::u16string> link) {
    return link ? std::make_shared<const std::u16string>(std::move(*link)) : nullptr;
}

} // namespace

RtfRun::RtfRun(std::u16string text, bool bold, bool italic, bool underline, bool strike, int32_t size,
               std::optional<RtfColor> color, std::optional<std::u16string> link)
    : text(std::move(text)), bold(bold), italic(italic), underline(underline), strike(strike), size(size),
      color(color) {
    if (auto owned = Owned(std::move(link))) {
        // Moving the shared pointer afterwards leaves the string in place, so this view stays
        // valid.
        this->link = std::u16string_view(*owned);
        linkOwner = std::move(owned);
    }
}

RtfRun RtfRun::WithText(std::u16string value) const {
    // The copy shares linkOwner, so its link view outlives this run.
    RtfRun copy = *this;
    copy.text = std::move(value);
    return copy;
}

RtfRun RtfRun::WithBold(bool value) const {
    RtfRun copy = *this;
    copy.bold = value;
    return copy;
}

RtfRun RtfRun::WithItalic(bool value) const {
    RtfRun copy = *this;
    copy.italic = value;
    return copy;
}

RtfRun RtfRun::WithUnderline(bool value) const {
    RtfRun copy = *this;
    copy.underline = value;
    return copy;
}

RtfRun RtfRun::WithStrike(bool value) const {
    RtfRun copy = *this;
    copy.strike = value;
    return copy;
}

RtfRun RtfRun::WithSize(int32_t value) const {
    RtfRun copy = *this;
    copy.size = value;
    return copy;
}

RtfRun RtfRun::WithColor(std::optional<RtfColor> value) const {
    RtfRun copy = *this;
    copy.color = value;
    return copy;
}

RtfRun RtfRun::WithLink(std::optional<std::u16string> value) const {
    RtfRun copy = *this;
    // An empty value clears both view and owner, dropping the copy's share of the old link.
    auto owned = Owned(std::move(value));
    copy.link = owned ? std::optional<std::u16string_view>(*owned) : std::nullopt;
    copy.linkOwner = std::move(owned);
    return copy;
}

std::u16string RtfDocument::PlainText() const {
    std::u16string text;
    // Paragraphs "a", an empty one and "b" give "a\n\nb".
    for (size_t i = 0; i < paragraphs.size(); ++i) {
        if (i > 0) {
            text += u'\n';
        }
        for (const RtfRun& run : paragraphs[i].Runs()) {
            text += run.Text();
        }
    }
    return text;
}

} // namespace Tessarine
