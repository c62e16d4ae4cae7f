#include "win/native/FileTransferPortal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QList>
#include <QVariantMap>

#include <fcntl.h>
#include <unistd.h>

namespace Tessarine::Win::Native::FileTransferPortal {

namespace {

const QString Service = u"org.freedesktop.portal.Documents"_qs;
const QString ObjectPath = u"/org/freedesktop/portal/documents"_qs;
const QString Interface = u"org.freedesktop.portal.FileTransfer"_qs;

// The drag waits for these answers before it starts: a portal that hangs must not hang it long.
constexpr int AnswerWaitMs = 3000;

QDBusMessage Call(const QString& method) {
    return QDBusMessage::createMethodCall(Service, ObjectPath, Interface, method);
}

} // namespace

std::optional<QString> Offer(const std::filesystem::path& file) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing)) {
        return std::nullopt;
    }
    // The portal hands the file on by this descriptor, not by a path that a sandbox would not see.
    const int descriptor = open(file.c_str(), O_PATH | O_CLOEXEC);
    if (descriptor < 0) {
        return std::nullopt;
    }
    const QDBusUnixFileDescriptor handle(descriptor);
    close(descriptor);

    QDBusMessage start = Call(u"StartTransfer"_qs);
    // The file is the sender's: the receiver gets to read it, and the transfer ends once taken.
    start << QVariantMap{{u"writable"_qs, false}, {u"autostop"_qs, true}};
    const QDBusReply<QString> key = bus.call(start, QDBus::Block, AnswerWaitMs);
    if (!key.isValid() || key.value().isEmpty()) {
        return std::nullopt;
    }
    QDBusMessage add = Call(u"AddFiles"_qs);
    add << key.value() << QVariant::fromValue(QList<QDBusUnixFileDescriptor>{handle}) << QVariantMap();
    if (bus.call(add, QDBus::Block, AnswerWaitMs).type() != QDBusMessage::ReplyMessage) {
        Stop(key.value());
        return std::nullopt;
    }
    return key.value();
}

void Stop(const QString& key) {
    QDBusMessage stop = Call(u"StopTransfer"_qs);
    stop << key;
    QDBusConnection::sessionBus().call(stop, QDBus::NoBlock);
}

} // namespace Tessarine::Win::Native::FileTransferPortal
