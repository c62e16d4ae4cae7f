#pragma once
// What the window reads from the desktop's clipboard: a picture for the label editor, a list of
// files to paste, and text. Only the CLIPBOARD selection is read, except by the text controls'
// paste of the selected text (the middle button's), which reads X11's PRIMARY selection.
//
// The clipboard is outside input: another program decides what it offers and how much. On X11 the
// offer is read through a connection of our own, so its size is known before any of it is taken
// and an oversized offer is refused without being read; an owner that does not answer is given
// up on: one paste waits for it PasteWait at most, however many formats it tries. When this
// process owns the clipboard, its own data is read in place.
// UI thread only; nothing here throws for an unusable clipboard.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class QMimeData;

namespace Tessarine::Win::Scene {
class Texture;
}

namespace Tessarine::Win::Native {

class Clipboard {
public:
    // The most a picture offer may hold: a 4K screenshot as an uncompressed bitmap is 33 MB.
    static constexpr size_t PictureLimit = size_t(64) << 20;
    // The most a text or file-list offer read at once may hold: far more than any text box takes.
    // The text of a disk, which may be longer, comes by a TextTransfer.
    static constexpr size_t TextLimit = size_t(16) << 20;
    // The longest one paste waits for the clipboard's owner, in all: a program that hangs holding
    // the clipboard holds up the window no longer.
    static constexpr std::chrono::milliseconds PasteWait{3000};
    // A text transfer (below) earns its owner another PasteWait for every this many bytes it
    // delivers, so that a large text comes whole while an owner that trickles is still given up on.
    static constexpr size_t TransferPerWait = size_t(1) << 20;

    // Where a paste reads from: the clipboard, or the text last selected in any program (X11's
    // PRIMARY selection, which the middle button pastes).
    enum class Source { Clipboard, Selected };

    // What the text controls tell when a paste gave up on its owner, so the user learns why
    // nothing came.
    static constexpr const char* UnansweredPaste =
        "Nothing was pasted: the program holding what you copied did not answer.";
    // What the README box tells when what was copied is offered only as HTML, more of it than is
    // quickly made plain text.
    static constexpr const char* LongHtmlPaste =
        "Nothing was pasted: what you copied is formatted text too long to turn into plain text. Copy less of "
        "it at a time.";

    // The reads made while one lives are one paste from its source: they share one connection to
    // the X server, one look at what the owner offers and one PasteWait. Each read made outside one
    // is a paste of its own from the clipboard; one made inside another joins it. UI thread only.
    class Paste {
    public:
        // Joins the paste under way, else pastes from the clipboard.
        Paste();
        // A paste from the source; joins the paste under way when it reads the same source.
        explicit Paste(Source source);
        ~Paste();
        Paste(const Paste&) = delete;
        Paste& operator=(const Paste&) = delete;

        // The owner let the wait run out on a request of this paste: what was read (or not read)
        // is not all it offers, and the user is owed a word.
        bool OwnerUnanswered() const;

        struct State;

    private:
        // Null when this joins a paste already under way.
        std::unique_ptr<State> own;
        State* state = nullptr;
        State* outer = nullptr;
    };

    // The text of a paste read away from the window's thread, for text that may be far larger than
    // TextLimit (the armoured text of a disk with a long chain): the window goes on answering while
    // it comes. It is read from the paste under way (one of its own when there is none), and its
    // owner is waited for as long as the paste waits, and longer as the text comes (TransferPerWait).
    class TextTransfer {
    public:
        enum class Outcome {
            Text,       // Utf8 holds the text
            NoText,     // no text is offered, or none that could be read
            TooLarge,   // the text offered is longer than the limit; none of it is kept
            Unanswered, // the owner let the wait run out
        };
        struct Result {
            Outcome What = Outcome::NoText;
            // The text as UTF-8 up to its first zero character, with Outcome::Text.
            std::shared_ptr<const std::vector<uint8_t>> Utf8;
        };
        // Called once with the result: on the transfer's own thread, or, for text this process
        // holds itself, before the constructor returns. Never once the transfer is destroyed.
        using Done = std::function<void(Result)>;

        // Starts reading the text, at most limit bytes of it as UTF-8. UI thread.
        TextTransfer(size_t limit, Done done);
        // Stops a transfer still under way and waits for its thread; done is not called then.
        ~TextTransfer();
        TextTransfer(const TextTransfer&) = delete;
        TextTransfer& operator=(const TextTransfer&) = delete;

    private:
        std::jthread thread;
    };

    // The picture on the clipboard, premultiplied: image/png first, then image/bmp, then any other
    // image/* offer that decodes; an offer that does not decode gives way to the next. Null when
    // no offered picture decodes (text only, say).
    static std::shared_ptr<Scene::Texture> ReadImage();
    // The local files on the clipboard as absolute paths, in the source's order: text/uri-list,
    // else a file manager's x-special/gnome-copied-files. Addresses of other machines are left out.
    static std::vector<std::filesystem::path> ReadFiles();
    // The same list with the host of the first file it names on another computer, if any, for a
    // paste to tell the user rather than take only part of what was copied.
    struct FileList {
        std::vector<std::filesystem::path> Paths;
        std::optional<QString> OtherComputer;
    };
    static FileList ReadFileList();
    // The bytes offered in one format (a MIME type or an X target name such as UTF8_STRING); none
    // when it is not offered, cannot be read or is larger than the limit.
    static std::optional<QByteArray> ReadBytes(const QString& format, size_t limit);
    // The formats the clipboard offers, empty when it is empty or cannot be read.
    static QStringList Formats();
    // The text of the paste's source (the clipboard outside a paste), UTF-16 unchanged; none when it
    // holds no text or cannot be read.
    static std::optional<QString> ReadText();
    // Replaces the clipboard's contents with the text; the empty text is an empty text. True when the
    // clipboard holds the text afterwards, read back as another program would be given it.
    static bool WriteText(const QString& text);
    // The source that the data is Qt's view of, when it is one. Qt's text controls paste what Qt
    // reads of the clipboard, reading that waits on the owner as long as it pleases; they are
    // turned to the bounded reads here instead.
    static std::optional<Source> SourceOf(const QMimeData* data);
    // Whether some program holds the source at all: a question to the X server alone, which no
    // owner can keep waiting.
    static bool HasOwner(Source source);

    // Whether this process holds the clipboard now, through Qt or an offer of its own (what it holds
    // goes when the process ends).
    static bool OwnedHere();
};

} // namespace Tessarine::Win::Native
