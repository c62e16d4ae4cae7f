// The shell's open and save dialogs through the desktop portal, with a portal of the test's own on
// the private session bus: a second connection owns the portal's name and answers each request
// with a Response signal, as the real portal does once the user has chosen.
#include "win/native/PortalFileChooser.h"
#include "win/native/Shell.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <utility>

namespace Tessarine::Win::Native {
namespace {

namespace fs = std::filesystem;

// The desktop portal's well-known name and object path; the fake owns them on its own connection.
const QString PortalName = u"org.freedesktop.portal.Desktop"_qs;
const QString PortalPath = u"/org/freedesktop/portal/desktop"_qs;

// Stands in for the portal's file chooser. Each call is recorded, and 10 ms after it returns it is
// answered with a Response signal that carries Code and the Uris list. Code and Uris are read when
// the signal is sent, so the test sets them before calling the shell. The tests use 0 for a choice
// and 1 for a cancel.
class FakeFileChooser : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")

public:
    struct Call {
        QString Method;
        QString Title;
        QVariantMap Options;
    };

    // Kept so that the Response signal goes out on the connection that owns the portal name.
    explicit FakeFileChooser(QDBusConnection bus) : bus(std::move(bus)) {}

    std::vector<Call> Calls;
    uint Code = 0;
    QStringList Uris;

public slots:
    // The first argument, the parent window, is not looked at; the trailing QDBusMessage gives
    // Answer the caller's unique name.
    QDBusObjectPath OpenFile(const QString&, const QString& title, const QVariantMap& options,
                             const QDBusMessage& message) {
        return Answer(u"OpenFile"_qs, title, options, message);
    }
    QDBusObjectPath SaveFile(const QString&, const QString& title, const QVariantMap& options,
                             const QDBusMessage& message) {
        return Answer(u"SaveFile"_qs, title, options, message);
    }

private:
    QDBusObjectPath Answer(const QString& method, const QString& title, const QVariantMap& options,
                           const QDBusMessage& message) {
        Calls.push_back({method, title, options});
        // Builds the request path from the caller's unique name, without its ':' and with each '.'
        // as '_', followed by the handle_token option. A sender :1.42 with token t gives
        // /org/freedesktop/portal/desktop/request/1_42/t, so the caller must send handle_token and
        // listen on that path.
        QString sender = message.service().mid(1);
        sender.replace(u'.', u'_');
        const QString path = PortalPath + u"/request/"_qs + sender + u'/' + options.value(u"handle_token"_qs).toString();
        // The user chooses after the request has been handed back.
        QTimer::singleShot(10, this, [this, path] {
            QDBusMessage response =
                QDBusMessage::createSignal(path, u"org.freedesktop.portal.Request"_qs, u"Response"_qs);
            // The Response arguments are the code and a map whose uris entry holds the chosen
            // list.
            response << Code << QVariantMap{{u"uris"_qs, Uris}};
            bus.send(response);
        });
        return QDBusObjectPath(path);
    }

    QDBusConnection bus;
};

// The filters as the portal received them: (name, [(kind, glob)]).
std::vector<std::pair<QString, std::vector<std::pair<uint, QString>>>> FiltersOf(const QVariantMap& options) {
    // The filters option arrives as an undemarshalled QDBusArgument of type a(sa(us)), so its
    // nested arrays and structures are walked by hand, each begin matched by its end.
    std::vector<std::pair<QString, std::vector<std::pair<uint, QString>>>> filters;
    const QDBusArgument argument = options.value(u"filters"_qs).value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        std::pair<QString, std::vector<std::pair<uint, QString>>> filter;
        argument.beginStructure();
        argument >> filter.first;
        argument.beginArray();
        while (!argument.atEnd()) {
            std::pair<uint, QString> pattern;
            argument.beginStructure();
            argument >> pattern.first >> pattern.second;
            argument.endStructure();
            filter.second.push_back(pattern);
        }
        argument.endArray();
        argument.endStructure();
        filters.push_back(filter);
    }
    argument.endArray();
    return filters;
}

// The current_folder the shell is expected to send: the Downloads folder when KnownFolders gives
// one, else the home folder, as bytes with a trailing NUL.
QByteArray StartFolderBytes() {
    const auto downloads = KnownFolders::Downloads();
    QByteArray bytes = downloads ? QByteArray(downloads->c_str()) : QFile::encodeName(QDir::homePath());
    bytes.append('\0');
    return bytes;
}

class PortalFileChooserTest : public testing::Test {
protected:
    void SetUp() override {
        // Without a session bus the shell could not reach the fake, so the test stops here.
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run inside the test session";
        ASSERT_TRUE(portal.isConnected());
        ASSERT_TRUE(portal.registerObject(PortalPath, &chooser, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(portal.registerService(PortalName));
        // Checked from the default session connection as well, so the name is visible beyond the
        // fake's own connection.
        ASSERT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(PortalName));
    }
    void TearDown() override {
        portal.unregisterService(PortalName);
        portal.unregisterObject(PortalPath);
        // connectToBus hands back an existing connection of the same name, so disconnecting here
        // lets the next test start with a fresh one.
        QDBusConnection::disconnectFromBus(u"fake-portal"_qs);
    }

    // A separate named connection, so the portal's owner is a different peer from the shell that
    // calls it; it is declared before chooser, which copies it on construction.
    QDBusConnection portal = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-portal"_qs);
    FakeFileChooser chooser{portal};
};

TEST_F(PortalFileChooserTest, OpenGivesTheChosenFilesInOrderAndSendsTheFilters) {
    const fs::path before = fs::current_path();
    // The escapes are decoded into spaces and the https address is dropped, leaving two paths in
    // the given order.
    chooser.Uris = {u"file:///srv/in%20box/b%20c.vimble"_qs, u"file:///srv/a.zip"_qs, u"https://example.org/x"_qs};
    // A pattern list is split on spaces into one glob each, and each is sent with kind 0.
    const FileFilter filters[] = {{u"Disks"_qs, u"*.vimble *.zip *.txt"_qs}, {u"Every file"_qs, u"*"_qs}};
    const auto paths = Shell::System().OpenFiles(nullptr, true, filters);
    EXPECT_EQ(paths, (std::vector<fs::path>{"/srv/in box/b c.vimble", "/srv/a.zip"}))
        << "local files in the chooser's order; an address is no file";
    ASSERT_EQ(chooser.Calls.size(), 1u);
    const auto& call = chooser.Calls[0];
    EXPECT_EQ(call.Method, u"OpenFile"_qs);
    EXPECT_TRUE(call.Options.value(u"multiple"_qs).toBool());
    EXPECT_TRUE(call.Options.value(u"modal"_qs).toBool());
    EXPECT_EQ(call.Options.value(u"current_folder"_qs).toByteArray(), StartFolderBytes());
    using Patterns = std::vector<std::pair<uint, QString>>;
    EXPECT_EQ(FiltersOf(call.Options),
              (std::vector<std::pair<QString, Patterns>>{
                  {u"Disks"_qs, {{0u, u"*.vimble"_qs}, {0u, u"*.zip"_qs}, {0u, u"*.txt"_qs}}},
                  {u"Every file"_qs, {{0u, u"*"_qs}}}}));
    // Opening must leave the working directory as it was.
    EXPECT_EQ(fs::current_path(), before);

    // One file, no filters; then a cancel.
    chooser.Uris = {u"file:///srv/one.txt"_qs};
    EXPECT_EQ(Shell::System().OpenFiles(nullptr, false, {}), (std::vector<fs::path>{"/srv/one.txt"}));
    EXPECT_FALSE(chooser.Calls[1].Options.value(u"multiple"_qs).toBool());
    EXPECT_FALSE(chooser.Calls[1].Options.contains(u"filters"_qs)) << "no filters shows every file";
    // Code 1 is a cancel, which gives no paths.
    chooser.Code = 1;
    EXPECT_TRUE(Shell::System().OpenFiles(nullptr, true, filters).empty());
}

TEST_F(PortalFileChooserTest, SaveSuggestsTheNameAndAddsItsExtension) {
    struct Case {
        QString Suggested;
        uint Code;
        QString Uri;
        std::optional<fs::path> Expected;
    };
    const fs::path folder = fs::temp_directory_path();
    const QString base = QUrl::fromLocalFile(QFile::decodeName(folder.c_str())).toString();
    // For report.pdf the typed name keeps its own extension and %20 becomes a space; code 1 gives
    // no path, and current_name is the suggestion in every case.
    const Case cases[] = {
        {u"report.pdf"_qs, 0, base + u"/report%20copy.pdf"_qs, folder / "report copy.pdf"},
        // A name typed without an extension gets the suggested one.
        {u"vimble-for-bo.vimble"_qs, 0, base + u"/for-bo-again"_qs, folder / "for-bo-again.vimble"},
        // A suggested name without one adds nothing.
        {u"README"_qs, 0, base + u"/notes"_qs, folder / "notes"},
        {u"report.pdf"_qs, 1, QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        chooser.Code = c.Code;
        chooser.Uris = c.Uri.isEmpty() ? QStringList() : QStringList{c.Uri};
        EXPECT_EQ(Shell::System().SaveFile(nullptr, c.Suggested), c.Expected) << c.Suggested.toStdString();
        EXPECT_EQ(chooser.Calls.back().Method, u"SaveFile"_qs);
        EXPECT_EQ(chooser.Calls.back().Options.value(u"current_name"_qs).toString(), c.Suggested);
        EXPECT_EQ(chooser.Calls.back().Options.value(u"current_folder"_qs).toByteArray(), StartFolderBytes());
    }
}

TEST_F(PortalFileChooserTest, AnExtensionAddedToATakenNameAsksBeforeReplacing) {
    // A folder named after the process id, so runs at the same time do not share the taken file.
    const fs::path folder = fs::temp_directory_path() / ("tessarine-portal-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path taken = folder / "for-bo.vimble";
    std::ofstream(taken) << "kept";
    // The user types for-bo; adding the suggested .vimble names the file already there, which
    // brings up the replace question.
    chooser.Uris = {QUrl::fromLocalFile(QFile::decodeName((folder / "for-bo").c_str())).toString()};
    for (const auto answer : {QMessageBox::No, QMessageBox::Yes}) {
        QString question;
        // Answers the question box as the user would, once it is up.
        QTimer answerer;
        // Polls every 20 ms while SaveFile waits and answers each box it finds with this round's
        // answer; the timer is destroyed at the end of each round.
        QObject::connect(&answerer, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                question = box->text();
                box->button(answer)->click();
            }
        });
        answerer.start(20);
        const auto chosen = Shell::System().SaveFile(nullptr, u"vimble-for-bo.vimble"_qs);
        EXPECT_EQ(question, u"for-bo.vimble already exists. Do you want to replace it?"_qs);
        // No gives no path, Yes gives the existing file's path.
        EXPECT_EQ(chosen, answer == QMessageBox::Yes ? std::optional(taken) : std::nullopt);
    }
    fs::remove_all(folder);
}

TEST_F(PortalFileChooserTest, NoPortalOrNoChooserBehindItLeavesTheDialogToTheCaller) {
    // A portal object without the file chooser answers with an error.
    QObject empty;
    // An object that exports no methods takes the path, so the portal calls fail with a D-Bus
    // error and both entry points return nullopt.
    portal.unregisterObject(PortalPath);
    ASSERT_TRUE(portal.registerObject(PortalPath, &empty, QDBusConnection::ExportAllSlots));
    EXPECT_EQ(PortalFileChooser::OpenFiles(nullptr, true, {}, "/"), std::nullopt);
    EXPECT_EQ(PortalFileChooser::SaveFile(nullptr, u"a.txt"_qs, "/"), std::nullopt);
    // And no portal at all.
    portal.unregisterService(PortalName);
    EXPECT_EQ(PortalFileChooser::OpenFiles(nullptr, true, {}, "/"), std::nullopt);
    EXPECT_TRUE(chooser.Calls.empty());
}

TEST(PortalDefaultSuffix, TheTextAfterTheLastDot) {
    // Only the last path component counts: a dot at the end gives nothing, a leading dot counts,
    // and a dot in a folder name is ignored.
    const std::pair<QString, QString> cases[] = {
        {u"a.txt"_qs, u"txt"_qs},       {u"vimble-for-bo.vimble"_qs, u"vimble"_qs},
        {u"a.tar.gz"_qs, u"gz"_qs},     {u"README"_qs, QString()},
        {u"ends."_qs, QString()},       {u".vimble"_qs, u"vimble"_qs},
        {u"dir.d/name"_qs, QString()},
    };
    for (const auto& [name, suffix] : cases) {
        EXPECT_EQ(PortalFileChooser::DefaultSuffix(name), suffix) << name.toStdString();
    }
}

} // namespace
} // namespace Tessarine::Win::Native

#include "PortalFileChooserTest.moc"
