#include "win/native/TextField.h"

#include "win/native/Clipboard.h"
#include "win/native/Controls.h"
#include "win/native/Menus.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QRegion>
#include <QStyleHints>

#include <sodium.h>

#include <type_traits>

namespace Tessarine::Win::Native {

namespace {

// Text stands this far in from the field's edge, as in the boxes the sheets draw themselves; the
// style's frame and its own margin give the first few.
constexpr int TextInset = 10;
constexpr int LineEditOwnInset = 4;
constexpr int PlainTextOwnInset = 1;

// One entry of a line's menu as Qt's own menu has it: text, the key in the menu when the desktop
// shows keys there, the themed icon, and the name tests find it by.
QAction* AddEntry(QMenu& menu, const QString& text, std::optional<QKeySequence::StandardKey> key, const char* name,
                  const char* icon, bool enabled) {
    QString shown = text;
    if (key && QGuiApplication::styleHints()->showShortcutsInContextMenus()) {
        shown += u'\t' + QKeySequence(*key).toString(QKeySequence::NativeText);
    }
    QAction* action = menu.addAction(shown);
    action->setObjectName(QLatin1String(name));
    action->setEnabled(enabled);
    if (const QIcon themed = QIcon::fromTheme(QLatin1String(icon)); !themed.isNull()) {
        action->setIcon(themed);
    }
    return action;
}

// The line's standard menu, made here: Qt's own asks the clipboard's owner for its text before it
// shows, and waits on it as long as it pleases. Paste is offered while anyone holds the clipboard.
QMenu* LineMenu(QLineEdit& line, const std::function<void()>& paste) {
    auto* menu = new QMenu(&line);
    menu->setObjectName(u"qt_edit_menu"_qs);
    // Cut and copy stay off in a password field, as in Qt's menu.
    const bool canCopy = line.hasSelectedText() && line.echoMode() == QLineEdit::Normal;
    QObject::connect(AddEntry(*menu, QLineEdit::tr("&Undo"), QKeySequence::Undo, "edit-undo", "edit-undo",
                              line.isUndoAvailable()),
                     &QAction::triggered, &line, &QLineEdit::undo);
    QObject::connect(AddEntry(*menu, QLineEdit::tr("&Redo"), QKeySequence::Redo, "edit-redo", "edit-redo",
                              line.isRedoAvailable()),
                     &QAction::triggered, &line, &QLineEdit::redo);
    menu->addSeparator();
    QObject::connect(AddEntry(*menu, QLineEdit::tr("Cu&t"), QKeySequence::Cut, "edit-cut", "edit-cut", canCopy),
                     &QAction::triggered, &line, &QLineEdit::cut);
    QObject::connect(AddEntry(*menu, QLineEdit::tr("&Copy"), QKeySequence::Copy, "edit-copy", "edit-copy", canCopy),
                     &QAction::triggered, &line, &QLineEdit::copy);
    QObject::connect(AddEntry(*menu, QLineEdit::tr("&Paste"), QKeySequence::Paste, "edit-paste", "edit-paste",
                              Clipboard::HasOwner(Clipboard::Source::Clipboard)),
                     &QAction::triggered, &line, paste);
    QObject::connect(AddEntry(*menu, QLineEdit::tr("Delete"), std::nullopt, "edit-delete", "edit-delete",
                              line.hasSelectedText()),
                     &QAction::triggered, &line, &QLineEdit::del);
    menu->addSeparator();
    QObject::connect(AddEntry(*menu, QLineEdit::tr("Select All"), QKeySequence::SelectAll, "select-all",
                              "edit-select-all", !line.text().isEmpty() && line.selectedText() != line.text()),
                     &QAction::triggered, &line, &QLineEdit::selectAll);
    return menu;
}

} // namespace

// Keys reach the field before the widget's own handling, and whatever the field does not use is
// kept from travelling up to the window. Tab and Shift+Tab go to the widget's focus handling, which
// asks the window where the keyboard goes next.
template <typename Base>
class TextField::Control : public Base {
public:
    Control(TextField& field, QWidget* parent) : Base(parent), field(&field) {}

protected:
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (event->type() == QEvent::KeyPress) {
            if (field == nullptr || !field->TakeKey(static_cast<QKeyEvent&>(*event))) {
                Base::event(event);
            }
            event->accept();
            return true;
        }
        return Base::event(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override {
        QMenu* menu = nullptr;
        if constexpr (std::is_same_v<Base, QLineEdit>) {
            menu = LineMenu(*this, [this] {
                if (field != nullptr) {
                    field->Paste(Clipboard::Source::Clipboard);
                }
            });
        } else {
            menu = Base::createStandardContextMenu(event->pos());
        }
        Menus::PopUpContextMenu(*this, menu, event->globalPos());
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        // The middle button pastes the selected text, as Qt's line does, through the bounded read.
        if constexpr (std::is_same_v<Base, QLineEdit>) {
            if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
                Base::deselect();
                if (field != nullptr) {
                    field->Paste(Clipboard::Source::Selected);
                }
                event->accept();
                return;
            }
        }
        Base::mouseReleaseEvent(event);
    }

    // Submitted may close the sheet and so destroy the field while this key is being handled.
    QPointer<TextField> field;
};

// Qt's view of the clipboard or of the selected text, which a multi-line field's context menu and
// middle button hand in, is read through the bounded paste instead; see RichBox.
class TextField::PlainControl final : public Control<QPlainTextEdit> {
public:
    using Control::Control;

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override {
        if (const auto from = Clipboard::SourceOf(source)) {
            return Clipboard::HasOwner(*from);
        }
        return QPlainTextEdit::canInsertFromMimeData(source);
    }

    void insertFromMimeData(const QMimeData* source) override {
        if (const auto from = Clipboard::SourceOf(source)) {
            if (field != nullptr) {
                field->Paste(*from);
            }
            return;
        }
        QPlainTextEdit::insertFromMimeData(source);
    }
};

TextField::TextField(QWidget* parent, const QString& cue, Kind kind, Boundary boundary)
    : kind(kind), boundary(std::move(boundary)) {
    if (kind == Kind::MultiLine) {
        auto* edit = new PlainControl(*this, parent);
        edit->setPlaceholderText(cue);
        // Tab moves on from every field alike; a tab character has no place in what the sheets ask.
        edit->setTabChangesFocus(true);
        edit->document()->setDocumentMargin(TextInset - PlainTextOwnInset);
        connect(edit, &QPlainTextEdit::textChanged, this, [this] { Raise([this] { emit Changed(); }); });
        control = edit;
    } else {
        auto* edit = new Control<QLineEdit>(*this, parent);
        edit->setPlaceholderText(cue);
        // The inset at the right keeps typed text off the edge where it scrolls. While the field
        // is empty nothing scrolls, and the cue may use that room: a cue that fits the field
        // reads whole rather than cut short by a gap kept for text that is not there.
        const auto inset = [edit] {
            const int right = edit->text().isEmpty() ? 0 : TextInset - LineEditOwnInset;
            const QMargins margins(TextInset - LineEditOwnInset, 0, right, 0);
            if (edit->textMargins() != margins) {
                edit->setTextMargins(margins);
            }
        };
        inset();
        connect(edit, &QLineEdit::textChanged, edit, inset);
        if (kind == Kind::Password) {
            // Password echo also keeps the text from copying, dragging and the primary selection.
            edit->setEchoMode(QLineEdit::Password);
        }
        connect(edit, &QLineEdit::textChanged, this, [this] { Raise([this] { emit Changed(); }); });
        control = edit;
    }
    // A field lives on a sheet, and while a sheet is open the window takes no drops: a dragged link
    // or file name must not land in a key or a name as text. Drags pass on to the window, which
    // refuses them.
    control->setAcceptDrops(false);
    if (auto* edit = qobject_cast<QPlainTextEdit*>(control.data())) {
        edit->viewport()->setAcceptDrops(false);
    }
    control->setFont(Controls::ControlFont());
    control->hide();
    control->setGeometry(0, 0, 10, 10);
}

TextField::~TextField() {
    // Enter in the field may be what closes its sheet: the control is still inside its own key
    // handler then, so it goes once that has returned.
    if (control != nullptr) {
        control->hide();
        control->deleteLater();
    }
}

QWidget* TextField::Widget() const { return control.data(); }

QString TextField::GetText() const {
    if (const auto* line = qobject_cast<const QLineEdit*>(control.data())) {
        return line->text();
    }
    return static_cast<const QPlainTextEdit*>(control.data())->toPlainText();
}

void TextField::SetText(const QString& text) {
    if (auto* line = qobject_cast<QLineEdit*>(control.data())) {
        line->setText(text);
    } else if (GetText() != text) {
        static_cast<QPlainTextEdit*>(control.data())->setPlainText(text);
    }
}

void TextField::Focus() {
    control->setFocus(Qt::OtherFocusReason);
    if (auto* line = qobject_cast<QLineEdit*>(control.data())) {
        line->selectAll();
    } else {
        static_cast<QPlainTextEdit*>(control.data())->selectAll();
    }
}

void TextField::Wipe() {
    if (control == nullptr) {
        return;
    }
    QString held = GetText();
    if (auto* line = qobject_cast<QLineEdit*>(control.data())) {
        // Setting the text also drops the edit history, which keeps typed characters.
        line->setText(QString());
    } else {
        static_cast<QPlainTextEdit*>(control.data())->clear();
    }
    WipeText(held);
}

void WipeText(QString& text) {
    if (!text.isEmpty() && text.isDetached()) {
        sodium_memzero(text.data(), size_t(text.size()) * sizeof(QChar));
    }
    text.clear();
}

void TextField::Place(const QRectF& dips, bool visible) { Controls::Place(*control, dips, visible); }

void TextField::ShowOnly(const std::optional<QRectF>& area) {
    if (control == nullptr) {
        return;
    }
    if (!area) {
        if (!control->mask().isEmpty()) {
            control->clearMask();
        }
        return;
    }
    const QRect whole = control->geometry();
    const QRect part = whole.intersected(area->toAlignedRect()).translated(-whole.topLeft());
    if (part == QRect(QPoint(0, 0), whole.size())) {
        if (!control->mask().isEmpty()) {
            control->clearMask();
        }
    } else if (part.isEmpty()) {
        // An empty mask would be no mask at all: one that misses the field hides all of it.
        control->setMask(QRegion(-1, -1, 1, 1));
    } else if (control->mask() != QRegion(part)) {
        control->setMask(part);
    }
}

void TextField::SetStyle(uint32_t textColour, uint32_t backColour) {
    control->setFont(Controls::ControlFont());
    Controls::SetFieldColours(*control, textColour, backColour);
}

void TextField::Raise(const std::function<void()>& raise) {
    if (boundary) {
        boundary(raise);
    } else {
        raise();
    }
}

void TextField::Paste(Clipboard::Source source) {
    const Clipboard::Paste paste(source);
    const std::optional<QString> text = Clipboard::ReadText();
    if (!text) {
        if (paste.OwnerUnanswered()) {
            Raise([this] { emit PasteUnanswered(); });
        }
        return;
    }
    if (auto* line = qobject_cast<QLineEdit*>(control.data())) {
        // As Qt's paste: an empty text still replaces a selection.
        if (!text->isEmpty() || line->hasSelectedText()) {
            line->insert(*text);
        }
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(control.data())) {
        edit->insertPlainText(*text);
    }
}

bool TextField::TakeKey(const QKeyEvent& event) {
    if (event.matches(QKeySequence::Paste)) {
        // Ctrl+Shift+Insert pastes the selected text on X11, as in Qt's own fields.
        const bool selected = event.key() == Qt::Key_Insert &&
                              (event.modifiers() & ~Qt::KeypadModifier) == (Qt::ControlModifier | Qt::ShiftModifier) &&
                              QGuiApplication::clipboard()->supportsSelection();
        Paste(selected ? Clipboard::Source::Selected : Clipboard::Source::Clipboard);
        return true;
    }
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // A held key repeats; the sheet's Enter runs once per press.
        if (!event.isAutoRepeat()) {
            Raise([this] { emit Submitted(); });
        }
        return true;
    case Qt::Key_Escape:
        if (!event.isAutoRepeat()) {
            Raise([this] { emit Cancelled(); });
        }
        return true;
    default:
        return false;
    }
}

} // namespace Tessarine::Win::Native
