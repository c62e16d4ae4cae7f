#include "win/native/RichBox.h"

#include "win/native/Clipboard.h"
#include "win/native/Controls.h"
#include "win/native/Menus.h"
#include "win/render/Tone.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextDocumentWriter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Tessarine::Win::Native {
namespace {

// A link is a property of its characters holding its address, so that every stretch keeps its own
// address wherever edits, undo and other links with the same words take it. The underline the user
// asked for is kept apart from the one drawn under links, so that removing a link does not leave
// its underline behind.
constexpr int LinkProperty = QTextFormat::UserProperty + 1;
constexpr int UnderlineProperty = QTextFormat::UserProperty + 2;
// The colour the user or the README gave a stretch (0xRRGGBB), kept as given. The box draws it in
// a tone that reads on its background, which changes with the theme: what is read back, saved,
// undone and copied is always this colour, never the tone.
constexpr int InkProperty = QTextFormat::UserProperty + 3;

constexpr int MarginDips = 6;
constexpr int TwipsPerPoint = 20;
// At 96 DIPs per inch one DIP is 15 twips.
constexpr int TwipsPerDip = 15;

const QChar Cr(u'\r');
const QChar Lf(u'\n');
const QChar Vt(u'\v');

// CR LF and LF become CR; VT becomes the document's line break. Paragraph separators and
// line separators that arrive as such keep their meaning.
QString ToDocumentText(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == Cr && i + 1 < text.size() && text[i + 1] == Lf) {
            continue; // the LF that follows becomes the CR
        }
        if (c == Lf) {
            result.append(Cr);
        } else if (c == Vt) {
            result.append(QChar::LineSeparator);
        } else {
            result.append(c);
        }
    }
    return result;
}

// At most room code units, never ending inside a surrogate pair.
QString CutToFit(QString text, qsizetype room) {
    if (text.size() <= room) {
        return text;
    }
    qsizetype keep = std::max<qsizetype>(room, 0);
    if (keep > 0 && text[keep - 1].isHighSurrogate()) {
        --keep;
    }
    text.truncate(keep);
    return text;
}

bool IsLink(const QTextCharFormat& format) { return format.hasProperty(LinkProperty); }

} // namespace

class LinkAddresses {
public:
    int NumberOf(const QString& address) {
        const auto found = numbers.constFind(address);
        if (found != numbers.constEnd()) {
            return found.value();
        }
        const auto number = static_cast<int>(addresses.size());
        numbers.insert(address, number);
        addresses.push_back(address);
        return number;
    }

    QString AddressOf(int number) const {
        return number >= 0 && static_cast<size_t>(number) < addresses.size() ? addresses[static_cast<size_t>(number)]
                                                                             : QString();
    }

    void Clear() {
        numbers.clear();
        addresses.clear();
    }

private:
    QHash<QString, int> numbers;
    std::vector<QString> addresses;
};

namespace {

int TwipsOf(const QTextCharFormat& format, const QFont& defaultFont) {
    if (format.hasProperty(QTextFormat::FontPointSize)) {
        return static_cast<int>(std::lrint(format.fontPointSize() * TwipsPerPoint));
    }
    if (defaultFont.pointSizeF() > 0) {
        return static_cast<int>(std::lrint(defaultFont.pointSizeF() * TwipsPerPoint));
    }
    return defaultFont.pixelSize() * TwipsPerDip;
}

// Every attribute of one stretch of characters, with a full mask.
CharFormat Describe(const QTextCharFormat& format, const QFont& defaultFont, const LinkAddresses& links) {
    CharFormat result;
    result.Mask = Cfm::All;
    if (format.fontWeight() >= QFont::Bold) {
        result.Effects |= Cfe::Bold;
    }
    if (format.fontItalic()) {
        result.Effects |= Cfe::Italic;
    }
    if (format.boolProperty(UnderlineProperty)) {
        result.Effects |= Cfe::Underline;
    }
    if (format.fontStrikeOut()) {
        result.Effects |= Cfe::StrikeOut;
    }
    if (IsLink(format)) {
        result.Effects |= Cfe::Link;
        result.Link = links.AddressOf(format.intProperty(LinkProperty));
    }
    if (format.hasProperty(InkProperty)) {
        result.Color = uint32_t(format.intProperty(InkProperty)) & 0xFFFFFF;
    } else if (format.foreground().style() == Qt::NoBrush) {
        result.Effects |= Cfe::AutoColor;
    } else {
        result.Color = format.foreground().color().rgb() & 0xFFFFFF;
    }
    result.Height = TwipsOf(format, defaultFont);
    return result;
}

// Clears from the mask of `into` every attribute in which `next` differs.
void KeepUniform(CharFormat& into, const CharFormat& next) {
    for (const uint32_t bit : {Cfm::Bold, Cfm::Italic, Cfm::Underline, Cfm::StrikeOut, Cfm::Link}) {
        if ((into.Effects & bit) != (next.Effects & bit)) {
            into.Mask &= ~bit;
        }
    }
    if (into.Link != next.Link) {
        into.Mask &= ~Cfm::Link;
    }
    if ((into.Effects & Cfe::AutoColor) != (next.Effects & Cfe::AutoColor) ||
        ((into.Effects & Cfe::AutoColor) == 0 && into.Color != next.Color)) {
        into.Mask &= ~Cfm::Color;
    }
    if (into.Height != next.Height) {
        into.Mask &= ~Cfm::Size;
    }
}

// Drawn underline = the user's underline or a link.
void DrawUnderline(QTextCharFormat& format) {
    format.setFontUnderline(format.boolProperty(UnderlineProperty) || IsLink(format));
}

// The tone of an ink on a background. A README has few inks but may hold thousands of stretches
// of each, and the box is used on the UI thread only: each tone is worked out once.
uint32_t ToneOf(uint32_t ink, uint32_t back) {
    static QHash<quint64, uint32_t> tones;
    const quint64 key = (quint64(ink & 0xFFFFFF) << 24) | (back & 0xFFFFFF);
    auto found = tones.constFind(key);
    if (found == tones.constEnd()) {
        found = tones.insert(key, Render::ReadableOn(ink, back));
    }
    return *found;
}

// Gives a stretch with an ink of its own the tone of that ink that reads on the background; true
// when the drawn colour changed.
bool ToneInk(QTextCharFormat& format, uint32_t back) {
    if (!format.hasProperty(InkProperty)) {
        return false;
    }
    const QColor tone = Controls::Rgb(ToneOf(uint32_t(format.intProperty(InkProperty)), back));
    if (format.foreground().style() == Qt::SolidPattern && format.foreground().color() == tone) {
        return false;
    }
    format.setForeground(tone);
    return true;
}

void Apply(QTextCharFormat& target, const CharFormat& change, uint32_t back, LinkAddresses& links) {
    const auto on = [&](uint32_t effect) { return (change.Effects & effect) != 0; };
    if (change.Mask & Cfm::Bold) {
        target.setFontWeight(on(Cfe::Bold) ? QFont::Bold : QFont::Normal);
    }
    if (change.Mask & Cfm::Italic) {
        target.setFontItalic(on(Cfe::Italic));
    }
    if (change.Mask & Cfm::Underline) {
        target.setProperty(UnderlineProperty, on(Cfe::Underline));
    }
    if (change.Mask & Cfm::StrikeOut) {
        target.setFontStrikeOut(on(Cfe::StrikeOut));
    }
    if (change.Mask & Cfm::Link) {
        if (on(Cfe::Link)) {
            target.setProperty(LinkProperty, links.NumberOf(change.Link));
        } else {
            target.clearProperty(LinkProperty);
        }
    }
    if (change.Mask & Cfm::Color) {
        if (on(Cfe::AutoColor)) {
            target.clearForeground();
            target.clearProperty(InkProperty);
        } else {
            target.setProperty(InkProperty, int(change.Color & 0xFFFFFF));
            ToneInk(target, back);
        }
    }
    if ((change.Mask & Cfm::Size) && change.Height > 0) {
        target.setFontPointSize(static_cast<double>(change.Height) / TwipsPerPoint);
    }
    DrawUnderline(target);
}

// A stretch of characters of one format inside one paragraph, paragraph ends left out.
struct Stretch {
    int Start;
    int End;
    QTextCharFormat Format;
};

std::vector<Stretch> StretchesIn(const QTextDocument& document, int start, int end) {
    std::vector<Stretch> result;
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(start, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from < to) {
                result.push_back({from, to, fragment.charFormat()});
            }
        }
    }
    return result;
}

Qt::Alignment ToQtAlignment(int alignment) {
    switch (alignment) {
    case Pfa::Right:
        return Qt::AlignRight;
    case Pfa::Center:
        return Qt::AlignHCenter;
    case Pfa::Justify:
        return Qt::AlignJustify;
    default:
        return Qt::AlignLeft;
    }
}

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

} // namespace

// The control. Every key it receives stays with it, as a focused native control keeps its keys
// from the window; drops are left to the window underneath.
class RichBox::Editor : public QTextEdit {
public:
    Editor(RichBox& box, QWidget* parent) : QTextEdit(parent), box(box) {
        setAcceptRichText(false);
        setAcceptDrops(false);
        viewport()->setAcceptDrops(false);
        setFrameShape(QFrame::NoFrame);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    // The character under a viewport point when it carries the link mark, else -1.
    int LinkAt(const QPoint& viewportPoint) const {
        const QPointF point = viewportPoint + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
        QAbstractTextDocumentLayout* layout = document()->documentLayout();
        const int hit = layout->hitTest(point, Qt::ExactHit);
        if (hit < 0) {
            return -1;
        }
        const QTextBlock block = document()->findBlock(hit);
        const QTextLayout* textLayout = block.layout();
        if (textLayout == nullptr) {
            return -1;
        }
        const QPointF local = point - layout->blockBoundingRect(block).topLeft();
        for (int i = 0; i < textLayout->lineCount(); ++i) {
            const QTextLine line = textLayout->lineAt(i);
            if (local.y() < line.y() || local.y() >= line.y() + line.height()) {
                continue;
            }
            const int index = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
            if (index < line.textStart() || index >= line.textStart() + line.textLength() ||
                index >= block.length() - 1) {
                return -1;
            }
            const qreal left = line.cursorToX(index);
            const qreal right = line.cursorToX(index + 1);
            if (local.x() < std::min(left, right) || local.x() >= std::max(left, right)) {
                return -1;
            }
            const int position = block.position() + index;
            return IsLink(FormatOf(position)) ? position : -1;
        }
        return -1;
    }

    // The format of the character at a position that is not a paragraph end.
    QTextCharFormat FormatOf(int position) const {
        QTextCursor cursor(document());
        cursor.setPosition(position + 1);
        return cursor.charFormat();
    }

    // Text typed right after a link does not continue it: what follows a link's last letter is
    // the user's next words, not more of the link.
    void LeaveLinkEnd() {
        QTextCursor cursor = textCursor();
        if (cursor.hasSelection()) {
            return;
        }
        QTextCharFormat format = cursor.charFormat();
        if (!IsLink(format)) {
            return;
        }
        const QTextBlock block = cursor.block();
        const bool atParagraphEnd = cursor.position() >= block.position() + block.length() - 1;
        if (!atParagraphEnd && IsLink(FormatOf(cursor.position()))) {
            return; // inside a link: the new text joins it
        }
        format.clearProperty(LinkProperty);
        DrawUnderline(format);
        cursor.setCharFormat(format);
        setTextCursor(cursor);
    }

    // Room for `incoming` more code units once the selection is replaced.
    bool Fits(qsizetype incoming) const {
        const QTextCursor cursor = textCursor();
        const int selected = cursor.selectionEnd() - cursor.selectionStart();
        return box.Length() - selected + incoming <= RichBox::MaxLength;
    }

    // The keyboard toggles users expect of a rich-text editor. Toggling sets the
    // attribute over the selection unless it is already set throughout.
    bool ToggleFromKey(const QKeyEvent& event) {
        if (event.modifiers() != Qt::ControlModifier) {
            return false;
        }
        uint32_t bit = 0;
        switch (event.key()) {
        case Qt::Key_B:
            bit = Cfe::Bold;
            break;
        case Qt::Key_I:
            bit = Cfe::Italic;
            break;
        case Qt::Key_U:
            bit = Cfe::Underline;
            break;
        case Qt::Key_L:
        case Qt::Key_E:
        case Qt::Key_R: {
            QTextBlockFormat format;
            format.setAlignment(event.key() == Qt::Key_L   ? Qt::AlignLeft
                                : event.key() == Qt::Key_E ? Qt::AlignHCenter
                                                           : Qt::AlignRight);
            textCursor().mergeBlockFormat(format);
            return true;
        }
        default:
            return false;
        }
        const auto [start, end] = box.GetSelection();
        const CharFormat current = ReadFormat(start, end);
        const bool on = (current.Mask & bit) && (current.Effects & bit);
        WriteFormat(start, end, CharFormat{.Mask = bit, .Effects = on ? 0 : bit});
        return true;
    }

    CharFormat ReadFormat(int start, int end) const {
        const QFont defaultFont = document()->defaultFont();
        const std::vector<Stretch> stretches = StretchesIn(*document(), start, end);
        if (stretches.empty()) {
            QTextCursor cursor = textCursor();
            if (cursor.position() != start || cursor.hasSelection()) {
                cursor = QTextCursor(document());
                cursor.setPosition(start);
            }
            QTextCharFormat format = cursor.charFormat();
            format.clearProperty(LinkProperty);
            return Describe(format, defaultFont, *box.links);
        }
        CharFormat result = Describe(stretches.front().Format, defaultFont, *box.links);
        for (const Stretch& stretch : stretches) {
            KeepUniform(result, Describe(stretch.Format, defaultFont, *box.links));
        }
        // An attribute that varies has no single value to report.
        // (AutoColor shares the Color bit, so it goes when the colour varies.)
        result.Effects &= result.Mask;
        if ((result.Mask & Cfm::Link) == 0) {
            result.Link.clear();
        }
        return result;
    }

    // Sets the attributes of a range as one edit; an empty range changes the typing format.
    void WriteFormat(int start, int end, const CharFormat& change) {
        QTextCursor cursor = textCursor();
        if (start == end) {
            cursor.setPosition(start);
            QTextCharFormat format = cursor.charFormat();
            Apply(format, change, box.back, *box.links);
            cursor.setCharFormat(format);
            setTextCursor(cursor);
            return;
        }
        std::vector<Stretch> stretches = StretchesIn(*document(), start, end);
        QTextCursor editCursor(document());
        editCursor.beginEditBlock();
        for (Stretch& stretch : stretches) {
            Apply(stretch.Format, change, box.back, *box.links);
            editCursor.setPosition(stretch.Start);
            editCursor.setPosition(stretch.End, QTextCursor::KeepAnchor);
            editCursor.setCharFormat(stretch.Format);
        }
        editCursor.endEditBlock();
    }

protected:
    // What is copied or dragged out carries the colours as saved, not the tones the theme shows.
    QMimeData* createMimeDataFromSelection() const override {
        const QTextCursor cursor = textCursor();
        if (!cursor.hasSelection()) {
            return QTextEdit::createMimeDataFromSelection();
        }
        QTextDocument copy;
        copy.setDefaultFont(document()->defaultFont());
        QTextCursor(&copy).insertFragment(cursor.selection());
        QTextCursor inking(&copy);
        for (const Stretch& stretch : StretchesIn(copy, 0, copy.characterCount() - 1)) {
            if (stretch.Format.hasProperty(InkProperty)) {
                QTextCharFormat format = stretch.Format;
                format.setForeground(Controls::Rgb(uint32_t(format.intProperty(InkProperty))));
                inking.setPosition(stretch.Start);
                inking.setPosition(stretch.End, QTextCursor::KeepAnchor);
                inking.setCharFormat(format);
            }
        }
        // The forms a text box offers other programs: HTML, OpenDocument and plain text.
        const QTextDocumentFragment saved(&copy);
        auto* data = new QMimeData;
        data->setHtml(saved.toHtml());
        QBuffer odf;
        QTextDocumentWriter writer(&odf, "ODF");
        if (writer.write(saved)) {
            data->setData(u"application/vnd.oasis.opendocument.text"_qs, odf.data());
        }
        data->setText(cursor.selection().toPlainText());
        return data;
    }

    // The standard menu, in the box's colours rather than the desktop's.
    void contextMenuEvent(QContextMenuEvent* event) override {
        Menus::PopUpContextMenu(*this, createStandardContextMenu(event->pos()), event->globalPos());
    }

    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            // Every key belongs to the box while it has the focus, the window's shortcuts too.
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            QTextEdit::event(event);
            event->accept();
            return true;
        }
        return QTextEdit::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
        if ((event->key() == Qt::Key_Y && modifiers == Qt::ControlModifier) ||
            (event->key() == Qt::Key_Z && modifiers == (Qt::ControlModifier | Qt::ShiftModifier))) {
            box.Redo();
            return;
        }
        if (event->key() == Qt::Key_Z && modifiers == Qt::ControlModifier) {
            box.Undo();
            return;
        }
        if (ToggleFromKey(*event)) {
            return;
        }
        if (event->matches(QKeySequence::Paste)) {
            box.PastePlain();
            return;
        }
        const QString text = event->text();
        const bool inserts = !text.isEmpty() && (text[0].isPrint() || text[0] == u'\t' || text[0] == Cr ||
                                                 event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter);
        if (inserts) {
            if (!Fits(text.size())) {
                QApplication::beep();
                return;
            }
            LeaveLinkEnd();
        }
        const SuppressScope scope(box.typing);
        box.typing = inserts;
        QTextEdit::keyPressEvent(event);
    }

    void inputMethodEvent(QInputMethodEvent* event) override {
        if (!event->commitString().isEmpty()) {
            if (!Fits(event->commitString().size())) {
                QApplication::beep();
                event->accept();
                return;
            }
            LeaveLinkEnd();
        }
        QTextEdit::inputMethodEvent(event);
    }

    // Asked when the context menu is made, whether its Paste is offered. Qt's clipboard would ask
    // the owner what it holds and wait on it as long as it pleases; only whether there is an owner
    // is asked here, of the X server alone.
    bool canInsertFromMimeData(const QMimeData* source) const override {
        if (const auto from = Clipboard::SourceOf(source)) {
            return Clipboard::HasOwner(*from);
        }
        return source->hasText();
    }

    // The context menu's Paste and the middle button come here with Qt's view of the clipboard or
    // the selection, whose reading waits on the owner as long as it pleases: they read through the
    // bounded paste instead.
    void insertFromMimeData(const QMimeData* source) override {
        if (const auto from = Clipboard::SourceOf(source)) {
            box.Paste(*from);
        } else if (source->hasText()) {
            box.InsertPlain(source->text());
        }
    }


    void mousePressEvent(QMouseEvent* event) override {
        pressedOnLink = event->button() == Qt::LeftButton && LinkAt(event->position().toPoint()) >= 0;
        if (pressedOnLink) {
            // A link takes the click: the caret and the selection stay where they are.
            event->accept();
            return;
        }
        QTextEdit::mousePressEvent(event);
    }

    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && LinkAt(event->position().toPoint()) >= 0) {
            pressedOnLink = true;
            event->accept();
            return;
        }
        QTextEdit::mouseDoubleClickEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && pressedOnLink) {
            pressedOnLink = false;
            event->accept();
            const int position = LinkAt(event->position().toPoint());
            if (position >= 0) {
                emit box.LinkClicked(position);
            }
            return;
        }
        QTextEdit::mouseReleaseEvent(event);
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressedOnLink) {
            QTextEdit::mouseMoveEvent(event);
        }
        if (event->buttons() == Qt::NoButton) {
            const bool overLink = LinkAt(event->position().toPoint()) >= 0;
            viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::IBeamCursor);
        }
    }

private:
    RichBox& box;
    bool pressedOnLink = false;
};

// The range's characters and the formats of every paragraph from the one holding position to the
// one holding position + length.
RichBox::Piece RichBox::Capture(QTextDocument& document, int position, int length) {
    RichBox::Piece piece;
    piece.Length = length;
    if (length > 0) {
        QTextCursor cursor(&document);
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        piece.Fragment = cursor.selection();
    }
    for (QTextBlock block = document.findBlock(position); block.isValid() && block.position() <= position + length;
         block = block.next()) {
        piece.Blocks.push_back(block.blockFormat());
        piece.BlockChars.push_back(block.charFormat());
    }
    return piece;
}

// Replaces length positions at position with the piece, as one edit.
void RichBox::Put(QTextDocument& document, int position, int length, const RichBox::Piece& piece) {
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setPosition(position);
    cursor.setPosition(position + length, QTextCursor::KeepAnchor);
    if (piece.Length > 0) {
        cursor.insertFragment(piece.Fragment);
    } else {
        cursor.removeSelectedText();
    }
    QTextBlock block = document.findBlock(position);
    for (size_t i = 0; i < piece.Blocks.size() && block.isValid(); ++i, block = block.next()) {
        QTextCursor blockCursor(block);
        blockCursor.setBlockFormat(piece.Blocks[i]);
        blockCursor.setBlockCharFormat(piece.BlockChars[i]);
    }
    cursor.endEditBlock();
}

RichBox::RichBox(QWidget* parent) : editor(new Editor(*this, parent)), links(std::make_unique<LinkAddresses>()) {
    editor->hide();
    editor->setGeometry(0, 0, 10, 10);
    editor->document()->setUndoRedoEnabled(false);
    ResetHistory();
    connect(editor->document(), &QTextDocument::contentsChange, this, &RichBox::OnContentsChange);
    const auto changedLooks = [this] {
        pictureStale = true;
        emit LooksChanged();
    };
    connect(editor->document(), &QTextDocument::contentsChanged, this, changedLooks);
    connect(editor, &QTextEdit::selectionChanged, this, changedLooks);
    connect(editor->verticalScrollBar(), &QScrollBar::valueChanged, this, changedLooks);
}

void RichBox::OnContentsChange(int position, int removed, int added) {
    if (!ignoreChanges) {
        QTextDocument& document = *editor->document();
        // The document counts its closing paragraph end, which no range can hold.
        removed = std::clamp(removed, 0, std::max(0, shadow->characterCount() - 1 - position));
        added = std::clamp(added, 0, std::max(0, document.characterCount() - 1 - position));
        Piece after = Capture(document, position, added);
        if (!replaying) {
            Step* last = undoSteps.empty() ? nullptr : &undoSteps.back();
            if (typing && removed == 0 && last != nullptr && last->Typing &&
                position == last->Position + last->After.Length && last->After.Length + added <= TypingRun) {
                last->After = Capture(document, last->Position, last->After.Length + added);
            } else {
                undoSteps.push_back({position, Capture(*shadow, position, removed), after, typing});
                if (undoSteps.size() > UndoLimit) {
                    undoSteps.pop_front();
                }
            }
            redoSteps.clear();
        }
        Put(*shadow, position, removed, after);
    }
    if (!suppress) {
        emit Changed();
    }
}

void RichBox::ResetHistory() {
    undoSteps.clear();
    redoSteps.clear();
    shadow.reset(editor->document()->clone());
    // The copy is the history; a history of its own would only grow with every edit.
    shadow->setUndoRedoEnabled(false);
}

void RichBox::Undo() {
    if (undoSteps.empty()) {
        return;
    }
    Step step = std::move(undoSteps.back());
    undoSteps.pop_back();
    {
        const SuppressScope scope(replaying);
        Put(*editor->document(), step.Position, step.After.Length, step.Before);
    }
    // The step may come from before a change of theme.
    Retone(step.Position, step.Position + step.Before.Length);
    Select(step.Position, step.Position + step.Before.Length);
    redoSteps.push_back(std::move(step));
}

void RichBox::Redo() {
    if (redoSteps.empty()) {
        return;
    }
    Step step = std::move(redoSteps.back());
    redoSteps.pop_back();
    {
        const SuppressScope scope(replaying);
        Put(*editor->document(), step.Position, step.Before.Length, step.After);
    }
    Retone(step.Position, step.Position + step.After.Length);
    Select(step.Position + step.After.Length, step.Position + step.After.Length);
    step.Typing = false;
    undoSteps.push_back(std::move(step));
}

RichBox::~RichBox() { delete editor.data(); }

QWidget* RichBox::Widget() const { return editor.data(); }

void RichBox::Place(int x, int y, int width, int height, bool visible) {
    Controls::Place(*editor, QRectF(x, y, width, height), visible);
}

QPixmap RichBox::Picture() {
    if (pictureStale || picture.isNull() || picture.deviceIndependentSize().toSize() != editor->size()) {
        picture = editor->grab();
        pictureStale = false;
    }
    return picture;
}

void RichBox::SetStyle(uint32_t textColour, uint32_t backColour) {
    const SuppressScope scope(suppress);
    const SuppressScope ignore(ignoreChanges);
    editor->setFont(Controls::ControlFont());
    editor->document()->setDefaultFont(Controls::ControlFont());
    Controls::SetFieldColours(*editor, textColour, backColour);
    QTextFrameFormat frame = editor->document()->rootFrame()->frameFormat();
    frame.setLeftMargin(MarginDips);
    frame.setRightMargin(MarginDips);
    editor->document()->rootFrame()->setFrameFormat(frame);
    back = backColour & 0xFFFFFF;
    Retone(0, Length());
    pictureStale = true;
    emit LooksChanged();
    // The format the next typed letters take may have been given an ink before the change.
    QTextCursor cursor = editor->textCursor();
    if (!cursor.hasSelection()) {
        QTextCharFormat typing = cursor.charFormat();
        if (ToneInk(typing, back)) {
            cursor.setCharFormat(typing);
            editor->setTextCursor(cursor);
        }
    }
}

void RichBox::Retone(int start, int end) {
    const SuppressScope scope(suppress);
    const SuppressScope ignore(ignoreChanges);
    QTextDocument& document = *editor->document();
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (Stretch& stretch : StretchesIn(document, start, end)) {
        if (ToneInk(stretch.Format, back)) {
            cursor.setPosition(stretch.Start);
            cursor.setPosition(stretch.End, QTextCursor::KeepAnchor);
            cursor.setCharFormat(stretch.Format);
        }
    }
    // A paragraph's own format gives the letters typed into it while it is empty.
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() <= end;
         block = block.next()) {
        QTextCharFormat format = block.charFormat();
        if (ToneInk(format, back)) {
            QTextCursor(block).setBlockCharFormat(format);
        }
    }
    cursor.endEditBlock();
}

namespace {

// Empties the document down to one block without formats and gives a cursor in it.
QTextCursor Cleared(QTextDocument& document) {
    QTextCursor cursor(&document);
    cursor.select(QTextCursor::Document);
    cursor.removeSelectedText();
    cursor.setBlockFormat(QTextBlockFormat());
    cursor.setBlockCharFormat(QTextCharFormat());
    return cursor;
}

} // namespace

void RichBox::SetText(const QString& text) {
    const SuppressScope scope(suppress);
    const SuppressScope ignore(ignoreChanges);
    QTextDocument* document = editor->document();
    QTextCursor cursor = Cleared(*document);
    links->Clear();
    cursor.insertText(CutToFit(ToDocumentText(text), MaxLength), QTextCharFormat());
    ResetHistory();
    cursor.setPosition(0);
    cursor.setCharFormat(QTextCharFormat());
    editor->setTextCursor(cursor);
}

namespace {

// Formats by what they hold, a link by its text's storage: runs that share one copy of an address
// share one format, made and hashed by the document once.
struct FormatKey {
    uint32_t mask;
    uint32_t effects;
    int32_t height;
    uint32_t color;
    const QChar* link;
    qsizetype linkLength;

    bool operator==(const FormatKey&) const = default;
};

struct FormatKeyHash {
    size_t operator()(const FormatKey& key) const noexcept {
        return qHashMulti(0, key.mask, key.effects, key.height, key.color, key.link, key.linkLength);
    }
};

// The characters with which QTextCursor::insertText starts a new block: line ends, the paragraph
// separator and the document's two frame marks.
bool EndsBlock(QChar c) {
    return c == Cr || c == Lf || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

using FormatCache = std::unordered_map<FormatKey, QTextCharFormat, FormatKeyHash>;

// Puts the paragraphs at the end of a document that holds one empty block, as one edit: a laid-out
// document is laid out again once, after the last run.
void Fill(QTextDocument& document, const std::vector<TextParagraph>& paragraphs, uint32_t back,
          FormatCache& formats, LinkAddresses& links) {
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    const auto blockFormat = [](int alignment) {
        QTextBlockFormat format;
        format.setAlignment(ToQtAlignment(alignment));
        return format;
    };
    qsizetype room = RichBox::MaxLength;
    for (size_t p = 0; p < paragraphs.size() && (p == 0 || room > 0); ++p) {
        if (p == 0) {
            cursor.setBlockFormat(blockFormat(paragraphs[p].Alignment));
        } else {
            cursor.insertBlock(blockFormat(paragraphs[p].Alignment), QTextCharFormat());
            --room;
        }
        for (const TextRun& run : paragraphs[p].Runs) {
            const QString text = CutToFit(ToDocumentText(run.Text), room);
            if (text.isEmpty()) {
                continue;
            }
            room -= text.size();
            const CharFormat& change = run.Format;
            auto [found, added] = formats.try_emplace(FormatKey{change.Mask, change.Effects, change.Height,
                                                                change.Color, change.Link.constData(),
                                                                change.Link.size()});
            if (added) {
                Apply(found->second, change, back, links);
            }
            // Paragraph ends inside a run end their block as SetText's do, without a format.
            qsizetype from = 0;
            for (qsizetype at = 0; at <= text.size(); ++at) {
                if (at == text.size() || EndsBlock(text[at])) {
                    if (at > from) {
                        cursor.insertText(text.sliced(from, at - from), found->second);
                    }
                    if (at < text.size()) {
                        cursor.insertBlock(cursor.blockFormat(), QTextCharFormat());
                    }
                    from = at + 1;
                }
            }
        }
    }
    cursor.endEditBlock();
}

} // namespace

void RichBox::SetParagraphs(const std::vector<TextParagraph>& paragraphs, const CharFormat& typing) {
    const SuppressScope scope(suppress);
    const SuppressScope ignore(ignoreChanges);
    QTextDocument* document = editor->document();
    Cleared(*document);
    links->Clear();
    // The history's copy is filled like the box: copying a document of many runs costs several
    // times more than making it.
    ResetHistory();
    FormatCache formats;
    Fill(*document, paragraphs, back, formats, *links);
    Fill(*shadow, paragraphs, back, formats, *links);
    QTextCursor start(document);
    if (paragraphs.empty()) {
        QTextCharFormat format;
        Apply(format, typing, back, *links);
        start.setCharFormat(format);
    }
    editor->setTextCursor(start);
}

QString RichBox::GetText() const {
    QString text = editor->document()->toRawText();
    for (QChar& c : text) {
        if (c == QChar::ParagraphSeparator) {
            c = Cr;
        } else if (c == QChar::LineSeparator) {
            c = Vt;
        }
    }
    return text;
}

int RichBox::Length() const { return editor->document()->characterCount() - 1; }

void RichBox::Select(int start, int end) {
    const int length = Length();
    start = std::clamp(start, 0, length);
    end = end < 0 ? length : std::min(end, length);
    QTextCursor cursor = editor->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    editor->setTextCursor(cursor);
}

std::pair<int, int> RichBox::GetSelection() const {
    const QTextCursor cursor = editor->textCursor();
    return {cursor.selectionStart(), cursor.selectionEnd()};
}

CharFormat RichBox::GetCharFormat(int start, int end) {
    Select(start, end);
    const auto [from, to] = GetSelection();
    return editor->ReadFormat(from, to);
}

void RichBox::SetCharFormat(int start, int end, const CharFormat& format) {
    const SuppressScope scope(suppress);
    Select(start, end);
    const auto [from, to] = GetSelection();
    editor->WriteFormat(from, to, format);
}

void RichBox::SetAlignment(int start, int end, int alignment) {
    const SuppressScope scope(suppress);
    Select(start, end);
    QTextBlockFormat format;
    format.setAlignment(ToQtAlignment(alignment));
    editor->textCursor().mergeBlockFormat(format);
}

namespace {

int PfaOf(const QTextBlockFormat& format) {
    const Qt::Alignment alignment = format.alignment() & Qt::AlignHorizontal_Mask;
    if (alignment & Qt::AlignRight) {
        return Pfa::Right;
    }
    if (alignment & Qt::AlignHCenter) {
        return Pfa::Center;
    }
    if (alignment & Qt::AlignJustify) {
        return Pfa::Justify;
    }
    return Pfa::Left;
}

} // namespace

int RichBox::GetAlignment(int position) {
    Select(position, position);
    return PfaOf(editor->textCursor().blockFormat());
}

std::vector<ParagraphFormats> RichBox::Paragraphs(int start, int end) const {
    const QTextDocument& document = *editor->document();
    const QFont defaultFont = document.defaultFont();
    const int length = Length();
    start = std::clamp(start, 0, length);
    end = end < 0 ? length : std::clamp(end, start, length);
    std::vector<ParagraphFormats> result;
    if (start == 0 && end == length) {
        result.reserve(static_cast<size_t>(document.blockCount()));
    }
    // Documents share a handful of formats among many fragments: each is described once.
    QHash<int, CharFormat> described;
    for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() <= end;
         block = block.next()) {
        ParagraphFormats& paragraph = result.emplace_back();
        paragraph.Start = block.position();
        paragraph.End = block.position() + block.length() - 1;
        paragraph.Alignment = PfaOf(block.blockFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int from = std::max(paragraph.Start, fragment.position());
            const int to = std::min(paragraph.End, fragment.position() + fragment.length());
            if (from >= to) {
                continue;
            }
            const int index = fragment.charFormatIndex();
            auto found = described.constFind(index);
            if (found == described.constEnd()) {
                found = described.insert(index, Describe(fragment.charFormat(), defaultFont, *links));
            }
            paragraph.Runs.push_back({from, to, *found});
        }
    }
    return result;
}

void RichBox::EmptyUndo() { ResetHistory(); }

void RichBox::PastePlain() { Paste(Clipboard::Source::Clipboard); }

void RichBox::Paste(Clipboard::Source source) {
    const Clipboard::Paste paste(source);
    const std::optional<QString> text = Clipboard::ReadText();
    if (text) {
        InsertPlain(*text);
    } else if (paste.OwnerUnanswered()) {
        emit PasteUnanswered();
    }
}

void RichBox::InsertPlain(const QString& plain) {
    QString text = ToDocumentText(plain);
    if (text.isEmpty()) {
        return;
    }
    const QTextCursor current = editor->textCursor();
    const qsizetype room = MaxLength - (Length() - (current.selectionEnd() - current.selectionStart()));
    if (room < text.size()) {
        QApplication::beep();
        text = CutToFit(std::move(text), room);
        if (text.isEmpty()) {
            return;
        }
    }
    editor->LeaveLinkEnd();
    QTextCursor cursor = editor->textCursor();
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    editor->setTextCursor(cursor);
    editor->ensureCursorVisible();
}

} // namespace Tessarine::Win::Native
