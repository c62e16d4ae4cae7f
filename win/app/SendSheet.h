#pragma once
// The dialog in which the user sends the disk in hand: who it is for (a contact, or someone else by
// their key line), whether only they can read it, then Send…, which stamps the send on every
// processor while a sliding bar, the running count of tries and Stop show, and finally moves it
// into the outbox. UI thread only, except the count of tries, which the stamping workers write.
#include "app/library/Library.h"
#include "win/app/Sheet.h"

#include <QLocale>
#include <QString>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace Tessarine::Win::App {

class MainWindow;

class SendSheet : public Sheet {
public:
    static constexpr float SheetWidth = 480;
    // The bar crosses the track once in this time, then starts again at the left.
    static constexpr int SlideMs = 1600;

    // The chosen contact starts as the first in name order; a preset recipient that a contact holds
    // chooses that contact, any other preset key goes into the key field.
    SendSheet(MainWindow& window, std::string diskId, const std::optional<PublicKey>& preset = std::nullopt);

    float Width() const override;
    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    // Esc: while preparing, stops it (the options come back when the race has ended); else closes.
    void Cancel() override;
    // Enter, Enter in the key field, and Send…: starts preparing for a valid recipient that is not
    // the own key; does nothing while preparing.
    void Enter() override;
    // Closing or replacing the sheet stops its preparation.
    void Dispose() override;
    // While preparing: the race the user started would be stopped.
    bool HoldsUnsavedWork() const override;

    // The chosen contact's key, else the key field's line; none when neither gives one.
    std::optional<PublicKey> RecipientKey() const;
    // What is wrong with the recipient, as the red line says it: a key line that does not parse,
    // or the own key; none when there is nothing to say (an empty field says nothing).
    std::optional<QString> KeyProblem() const;
    bool Preparing() const { return stopSource.has_value(); }
    void Stop();
    void ToggleSeal();
    // The recipient menu under the box: every contact, a separator, "Someone else…".
    void OpenRecipientMenu();
    // "Someone else…": the key field is used and takes the focus.
    void ChooseSomeoneElse();
    void ChooseContact(const std::string& name);

    // The ends of a preparation, on the UI thread.
    void FinishSend();
    void OnSendCancelled();
    void OnSendFailed(const QString& message);

    // The count grouped as the locale groups digits, then " tries".
    static QString TriesText(uint64_t tries, const QLocale& locale = QLocale());

    const std::string DiskId;
    bool Sealed = true;
    std::optional<std::string> Contact;
    Native::TextField& KeyField;
    std::optional<QString> Error;
    // Written by the stamping workers; shared so that a race outliving the sheet writes nowhere
    // that has gone.
    const std::shared_ptr<std::atomic<uint64_t>> Tries = std::make_shared<std::atomic<uint64_t>>(0);

private:
    float DrawPreparing(Ui::Ui& ui, float x, float y, float width);
    float DrawOptions(Ui::Ui& ui, float x, float y, float width);

    MainWindow& window;
    std::optional<std::stop_source> stopSource;
    QRectF recipientBox;
};

} // namespace Tessarine::Win::App
