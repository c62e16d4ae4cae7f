/*
 * Runs the first-run key notice and its second page, where the user brings in a secret key they
 * already have. Draw picks the page from UseKeyPage. ShowUseKey makes the secret field once, and
 * Back only hides it, so the field and its text outlast page switches. Text from the field or from
 * a picked file goes through UseKey, which finds the first secret piece with FindSecret, hands the
 * parsed key to the library and shows any failure on the page. A success, like the first page's
 * OK, ends in Finish, and every buffer that held key text is zeroed on the way out.
 */
#include "win/app/KeyNoticeSheet.h"

#include "win/app/Errors.h"
#include "win/app/KeySheet.h"
#include "win/app/MainWindow.h"
#include "win/native/TextField.h"
#include "win/render/Overlay.h"
#include "win/ui/Theme.h"

#include "app/library/AppError.h"
#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "core/TessarineException.h"
#include "core/WhiteSpace.h"

#include <QByteArray>
#include <QRectF>
#include <QStringView>

#include <sodium.h>

#include <array>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

namespace Tessarine::Win::App {

namespace {

// Matched case-sensitively against the start of each white-space-separated piece; a piece without
// it is passed over.
constexpr QStringView SecretPrefix = u"vimble-secret:";

// Zeroes bytes that held key text when they go, on every path out.
struct WipedBytes {
    // The span does not own its bytes: it points into a buffer declared before the guard, so the
    // guard is destroyed, and zeroes, while that buffer still exists.
    std::span<uint8_t> Bytes;
    // An empty span, as from an empty file, zeroes nothing.
    ~WipedBytes() {
        if (!Bytes.empty()) {
            sodium_memzero(Bytes.data(), Bytes.size());
        }
    }
};

// The code point at i and how many UTF-16 units it takes; a lone surrogate stands for itself.
char32_t CodePointAt(QStringView text, qsizetype i, qsizetype& units) {
    // A high surrogate followed by a low one gives the combined code point with units 2; a high
    // surrogate at the end, or before anything else, gives its own value with units 1, so the
    // caller always moves forward by at least one.
    const char16_t first = text[i].unicode();
    if (QChar::isHighSurrogate(first) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
        units = 2;
        return QChar::surrogateToUcs4(first, text[i + 1].unicode());
    }
    units = 1;
    return first;
}

} // namespace

KeyNoticeSheet::KeyNoticeSheet(MainWindow& window) : Sheet(window), window(window) {}

float KeyNoticeSheet::Width() const { return SheetWidth; }

float KeyNoticeSheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    return UseKeyPage ? DrawUseKey(ui, x, y, width) : DrawNotice(ui, x, y, width);
}

float KeyNoticeSheet::DrawNotice(Ui::Ui& ui, float x, float y, float width) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    // Each block starts at the bottom of the one above plus a gap, so the page grows with however
    // many lines the texts take; the result is the height from y.
    const float y0 = Heading(ui, QStringLiteral("Your Key"), x, y, width,
                             QStringLiteral("Give this line to anyone who should be able to send you a disk."));
    // DrawKeyBox returns the line's height and its box is 16 taller, so adding 24 leaves 8 under
    // the box.
    const float keyHeight = KeySheet::DrawKeyBox(ui, KeySheet::PublicLine(window.GetLibrary().Key()), x, y0, width);
    const float y1 = y0 + keyHeight + 24;
    ui.ButtonAt(x, y1, Copied ? QStringLiteral("Copied") : QStringLiteral("Copy"), Live([this] { CopyKey(); }));
    overlay.DrawText(QStringLiteral("Your secret key"), QRectF(x, y1 + 48, width, 24), 15, theme.Text(), 600);
    const float y2 = y1 + 76;
    const QString place = QStringLiteral("Your secret key is kept in ") +
                          QString::fromStdString(window.GetHome().KeyPlace()) + QStringLiteral(".");
    // Measured at the full width before drawing, so the advice below starts right under however
    // many lines the path needs.
    const float placeHeight = ui.TextHeight(place, 13, width, 400);
    overlay.DrawText(place, QRectF(x, y2, width, placeHeight + 2), 13, theme.Text(), 400);
    const QString advice = QStringLiteral(
        "Back it up in whatever way suits you. If it's lost, so are the disks addressed to it, and anyone who has "
        "it can open them. To see it, open Your Key and choose Show Secret Key.");
    const float adviceHeight = ui.TextHeight(advice, 13, width, 400);
    overlay.DrawText(advice, QRectF(x, y2 + placeHeight + 8, width, adviceHeight + 2), 13, theme.Secondary(), 400);
    const float rowTop = y2 + placeHeight + 8 + adviceHeight + 18;
    const ButtonSpec useKey{QStringLiteral("I Already Have a Key\u2026"), [this] { ShowUseKey(); }};
    const ButtonSpec ok{QStringLiteral("OK"), [this] { Finish(); }, Ui::ButtonStyle::Prominent, true};
    // Another key can only be taken while nothing made with this one exists.
    if (window.GetLibrary().IsEmpty()) {
        const std::array buttons{useKey, ok};
        // ButtonRow returns the bottom of the row; taking away y gives the height the sheet
        // reports.
        return ButtonRow(ui, x, rowTop, width, buttons) - y;
    }
    // Only OK, passed as a span of one spec.
    return ButtonRow(ui, x, rowTop, width, {&ok, 1}) - y;
}

float KeyNoticeSheet::DrawUseKey(Ui::Ui& ui, float x, float y, float width) {
    const float y0 =
        Heading(ui, QStringLiteral("Use Your Key"), x, y, width,
                QStringLiteral("Paste your secret key, the line that starts with vimble-secret:, or open a file that "
                               "has it."));
    // The field exists only after ShowUseKey has run; until then the page is drawn without it.
    if (SecretField != nullptr) {
        SecretField->Place(QRectF(x, y0, width, FieldHeight), true);
    }
    // The buttons sit 36 under the field's top, and 24 further down when an error line is shown.
    float y1 = y0 + 36;
    if (Error) {
        ui.GetOverlay().DrawText(*Error, QRectF(x, y1, width, 20), 13, ui.GetTheme().Danger(), 400);
        y1 += 24;
    }
    const std::array buttons{
        ButtonSpec{QStringLiteral("Open a File\u2026"), [this] { OpenKeyFile(); }},
        ButtonSpec{QStringLiteral("Back"), [this] { Back(); }},
        ButtonSpec{QStringLiteral("Use This Key"), [this] { Enter(); }, Ui::ButtonStyle::Prominent, true},
    };
    return ButtonRow(ui, x, y1 + 6, width, buttons) - y;
}

// True on both pages, whether or not anything has been typed.
bool KeyNoticeSheet::HoldsUnsavedWork() const { return true; }

void KeyNoticeSheet::Cancel() {
    if (!UseKeyPage) {
        Finish();
    } else if (SecretField != nullptr) {
        Back();
    }
}

void KeyNoticeSheet::Enter() {
    if (!UseKeyPage) {
        Finish();
        return;
    }
    // Without a field the empty text holds no key, so the page shows the not-a-key message.
    QString text = SecretField != nullptr ? SecretField->GetText() : QString();
    UseKey(text);
    // Wiped after UseKey returns, whether or not the key was taken, so the copy read from the
    // field does not stay in memory.
    Native::WipeText(text);
}

void KeyNoticeSheet::CopyKey() {
    // As the key sheet's: "Copied" only while the key is there for another program to paste.
    Copied = window.CopyText(KeySheet::PublicLine(window.GetLibrary().Key()));
    window.Invalidate();
}

void KeyNoticeSheet::ShowUseKey() {
    UseKeyPage = true;
    Error.reset();
    if (SecretField == nullptr) {
        // Made only on the first visit; later visits reuse it, which keeps whatever was typed
        // before.
        SecretField = &AddSecretField(QStringLiteral("vimble-secret:\u2026"));
    }
    SecretField->Focus();
    window.Invalidate();
}

void KeyNoticeSheet::Back() {
    UseKeyPage = false;
    if (SecretField != nullptr) {
        // Placed in a one-DIP rect and hidden rather than removed, so coming back finds the same
        // field.
        SecretField->Place(QRectF(0, 0, 1, 1), false);
    }
    // The hidden field gives the keyboard back, so that Enter and Esc reach the first page.
    window.setFocus(Qt::OtherFocusReason);
    window.Invalidate();
}

std::optional<KeyPair> KeyNoticeSheet::FindSecret(const QString& text) {
    const QStringView view(text);
    qsizetype i = 0;
    // Walks code points, not UTF-16 units, so white space is judged per code point and a piece
    // never ends inside a surrogate pair.
    while (i < view.size()) {
        qsizetype units = 0;
        if (IsWhiteSpace(CodePointAt(view, i, units))) {
            i += units;
            continue;
        }
        const qsizetype start = i;
        // The piece runs to the next white space or to the end of the text.
        while (i < view.size() && !IsWhiteSpace(CodePointAt(view, i, units))) {
            i += units;
        }
        const QStringView piece = view.sliced(start, i - start);
        if (!piece.startsWith(SecretPrefix, Qt::CaseSensitive)) {
            // i already points past the piece, so the loop goes on from the white space that
            // follows it.
            continue;
        }
        // The UTF-8 copy is what Parse reads; the guard below zeroes it on both the return and the
        // throw.
        QByteArray line = piece.toUtf8();
        const WipedBytes wiped{std::span(reinterpret_cast<uint8_t*>(line.data()), size_t(line.size()))};
        try {
            // For "note vimble-secret:… more", "note" fails the prefix, the second piece is parsed
            // and returned, and "more" is never looked at.
            return KeyPair::Parse(std::string_view(line.constData(), size_t(line.size())));
        } catch (const TessarineException&) {
            // The first such piece decides: a damaged line is not passed over for a later one.
            return std::nullopt;
        }
    }
    // Reached for empty text, text that is all white space, or text with no piece bearing the
    // prefix.
    return std::nullopt;
}

void KeyNoticeSheet::UseKey(const QString& text) {
    const std::optional<KeyPair> key = FindSecret(text);
    if (!key) {
        // An absent key and one that does not parse get the same message.
        Error = QStringLiteral("That isn't a Tessarine secret key.");
        window.Invalidate();
        return;
    }
    // These three kinds of failure are shown on the page and leave it open for another try; any
    // other exception goes to the caller.
    try {
        window.GetLibrary().UseKey(*key);
    } catch (const AppError& error) {
        Error = QString::fromStdString(error.what());
        window.Invalidate();
        return;
    } catch (const IoError& error) {
        Error = QString::fromStdString(error.what());
        window.Invalidate();
        return;
    } catch (const std::filesystem::filesystem_error&) {
        // Errors::UserMessage words the filesystem error; when it has no wording, the error is an
        // empty string that still takes its row on the page.
        Error = QString::fromStdString(Errors::UserMessage(std::current_exception()).value_or(""));
        window.Invalidate();
        return;
    }
    // Reached only once the library has taken the key.
    Finish();
}

void KeyNoticeSheet::OpenKeyFile() {
    const std::array filters{Native::FileFilter{QStringLiteral("Text files"), QStringLiteral("*.txt")},
                             Native::FileFilter{QStringLiteral("All files"), QStringLiteral("*")}};
    const std::vector<std::filesystem::path> paths = window.GetShell().OpenFiles(&window, false, filters);
    // Anything but exactly one path, as from a cancelled dialog, does nothing.
    if (paths.size() != 1) {
        return;
    }
    std::vector<uint8_t> bytes;
    try {
        // A file from outside: only a regular file, never a FIFO or a device that could hang the
        // window, and never more than a key file needs.
        bytes = ReadRegularFile(paths.front(), MaxKeyFileBytes);
    } catch (const IoError& error) {
        // The read's own failure is shown on the page; any other exception passes on.
        Error = QString::fromStdString(error.what());
        window.Invalidate();
        return;
    }
    // Zeroes the raw bytes when the function ends, after UseKey has run and the text has been
    // wiped.
    const WipedBytes wiped{bytes};
    // QString::fromUtf8 turns invalid UTF-8 into replacement characters, so a file that is not
    // text finds no key instead of failing here.
    QString text = QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    UseKey(text);
    Native::WipeText(text);
}

void KeyNoticeSheet::Finish() {
    // Keeps this sheet alive through Close, since the steps after it still read the window member.
    const auto self = shared_from_this();
    Library& library = window.GetLibrary();
    try {
        // Each step swallows its own failures, so the steps after it still run.
        window.GetHome().MarkKeyNoticed();
    } catch (const IoError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
    try {
        // With no welcome label, an empty span is passed on.
        const std::optional<std::vector<uint8_t>> label = MainWindow::LoadWelcomeLabel();
        library.EnsureWelcome(label ? std::span<const uint8_t>(*label) : std::span<const uint8_t>(),
                              WelcomeSettings::Built());
    } catch (const IoError&) {
    } catch (const std::filesystem::filesystem_error&) {
    } catch (const TessarineException&) {
    }
    Close();
    // The door sheet opens only when the library's doorstep holds disks.
    if (!library.Doorstep().empty()) {
        window.OpenDoorSheet();
    }
    // Posted rather than called, so the offer runs after the current event; it captures the window
    // pointer, not this sheet, which is closed by then.
    MainWindow* const owner = &window;
    window.Post([owner] { owner->OfferFileType(); });
}

} // namespace Tessarine::Win::App
