#pragma once
// The program's dialogs: a sheet is a card drawn inside the main window over a dimming scrim, one
// at a time. Sheet is the base of every sheet; SheetHost is what a sheet asks of the window that
// shows it.
//
// Sheets are shared: the window holds the open one, and every callback a sheet hands out (its
// buttons in the UI's hit lists, its text fields' Enter, work it posts) holds it too. A sheet that
// closes itself inside one of its own actions, or that an action replaces, therefore stays alive
// until that action has returned; once disposed it runs none of those callbacks again, even when
// an old hit list still offers its buttons for a frame. UI thread only.

#include "win/ui/Scroll.h"
#include "win/ui/Ui.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QWidget;

namespace Tessarine::Win::Native {
class TextField;
}

namespace Tessarine::Win::App {

class Sheet;

class SheetHost {
public:
    using Action = std::function<void()>;

    virtual ~SheetHost() = default;

    // Makes the sheet the open one; the sheet open before is closed (and disposed) first.
    virtual void OpenSheet(std::shared_ptr<Sheet> sheet) = 0;
    // Closes the sheet when it is the open one: it is disposed, and the window takes the keyboard
    // back. A sheet that is not open (already closed, or replaced) is left alone.
    virtual void CloseSheet(const Sheet* sheet) = 0;
    // Asks for a frame.
    virtual void Invalidate() = 0;
    // Runs the action later on the UI thread, under the window's guard; safe from any thread.
    virtual void Post(Action action) = 0;
    // The window that sheets' native text fields are children of.
    virtual QWidget* FieldParent() = 0;
    virtual bool Dark() const = 0;

    // Shows the sentence in an alert, replacing the open sheet.
    void ShowAlert(const QString& message);
    // Tells the sentence over the open sheet, which comes back as it stood once the user has read
    // it: for what a sheet's own control has to say. Without a way to set the sheet aside, an alert
    // replaces it.
    virtual void TellOver(const QString& message);
    // Runs what a native control set off (Enter or a change in a sheet's text field): a failure
    // with a sentence for the user is shown in an alert, as the window's guard shows it, and no
    // failure goes on into the toolkit, which cannot unwind. Here any other failure is written to
    // the standard error stream; the window shows it in its error box.
    virtual void RunFromControl(const Action& action);
};

// One button of a ButtonRow.
struct ButtonSpec {
    QString Label;
    std::function<void()> Action;
    Ui::ButtonStyle Style = Ui::ButtonStyle::Plain;
    bool Enabled = true;
};

class Sheet : public std::enable_shared_from_this<Sheet> {
    // The window's slot scrolls a sheet's content and holds its bottom row in view.
    friend class SheetSlot;

public:
    using Action = std::function<void()>;

    static constexpr float DefaultWidth = 460;
    // The height a sheet is given before its first Draw has measured it.
    static constexpr float NewHeight = 200;
    static constexpr float ButtonHeight = 28;
    static constexpr float ButtonGap = 8;
    static constexpr float FieldHeight = 28;

    explicit Sheet(SheetHost& owner);
    virtual ~Sheet();
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;

    // The card width the sheet wants, in DIPs.
    virtual float Width() const;
    // Draws the content with its top-left at (x, y) in the given width; returns the height used.
    virtual float Draw(Ui::Ui& ui, float x, float y, float width) = 0;
    // Esc and the sheet's own close buttons: closes the sheet.
    virtual void Cancel();
    // The Enter key, and Enter typed in any of the sheet's text fields: nothing by default.
    virtual void Enter();
    // Called when the window closes the sheet, and when the window itself goes: destroys the text
    // fields. After it the sheet runs no callback it handed out.
    virtual void Dispose();
    // The mouse wheel over the window while the sheet is open, in DIPs (positive: towards the top).
    // Sheets that scroll take it; true when the view moved.
    virtual bool Wheel(float dips);
    // Tab and Shift+Tab while the sheet is open: the keyboard goes to the next (or the previous)
    // of the text fields the sheet shows, in the order they stand on the card, top to bottom and
    // then left to right, round from the last to the first. From no field it goes to the first
    // (or the last). A field scrolled out of the card's view is scrolled into it. False when the
    // sheet shows no field.
    bool FocusNextField(bool forward);
    // The sheet holds something of the user's that replacing it would lose: a drawing not yet
    // saved, a send being prepared, a question not yet answered. What the window has to tell from
    // work the user did not start just then waits until such a sheet has closed. None by default.
    virtual bool HoldsUnsavedWork() const;
    // The sheet speaks of the disk in hand, or is work the user does with it: a disk that arrives
    // meanwhile joins the case without taking the hand, so that the panel behind the sheet stays
    // the one it speaks of. True by default; sheets about something else say otherwise.
    virtual bool SpeaksOfDiskInHand() const;

    SheetHost& Owner() const { return owner; }
    // The text fields, in creation order.
    const std::vector<std::unique_ptr<Native::TextField>>& Fields() const { return fields; }
    bool Disposed() const { return disposed; }

    // The content height the last Draw reported; the window keeps it.
    float Height = NewHeight;
    // The tallest content the window's card can show now; the window sets it before each Draw.
    // Sheets with a list size it to leave room for the rest; content taller than this scrolls as a
    // whole under the bottom button row, which stays in view.
    float ViewHeight = 1e9f;
    // How far the whole content is scrolled up, and how far it can be (0 while it fits the card).
    float ScrollOffset() const { return scroll->Offset(); }
    float MaxScrollOffset() const { return scroll->MaxOffset(); }

    // The title in 20 semibold, and under it the subtitle, both wrapped, the subtitle in 13
    // secondary; returns the y below them.
    static float Heading(Ui::Ui& ui, const QString& title, float x, float y, float width,
                         const std::optional<QString>& subtitle = std::nullopt);

protected:
    // Buttons right-aligned in the width, the last of the list rightmost; returns y + 28, also for
    // an empty list. Their actions are bound through Live.
    float ButtonRow(Ui::Ui& ui, float x, float y, float width, std::span<const ButtonSpec> buttons);
    // A single-line native text field, hidden until the sheet places it; Enter typed in it runs
    // the sheet's Enter, Esc its Cancel.
    Native::TextField& AddField(const QString& cue);
    // As AddField, for secret text: shown as dots, kept from the primary selection, and wiped when
    // the sheet is disposed.
    Native::TextField& AddSecretField(const QString& cue);
    // The action bound to this sheet: the callback keeps the sheet alive and does nothing once the
    // sheet has been disposed. For buttons, posted work and anything else that can outlive a frame.
    // Needs a shared owner, so not from a constructor.
    Action Live(Action action);
    // Closes this sheet through the owner.
    void Close();

private:
    Native::TextField& MakeField(const QString& cue, bool secret);

    // Moves the scrolled content by a wheel turn (positive: towards the top); true when it moved.
    bool ScrollBy(float dips);
    // Draws the bottom row that ButtonRow held back, with its top at y.
    void DrawHeldRow(Ui::Ui& ui, float y);
    // The text fields show only their part inside the area (DIPs); none: all of each.
    void ShowFieldsOnly(const std::optional<QRectF>& area);
    // Hides the text fields while another sheet stands in this one's place; the next Draw places
    // them again.
    void HideFields();

    SheetHost& owner;
    std::vector<std::unique_ptr<Native::TextField>> fields;
    bool disposed = false;

    // The whole content's scroll, moved by the wheel and the card's scroll bar.
    std::shared_ptr<Ui::Scroll> scroll = std::make_shared<Ui::Scroll>();
    // While the content scrolls, ButtonRow keeps its buttons here for the window to draw at the
    // card's foot, outside the scrolled part.
    struct HeldRow {
        float X = 0;
        float Width = 0;
        std::vector<ButtonSpec> Buttons;
    };
    bool holdRow = false;
    std::optional<HeldRow> heldRow;
    // The part of the window the scrolled content showed in at the last frame; none: all of it.
    std::optional<QRectF> shownArea;
};

// The text fields' colours for the palette: text and background as 0xRRGGBB.
uint32_t FieldTextColour(bool dark);
uint32_t FieldBackColour(bool dark);

} // namespace Tessarine::Win::App
