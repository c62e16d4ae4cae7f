#pragma once
// The desktop portal's colour-scheme setting, played on the test's session bus.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <QVariant>

#include <atomic>

namespace Tessarine::Win::App::Testing {

// A stand-in for the desktop portal's settings on the test's session bus: it answers Read for the
// colour scheme and announces changes as the real portal does. It has a connection of its own and
// serves on its own thread, so the window's blocking Read is answered while the test thread waits.
class PortalStandIn : public QDBusVirtualObject {
public:
    static constexpr const char* Service = "org.freedesktop.portal.Desktop";
    static constexpr const char* Path = "/org/freedesktop/portal/desktop";
    static constexpr const char* Interface = "org.freedesktop.portal.Settings";

    explicit PortalStandIn(uint scheme) : scheme(scheme) {}

    // Takes the portal's name; false when the bus cannot be reached or the name is taken.
    bool Start() {
        thread.start();
        moveToThread(&thread);
        bool registered = false;
        QMetaObject::invokeMethod(
            this,
            [&] {
                registered = bus.isConnected() && bus.registerVirtualObject(QString::fromUtf8(Path), this) &&
                             bus.registerService(QString::fromUtf8(Service));
            },
            Qt::BlockingQueuedConnection);
        return registered;
    }
    ~PortalStandIn() override {
        QMetaObject::invokeMethod(
            this,
            [this] {
                bus.unregisterService(QString::fromUtf8(Service));
                bus.unregisterObject(QString::fromUtf8(Path));
            },
            Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        QDBusConnection::disconnectFromBus(bus.name());
    }

    // Changes the setting and tells every listener, as the portal does.
    void Change(const QString& group, const QString& key, uint value) {
        if (key == u"color-scheme"_qs) {
            scheme = value;
        }
        QDBusMessage signal = QDBusMessage::createSignal(QString::fromUtf8(Path), QString::fromUtf8(Interface),
                                                         u"SettingChanged"_qs);
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        bus.send(signal);
    }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QString::fromUtf8(Interface) || message.member() != u"Read"_qs) {
            return false;
        }
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 2 || arguments[0].toString() != u"org.freedesktop.appearance"_qs ||
            arguments[1].toString() != u"color-scheme"_qs) {
            connection.send(message.createErrorReply(u"org.freedesktop.portal.Error.NotFound"_qs, u"none"_qs));
            return true;
        }
        // The portal wraps the value in a second variant.
        connection.send(message.createReply(
            QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(uint(scheme)))))));
        return true;
    }

private:
    std::atomic<uint> scheme;
    QThread thread;
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"portal-stand-in"_qs);
};

} // namespace Tessarine::Win::App::Testing
