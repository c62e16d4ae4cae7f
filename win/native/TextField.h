#pragma once
// A native text field that a sheet places over its card: names, keys, addresses, the label
// editor's words. Enter submits the sheet and Esc cancels it, as both do wherever the keyboard is
// while a sheet is open; Tab and Shift+Tab move the keyboard on as the parent window orders its
// controls (the main window keeps it among the open sheet's fields). Every other key stays with the
// field. Drops are not the field's: they are left to the
// window.

#include "win/native/Clipboard.h"

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QKeyEvent;
class QWidget;

namespace Tessarine::Win::Native {

class TextField : public QObject {
    Q_OBJECT

public:
    enum class Kind {
        SingleLine,
        MultiLine,
        // For secret text: shown as dots, never copied, and never offered to the X11 primary
        // selection, where any program could read it.
        Password,
    };

    // Runs one raising of Changed or Submitted. The toolkit calls the field from inside its own
    // event handling, which a failure must never unwind through: the owner of the field catches
    // and reports whatever the handlers throw.
    using Boundary = std::function<void(const std::function<void()>& raise)>;

    // Makes the field as a hidden child of the window, with the cue shown while it is empty
    // (also while it has the focus). An empty cue shows nothing. Without a boundary the signals are
    // raised directly.
    TextField(QWidget* parent, const QString& cue, Kind kind = Kind::SingleLine, Boundary boundary = {});
    ~TextField() override;
    TextField(const TextField&) = delete;
    TextField& operator=(const TextField&) = delete;

    // The control itself, for focus checks and tests.
    QWidget* Widget() const;
    Kind GetKind() const { return kind; }

    QString GetText() const;
    // Replaces the text (an empty text clears the field); raises Changed when it differs.
    void SetText(const QString& text);

    // Gives the field the keyboard focus and selects all its text, so typing replaces it.
    void Focus();

    // Empties the field and zeroes the characters it held where no other copy of them is left.
    // For secret text, when the field goes.
    void Wipe();

    // Moves the field (DIPs, truncated, width and height at least 1), then shows or hides it.
    void Place(const QRectF& dips, bool visible);
    // Shows only the part of the field that lies in the area (DIPs, in the parent), as a scrolled
    // sheet shows its content; none: the whole field. A field wholly outside stays shown with
    // nothing of it to see or click, so that it keeps the keyboard and its text.
    void ShowOnly(const std::optional<QRectF>& area);

    // The control font and the theme's text and field colours (0xRRGGBB).
    void SetStyle(uint32_t textColour, uint32_t backColour);

    // Inserts the source's text at the caret, replacing the selection, as every paste of the field
    // does (keys, the context menu, the middle button). Waits for the owner Clipboard::PasteWait at
    // most, then raises PasteUnanswered instead.
    void Paste(Clipboard::Source source);

signals:
    // The text changed, by typing or by SetText.
    void Changed();
    // The user pressed Enter in the field (once per press; the key inserts nothing).
    void Submitted();
    // The user pressed Esc in the field (once per press).
    void Cancelled();
    // A paste gave up on the program holding the clipboard, which did not answer in time; nothing
    // was pasted.
    void PasteUnanswered();

private:
    template <typename Base> class Control;
    class PlainControl;

    // True when the key is the field's own business and must go no further.
    bool TakeKey(const QKeyEvent& event);
    void Raise(const std::function<void()>& raise);

    Kind kind;
    Boundary boundary;
    QPointer<QWidget> control;
};

// Zeroes the text's characters when it is their only holder, then empties it. A text still shared
// with another holder is only emptied: the last holder wipes it.
void WipeText(QString& text);

} // namespace Tessarine::Win::Native
