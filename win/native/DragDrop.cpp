/*
 * Turns a drop's MIME data into one Dropped value and answers the window's drag events. UrlsOf
 * parses text/uri-list into Listed entries, and HasFiles, ReadPaths, OtherComputer and ReadUrl
 * each filter those entries. Read combines them in a fixed order: a file of another computer ends
 * it, the first .url file gives the link, the other local files are kept without repeats, and only
 * then is a dragged link looked for. DropTarget sets accepting once per drag in DragEnter, checks
 * canDrop at every move, and reads the data again on Drop before calling onDrop.
 */
#include "win/native/DragDrop.h"

#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "win/native/FileAddress.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

namespace Tessarine::Win::Native {

namespace fs = std::filesystem;

namespace {

const QString UriList = u"text/uri-list"_qs;
const QString MozUrl = u"text/x-moz-url"_qs;
const QString NetscapeUrl = u"_NETSCAPE_URL"_qs;

// Browsers write text/x-moz-url as UTF-16 in the machine's order, some with a byte-order mark; a
// few write UTF-8. Either way the address is the first line.
QString FirstLine(const QString& text) {
    const qsizetype end = text.indexOf(QRegularExpression(u"[\r\n]"_qs));
    return (end < 0 ? text : text.left(end)).trimmed();
}

QString DecodeMozUrl(const QByteArray& bytes) {
    // Only an even byte count can be UTF-16, and then only with a byte-order mark or a NUL byte:
    // "h\0t\0" qualifies, while any odd-length payload is decoded as UTF-8.
    const bool utf16 = bytes.size() >= 2 && bytes.size() % 2 == 0 &&
                       (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.contains('\0'));
    if (!utf16) {
        return QString::fromUtf8(bytes);
    }
    auto encoding = QStringConverter::encodingForData(bytes);
    // Without a byte-order mark, encodingForData gives nothing and little-endian UTF-16 is
    // assumed.
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf16LE));
    QString text = decoder(bytes);
    // Cuts the text at its first NUL, so a terminator or padding after the address is dropped.
    return text.left(text.indexOf(QChar(0)) < 0 ? text.size() : text.indexOf(QChar(0)));
}

// The URLs of text/uri-list, each with its text as written and what it names as a file address:
// one a line, lines starting with "#" are comments.
struct Listed {
    QUrl Url;
    FileAddress File;
    QString Text;
};
std::vector<Listed> UrlsOf(const QMimeData& data) {
    std::vector<Listed> urls;
    if (!data.hasFormat(UriList)) {
        return urls;
    }
    // Splitting on '\n' and then trimming also removes the '\r' of CR LF lines.
    for (const QByteArray& line : data.data(UriList).split('\n')) {
        const QByteArray text = line.trimmed();
        if (!text.isEmpty() && !text.startsWith('#')) {
            urls.push_back({QUrl::fromEncoded(text), FileAddress::Read(text), QString::fromUtf8(text)});
        }
    }
    return urls;
}

std::optional<QString> NonEmpty(const QString& text) {
    // An empty first line counts as no link, so ReadUrl goes on to the next format.
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

} // namespace

bool DataObject::HasFiles(const QMimeData& data) {
    const std::vector<Listed> urls = UrlsOf(data);
    return std::any_of(urls.begin(), urls.end(),
                       [](const Listed& listed) { return listed.File.At == FileAddress::Where::ThisComputer; });
}

bool DataObject::Offers(const QMimeData& data) {
    // Looks only at which formats are present, not at their contents; Read decides later whether
    // anything is usable.
    return data.hasFormat(UriList) || data.hasFormat(MozUrl) || data.hasFormat(NetscapeUrl);
}

std::vector<fs::path> DataObject::ReadPaths(const QMimeData& data) {
    std::vector<fs::path> paths;
    for (const Listed& listed : UrlsOf(data)) {
        if (listed.File.At == FileAddress::Where::ThisComputer) {
            paths.push_back(listed.File.Path);
        }
    }
    return paths;
}

std::optional<QString> DataObject::ReadUrlFile(const fs::path& path) {
    std::vector<uint8_t> bytes;
    try {
        // Outside input: a FIFO or a device named .url must not hang the window, nor a huge file
        // fill its memory.
        bytes = App::ReadRegularFile(path, MaxUrlFileBytes);
    } catch (const App::IoError& error) {
        // A shortcut the user may not read ends the whole drop quietly instead.
        if (error.Code() == EACCES || error.Code() == EPERM) {
            // A read-permission error leaves the whole drop; any other failure, such as a missing,
            // non-regular or oversized file, only means no address.
            throw;
        }
        return std::nullopt;
    }
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    // Only a byte-order mark chooses UTF-16 or UTF-32; the decoder drops the mark itself.
    QStringDecoder decoder(QStringConverter::encodingForData(raw).value_or(QStringConverter::Utf8));
    const QString text = decoder(raw);
    qsizetype start = 0;
    // Stepping through CR LF as one break: in "a\r\nURL=x" the first line ends at index 1, start
    // jumps to 3, and the line "URL=x" yields "x".
    while (start <= text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') {
            ++end;
        }
        const QStringView line = QStringView(text).mid(start, end - start);
        // The '=' must follow the three letters directly, so "URL =x" is not an address line.
        if (line.size() >= 4 && line.left(3).compare(u"url", Qt::CaseInsensitive) == 0 && line[3] == u'=') {
            return line.mid(4).toString();
        }
        if (end == text.size()) {
            break;
        }
        start = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    }
    return std::nullopt;
}

std::optional<QString> DataObject::ReadUrl(const QMimeData& data) {
    for (const Listed& listed : UrlsOf(data)) {
        if (!listed.Url.isLocalFile()) {
            // Returns the URL's text as written, not QUrl's re-encoded form.
            return listed.Text;
        }
    }
    if (data.hasFormat(MozUrl)) {
        if (auto link = NonEmpty(FirstLine(DecodeMozUrl(data.data(MozUrl))))) {
            return link;
        }
    }
    if (data.hasFormat(NetscapeUrl)) {
        if (auto link = NonEmpty(FirstLine(QString::fromUtf8(data.data(NetscapeUrl))))) {
            return link;
        }
    }
    return std::nullopt;
}

bool DataObject::IsUrlFile(const fs::path& path) {
    const std::string& text = path.native();
    // Needs a dot exactly four characters from the end: "a.URL" passes, and or-ing 0x20 lowers
    // "URL" to "url".
    if (text.size() < 4 || text[text.size() - 4] != '.') {
        return false;
    }
    std::string tail = text.substr(text.size() - 3);
    std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) { return char(c | 0x20); });
    return tail == "url";
}

std::optional<QString> DataObject::OtherComputer(const QMimeData& data) {
    for (const Listed& listed : UrlsOf(data)) {
        if (listed.File.At == FileAddress::Where::OtherComputer) {
            return listed.File.Host;
        }
    }
    return std::nullopt;
}

std::optional<Dropped> DataObject::Read(const QMimeData& data) {
    Dropped dropped;
    // Part of what the user meant to drop cannot be had here: none of it is taken, rather than
    // only some.
    dropped.OtherComputer = OtherComputer(data);
    if (dropped.OtherComputer) {
        return dropped;
    }
    const std::vector<fs::path> paths = ReadPaths(data);
    // Only the first .url file is read; later ones are neither read nor kept as files.
    const auto firstUrlFile = std::find_if(paths.begin(), paths.end(), IsUrlFile);
    if (firstUrlFile != paths.end()) {
        // A shortcut without an address still sets Link, to an empty string, so the dragged-link
        // fallback below is skipped.
        dropped.Link = ReadUrlFile(*firstUrlFile).value_or(QString(u""_qs));
    }
    // Repeats are found by exact native spelling, so "a/./b" and "a/b" are both kept.
    std::set<fs::path::string_type> seen;
    for (const fs::path& path : paths) {
        if (!IsUrlFile(path) && seen.insert(path.native()).second) {
            dropped.Paths.push_back(path);
        }
    }
    // A dragged link is used only when the drop gave neither files nor a .url file.
    if (dropped.Paths.empty() && !dropped.Link) {
        dropped.Link = ReadUrl(data);
    }
    if (dropped.Paths.empty() && !dropped.Link) {
        return std::nullopt;
    }
    return dropped;
}

DropTarget::DropTarget(QWidget& widget, CanDropCallback canDrop, OnDropCallback onDrop)
    : widget(widget), canDrop(std::move(canDrop)), onDrop(std::move(onDrop)) {}

QPoint DropTarget::Screen(const QDropEvent& event) const {
    return widget.mapToGlobal(event.position()).toPoint();
}

void DropTarget::DragEnter(QDragEnterEvent& event) {
    // A drag without MIME data is never accepted.
    accepting = event.mimeData() != nullptr && DataObject::Offers(*event.mimeData());
    // Entering is handled as a move as well, so canDrop is asked at the entry point too.
    DragMove(event);
}

void DropTarget::DragMove(QDragMoveEvent& event) {
    // Only ever a copy, whatever the source allows; no cursor at all while a drop may not happen.
    if (accepting && canDrop(Screen(event))) {
        event.setDropAction(Qt::CopyAction);
        event.accept();
    } else {
        event.setDropAction(Qt::IgnoreAction);
        event.ignore();
    }
}

void DropTarget::Drop(QDropEvent& event) {
    // Starts as refused, so every early return below leaves the drop ignored.
    event.setDropAction(Qt::IgnoreAction);
    event.ignore();
    const QPoint screen = Screen(event);
    // canDrop is asked again because the pointer may have moved since the last move event.
    if (!canDrop(screen) || event.mimeData() == nullptr) {
        return;
    }
    std::optional<Dropped> dropped;
    try {
        dropped = DataObject::Read(*event.mimeData());
    } catch (const App::IoError&) {
        return;
    } catch (const std::system_error&) {
        return;
    }
    if (!dropped) {
        return;
    }
    event.setDropAction(Qt::CopyAction);
    event.accept();
    onDrop(*dropped, screen);
}

} // namespace Tessarine::Win::Native
