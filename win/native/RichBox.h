#pragma once
// The README box: an editable rich-text control that the README controller fills and reads
// character format by character format. It knows plain text, a few character attributes,
// paragraph alignment and links with their addresses; it knows nothing of RTF.
//
// Positions are UTF-16 code units into the box's text, in which every paragraph ends with one
// CR (so a character outside the BMP takes two positions and a paragraph end one).

#include "win/native/Clipboard.h"
#include "win/native/RichText.h"

#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTextCharFormat>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QMimeData;
class QWidget;

namespace Tessarine::Win::Native {

struct CharFormat {
    uint32_t Mask = 0;
    uint32_t Effects = 0;
    // Character height in twips (1/20 point).
    int32_t Height = 0;
    // 0xRRGGBB; meaningful when Cfe::AutoColor is clear.
    uint32_t Color = 0;
    // The address of a link; meaningful when Cfe::Link is set. Two links differ when their
    // addresses do.
    QString Link = QString();

    bool operator==(const CharFormat&) const = default;
};

// A stretch of characters of one format inside one paragraph.
struct FormatRun {
    int Start = 0;
    int End = 0;
    // Full mask: what GetCharFormat gives for any one character of the stretch.
    CharFormat Format;
};

// One paragraph of the box: its characters from Start to End (its paragraph end left out), its
// alignment as GetAlignment gives it, and the formats of its characters in order.
struct ParagraphFormats {
    int Start = 0;
    int End = 0;
    int Alignment = 0;
    std::vector<FormatRun> Runs;
};

// A stretch of text in one format (with every attribute set), for Prepare.
struct TextRun {
    QString Text;
    CharFormat Format;
};

// A paragraph's alignment (a Pfa value) and its runs, for Prepare.
struct TextParagraph {
    int Alignment = Pfa::Left;
    std::vector<TextRun> Runs;
};

class RichLayout;
class RichView;

class RichBox : public QObject {
    Q_OBJECT

public:
    // The most text the box holds, in positions: the same number as a disk's capacity in bytes.
    static constexpr int MaxLength = 1'474'560;

    // Makes the box as a hidden child of the window.
    explicit RichBox(QWidget* parent);
    ~RichBox() override;
    RichBox(const RichBox&) = delete;
    RichBox& operator=(const RichBox&) = delete;

    // The control itself (a scroll area), for focus and for tests; callers change it only through
    // this class.
    QWidget* Widget() const;

    // Moves the box (DIPs; width and height at least 1), then shows or hides it.
    void Place(int x, int y, int width, int height, bool visible);

    // A picture of the box as it stands, also while it is hidden: its text in its colours, the
    // selection and the scroll position, at the window's scale. Taken anew only once what it shows
    // has changed (see LooksChanged) or its size has.
    QPixmap Picture();

    // The colour of links without a colour of their own, unless the window gives another.
    static constexpr uint32_t LinkColour = 0x0A6CD6;

    // The control font and the theme's text, field and link colours (0xRRGGBB). Text without a
    // colour of its own follows the text colour, or the link colour where it is a link; text with
    // one is shown in a tone of it that reads on the field, while the colour itself, as read back
    // and copied, stays as it was given. Neither raises Changed nor leaves an undo step.
    void SetStyle(uint32_t textColour, uint32_t backColour, uint32_t linkColour = LinkColour);

    // Replaces the whole text: no undo step, no Changed. CR LF and LF become paragraph ends, VT a
    // line break inside the paragraph; everything else is inserted literally.
    void SetText(const QString& text);

    // The box's starting contents made ready on any thread, from `count` paragraphs made one at a
    // time into the one given (so that no copy of them all is kept at once), each run in its
    // format; and their putting in, on the UI thread, at a cost that does not follow the length of
    // the text: nothing to undo, no Changed. Text is taken as SetText takes it. An empty box types
    // in `typing`; otherwise the caret goes to the start. The view goes to the top, and only what
    // is in view is laid out at once.
    struct Contents;
    static std::shared_ptr<Contents> Prepare(size_t count, const std::function<void(size_t index, TextParagraph& into)>& make,
                                             const CharFormat& typing);
    void Show(std::shared_ptr<Contents> contents);

    // A box that only shows its text: keys, pastes and the input method change nothing. The
    // setters here still do.
    void SetReadOnly(bool readOnly);
    bool ReadOnly() const { return readOnly; }

    // The whole text, paragraph ends as CR and line breaks inside a paragraph as VT.
    QString GetText() const;
    int Length() const;
    int ParagraphCount() const;

    // Selects from start to end (end -1: the end of the text); values are clamped to the text.
    void Select(int start, int end);
    // The selection as (lower, higher) position.
    std::pair<int, int> GetSelection() const;

    // Selects the range and reads its format; the mask tells which attributes are uniform over
    // it. An empty range, or one holding only paragraph ends, gives the format that text typed
    // at start would get, without a link.
    CharFormat GetCharFormat(int start, int end);

    // Selects the range and sets the attributes named by the mask, without raising Changed. An
    // empty range sets the format of text typed there next.
    void SetCharFormat(int start, int end, const CharFormat& format);

    // Every paragraph that the range touches (end -1: the end of the text) with the formats of its
    // characters, read stretch by stretch without moving the selection or the view: what
    // GetCharFormat and GetAlignment give character by character, at a cost that follows the
    // number of stretches instead of the number of characters.
    std::vector<ParagraphFormats> Paragraphs(int start = 0, int end = -1) const;

    // The text and its formats as they stand, for reading on any thread while the box goes on.
    struct Snapshot;
    std::shared_ptr<const Snapshot> TakeSnapshot() const;
    // What the box will hold once the contents are shown, taken on the thread that prepared them.
    static std::shared_ptr<const Snapshot> SnapshotOf(const Contents& contents);
    // The snapshot's text and paragraphs, as GetText and Paragraphs gave them when it was taken.
    static const QString& TextOf(const Snapshot& snapshot);
    static std::vector<ParagraphFormats> ParagraphsOf(const Snapshot& snapshot);
    // The same read in order without a copy of them all: `paragraph` with each paragraph's start,
    // end and alignment, then `stretch` with each of its stretches; either ends the reading by
    // giving false.
    using ParagraphReader = std::function<bool(int start, int end, int alignment)>;
    using StretchReader = std::function<bool(const FormatRun& stretch)>;
    static void Read(const Snapshot& snapshot, const ParagraphReader& paragraph, const StretchReader& stretch);

    // The format of the character at the position, read without moving the selection or the view;
    // none at a paragraph end or outside the text.
    std::optional<CharFormat> FormatAt(int position) const;

    // Sets the alignment (a Pfa value) of every paragraph the range touches, without Changed.
    void SetAlignment(int start, int end, int alignment);
    // The alignment of the paragraph holding the position; a paragraph never aligned is Left.
    int GetAlignment(int position);

    // Forgets every step that undo could take back. SetText does so itself; a caller that formats
    // freshly loaded text calls it afterwards, so that undo cannot strip the loaded formats.
    void EmptyUndo();

    // The most HTML a paste turns into plain text: reading this much holds the window's thread for
    // about a tenth of a second.
    static constexpr size_t HtmlPasteLimit = size_t(256) << 10;

    // Inserts the clipboard's plain text at the selection, as one undoable edit that raises
    // Changed; a clipboard that offers HTML alone gives its text, its paragraphs kept and its
    // markup dropped, up to HtmlPasteLimit of HTML (beyond, PasteTooLong is raised). Nothing
    // happens when the clipboard holds no text. Waits for the clipboard's owner
    // Clipboard::PasteWait at most, then raises PasteUnanswered instead.
    void PastePlain();
    // As PastePlain, from the source: the selected text is what the middle button pastes.
    void Paste(Clipboard::Source source);

    // Where the caret stands before the position, in the control's viewport: a line high, one
    // pixel wide. The view does not move.
    QRect CaretRect(int position);

    // Whether every line of the text has been measured. Until then the height of what is not yet
    // measured, and so the scroll bar's range, is an estimate; the box measures while it shows.
    bool Measured() const;

signals:
    // The user changed the text or its format (typing, pasting, undo, the box's own key
    // commands). Changes made through this class's setters do not raise it.
    void Changed();

    // The left button was pressed and released on a linked character; the position is that of
    // the character under the release.
    void LinkClicked(int position);

    // What the box shows may have changed: its text or formats, its colours, the selection or the
    // scroll position, whether by the user or by this class's setters.
    void LooksChanged();

    // A paste gave up on the program holding the clipboard, which did not answer in time; nothing
    // was pasted.
    void PasteUnanswered();

    // What was copied is offered only as HTML, more than HtmlPasteLimit; nothing was pasted.
    void PasteTooLong();

private:
    friend class RichAccess;
    friend class RichView;

    // Plain-text insertion shared by every paste route: the text is normalised and cut to fit.
    void InsertPlain(const QString& plain);
    // Replaces the selection with the text in the typing style, as an edit the user made; typing
    // merges into the step of the typing just before it. The text is taken as it is.
    void ReplaceSelection(const QString& text, bool typing);
    // Removes the range as an edit the user made.
    void Remove(int start, int end);
    // The style text typed at the caret takes, and the one text typed at a position would take
    // but for a format command given there.
    int TypingStyle() const;
    int TypingStyleAt(int at) const;
    // Room for `incoming` more positions once the selection is replaced.
    bool Fits(qsizetype incoming) const;
    // Text typed right after a link does not continue it.
    void LeaveLinkEnd();
    // Aligns every paragraph the range touches as one undoable edit.
    void Realign(int start, int end, int alignment);
    // Sets attributes over a range as one undoable edit; an empty range changes the typing style.
    void WriteFormat(int start, int end, const CharFormat& change);
    CharFormat ReadFormat(int start, int end) const;
    // Every attribute of a style, with a full mask.
    CharFormat Describe(int style) const;
    static CharFormat Describe(const RichText& text, int style, int defaultTwips);
    static std::vector<ParagraphFormats> ParagraphsOf(const RichText& text, int defaultTwips, int start, int end);
    static void Read(const RichText& text, int defaultTwips, int start, int end, const ParagraphReader& paragraph,
                     const StretchReader& stretch);
    // The height of text of the box's own size, in twips.
    static int DefaultTwips();
    static TextStyle Applied(RichText& text, const TextStyle& style, const CharFormat& change);
    TextStyle Applied(const TextStyle& style, const CharFormat& change) { return Applied(text, style, change); }
    // How a style is drawn on the current field colour.
    QTextCharFormat DrawnFormat(int style) const;
    // The selection as data for other programs: its text with the colours as given, as HTML and
    // OpenDocument while it is of a size these are quickly made for, and as plain text.
    QMimeData* SelectionData() const;
    // The selection as plain text for other programs: paragraph ends and line breaks as LF.
    QString SelectedPlainText() const;

    // The undo history: each step holds what an edit replaced and what it put there.
    struct Step {
        int Position = 0;
        RichText::Piece Before;
        RichText::Piece After;
        bool Typing = false;
    };
    static constexpr size_t UndoLimit = 100;
    // Typing merges into one step until it reaches this many positions.
    static constexpr int TypingRun = 1024;

    // Replaces `length` positions at the position, recording the step.
    void Edit(int position, int length, const RichText::Piece& piece, bool typing);
    void Record(int position, RichText::Piece before, int added, bool typing);
    void OnTextChange(int position, int removed, int added, bool sameText);
    void ResetHistory();
    void Undo();
    void Redo();

    RichText text;
    // The text a change of the text in progress takes out, while it is at hand, for assistive
    // technology to be told.
    const QString* removing = nullptr;
    QPointer<RichView> editor;
    std::unique_ptr<RichLayout> layout;
    bool suppress = false;
    bool readOnly = false;
    std::deque<Step> undoSteps;
    std::deque<Step> redoSteps;
    // The text colour, the field colour that inks and links are toned for, and the link colour
    // (0xRRGGBB).
    uint32_t fore = 0x000000;
    uint32_t back = 0xFFFFFF;
    uint32_t link = LinkColour;
    // How each style is drawn, made once per style and field colour.
    mutable std::vector<std::optional<QTextCharFormat>> drawn;
    // The style the next typed text takes, set by a format command on an empty selection until
    // the caret moves.
    std::optional<int> typingStyle;
    // The last Picture, and whether the box has changed since it was taken.
    QPixmap picture;
    bool pictureStale = true;
};

} // namespace Tessarine::Win::Native
