#include "win/native/PortalFileChooser.h"

#include "win/native/ManagerStandIn.h"
#include "win/native/Messages.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <QUrl>
#include <QWidget>

#include <system_error>

namespace Tessarine::Win::Native::PortalFileChooser {

namespace fs = std::filesystem;

namespace {

const QString Service = u"org.freedesktop.portal.Desktop"_qs;
const QString ObjectPath = u"/org/freedesktop/portal/desktop"_qs;
const QString Interface = u"org.freedesktop.portal.FileChooser"_qs;
const QString RequestInterface = u"org.freedesktop.portal.Request"_qs;

} // namespace

// One entry of the chooser's type list as the portal takes it, a(sa(us)): a name and (kind,
// pattern) pairs, kind 0 being a glob.
namespace Wire {
struct Pattern {
    uint Kind = 0;
    QString Glob;
};
struct Filter {
    QString Name;
    QList<Pattern> Patterns;
};
} // namespace Wire
} // namespace Tessarine::Win::Native::PortalFileChooser

Q_DECLARE_METATYPE(Tessarine::Win::Native::PortalFileChooser::Wire::Pattern)
Q_DECLARE_METATYPE(Tessarine::Win::Native::PortalFileChooser::Wire::Filter)

namespace Tessarine::Win::Native::PortalFileChooser {
namespace Wire {

QDBusArgument& operator<<(QDBusArgument& argument, const Pattern& pattern) {
    argument.beginStructure();
    argument << pattern.Kind << pattern.Glob;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, Pattern& pattern) {
    argument.beginStructure();
    argument >> pattern.Kind >> pattern.Glob;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const Filter& filter) {
    argument.beginStructure();
    argument << filter.Name << filter.Patterns;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, Filter& filter) {
    argument.beginStructure();
    argument >> filter.Name >> filter.Patterns;
    argument.endStructure();
    return argument;
}

} // namespace Wire

namespace {

using Wire::Filter;
using Wire::Pattern;

void RegisterTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<Pattern>();
        qDBusRegisterMetaType<QList<Pattern>>();
        qDBusRegisterMetaType<Filter>();
        qDBusRegisterMetaType<QList<Filter>>();
        return true;
    }();
    (void)registered;
}

// The portal wants the folder as bytes ending in a zero.
QByteArray FolderBytes(const fs::path& folder) {
    QByteArray bytes(folder.c_str());
    bytes.append('\0');
    return bytes;
}

// Lets the portal put its chooser over the owner's window.
QString ParentWindow(QWidget* owner) {
    if (owner == nullptr || QGuiApplication::platformName() != u"xcb"_qs) {
        return QString();
    }
    return u"x11:"_qs + QString::number(owner->window()->winId(), 16);
}

// Collects the portal's answer to one request, or that the portal went away meanwhile.
class Waiter : public QObject {
    Q_OBJECT

public:
    QEventLoop Loop;
    std::optional<uint> Code;
    QVariantMap Results;

public slots:
    void Response(uint code, const QVariantMap& results) {
        Code = code;
        Results = results;
        Loop.quit();
    }
};

// Asks the portal and waits for the user. None when the session has no usable portal chooser;
// otherwise the results, empty for a cancel.
std::optional<QVariantMap> Ask(QWidget* owner, const QString& method, const QString& title, QVariantMap options) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr || !bus.interface()->isServiceRegistered(Service)) {
        return std::nullopt;
    }
    RegisterTypes();
    const QString token = u"tessarine"_qs + QString::number(QRandomGenerator::global()->generate());
    options.insert(u"handle_token"_qs, token);
    options.insert(u"modal"_qs, true);
    QString sender = bus.baseService().mid(1);
    sender.replace(u'.', u'_');
    QString handle = ObjectPath + u"/request/"_qs + sender + u'/' + token;

    // Listening before asking: the answer may come before the reply that names the request.
    Waiter waiter;
    const auto listen = [&](const QString& path, bool on) {
        if (on) {
            bus.connect(Service, path, RequestInterface, u"Response"_qs, &waiter, SLOT(Response(uint, QVariantMap)));
        } else {
            bus.disconnect(Service, path, RequestInterface, u"Response"_qs, &waiter,
                           SLOT(Response(uint, QVariantMap)));
        }
    };
    listen(handle, true);
    QDBusServiceWatcher vanished(Service, bus, QDBusServiceWatcher::WatchForUnregistration);
    QObject::connect(&vanished, &QDBusServiceWatcher::serviceUnregistered, &waiter.Loop, &QEventLoop::quit);

    // The chooser is another program's window: where no window manager runs, the program places it
    // and hands it the keyboard itself, and takes the keyboard back once it has closed.
    const ManagerStandIn::ForeignDialog chooser(owner);
    QDBusMessage call = QDBusMessage::createMethodCall(Service, ObjectPath, Interface, method);
    call << ParentWindow(owner) << title << options;
    QDBusPendingCallWatcher pending(bus.asyncCall(call));
    bool failed = false;
    QObject::connect(&pending, &QDBusPendingCallWatcher::finished, &waiter.Loop, [&] {
        const QDBusPendingReply<QDBusObjectPath> reply = pending;
        if (reply.isError()) {
            failed = true;
            waiter.Loop.quit();
        } else if (const QString named = reply.value().path(); named != handle) {
            listen(handle, false);
            handle = named;
            listen(handle, true);
        }
    });
    // The chooser is modal: the program's windows wait for it without taking input.
    while (!waiter.Code && !failed && bus.interface()->isServiceRegistered(Service)) {
        waiter.Loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    listen(handle, false);
    if (failed) {
        // No file chooser behind the portal (an old or partial one): the caller's own dialog.
        return std::nullopt;
    }
    // 0 is a choice; a cancel, an interaction ended another way, or a portal gone away choose nothing.
    return waiter.Code == 0u ? waiter.Results : QVariantMap();
}

std::vector<fs::path> Paths(const QVariantMap& results) {
    std::vector<fs::path> paths;
    for (const QString& uri : results.value(u"uris"_qs).toStringList()) {
        const QUrl url(uri);
        if (url.isLocalFile()) {
            paths.emplace_back(QFile::encodeName(QFileInfo(url.toLocalFile()).absoluteFilePath()).toStdString());
        }
    }
    return paths;
}

} // namespace

QString DefaultSuffix(const QString& suggestedName) {
    const QString name = QFileInfo(suggestedName).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && dot + 1 < name.size() ? name.mid(dot + 1) : QString();
}

std::optional<std::vector<fs::path>> OpenFiles(QWidget* owner, bool several, std::span<const FileFilter> filters,
                                               const fs::path& folder) {
    RegisterTypes();
    QList<Filter> list;
    for (const FileFilter& filter : filters) {
        Filter entry{filter.Name, {}};
        for (const QString& glob : filter.Patterns.split(u' ', Qt::SkipEmptyParts)) {
            entry.Patterns.push_back({0, glob});
        }
        list.push_back(entry);
    }
    QVariantMap options{{u"multiple"_qs, several}, {u"current_folder"_qs, FolderBytes(folder)}};
    if (!list.isEmpty()) {
        options.insert(u"filters"_qs, QVariant::fromValue(list));
    }
    const auto results = Ask(owner, u"OpenFile"_qs, several ? u"Open Files"_qs : u"Open File"_qs, options);
    if (!results) {
        return std::nullopt;
    }
    return Paths(*results);
}

std::optional<std::optional<fs::path>> SaveFile(QWidget* owner, const QString& suggestedName,
                                                const fs::path& folder) {
    const QVariantMap options{{u"current_name"_qs, suggestedName}, {u"current_folder"_qs, FolderBytes(folder)}};
    const auto results = Ask(owner, u"SaveFile"_qs, u"Save File"_qs, options);
    if (!results) {
        return std::nullopt;
    }
    const std::vector<fs::path> paths = Paths(*results);
    if (paths.empty()) {
        return std::optional<fs::path>();
    }
    fs::path chosen = paths.front();
    const QString suffix = DefaultSuffix(suggestedName);
    if (!suffix.isEmpty() && DefaultSuffix(QFile::decodeName(chosen.filename().c_str())).isEmpty()) {
        // The chooser asked about the name as typed; the name with the extension is another file.
        chosen += "." + QFile::encodeName(suffix).toStdString();
        std::error_code error;
        if (fs::exists(chosen, error) &&
            Messages::ShowMessage(owner,
                                QFile::decodeName(chosen.filename().c_str()) +
                                    u" already exists. Do you want to replace it?"_qs,
                                Messages::MessageKind::YesNo) != Messages::MessageResult::Yes) {
            return std::optional<fs::path>();
        }
    }
    return std::optional<fs::path>(chosen);
}

} // namespace Tessarine::Win::Native::PortalFileChooser

#include "PortalFileChooser.moc"
