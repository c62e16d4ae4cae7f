#pragma once
// Short builders for README documents in tests: plain runs at the default size, and paragraphs by
// their alignment.

#include "core/RtfDocument.h"

#include <string>
#include <utility>
#include <vector>

namespace Tessarine::Testing {

inline RtfRun Text(std::u16string text) {
    return RtfRun(std::move(text), false, false, false, false, 24, {}, {});
}

inline RtfParagraph Left(std::vector<RtfRun> runs) {
    return RtfParagraph(RtfAlignment::Left, std::move(runs));
}
inline RtfParagraph Centre(std::vector<RtfRun> runs) {
    return RtfParagraph(RtfAlignment::Center, std::move(runs));
}
inline RtfParagraph Right(std::vector<RtfRun> runs) {
    return RtfParagraph(RtfAlignment::Right, std::move(runs));
}

} // namespace Tessarine::Testing
