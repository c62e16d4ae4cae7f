/*
 * Builds the sheet that links or unlinks the README's selected text. Draw lays out, top to bottom,
 * a heading titled after the selection, the address field, an error line while Error is set, and a
 * row of three buttons. "Make Link" and the field's Enter both go to Enter, which hands the
 * trimmed address to Readme::SetLink. RemoveLink passes none instead. A successful change runs the
 * after-change action and then closes the sheet.
 */
#include "win/app/MakeLinkSheet.h"

#include "win/app/Readme.h"
#include "win/native/TextField.h"
#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include <utility>

namespace Tessarine::Win::App {

namespace {

// A selection longer than 40 characters shows its first 39 plus "…", so 40 in all; one of exactly
// 40 shows whole.
constexpr qsizetype LongestTitle = 40;
constexpr qsizetype ShortenedTitle = 39;
constexpr float FieldToRow = 36;
constexpr float ErrorSize = 13;
constexpr float ErrorHeight = 20;
constexpr float ErrorStep = 24;
constexpr float RowGap = 6;

} // namespace

MakeLinkSheet::MakeLinkSheet(SheetHost& owner, Readme& readme, Action afterChange)
    : Sheet(owner), AddressField(AddField(u"https://"_qs)), readme(readme), afterChange(std::move(afterChange)) {}

QString MakeLinkSheet::Title(const QString& selection) {
    // Characters, not UTF-16 units: a title never ends in half a character.
    const QList<uint> characters = selection.toUcs4();
    QString text;
    if (characters.size() > LongestTitle) {
        for (qsizetype i = 0; i < ShortenedTitle; ++i) {
            const char32_t c = characters[i];
            text += QString::fromUcs4(&c, 1);
        }
        text += u'…';
    } else {
        text = selection;
    }
    // Paragraph and line ends of the selection would break the heading.
    text.replace(u'\r', u' ').replace(u'\v', u' ').replace(u'\n', u' ');
    return u"Link “"_qs + text + u"”"_qs;
}

float MakeLinkSheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    const float y1 = Heading(ui, Title(readme.SelectionText()), x, y, width,
                             u"Only http, https and mailto addresses become links."_qs);
    AddressField.Place(QRectF(x, y1, width, FieldHeight), true);
    // std::exchange returns the old flag, so only the first Draw focuses the field and later
    // redraws leave focus where the user put it.
    if (!std::exchange(focusGiven, true)) {
        AddressField.Focus();
    }
    float y2 = y1 + FieldToRow;
    if (Error) {
        ui.GetOverlay().DrawText(*Error, QRectF(x, y2, width, ErrorHeight), ErrorSize, ui.GetTheme().Danger(),
                                 400);
        y2 += ErrorStep;
    }
    const ButtonSpec buttons[] = {
        {u"Remove Link"_qs, [this] { RemoveLink(); }, Ui::ButtonStyle::Plain, true},
        {u"Cancel"_qs, [this] { Cancel(); }, Ui::ButtonStyle::Plain, true},
        {u"Make Link"_qs, [this] { Enter(); }, Ui::ButtonStyle::Prominent, true},
    };
    // The result is measured from y, so it is the height the sheet took down to what ButtonRow
    // returns.
    return ButtonRow(ui, x, y2 + RowGap, width, buttons) - y;
}

void MakeLinkSheet::Enter() {
    // A button press or Enter that reaches a disposed sheet changes nothing.
    if (Disposed()) {
        return;
    }
    // On a refused address the sheet stays open with its text, and the error shows on the redraw
    // that Invalidate asks for.
    if (!readme.SetLink(AddressField.GetText().trimmed())) {
        Error = u"That address cannot be a link."_qs;
        Owner().Invalidate();
        return;
    }
    if (afterChange) {
        afterChange();
    }
    Close();
}

void MakeLinkSheet::RemoveLink() {
    if (Disposed()) {
        return;
    }
    // The result of SetLink is not looked at, so the sheet closes whether or not there was a link
    // to take away.
    readme.SetLink(std::nullopt);
    if (afterChange) {
        afterChange();
    }
    Close();
}

} // namespace Tessarine::Win::App
