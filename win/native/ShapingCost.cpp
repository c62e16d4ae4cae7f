/*
 * Weighs text for the layout engine and marks what to hide from it. A bitset of the box font's
 * glyphs is read once from its cmap table. Characters outside it are checked against the system's
 * fonts within a per-object budget, and the answers are cached for every thread. Script and
 * direction are tracked across a stretch, and each change is charged as a turn. Next hands
 * non-trivial characters to Weigh, which uses InFont, ScriptHasFonts, InSomeFont and Turns. The
 * static HiddenStretches separately walks grapheme clusters to find the code units to show as
 * Hidden.
 */
#include "win/native/ShapingCost.h"

#include "win/native/Controls.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QRawFont>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Tessarine::Win::Native {
namespace {

// The highest Unicode code point. It sizes every bitset here at (0x10FFFF + 1) / 64 = 17408 words,
// one bit per code point.
constexpr char32_t LastCodePoint = 0x10FFFF;

// Big-endian fields of a font table, each read only where the table holds it.
class TableReader {
public:
    explicit TableReader(const QByteArray& table) : table(table) {}
    std::optional<uint32_t> At(qsizetype offset, int bytes) const {
        // Rejects reads that would run past the end. For a 10-byte table, U32 at offset 7 fails
        // because 7 > 10 - 4.
        if (offset < 0 || offset > table.size() - bytes) {
            return std::nullopt;
        }
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            // Assembles the value big-endian: bytes 0x01 0x02 give 0x0102.
            value = (value << 8) | uint8_t(table[offset + i]);
        }
        return value;
    }
    std::optional<uint32_t> U16(qsizetype offset) const { return At(offset, 2); }
    std::optional<uint32_t> U32(qsizetype offset) const { return At(offset, 4); }

private:
    // Held by reference, so the table must outlive the reader; Read's temporary reader ends before
    // the constructor's local table does.
    const QByteArray& table;
};

// The characters the box's font has a glyph for, read once from its character map (the OpenType
// "cmap" table: a segment map of the BMP, format 4, or groups over every plane, format 12), so that
// asking costs a bit test on any thread rather than a question to a font engine of one thread.
class Coverage {
public:
    Coverage() : bits((LastCodePoint + 1) / 64, 0) {
        const QByteArray table = QRawFont::fromFont(Controls::ControlFont()).fontTable("cmap");
        // Bits set by a Read that fails partway stay set alongside the Latin-1 fallback.
        if (!Read(TableReader(table))) {
            // A font whose map cannot be read is taken to have ASCII and Latin-1 only.
            for (char32_t c = 0x20; c < 0x100; ++c) {
                Set(c);
            }
        }
    }

    // The range check keeps the vector index in bounds for values past the last code point.
    bool Has(char32_t c) const { return c <= LastCodePoint && (bits[c / 64] >> (c % 64)) & 1; }

private:
    void Set(char32_t c) { bits[c / 64] |= uint64_t(1) << (c % 64); }

    bool Read(const TableReader& cmap) {
        // The cmap header is a version then the count of encoding records, so the count is at byte
        // 2.
        const std::optional<uint32_t> count = cmap.U16(2);
        if (!count) {
            return false;
        }
        // The Unicode maps: a full one (format 12) where there is one, else a BMP one (format 4).
        std::optional<uint32_t> full;
        std::optional<uint32_t> bmp;
        for (uint32_t i = 0; i < *count; ++i) {
            // Records start after the 4-byte header and take 8 bytes each: platform, encoding,
            // subtable offset. Record 2 is at 4 + 16 = 20.
            const qsizetype record = 4 + qsizetype(i) * 8;
            const auto platform = cmap.U16(record);
            const auto encoding = cmap.U16(record + 2);
            const auto offset = cmap.U32(record + 4);
            if (!platform || !encoding || !offset) {
                return false;
            }
            // Platform 0 is Unicode; platform 3 with encoding 1 is Unicode BMP and with encoding
            // 10 is full Unicode.
            const bool unicode = *platform == 0 || (*platform == 3 && (*encoding == 1 || *encoding == 10));
            // An unreadable format stays empty and matches neither 12u nor 4u, so that record is
            // skipped.
            const auto format = cmap.U16(qsizetype(*offset));
            if (unicode && format == 12u) {
                full = *offset;
            } else if (unicode && format == 4u) {
                bmp = *offset;
            }
        }
        // A format 12 map wins; the format 4 map is read only when there is no format 12 one.
        return full ? ReadGroups(cmap, *full) : bmp && ReadSegments(cmap, *bmp);
    }

    bool ReadGroups(const TableReader& cmap, qsizetype at) {
        // The format 12 header ends with the group count at byte 12. Groups follow at 16, 12 bytes
        // each: first code point, last code point, first glyph.
        const auto groups = cmap.U32(at + 12);
        if (!groups) {
            return false;
        }
        for (uint32_t i = 0; i < *groups; ++i) {
            const qsizetype group = at + 16 + qsizetype(i) * 12;
            const auto first = cmap.U32(group);
            const auto last = cmap.U32(group + 4);
            const auto glyph = cmap.U32(group + 8);
            if (!first || !last || !glyph) {
                return false;
            }
            // The 64-bit counter cannot wrap when last is 0xFFFFFFFF, and the clamp stops at the
            // last code point.
            for (uint64_t c = *first; c <= std::min<uint64_t>(*last, LastCodePoint); ++c) {
                // Glyph 0 means no glyph. A group from U+0020 starting at glyph 0 leaves U+0020
                // unset but sets U+0021, which gets glyph 1.
                if (*glyph + (c - *first) != 0) {
                    Set(char32_t(c));
                }
            }
        }
        return true;
    }

    bool ReadSegments(const TableReader& cmap, qsizetype at) {
        // Format 4 stores twice the segment count at byte 6, which is also each array's byte
        // length.
        const auto doubled = cmap.U16(at + 6);
        if (!doubled) {
            return false;
        }
        const qsizetype ends = at + 14;
        // The 14-byte header precedes the end codes, and 2 more bytes of padding precede the start
        // codes. With doubled = 4, the arrays start at at+14, at+20, at+24 and at+28.
        const qsizetype starts = ends + *doubled + 2;
        const qsizetype deltas = starts + *doubled;
        const qsizetype ranges = deltas + *doubled;
        // Steps by 2 because segment is a byte offset into each 16-bit array.
        for (qsizetype segment = 0; segment < *doubled; segment += 2) {
            const auto last = cmap.U16(ends + segment);
            const auto first = cmap.U16(starts + segment);
            const auto delta = cmap.U16(deltas + segment);
            const auto range = cmap.U16(ranges + segment);
            if (!last || !first || !delta || !range) {
                return false;
            }
            // U+FFFF is never set; it is the code the closing segment of a format 4 map covers.
            for (uint32_t c = *first; c <= *last && c != 0xFFFF; ++c) {
                uint32_t glyph = 0;
                if (*range == 0) {
                    // The delta is added modulo 65536: c = 0x41 with delta 0xFFE3 gives glyph
                    // 0x24.
                    glyph = (c + *delta) & 0xFFFF;
                } else {
                    // A range offset counts from its own slot, so the glyph index lies range bytes
                    // past it, plus 2 bytes for each code point after the segment's first.
                    const auto index = cmap.U16(ranges + segment + *range + 2 * qsizetype(c - *first));
                    if (!index) {
                        return false;
                    }
                    glyph = *index == 0 ? 0 : (*index + *delta) & 0xFFFF;
                }
                if (glyph != 0) {
                    Set(c);
                }
            }
        }
        return true;
    }

    std::vector<uint64_t> bits;
};

bool IsMark(QChar::Category category) {
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

bool IsVariationSelector(char32_t c) {
    return (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// Characters the engine does not look for in other fonts when the box's font lacks them: they
// draw nothing.
bool DrawsNothing(char32_t c, QChar::Category category) {
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
           IsVariationSelector(c);
}

char32_t CodePointAt(QStringView text, qsizetype at, int* units) {
    if (text[at].isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(text[at], text[at + 1]);
    }
    *units = 1;
    return text[at].unicode();
}

} // namespace

bool ShapingCost::InFont(char32_t c) {
    // Built on the first call; the static's initialisation is thread-safe, and afterwards it is
    // only read.
    static const Coverage coverage;
    return coverage.Has(c);
}

namespace {

// Whether some font of the system says it is made for the script, so that the engine looks in such
// fonts first for a character of it.
bool ScriptHasFonts(QChar::Script script) {
    using Ws = QFontDatabase::WritingSystem;
    // Han has four entries, so fonts for any one of those writing systems serve it.
    static constexpr std::pair<QChar::Script, Ws> Systems[] = {
        {QChar::Script_Latin, Ws::Latin},
        {QChar::Script_Greek, Ws::Greek},
        {QChar::Script_Cyrillic, Ws::Cyrillic},
        {QChar::Script_Armenian, Ws::Armenian},
        {QChar::Script_Hebrew, Ws::Hebrew},
        {QChar::Script_Arabic, Ws::Arabic},
        {QChar::Script_Syriac, Ws::Syriac},
        {QChar::Script_Thaana, Ws::Thaana},
        {QChar::Script_Devanagari, Ws::Devanagari},
        {QChar::Script_Bengali, Ws::Bengali},
        {QChar::Script_Gurmukhi, Ws::Gurmukhi},
        {QChar::Script_Gujarati, Ws::Gujarati},
        {QChar::Script_Oriya, Ws::Oriya},
        {QChar::Script_Tamil, Ws::Tamil},
        {QChar::Script_Telugu, Ws::Telugu},
        {QChar::Script_Kannada, Ws::Kannada},
        {QChar::Script_Malayalam, Ws::Malayalam},
        {QChar::Script_Sinhala, Ws::Sinhala},
        {QChar::Script_Thai, Ws::Thai},
        {QChar::Script_Lao, Ws::Lao},
        {QChar::Script_Tibetan, Ws::Tibetan},
        {QChar::Script_Myanmar, Ws::Myanmar},
        {QChar::Script_Georgian, Ws::Georgian},
        {QChar::Script_Khmer, Ws::Khmer},
        {QChar::Script_Han, Ws::SimplifiedChinese},
        {QChar::Script_Han, Ws::TraditionalChinese},
        {QChar::Script_Han, Ws::Japanese},
        {QChar::Script_Han, Ws::Korean},
        {QChar::Script_Hiragana, Ws::Japanese},
        {QChar::Script_Katakana, Ws::Japanese},
        {QChar::Script_Hangul, Ws::Korean},
        {QChar::Script_Ogham, Ws::Ogham},
        {QChar::Script_Runic, Ws::Runic},
        {QChar::Script_Nko, Ws::Nko},
    };
    // Queried once per process. Scripts missing from the list never count as served, so their
    // missing characters weigh MissingWeight.
    static const std::array<bool, QFontDatabase::WritingSystemsCount> served = [] {
        std::array<bool, QFontDatabase::WritingSystemsCount> made{};
        for (size_t ws = 0; ws < made.size(); ++ws) {
            made[ws] = !QFontDatabase::families(Ws(ws)).isEmpty();
        }
        return made;
    }();
    return std::any_of(std::begin(Systems), std::end(Systems), [&](const std::pair<QChar::Script, Ws>& system) {
        return system.first == script && served[size_t(system.second)];
    });
}

} // namespace

bool ShapingCost::InSomeFont(char32_t c) {
    // Two bits a character, set once from any thread: whether the fonts were asked, and their answer.
    static std::array<std::atomic<uint64_t>, (LastCodePoint + 1) / 64> asked{};
    static std::array<std::atomic<uint64_t>, (LastCodePoint + 1) / 64> found{};
    if (c > LastCodePoint) {
        return false;
    }
    const uint64_t bit = uint64_t(1) << (c % 64);
    // The acquire pairs with the release below. found is set before asked, so a reader who sees
    // asked also sees the answer. Two threads may ask about the same character; both set the same
    // bits.
    if ((asked[c / 64].load(std::memory_order_acquire) & bit) != 0) {
        return (found[c / 64].load(std::memory_order_relaxed) & bit) != 0;
    }
    // asks belongs to this object. Once it is spent, an unasked character counts as absent, so a
    // served script still costs MissingWeight.
    if (asks == 0) {
        return false;
    }
    --asks;
    const bool has = QFontMetricsF(Controls::ControlFont()).inFontUcs4(uint(c));
    if (has) {
        found[c / 64].fetch_or(bit, std::memory_order_relaxed);
    }
    asked[c / 64].fetch_or(bit, std::memory_order_release);
    return has;
}

bool ShapingCost::Turns(QChar::Script next, Flow nextFlow) {
    bool turned = false;
    // Characters common to all scripts and marks take the script of the text around them.
    if (next > QChar::Script_Common) {
        // Only real scripts rank above Common, so Unknown, Inherited and Common neither turn nor
        // replace the script. "a b" stays Latin without a turn, while Latin then Greek turns. The
        // first real script only sets the script.
        turned = script > QChar::Script_Common && next != script;
        script = next;
    }
    if (nextFlow != Flow::None) {
        // Characters without a strong direction leave the flow as it was.
        turned = turned || (flow != Flow::None && nextFlow != flow);
        flow = nextFlow;
    }
    return turned;
}

int ShapingCost::Weigh(char32_t c) {
    if (c < 0x80) {
        // Every font has ASCII, which is of one script and direction but for the digits.
        if (c == u'\t' || c == u'\v') {
            // Tab and vertical tab always start a run of their own.
            return TurnWeight;
        }
        // OR with 0x20 folds upper case to lower: 'A' (0x41) becomes 0x61.
        const bool letter = (c | 0x20) >= u'a' && (c | 0x20) <= u'z';
        const bool digit = c >= u'0' && c <= u'9';
        if (letter) {
            rightToLeft = false;
        }
        // Digits after right-to-left text form a Number run. Hebrew followed by "12" moves from
        // Right to Number and turns.
        const Flow nextFlow = letter ? Flow::Left : digit && rightToLeft ? Flow::Number : Flow::None;
        return Turns(letter ? QChar::Script_Latin : QChar::Script_Common, nextFlow) ? TurnWeight : 0;
    }
    const QChar::Category category = QChar::category(c);
    int weight = 0;
    // Characters that draw nothing cost no font search.
    if (!DrawsNothing(c, category) && !InFont(c)) {
        weight = ScriptHasFonts(QChar::script(c)) && InSomeFont(c) ? FallbackWeight : MissingWeight;
    }
    Flow nextFlow = Flow::None;
    switch (QChar::direction(c)) {
    case QChar::DirL:
        nextFlow = Flow::Left;
        rightToLeft = false;
        break;
    case QChar::DirR:
    case QChar::DirAL:
        nextFlow = Flow::Right;
        rightToLeft = true;
        break;
    case QChar::DirAN:
        nextFlow = Flow::Number;
        break;
    case QChar::DirEN:
        nextFlow = rightToLeft ? Flow::Number : Flow::None;
        break;
    case QChar::DirLRE:
    case QChar::DirRLE:
    case QChar::DirLRO:
    case QChar::DirRLO:
    case QChar::DirPDF:
    case QChar::DirLRI:
    case QChar::DirRLI:
    case QChar::DirFSI:
    case QChar::DirPDI:
        // Embeddings, overrides and isolates cost a turn every time and leave script and flow
        // untouched.
        return weight + TurnWeight;
    default:
        break;
    }
    // Marks take Inherited so they keep the script of the letter they sit on.
    const QChar::Script nextScript = IsMark(category) ? QChar::Script_Inherited : QChar::script(c);
    return weight + (Turns(nextScript, nextFlow) ? TurnWeight : 0);
}

std::vector<ShapingCost::Stretch> ShapingCost::HiddenStretches(QStringView before, QStringView text) {
    std::vector<Stretch> hidden;
    // Below the first combining mark no cluster is longer than CR LF.
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x300; })) {
        return hidden;
    }
    // A window that begins inside a character begins after it.
    if (!before.isEmpty() && before.front().isLowSurrogate()) {
        before = before.sliced(1);
    }
    const QString window = before.toString() + text.toString();
    // Positions from offset on belong to text, and the stretches are given relative to it.
    const qsizetype offset = before.size();
    QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, window);
    qsizetype clusterStart = 0;
    // The finder returns -1 once no boundary is left, which stops the advance below.
    qsizetype clusterEnd = clusters.toNextBoundary();
    // Just after the last character marks sit on, as far as the window tells.
    qsizetype baseEnd = 0;
    for (qsizetype at = 0; at < window.size();) {
        while (clusterEnd >= 0 && at >= clusterEnd) {
            clusterStart = clusterEnd;
            clusterEnd = clusters.toNextBoundary();
        }
        int units = 1;
        const char32_t c = CodePointAt(window, at, &units);
        const QChar::Category category = QChar::category(c);
        const bool mark = IsMark(category);
        // With no before text, 'a' followed by 40 U+0301 gives cluster start 0 and baseEnd 1. The
        // unit at 32 is the first to meet the reach, so the units from 32 to 40 become one stretch
        // {32, 9}.
        if (at >= offset && (at - clusterStart >= ClusterReach || (mark && at - baseEnd >= ClusterReach))) {
            const int from = int(at - offset);
            // Adjacent hidden units merge into the previous stretch rather than adding one.
            if (!hidden.empty() && hidden.back().Start + hidden.back().Length == from) {
                hidden.back().Length += units;
            } else {
                hidden.push_back({from, units});
            }
        }
        at += units;
        // Format characters such as joiners do not move baseEnd, so marks after them still count
        // from the letter before.
        if (!mark && category != QChar::Other_Format) {
            baseEnd = at;
        }
    }
    return hidden;
}

} // namespace Tessarine::Win::Native
