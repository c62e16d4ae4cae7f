/*
 * Keeps the box's text as parallel arrays: the characters, sorted runs of style indices into a
 * table where each style appears once, the positions of the paragraph-ending CRs, and one
 * alignment per paragraph. Reset builds them all from paragraphs; Replace, Restyle and Align edit
 * them in place, each shifting or splitting only what the range touches. After each edit, JoinRuns
 * merges neighbouring runs of one style, and Changed reports the edit to the listener. Link
 * addresses are numbered in a table of their own that only ForgetLinks empties.
 */
#include "win/native/RichText.h"

#include <algorithm>

namespace Tessarine::Win::Native {
// If the text does not fit, the cut is backed off one unit when it would end on a high surrogate.
// For example, with room 3 and a pair at 2 and 3, text[2] is high, so 2 is kept.
qsizetype RichText::FittingLength(const QString& text, qsizetype room) {
    if (text.size() <= room) {
        return text.size();
    }
    qsizetype keep = std::max<qsizetype>(room, 0);
    if (keep > 0 && text[keep - 1].isHighSurrogate()) {
        --keep;
    }
    return keep;
}

// Starts as one empty paragraph, so the invariants hold from the start: style 0 is the default,
// runs begins at 0, and there is one more alignment than there are ends.
RichText::RichText(int alignment) : defaultAlignment(alignment) {
    styles.push_back(TextStyle{});
    styleIndex.insert(TextStyle{}, 0);
    runs.push_back({0, 0});
    alignments.push_back(alignment);
}

QString RichText::Normalised(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            continue; // the LF that follows becomes the CR
        }
        if (c == u'\n' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1)) {
            result.append(Cr);
        } else if (c == QChar::LineSeparator) {
            result.append(Vt);
        } else {
            result.append(c);
        }
    }
    return result;
}

// Neither defaultAlignment nor the listener is touched, and Changed is not called.
void RichText::Adopt(RichText&& other) {
    text = std::move(other.text);
    runs = std::move(other.runs);
    styles = std::move(other.styles);
    styleIndex = std::move(other.styleIndex);
    ends = std::move(other.ends);
    alignments = std::move(other.alignments);
    linkNumbers = std::move(other.linkNumbers);
    linkAddresses = std::move(other.linkAddresses);
}

// A new style goes at the end, so indices already held by runs stay valid until Reset.
int RichText::StyleIndex(const TextStyle& style) {
    const auto found = styleIndex.constFind(style);
    if (found != styleIndex.constEnd()) {
        return found.value();
    }
    const int index = int(styles.size());
    styles.push_back(style);
    styleIndex.insert(style, index);
    return index;
}

// upper_bound finds the first run starting after the position, and the holder is the run before
// it. With starts 0, 5 and 9, position 5 gives index 1. runs[0] starts at 0, so no position of 0
// or more falls before it.
size_t RichText::RunIndexAt(int position) const {
    const auto after = std::upper_bound(runs.begin(), runs.end(), position,
                                        [](int at, const Run& run) { return at < run.Start; });
    return size_t(after - runs.begin()) - 1;
}

int RichText::StyleIndexAt(int position) const { return runs[RunIndexAt(position)].Style; }

// Counts the ends before the position, so a CR belongs to the paragraph it ends. With ends {4,
// 10}, position 4 gives 0 and position 5 gives 1.
int RichText::ParagraphOf(int position) const {
    return int(std::lower_bound(ends.begin(), ends.end(), position) - ends.begin());
}

void RichText::Reset(const std::vector<Paragraph>& paragraphs, const TextStyle& empty, int limit) {
    Reset(paragraphs.size(), [&](size_t index) -> const Paragraph& { return paragraphs[index]; }, empty, limit);
}

void RichText::Reset(size_t count, const std::function<const Paragraph&(size_t index)>& paragraph,
                     const TextStyle& empty, int limit) {
    const int removed = Length();
    text.clear();
    runs.clear();
    ends.clear();
    alignments.clear();
    // Styles of the last load are no longer needed; the links' numbers are kept until ForgetLinks,
    // as the undo history may hold them.
    styles.assign(1, TextStyle{});
    styleIndex.clear();
    styleIndex.insert(TextStyle{}, 0);

    // Each paragraph end after the first also costs one unit of room.
    qsizetype room = limit;
    // A run at the same start as the last replaces its style and is dropped if it then matches the
    // run before. A run of the last run's style is not added. This keeps runs sorted, with no
    // empty runs and no equal neighbours.
    const auto addRun = [this](int start, int style) {
        if (!runs.empty() && runs.back().Start == start) {
            runs.back().Style = style;
            if (runs.size() >= 2 && runs[runs.size() - 2].Style == style) {
                runs.pop_back();
            }
        } else if (runs.empty() || runs.back().Style != style) {
            runs.push_back({start, style});
        }
    };
    // The first paragraph is always read, so alignments gets an entry even when the limit is 0.
    // Later ones are read only while room remains, which keeps the decrement below at 0 or above.
    for (size_t p = 0; p < count && (p == 0 || room > 0); ++p) {
        const Paragraph& made = paragraph(p);
        if (p > 0) {
            addRun(int(text.size()), 0);
            ends.push_back(int(text.size()));
            text.append(Cr);
            --room;
        }
        alignments.push_back(made.Alignment);
        for (const auto& [stretchText, style] : made.Stretches) {
            const QString normal = Normalised(stretchText);
            const qsizetype length = FittingLength(normal, room);
            if (length == 0) {
                continue;
            }
            room -= length;
            const int index = StyleIndex(style);
            // Paragraph ends inside a stretch end their paragraph as plain text's do: unstyled, the
            // paragraph after aligned as the one before.
            qsizetype from = 0;
            // at runs up to length inclusive, so the slice after a stretch's last CR is appended
            // too.
            for (qsizetype at = 0; at <= length; ++at) {
                if (at == length || normal[at] == Cr) {
                    if (at > from) {
                        addRun(int(text.size()), index);
                        text.append(QStringView(normal).sliced(from, at - from));
                    }
                    if (at < length) {
                        addRun(int(text.size()), 0);
                        ends.push_back(int(text.size()));
                        text.append(Cr);
                        alignments.push_back(alignments.back());
                    }
                    from = at + 1;
                }
            }
        }
    }
    // This happens only when count is 0.
    if (alignments.empty()) {
        alignments.push_back(defaultAlignment);
    }
    // The last run, at the length, gives the style typed in an empty last paragraph. That is
    // `empty` only when no text was kept.
    addRun(int(text.size()), text.isEmpty() ? StyleIndex(empty) : 0);
    Changed(0, removed, Length());
}

// The runs are clipped so the first starts at 0. Alignments takes the position's paragraph, then
// one for each CR before position + length.
RichText::Piece RichText::Capture(int position, int length) const {
    Piece piece;
    piece.Text = text.mid(position, length);
    if (length > 0) {
        for (size_t i = RunIndexAt(position); i < runs.size() && runs[i].Start < position + length; ++i) {
            piece.Runs.push_back({std::max(runs[i].Start, position) - position, runs[i].Style});
        }
    }
    int paragraph = ParagraphOf(position);
    piece.Alignments.push_back(alignments[size_t(paragraph)]);
    for (auto end = ends.begin() + paragraph; end != ends.end() && *end < position + length; ++end) {
        piece.Alignments.push_back(alignments[size_t(end - ends.begin()) + 1]);
    }
    return piece;
}

void RichText::JoinRuns(size_t first, size_t last) {
    // The range is widened by one run on each side, so a run equal to its outer neighbour merges
    // too. The first of an equal stretch is kept, so its earlier start survives.
    first = first == 0 ? 0 : first - 1;
    last = std::min(last + 1, runs.size());
    size_t kept = first;
    for (size_t i = first + 1; i < last; ++i) {
        if (runs[i].Style != runs[kept].Style) {
            runs[++kept] = runs[i];
        }
    }
    runs.erase(runs.begin() + std::ptrdiff_t(kept + 1), runs.begin() + std::ptrdiff_t(last));
}

void RichText::Replace(int position, int length, const Piece& piece) {
    const int added = int(piece.Text.size());
    const int delta = added - length;
    // The style after the range and the head paragraph's alignment are read before the text
    // changes.
    const int following = StyleIndexAt(position + length);
    const int head = ParagraphOf(position);
    const int headAlignment = piece.Alignments.empty() ? alignments[size_t(head)] : piece.Alignments.front();

    text.replace(position, length, piece.Text);

    // Styles: the piece's runs take the place of those started inside the range, and what follows
    // keeps its style.
    const auto firstRun = std::lower_bound(runs.begin(), runs.end(), position,
                                           [](const Run& run, int at) { return run.Start < at; });
    const auto pastRun = std::upper_bound(firstRun, runs.end(), position + length,
                                          [](int at, const Run& run) { return at < run.Start; });
    const size_t at = size_t(firstRun - runs.begin());
    runs.erase(firstRun, pastRun);
    for (size_t i = at; i < runs.size(); ++i) {
        runs[i].Start += delta;
    }
    std::vector<Run> inserted;
    inserted.reserve(piece.Runs.size() + 1);
    // With nothing added, only the `following` run goes in, at the position itself.
    if (added > 0) {
        for (const Run& run : piece.Runs) {
            inserted.push_back({position + run.Start, run.Style});
        }
    }
    inserted.push_back({position + added, following});
    runs.insert(runs.begin() + std::ptrdiff_t(at), inserted.begin(), inserted.end());
    JoinRuns(at, at + inserted.size());

    // Paragraphs: ends inside the range go with their alignments; the piece's come with theirs.
    const auto firstEnd = std::lower_bound(ends.begin(), ends.end(), position);
    const auto pastEnd = std::lower_bound(firstEnd, ends.end(), position + length);
    const size_t endAt = size_t(firstEnd - ends.begin());
    alignments.erase(alignments.begin() + std::ptrdiff_t(endAt + 1),
                     alignments.begin() + std::ptrdiff_t(pastEnd - ends.begin() + 1));
    ends.erase(firstEnd, pastEnd);
    for (size_t i = endAt; i < ends.size(); ++i) {
        ends[i] += delta;
    }
    std::vector<int> newEnds;
    std::vector<int> newAlignments;
    for (int i = 0; i < added; ++i) {
        if (piece.Text[i] == Cr) {
            newEnds.push_back(position + i);
            const size_t given = newEnds.size();
            // The k-th new CR takes Alignments[k], since Alignments[0] belongs to the head. CRs
            // past the list take the head's alignment.
            newAlignments.push_back(given < piece.Alignments.size() ? piece.Alignments[given] : headAlignment);
        }
    }
    ends.insert(ends.begin() + std::ptrdiff_t(endAt), newEnds.begin(), newEnds.end());
    alignments.insert(alignments.begin() + std::ptrdiff_t(endAt + 1), newAlignments.begin(), newAlignments.end());
    alignments[size_t(head)] = headAlignment;

    Changed(position, length, added);
}

// The range is clamped into the text, and an empty range changes nothing and reports nothing.
void RichText::Restyle(int start, int end, const std::function<TextStyle(const TextStyle&)>& change) {
    start = std::clamp(start, 0, Length());
    end = std::clamp(end, start, Length());
    if (start == end) {
        return;
    }
    // Runs begin at both ends of the range, so that each run inside lies wholly in it.
    for (const int edge : {start, end}) {
        const size_t holding = RunIndexAt(edge);
        if (runs[holding].Start != edge) {
            runs.insert(runs.begin() + std::ptrdiff_t(holding + 1), Run{edge, runs[holding].Style});
        }
    }
    const size_t first = RunIndexAt(start);
    size_t last = first;
    // `made` caches the new index for each old style, so change runs once per distinct style in
    // the range, not once per run.
    QHash<int, int> made;
    for (; last < runs.size() && runs[last].Start < end; ++last) {
        const int old = runs[last].Style;
        auto found = made.constFind(old);
        if (found == made.constEnd()) {
            const TextStyle changed = change(styles[size_t(old)]);
            found = made.insert(old, StyleIndex(changed));
        }
        runs[last].Style = found.value();
    }
    JoinRuns(first, last);
    // sameText is true: the characters stay where they were, and only styles change.
    Changed(start, end - start, end - start, true);
}

void RichText::Align(int first, int last, int alignment) {
    for (int paragraph = first; paragraph <= last; ++paragraph) {
        alignments[size_t(paragraph)] = alignment;
    }
    // The reported span runs from the first paragraph's start to the last one's end, excluding its
    // CR.
    const int start = ParagraphStart(first);
    const int length = ParagraphEnd(last) - start;
    Changed(start, length, length, true);
}

int RichText::LinkNumber(const QString& address) {
    const auto found = linkNumbers.constFind(address);
    if (found != linkNumbers.constEnd()) {
        return found.value();
    }
    // A number is the address's index in linkAddresses, so numbers count up from 0.
    const int number = int(linkAddresses.size());
    linkNumbers.insert(address, number);
    linkAddresses.push_back(address);
    return number;
}

QString RichText::LinkAddress(int number) const {
    // A number that is out of range, -1 included, gives an empty string.
    return number >= 0 && size_t(number) < linkAddresses.size() ? linkAddresses[size_t(number)] : QString();
}

void RichText::ForgetLinks() {
    linkNumbers.clear();
    linkAddresses.clear();
}

} // namespace Tessarine::Win::Native
