// Any bytes must read without a crash, and the writer and the reader must agree on whatever the
// reader keeps: once a document has been through them, a second pass changes nothing.

#include "core/Rtf.h"

#include <cstdint>
#include <cstdlib>

using namespace Tessarine;

namespace {

RtfDocument ReadBack(const RtfDocument& document) {
    return Rtf::Parse(Rtf::Write(document));
}

bool HasText(const RtfDocument& document) {
    for (const RtfParagraph& paragraph : document.Paragraphs()) {
        for (const RtfRun& run : paragraph.Runs()) {
            if (!run.Text().empty()) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const RtfDocument read = Rtf::Parse(std::span(data, size));
    // What the reader keeps, the writer writes so that it reads back whole; a README without text,
    // however many empty lines it has, is written as nothing.
    const RtfDocument once = ReadBack(read);
    if (ReadBack(once) != (HasText(once) ? once : RtfDocument())) {
        std::abort();
    }
    return 0;
}
