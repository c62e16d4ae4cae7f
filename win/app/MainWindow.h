#pragma once
// The application's one window and the owner of everything the user sees: the OpenGL surface the case
// is drawn on, the work other threads hand to the UI thread, the guard that turns user-facing
// failures into alerts, the window's placement between runs, and the first show.
//
// Everything here belongs to the UI thread, except Post, which any thread may call.

#include "app/library/Home.h"
#include "app/library/Library.h"
#include "win/app/BackgroundChecks.h"
#include "win/app/Chrome.h"
#include "win/app/Countdown.h"
#include "win/app/DownloadWatch.h"
#include "win/app/Layout.h"
#include "win/app/Placement.h"
#include "win/app/Pointer.h"
#include "win/app/Readme.h"
#include "win/app/ReceiveFailures.h"
#include "win/app/Sheet.h"
#include "win/app/SheetSlot.h"
#include "win/caddy/CaddyScene.h"
#include "win/native/Clipboard.h"
#include "win/native/ClipboardOffer.h"
#include "win/native/Consent.h"
#include "win/native/DragDrop.h"
#include "win/native/Menus.h"
#include "win/native/Messages.h"
#include "win/native/RichBox.h"
#include "win/native/Shell.h"
#include "win/render/Overlay.h"
#include "win/render/Renderer.h"
#include "win/scene/Texture.h"
#include "win/ui/Scroll.h"
#include "win/ui/Theme.h"
#include "win/ui/Ui.h"

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QOpenGLWidget>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

class QEventLoop;
class QScreen;

namespace Tessarine::Win::App {
class Readme;
class SendSheet;
}

namespace Tessarine::Win::App {

class MainWindow : public QOpenGLWidget, public SheetHost {
    Q_OBJECT

public:
    using Action = std::function<void()>;

    // Device-independent pixels.
    static constexpr int MinimumWidth = 720;
    static constexpr int MinimumHeight = 480;
    static constexpr int FirstWidth = 1240;
    static constexpr int FirstHeight = 800;
    static constexpr int FirstLeft = 80;
    static constexpr int FirstTop = 60;
    // The lid opens by itself once, this long after the window was made.
    static constexpr double LidDelaySeconds = 0.9;
    // A stall must never make the case jump: no animation step is longer than this. Frames that
    // come at least ten times a second still play every animation in real time.
    static constexpr float MaxFrameStep = 0.1f;
    static constexpr int ReadmeSaveDelayMs = 700;
    // READMEs of at most this many bytes are read into the box at once; longer ones on a thread
    // of their own, however long they take, while the window goes on.
    static constexpr size_t ReadmeReadAtOnce = 64 * 1024;
    // Meanwhile the box shows what this many of its first bytes hold: the start of the README.
    static constexpr size_t ReadmePreviewBytes = 16 * 1024;
    // The autosave writes READMEs of at most this many positions at once; longer ones on a thread
    // of their own.
    static constexpr int ReadmeSavedAtOnce = 64 * 1024;
    static constexpr const char* PlacementName = "window";
    // The scene's background, also the desk's colour (sRGB).
    static constexpr uint32_t LightBackground = 0xD8D2C4;
    static constexpr uint32_t DarkBackground = 0x1A1B1E;

    // The library and the scene must outlive the window.
    MainWindow(Library& library, Caddy::CaddyScene& scene);
    ~MainWindow() override;

    // "Tessarine" for the default home, "Tessarine: " and the profile's name for a profile home.
    static QString Title(const Home& home);
    std::filesystem::path PlacementPath() const;

    // Writes the restored rectangle and the state; I/O and access errors leave the file unwritten.
    void SavePlacement();
    // Applies the placement file when it is sound and its rectangle lies on a screen, which also
    // shows the window; false (nothing applied) otherwise, also when the file cannot be read.
    bool RestorePlacement();
    // First show: the placement (else the first size, shown normally), then the first-run steps.
    void Show();
    // Once per home: asks whether to register the file type, or renews a registration that starts
    // another program. Never under a profile home or inside a package sandbox. I/O and access
    // errors are swallowed: the offer is a courtesy.
    void OfferFileType();
    static constexpr const char* FileTypeOffer = "Add Tessarine to your applications and open .vimble files with it?";
    // Where the file type's icon is kept; the uninstall command removes it.
    static std::filesystem::path IconFolder();
    // Writes the icon into IconFolder and gives its path for the registration.
    static std::filesystem::path WriteFileIcon();

    // The light or dark palette of everything the window draws; light until the desktop's setting is
    // read.
    Ui::Theme& GetTheme() { return theme; }
    // Gives a native text control (the README box, a sheet's field) the theme's text and background:
    // dark #ECECEE on #1E1E20, light #1D1D1F on #FFFFFF.
    void ApplyFieldColours(QWidget& control) const;

    // Restores a minimised window and asks the desktop to bring it to the front.
    void BringToFront();
    // Asks for a frame.
    void Invalidate() override;
    bool Dirty() const { return dirty; }

    // Safe from any thread: the action runs on the UI thread, under Guard, after the events already
    // pending, in posting order, and never inside a nested loop (a message box, a menu, a drag, a
    // dialog): actions wait until such a loop has ended and the window's own loop runs again.
    void Post(Action action) override;
    // The window's loop; returns when the window has closed. A posted action that fails with
    // anything but a guard kind ends the loop, and Run throws that failure on to the entry.
    void Run();
    // The window's loop until done() holds while no posted work waits (looked at every few
    // milliseconds), the window closes, or limitMs have passed; the window stays as it is, and
    // its loop may run again. For tests and benchmarks that drive one window through several
    // stretches of its loop, such as a disk received and then looked at. True when done() held.
    bool RunUntil(const std::function<bool()>& done, int limitMs = 20000);
    // Runs the action; an AppError, a core error, an I/O or an access error is shown with ShowAlert
    // and gives false; any other failure passes on to the caller.
    bool Guard(const Action& action);
    // Tells the user a failure's sentence in an alert sheet, replacing the open sheet: for what the
    // user has just asked for.
    void ShowAlert(const QString& message);
    // Tells the user a sentence from work they did not start just then (the autosave, a theme
    // change, a hand-off, a download). It never takes the place of a sheet that holds the user's
    // unsaved work, nor of an alert the user has not closed yet: it waits until that sheet has
    // closed and no other has taken its place. Sentences that wait together share one alert.
    void ShowBackgroundAlert(const QString& message);
    // The sentences waiting to be shown, oldest first.
    const std::vector<QString>& WaitingAlerts() const { return waitingAlerts; }
    // Guard, and a failure of any other kind in the error box: for what the toolkit calls (the
    // window's own events, a sheet's text field), which nothing may unwind through.
    void RunFromControl(const Action& action) override;

    // Seconds since the window was made, on a monotonic clock.
    double Clock() const { return double(clock.nsecsElapsed()) / 1e9; }
    // The lid's deadline on Clock; 0 once it has passed. The lid then opens, whatever it did before.
    double LidDeadline() const { return lidDeadline; }
    // The animation step the last frame used, and how long that frame took to draw.
    float LastFrameStep() const { return lastStep; }
    double LastFrameSeconds() const { return lastFrameSeconds; }
    // Frames drawn since the window was made.
    uint64_t FrameCount() const { return frameCount; }
    // The last frame showed the case at rest, drawn in full rather than as a frame of a movement.
    bool LastFrameAtRest() const { return !moving; }
    // The click-to-turn delay and the README's autosave delay.
    QTimer& TurnTimer() { return turnTimer; }
    Countdown& ReadmeTimer() { return readmeTimer; }

    // The dialogs and the desktop's programs; tests put their own in place before using the window.
    Native::Shell& GetShell() { return *shell; }
    void SetShell(Native::Shell& replacement) { shell = &replacement; }
    // The password check asked before the secret key is shown.
    Native::Consent& GetConsent() { return *consent; }
    void SetConsent(Native::Consent& replacement) { consent = &replacement; }

    const Home& GetHome() const { return library.Home(); }
    Library& GetLibrary() { return library; }
    // What the case shows of the library's disks, in caddy order. A disk the last call saw shares
    // that call's label bytes.
    std::vector<Caddy::CaddyDisk> CaddyDisks() const;
    Caddy::CaddyScene& GetScene() { return scene; }
    // The window's renderer, once its OpenGL context exists; null before the first show.
    Render::Renderer* GetRenderer() { return renderer.get(); }

    // Frame, layout, toolbar and the sheet host.

    QSizeF ClientSizeDip() const;
    Layout CurrentLayout() const;
    void ToggleLid();
    // The toolbar's buttons as this frame draws them, left to right.
    std::vector<ToolbarButton> ToolbarButtons();
    // Reads the desktop's light or dark setting and restyles.
    void ApplyTheme();
    // The portal's colour-scheme value, unwrapped from its variants: dark, light, or none when it
    // states no preference or is no scheme at all.
    static std::optional<bool> SchemePrefersDark(QVariant value);
    // The palette of the native controls and the menus in a theme: the toolkit's own colours, so
    // that a scroll bar or a popup menu looks like the window around it.
    static QPalette ControlPalette(const Ui::Theme& theme);
    Ui::Ui& GetUi() { return ui; }
    void OpenSheet(std::shared_ptr<Sheet> sheet) override;
    // In a question of the window's own with only OK: the open sheet steps aside until it is read.
    void TellOver(const QString& message) override;
    void CloseSheet(const Sheet* sheet) override;
    QWidget* FieldParent() override { return this; }
    bool Dark() const override { return theme.Dark; }
    const std::shared_ptr<Sheet>& OpenedSheet() const { return sheets.Current(); }
    // A disk is lifted out of the case for moving.
    bool Moving() const { return liftMoving; }

    // Mouse and keyboard.
    const Pointer& GetPointer() const { return pointer; }
    void OnKeyDown(int key, Qt::KeyboardModifiers modifiers);
    void OnRightButtonUp(QPointF pixels);
    void OnMouseWheel(int delta, QPointF dips);
    // A target's tip shows once the pointer has rested on it this long.
    static constexpr int TipDelayMs = 600;
    bool TipShown() const { return tipShown; }

    // Commands.

    // A new disk of the own key comes into the hand; a failure is shown as an alert.
    void NewDisk();
    void MakeDisk();
    // The caddy disk with this file id comes out of the case into the hand; an unknown id does nothing.
    void TakeIntoHand(const std::string& fileId);
    // The case's disks again from the library, animated; raised by every change of the library.
    void Refresh();

    // The file id of the disk in hand, or none.
    std::optional<std::string> HeldId() const;
    // The disk in hand changed (or none is held now): the attachment list starts afresh. While the
    // box holds an edit that cannot be saved, another disk comes into the hand only once the user
    // has let the edit go: until then the edited disk stays in hand.
    void Hold(const std::optional<std::string>& fileId);
    // A popup menu of labelled actions at a point in the window's pixels; "-" makes a separator,
    // an item without an action is greyed. The chosen item's action runs under Guard.
    struct MenuEntry {
        QString Label;
        Action Run;
    };
    void ShowMenu(QPointF pixels, const std::vector<MenuEntry>& items);
    // Shows the menu at a point on the screen and gives the chosen item's 1-based position, 0 for
    // none. Tests put their own here, so that no test waits on a real menu.
    using MenuChooser = std::function<int(QPoint screen, std::span<const Native::Menus::MenuItem> items)>;
    MenuChooser ChooseMenuItem;

    // The right button's menu over a disk, which is in hand by then: Attach…, Edit Label…, Send…,
    // History, at a point in the window's pixels.
    void ShowDiskMenu(QPointF pixels);
    // Ctrl+Shift+V: the files on the clipboard are received in order, as OpenFiles does;
    // without files, the clipboard's text (an armoured disk), which is read away from the window
    // and counts among the disks being checked meanwhile; with neither, an alert. A list that
    // names a file of another computer is told as a drop of it is, and nothing of it is taken.
    // Nothing while a sheet is open, or while the text of the last paste is still coming.
    void Paste();
    // The longest text a paste takes: the armoured text of the largest file received, in lines
    // ended by CR LF, as mail programs end them, and quoted once by a reply ("> "), fits.
    static constexpr size_t MaxPastedTextBytes = 192 * 1024 * 1024;
    // Receives a disk from its armoured text.
    void ReceiveText(const QString& text);

    // Toolbar and panel "Attach…": the files chosen in the shell's open dialog go onto the held disk.
    void Attach();
    // With a disk in hand, the files become its attachments in one edit; a failure is an alert and
    // attaches none of them.
    void AttachFiles(const std::vector<std::filesystem::path>& paths);
    // The change that attaches the files to a disk: a folder among them, or a file that cannot be
    // read, fails it as a whole; a name already on the disk is replaced.
    static void PutFiles(Disk& disk, const std::vector<std::filesystem::path>& paths);

    // The disk panel and its attachments.

    // The texture of a disk's label, kept by file id: a label that changed is copied into the
    // texture already there, so what shows it sees the change at its next frame.
    std::shared_ptr<Scene::Texture> LabelImage(const Disk& disk);
    const std::map<std::string, std::shared_ptr<Scene::Texture>>& LabelImages() const { return labelImages; }
    // "1023 bytes", "1.5 KB", "1.5 MB", with the user's decimal separator.
    static QString FormatSize(int64_t bytes);
    // The panel's three lines of text about a disk: where it came from, what it holds and how much
    // room is left, and which disk it is.
    struct PanelText {
        QString Origin;
        QString Contents;
        QString Identity;
    };
    PanelText PanelLines(const Disk& disk) const;
    // The panel's buttons left to right; one without an action is drawn greyed.
    struct PanelButton {
        QString Label;
        Action Run;
    };
    std::vector<PanelButton> PanelButtons();
    // The README box, placed by the panel in its field and shown while a disk is in hand and no
    // sheet is open.
    Native::RichBox& ReadmeBox() { return *readmeBox; }

    // The selected row of the attachment list (-1 for none), how far it is scrolled (DIPs), and
    // where the last frame drew it.
    int SelectedAttachment() const { return selectedAttachment; }
    void SelectAttachment(int row);
    float AttachmentScroll() const { return attachmentScroll->Offset(); }
    QRectF AttachmentListArea() const { return attachmentListArea; }
    // A double press on the list: the row selected by its first press opens.
    void OpenHoveredAttachment(QPointF dips);
    void ShowAttachmentMenu(const std::string& fileId, const std::string& name);
    // Writes the attachment into a new private temporary folder and has the desktop open it.
    void OpenAttachment(const std::string& fileId, const std::string& name);
    // Writes the attachment where the user chooses in the shell's save dialog.
    void SaveAttachmentAs(const std::string& fileId, const std::string& name);
    void RemoveAttachment(const std::string& fileId, const std::string& name);
    // The More button's menu (Erase Contents…, Throw Away…) under the button (DIPs).
    void ShowDiskMoreMenu(QRectF button);
    // Each asks first in a confirmation sheet; only its confirm button acts.
    void ConfirmErase(const std::string& fileId);
    void ConfirmThrowAway(const std::string& fileId);

    // Files and arrivals.

    // Above the largest disk file (64 MiB), a zip holding one, and its armoured text.
    static constexpr size_t MaxReceivedFileBytes = 128 * 1024 * 1024;
    // Toolbar "Receive" and Ctrl+O: the chosen files are opened in order, as OpenFiles does.
    void Receive();
    // Who asked for files to be opened: the user just now (Receive, a drop, a paste), or another
    // program (a hand-off, the browser's download) while the user may be doing something else.
    enum class Origin { User, Background };
    // When an arrival was asked for: how many steps the user had taken with disks by then
    // (DiskWork), and who asked.
    struct Asking {
        uint64_t Work = 0;
        Origin From = Origin::User;
    };
    // The steps the user has taken with disks: typing or pressing in the README box, opening a
    // sheet that speaks of the disk in hand, a menu, a drag, a disk taken out or made. A disk that
    // arrives takes the hand only from a user who has taken none since asking for it.
    uint64_t DiskWork() const { return diskWork; }
    void NoteDiskWork() { ++diskWork; }
    // Whether a disk asked for then may come into the hand now, and the door's sheet open for one
    // left there: the user has taken no step with a disk since asking, presses nothing, and has no
    // sheet open that speaks of the disk in hand; and, for what another program handed over while
    // the user may be writing, the README box does not hold the keyboard.
    bool ArrivalMayTakeOver(const Asking& asked) const;
    // Receives the files in order, each on its own: a bad one does not keep the next from coming
    // in. The files are read and checked away from the window, which a long custody chain keeps
    // busy for a while, and settled with the library here once checked, in the order they came
    // (also across requests); the window goes on answering meanwhile and shows that disks are
    // being checked. Each file is kept in the home from the moment it is read until it is settled,
    // so that one still being checked when the window closes comes in at the next start. The
    // sentences of all that failed are told together in one alert once the last file is settled,
    // each naming its file (ReceiveFailures); for the user at once (unless the sheet open then
    // holds unsaved work), else as ShowBackgroundAlert does, and then, for files another program
    // asked for, on standard error too, for the terminal a start with files was typed in.
    void OpenFiles(const std::vector<std::filesystem::path>& paths, Origin origin);
    // Above this many failures, one alert lists the first ones and counts the rest.
    static constexpr size_t MaxListedFailures = ReceiveFailures::MaxListed;
    // A failure to read or receive the file is shown as an alert.
    void OpenFile(const std::filesystem::path& path);
    // The door's "Let It In": the entry leaves the door at once, and its disk is checked and
    // settled as a file received; a failure is told as an alert.
    void LetIn(const DoorstepDisk& entry);
    // Received files not yet settled and the caddy's long disks still waiting for their check.
    size_t Checking() const { return checking; }
    // The outbox's picture of a disk: a 360 × 360 PNG on a transparent background, or null when it
    // cannot be drawn (no renderer yet, or the graphics failed).
    Bytes RenderPortrait(const Disk& disk);
    // A disk came in, or an outgoing one came back: once the library's operation has finished, the
    // case shows it at its place, and it comes into the hand unless ArrivalMayTakeOver says no for
    // the request it came from; one that came otherwise (a fork accepted, a disk taken back) was
    // asked for just now.
    void OnDiskArrived(const std::string& fileId);
    void ShowArrivedDisk(const std::string& fileId);
    void ShowArrivedDisk(const std::string& fileId, const Asking& asked);
    // A received disk that forks from a held one: once the library's operation has finished, the
    // fork sheet asks the user, replacing any open sheet.
    void OnForkFound(const ForkedDisk& forked);

    // The label editor.

    // With a disk in hand that the library knows: the label editor for it.
    void EditLabel();
    // Ctrl+V: while the label editor is open, the clipboard's picture goes onto the label;
    // otherwise nothing.
    void PastePicture();
    // Before the window closes: when the label editor holds work not saved, whatever question
    // stands over it goes and the user is asked whether to save it; Yes saves and closes the window
    // once the label is stored, No drops the work and closes, Cancel leaves the editor as it was.
    // True when the user was asked, and the window must not close yet.
    bool AskAboutUnsavedLabel();
    // Asks a question in a sheet of the window, with the buttons a message box of that kind would
    // show. The open sheet steps aside, as it stands, until the question is answered and comes back
    // before the answer is handed to answered; Esc answers what closing a box would. A question
    // that another sheet replaces is never answered, and the sheet that stepped aside goes too.
    using Answered = std::function<void(Native::Messages::MessageResult)>;
    void Ask(const QString& text, Native::Messages::MessageKind kind, Answered answered);
    // Tests put their own answer here, given at once in place of the sheet's.
    using MessageAsker = std::function<Native::Messages::MessageResult(const QString& text, Native::Messages::MessageKind kind)>;
    MessageAsker AskMessage;

    // Sending, the door, forks and history.

    // Toolbar "Send" and the disk's "Send…": the send sheet for the disk in hand.
    void SendHeldDisk();
    // With a disk in hand: the send sheet, with the preset recipient chosen when one is given.
    void OpenSendSheet(const std::optional<PublicKey>& preset = std::nullopt);
    // With a disk in hand: everyone who has held it.
    void ShowHistory();
    void OpenDoorSheet();
    // The kept file, when given, goes once the user has accepted or refused the copy; a sheet
    // closed without either leaves it for the next start to ask again.
    void OpenForkSheet(const ForkedDisk& forked, const std::filesystem::path& kept = {});
    // Puts the text on the clipboard; true when the clipboard holds it afterwards.
    bool CopyText(const QString& text);
    // Follows a send sheet's preparation: its end is posted to the sheet while it is open; a stamp
    // found after the sheet went is still sent.
    void WatchSend(std::shared_future<void> task, std::weak_ptr<SendSheet> sheet);
    bool SendsRunning() const;

    // Your Key and the first run.

    // Toolbar "Your Key".
    void OpenKeySheet();
    // The welcome disk's label built into the program: 307,200 bytes (red, green, blue, rows from
    // the top), or none when the picture is missing, does not decode or is not 320 × 320.
    static std::optional<std::vector<uint8_t>> LoadWelcomeLabel();

    // Contacts: the toolbar's Contacts button opens their sheet.
    void OpenContactsSheet();

    // Drops, links and the Downloads watch.

    // Whether a drop may happen now: not while a sheet is open.
    bool CanDrop(QPoint screen) const;
    // Files are received (or attached), else a link is fetched through the browser, else the user
    // is told how to get the file.
    void OnDrop(const Native::Dropped& dropped, QPoint screen);
    // Files dropped on the panel of the disk in hand are attached to it; anywhere else they are
    // received, each under its own guard, in order.
    void DropFiles(const std::vector<std::filesystem::path>& paths, QPointF dips);
    // The public webmail service whose attachment links are rewritten to download rather than show.
    static QString WebmailHost();
    // Opens an http or https link in the browser and watches the Downloads folder for the disk file
    // it downloads; a link of another scheme tells the user how to get the file instead, and text
    // that is no absolute link does nothing.
    void FetchThroughBrowser(const QString& link);
    // Where the browser saves; tests put their own folder here.
    std::function<std::optional<std::filesystem::path>()> DownloadsFolder = Native::KnownFolders::Downloads;
    // How long one watch lasts; tests shorten it.
    std::chrono::milliseconds WatchLimit = std::chrono::minutes(2);
    // The running watch, or null.
    const DownloadWatch* Watcher() const { return watcher.get(); }

    // An outgoing disk leaves the program by being dragged as a file into another program; the
    // outbox forgets this send only when a target took it and read it all, and its file then goes
    // into the user's Trash, since no target's word proves that it kept the copy.
    void DragOutgoing(const OutgoingDisk& outgoing);

    // Outbox.

    // Where an outgoing disk's card was drawn in the last frame (DIPs).
    struct OutboxCard {
        std::string Id;
        QRectF Picture;
        QRectF Save;
        QRectF More;
    };
    // The column over the scene's top right corner with a card for each outgoing disk, oldest
    // first; nothing while the outbox is empty. The column ends above the hint line; when its cards
    // need more room than that, they scroll under the heading with the wheel or the scroll bar at
    // the side, and a disk that has just arrived is scrolled into view.
    void DrawOutbox();
    // The cards the last frame drew, whole or in part.
    const std::vector<OutboxCard>& OutboxCards() const { return outboxCards; }
    // The column and the part of it the cards show in, as the last frame drew them (DIPs); empty
    // while the outbox is.
    QRectF OutboxArea() const { return outboxArea; }
    QRectF OutboxView() const { return outboxView; }
    // How far the cards are scrolled (DIPs), and how far they can be.
    float OutboxScroll() const { return outboxScroll->Offset(); }
    float OutboxMaxScroll() const { return outboxScroll->MaxOffset(); }
    // Moves the cards by a turn of the wheel (120 a notch, positive towards the first card); true
    // when they moved.
    bool WheelOutbox(int delta);
    // The hint line's box under the case as the last frame drew it; empty when there was none.
    QRectF HintArea() const { return hintArea; }
    // The outgoing disk's own picture, decoded and premultiplied once and kept by its id; none when
    // it has no picture or it does not decode (tried again at the next frame).
    std::shared_ptr<Scene::Texture> OutgoingImage(const OutgoingDisk& outgoing);
    // Writes the disk file where the user chooses; the disk leaves the outbox only once it is written.
    void SaveOutgoingAs(const OutgoingDisk& outgoing);
    // Puts the disk file on the clipboard as armoured text. The disk stays in the outbox, marked as
    // copied, until another program has taken the text, and then leaves it for the user's Trash;
    // when the clipboard passes to another owner first, the mark goes and the disk stays.
    void CopyOutgoingAsText(const OutgoingDisk& outgoing);
    // The outgoing disk of this id was copied as text and waits for another program to take it.
    bool CopiedAsText(const std::string& id) const;
    // "Save File…", "Copy as Text" and "Take It Back" below the card's More button (DIPs).
    void ShowOutgoingMenu(const OutgoingDisk& outgoing, const QRectF& button);

    // README editing: the box shows the held disk's README and saves it back as the user edits.

    // Puts the held disk's README into the box; nothing without a held disk still in the library.
    void LoadReadme();
    // The box shows the held disk's README, or belongs to no disk when none is held.
    void ShowHeldReadme();
    // Marks the README edited and starts the autosave's delay again.
    void ReadmeEdited();
    void OnReadmeChanged();
    // Saves an edited README into the disk it was loaded from, never into one taken in hand since.
    // A failure is shown in an alert and the edit stays in the box, marked unsaved, until the next
    // commit point tries again. True when nothing is left unsaved and the caller may go on. A long
    // README is written on a thread while the window goes on: false, and `then` runs once it is on
    // disk (nothing runs when it could not be saved, which is told).
    bool CommitReadme(Action then = {});
    // The style, size, ink, alignment and link buttons above the README box at (x, y), DIPs;
    // returns the bar's bottom edge.
    float DrawFormatBar(float x, float y);
    // A linked character of the box was clicked: the link sheet asks before anything opens.
    void OnReadmeLinkClicked(int position);
    // The format bar's link button: the selected text becomes a link, or loses its link.
    void OpenMakeLinkSheet();
    Readme& GetReadme() { return *readme; }
    const std::optional<std::string>& ReadmeDiskId() const { return readmeDiskId; }
    bool ReadmeChanged() const { return readmeChanged; }
    // A long README is being read for the box, which shows its start and takes no edits meanwhile.
    bool ReadmeLoading() const { return readmeLoading; }
    // Why the edited README could not be saved, while it still is not.
    const std::optional<QString>& ReadmeSaveFailure() const { return readmeFailure; }

signals:
    // The window was closed by the user or by close(); Run returns after it.
    void Closed();
    // The user answered the question a close raised over unsaved work, whatever the answer: a
    // later request to close is a new one.
    void CloseAnswered();

private slots:
    // The desktop portal tells every change of a setting; the colour scheme restyles the window.
    void OnPortalSettingChanged(const QDBusMessage& change);

protected:
    bool event(QEvent* event) override;
    // The application's palette changing is news of the desktop's light or dark: the window's own
    // palette, which the theme sets, keeps it from arriving as a change of the window's.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab and Shift+Tab, typed in the window or in any of its controls: while a sheet is open they
    // go round the sheet's fields and never reach what lies under the sheet.
    bool focusNextPrevChild(bool next) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // The portal's preference when it states one, else the lightness of the application palette.
    void ApplyTheme(std::optional<bool> portal);
    // Gives the window ControlPalette, which its native controls and their menus take on.
    void ApplyControlPalette();
    bool applyingPalette = false;
    void WatchPortalSettings();
    void RenderFrame();
    // The case's camera follows the scene rectangle's shape; the pointer resolves against it.
    void UpdateAspect();
    void DrawToolbar();
    void DrawSceneChrome();
    void DrawSheet();
    // A dialog of the program's own (the password dialog, Qt's file dialogs) blocks the window
    // while it asks. Where no window manager frames it, the window casts its shadow under it.
    void NoteDialogOver(bool blocked);
    void DrawDialogShadow();
    void DrawDiskPanel();
    void DrawAttachments(const Disk& disk, float x, float y, float width, float height);
    void PlaceReadmeBox(const std::optional<QRectF>& dips);
    // Pointer positions of Qt's events are DIPs; the pointer works in the framebuffer's pixels.
    QPointF PixelsOf(QPointF dips) const;
    Pointer::Hooks PointerHooks();
    // The framebuffer's size in pixels, each side at least 1.
    QSize PixelSize() const;
    // A failure the window cannot go on after: ends the loop, and Run throws it on.
    void Fail(std::exception_ptr error);
    // Runs the action; an AppError, a core error, an I/O or an access error gives its sentence, any
    // other failure passes on.
    std::optional<QString> Attempt(const Action& action);
    // Shows the waiting sentences unless the open sheet holds unsaved work or is an alert.
    void ShowWaitingAlerts();
    std::vector<QString> waitingAlerts;
    void Wake();
    void Drain();
    // Runs the loop until it quits: when the window closes, or the action given ends it.
    void Loop(const std::function<void(QEventLoop&)>& whileRunning);
    bool InOwnLoop() const;
    void OnAboutToBlock();
    void OnFrameSwapped();
    void OnLidDeadline();
    // Gives the native window the desk's colour as its background, shown before the first frame.
    void PaintDeskUnderFrames();
    // The screen the window is placed on as placing needs it: the one given, else the one the window
    // is on (the primary one before it shows).
    Placement::Screen PlacingScreen(const QScreen* on = nullptr) const;
    // The least size the user may make the window, kept within the screen with its frame.
    void FitMinimumToScreen();
    // Where the window manager tells the frame only once the window shows, the window is fitted
    // again with it.
    void WatchFrame();
    // Registers the file type for this program; I/O and access errors are swallowed, as for the offer.
    void RegisterFileType();
    // Whatever escapes a handler of the window's own events: an error box with its sentence (the
    // full description goes to the standard error stream), and the program goes on.
    void ShowHandlerError(const std::exception_ptr& error);
    // A disk order from the case's reorder gesture, kept by the library under the guard; when it
    // could not be kept the case shows the order the library still has.
    void OnReordered(const std::vector<std::string>& ids);

    Library& library;
    const Home& home;
    Native::Shell* shell = &Native::Shell::System();
    Native::Consent* consent = &Native::Consent::System();
    QElapsedTimer clock;
    Ui::Theme theme;
    Render::Renderer::Lighting lighting;
    std::unique_ptr<Render::Renderer> renderer;
    Render::Overlay overlay;
    Caddy::CaddyScene& scene;

    std::mutex postedMutex;
    std::deque<Action> posted;  // guarded by postedMutex
    bool wakePending = false;   // guarded by postedMutex
    bool drainDeferred = false; // a wake-up arrived inside a nested loop
    bool draining = false;
    bool closed = false;

    // The loop level of Run's own loop; none while Run is not running.
    std::optional<int> runLevel;
    QEventLoop* loop = nullptr;
    std::exception_ptr fatal;

    QTimer lidTimer;
    QTimer turnTimer;
    // The frame the window manager draws around the window in device pixels, as last known; none
    // without one.
    QMargins frame;
    QTimer frameWatch;
    int frameWatchLeft = 0;
    bool watchingScreen = false;
    Countdown readmeTimer{[this] { RunFromControl([this] { CommitReadmeInBackground(); }); }};
    double lidDeadline = LidDelaySeconds;
    double lastTime = 0;
    float lastStep = 0;
    double lastFrameSeconds = 0;
    uint64_t frameCount = 0;
    bool dirty = true;
    bool moving = false;
    // Something asked for a frame since the overlay was last painted: frames that only carry the
    // case's motion on reuse the painted overlay.
    bool overlayStale = true;

    Ui::Ui ui{overlay, theme};
    SheetSlot sheets;
    Pointer pointer{ui, scene, PointerHooks()};
    bool liftMoving = false;
    QTimer tipTimer;
    std::optional<QString> restingTip;
    bool tipShown = false;
    void UpdateTip();
    void HideTip();
    std::optional<std::string> heldId;
    // Set while the window itself puts the case's hand back the way it was: the case's events
    // then say nothing new.
    bool restoringHand = false;
    // The panel turns to this disk, or to none.
    void SetHeld(const std::optional<std::string>& fileId);
    // Another disk was taken while the box holds an edit that could not be saved: the edited disk
    // goes back into the hand (nothing, when it is gone) and the user is asked; the wanted disk
    // comes into the hand once they let the edit go.
    void KeepEditedDiskWhileAsking(const QString& failure, const std::string& wanted);
    std::map<std::string, std::shared_ptr<Scene::Texture>> labelImages;
    int selectedAttachment = -1;
    std::shared_ptr<Ui::Scroll> attachmentScroll = std::make_shared<Ui::Scroll>();
    QRectF attachmentListArea;
    std::unique_ptr<Native::RichBox> readmeBox;
    // One card with its top at `top`; its controls take the pointer only inside `view`.
    void DrawOutgoingCard(const OutgoingDisk& outgoing, float columnX, float top, const QRectF& view);
    // Runs the action on the outgoing disk of this id as the library holds it now; nothing when it
    // has left the outbox meanwhile.
    void WithOutgoing(const std::string& id, const std::function<void(const OutgoingDisk&)>& action);
    std::map<std::string, std::shared_ptr<Scene::Texture>> outgoingImages;
    std::vector<OutboxCard> outboxCards;
    QRectF outboxArea;
    QRectF outboxView;
    std::shared_ptr<Ui::Scroll> outboxScroll = std::make_shared<Ui::Scroll>();
    // The outgoing disks the last frame showed: one that is not among them has just arrived.
    std::vector<std::string> outboxSeen;
    QRectF hintArea;
    // The dialog that blocks the window, while the window casts its shadow; none otherwise.
    QPointer<QWidget> dialogOver;

    // The case's view of each library disk, kept while the library holds the same disk: the
    // library's disks never change in place, so a change to one disk costs work for that disk only.
    struct ShownDisk {
        std::weak_ptr<const Disk> Source;
        Caddy::CaddyDisk View;
    };
    mutable std::unordered_map<const Disk*, ShownDisk> shownDisks;

    struct WatchedSend {
        std::shared_future<void> Task;
        std::weak_ptr<SendSheet> Sheet;
        std::string DiskId;
    };
    void OnSendWatch();
    void EndSend(const std::shared_future<void>& task, const std::weak_ptr<SendSheet>& sheet,
                 const std::string& diskId);
    std::vector<WatchedSend> watchedSends;
    QTimer sendWatch;

    // README editing.
    std::unique_ptr<Readme> readme;
    std::optional<std::string> readmeDiskId;
    bool readmeChanged = false;
    std::optional<QString> readmeFailure;
    // Each load of the box has its number: a README read on a thread comes into the box only if no
    // other load came after it.
    uint64_t readmeLoads = 0;
    bool readmeLoading = false;
    // Edits since the window was made: a README written on a thread is stored only if none came
    // after its snapshot.
    uint64_t readmeEdits = 0;
    // Forgets a README being read, which is not to come into the box.
    void StopReadingReadme();
    // Where the last frame drew the format bar; empty without a disk in hand.
    QRectF formatBarArea;
    // The README of the loaded disk as it came, while the box shows that disk: saved back as it came
    // while the box holds what it gave, and put back when the user discards changes.
    std::shared_ptr<const Readme::Arrived> readmeArrived;
    // An edited README too long to write at once is to be saved.
    bool ReadmeSavedOnAThread() const;
    // Saves like CommitReadme, on this thread, and gives the failure's sentence instead of showing it.
    std::optional<QString> SaveReadme();
    // Stores what was written as the README of the disk, unless it holds those bytes already; the
    // failure's sentence, if any: a README that was not written to its end does not fit.
    std::optional<QString> StoreReadme(const std::string& diskId, const RtfWritten& written);
    // A save's failure the user can be told of becomes the panel's line until a save succeeds; any
    // other goes on up.
    std::optional<QString> ReadmeNotSaved(std::exception_ptr failure);
    // A commit point's save of a long README: written on a thread from a snapshot of the box while
    // the window goes on, stored on this thread. The hand, closing and the command that saved first
    // wait for it to be on disk: the disk stays in the hand and the window open meanwhile.
    struct ReadmeCommit {
        uint64_t Number = 0;
        std::string DiskId;
        uint64_t Load = 0;
        uint64_t Edit = 0;
        std::shared_future<RtfWritten> Written;
        // Where the hand goes once it is on disk: the disk to take, or none to put it back.
        std::optional<std::optional<std::string>> Hand;
        bool Close = false;
        Action Then;
    };
    std::optional<ReadmeCommit> readmeCommit;
    uint64_t readmeCommits = 0;
    // The commit save on its way, or a new one of the box as it stands.
    ReadmeCommit& StartReadmeCommit();
    // What was written has come: stored, and what waited for it goes on.
    void EndReadmeCommit(uint64_t number);
    // Waits for what is being written and stores it, with nothing going on after: the window is
    // going.
    void FinishReadmeCommit();
    // Stores what a commit wrote while the box still holds that edit of that disk; the failure's
    // sentence, if any. An edit made while it was written stays to be saved.
    std::optional<QString> StoreCommitted(const ReadmeCommit& commit);
    // The disk goes back into the hand with its panel; nothing is in the hand when it is gone.
    void KeepInHand(const std::optional<std::string>& fileId);
    // A disk put back with a README that could not be saved: the user is asked, unless another
    // disk came into the hand or a sheet stands.
    void AskAboutPutBackReadme();
    // Discarding changes puts back the README the disk came with, where a save has replaced it.
    void RestoreArrivedReadme();
    // Saves like CommitReadme for the autosave: the first failure of an edit is told, as
    // ShowBackgroundAlert does; later failures of it only keep the panel's "Not saved" line, until a
    // save succeeds. A long README is saved on a thread of its own.
    bool CommitReadmeInBackground();
    // Before the box's unsaved README is replaced or the window closes: the user is asked, and the
    // discard action runs only if they let the changes go; answered, when given, hears of either
    // choice first.
    void AskAboutUnsavedReadme(const QString& failure, Action discard, Action answered = {});
    void ShowSizeMenu(float x, float y);
    // The box takes the keyboard back after a button of the bar was clicked.
    void ReturnToReadme();
    // The keyboard was in the README box when a sheet came over it, or the sheet was opened from
    // the box's bar: the box takes it back once the sheet has gone and the box shows again.
    bool readmeTakesKeysBack = false;

    Native::DropTarget dropTarget;
    // Each watch has its own number, so that work posted by a replaced watch is known as such.
    uint64_t watchNumber = 0;
    // The download a watch waits for was asked for with the link dropped.
    Asking watchAsked;
    void OpenDownloadedFile(const std::filesystem::path& path, uint64_t fromWatch);
    void StopWatching(uint64_t fromWatch);
    // Writes a file where the user chose to save it; a download watch over that folder knows it as
    // the program's own and not the download it waits for.
    void SaveChosenFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);
    // A file dropped or pasted by the address of another computer's file is not taken.
    void TellOnAnotherComputer(const QString& host);
    // The disk last copied as text, while this program serves its text on the clipboard. The
    // offer's thread posts its news to the window, and is joined when the offer goes. Each copy has
    // its own number, so that news a replaced offer posted is known as such.
    struct CopiedText {
        std::unique_ptr<Native::ClipboardOffer> Offer;
        uint64_t Number = 0;
        OutgoingDisk Disk;
        // Not yet taken by another program: the disk is still in the outbox, marked.
        bool Waiting = true;
    };
    std::optional<CopiedText> copied;
    // The files of the outbox disks being dragged out, by the path they are offered under, until
    // their drags have settled.
    std::map<std::filesystem::path, Bytes> draggedOut;
    uint64_t copyNumber = 0;
    void OnCopiedText(uint64_t number, Native::ClipboardOffer::Event event);
    // Last but one, so that its thread is joined before anything it posts to goes away.
    std::unique_ptr<DownloadWatch> watcher;
    // The text of a paste while it comes; its thread posts the result to the window.
    std::unique_ptr<Native::Clipboard::TextTransfer> pasting;
    void PastedText(const Native::Clipboard::TextTransfer::Result& result, const Asking& asked);

    // Receiving: one request (the files of one Open, drop, paste, hand-off, download or door
    // entry) joins the line of what the window was handed. Its items are read and kept in the home
    // at once, one at a time, then checked on the pool of checks, a few items at a time; each item
    // is settled here in the order the items came, its kept file goes, and the request's failures
    // are told once its last item is settled. What is still being checked when the window closes
    // stays kept, and the next start receives it.
    struct Incoming {
        std::filesystem::path Path; // the file to read, unless the bytes are given
        Bytes Given;
        bool LetIn = false; // a door entry's file: checked and accepted without sorting
        // Where the item is kept until it is settled; empty while it is kept nowhere. One kept by
        // an earlier run is read from there.
        std::filesystem::path Kept = {};
        // Why the file could not be read.
        std::exception_ptr Failure = {};
    };
    struct ReceiveRequest;
    // Reads the named file and keeps it in the home; on the keeping thread. A file that cannot be
    // read fails the item; one that cannot be kept is received all the same, and is lost only if the
    // window closes before it is settled. Gives whether the bytes can be read again, from the home
    // or the named file: those of an item that waits for its check are let go meanwhile, so that a
    // request of many files holds only the few being checked.
    static bool KeepItem(IncomingFiles& incoming, Incoming& item);
    // Reads what was let go, or what an earlier run kept, and checks it; on the pool.
    void CheckItem(const std::shared_ptr<ReceiveRequest>& request, size_t item, std::stop_token stop);
    // done, when given, hears how many of the items were received once the last is settled.
    void StartReceiving(std::vector<Incoming> items, Asking asked,
                        std::function<void(size_t received)> done = {});
    // How many items are checked ahead of the one settled next: one is checked while the one before
    // it is settled, and a drop of hundreds of whole disks holds only a few at once. A long chain's
    // check divides itself over the whole pool.
    static constexpr size_t ChecksAhead = 2;
    struct ReceivingLine {
        // Any thread.
        std::mutex lock;
        // Guarded by lock: the checks of items kept and not begun, in line order, and how many
        // checks are begun whose items are not yet settled.
        std::deque<BackgroundChecks::Job> kept;
        size_t begun = 0;
        // The window's thread: how many items have joined the line, how many are settled (all
        // before any still to be), and the settlings of items checked before an earlier one.
        uint64_t joined = 0;
        uint64_t settled = 0;
        std::map<uint64_t, std::function<void()>> ahead;
    };
    ReceivingLine receiving;
    // Begins the checks of kept items while fewer than ChecksAhead are begun and not settled.
    void BeginChecks();
    // Settles the item at that place in line once every item before it is settled.
    void SettleInLine(uint64_t place, std::function<void()> settle);
    void SettleArrival(const std::shared_ptr<ReceiveRequest>& request, size_t item, const ArrivingFile& arriving);
    void SettleChecked(const std::shared_ptr<ReceiveRequest>& request, size_t item, const CheckedDisk& checked);
    void SettledItem(const std::shared_ptr<ReceiveRequest>& request, size_t item, const std::optional<QString>& failure);
    // The caddy's long disks found at start, and the outbox's entries whose kept copies hold long
    // chains, are checked, and come into the case or the outbox once they pass.
    void CheckWaitingDisks();
    // What an earlier run was handed and did not settle is received again, in the order it came.
    void ReceiveLeftIncoming();
    void CheckingChanged(std::ptrdiff_t by);
    void OnCheckWatch();
    size_t checking = 0;
    QTimer checkWatch;
    uint64_t diskWork = 0;
    // The request whose item the library is settling, while it does, and where that item is kept:
    // a fork found takes the kept file over until the user has decided.
    std::optional<Asking> settling;
    std::filesystem::path* settlingKept = nullptr;
    // Set while an arrival comes into the hand: that is no step of the user's.
    bool arrivalTakes = false;
    // Last, so that its threads are stopped and joined before anything they post to goes away.
    BackgroundChecks checks;
};

} // namespace Tessarine::Win::App
