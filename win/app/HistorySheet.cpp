/*
 * Lists every entry of a disk's custody record, each row with a name, a date and a sentence about
 * that holder's part. Rows are worded and measured only when the list first draws them, and then
 * cached. Their tops are a running sum, rebuilt when a new row is measured or the width changes.
 */
#include "win/app/HistorySheet.h"

#include "win/app/MainWindow.h"
#include "win/app/ShownName.h"
#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include <QDateTime>
#include <QLocale>
#include <QRectF>
#include <QStringList>

namespace Tessarine::Win::App {

namespace {

using Render::TextAlign;

constexpr float SentenceSize = 13;
constexpr float SentenceTop = 22;
constexpr float RowGap = 30;
constexpr float ButtonsBelowNote = 34;

const QString Note = QStringLiteral("Times are each sender's own. Names come from your contacts.");

} // namespace

// rows starts with one empty slot per custody entry, filled by RowAt.
HistorySheet::HistorySheet(MainWindow& window, DiskPtr disk)
    : Sheet(window), Disk(std::move(disk)), window(window), custody(Disk->Custody()), labelSetAt(Disk->LabelSetAt()),
      rows(custody.size()) {}

float HistorySheet::Width() const { return SheetWidth; }

void HistorySheet::Enter() { Close(); }

bool HistorySheet::Wheel(float dips) { return list.Wheel(dips); }

QString HistorySheet::DateText(int64_t seconds) {
    // The C locale keeps the month names the same on every system; the time is shown in the local
    // zone.
    return QLocale::c().toString(QDateTime::fromSecsSinceEpoch(seconds).toLocalTime(), u"d MMM yyyy, HH:mm"_qs);
}

QString HistorySheet::NameAt(size_t entry) const {
    return ShownName(window.GetLibrary().NameOf(custody.at(entry).Holder));
}

QString HistorySheet::SentenceAt(size_t entry) const {
    const Library& library = window.GetLibrary();
    const CustodyEntry& holder = custody.at(entry);
    // A row's sentence also uses what the next entry records about the hop from this holder; the
    // last holder has no next, so its row ends "has it now".
    const CustodyEntry* next = entry + 1 < custody.size() ? &custody[entry + 1] : nullptr;
    QStringList parts;
    parts << (holder.ReceivedFrom
                  ? QStringLiteral("Got it from ") + ShownName(library.NameOf(*holder.ReceivedFrom, true))
                  : QStringLiteral("Made it"));
    if (next != nullptr && next->SenderChangedContents.value_or(false)) {
        parts << QStringLiteral("changed what was on it");
    }
    const bool labelInHop = next != nullptr && next->SenderChangedLabel.value_or(false);
    const bool labelSetHere = entry > 0 && labelSetAt == int32_t(entry);
    if (labelInHop || labelSetHere) {
        parts << QStringLiteral("changed the label");
    }
    parts << (next != nullptr
                  ? QStringLiteral("gave it to ") + ShownName(library.NameOf(next->Holder, true))
                  : QStringLiteral("has it now"));
    // Example: for holders A then B, with B's entry marking a changed label, A's row reads "Made
    // it, changed the label, gave it to" B's shown name, and B's reads "Got it from" A's shown
    // name, then "has it now".
    return parts.join(u", "_qs);
}

const HistorySheet::Row& HistorySheet::RowAt(size_t entry, Ui::Ui& ui, float width) {
    std::optional<Row>& row = rows[entry];
    if (!row) {
        row = Row{NameAt(entry), DateText(custody[entry].Since), SentenceAt(entry), 0};
        row->SentenceHeight = ui.TextHeight(row->Sentence, SentenceSize, width, 400);
        // The measured height replaces the one-line guess, so tops is rebuilt before the next
        // frame uses it.
        topsStale = true;
    }
    return *row;
}

float HistorySheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    const float top = y;
    if (width != measuredWidth) {
        // Wrapped heights belong to one width.
        for (auto& row : rows) {
            if (row) {
                row->SentenceHeight = ui.TextHeight(row->Sentence, SentenceSize, width, 400);
            }
        }
        measuredWidth = width;
        // "Ag" gives one line's height, used for rows not yet measured.
        lineHeight = ui.TextHeight(u"Ag"_qs, SentenceSize, width, 400);
        topsStale = true;
    }
    y = Heading(ui, QStringLiteral("Everyone who has held this disk"), x, y, width);
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    if (topsStale) {
        // Rows not yet seen count as one line until they are worded and measured.
        tops.assign(custody.size() + 1, 0);
        for (size_t entry = 0; entry < custody.size(); ++entry) {
            // Example: two rows, the first measured at 36 and the second unseen with a 17-DIP
            // line, give tops 0, 66, 113.
            tops[entry + 1] = tops[entry] + (rows[entry] ? rows[entry]->SentenceHeight : lineHeight) + RowGap;
        }
        topsStale = false;
    }
    // What is left for the list after the heading, the note and the button row.
    const float available = ViewHeight - (y - top) - ButtonsBelowNote - ButtonHeight;
    // Rows measured while drawing move the rows after them from the next frame on.
    y += list.Draw(ui, x, y, width, available, tops, [&](size_t entry, float rowTop) {
        const Row& row = RowAt(entry, ui, width);
        // The name takes the left 60% of the width, cut to one line; the date sits at the trailing
        // edge of the other 40%.
        overlay.DrawText(OneLine(row.Name, overlay.TextFormat(14, 600), 0.6 * width), QRectF(x, rowTop, 0.6 * width, 20),
                         14, theme.Text(), 600);
        overlay.DrawText(row.Date, QRectF(x + 0.6 * width, rowTop, 0.4 * width, 20), 12, theme.Secondary(), 400,
                         TextAlign::Trailing);
        overlay.DrawText(row.Sentence, QRectF(x, rowTop + SentenceTop, width, row.SentenceHeight + 2), SentenceSize,
                         theme.Secondary(), 400);
    });
    overlay.DrawText(Note, QRectF(x, y + 6, width, 18), 11, theme.Secondary(), 400);
    const ButtonSpec done{QStringLiteral("Done"), [this] { Close(); }, Ui::ButtonStyle::Prominent, true};
    // The note sits 6 DIPs under the list and Done 34 under it; the height is counted from the
    // sheet's top.
    return ButtonRow(ui, x, y + ButtonsBelowNote, width, {&done, 1}) - top;
}

} // namespace Tessarine::Win::App
