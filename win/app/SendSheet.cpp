/*
 * Draws and drives the send dialog. Draw picks the preparing view while stopSource holds a value
 * and the options view otherwise. Enter parses the recipient and starts the library's asynchronous
 * preparation with a stop token and a callback that writes Tries. It then hands the future and a
 * shared hold on the sheet to the window, which later calls FinishSend, OnSendCancelled or
 * OnSendFailed. Each of those clears stopSource, so the options come back. A chosen contact
 * decides the recipient before the key field's trimmed line does.
 */
#include "win/app/SendSheet.h"

#include "win/app/Errors.h"
#include "win/app/MainWindow.h"
#include "win/app/ShownName.h"
#include "win/native/TextField.h"
#include "win/render/Fonts.h"
#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include <QDateTime>
#include <QRectF>

#include <vector>

namespace Tessarine::Win::App {

namespace {

using Render::TextAlign;
using Render::ParagraphAlign;

// Red lines get a fixed 20-high box and move what follows down by 24. The Error text below is
// measured instead, since it can wrap.
constexpr float RedSize = 13;
constexpr float RedHeight = 20;
constexpr float RedAdvance = 24;
constexpr float RowHeight = 28;

// KeyProblem returns these strings and DrawOptions tells OwnKey apart by comparing text, so the
// sentences must stay distinct.
const QString NotAKey = QStringLiteral("That is not a whole key, or it has a typo in it.");
const QString OwnKey = QStringLiteral("That is your own key.");
const QString Readable = QStringLiteral("Anyone who gets hold of the file can read the disk.");
const QString SomeoneElse = QStringLiteral("Someone else\u2026");

void RedLine(Ui::Ui& ui, const QString& text, float x, float y, float width) {
    ui.GetOverlay().DrawText(text, QRectF(x, y, width, RedHeight), RedSize, ui.GetTheme().Danger(), 400);
}

} // namespace

SendSheet::SendSheet(MainWindow& window, std::string diskId, const std::optional<PublicKey>& preset)
    : Sheet(window), DiskId(std::move(diskId)), KeyField(AddField(QStringLiteral("vimble:\u2026"))), window(window) {
    const Contacts& contacts = window.GetLibrary().Contacts();
    if (!contacts.empty()) {
        // Without a preset, the first contact is chosen. With no contacts, Contact stays empty and
        // the key field is the recipient.
        Contact = contacts.begin()->first;
    }
    // A preset drops that default: when no contact holds the key, Contact stays empty and the
    // field is filled with the key's line instead.
    if (preset) {
        Contact.reset();
        for (const auto& [name, key] : contacts) {
            if (key == *preset) {
                Contact = name;
                break;
            }
        }
        if (!Contact) {
            KeyField.SetText(QString::fromStdString(preset->ToString()));
        }
    }
    // Each edit asks for a frame, so the red line and the Send button follow the typing. The field
    // is the connection's context, so the connection goes with the field.
    QObject::connect(&KeyField, &Native::TextField::Changed, &KeyField, [&window] { window.Invalidate(); });
}

float SendSheet::Width() const { return SheetWidth; }

std::optional<PublicKey> SendSheet::RecipientKey() const {
    const Contacts& contacts = window.GetLibrary().Contacts();
    if (Contact) {
        // A chosen contact that is no longer in the library falls through to the key field.
        if (const auto found = contacts.find(*Contact); found != contacts.end()) {
            return found->second;
        }
    }
    return PublicKey::TryParse(KeyField.GetText().trimmed().toStdString());
}

std::optional<QString> SendSheet::KeyProblem() const {
    const std::optional<PublicKey> recipient = RecipientKey();
    // Only a typed line that fails to parse is reported. With a contact chosen, or with an empty
    // field, a missing key says nothing, though Send stays disabled.
    if (!Contact && !recipient && !KeyField.GetText().trimmed().isEmpty()) {
        return NotAKey;
    }
    // This applies to contacts and typed keys alike.
    if (recipient && *recipient == window.GetLibrary().Key().Public()) {
        return OwnKey;
    }
    return std::nullopt;
}

QString SendSheet::TriesText(uint64_t tries, const QLocale& locale) {
    // For example, 1234567 tries in an English locale gives "1,234,567 tries".
    return locale.toString(qulonglong(tries)) + QStringLiteral(" tries");
}

float SendSheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    return Preparing() ? DrawPreparing(ui, x, y, width) : DrawOptions(ui, x, y, width);
}

float SendSheet::DrawPreparing(Ui::Ui& ui, float x, float y, float width) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    const float t = Heading(ui, QStringLiteral("Getting it ready\u2026"), x, y, width);
    overlay.FillRoundedRect(QRectF(x, t, width, 6), 3, theme.Line());
    const float barWidth = 0.3f * width;
    // The phase repeats every SlideMs. At 800 ms into a cycle the phase is 0.5, so the bar's left
    // edge sits at 0.5 × (width − 0.3 width) = 0.35 width.
    const float phase = float(QDateTime::currentMSecsSinceEpoch() % SlideMs) / float(SlideMs);
    overlay.FillRoundedRect(QRectF(x + phase * (width - barWidth), t, barWidth, 6), 3, Ui::Theme::Accent());
    // Read on each frame; the stamping workers write it.
    overlay.DrawText(TriesText(Tries->load()), QRectF(x, t + 18, width, 20), 12, theme.Secondary(), 400);
    // Placed with false, as when a contact is chosen, and no row is kept for it, so the field does
    // not show over the progress view.
    KeyField.Place(QRectF(x, t, width, RowHeight), false);
    const ButtonSpec stop{QStringLiteral("Stop"), [this] { Stop(); }, Ui::ButtonStyle::Plain, true};
    // The next frame is asked for by the window at a steady pace while a send is stamped, not
    // after every frame: the processors are busy with the race.
    return ButtonRow(ui, x, t + 48, width, {&stop, 1}) - y;
}

float SendSheet::DrawOptions(Ui::Ui& ui, float x, float y, float width) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    const float top = y;
    y = Heading(ui, QStringLiteral("Send this disk"), x, y, width,
                QStringLiteral("Choose who it is for. It goes into the outbox, ready to drag into an email or a chat. "
                               "Once they have it, you no longer do."));

    const Contacts& contacts = window.GetLibrary().Contacts();
    if (!contacts.empty()) {
        overlay.DrawText(QStringLiteral("To"), QRectF(x, y, 40, RowHeight), 13, theme.Text(), 400, TextAlign::Leading,
                         ParagraphAlign::Center);
        // Kept for OpenRecipientMenu, which opens the menu at this box's bottom-left.
        recipientBox = QRectF(x + 40, y, width - 40, RowHeight);
        overlay.FillRoundedRect(recipientBox, 6, theme.Field());
        overlay.DrawOutline(recipientBox, 6, theme.Edge());
        const QString chosen = Contact ? ShownName(*Contact) : SomeoneElse;
        overlay.DrawText(OneLine(chosen, overlay.TextFormat(13, 400), recipientBox.width() - 40),
                         QRectF(recipientBox.x() + 10, y, recipientBox.width() - 40, RowHeight), 13, theme.Text(), 400,
                         TextAlign::Leading, ParagraphAlign::Center);
        overlay.DrawIcon(Render::Icon::ChevronDown,
                         QRectF(recipientBox.x() + recipientBox.width() - 28, y, 24, RowHeight), 10, theme.Secondary());
        ui.Add(recipientBox, Live([this] { OpenRecipientMenu(); }));
        y += 38;
    } else {
        // With no contacts, the choice is cleared so the key field is shown and used.
        Contact.reset();
    }

    if (Contact) {
        KeyField.Place(QRectF(x, y, width, RowHeight), false);
    } else {
        KeyField.Place(QRectF(x, y, width, RowHeight), true);
        y += 36;
    }
    const std::optional<PublicKey> recipient = RecipientKey();
    const std::optional<QString> problem = KeyProblem();
    if (problem) {
        RedLine(ui, *problem, x, y, width);
        y += RedAdvance;
    }
    // Here the own key disables Send but still lets the user change the recipient.
    const bool own = problem == OwnKey;

    const QRectF box(x, y + 3, 18, 18);
    if (Sealed) {
        overlay.FillRoundedRect(box, 4, Ui::Theme::Accent());
        overlay.DrawRoundedRect(box, 4, Ui::Theme::Accent(), 1);
        overlay.DrawIcon(Render::Icon::CheckMark, box, 11, Ui::Theme::Hex(0xFFFFFF, 1));
    } else {
        overlay.FillRoundedRect(box, 4, theme.Field());
        overlay.DrawRoundedRect(box, 4, theme.Disabled(), 1);
    }
    overlay.DrawText(QStringLiteral("Only they can read it"), QRectF(x + 26, y, width - 26, 24), 13, theme.Text(), 400,
                     TextAlign::Leading, ParagraphAlign::Center);
    ui.Add(QRectF(x, y, width, 24), Live([this] { ToggleSeal(); }));
    y += 30;
    if (!Sealed) {
        RedLine(ui, Readable, x, y, width);
        y += RedAdvance;
    }
    if (Error) {
        const float height = ui.TextHeight(*Error, RedSize, width, 400);
        overlay.DrawText(*Error, QRectF(x, y, width, height + 2), RedSize, ui.GetTheme().Danger(), 400);
        y += height + 8;
    }
    const ButtonSpec buttons[] = {
        {QStringLiteral("Cancel"), [this] { Close(); }, Ui::ButtonStyle::Plain, true},
        {QStringLiteral("Send\u2026"), [this] { Enter(); }, Ui::ButtonStyle::Prominent, recipient && !own},
    };
    return ButtonRow(ui, x, y + 8, width, buttons) - top;
}

void SendSheet::OpenRecipientMenu() {
    std::vector<MainWindow::MenuEntry> items;
    for (const auto& entry : window.GetLibrary().Contacts()) {
        // The name is captured by value, so each entry keeps its own contact after the loop. Live
        // drops the choice if the sheet has been disposed.
        items.push_back({ShownName(entry.first), Live([this, name = entry.first] { ChooseContact(name); })});
    }
    items.push_back({QStringLiteral("-"), {}});
    items.push_back({SomeoneElse, Live([this] { ChooseSomeoneElse(); })});
    // recipientBox is in DIPs and the menu takes device pixels. For example, at a ratio of 1.5 a
    // point at (40, 120) becomes (60, 180).
    window.ShowMenu(recipientBox.bottomLeft() * window.devicePixelRatioF(), items);
}

void SendSheet::ChooseContact(const std::string& name) {
    Contact = name;
    window.Invalidate();
}

void SendSheet::ChooseSomeoneElse() {
    Contact.reset();
    KeyField.Focus();
    window.Invalidate();
}

void SendSheet::ToggleSeal() {
    Sealed = !Sealed;
    window.Invalidate();
}

void SendSheet::Enter() {
    // Enter can arrive from the field or from a frame drawn before the preparation began, so a
    // running or disposed sheet ignores it.
    if (Preparing() || Disposed()) {
        return;
    }
    const std::optional<PublicKey> recipient = RecipientKey();
    // Repeats the checks behind the Send button, for the Enter key and Enter typed in the field.
    if (!recipient || *recipient == window.GetLibrary().Key().Public()) {
        return;
    }
    Error.reset();
    // Setting stopSource makes Preparing true, so the next frame draws the progress view.
    stopSource.emplace();
    Tries->store(0);
    std::shared_future<void> task = window.GetLibrary().SendPrepareAsync(
        DiskId, *recipient, Sealed, [tries = Tries](uint64_t total) { tries->exchange(total); },
        stopSource->get_token());
    // The window keeps the sheet alive until the preparation's end has been reported back to it.
    window.WatchSend(std::move(task), std::static_pointer_cast<SendSheet>(shared_from_this()));
    window.Invalidate();
}

void SendSheet::Stop() {
    // Stop only requests; stopSource stays set, and the view stays preparing until the window
    // reports how the race ended.
    if (stopSource) {
        stopSource->request_stop();
    }
}

bool SendSheet::HoldsUnsavedWork() const { return Preparing(); }

void SendSheet::Cancel() {
    if (Preparing()) {
        Stop();
    } else {
        Close();
    }
}

void SendSheet::Dispose() {
    Stop();
    Sheet::Dispose();
}

void SendSheet::FinishSend() {
    try {
        // Moves the prepared send into the outbox. A failure with a sentence for the user keeps
        // the sheet open with the options back and the error shown. Any other failure is rethrown
        // with the sheet left as it stood.
        window.GetLibrary().SendFinish(DiskId);
    } catch (...) {
        const auto message = Errors::UserMessage(std::current_exception());
        if (!message) {
            throw;
        }
        Error = QString::fromStdString(*message);
        stopSource.reset();
        window.Invalidate();
        return;
    }
    // Only a finished send closes the sheet.
    stopSource.reset();
    Close();
}

void SendSheet::OnSendCancelled() {
    stopSource.reset();
    window.Invalidate();
}

void SendSheet::OnSendFailed(const QString& message) {
    Error = message;
    stopSource.reset();
    window.Invalidate();
}

} // namespace Tessarine::Win::App
