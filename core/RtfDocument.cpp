#include "core/RtfDocument.h"

namespace Tessarine {

RtfRun RtfRun::WithText(std::u16string value) const {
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
    copy.link = std::move(value);
    return copy;
}

std::u16string RtfDocument::PlainText() const {
    std::u16string text;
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
