#pragma once
// Text this program puts on the clipboard and serves to other programs itself, over an X
// connection of its own, so that it learns what becomes of the text: whether another program has
// taken it, or the clipboard has passed to another owner first. The outbox hands over a disk
// copied as text only once a copy of it is known to be elsewhere.
//
// Taken counts only for the text itself, delivered whole to another program: the requestor has
// deleted the property the text was written into, as a reader does once it holds the text. A
// program that only asks what is offered, this process's own reads, and a transfer the requestor
// walks away from do not count. A clipboard manager that takes the text counts: it holds a copy.
//
// On a platform other than X11 the text goes through Qt's clipboard and nothing is ever reported.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace Tessarine::Win::Native {

class ClipboardOffer {
public:
    enum class Event {
        // Another program took the text whole. Reported for every taking; the offer goes on.
        Taken,
        // Another owner took the clipboard; the offer has ended.
        Lost,
    };
    // Called on the offer's own thread, never on the UI thread: the receiver hands the news on.
    using Listener = std::function<void(Event)>;

    // Claims the clipboard with the text, stamped with the server's time of now, so that neither
    // an earlier copy of another program nor Qt's own idea of the time keeps the claim from being
    // granted. UI thread.
    ClipboardOffer(const QString& text, Listener listener);
    // Stops serving and gives up the clipboard, when it still holds it; no event follows. UI thread.
    ~ClipboardOffer();
    ClipboardOffer(const ClipboardOffer&) = delete;
    ClipboardOffer& operator=(const ClipboardOffer&) = delete;

    // The clipboard holds this offer's text: the claim was granted and no one has taken the
    // clipboard since.
    bool Held() const;
    const QString& Text() const { return text; }
    // The formats offered, and the bytes of one of them (none for a format not offered), as
    // another program would be given them.
    QStringList Formats() const;
    std::optional<QByteArray> Bytes(const QString& format) const;

    // The live offer of this process, the last one made; null when there is none. UI thread.
    static const ClipboardOffer* Current();

    struct Server;

private:
    const QString text;
    std::unique_ptr<Server> server;
    // Without X11: whether Qt's clipboard took the text.
    bool heldByQt = false;
};

} // namespace Tessarine::Win::Native
