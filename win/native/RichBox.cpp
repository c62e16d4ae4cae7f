/*
 * Keeps an editable rich text as a RichText model of paragraphs, style indices and links, laid out
 * by a RichLayout and shown by a RichView, and converts between the caller's CharFormat (mask,
 * effects, twips, 0xRRGGBB) and the model's TextStyle with Describe and Applied. Every text change
 * reaches OnTextChange through the model's listener, which updates layout and view, marks the
 * cached picture stale and raises Changed unless a setter holds `suppress`. User edits go through
 * Edit and Record into a bounded undo deque, with adjacent typing merged into one step. Prepare
 * builds a whole text off the UI thread for Show to adopt, and snapshots copy the model, without a
 * listener, for reading elsewhere.
 */
#include "win/native/RichBox.h"

#include "win/native/Clipboard.h"
#include "win/native/Controls.h"
#include "win/native/RichAccess.h"
#include "win/native/RichLayout.h"
#include "win/native/RichView.h"
#include "win/render/Tone.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QHash>
#include <QMimeData>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextDocumentWriter>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace Tessarine::Win::Native {
namespace {

// At 96 DIPs per inch one DIP is 15 twips.
constexpr int TwipsPerDip = 15;
// Heights are kept in twips; DrawnFormat divides by this, so a Height of 240 is drawn at 12
// points.
constexpr int TwipsPerPoint = 20;
// A selection is offered to other programs as HTML and OpenDocument as well as plain text while it
// is no larger than this: beyond, making those would hold the window.
constexpr int RichCopyCharacters = 65'536;
// The rich forms are also skipped past this many runs, since each run becomes its own insertion
// into a QTextDocument.
constexpr size_t RichCopyRuns = 1'024;

// The effect bits a TextStyle stores itself; Describe adds Cfe::Link and Cfe::AutoColor from the
// style's link number and ink instead.
constexpr uint32_t StyleEffects = Cfe::Bold | Cfe::Italic | Cfe::Underline | Cfe::StrikeOut;

// The tone of an ink on a background. A README has few inks but may hold thousands of stretches
// of each, and the box is used on the UI thread only: each tone is worked out once.
uint32_t ToneOf(uint32_t ink, uint32_t back) {
    // Never cleared: it grows by one entry for each ink and background pair ever drawn.
    static QHash<quint64, uint32_t> tones;
    // Each colour is cut to 24 bits, so ink fills bits 24 to 47 and back bits 0 to 23 without
    // overlap: ink 0x123456 on 0xFFFFFF gives the key 0x123456FFFFFF.
    const quint64 key = (quint64(ink & 0xFFFFFF) << 24) | (back & 0xFFFFFF);
    auto found = tones.constFind(key);
    if (found == tones.constEnd()) {
        found = tones.insert(key, Render::ReadableOn(ink, back));
    }
    return *found;
}

// Clears from the mask of `into` every attribute in which `next` differs.
void KeepUniform(CharFormat& into, const CharFormat& next) {
    // A mask bit, once cleared, is never set again, so folding each style of a range into the
    // first leaves set only what all of them share.
    for (const uint32_t bit : {Cfm::Bold, Cfm::Italic, Cfm::Underline, Cfm::StrikeOut, Cfm::Link}) {
        if ((into.Effects & bit) != (next.Effects & bit)) {
            into.Mask &= ~bit;
        }
    }
    if (into.Link != next.Link) {
        into.Mask &= ~Cfm::Link;
    }
    // Two automatic colours agree whatever Color holds; an automatic and an explicit colour
    // differ, and two explicit ones differ when their values do.
    if ((into.Effects & Cfe::AutoColor) != (next.Effects & Cfe::AutoColor) ||
        ((into.Effects & Cfe::AutoColor) == 0 && into.Color != next.Color)) {
        into.Mask &= ~Cfm::Color;
    }
    if (into.Height != next.Height) {
        into.Mask &= ~Cfm::Size;
    }
}

// Sets the flag for its lifetime and restores the earlier value, not false, so a scope nested
// inside another leaves the outer one's suppression in force.
class SuppressScope {
public:
    explicit SuppressScope(bool& flag) : flag(flag), previous(flag) { flag = true; }
    ~SuppressScope() { flag = previous; }
    SuppressScope(const SuppressScope&) = delete;
    SuppressScope& operator=(const SuppressScope&) = delete;

private:
    bool& flag;
    bool previous;
};

// The characters of the range that are not paragraph ends.
int TextCharacters(const RichText& text, int start, int end) {
    // Each paragraph end in the range moves ParagraphOf on by one, so subtracting that difference
    // drops them: in "ab", CR, "cd", CR, the range 1 to 4 gives 3 - 1 = 2 characters.
    return (end - start) - (text.ParagraphOf(end) - text.ParagraphOf(start));
}

} // namespace

// The layout needs both the text and the view, so it is made after them; it asks this box for each
// style's drawing format through the lambda.
RichBox::RichBox(QWidget* parent) : text(Pfa::Left), editor(new RichView(*this, parent)) {
    layout = std::make_unique<RichLayout>(text, *editor, [this](int style) { return DrawnFormat(style); });
    layout->SetFont(Controls::ControlFont());
    // Every change of the model, whichever method makes it, is routed through OnTextChange.
    text.SetListener([this](int position, int removed, int added, bool sameText) {
        OnTextChange(position, removed, added, sameText);
    });
    // Whatever changes what the box shows, the picture of it is taken anew when next asked for.
    connect(this, &RichBox::LooksChanged, this, [this] { pictureStale = true; });
    // The box stays hidden until Place shows it.
    editor->hide();
    editor->setGeometry(0, 0, 10, 10);
    editor->setFont(Controls::ControlFont());
}

RichBox::~RichBox() {
    // The listener goes first, so nothing done to the text while the box is torn down calls back
    // into it.
    text.SetListener({});
    // QPointer is null once the parent has already destroyed the view, and deleting null does
    // nothing.
    delete editor.data();
}

QWidget* RichBox::Widget() const { return editor.data(); }

void RichBox::Place(int x, int y, int width, int height, bool visible) {
    Controls::Place(*editor, QRectF(x, y, width, height), visible);
}

QPixmap RichBox::Picture() {
    // The grab is compared in DIPs, so a new scale alone does not count as a new size.
    if (pictureStale || picture.isNull() || picture.deviceIndependentSize().toSize() != editor->size()) {
        picture = editor->grab();
        pictureStale = false;
    }
    return picture;
}

void RichBox::OnTextChange(int position, int removed, int added, bool sameText) {
    // The layout is told before the view, and the view gets `removing`, the text the change took
    // out when a caller has set it, so it can be reported.
    layout->TextChanged(position, removed, added);
    editor->TextChanged(position, removed, added, removing, sameText);
    pictureStale = true;
    emit LooksChanged();
    // Setters hold `suppress` through a SuppressScope, so only changes made by the user raise
    // Changed.
    if (!suppress) {
        emit Changed();
    }
}

void RichBox::SetStyle(uint32_t textColour, uint32_t backColour, uint32_t linkColour) {
    // The top byte is dropped so that only 0xRRGGBB is kept and used in tone keys.
    fore = textColour & 0xFFFFFF;
    back = backColour & 0xFFFFFF;
    link = linkColour & 0xFFFFFF;
    editor->setFont(Controls::ControlFont());
    Controls::SetFieldColours(*editor, textColour, backColour);
    // Drawn formats depend on the field and link colours, so every cached one is dropped and the
    // layout is told to fetch them again.
    drawn.clear();
    layout->SetFont(Controls::ControlFont());
    layout->FormatsChanged();
    editor->Relayout();
    pictureStale = true;
    emit LooksChanged();
}

QTextCharFormat RichBox::DrawnFormat(int style) const {
    // The cache grows to whatever style index is asked for; it is mutable, so this const method
    // may fill it.
    if (size_t(style) >= drawn.size()) {
        drawn.resize(size_t(style) + 1);
    }
    std::optional<QTextCharFormat>& made = drawn[size_t(style)];
    if (!made) {
        const TextStyle& shown = text.Style(style);
        QTextCharFormat format;
        format.setFontWeight((shown.Effects & Cfe::Bold) != 0 ? QFont::Bold : QFont::Normal);
        format.setFontItalic((shown.Effects & Cfe::Italic) != 0);
        // A link is drawn underlined, and in the link colour unless it has one of its own, so that
        // it is told from underlined text; the underline the user asked for is kept apart from it.
        format.setFontUnderline((shown.Effects & Cfe::Underline) != 0 || shown.Link >= 0);
        format.setFontStrikeOut((shown.Effects & Cfe::StrikeOut) != 0);
        // A height of 0 sets no size, leaving the font's own.
        if (shown.Height > 0) {
            format.setFontPointSize(double(shown.Height) / TwipsPerPoint);
        }
        // Own ink first, toned for the field; otherwise a link takes the toned link colour;
        // otherwise no foreground is set, and the field's text colour shows.
        if (shown.Ink >= 0) {
            format.setForeground(Controls::Rgb(ToneOf(uint32_t(shown.Ink), back)));
        } else if (shown.Link >= 0) {
            format.setForeground(Controls::Rgb(ToneOf(link, back)));
        }
        made = format;
    }
    return *made;
}

int RichBox::DefaultTwips() {
    const QFont font = Controls::ControlFont();
    // A point-sized font gives points times 20 (9 pt gives 180); a pixel-sized one gives pixels
    // times 15 (12 px gives 180).
    return font.pointSizeF() > 0 ? int(std::lrint(font.pointSizeF() * TwipsPerPoint)) : font.pixelSize() * TwipsPerDip;
}

CharFormat RichBox::Describe(int style) const { return Describe(text, style, DefaultTwips()); }

// Gives every attribute a value: a link's number becomes its address, a negative ink becomes
// AutoColor, and a height of 0 becomes `defaultTwips`.
CharFormat RichBox::Describe(const RichText& text, int style, int defaultTwips) {
    const TextStyle& described = text.Style(style);
    CharFormat result;
    result.Mask = Cfm::All;
    result.Effects = described.Effects & StyleEffects;
    if (described.Link >= 0) {
        result.Effects |= Cfe::Link;
        result.Link = text.LinkAddress(described.Link);
    }
    if (described.Ink < 0) {
        result.Effects |= Cfe::AutoColor;
    } else {
        result.Color = uint32_t(described.Ink);
    }
    result.Height = described.Height > 0 ? described.Height : defaultTwips;
    return result;
}

// Only attributes named in the mask change; a link address becomes a link number through the
// non-const text, a set AutoColor clears the ink to -1, and a height of 0 or less leaves the
// height as it was.
TextStyle RichBox::Applied(RichText& text, const TextStyle& style, const CharFormat& change) {
    TextStyle result = style;
    for (const uint32_t bit : {Cfe::Bold, Cfe::Italic, Cfe::Underline, Cfe::StrikeOut}) {
        if (change.Mask & bit) {
            result.Effects = (result.Effects & ~bit) | (change.Effects & bit);
        }
    }
    if (change.Mask & Cfm::Link) {
        result.Link = (change.Effects & Cfe::Link) != 0 ? text.LinkNumber(change.Link) : -1;
    }
    if (change.Mask & Cfm::Color) {
        result.Ink = (change.Effects & Cfe::AutoColor) != 0 ? -1 : int32_t(change.Color & 0xFFFFFF);
    }
    if ((change.Mask & Cfm::Size) && change.Height > 0) {
        result.Height = change.Height;
    }
    return result;
}

void RichBox::SetText(const QString& plain) {
    // No Changed is raised, and the undo steps and pending typing style are dropped, since they
    // refer to the old text.
    const SuppressScope scope(suppress);
    ResetHistory();
    text.ForgetLinks();
    typingStyle.reset();
    // Forgetting the links can renumber styles, so drawn formats cached by style index are
    // dropped.
    drawn.clear();
    RichText::Paragraph paragraph;
    paragraph.Alignment = Pfa::Left;
    paragraph.Stretches.emplace_back(plain, TextStyle{});
    // Shares the old text's storage, which the reset lets go of: nothing is copied.
    const QString old = QAccessible::isActive() ? text.Text() : QString();
    // Pointing `removing` at the old text lets OnTextChange pass it to the view for assistive
    // technology during the reset; it is cleared before `old` goes.
    removing = QAccessible::isActive() ? &old : nullptr;
    text.Reset({paragraph}, TextStyle{}, MaxLength);
    removing = nullptr;
    editor->Restart();
}

namespace {

// Formats by what they hold, a link by its text's storage: runs that share one copy of an address
// share one style, whose address is looked up once.
struct FormatKey {
    // Addresses compare by storage pointer and length, not content, so equal addresses held in
    // separate strings are distinct keys, each converted on its own.
    uint32_t mask;
    uint32_t effects;
    int32_t height;
    uint32_t color;
    const QChar* link;
    qsizetype linkLength;

    // A strict ordering over every field, as std::map needs.
    bool operator<(const FormatKey& other) const {
        return std::tie(mask, effects, height, color, link, linkLength) <
               std::tie(other.mask, other.effects, other.height, other.color, other.link, other.linkLength);
    }
};

} // namespace

// A fully built model and its layout pieces, made by Prepare and moved into the box by Show.
struct RichBox::Contents {
    RichText Text{Pfa::Left};
    std::vector<RichLayout::Piece> Pieces;
};

// Static and touches no box, so it can run on any thread. The reset pulls paragraphs one at a
// time; `given` and `shown` are reused, so the reference returned to the reset holds only until
// the next paragraph is made.
std::shared_ptr<RichBox::Contents> RichBox::Prepare(size_t count,
                                                    const std::function<void(size_t index, TextParagraph& into)>& make,
                                                    const CharFormat& typing) {
    auto contents = std::make_shared<Contents>();
    RichText& text = contents->Text;
    std::map<FormatKey, TextStyle> styles;
    TextParagraph given;
    RichText::Paragraph shown;
    text.Reset(
        count,
        [&](size_t index) -> const RichText::Paragraph& {
            // Cleared first, so `make` appends into an empty paragraph.
            given.Runs.clear();
            make(index, given);
            shown.Alignment = given.Alignment;
            shown.Stretches.clear();
            for (const TextRun& run : given.Runs) {
                const CharFormat& format = run.Format;
                auto [found, added] = styles.try_emplace(FormatKey{format.Mask, format.Effects, format.Height,
                                                                   format.Color, format.Link.constData(),
                                                                   format.Link.size()});
                if (added) {
                    // Applied to a default style, so attributes outside the run's mask keep their
                    // defaults.
                    found->second = Applied(text, TextStyle{}, format);
                }
                shown.Stretches.emplace_back(run.Text, found->second);
            }
            return shown;
        },
        Applied(text, TextStyle{}, typing), MaxLength);
    // Cutting the layout pieces here keeps the work away from Show.
    contents->Pieces = RichLayout::CutAll(text);
    return contents;
}

void RichBox::Show(std::shared_ptr<Contents> contents) {
    // The text changes as a whole here, so no Changed is raised and undo steps, typing style and
    // drawn formats all go.
    const SuppressScope scope(suppress);
    ResetHistory();
    typingStyle.reset();
    drawn.clear();
    // Read once, so that keeping the old text and reporting it agree.
    const bool told = QAccessible::isActive();
    const QString old = told ? text.Text() : QString();
    layout->Adopt(std::move(contents->Pieces));
    text.Adopt(std::move(contents->Text));
    if (told) {
        // Reported as one change: the whole old length replaced by the whole new one, with the old
        // text.
        RichAccess::TextChanged(*editor, 0, int(old.size()), text.Length(), &old);
    }
    editor->Restart();
    pictureStale = true;
    emit LooksChanged();
}

void RichBox::SetReadOnly(bool shown) {
    // Assistive technology is told only of a real change.
    if (shown != readOnly) {
        readOnly = shown;
        RichAccess::ReadOnlyChanged(*editor);
    }
}

QString RichBox::GetText() const { return text.Text(); }

int RichBox::Length() const { return text.Length(); }

int RichBox::ParagraphCount() const { return text.ParagraphCount(); }

void RichBox::Select(int start, int end) {
    const int length = Length();
    // A negative end means the end of the text; an end before the start is allowed, since
    // GetSelection orders the two. Select(5, -1) on 20 positions selects 5 to 20.
    start = std::clamp(start, 0, length);
    end = end < 0 ? length : std::min(end, length);
    editor->SetSelection(start, end, true);
}

std::pair<int, int> RichBox::GetSelection() const {
    // The anchor lies after the caret when the user selected backwards.
    return {std::min(editor->Anchor(), editor->Position()), std::max(editor->Anchor(), editor->Position())};
}

// Past a paragraph's start, text takes the style of the character before; at the start of a
// non-empty paragraph, or at 0, that of the first character.
int RichBox::TypingStyleAt(int at) const {
    const int paragraph = text.ParagraphOf(at);
    if (at > text.ParagraphStart(paragraph)) {
        return text.StyleIndexAt(at - 1);
    }
    // In "ab", CR, CR, position 3 is an empty paragraph that is not at 0, so it takes the style of
    // the CR at 2.
    if (text.ParagraphEnd(paragraph) > at || at == 0) {
        return text.StyleIndexAt(at);
    }
    // An empty paragraph types in the style of the paragraph end before it, which it was made with.
    return text.StyleIndexAt(at - 1);
}

// A style set by a format command on an empty selection wins over the one the position gives.
int RichBox::TypingStyle() const { return typingStyle ? *typingStyle : TypingStyleAt(editor->Position()); }

CharFormat RichBox::ReadFormat(int start, int end) const {
    std::vector<int> seen;
    const std::vector<RichText::Run>& runs = text.Runs();
    // Collects each distinct style of the range's runs that holds at least one character other
    // than a paragraph end; a linear search suffices for the few styles a range has.
    for (size_t run = text.RunIndexAt(start); run < runs.size() && runs[run].Start < end; ++run) {
        const int from = std::max(start, runs[run].Start);
        // A run ends where the next one starts; the last one reaches `end`.
        const int to = run + 1 < runs.size() ? std::min(end, runs[run + 1].Start) : end;
        if (to > from && TextCharacters(text, from, to) > 0 &&
            std::find(seen.begin(), seen.end(), runs[run].Style) == seen.end()) {
            seen.push_back(runs[run].Style);
        }
    }
    if (seen.empty()) {
        // The pending typing style is read only where the caret actually stands with nothing
        // selected.
        const bool caretThere = editor->Position() == start && editor->Anchor() == start;
        const int style = caretThere ? TypingStyle() : TypingStyleAt(start);
        CharFormat result = Describe(style);
        result.Effects &= ~Cfe::Link;
        result.Link.clear();
        return result;
    }
    CharFormat result = Describe(seen.front());
    for (const int style : seen) {
        KeepUniform(result, Describe(style));
    }
    // An attribute that varies has no single value to report.
    // (AutoColor shares the Color bit, so it goes when the colour varies.)
    result.Effects &= result.Mask;
    if ((result.Mask & Cfm::Link) == 0) {
        result.Link.clear();
    }
    return result;
}

CharFormat RichBox::GetCharFormat(int start, int end) {
    // What is read is the clamped and ordered selection, not the raw arguments.
    Select(start, end);
    const auto [from, to] = GetSelection();
    return ReadFormat(from, to);
}

void RichBox::SetCharFormat(int start, int end, const CharFormat& format) {
    // The restyle reaches OnTextChange, which raises no Changed under the scope.
    const SuppressScope scope(suppress);
    Select(start, end);
    const auto [from, to] = GetSelection();
    WriteFormat(from, to, format);
}

void RichBox::WriteFormat(int start, int end, const CharFormat& change) {
    if (start == end) {
        // StyleIndex turns the changed style into an index; no undo step is recorded for an empty
        // range.
        typingStyle = text.StyleIndex(Applied(text.Style(TypingStyle()), change));
        return;
    }
    // The length does not change, so the step replaces `end - start` positions with as many.
    RichText::Piece before = text.Capture(start, end - start);
    text.Restyle(start, end, [&](const TextStyle& style) { return Applied(style, change); });
    Record(start, std::move(before), end - start, false);
}

void RichBox::Realign(int start, int end, int alignment) {
    // Widened to whole paragraphs: in "ab", CR, "cd", CR, the range 1 to 4 captures 0 to 5, so
    // undo restores each touched paragraph.
    const int first = text.ParagraphOf(start);
    const int last = text.ParagraphOf(end);
    const int from = text.ParagraphStart(first);
    const int to = text.ParagraphEnd(last);
    RichText::Piece before = text.Capture(from, to - from);
    text.Align(first, last, alignment);
    Record(from, std::move(before), to - from, false);
}

void RichBox::SetAlignment(int start, int end, int alignment) {
    const SuppressScope scope(suppress);
    Select(start, end);
    const auto [from, to] = GetSelection();
    Realign(from, to, alignment);
}

int RichBox::GetAlignment(int position) {
    Select(position, position);
    const int alignment = text.Alignment(text.ParagraphOf(editor->Position()));
    // A stored alignment of 0 is reported as Left, as Paragraphs reports it.
    return alignment == 0 ? Pfa::Left : alignment;
}

std::vector<ParagraphFormats> RichBox::Paragraphs(int start, int end) const {
    return ParagraphsOf(text, DefaultTwips(), start, end);
}

std::vector<ParagraphFormats> RichBox::ParagraphsOf(const RichText& text, int defaultTwips, int start, int end) {
    std::vector<ParagraphFormats> result;
    // Reserves only when the whole text is read, when the count is known.
    if (start <= 0 && (end < 0 || end >= text.Length())) {
        result.reserve(size_t(text.ParagraphCount()));
    }
    Read(
        text, defaultTwips, start, end,
        [&](int from, int to, int alignment) {
            result.push_back({from, to, alignment, {}});
            return true;
        },
        [&](const FormatRun& stretch) {
            result.back().Runs.push_back(stretch);
            return true;
        });
    return result;
}

void RichBox::Read(const RichText& text, int defaultTwips, int start, int end, const ParagraphReader& paragraph,
                   const StretchReader& stretch) {
    const int length = text.Length();
    start = std::clamp(start, 0, length);
    // End is clamped to no less than start, so the range is never reversed.
    end = end < 0 ? length : std::clamp(end, start, length);
    // Documents share a handful of styles among many runs: each is described once.
    QHash<int, CharFormat> described;
    const std::vector<RichText::Run>& runs = text.Runs();
    // A paragraph starting exactly at `end` is still reported, and each reported paragraph is read
    // in full, not just the part inside the range.
    for (int index = text.ParagraphOf(start); index < text.ParagraphCount() && text.ParagraphStart(index) <= end;
         ++index) {
        const int paragraphStart = text.ParagraphStart(index);
        const int paragraphEnd = text.ParagraphEnd(index);
        if (!paragraph(paragraphStart, paragraphEnd, text.Alignment(index) == 0 ? Pfa::Left : text.Alignment(index))) {
            return;
        }
        for (size_t run = text.RunIndexAt(paragraphStart); run < runs.size() && runs[run].Start < paragraphEnd;
             ++run) {
            const int from = std::max(paragraphStart, runs[run].Start);
            const int to = run + 1 < runs.size() ? std::min(paragraphEnd, runs[run + 1].Start) : paragraphEnd;
            // Runs are clipped to the paragraph; a run that lies wholly outside it gives an empty
            // piece, which is skipped.
            if (from >= to) {
                continue;
            }
            auto found = described.constFind(runs[run].Style);
            if (found == described.constEnd()) {
                found = described.insert(runs[run].Style, Describe(text, runs[run].Style, defaultTwips));
            }
            // A reader returning false stops the walk at once.
            if (!stretch({from, to, *found})) {
                return;
            }
        }
    }
}

// The height of unsized text is fixed when the snapshot is taken, so later reads give the heights
// of that moment.
struct RichBox::Snapshot {
    RichText Text{Pfa::Left};
    int DefaultTwips = 0;
};

std::shared_ptr<const RichBox::Snapshot> RichBox::TakeSnapshot() const {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->Text = text;
    // The copy is given no listener, so nothing done to it reaches this box's OnTextChange.
    snapshot->Text.SetListener({});
    snapshot->DefaultTwips = DefaultTwips();
    return snapshot;
}

std::shared_ptr<const RichBox::Snapshot> RichBox::SnapshotOf(const Contents& contents) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->Text = contents.Text;
    snapshot->Text.SetListener({});
    snapshot->DefaultTwips = DefaultTwips();
    return snapshot;
}

const QString& RichBox::TextOf(const Snapshot& snapshot) { return snapshot.Text.Text(); }

std::vector<ParagraphFormats> RichBox::ParagraphsOf(const Snapshot& snapshot) {
    return ParagraphsOf(snapshot.Text, snapshot.DefaultTwips, 0, -1);
}

void RichBox::Read(const Snapshot& snapshot, const ParagraphReader& paragraph, const StretchReader& stretch) {
    Read(snapshot.Text, snapshot.DefaultTwips, 0, -1, paragraph, stretch);
}

std::optional<CharFormat> RichBox::FormatAt(int position) const {
    // Paragraph ends have no character format of their own.
    if (position < 0 || position >= Length() || text.Text()[position] == RichText::Cr) {
        return std::nullopt;
    }
    return Describe(text.StyleIndexAt(position));
}

QRect RichBox::CaretRect(int position) { return editor->CaretRect(std::clamp(position, 0, Length())); }

bool RichBox::Measured() const { return layout->Measured(); }

void RichBox::EmptyUndo() { ResetHistory(); }

void RichBox::ResetHistory() {
    undoSteps.clear();
    redoSteps.clear();
}

// Merges into the last step only when this is typing that removed nothing, the last step was
// typing, this edit starts where its inserted text ends, and the two together stay within
// TypingRun. Typing "a" at 10 and then "b" at 11 gives one step with After covering 10 to 12.
void RichBox::Record(int position, RichText::Piece before, int added, bool typing) {
    const int removed = int(before.Text.size());
    Step* last = undoSteps.empty() ? nullptr : &undoSteps.back();
    if (typing && removed == 0 && last != nullptr && last->Typing &&
        position == last->Position + int(last->After.Text.size()) &&
        int(last->After.Text.size()) + added <= TypingRun) {
        last->After = text.Capture(last->Position, int(last->After.Text.size()) + added);
    } else {
        undoSteps.push_back({position, std::move(before), text.Capture(position, added), typing});
        // Beyond UndoLimit steps the oldest is dropped.
        if (undoSteps.size() > UndoLimit) {
            undoSteps.pop_front();
        }
    }
    // Any new edit makes the undone steps unreachable.
    redoSteps.clear();
}

void RichBox::Edit(int position, int length, const RichText::Piece& piece, bool typing) {
    RichText::Piece before = text.Capture(position, length);
    // The captured text stays alive in `before` for the replace, so the view can report what was
    // removed.
    removing = &before.Text;
    text.Replace(position, length, piece);
    removing = nullptr;
    Record(position, std::move(before), int(piece.Text.size()), typing);
}

void RichBox::Undo() {
    if (undoSteps.empty()) {
        return;
    }
    Step step = std::move(undoSteps.back());
    undoSteps.pop_back();
    removing = &step.After.Text;
    // Swaps the step's inserted text back for what it replaced, then selects the restored text.
    text.Replace(step.Position, int(step.After.Text.size()), step.Before);
    removing = nullptr;
    Select(step.Position, step.Position + int(step.Before.Text.size()));
    redoSteps.push_back(std::move(step));
}

void RichBox::Redo() {
    if (redoSteps.empty()) {
        return;
    }
    Step step = std::move(redoSteps.back());
    redoSteps.pop_back();
    removing = &step.Before.Text;
    text.Replace(step.Position, int(step.Before.Text.size()), step.After);
    removing = nullptr;
    const int end = step.Position + int(step.After.Text.size());
    Select(end, end);
    // A redone step never merges with later typing.
    step.Typing = false;
    undoSteps.push_back(std::move(step));
}

bool RichBox::Fits(qsizetype incoming) const {
    const auto [start, end] = GetSelection();
    // Room is counted after the selection goes: 100 positions, 10 selected and 5 incoming give 95.
    return Length() - (end - start) + incoming <= MaxLength;
}

void RichBox::LeaveLinkEnd() {
    if (editor->Anchor() != editor->Position()) {
        return;
    }
    // A link is left only with an empty selection, when the typing style is linked and the caret
    // stands at a paragraph end or before an unlinked character. After a link "abc" at 0 to 3
    // followed by plain "x", the caret at 3 types unlinked.
    const int style = TypingStyle();
    if (text.Style(style).Link < 0) {
        return;
    }
    const int at = editor->Position();
    const bool atParagraphEnd = at == text.ParagraphEnd(text.ParagraphOf(at));
    if (!atParagraphEnd && text.StyleAt(at).Link >= 0) {
        return; // inside a link: the new text joins it
    }
    TextStyle unlinked = text.Style(style);
    unlinked.Link = -1;
    typingStyle = text.StyleIndex(unlinked);
}

void RichBox::ReplaceSelection(const QString& typed, bool typing) {
    const auto [start, end] = GetSelection();
    RichText::Piece piece;
    piece.Text = typed;
    if (!typed.isEmpty()) {
        // Empty text adds no run, which makes the edit a pure removal.
        piece.Runs.push_back({0, TypingStyle()});
    }
    Edit(start, end - start, piece, typing);
    const int caret = start + int(typed.size());
    editor->SetSelection(caret, caret);
}

void RichBox::Remove(int start, int end) {
    if (end <= start) {
        return;
    }
    // Both ends pass through WholeCharacter, the end with its second argument set, before anything
    // is removed.
    start = text.WholeCharacter(start);
    end = text.WholeCharacter(end, true);
    Edit(start, end - start, RichText::Piece{}, false);
    editor->SetSelection(start, start);
}

void RichBox::PastePlain() { Paste(Clipboard::Source::Clipboard); }

void RichBox::Paste(Clipboard::Source source) {
    // A read-only box ignores every paste route.
    if (readOnly) {
        return;
    }
    const Clipboard::Paste paste(source);
    std::optional<QString> pasted = Clipboard::ReadText();
    // Some pages and mail programs copy HTML alone: its text is pasted as a plain paste's would be.
    static const QString html = QStringLiteral("text/html");
    // HTML is tried only when no plain text came, the owner answered and HTML is offered.
    if (!pasted && !paste.OwnerUnanswered() && Clipboard::Formats().contains(html)) {
        if (const std::optional<QByteArray> bytes = Clipboard::ReadBytes(html, HtmlPasteLimit)) {
            // The decoder takes the charset from the HTML bytes; toRawText keeps paragraph
            // separators, which InsertPlain's normalising then handles.
            const QString page = QStringDecoder::decoderForHtml(*bytes).decode(*bytes);
            pasted = QTextDocumentFragment::fromHtml(page).toRawText();
        } else if (!paste.OwnerUnanswered()) {
            emit PasteTooLong();
            return;
        }
    }
    if (pasted) {
        InsertPlain(*pasted);
    } else if (paste.OwnerUnanswered()) {
        emit PasteUnanswered();
    }
}

void RichBox::InsertPlain(const QString& plain) {
    QString pasted = RichText::Normalised(plain);
    if (pasted.isEmpty()) {
        return;
    }
    const auto [start, end] = GetSelection();
    // Room counts the selection as gone: with 10 positions to spare and nothing selected, a
    // 15-position paste beeps and is cut to what FittingLength allows of those 10.
    const qsizetype room = MaxLength - (Length() - (end - start));
    if (room < pasted.size()) {
        QApplication::beep();
        pasted.truncate(RichText::FittingLength(pasted, room));
        if (pasted.isEmpty()) {
            return;
        }
    }
    LeaveLinkEnd();
    // Recorded as a non-typing step, so a paste never merges with typing around it.
    ReplaceSelection(pasted, false);
    editor->FollowCaret();
}

QString RichBox::SelectedPlainText() const {
    const auto [start, end] = GetSelection();
    QString plain = text.Text().mid(start, end - start);
    // Each character is swapped one for one, so the length matches the selection's.
    for (QChar& c : plain) {
        if (c == RichText::Cr || c == RichText::Vt) {
            c = u'\n';
        } else if (c == QChar::Nbsp) {
            c = u' ';
        }
    }
    return plain;
}

QMimeData* RichBox::SelectionData() const {
    const auto [start, end] = GetSelection();
    const RichText::Piece piece = text.Capture(start, end - start);
    // The caller owns the returned data; plain text is set on it whatever its size.
    auto* data = new QMimeData;
    const QString plain = SelectedPlainText();
    // Both limits must hold for HTML and OpenDocument to be made.
    if (plain.size() <= RichCopyCharacters && piece.Runs.size() <= RichCopyRuns) {
        // What is copied carries the colours as saved, not the tones the theme shows.
        QTextDocument copy;
        copy.setDefaultFont(Controls::ControlFont());
        QTextCursor cursor(&copy);
        const auto blockFormat = [&](size_t paragraph) {
            QTextBlockFormat format;
            // Paragraphs past the captured alignments are Left.
            const int alignment = paragraph < piece.Alignments.size() ? piece.Alignments[paragraph] : Pfa::Left;
            format.setAlignment(alignment == Pfa::Right    ? Qt::AlignRight
                                : alignment == Pfa::Center ? Qt::AlignHCenter
                                                           : Qt::AlignLeft);
            return format;
        };
        cursor.setBlockFormat(blockFormat(0));
        size_t paragraph = 0;
        for (size_t run = 0; run < piece.Runs.size(); ++run) {
            const int from = piece.Runs[run].Start;
            const int to = run + 1 < piece.Runs.size() ? piece.Runs[run + 1].Start : int(piece.Text.size());
            // The drawn format supplies the weight, slant, lines and size; its toned colour is
            // replaced by the raw ink, or cleared for text without one.
            QTextCharFormat format = DrawnFormat(piece.Runs[run].Style);
            if (const int ink = text.Style(piece.Runs[run].Style).Ink; ink >= 0) {
                format.setForeground(Controls::Rgb(uint32_t(ink)));
            } else {
                format.clearForeground();
            }
            int at = from;
            // Running to `to` inclusive flushes the run's last segment; each CR starts a new block
            // aligned as the next paragraph.
            for (int i = from; i <= to; ++i) {
                if (i == to || piece.Text[i] == RichText::Cr) {
                    QString part = piece.Text.mid(at, i - at);
                    // QTextDocument treats a line separator as a break inside its paragraph, as VT
                    // is in the box.
                    part.replace(RichText::Vt, QChar::LineSeparator);
                    cursor.insertText(part, format);
                    if (i < to) {
                        cursor.insertBlock(blockFormat(++paragraph));
                    }
                    at = i + 1;
                }
            }
        }
        // The forms a text box offers other programs: HTML, OpenDocument and plain text.
        data->setHtml(copy.toHtml());
        QBuffer odf;
        QTextDocumentWriter writer(&odf, "ODF");
        // OpenDocument is offered only when the writer succeeded.
        if (writer.write(&copy)) {
            data->setData(u"application/vnd.oasis.opendocument.text"_qs, odf.data());
        }
    }
    data->setText(plain);
    return data;
}

} // namespace Tessarine::Win::Native
