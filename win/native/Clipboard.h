#pragma once
// What the window reads from the desktop's clipboard: a picture for the label editor and a list of
// files to paste. Only the CLIPBOARD selection is read, never PRIMARY (a mere text selection).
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
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace Tessarine::Win::Scene {
class Texture;
}

namespace Tessarine::Win::Native {

class Clipboard {
public:
    // The most a picture offer may hold: a 4K screenshot as an uncompressed bitmap is 33 MB.
    static constexpr size_t PictureLimit = size_t(64) << 20;
    // The most a text or file-list offer may hold: an armoured disk is about 2 MB.
    static constexpr size_t TextLimit = size_t(16) << 20;
    // The longest one paste waits for the clipboard's owner, in all: a program that hangs holding
    // the clipboard holds up the window no longer.
    static constexpr std::chrono::milliseconds PasteWait{3000};

    // The reads made while one lives are one paste: they share one connection to the X server, one
    // look at what the owner offers and one PasteWait. Each read made outside one is a paste of its
    // own; one made inside another joins it. UI thread only.
    class Paste {
    public:
        Paste();
        ~Paste();
        Paste(const Paste&) = delete;
        Paste& operator=(const Paste&) = delete;

        struct State;

    private:
        // Null when this joins a paste already under way.
        std::unique_ptr<State> own;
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
    // The clipboard's text, see Win32::GetClipboardText.
    static std::optional<QString> ReadText();

    // Whether this process holds the clipboard now (what it holds goes when the process ends).
    static bool OwnedHere();
    // Whether what this process holds on the clipboard goes when it quits: on X11 it does unless a
    // clipboard manager runs to take it over.
    static bool LostOnQuit();
};

} // namespace Tessarine::Win::Native
