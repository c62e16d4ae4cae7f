#pragma once
// Writes README bytes as they are given, paragraph by paragraph and run by run, in the dialect of
// Rtf::Write, and stops writing once they pass a limit: a README that cannot fit on its disk costs
// no more work or memory than what would fit, however long it would have grown.

#include "core/RtfDocument.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Tessarine {

struct RtfWritten {
    // The README, byte for byte what Rtf::Write gives for the same paragraphs; empty when no run had
    // text, or when writing stopped.
    std::vector<uint8_t> Bytes;
    // Set when writing stopped past the limit: the README would have been longer than this.
    std::optional<uint64_t> LongerThan;
};

class RtfWriter {
public:
    explicit RtfWriter(size_t limit = std::numeric_limits<size_t>::max());

    // A paragraph is started, given its runs in order and ended, one after the other.
    void StartParagraph(RtfAlignment alignment);
    // A run with empty text is not written, but its colour takes its place in the colour table.
    void AddRun(const RtfRun& run);
    void EndParagraph();

    // Past the limit with text given: nothing given from now on changes the result.
    bool Stopped() const noexcept { return stopped && hasText; }

    RtfWritten Finish();

private:
    // The bytes written so far with the colour table they will be given.
    size_t Size() const noexcept;
    // True once the bytes have passed the limit, from then on writing nothing.
    bool Full();
    // A run's text and a link's address, written a stretch at a time up to the limit.
    void WriteEscaped(std::u16string_view text);
    void WriteLink(std::u16string_view link);
    size_t ColorNumber(RtfColor color);

    size_t limit;
    // The header and the paragraphs; the colour table goes in after the header once all is given.
    std::vector<uint8_t> rtf;
    std::vector<uint8_t> colorEntries;
    std::unordered_map<uint32_t, size_t> colorNumbers;
    bool hasText = false;
    bool stopped = false;
    // How long the bytes were when writing stopped.
    size_t stoppedAt = 0;
};

} // namespace Tessarine
