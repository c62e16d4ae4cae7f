#include "win/native/Clipboard.h"

#include "core/WhiteSpace.h"
#include "win/native/ClipboardOffer.h"
#include "win/native/FileAddress.h"
#include "win/native/ServerTime.h"
#include "win/scene/Texture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <xcb/xcb.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <stop_token>
#include <string_view>
#include <utility>

namespace Tessarine::Win::Native {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// How long an owner may take to answer one step of a transfer: a program that hangs on one format
// may still give the next. The whole of a paste is bounded by Clipboard::PasteWait.
constexpr auto StepWait = std::chrono::milliseconds(2000);
// TARGETS is a list of atoms; a list longer than this is not a real offer.
constexpr size_t TargetsLimit = size_t(4) << 10;
constexpr size_t MaxTargets = 512;
// A property is taken in slices of this many 32-bit words, so that no reply as large as the whole
// offer is ever held beside what was read of it.
constexpr uint32_t SliceWords = uint32_t(1) << 20;

struct FreeDeleter {
    void operator()(void* memory) const { std::free(memory); }
};
template <class T>
using XcbPointer = std::unique_ptr<T, FreeDeleter>;

// The two kinds of buffer a read fills: Qt's for the window's own small reads, and the standard
// one for text handed on to the library as it is.
void Append(QByteArray& buffer, const void* bytes, size_t size) {
    buffer.append(static_cast<const char*>(bytes), qsizetype(size));
}
void Append(std::vector<uint8_t>& buffer, const void* bytes, size_t size) {
    const auto* first = static_cast<const uint8_t*>(bytes);
    buffer.insert(buffer.end(), first, first + size);
}

// One request for a selection over a connection of our own, with a hidden window to receive the
// answer. Follows the X conventions for selections: the owner writes the data into a
// property of our window, all at once or, when large, in increments (INCR) that we ask for one at
// a time by deleting the property.
class SelectionReader {
public:
    explicit SelectionReader(const char* selectionName = "CLIPBOARD") {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection) != 0) {
            return;
        }
        const xcb_setup_t* setup = xcb_get_setup(connection);
        const xcb_screen_iterator_t roots = xcb_setup_roots_iterator(setup);
        if (roots.rem == 0) {
            return;
        }
        window = xcb_generate_id(connection);
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, roots.data->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        selection = Intern(selectionName);
        property = Intern("TESSARINE_SELECTION");
        incremental = Intern("INCR");
        usable = selection != XCB_NONE && property != XCB_NONE && incremental != XCB_NONE;
    }

    ~SelectionReader() {
        stopping.reset();
        if (wake >= 0) {
            ::close(wake);
        }
        if (window != XCB_NONE && xcb_connection_has_error(connection) == 0) {
            xcb_destroy_window(connection, window);
            xcb_flush(connection);
        }
        xcb_disconnect(connection);
    }

    SelectionReader(const SelectionReader&) = delete;
    SelectionReader& operator=(const SelectionReader&) = delete;

    bool Usable() const { return usable && xcb_connection_has_error(connection) == 0; }
    // The last read's wait for the owner ran out: it left a request unanswered, or answered too
    // slowly.
    bool TimedOut() const { return timedOut; }
    // The last read found more offered than its limit.
    bool TooLarge() const { return tooLarge; }

    // From now on each read's deadline moves on by PasteWait for every so many bytes the owner has
    // delivered in it.
    void EarnTime(size_t bytesPerWait) { earnPer = bytesPerWait; }
    // Waits end, as if given up on, once the token asks to stop. For a reader used on a thread of
    // its own, on that thread.
    void StopOn(std::stop_token token) {
        wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        stop = token;
        stopping.emplace(token, [this] {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
        });
    }

    xcb_atom_t Intern(const char* name, bool onlyIfExists = false) {
        const auto cookie = xcb_intern_atom(connection, onlyIfExists ? 1 : 0, uint16_t(std::strlen(name)), name);
        const XcbPointer<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
        return reply ? reply->atom : XCB_NONE;
    }

    bool HasOwner() {
        const auto cookie = xcb_get_selection_owner(connection, selection);
        const XcbPointer<xcb_get_selection_owner_reply_t> reply(
            xcb_get_selection_owner_reply(connection, cookie, nullptr));
        return reply && reply->owner != XCB_NONE;
    }

    // The names of the offered targets, in the owner's order.
    QStringList Targets(Clock::time_point deadline) {
        QStringList names;
        const xcb_atom_t targets = Intern("TARGETS");
        const auto list = Read<QByteArray>(targets, TargetsLimit, deadline, 32);
        if (!list) {
            return names;
        }
        const size_t count = std::min(size_t(list->size()) / 4, MaxTargets);
        std::vector<xcb_get_atom_name_cookie_t> cookies;
        for (size_t i = 0; i < count; ++i) {
            xcb_atom_t atom = 0;
            std::memcpy(&atom, list->constData() + i * 4, 4);
            if (atom != XCB_NONE) {
                cookies.push_back(xcb_get_atom_name(connection, atom));
            }
        }
        for (const auto cookie : cookies) {
            const XcbPointer<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(connection, cookie, nullptr));
            if (!reply) {
                continue;
            }
            const QString name = QString::fromLatin1(xcb_get_atom_name_name(reply.get()),
                                                     xcb_get_atom_name_name_length(reply.get()));
            if (name != u"TARGETS"_qs && !names.contains(name)) {
                names.push_back(name);
            }
        }
        return names;
    }

    // The selection converted to the target, or none when the owner refuses, does not answer by the
    // deadline, or offers more than limit bytes. format 0 accepts any item size.
    template <class Buffer>
    std::optional<Buffer> Read(xcb_atom_t target, size_t limit, Clock::time_point deadline, uint8_t format = 0) {
        timedOut = false;
        tooLarge = false;
        if (!Usable() || target == XCB_NONE) {
            return std::nullopt;
        }
        if (Clock::now() >= deadline) {
            timedOut = true;
            return std::nullopt;
        }
        xcb_delete_property(connection, window, property);
        xcb_convert_selection(connection, window, selection, target, property, XCB_CURRENT_TIME);
        xcb_flush(connection);
        const XcbPointer<xcb_generic_event_t> answer(WaitFor(deadline, [&](const xcb_generic_event_t* event) {
            if ((event->response_type & 0x7F) != XCB_SELECTION_NOTIFY) {
                return false;
            }
            // The target too: a late answer to a request given up on must not pass for this one's.
            const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
            return notify->requestor == window && notify->selection == selection && notify->target == target;
        }));
        if (!answer) {
            return std::nullopt;
        }
        const auto* notify = reinterpret_cast<const xcb_selection_notify_event_t*>(answer.get());
        if (notify->property == XCB_NONE) {
            return std::nullopt;
        }

        const auto head = GetProperty(false, 0, 1);
        if (!head) {
            return std::nullopt;
        }
        if (head->type == incremental) {
            return ReadIncrements<Buffer>(*head, limit, deadline);
        }
        if (format != 0 && head->format != format) {
            xcb_delete_property(connection, window, property);
            return std::nullopt;
        }
        const uint64_t size = uint64_t(xcb_get_property_value_length(head.get())) + head->bytes_after;
        if (size > limit) {
            // Refused before it is taken: only its length was asked for.
            tooLarge = true;
            xcb_delete_property(connection, window, property);
            xcb_flush(connection);
            return std::nullopt;
        }
        Buffer data;
        data.reserve(decltype(data.size())(size));
        // Every slice asks for the property to go; the server lets it go with the last.
        for (uint32_t offset = 0;;) {
            const auto slice = GetProperty(true, offset, SliceWords);
            if (!slice) {
                return std::nullopt;
            }
            const auto length = size_t(xcb_get_property_value_length(slice.get()));
            Append(data, xcb_get_property_value(slice.get()), length);
            if (slice->bytes_after == 0) {
                break;
            }
            if (length != size_t(SliceWords) * 4 || uint64_t(data.size()) >= size) {
                return std::nullopt; // changed while it was read
            }
            offset += SliceWords;
        }
        if (uint64_t(data.size()) != size) {
            return std::nullopt;
        }
        return data;
    }

private:
    XcbPointer<xcb_get_property_reply_t> GetProperty(bool remove, uint32_t offsetWords, uint32_t words) {
        const auto cookie = xcb_get_property(connection, remove ? 1 : 0, window, property, XCB_GET_PROPERTY_TYPE_ANY,
                                             offsetWords, words);
        XcbPointer<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection, cookie, nullptr));
        if (reply && reply->type == XCB_NONE) {
            return nullptr;
        }
        return reply;
    }

    template <class Buffer>
    std::optional<Buffer> ReadIncrements(const xcb_get_property_reply_t& head, size_t limit,
                                         const Clock::time_point startDeadline) {
        // The owner states a lower bound of the size; a bound above the limit ends it at once.
        uint32_t lowerBound = 0;
        if (xcb_get_property_value_length(&head) >= 4) {
            std::memcpy(&lowerBound, xcb_get_property_value(&head), 4);
        }
        if (lowerBound > limit) {
            tooLarge = true;
            return std::nullopt;
        }
        Buffer data;
        data.reserve(decltype(data.size())(lowerBound));
        Clock::time_point deadline = startDeadline;
        // Deleting the property asks for the next piece; an empty piece ends the transfer.
        xcb_delete_property(connection, window, property);
        xcb_flush(connection);
        for (;;) {
            const XcbPointer<xcb_generic_event_t> event(WaitFor(deadline, [&](const xcb_generic_event_t* e) {
                if ((e->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) {
                    return false;
                }
                const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(e);
                return notify->window == window && notify->atom == property &&
                       notify->state == XCB_PROPERTY_NEW_VALUE;
            }));
            if (!event) {
                return std::nullopt;
            }
            const auto size = GetProperty(false, 0, 0);
            if (!size) {
                return std::nullopt;
            }
            const uint64_t pieceBytes = size->bytes_after;
            if (pieceBytes == 0) {
                xcb_delete_property(connection, window, property);
                xcb_flush(connection);
                return data;
            }
            if (uint64_t(data.size()) + pieceBytes > limit) {
                tooLarge = true;
                return std::nullopt;
            }
            const auto piece = GetProperty(true, 0, uint32_t((pieceBytes + 3) / 4));
            if (!piece) {
                return std::nullopt;
            }
            const auto pieceLength = size_t(xcb_get_property_value_length(piece.get()));
            if (size_t(data.capacity()) < size_t(data.size()) + pieceLength) {
                // Grown by doubling, but never past the limit: what is refused costs no more.
                data.reserve(decltype(data.size())(
                    std::min(std::max(size_t(data.capacity()) * 2, size_t(data.size()) + pieceLength), limit)));
            }
            Append(data, xcb_get_property_value(piece.get()), pieceLength);
            xcb_flush(connection);
            if (earnPer != 0) {
                deadline = startDeadline + std::chrono::duration_cast<Clock::duration>(
                                               Clipboard::PasteWait * (double(data.size()) / double(earnPer)));
            }
        }
    }

    template <class Wanted>
    xcb_generic_event_t* WaitFor(Clock::time_point deadline, Wanted wanted) {
        const auto stepDeadline = std::min(deadline, Clock::now() + StepWait);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                if (wanted(event)) {
                    return event;
                }
                std::free(event);
            }
            if (xcb_connection_has_error(connection) != 0 || stop.stop_requested()) {
                return nullptr;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(stepDeadline - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                return nullptr;
            }
            pollfd descriptors[] = {{xcb_get_file_descriptor(connection), POLLIN, 0}, {wake, POLLIN, 0}};
            poll(descriptors, wake >= 0 ? 2 : 1, int(left));
        }
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t selection = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
    xcb_atom_t incremental = XCB_NONE;
    bool usable = false;
    bool timedOut = false;
    bool tooLarge = false;
    size_t earnPer = 0;
    std::stop_token stop;
    int wake = -1;
    std::optional<std::stop_callback<std::function<void()>>> stopping;
};

} // namespace

// The paste under way: what its reads share.
struct Clipboard::Paste::State {
    Source From = Source::Clipboard;
    Clock::time_point Deadline;
    // Made at the first read that needs the X server.
    std::unique_ptr<SelectionReader> Reader;
    // What the owner offers, asked once.
    std::optional<QStringList> Offered;
    bool Unanswered = false;
};

namespace {

// UI thread only, as every read.
Clipboard::Paste::State* currentPaste = nullptr;

// The reader of the paste under way; null when the X server cannot be reached.
SelectionReader* PasteReader() {
    if (!currentPaste->Reader) {
        currentPaste->Reader =
            std::make_unique<SelectionReader>(currentPaste->From == Clipboard::Source::Selected ? "PRIMARY" : "CLIPBOARD");
    }
    return currentPaste->Reader->Usable() ? currentPaste->Reader.get() : nullptr;
}

QStringList PasteOffers() {
    if (!currentPaste->Offered) {
        SelectionReader* reader = PasteReader();
        currentPaste->Offered = reader ? reader->Targets(currentPaste->Deadline) : QStringList();
        currentPaste->Unanswered = currentPaste->Unanswered || (reader && reader->TimedOut());
    }
    return *currentPaste->Offered;
}

std::optional<QByteArray> PasteRead(const char* target, size_t limit) {
    // Only what is offered is asked for: a request the owner leaves unanswered costs the wait.
    if (!PasteOffers().contains(QLatin1String(target))) {
        return std::nullopt;
    }
    SelectionReader* reader = PasteReader();
    if (reader == nullptr) {
        return std::nullopt;
    }
    auto bytes = reader->Read<QByteArray>(reader->Intern(target, true), limit, currentPaste->Deadline);
    currentPaste->Unanswered = currentPaste->Unanswered || reader->TimedOut();
    return bytes;
}

bool OnX11() {
    return QGuiApplication::platformName() == u"xcb"_qs;
}

QClipboard::Mode ModeOf(Clipboard::Source source) {
    return source == Clipboard::Source::Selected ? QClipboard::Selection : QClipboard::Clipboard;
}

bool QtOwns(Clipboard::Source source) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    return source == Clipboard::Source::Selected ? clipboard->ownsSelection() : clipboard->ownsClipboard();
}

// The text this process serves on the clipboard itself, when the paste's source is that. Qt's
// copy comes after any offer (an offer makes Qt let go), and the offer learns of it a moment later.
const ClipboardOffer* OwnOffer() {
    if (currentPaste->From != Clipboard::Source::Clipboard || QGuiApplication::instance() == nullptr ||
        QtOwns(Clipboard::Source::Clipboard)) {
        return nullptr;
    }
    const ClipboardOffer* offer = ClipboardOffer::Current();
    return offer != nullptr && offer->Held() ? offer : nullptr;
}

// This process's own clipboard data, read in place: asking the X server for it would wait on our
// own event loop. Also the whole clipboard on a platform other than X11.
const QMimeData* LocalData() {
    if (QGuiApplication::instance() == nullptr) {
        return nullptr;
    }
    const Clipboard::Source source = currentPaste->From;
    if (OnX11() && !QtOwns(source)) {
        return nullptr;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (source == Clipboard::Source::Selected && !clipboard->supportsSelection()) {
        return nullptr;
    }
    return clipboard->mimeData(ModeOf(source));
}

bool ReadLocally() {
    return QGuiApplication::instance() != nullptr && (!OnX11() || QtOwns(currentPaste->From));
}

// Text targets, best first, with how their bytes are written.
struct TextTarget {
    const char* Name;
    bool Utf8;
};
constexpr TextTarget TextTargets[] = {
    {"UTF8_STRING", true},
    {"text/plain;charset=utf-8", true},
    {"text/plain", true},
    {"STRING", false},
};

// The text up to its first zero character, as a C string would end.
QString UpToZero(QString text) {
    const qsizetype zero = text.indexOf(QChar(u'\0'));
    if (zero >= 0) {
        text.truncate(zero);
    }
    return text;
}

// The files of a list of addresses, one a line; lines starting with # are comments. Only file
// addresses of this machine are paths: another host's file is not ours to open.
Clipboard::FileList FilesOf(const QByteArray& list, bool firstLineIsVerb) {
    Clipboard::FileList files;
    bool first = true;
    for (QByteArray line : list.split('\n')) {
        line = line.trimmed();
        if (std::exchange(first, false) && firstLineIsVerb) {
            continue;
        }
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        FileAddress address = FileAddress::Read(line);
        if (address.At == FileAddress::Where::ThisComputer) {
            files.Paths.push_back(std::move(address.Path));
        } else if (address.At == FileAddress::Where::OtherComputer && !files.OtherComputer) {
            files.OtherComputer = address.Host;
        }
    }
    return files;
}

} // namespace

Clipboard::Paste::Paste() : Paste(currentPaste != nullptr ? currentPaste->From : Source::Clipboard) {}

Clipboard::Paste::Paste(Source source) : outer(currentPaste) {
    if (currentPaste == nullptr || currentPaste->From != source) {
        own = std::make_unique<State>();
        own->From = source;
        own->Deadline = Clock::now() + PasteWait;
        currentPaste = own.get();
    }
    state = currentPaste;
}

Clipboard::Paste::~Paste() {
    if (own) {
        currentPaste = outer;
    }
}

bool Clipboard::Paste::OwnerUnanswered() const { return state->Unanswered; }

std::optional<Clipboard::Source> Clipboard::SourceOf(const QMimeData* data) {
    if (QGuiApplication::instance() == nullptr || data == nullptr) {
        return std::nullopt;
    }
    // Asking Qt for its views asks the X server who owns each selection, never the owner.
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (data == clipboard->mimeData(QClipboard::Clipboard)) {
        return Source::Clipboard;
    }
    if (clipboard->supportsSelection() && data == clipboard->mimeData(QClipboard::Selection)) {
        return Source::Selected;
    }
    return std::nullopt;
}

bool Clipboard::HasOwner(Source source) {
    if (QGuiApplication::instance() == nullptr) {
        return false;
    }
    if (!OnX11()) {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData(ModeOf(source));
        return data != nullptr && !data->formats().isEmpty();
    }
    if (QtOwns(source) || (source == Source::Clipboard && OwnedHere())) {
        return true;
    }
    SelectionReader reader(source == Source::Selected ? "PRIMARY" : "CLIPBOARD");
    return reader.Usable() && reader.HasOwner();
}

QStringList Clipboard::Formats() {
    const Paste paste;
    if (const ClipboardOffer* offer = OwnOffer()) {
        return offer->Formats();
    }
    if (ReadLocally()) {
        const QMimeData* data = LocalData();
        return data ? data->formats() : QStringList();
    }
    return PasteOffers();
}

std::optional<QByteArray> Clipboard::ReadBytes(const QString& format, size_t limit) {
    const Paste paste;
    if (const ClipboardOffer* offer = OwnOffer()) {
        auto bytes = offer->Bytes(format);
        return bytes && size_t(bytes->size()) <= limit ? bytes : std::nullopt;
    }
    if (ReadLocally()) {
        const QMimeData* data = LocalData();
        if (data == nullptr || !data->hasFormat(format)) {
            return std::nullopt;
        }
        QByteArray bytes = data->data(format);
        if (size_t(bytes.size()) > limit) {
            return std::nullopt;
        }
        return bytes;
    }
    return PasteRead(format.toLatin1().constData(), limit);
}

std::optional<QString> Clipboard::ReadText() {
    const Paste paste;
    if (const ClipboardOffer* offer = OwnOffer()) {
        return UpToZero(offer->Text());
    }
    if (ReadLocally()) {
        const QMimeData* data = LocalData();
        if (data == nullptr || !data->hasText()) {
            return std::nullopt;
        }
        const QString text = data->text();
        if (size_t(text.size()) * 2 > TextLimit) {
            return std::nullopt;
        }
        return UpToZero(text);
    }
    for (const TextTarget& target : TextTargets) {
        const auto bytes = PasteRead(target.Name, TextLimit);
        if (!bytes) {
            continue;
        }
        return UpToZero(target.Utf8 ? QString::fromUtf8(*bytes) : QString::fromLatin1(*bytes));
    }
    return std::nullopt;
}

namespace {

using Transferred = Clipboard::TextTransfer::Result;
using Outcome = Clipboard::TextTransfer::Outcome;

Transferred TextAsUtf8(std::vector<uint8_t> utf8, size_t limit) {
    if (const auto zero = std::ranges::find(utf8, uint8_t(0)); zero != utf8.end()) {
        utf8.erase(zero, utf8.end());
    }
    const std::string_view text(reinterpret_cast<const char*>(utf8.data()), utf8.size());
    if (!IsValidUtf8(text)) {
        // Mended as Qt reads such text everywhere else, each bad sequence one replacement character.
        const QByteArray mended = QString::fromUtf8(text.data(), qsizetype(text.size())).toUtf8();
        utf8.assign(mended.begin(), mended.end());
    }
    if (utf8.size() > limit) {
        return {Outcome::TooLarge, nullptr};
    }
    return {Outcome::Text, std::make_shared<const std::vector<uint8_t>>(std::move(utf8))};
}

Transferred TextAsUtf8(const QString& text, size_t limit) {
    const QByteArray utf8 = UpToZero(text).toUtf8();
    return TextAsUtf8(std::vector<uint8_t>(utf8.begin(), utf8.end()), limit);
}

} // namespace

Clipboard::TextTransfer::TextTransfer(size_t limit, Done done) {
    const Paste paste;
    if (const ClipboardOffer* offer = OwnOffer()) {
        done(TextAsUtf8(offer->Text(), limit));
        return;
    }
    if (ReadLocally()) {
        const QMimeData* data = LocalData();
        done(data != nullptr && data->hasText() ? TextAsUtf8(data->text(), limit) : Transferred{});
        return;
    }
    const QStringList offered = PasteOffers();
    if (currentPaste->Unanswered) {
        done({Outcome::Unanswered, nullptr});
        return;
    }
    std::vector<TextTarget> targets;
    std::ranges::copy_if(TextTargets, std::back_inserter(targets),
                         [&](const TextTarget& target) { return offered.contains(QLatin1String(target.Name)); });
    // The paste's own connection goes with the transfer: nothing else of this paste reads after it.
    std::unique_ptr<SelectionReader> reader = std::move(currentPaste->Reader);
    if (targets.empty() || !reader || !reader->Usable()) {
        done({});
        return;
    }
    thread = std::jthread([reader = std::move(reader), targets = std::move(targets), limit,
                           deadline = currentPaste->Deadline, done = std::move(done)](std::stop_token stop) {
        reader->StopOn(stop);
        reader->EarnTime(TransferPerWait);
        for (const TextTarget& target : targets) {
            auto bytes = reader->Read<std::vector<uint8_t>>(reader->Intern(target.Name, true), limit, deadline);
            if (stop.stop_requested()) {
                return;
            }
            if (bytes) {
                if (!target.Utf8) {
                    const QByteArray latin1(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
                    const QByteArray utf8 = QString::fromLatin1(latin1).toUtf8();
                    bytes->assign(utf8.begin(), utf8.end());
                }
                done(TextAsUtf8(std::move(*bytes), limit));
                return;
            }
            // What one form of the text was, the others are too.
            if (reader->TooLarge()) {
                done({Outcome::TooLarge, nullptr});
                return;
            }
            if (reader->TimedOut()) {
                done({Outcome::Unanswered, nullptr});
                return;
            }
        }
        done({});
    });
}

Clipboard::TextTransfer::~TextTransfer() = default;

std::shared_ptr<Scene::Texture> Clipboard::ReadImage() {
    const Paste paste;
    const QStringList offered = Formats();
    QStringList order;
    for (const QString& preferred : {u"image/png"_qs, u"image/bmp"_qs}) {
        if (offered.contains(preferred)) {
            order.push_back(preferred);
        }
    }
    for (const QString& format : offered) {
        if (format.startsWith(u"image/"_qs) && !order.contains(format)) {
            order.push_back(format);
        }
    }
    for (const QString& format : order) {
        const auto bytes = ReadBytes(format, PictureLimit);
        if (!bytes) {
            continue;
        }
        const auto* first = reinterpret_cast<const uint8_t*>(bytes->constData());
        if (auto texture = Scene::Texture::Load(std::span(first, size_t(bytes->size())))) {
            return texture;
        }
    }
    return nullptr;
}

Clipboard::FileList Clipboard::ReadFileList() {
    const Paste paste;
    const QStringList offered = Formats();
    if (offered.contains(u"text/uri-list"_qs)) {
        if (const auto list = ReadBytes(u"text/uri-list"_qs, TextLimit)) {
            FileList files = FilesOf(*list, false);
            if (!files.Paths.empty() || files.OtherComputer) {
                return files;
            }
        }
    }
    if (offered.contains(u"x-special/gnome-copied-files"_qs)) {
        // "copy" or "cut" on the first line, then one address a line.
        if (const auto list = ReadBytes(u"x-special/gnome-copied-files"_qs, TextLimit)) {
            return FilesOf(*list, true);
        }
    }
    return {};
}

std::vector<fs::path> Clipboard::ReadFiles() {
    return ReadFileList().Paths;
}

bool Clipboard::WriteText(const QString& text) {
    if (QGuiApplication::instance() == nullptr) {
        return false;
    }
    // Qt claims the clipboard with its own idea of the server's time, which may lag behind another
    // program's copy or, after a drag, run ahead of the server; the server refuses either claim.
    ServerTime::SetQtTimeToNow();
    // Set as text/plain, which Qt offers to other programs as UTF8_STRING and its kin; an empty
    // text is offered as an empty text, not as no text.
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    QGuiApplication::clipboard()->setMimeData(data.release(), QClipboard::Clipboard);
    // A claim the server refused leaves the clipboard as it was, and Qt reports nothing of it.
    return ReadText() == text;
}

bool Clipboard::OwnedHere() {
    if (const ClipboardOffer* offer = ClipboardOffer::Current(); offer != nullptr && offer->Held()) {
        return true;
    }
    return QGuiApplication::instance() != nullptr && QGuiApplication::clipboard()->ownsClipboard();
}

} // namespace Tessarine::Win::Native
