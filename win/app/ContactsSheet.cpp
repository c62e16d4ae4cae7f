/*
 * Manages the library's contacts in a sheet: a scrolled list of named keys, each with a More menu
 * to copy or remove it, above fields for adding a new one. Each frame, Draw works out from the
 * fields' text which red lines to show. It also records each drawn row's More button in
 * moreButtons, so that OpenRowMenu can place the menu under it. Add writes through the window's
 * library and reports in Notice. Done adds whatever is still typed before closing, or stays open
 * to show why it cannot.
 */
#include "win/app/ContactsSheet.h"

#include "app/library/AppError.h"
#include "win/app/MainWindow.h"
#include "win/app/ShownName.h"
#include "win/native/TextField.h"
#include "win/render/Fonts.h"
#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include <algorithm>
#include <vector>

namespace Tessarine::Win::App {

namespace {

using Render::ParagraphAlign;
using Render::TextAlign;

constexpr float BoxPadding = 4;
// The steps of what stands under the list: from the list to "Add someone" (past the separator),
// from there to the line under the key field, a red line, the name field, the Add button, and
// the gap above Done.
constexpr float ListToAdd = 30;
constexpr float AddRows = 64;
constexpr float RedStep = 24;
constexpr float FieldStep = 36;
constexpr float AddStep = 38;
constexpr float DoneGap = 6;
// The list's own width leaves room at the box's right edge for the scroll bar, clear of the edge.
constexpr float BarRoom = ScrollList::BarGap + Ui::Ui::ScrollBarWidth + 2;

const QString NotAKey = QStringLiteral("That is not a whole key, or it has a typo in it.");
const QString OwnKey = QStringLiteral("That is your own key. Paste the one they gave you.");
const QString NoName = QStringLiteral("Give the key a name.");

void RedLine(Ui::Ui& ui, const QString& text, float x, float y, float width) {
    ui.GetOverlay().DrawText(text, QRectF(x, y, width, 20), 13, ui.GetTheme().Danger(), 400);
}

} // namespace

ContactsSheet::ContactsSheet(MainWindow& window)
    : Sheet(window), NameField(AddField(QStringLiteral("Name"))), KeyField(AddField(QStringLiteral("vimble:\u2026"))),
      window(window) {
    // The lines under the fields follow the typing.
    for (Native::TextField* field : {&NameField, &KeyField}) {
        // Which red lines show, and whether Add is enabled, are worked out only in Draw, so each
        // change to the text asks for a redraw.
        QObject::connect(field, &Native::TextField::Changed, field, [&window] { window.Invalidate(); });
    }
}

float ContactsSheet::Width() const { return SheetWidth; }

bool ContactsSheet::Wheel(float dips) { return list.Wheel(dips); }

void ContactsSheet::Enter() { Add(); }

std::optional<PublicKey> ContactsSheet::TypedKey() const {
    // Surrounding whitespace is dropped before parsing, so a pasted key with a trailing newline
    // still parses.
    return PublicKey::TryParse(KeyField.GetText().trimmed().toStdString());
}

float ContactsSheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    const float top = y;
    float y0 = Heading(ui, QStringLiteral("Contacts"), x, y, width);

    // Cleared each frame so that only rows whose button was drawn this time can open a menu.
    // OpenRowMenu ignores any name missing from the map.
    moreButtons.clear();
    const QString keyText = KeyField.GetText().trimmed();
    const std::optional<PublicKey> typed = TypedKey();
    const bool own = typed && *typed == window.GetLibrary().Key().Public();
    const bool named = !NameField.GetText().trimmed().isEmpty();
    // An empty key field shows no error. The name error waits for ShowNameError, which Done sets,
    // so an untouched name field is not flagged while typing.
    const bool notAKey = !keyText.isEmpty() && !typed;
    const bool noName = ShowNameError && !named;

    const Contacts& contacts = window.GetLibrary().Contacts();
    if (!contacts.empty()) {
        std::vector<const Contacts::value_type*> rows;
        rows.reserve(contacts.size());
        for (const auto& entry : contacts) {
            rows.push_back(&entry);
        }
        // The list takes only the room that what stands under it leaves in the window (a few
        // rows at the least), so that the fields and Done stay in view without scrolling.
        const float under = ListToAdd + AddRows + (notAKey ? RedStep : 0) + (own ? RedStep : 0) + FieldStep +
                            (noName ? RedStep : 0) + AddStep + (Notice ? RedStep : 0) + DoneGap + ButtonHeight;
        const float room = std::max(ViewHeight - (y0 - top) - under, ScrollList::MinimumHeight + 2 * BoxPadding);
        // The room is never less than the list's minimum plus padding. The box is the least of the
        // rows' full height, MaxBoxHeight and that room, so three rows take 3 × RowHeight + 8 when
        // that is smallest.
        const float box = std::min({RowHeight * float(rows.size()) + 2 * BoxPadding, MaxBoxHeight, room});
        const QRectF boxRect(x, y0, width, box);
        overlay.FillRoundedRect(boxRect, 6, theme.Field());
        overlay.DrawOutline(boxRect, 6, theme.Edge());
        list.Draw(ui, x, y0 + BoxPadding, width - BarRoom, box - 2 * BoxPadding, rows.size(),
                  [](size_t) { return RowHeight; },
                  [&](size_t row, float r) {
                      const auto& [name, key] = *rows[row];
                      overlay.DrawText(OneLine(ShownName(name), overlay.TextFormat(13, 400), width / 2),
                                       QRectF(x + 10, r, width / 2, RowHeight), 13, theme.Text(), 400,
                                       TextAlign::Leading, ParagraphAlign::Center);
                      overlay.DrawText(QString::fromStdString(key.ShortText()),
                                       QRectF(x + width / 2, r, width / 2 - 90, RowHeight), 12, theme.Secondary(), 400,
                                       TextAlign::Trailing, ParagraphAlign::Center);
                      const QRectF more(x + width - 36, r + 3, 26, 24);
                      if (ui.IsHovered(more)) {
                          overlay.FillRoundedRect(more, 12, theme.Button());
                      }
                      overlay.DrawIcon(Render::Icon::More, more, 12, theme.Text());
                      // The menu is opened by name, which is looked up again in moreButtons when
                      // the button is pressed.
                      ui.Add(more, Live([this, name = name] { OpenRowMenu(name); }), {}, QStringLiteral("More"));
                      moreButtons[name] = more;
                  });
        // The separator stands 16 DIPs under the box, and "Add someone" stands ListToAdd = 30 DIPs
        // under it.
        y0 += box + 16;
        ui.Separator(x, y0, width);
        y0 += ListToAdd - 16;
    }

    overlay.DrawText(QStringLiteral("Add someone"), QRectF(x, y0, width, 22), 15, theme.Text(), 600);
    KeyField.Place(QRectF(x, y0 + 28, width, FieldHeight), true);
    // u is the running y below the key field. Each red line shown pushes everything after it down
    // by RedStep.
    float u = y0 + AddRows;

    if (notAKey) {
        RedLine(ui, NotAKey, x, u, width);
        u += RedStep;
    }
    if (own) {
        RedLine(ui, OwnKey, x, u, width);
        u += RedStep;
    }
    NameField.Place(QRectF(x, u, width, FieldHeight), true);
    u += FieldStep;
    if (noName) {
        RedLine(ui, NoName, x, u, width);
        u += RedStep;
    }
    ui.ButtonAt(x, u + 4, QStringLiteral("Add"), Live([this] { Enter(); }), Ui::ButtonStyle::Plain,
                typed && !own && named, 13, {}, 26);
    float v = u + AddStep;
    if (Notice) {
        overlay.DrawText(OneLine(*Notice, overlay.TextFormat(13, 400), width), QRectF(x, v, width, 20), 13,
                         NoticeIsError ? theme.Danger() : theme.Secondary(), 400);
        v += RedStep;
    }
    const ButtonSpec done{QStringLiteral("Done"), [this] { Done(); }, Ui::ButtonStyle::Prominent, true};
    return ButtonRow(ui, x, v + DoneGap, width, {&done, 1}) - top;
}

bool ContactsSheet::Add() {
    const std::optional<PublicKey> key = TypedKey();
    const QString name = NameField.GetText().trimmed();
    if (!key || name.isEmpty()) {
        // The lines under the fields already say why.
        return false;
    }
    try {
        // A refusal from the library leaves the fields as typed and shows its message in red under
        // Add.
        window.GetLibrary().AddContact(name.toStdString(), *key);
    } catch (const AppError& refused) {
        Notice = QString::fromStdString(refused.what());
        NoticeIsError = true;
        window.Invalidate();
        return false;
    }
    // On success both fields are emptied and any pending name error is cleared, ready for the next
    // contact.
    Notice = QStringLiteral("Added ") + ShownName(name.toStdString()) + QStringLiteral(".");
    NoticeIsError = false;
    ShowNameError = false;
    KeyField.SetText(QString());
    NameField.SetText(QString());
    window.Invalidate();
    return true;
}

void ContactsSheet::Done() {
    // An empty key field closes the sheet at once. A key that does not parse, or is the user's
    // own, keeps the sheet open with its red line already showing.
    if (!KeyField.GetText().trimmed().isEmpty()) {
        const std::optional<PublicKey> key = TypedKey();
        if (!key || *key == window.GetLibrary().Key().Public()) {
            window.Invalidate();
            return;
        }
        if (NameField.GetText().trimmed().isEmpty()) {
            // From here on the name error shows, now that Done was pressed with a good key.
            ShowNameError = true;
            window.Invalidate();
            return;
        }
        // A failed Add has already set Notice, so the sheet stays open.
        if (!Add()) {
            return;
        }
    }
    Close();
}

void ContactsSheet::OpenRowMenu(const std::string& name) {
    const auto button = moreButtons.find(name);
    if (button == moreButtons.end()) {
        return;
    }
    // The menu opens at the bottom left of the row's More button, scaled from DIPs to device
    // pixels.
    window.ShowMenu(button->second.bottomLeft() * window.devicePixelRatioF(),
                    {
                        {QStringLiteral("Copy Key"), Live([this, name] { CopyRowKey(name); })},
                        {QStringLiteral("-"), {}},
                        {QStringLiteral("Remove"), Live([this, name] { RemoveRow(name); })},
                    });
}

void ContactsSheet::CopyRowKey(const std::string& name) {
    const Contacts& contacts = window.GetLibrary().Contacts();
    // The contact may be gone by the time the menu item runs, and then nothing is copied.
    if (const auto found = contacts.find(name); found != contacts.end()) {
        window.CopyText(QString::fromStdString(found->second.ToString()));
    }
}

void ContactsSheet::RemoveRow(const std::string& name) {
    window.GetLibrary().RemoveContact(name);
    Notice = QStringLiteral("Removed ") + ShownName(name) + QStringLiteral(".");
    NoticeIsError = false;
    window.Invalidate();
}

} // namespace Tessarine::Win::App
