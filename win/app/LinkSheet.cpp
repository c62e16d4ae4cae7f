/*
 * Asks before opening a link and shows the address that will actually be used. For a mailto
 * address, AddressToOpen drops every attach or attachment field from the query, decoding the field
 * names as a mail program might. When an attachment field is hidden behind encoding, it cuts the
 * address back to its plain recipient. Draw shows that address, with a note when it differs from
 * the given one. Copy and Open act on it and close the sheet.
 */
#include "win/app/LinkSheet.h"

#include "win/app/MainWindow.h"
#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QUrl>

namespace Tessarine::Win::App {

namespace {

constexpr float AddressSize = 13;
constexpr float NoteSize = 12;
constexpr float NoteHeight = 20;
constexpr float AddressToButtons = 16;
// Deeper nesting than this is decoded by no mail program; the fallback below covers it.
constexpr int MaxDecodings = 8;

// Percent-decoded again and again until nothing changes: whatever a mail program may make of it.
QString FullyDecoded(const QString& text) {
    QString decoded = text;
    // Stops as soon as a pass changes nothing. "%2541" becomes "%41", then "A", and the third pass
    // sees no change.
    for (int i = 0; i < MaxDecodings; ++i) {
        const QString next = QUrl::fromPercentEncoding(decoded.toUtf8());
        if (next == decoded) {
            break;
        }
        decoded = next;
    }
    return decoded;
}

bool IsAttachField(const QString& field) {
    // The name is everything before the first '=', so " Attachment=x" and "attach" with no value
    // both count.
    const QString name = FullyDecoded(field.section(u'=', 0, 0)).trimmed().toLower();
    return name == u"attach"_qs || name == u"attachment"_qs;
}

bool IsFieldSeparator(QChar c) { return c == u'&' || c == u';'; }

} // namespace

LinkSheet::LinkSheet(MainWindow& window, QString address)
    : Sheet(window), Address(std::move(address)), Opened(AddressToOpen(Address)), window(window) {}

QString LinkSheet::AddressToOpen(const QString& address) {
    static const QString Mailto = u"mailto:"_qs;
    if (!address.startsWith(Mailto, Qt::CaseInsensitive)) {
        return address;
    }
    // An address that is not mailto is returned as given.
    const qsizetype query = address.indexOf(u'?');
    QString kept = query < 0 ? address : address.left(query);
    if (query >= 0) {
        // Fields are split on '&' and on ';', which some mail programs take as a separator too.
        QString fields;
        qsizetype start = query + 1;
        // The '<=' lets the last field, after the final separator, be read. A separator at the
        // very end yields an empty field, which is skipped.
        while (start <= address.size()) {
            qsizetype end = start;
            while (end < address.size() && !IsFieldSeparator(address[end])) {
                ++end;
            }
            const QString field = address.mid(start, end - start);
            if (!field.isEmpty() && !IsAttachField(field)) {
                if (!fields.isEmpty()) {
                    // The separator that stood before this field is kept, so ';' stays ';'.
                    // "mailto:a@b?attach=x&subject=hi" becomes "mailto:a@b?subject=hi".
                    fields += address[start - 1];
                }
                fields += field;
            }
            start = end + 1;
        }
        if (!fields.isEmpty()) {
            kept += u"?"_qs + fields;
        }
    }
    // A mail program that decodes the address before splitting it would find a field hidden
    // behind an encoded '?' or '&': such an address keeps only its plain recipient.
    static const QRegularExpression HiddenField(u"[?&;]\\s*attach(ment)?\\s*="_qs,
                                                QRegularExpression::CaseInsensitiveOption);
    if (HiddenField.match(FullyDecoded(kept)).hasMatch()) {
        qsizetype end = Mailto.size();
        // Cuts at the first '?' or '%' after the scheme, so "mailto:a@b%3Fattach=x" becomes
        // "mailto:a@b".
        while (end < kept.size() && kept[end] != u'?' && kept[end] != u'%') {
            ++end;
        }
        kept = kept.left(end);
    }
    return kept;
}

float LinkSheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    const float y1 = Heading(ui, u"Open this link?"_qs, x, y, width);
    const float height = ui.TextHeight(Opened, AddressSize, width, 400);
    ui.GetOverlay().DrawText(Opened, QRectF(x, y1, width, height + 2), AddressSize, ui.GetTheme().Secondary(), 400);
    float buttonsY = y1 + height + AddressToButtons;
    // The note appears only when fields were dropped or the address was cut back. It pushes the
    // buttons down by its height.
    if (Opened != Address) {
        ui.GetOverlay().DrawText(u"The files this link asks to attach are left out."_qs,
                                 QRectF(x, y1 + height + 6, width, NoteHeight), NoteSize, ui.GetTheme().Secondary(),
                                 400);
        buttonsY += NoteHeight;
    }
    const ButtonSpec buttons[] = {
        {u"Copy Address"_qs, [this] { CopyAddress(); }, Ui::ButtonStyle::Plain, true},
        {u"Cancel"_qs, [this] { Cancel(); }, Ui::ButtonStyle::Plain, true},
        {u"Open"_qs, [this] { Open(); }, Ui::ButtonStyle::Prominent, true},
    };
    // Returns the height drawn, measured from y.
    return ButtonRow(ui, x, buttonsY, width, buttons) - y;
}

void LinkSheet::CopyAddress() {
    // A press on a sheet that is already disposed does nothing.
    if (Disposed()) {
        return;
    }
    window.CopyText(Opened);
    Close();
}

void LinkSheet::Open() {
    if (Disposed()) {
        return;
    }
    // The sheet closes before the shell opens the cleaned address.
    Close();
    window.GetShell().ShellExecuteW(&window, Opened);
}

} // namespace Tessarine::Win::App
