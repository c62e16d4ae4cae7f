#pragma once
// What the README box holds: its text, the style of every character and the alignment of every
// paragraph, kept as plain arrays whose every change costs a pass over them at most, whatever the
// shape of the text: one paragraph as long as a disk, hundreds of thousands of paragraphs, a new
// style at every character.
//
// The text is the box's own: a paragraph ends with CR, a line break inside a paragraph is VT. A
// paragraph's alignment is kept with the CR before it (the first paragraph's apart), so that
// joining two paragraphs keeps the first one's, as text editors do.

#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace Tessarine::Win::Native {

// Which members of a CharFormat carry a value. Read back over a range, a set bit says the
// attribute is the same over the whole range.
namespace Cfm {
inline constexpr uint32_t Bold = 0x1;
inline constexpr uint32_t Italic = 0x2;
inline constexpr uint32_t Underline = 0x4;
inline constexpr uint32_t StrikeOut = 0x8;
inline constexpr uint32_t Link = 0x20;
inline constexpr uint32_t Color = 0x40000000;
inline constexpr uint32_t Size = 0x80000000;
inline constexpr uint32_t All = Bold | Italic | Underline | StrikeOut | Link | Color | Size;
} // namespace Cfm

// The on/off attributes of a CharFormat, on the same bits as their mask. AutoColor belongs to the
// Color mask: the text takes the box's text colour instead of CharFormat::Color.
namespace Cfe {
inline constexpr uint32_t Bold = 0x1;
inline constexpr uint32_t Italic = 0x2;
inline constexpr uint32_t Underline = 0x4;
inline constexpr uint32_t StrikeOut = 0x8;
inline constexpr uint32_t Link = 0x20;
inline constexpr uint32_t AutoColor = 0x40000000;
} // namespace Cfe

// Paragraph alignments.
namespace Pfa {
inline constexpr int Left = 1;
inline constexpr int Right = 2;
inline constexpr int Center = 3;
inline constexpr int Justify = 4;
} // namespace Pfa

// The attributes of a character.
struct TextStyle {
    // Cfe::Bold, Italic, Underline (the user's own) and StrikeOut.
    uint32_t Effects = 0;
    // Twips; 0 is the box's own size.
    int32_t Height = 0;
    // 0xRRGGBB, or -1: the box's text colour.
    int32_t Ink = -1;
    // The number of the link's address (RichText::LinkAddress), or -1: no link.
    int32_t Link = -1;

    bool operator==(const TextStyle&) const = default;
};

inline size_t qHash(const TextStyle& style, size_t seed = 0) noexcept {
    return qHashMulti(seed, style.Effects, style.Height, style.Ink, style.Link);
}

class RichText {
public:
    static constexpr QChar Cr = u'\r';
    static constexpr QChar Vt = u'\v';

    // From this position on, characters have this style (an index of StyleAt).
    struct Run {
        int Start = 0;
        int Style = 0;
        bool operator==(const Run&) const = default;
    };

    // A stretch of text as it stands: its characters, their styles (starts relative to the stretch,
    // the first at 0) and the alignment of each paragraph it touches: the one holding its first
    // character, then the one after each of its paragraph ends.
    struct Piece {
        QString Text;
        std::vector<Run> Runs;
        std::vector<int> Alignments;
    };

    // One paragraph of text in one style per stretch, for Reset.
    struct Paragraph {
        int Alignment = 0;
        // Stretches of text, each in one style.
        std::vector<std::pair<QString, TextStyle>> Stretches;
    };

    // What changed: at position, `removed` characters became `added` characters; `sameText` when
    // only styles or alignment changed and every character stands where it stood.
    using Listener = std::function<void(int position, int removed, int added, bool sameText)>;

    // The default alignment of a paragraph.
    explicit RichText(int alignment);

    void SetListener(Listener listener) { changed = std::move(listener); }
    // Takes the other's text, styles, paragraphs and links; the listener stays and hears nothing.
    void Adopt(RichText&& other);

    // Replaces everything. Text is taken as Normalised takes it, cut to at most `limit` characters.
    // An empty text holds one empty paragraph of `empty` style.
    void Reset(const std::vector<Paragraph>& paragraphs, const TextStyle& empty, int limit);
    // The same with the paragraphs made one at a time, each valid until the next is asked for.
    void Reset(size_t count, const std::function<const Paragraph&(size_t index)>& paragraph, const TextStyle& empty,
               int limit);

    int Length() const { return int(text.size()); }
    const QString& Text() const { return text; }
    // The position itself, or where it stands between the two halves of a surrogate pair, the
    // start of that character (or its end, `after`): a range never takes half a character.
    int WholeCharacter(int position, bool after = false) const {
        if (position > 0 && position < Length() && text[position - 1].isHighSurrogate() &&
            text[position].isLowSurrogate()) {
            return after ? position + 1 : position - 1;
        }
        return position;
    }

    // The style of the character at the position; at the length, the style an empty last paragraph
    // types in.
    const TextStyle& StyleAt(int position) const { return styles[size_t(StyleIndexAt(position))]; }
    int StyleIndexAt(int position) const;
    const TextStyle& Style(int index) const { return styles[size_t(index)]; }
    const std::vector<Run>& Runs() const { return runs; }
    // The index in Runs of the run holding the position.
    size_t RunIndexAt(int position) const;
    // The index of the style, added to the table when new.
    int StyleIndex(const TextStyle& style);

    // Paragraphs are numbered from 0; a paragraph runs from its start to its end, the position of
    // its CR or the length of the text.
    int ParagraphCount() const { return int(ends.size()) + 1; }
    int ParagraphOf(int position) const;
    int ParagraphStart(int paragraph) const { return paragraph == 0 ? 0 : ends[size_t(paragraph) - 1] + 1; }
    int ParagraphEnd(int paragraph) const {
        return size_t(paragraph) < ends.size() ? ends[size_t(paragraph)] : Length();
    }
    int Alignment(int paragraph) const { return alignments[size_t(paragraph)]; }

    Piece Capture(int position, int length) const;
    // Replaces `length` characters at the position with the piece's. Without alignments, the
    // paragraphs the piece begins take the alignment of the one it is inserted into.
    void Replace(int position, int length, const Piece& piece);
    // Gives every character of the range the style made from its own.
    void Restyle(int start, int end, const std::function<TextStyle(const TextStyle&)>& change);
    // Sets the alignment of every paragraph from the first to the last.
    void Align(int first, int last, int alignment);

    // Numbers for link addresses, each address numbered once; numbers stay until ForgetLinks.
    int LinkNumber(const QString& address);
    QString LinkAddress(int number) const;
    void ForgetLinks();

    // Text as the box keeps it: CR LF, LF, CR and the paragraph separators (U+2029, and U+FDD0 and
    // U+FDD1, which rich-text documents keep for frames) end paragraphs as CR; VT and the line
    // separator U+2028 break lines as VT.
    static QString Normalised(const QString& text);
    // At most room code units of the text, never ending inside a surrogate pair.
    static qsizetype FittingLength(const QString& text, qsizetype room);

private:
    void Changed(int position, int removed, int added, bool sameText = false) const {
        if (changed) {
            changed(position, removed, added, sameText);
        }
    }
    // Joins neighbouring runs of one style from the run before `first` to the run at `last`.
    void JoinRuns(size_t first, size_t last);

    int defaultAlignment;
    QString text;
    // Sorted by start; the first starts at 0. The run that holds the length types in an empty
    // last paragraph.
    std::vector<Run> runs;
    std::vector<TextStyle> styles;
    QHash<TextStyle, int> styleIndex;
    // The positions of the paragraph ends, ascending.
    std::vector<int> ends;
    // One per paragraph.
    std::vector<int> alignments;
    QHash<QString, int> linkNumbers;
    std::vector<QString> linkAddresses;
    Listener changed;
};

} // namespace Tessarine::Win::Native
