#include "core/Rtf.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace Tessarine {

namespace {

// Letters and digits past these counts are read as text, so a hostile word costs nothing extra.
constexpr size_t MaxWordLetters = 32;
constexpr size_t MaxParameterDigits = 10;
// A field instruction longer than this is cut; no real HYPERLINK needs more.
constexpr size_t MaxInstructionUnits = 4096;
constexpr int64_t MaxFallbackCount = 1000;
constexpr int64_t DefaultSize = 24;
constexpr int64_t MinSize = 2;
constexpr int64_t MaxSize = 400;
constexpr int64_t MaxColorIndex = 2147483647;
constexpr char16_t ReplacementCharacter = 0xFFFD;

// Windows-1252 as the WHATWG Encoding Standard indexes it: 0x80-0x9F differ from Latin-1, and the five
// positions Windows leaves unassigned stand for the C1 control of the same value.
constexpr std::array<char16_t, 32> Windows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char16_t FromWindows1252(uint8_t byte) {
    return byte >= 0x80 && byte <= 0x9F ? Windows1252High[byte - 0x80] : char16_t{byte};
}

enum class Destination : uint8_t { Text, Skipped, ColorTable, Instruction };

enum class Word : uint8_t {
    Unknown,
    Uc,
    U,
    Par,
    Symbol,
    SkippedDestination,
    ColorTable,
    FieldInstruction,
    Red,
    Green,
    Blue,
    Bold,
    Italic,
    Underline,
    Strike,
    UnderlineNone,
    Plain,
    FontSize,
    ColorIndex,
    AlignLeft,
    AlignCenter,
    AlignRight,
    Field,
    FieldResult,
    Bin,
};

struct WordInfo {
    Word word = Word::Unknown;
    char16_t symbol = 0;
};

// Compared exactly, case included: "\PAR" is not "\par".
const std::unordered_map<std::string_view, WordInfo>& Words() {
    static const std::unordered_map<std::string_view, WordInfo> words = [] {
        std::unordered_map<std::string_view, WordInfo> table = {
            {"uc", {Word::Uc}},
            {"u", {Word::U}},
            {"par", {Word::Par}},
            {"colortbl", {Word::ColorTable}},
            {"fldinst", {Word::FieldInstruction}},
            {"red", {Word::Red}},
            {"green", {Word::Green}},
            {"blue", {Word::Blue}},
            {"b", {Word::Bold}},
            {"i", {Word::Italic}},
            {"ul", {Word::Underline}},
            {"strike", {Word::Strike}},
            {"ulnone", {Word::UnderlineNone}},
            {"plain", {Word::Plain}},
            {"fs", {Word::FontSize}},
            {"cf", {Word::ColorIndex}},
            {"ql", {Word::AlignLeft}},
            {"qj", {Word::AlignLeft}},
            {"pard", {Word::AlignLeft}},
            {"qc", {Word::AlignCenter}},
            {"qr", {Word::AlignRight}},
            {"field", {Word::Field}},
            {"fldrslt", {Word::FieldResult}},
            {"bin", {Word::Bin}},
            {"line", {Word::Symbol, u'\n'}},
            {"tab", {Word::Symbol, u'\t'}},
            {"emdash", {Word::Symbol, 0x2014}},
            {"endash", {Word::Symbol, 0x2013}},
            {"bullet", {Word::Symbol, 0x2022}},
            {"lquote", {Word::Symbol, 0x2018}},
            {"rquote", {Word::Symbol, 0x2019}},
            {"ldblquote", {Word::Symbol, 0x201C}},
            {"rdblquote", {Word::Symbol, 0x201D}},
        };
        // Groups whose text is never part of the README.
        for (const std::string_view name :
             {"fonttbl",           "stylesheet", "info",       "pict",     "object",  "header",
              "headerl",           "headerr",    "headerf",    "footer",   "footerl", "footerr",
              "footerf",           "footnote",   "annotation", "filetbl",  "revtbl",  "listtable",
              "listoverridetable", "themedata",  "datastore",  "generator"}) {
            table.emplace(name, WordInfo{Word::SkippedDestination});
        }
        return table;
    }();
    return words;
}

bool IsLetter(uint8_t byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

bool IsDigit(uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

int HexValue(uint8_t byte) {
    if (IsDigit(byte)) {
        return byte - '0';
    }
    if (byte >= 'a' && byte <= 'f') {
        return byte - 'a' + 10;
    }
    if (byte >= 'A' && byte <= 'F') {
        return byte - 'A' + 10;
    }
    return -1;
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// White space as regular expressions usually define \s over UTF-16: the ASCII spaces, NEL and the
// Unicode separators.
bool IsRegexSpace(char16_t unit) {
    return (unit >= 0x09 && unit <= 0x0D) || unit == 0x20 || unit == 0x85 || unit == 0xA0 || unit == 0x1680 ||
           (unit >= 0x2000 && unit <= 0x200A) || unit == 0x2028 || unit == 0x2029 || unit == 0x202F ||
           unit == 0x205F || unit == 0x3000;
}

// Case-insensitive match of "HYPERLINK", with the Kelvin sign folding to K as in Unicode case folding.
bool IsHyperlinkWordAt(std::u16string_view text, size_t at) {
    constexpr std::string_view word = "hyperlink";
    if (text.size() - at < word.size()) {
        return false;
    }
    for (size_t i = 0; i < word.size(); ++i) {
        char16_t unit = text[at + i];
        if (unit >= u'A' && unit <= u'Z') {
            unit = static_cast<char16_t>(unit - u'A' + u'a');
        } else if (unit == 0x212A) {
            unit = u'k';
        }
        if (unit != static_cast<char16_t>(word[i])) {
            return false;
        }
    }
    return true;
}

// A field's instruction, read unit by unit. The units already written never move, so the links
// found in it can point into them: when the buffer must grow, later units go to a larger copy and
// the links found so far keep the old one alive.
class Instruction {
public:
    std::u16string_view Units() const {
        return buffer ? std::u16string_view(buffer->data(), buffer->size()) : std::u16string_view();
    }
    std::shared_ptr<const std::vector<char16_t>> Buffer() const { return buffer; }

    // Units past MaxInstructionUnits are dropped.
    void Append(char16_t unit) {
        const size_t size = buffer ? buffer->size() : 0;
        if (size >= MaxInstructionUnits) {
            return;
        }
        if (!buffer || size == buffer->capacity()) {
            auto larger = std::make_shared<std::vector<char16_t>>();
            larger->reserve(std::min(std::max<size_t>(64, size * 2), MaxInstructionUnits));
            if (buffer) {
                larger->assign(buffer->begin(), buffer->end());
            }
            buffer = std::move(larger);
        }
        buffer->push_back(unit);
    }

private:
    std::shared_ptr<std::vector<char16_t>> buffer;
};

// The first match of HYPERLINK\s+(?:"[^"]*"|\S+) in an instruction that only ever grows. Each look
// reads only the units added since the one before, so a flood of closing instruction groups costs
// no more than the instruction's length: the leftmost match, once there, stays the leftmost
// whatever follows, and only its target can still change (an unquoted one grows until white space
// ends it, a leading quote waits for the closing one).
class HyperlinkSearch {
public:
    struct Target {
        size_t offset;
        size_t length;
    };

    // The safe address that the instruction so far names, or none.
    std::optional<Target> Look(std::u16string_view units) {
        const size_t size = units.size();
        while (!found) {
            if (size - at < HyperlinkWord.size()) {
                return std::nullopt;
            }
            if (!IsHyperlinkWordAt(units, at)) {
                ++at;
                continue;
            }
            const size_t wordEnd = at + HyperlinkWord.size();
            spaceEnd = std::max(spaceEnd, wordEnd);
            while (spaceEnd < size && IsRegexSpace(units[spaceEnd])) {
                ++spaceEnd;
            }
            if (spaceEnd == size) {
                return std::nullopt; // the space, or what follows it, is yet to come
            }
            if (spaceEnd == wordEnd) {
                ++at; // the word runs on into other letters
                continue;
            }
            found = true;
            start = spaceEnd;
            end = start + 1;
        }
        if (units[start] == u'"') {
            // Until its closing quote comes, the target is the quote and what follows, never safe.
            while (end < size && units[end] != u'"') {
                ++end;
            }
            if (end == size) {
                return std::nullopt;
            }
            if (!quotedSafe) {
                quotedSafe = Rtf::IsSafeLink(units.substr(start + 1, end - start - 1));
            }
            return *quotedSafe ? std::optional<Target>(Target{start + 1, end - start - 1}) : std::nullopt;
        }
        while (end < size && !IsRegexSpace(units[end])) {
            unsafeUnit = unsafeUnit || !Rtf::IsSafeLinkUnit(units[end]);
            ++end;
        }
        // The scheme lies within the first eight units; every unit after it has been tested.
        const std::u16string_view target = units.substr(start, end - start);
        if (unsafeUnit || !Rtf::IsSafeLink(target.substr(0, 8))) {
            return std::nullopt;
        }
        return Target{start, end - start};
    }

private:
    static constexpr std::string_view HyperlinkWord = "hyperlink";

    // Where the word may still start; the white space after it read up to spaceEnd.
    size_t at = 0;
    size_t spaceEnd = 0;
    bool found = false;
    // The target from start: up to end, the units read so far.
    size_t start = 0;
    size_t end = 0;
    bool unsafeUnit = false;
    std::optional<bool> quotedSafe;
};

struct Field {
    Instruction instruction;
    HyperlinkSearch search;
    // Into the reader's links; -1 for none.
    int32_t link = -1;
    // The instruction only grows, so an unchanged length means an unchanged link; this keeps a flood
    // of closing instruction groups from looking again at the same text.
    size_t resolvedLength = SIZE_MAX;
};

// One address found in a field's instruction, kept where it was found: the runs under it share
// those units however many they are, and an address that grows at each close is never copied.
// Two links with the same field, offset and length have the same text; links of different fields
// are compared by their text once each, through the reader's table of the addresses met.
struct Link {
    std::shared_ptr<const std::vector<char16_t>> buffer;
    std::u16string_view text;
    int32_t field;
    size_t offset;
    // The first link seen with the same text; -1 until the reader has looked it up.
    int32_t same = -1;
};

struct Group {
    int32_t field = -1;
    int32_t resultField = -1;
    int32_t colorIndex = 0;
    int16_t uc = 1;
    int16_t size = DefaultSize;
    Destination destination = Destination::Text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    bool holdsInstruction = false;

    friend bool operator==(const Group&, const Group&) = default;
};

// Saved groups with equal neighbours stored once and counted: nesting rarely changes the state at
// every level, so a file of nothing but "{" costs a few bytes instead of a group per byte.
class GroupStack {
public:
    bool Empty() const { return levels.empty(); }

    void Push(const Group& group) {
        if (!levels.empty() && levels.back().group == group) {
            ++levels.back().count;
        } else {
            levels.push_back({group, 1});
        }
    }

    Group Pop() {
        const Group group = levels.back().group;
        if (--levels.back().count == 0) {
            levels.pop_back();
        }
        return group;
    }

private:
    struct Level {
        Group group;
        uint64_t count;
    };
    std::vector<Level> levels;
};

struct Style {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int32_t size = DefaultSize;
    std::optional<RtfColor> color;
    // Into the reader's links; -1 for none.
    int32_t link = -1;
};

struct Run {
    std::u16string text;
    Style style;
};

RtfRun ToRtfRun(std::u16string text, const Style& style, const std::vector<Link>& links) {
    if (style.link < 0) {
        return RtfRun(std::move(text), style.bold, style.italic, style.underline, style.strike, style.size,
                      style.color, std::nullopt);
    }
    const Link& link = links[static_cast<size_t>(style.link)];
    return RtfRun(std::move(text), style.bold, style.italic, style.underline, style.strike, style.size, style.color,
                  link.buffer, link.text);
}

// Unpaired surrogates become U+FFFD; a pair split between two runs goes whole to the first.
std::vector<RtfRun> FinishRuns(std::vector<Run>& runs, const std::vector<Link>& links) {
    std::vector<RtfRun> finished;
    finished.reserve(runs.size());
    const bool anySurrogate = std::any_of(runs.begin(), runs.end(), [](const Run& run) {
        return std::any_of(run.text.begin(), run.text.end(),
                           [](char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; });
    });
    if (!anySurrogate) {
        for (Run& run : runs) {
            finished.push_back(ToRtfRun(std::move(run.text), run.style, links));
        }
        return finished;
    }

    std::u16string text;
    std::vector<size_t> ends;
    for (const Run& run : runs) {
        text += run.text;
        ends.push_back(text.size());
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            ++i;
        } else if (IsHighSurrogate(text[i]) || IsLowSurrogate(text[i])) {
            text[i] = ReplacementCharacter;
        }
    }
    size_t start = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        size_t end = ends[r];
        if (end > 0 && end < text.size() && IsHighSurrogate(text[end - 1]) && IsLowSurrogate(text[end])) {
            ++end;
        }
        end = std::max(end, start);
        if (end > start) {
            finished.push_back(ToRtfRun(text.substr(start, end - start), runs[r].style, links));
        }
        start = end;
    }
    return finished;
}

class Reader {
public:
    explicit Reader(std::span<const uint8_t> rtf) : rtf(rtf) {}

    RtfDocument Read() {
        size_t at = 0;
        while (at < rtf.size()) {
            const uint8_t byte = rtf[at];
            if (byte == '{') {
                OpenGroup();
                ++at;
            } else if (byte == '}') {
                CloseGroup();
                ++at;
            } else if (byte == '\\') {
                if (at + 1 == rtf.size()) {
                    break;
                }
                at = IsLetter(rtf[at + 1]) ? ReadWord(at + 1) : ReadSymbol(at + 1);
            } else {
                // Line ends and other control bytes in the file are layout, not text.
                if (byte >= 0x20) {
                    Emit(FromWindows1252(byte));
                }
                ++at;
            }
        }
        if (!runs.empty()) {
            EndParagraph();
        }
        return RtfDocument(std::move(paragraphs));
    }

private:
    void OpenGroup() {
        stack.Push(group);
        group.holdsInstruction = false;
        skip = 0;
        starred = false;
    }

    void CloseGroup() {
        if (group.holdsInstruction && group.field >= 0) {
            ResolveLink(group.field);
        }
        if (!stack.Empty()) {
            group = stack.Pop();
        }
        skip = 0;
        starred = false;
    }

    void ResolveLink(int32_t fieldIndex) {
        Field& field = fields[static_cast<size_t>(fieldIndex)];
        const std::u16string_view units = field.instruction.Units();
        if (field.resolvedLength == units.size()) {
            return;
        }
        field.resolvedLength = units.size();
        const std::optional<HyperlinkSearch::Target> target = field.search.Look(units);
        if (!target) {
            field.link = -1;
            return;
        }
        if (field.link >= 0) {
            const Link& current = links[static_cast<size_t>(field.link)];
            if (current.offset == target->offset && current.text.size() == target->length) {
                return;
            }
        }
        field.link = static_cast<int32_t>(links.size());
        links.push_back(Link{field.instruction.Buffer(), units.substr(target->offset, target->length), fieldIndex,
                             target->offset});
    }

    // Whether two links name the same address: at once when they come from the same place, else by
    // looking each up once in the table of the addresses met so far.
    bool SameLink(int32_t a, int32_t b) {
        if (a == b) {
            return true;
        }
        if (a < 0 || b < 0) {
            return false;
        }
        const Link& first = links[static_cast<size_t>(a)];
        const Link& second = links[static_cast<size_t>(b)];
        if (first.text.size() != second.text.size()) {
            return false;
        }
        if (first.field == second.field && first.offset == second.offset) {
            return true;
        }
        return FirstWithText(a) == FirstWithText(b);
    }

    int32_t FirstWithText(int32_t index) {
        Link& link = links[static_cast<size_t>(index)];
        if (link.same < 0) {
            link.same = addresses.try_emplace(link.text, index).first->second;
        }
        return link.same;
    }

    // Reads the word starting at `start` (its first letter) and returns where reading goes on.
    size_t ReadWord(size_t start) {
        size_t at = start;
        while (at < rtf.size() && at - start < MaxWordLetters && IsLetter(rtf[at])) {
            ++at;
        }
        const std::string_view word(reinterpret_cast<const char*>(rtf.data() + start), at - start);

        bool negative = false;
        if (at + 1 < rtf.size() && rtf[at] == '-' && IsDigit(rtf[at + 1])) {
            negative = true;
            ++at;
        }
        const size_t digitsStart = at;
        int64_t parameter = 0;
        while (at < rtf.size() && at - digitsStart < MaxParameterDigits && IsDigit(rtf[at])) {
            parameter = parameter * 10 + (rtf[at] - '0');
            ++at;
        }
        const bool hasParameter = at > digitsStart;
        if (negative) {
            parameter = -parameter;
        }
        if (at < rtf.size() && rtf[at] == ' ') {
            ++at;
        }

        const auto found = Words().find(word);
        const WordInfo info = found == Words().end() ? WordInfo{} : found->second;
        if (info.word == Word::Bin) {
            // Binary data is skipped unread, however it looks.
            if (hasParameter && parameter > 0) {
                at +=
                    static_cast<size_t>(std::min<int64_t>(parameter, static_cast<int64_t>(rtf.size() - at)));
            }
            starred = false;
            return at;
        }
        HandleWord(info, hasParameter, parameter);
        return at;
    }

    void HandleWord(WordInfo info, bool hasParameter, int64_t parameter) {
        if (starred) {
            // "\*" marks a destination that a reader not knowing it must skip. A field's result is
            // known here, and some word processors mark it so: its text is read as without the mark.
            starred = false;
            if (info.word == Word::FieldInstruction && group.destination != Destination::Skipped) {
                OpenInstruction();
                return;
            }
            if (info.word != Word::FieldResult) {
                group.destination = Destination::Skipped;
                return;
            }
        }
        if (skip > 0) {
            --skip;
            return;
        }

        const bool on = !hasParameter || parameter != 0;
        const bool inText = group.destination == Destination::Text;
        switch (info.word) {
        case Word::Uc:
            group.uc =
                static_cast<int16_t>(hasParameter ? std::clamp<int64_t>(parameter, 0, MaxFallbackCount) : 1);
            break;
        case Word::U:
            if (hasParameter) {
                Emit(static_cast<char16_t>(static_cast<uint64_t>(parameter) & 0xFFFF));
                skip = group.uc;
            }
            break;
        case Word::Par:
            if (inText) {
                EndParagraph();
            }
            break;
        case Word::Symbol:
            Emit(info.symbol);
            break;
        case Word::SkippedDestination:
            group.destination = Destination::Skipped;
            break;
        case Word::ColorTable:
            if (group.destination != Destination::Skipped) {
                group.destination = Destination::ColorTable;
                colorTable.clear();
                pendingColor.reset();
            }
            break;
        case Word::FieldInstruction:
            if (group.destination != Destination::Skipped) {
                OpenInstruction();
            }
            break;
        case Word::Red:
        case Word::Green:
        case Word::Blue:
            if (group.destination == Destination::ColorTable) {
                const auto component =
                    static_cast<uint8_t>(hasParameter ? std::clamp<int64_t>(parameter, 0, 255) : 0);
                RtfColor& color = pendingColor ? *pendingColor : pendingColor.emplace();
                (info.word == Word::Red     ? color.Red
                 : info.word == Word::Green ? color.Green
                                            : color.Blue) = component;
            }
            break;
        case Word::Bold:
            if (inText) {
                group.bold = on;
            }
            break;
        case Word::Italic:
            if (inText) {
                group.italic = on;
            }
            break;
        case Word::Underline:
            if (inText) {
                group.underline = on;
            }
            break;
        case Word::Strike:
            if (inText) {
                group.strike = on;
            }
            break;
        case Word::UnderlineNone:
            if (inText) {
                group.underline = false;
            }
            break;
        case Word::Plain:
            if (inText) {
                group.bold = group.italic = group.underline = group.strike = false;
                group.size = DefaultSize;
                group.colorIndex = 0;
            }
            break;
        case Word::FontSize:
            if (inText) {
                group.size = static_cast<int16_t>(
                    hasParameter ? std::clamp<int64_t>(parameter, MinSize, MaxSize) : DefaultSize);
            }
            break;
        case Word::ColorIndex:
            if (inText) {
                group.colorIndex =
                    static_cast<int32_t>(hasParameter ? std::clamp<int64_t>(parameter, 0, MaxColorIndex) : 0);
            }
            break;
        case Word::AlignLeft:
        case Word::AlignCenter:
        case Word::AlignRight:
            if (inText) {
                alignment = info.word == Word::AlignCenter  ? RtfAlignment::Center
                            : info.word == Word::AlignRight ? RtfAlignment::Right
                                                            : RtfAlignment::Left;
            }
            break;
        case Word::Field:
            if (inText) {
                fields.emplace_back();
                group.field = static_cast<int32_t>(fields.size() - 1);
            }
            break;
        case Word::FieldResult:
            if (inText) {
                group.resultField = group.field;
            }
            break;
        case Word::Unknown:
        case Word::Bin:
            break;
        }
    }

    void OpenInstruction() {
        group.destination = Destination::Instruction;
        group.holdsInstruction = true;
    }

    // Reads the control symbol whose character is at `at` and returns where reading goes on.
    size_t ReadSymbol(size_t at) {
        const uint8_t symbol = rtf[at];
        if (symbol == '*') {
            starred = true;
            return at + 1;
        }
        starred = false;
        switch (symbol) {
        case '\'': {
            // A broken escape consumes only the backslash and the quote; what follows is text.
            const int high = at + 1 < rtf.size() ? HexValue(rtf[at + 1]) : -1;
            const int low = at + 2 < rtf.size() ? HexValue(rtf[at + 2]) : -1;
            if (high < 0 || low < 0) {
                return at + 1;
            }
            Emit(FromWindows1252(static_cast<uint8_t>(high * 16 + low)));
            return at + 3;
        }
        case '\\':
        case '{':
        case '}':
            Emit(symbol);
            break;
        case '~':
            Emit(0x00A0);
            break;
        case '_':
            Emit(0x2011);
            break;
        case '\r':
        case '\n':
            if (skip > 0) {
                --skip;
            } else if (group.destination == Destination::Text) {
                EndParagraph();
            }
            break;
        default:
            break;
        }
        return at + 1;
    }

    void Emit(char16_t unit) {
        if (skip > 0) {
            --skip;
            return;
        }
        switch (group.destination) {
        case Destination::Text:
            AppendText(unit);
            break;
        case Destination::ColorTable:
            if (unit == u';') {
                colorTable.push_back(pendingColor);
                pendingColor.reset();
            }
            break;
        case Destination::Instruction:
            if (group.field >= 0) {
                fields[static_cast<size_t>(group.field)].instruction.Append(unit);
            }
            break;
        case Destination::Skipped:
            break;
        }
    }

    void AppendText(char16_t unit) {
        std::optional<RtfColor> color;
        if (static_cast<size_t>(group.colorIndex) < colorTable.size()) {
            color = colorTable[static_cast<size_t>(group.colorIndex)];
        }
        const int32_t link = group.resultField >= 0 ? fields[static_cast<size_t>(group.resultField)].link : -1;
        // Texts of equal style from different groups or fields form one run.
        const Style* last = runs.empty() ? nullptr : &runs.back().style;
        if (last == nullptr || last->bold != group.bold || last->italic != group.italic ||
            last->underline != group.underline || last->strike != group.strike || last->size != group.size ||
            last->color != color || !SameLink(last->link, link)) {
            runs.push_back(Run{
                {}, Style{group.bold, group.italic, group.underline, group.strike, group.size, color, link}});
        }
        runs.back().text += unit;
    }

    // The alignment stays for the paragraphs that follow, until a word changes it.
    void EndParagraph() {
        paragraphs.emplace_back(alignment, FinishRuns(runs, links));
        runs.clear();
    }

    std::span<const uint8_t> rtf;
    Group group;
    GroupStack stack;
    std::vector<Field> fields;
    std::vector<Link> links;
    // The first link met with each address; its keys lie in the links' buffers.
    std::unordered_map<std::u16string_view, int32_t> addresses;
    RtfAlignment alignment = RtfAlignment::Left;
    int64_t skip = 0;
    bool starred = false;
    // An entry without a colour is the automatic colour.
    std::vector<std::optional<RtfColor>> colorTable;
    std::optional<RtfColor> pendingColor;
    std::vector<RtfParagraph> paragraphs;
    std::vector<Run> runs;
};

} // namespace

RtfDocument Rtf::Parse(std::span<const uint8_t> rtf) {
    return Reader(rtf).Read();
}

} // namespace Tessarine
