// Drops onto the real window from another program through real X drags, links fetched through the
// (recorded) browser with the Downloads folder watched, and an outbox disk dragged out as a file
// into another program.
#include "app/library/LibraryTestSupport.h"
#include "core/Wrappers.h"
#include "win/app/AlertSheet.h"
#include "win/app/ClipboardOwner.h"
#include "win/app/ContactsSheet.h"
#include "win/app/FakeShell.h"
#include "win/app/KeySheet.h"
#include "win/app/LabelEditor.h"
#include "win/app/SheetSlot.h"
#include "win/app/MainWindow.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/app/RealDrag.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddyModels.h"
#include "win/native/DropSource.h"
#include "win/native/ServedFile.h"
#include "win/native/TextField.h"
#include "app/library/Trash.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusUnixFileDescriptor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <map>
#include <mutex>
#include <random>
#include <span>
#include <thread>
#include <tuple>

namespace Tessarine::Win::App {
namespace {

using Caddy::CaddyScene;
using Testing::QuickStamp;
namespace fs = std::filesystem;

constexpr const char* NoDiskDropped = "Download the attachment, then drag it in or use Receive.";

QString UriList(const std::vector<fs::path>& paths) {
    QString text;
    for (const fs::path& path : paths) {
        text += QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded) +
                u"\r\n"_qs;
    }
    return text;
}

class MainWindowDropsTest : public testing::Test {
protected:
    // The peer's window, well right of the window's.
    static constexpr QPoint PeerAt{1320, 160};

    void SetUp() override {
        // The copies made for drags go into a folder of the test's own.
        const char* before = std::getenv("TMPDIR");
        savedTemporary = before ? std::optional<std::string>(before) : std::nullopt;
        fs::create_directory(temporary);
        ::setenv("TMPDIR", temporary.c_str(), 1);
        window.SetShell(shell);
        fs::create_directory(downloads);
        window.DownloadsFolder = [this] { return std::optional(downloads); };
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
        ASSERT_LT(window.mapToGlobal(QPoint(1000, 0)).x(), PeerAt.x()) << "the two windows do not overlap";
        library.AddContact("Bo", bo->Key().Public());
        // What a hand-over that cannot be proven puts in the Trash goes into a Trash of the test's own.
        library.UserTrash = Trash(folder / "data" / "Trash", folder / "user");
        fs::create_directory(folder / "user");
    }

    void TearDown() override {
        if (savedTemporary) {
            ::setenv("TMPDIR", savedTemporary->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    // The folders of the copies made for drags that are still there.
    std::vector<fs::path> Exports() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(temporary)) {
            if (entry.path().filename().string().starts_with("Tessarine-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    // Whether this system lets this user serve a dragged file (ServedFile); without it no read of
    // the file can be seen and every disk dragged out stays in the outbox.
    static bool Servable() {
        static const bool servable = [] {
            Testing::TemporaryFolder probe;
            fs::create_directory(probe / "served");
            Testing::WriteText(probe / "served" / "probe.vimble", "probe");
            return Native::ServedFile::Serve(probe / "served" / "probe.vimble") != nullptr;
        }();
        return servable;
    }
    static constexpr const char* NotServable =
        "this user cannot mount a FUSE file system here (no access to /dev/fuse): no dragged disk can leave";

    // A point over the case, in screen pixels.
    QPoint OverTheCase() const { return window.mapToGlobal(QPoint(320, 420)); }

    // Drags what the peer offers onto the case and lets go; gives what the drag ended with as the
    // peer saw it ("result copy", "result ignore", …), empty when it did not end. The source may
    // learn the result before the window has handled the drop: the window's loop runs until
    // handled() holds, or for a while when it never does.
    QString DropFromPeer(const QStringList& offered, const std::function<bool()>& handled,
                         const std::function<void()>& whileOver = {}) {
        Testing::DragPeer peer(
            QStringList{u"source"_qs, QString::number(PeerAt.x()), QString::number(PeerAt.y())} + offered);
        if (!peer.Ready()) {
            ADD_FAILURE() << "the peer did not start";
            return {};
        }
        auto pointer = Testing::StartPointer(
            Testing::DragChain(PeerAt + QPoint(100, 100), dropAt ? *dropAt : OverTheCase()));
        if (whileOver) {
            // The pointer reaches the case a little before it lets go.
            QTimer::singleShot(1700, whileOver);
        }
        Testing::WaitUntil([&] { return !peer.Said(u"result"_qs).isEmpty(); }, 15000);
        pointer->waitForFinished(5000);
        // A disk dropped is checked elsewhere and settled as the window's own posted work.
        window.RunUntil([&] { return window.Checking() == 0 && handled(); }, 5000);
        return peer.Said(u"result"_qs);
    }

    // A disk file as Bo's program sends it to this library; gives its path and its disk id.
    std::pair<fs::path, Hash> FromBo(const std::string& fileName) {
        return Testing::SentDiskFile(*bo, library.Key().Public(), folder / fileName);
    }

    // This library's own disk sent to Bo: it waits in the outbox. It carries a photograph, as sent
    // disks do: more than a program reads of a file only to learn what it is.
    OutgoingDisk ToBo() {
        const std::string id = Library::IdHex(*library.NewDisk());
        library.Edit(id, [](Disk& disk) {
            std::vector<uint8_t> photo(100'000);
            uint32_t noise = 12345;
            for (uint8_t& byte : photo) {
                noise = noise * 1'103'515'245 + 12'345;
                byte = uint8_t(noise >> 24);
            }
            disk.Volume().Put("photo.jpg", photo, 1'700'000'000);
        });
        library.SendPrepareAsync(id, bo->Key().Public(), true, {}, {}).get();
        return library.SendFinish(id);
    }

    // Whether a file of the user's Trash holds these bytes.
    bool InTrash(const std::vector<uint8_t>& bytes) const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder / "data" / "Trash" / "files", error)) {
            if (Testing::ReadBytes(entry.path()) == bytes) {
                return true;
            }
        }
        return false;
    }

    // pcmanfm showing the folder at the point, the window taking the keyboard back as a user turns
    // to it; gives the file manager's process.
    std::unique_ptr<QProcess> ShowInFileManager(const fs::path& into, QPoint at) {
        auto manager = std::make_unique<QProcess>();
        manager->start(u"pcmanfm"_qs, {u"--no-desktop"_qs, u"--new-win"_qs, QString::fromStdString(into.string())});
        const QString shown = Run(u"xdotool"_qs, {u"search"_qs, u"--sync"_qs, u"--name"_qs,
                                                  QString::fromStdString(into.filename().string())});
        EXPECT_FALSE(shown.isEmpty()) << "pcmanfm shows the folder";
        const QString id = shown.split(u'\n').last();
        Run(u"xdotool"_qs, {u"windowmove"_qs, id, QString::number(at.x()), QString::number(at.y()),
                            u"windowsize"_qs, id, u"500"_qs, u"450"_qs});
        Run(u"xdotool"_qs, {u"windowfocus"_qs, QString::number(window.winId())});
        return manager;
    }

    // A program's output once it ended well, else empty.
    static QString Run(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.start(program, arguments);
        const bool ran = process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
                         process.exitCode() == 0;
        return ran ? QString::fromUtf8(process.readAllStandardOutput()).trimmed() : QString();
    }

    std::optional<std::string> AlertText() const {
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
        return alert ? std::optional(alert->Message.toStdString()) : std::nullopt;
    }

    // One step of a script run in the window's own loop, where posted work runs: it acts once it has
    // waited at least afterMs since the step before and its condition (if any) holds.
    struct Step {
        int afterMs;
        std::function<bool()> until;
        std::function<void()> act;
    };
    // The window closes after the last step, or when a step has waited too long; a window's loop
    // runs only once, so a test runs one script.
    void RunScript(std::vector<Step> script, int stepLimitMs = 15000) {
        size_t next = 0;
        bool busy = false;
        QElapsedTimer clock;
        clock.start();
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (busy) {
                return;
            }
            if (next == script.size()) {
                window.close();
                return;
            }
            const Step& step = script[next];
            if (clock.elapsed() > std::max(step.afterMs, stepLimitMs)) {
                ADD_FAILURE() << "step " << next << " waited in vain";
                next = script.size();
                window.close();
                return;
            }
            if (clock.elapsed() < step.afterMs || (step.until && !step.until())) {
                return;
            }
            busy = true;
            ++next;
            step.act();
            clock.restart();
            busy = false;
        });
        poll.start();
        window.Run();
        EXPECT_EQ(next, script.size()) << "every step ran";
    }

    // Where DropFromPeer lets go, in screen pixels; over the case unless set.
    std::optional<QPoint> dropAt;
    Testing::TemporaryFolder folder;
    fs::path downloads = folder / "Downloads";
    fs::path temporary = folder / "tmp";
    std::optional<std::string> savedTemporary;
    Home home{std::make_shared<Testing::MemorySecretStore>(),
              HomeEnvironment{(folder / ".alice").string(), folder.Path(), folder.Path()}};
    Library library{home, QuickStamp};
    std::unique_ptr<Library> bo = std::make_unique<Library>(
        Home(std::make_shared<Testing::MemorySecretStore>(),
             HomeEnvironment{(folder / ".bo").string(), folder.Path(), folder.Path()}),
        QuickStamp);
    std::shared_ptr<CaddyScene> scene = Caddy::Testing::CaseScene(false);
    Testing::FakeShell shell;
    MainWindow window{library, *scene};
};

TEST_F(MainWindowDropsTest, TwoFilesDroppedOnTheCaseAreReceivedInOrder) {
    fs::path first;
    Hash firstId;
    std::tie(first, firstId) = FromBo("first.vimble");
    fs::path second;
    Hash secondId;
    std::tie(second, secondId) = FromBo("second.vimble");
    const fs::path shots = TESSARINE_SHOTS;
    fs::create_directories(shots);
    bool shot = false;
    const QString result = DropFromPeer(
        {u"text/uri-list"_qs, UriList({first, second})}, [&] { return library.Disks().size() == 2; },
        [&] {
            // What the desktop shows while the file is held over the case.
            shot = QGuiApplication::primaryScreen()->grabWindow(0).save(
                QString::fromStdString((shots / "drag-over-case.png").string()));
        });
    EXPECT_EQ(result, u"result copy"_qs) << "the window takes the drop as a copy";
    EXPECT_TRUE(shot);
    EXPECT_EQ(AlertText(), std::nullopt);
    EXPECT_EQ(library.Doorstep().size(), 0u);
    ASSERT_EQ(library.Disks().size(), 2u);
    // Each received disk goes to the front: the first dropped is now second.
    EXPECT_EQ(library.Disks()[0]->Id(), secondId);
    EXPECT_EQ(library.Disks()[1]->Id(), firstId);
    EXPECT_EQ(window.OpenedSheet(), nullptr);
}

// A drop of many whole disks is read, kept and checked a few files at a time: however many files
// come at once, the window holds only a few of them in memory together.
TEST_F(MainWindowDropsTest, ADropOfManyWholeDisksHoldsOnlyAFewOfThemAtOnce) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers replace the C library's allocator, whose figures this reads";
#endif
    // A full diskette of what does not compress, sent to someone else: each file is read, kept and
    // examined before it is refused, and nothing of it stays once it is settled.
    Disk full = Disk::Create(bo->Key(), {}, 1'700'000'000);
    std::vector<uint8_t> noise(size_t(Volume::Capacity));
    std::mt19937 random(7);
    for (uint8_t& byte : noise) {
        byte = uint8_t(random());
    }
    full.Volume().Put("noise.bin", noise, 1'700'000'000);
    const std::vector<uint8_t> file = full.Send(bo->Key(), Testing::SomeKey(61).Public(),
                                                SendOptions{.Stamp = QuickStamp, .At = 1'700'000'100});
    constexpr size_t Dropped = 48;
    std::vector<fs::path> paths;
    for (size_t i = 0; i < Dropped; ++i) {
        paths.push_back(folder / ("whole-" + std::to_string(i) + ".vimble"));
        Testing::WriteBytes(paths.back(), file);
    }

    // Drops the files and gives the most the process held meanwhile beyond what it held before, in
    // files' bytes: what it has taken from the C library and not given back, watched while the
    // window works.
    const auto dropped = [&](std::span<const fs::path> files) {
        const auto inUse = [] {
            const struct mallinfo2 figures = ::mallinfo2();
            return figures.uordblks + figures.hblkhd;
        };
        const size_t before = inUse();
        std::atomic<size_t> most{before};
        std::jthread watch([&](std::stop_token stop) {
            while (!stop.stop_requested()) {
                const size_t now = inUse();
                if (now > most) {
                    most = now;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        DropFromPeer({u"text/uri-list"_qs, UriList({files.begin(), files.end()})},
                     [&] { return window.Checking() == 0; });
        EXPECT_TRUE(window.RunUntil([&] { return window.Checking() == 0; }, 120000)) << "every file settled";
        watch.request_stop();
        watch.join();
        return double(most - before) / double(file.size());
    };
    // The first drop and the first alert of the process make what lasts: caches of the drop's,
    // the sheets' and the text's.
    const double one = dropped(std::span(paths).first(1));
    ASSERT_NE(window.OpenedSheet(), nullptr);
    window.OpenedSheet()->Enter();
    const double all = dropped(paths);
    EXPECT_THAT(AlertText(),
                testing::Optional(testing::HasSubstr("And 43 more files could not be received.")));
    EXPECT_LT(all, 10) << "files' bytes held at once, against " << one << " for the first drop of one";
}

TEST_F(MainWindowDropsTest, TwoFilesDroppedOnThePanelAreAttachedInOneEdit) {
    window.MakeDisk();
    ASSERT_TRUE(window.HeldId());
    const fs::path a = folder / "a.txt";
    const fs::path b = folder / "b.bin";
    Testing::WriteText(a, "first");
    Testing::WriteText(b, "second file");
    const QRectF panel = window.CurrentLayout().Panel;
    ASSERT_FALSE(panel.isEmpty());
    // The panel's top, over the label, clear of the README box (which takes text drops itself).
    dropAt = window.mapToGlobal(QPoint(int(panel.center().x()), int(panel.top() + 30)));
    int changes = 0;
    library.Changed.Subscribe([&] { ++changes; });
    const auto names = [&] {
        std::vector<std::string> listed;
        for (const VolumeEntry& entry : library.Disks().front()->Volume().Entries()) {
            listed.push_back(entry.Name());
        }
        return listed;
    };
    EXPECT_EQ(DropFromPeer({u"text/uri-list"_qs, UriList({a, b})}, [&] { return names().size() == 2; }),
              u"result copy"_qs);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.txt", "b.bin"}));
    EXPECT_EQ(changes, 1) << "one edit for both files";
    EXPECT_EQ(library.Disks().size(), 1u) << "nothing was received";
    EXPECT_EQ(window.OpenedSheet(), nullptr);
}

TEST_F(MainWindowDropsTest, AFileDroppedOnTheReadmeBoxIsAttachedAndLeavesTheReadmeAlone) {
    window.MakeDisk();
    ASSERT_TRUE(window.HeldId());
    QWidget* box = window.ReadmeBox().Widget();
    ASSERT_TRUE(Testing::WaitUntil([&] { return box->isVisible(); }));
    const QString readme = window.ReadmeBox().GetText();
    const fs::path notes = folder / "notes.txt";
    Testing::WriteText(notes, "see you at the lake");
    // The middle of the box, well inside the panel.
    dropAt = box->mapToGlobal(box->rect().center());
    const auto names = [&] {
        std::vector<std::string> listed;
        for (const VolumeEntry& entry : library.Disks().front()->Volume().Entries()) {
            listed.push_back(entry.Name());
        }
        return listed;
    };
    EXPECT_EQ(DropFromPeer({u"text/uri-list"_qs, UriList({notes})}, [&] { return !names().empty(); }),
              u"result copy"_qs);
    EXPECT_EQ(names(), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(window.ReadmeBox().GetText(), readme) << "the file's name or address is not typed into the README";
    EXPECT_EQ(library.Disks().size(), 1u) << "nothing was received";
    EXPECT_EQ(AlertText(), std::nullopt);
}

TEST_F(MainWindowDropsTest, AFileAddressIsThisComputersWithoutAHostAsLocalhostOrByItsOwnName) {
    struct Case {
        const char* rule;
        QString host; // between "file://" and the path
        bool received;
        std::optional<std::string> alert;
    };
    const Case cases[] = {
        {"no host", u""_qs, true, std::nullopt},
        {"localhost names this computer (RFC 8089)", u"localhost"_qs, true, std::nullopt},
        {"so does this computer's own host name, in any letter case", QSysInfo::machineHostName().toUpper(), true,
         std::nullopt},
        {"another computer's file is not opened here", u"fileserver.example.net"_qs, false,
         "The file is on another computer, fileserver.example.net. Copy it to this computer, then drag it in."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        window.CloseSheet(window.OpenedSheet().get());
        fs::path disk;
        Hash diskId;
        std::tie(disk, diskId) = FromBo("disk" + std::to_string(++n) + ".vimble");
        const QString address =
            u"file://"_qs + c.host + QUrl::fromLocalFile(QString::fromStdString(disk.string())).path(QUrl::FullyEncoded);
        const size_t before = library.Disks().size();
        EXPECT_EQ(DropFromPeer({u"text/uri-list"_qs, address + u"\r\n"_qs},
                               [&] { return library.Disks().size() != before || window.OpenedSheet(); }),
                  u"result copy"_qs);
        const bool received = std::any_of(library.Disks().begin(), library.Disks().end(),
                                          [&](const DiskPtr& held) { return held->Id() == diskId; });
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(library.Disks().size(), before + (c.received ? 1 : 0));
        EXPECT_EQ(AlertText(), c.alert);
        EXPECT_TRUE(shell.Opened.empty());
    }
}

TEST_F(MainWindowDropsTest, TheFieldsOfAnOpenSheetTakeNoDropsEither) {
    fs::path disk;
    Hash diskId;
    std::tie(disk, diskId) = FromBo("disk.vimble");
    window.OpenContactsSheet();
    const auto contacts = std::dynamic_pointer_cast<ContactsSheet>(window.OpenedSheet());
    ASSERT_NE(contacts, nullptr);
    for (int i = 0; i < 3; ++i) {
        window.grabFramebuffer();
    }
    const QString link = u"https://example.org/disk.vimble"_qs;
    struct Case {
        const char* rule;
        Native::TextField& field;
        QStringList offered;
    };
    const Case cases[] = {
        {"a link from a browser onto the key field", contacts->KeyField,
         {u"text/uri-list"_qs, link + u"\r\n"_qs, u"text/plain"_qs, link}},
        {"a file from a file manager onto the name field", contacts->NameField,
         {u"text/uri-list"_qs, UriList({disk}), u"text/plain"_qs, QString::fromStdString(disk.string())}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        QWidget* field = c.field.Widget();
        ASSERT_TRUE(field->isVisible());
        dropAt = field->mapToGlobal(field->rect().center());
        EXPECT_EQ(DropFromPeer(c.offered, [&] { return !c.field.GetText().isEmpty(); }).toStdString(),
                  "result ignore");
        EXPECT_EQ(c.field.GetText().toStdString(), "");
        EXPECT_EQ(window.OpenedSheet(), contacts);
        EXPECT_TRUE(library.Disks().empty());
        EXPECT_TRUE(shell.Opened.empty());
    }
}

TEST_F(MainWindowDropsTest, NothingIsDroppedWhileASheetIsOpen) {
    fs::path disk;
    Hash diskId;
    std::tie(disk, diskId) = FromBo("disk.vimble");
    window.ShowAlert(u"Something to read first."_qs);
    const auto sheet = window.OpenedSheet();
    EXPECT_FALSE(window.CanDrop(OverTheCase()));
    EXPECT_EQ(DropFromPeer({u"text/uri-list"_qs, UriList({disk})}, [&] { return !library.Disks().empty(); }),
              u"result ignore"_qs);
    EXPECT_TRUE(library.Disks().empty());
    EXPECT_TRUE(library.Doorstep().empty());
    EXPECT_EQ(window.OpenedSheet(), sheet);
    EXPECT_TRUE(shell.Opened.empty());
}

TEST_F(MainWindowDropsTest, LinksAreOpenedInTheBrowserRewrittenForTheWebmailHostOnly) {
    const QString host = MainWindow::WebmailHost();
    ASSERT_FALSE(host.isEmpty());
    const fs::path withUrl = folder / "Attachment.url";
    Testing::WriteText(withUrl,
                       "[InternetShortcut]\r\nURL=https://example.org/Disk.vimble?id=7&disp=safe\r\n");
    const fs::path withoutUrl = folder / "Nothing.url";
    Testing::WriteText(withoutUrl, "[InternetShortcut]\r\nIconIndex=1\r\n");
    const QString webmail = u"https://"_qs + host + u"/mail/u/0/?ui=2&attid=0.1&disp=safe&zw"_qs;
    const QString other = u"https://files.example.net/get?disp=safe"_qs;
    // Offered as browsers offer a dragged link.
    const auto browserLink = [](const QString& link) {
        return QStringList{u"text/uri-list"_qs,       link + u"\r\n"_qs,   u"text/x-moz-url"_qs,
                           link + u"\nAttachment"_qs, u"_NETSCAPE_URL"_qs, link + u"\nAttachment"_qs};
    };
    struct Case {
        const char* rule;
        QStringList offered;
        std::vector<QString> opened;
        std::optional<std::string> alert;
    };
    const std::vector<Case> cases = {
        {"a .url file's URL= line in capitals gives exactly the rest of that line",
         {u"text/uri-list"_qs, UriList({withUrl})},
         {u"https://example.org/Disk.vimble?id=7&disp=safe"_qs},
         std::nullopt},
        {"a .url file without one gives the empty link; the dragged link is not read",
         {u"text/uri-list"_qs, UriList({withoutUrl}), u"text/x-moz-url"_qs, webmail},
         {},
         NoDiskDropped},
        {"a link of the webmail host asks for the download",
         browserLink(webmail),
         {u"https://"_qs + host + u"/mail/u/0/?ui=2&attid=0.1&disp=attd&zw"_qs},
         std::nullopt},
        {"a link of another host is opened unchanged", browserLink(other), {other}, std::nullopt},
        {"a link a mail program offers for its own attachment tells the user what to do",
         {u"text/uri-list"_qs, u"imap://bo@mail.example.net/INBOX;UIDVALIDITY=5/;UID=12/;SECTION=2\r\n"_qs},
         {},
         NoDiskDropped},
        {"so does a local mailbox's",
         {u"_NETSCAPE_URL"_qs, u"mailbox:///home/bo/Mail/Inbox?number=7&part=1.2\nDisk"_qs},
         {},
         NoDiskDropped},
        {"and an FTP link, which no browser downloads",
         browserLink(u"ftp://files.example.net/disk.vimble"_qs),
         {},
         NoDiskDropped},
        {"a relative link does nothing",
         {u"text/x-moz-url"_qs, u"disks/disk.vimble\nDisk"_qs},
         {},
         std::nullopt},
    };
    for (const Case& c : cases) {
        shell.Opened.clear();
        window.CloseSheet(window.OpenedSheet().get());
        EXPECT_EQ(DropFromPeer(c.offered, [&] { return !shell.Opened.empty() || window.OpenedSheet(); }),
                  u"result copy"_qs)
            << c.rule;
        EXPECT_EQ(shell.Opened, c.opened) << c.rule;
        EXPECT_EQ(AlertText(), c.alert) << c.rule;
        EXPECT_TRUE(library.Disks().empty()) << c.rule;
    }
}

TEST_F(MainWindowDropsTest, TheFirstFinishedDownloadOfAWatchIsOpenedOnceStable) {
    fs::path first;
    Hash firstId;
    std::tie(first, firstId) = FromBo("first.vimble");
    fs::path second;
    Hash secondId;
    std::tie(second, secondId) = FromBo("second.vimble");
    const auto firstBytes = Testing::ReadBytes(first);
    window.FetchThroughBrowser(u"https://example.org/first.vimble"_qs);
    ASSERT_NE(window.Watcher(), nullptr);
    ASSERT_EQ(shell.Opened, std::vector<QString>{u"https://example.org/first.vimble"_qs});

    // As Firefox downloads: the name is taken at once and the data grows in name.part beside it,
    // which then replaces the name.
    const fs::path target = downloads / "first.vimble";
    const fs::path part = downloads / "first.vimble.part";
    const auto text = [](const std::vector<uint8_t>& bytes) {
        return std::string(bytes.begin(), bytes.end());
    };
    const std::string whole = text(firstBytes);
    RunScript({
        {0,
         {},
         [&] {
             Testing::WriteText(target, "");
             Testing::WriteText(part, whole.substr(0, whole.size() / 2));
         }},
        {1000,
         {},
         [&] {
             EXPECT_TRUE(library.Disks().empty()) << "nothing is opened while the download is partial";
             EXPECT_EQ(window.OpenedSheet(), nullptr);
             Testing::WriteText(part, whole);
             fs::rename(part, target);
         }},
        {0, [&] { return !library.Disks().empty() || window.OpenedSheet(); },
         [&] {
             ASSERT_EQ(library.Disks().size(), 1u);
             EXPECT_EQ(library.Disks()[0]->Id(), firstId);
             EXPECT_EQ(window.Watcher(), nullptr) << "the watch ends with its first disk";
             // A second disk file of the same watch, as Chromium finishes one.
             Testing::WriteText(downloads / "second.vimble.crdownload", text(Testing::ReadBytes(second)));
             fs::rename(downloads / "second.vimble.crdownload", downloads / "second.vimble");
         }},
        {1500,
         {},
         [&] {
             EXPECT_EQ(library.Disks().size(), 1u) << "only the first disk of a watch is opened";
             EXPECT_EQ(window.OpenedSheet(), nullptr);
         }},
    });
    EXPECT_NE(secondId, firstId);
}

TEST_F(MainWindowDropsTest, ADiskArrivingAfterTheWatchsLimitIsNotOpened) {
    fs::path disk;
    Hash diskId;
    std::tie(disk, diskId) = FromBo("late.vimble");
    window.WatchLimit = std::chrono::milliseconds(300);
    RunScript({
        {0, {}, [&] { window.FetchThroughBrowser(u"http://example.org/late.vimble"_qs); }},
        {0, [&] { return window.Watcher() == nullptr; },
         [&] { Testing::WriteBytes(downloads / "late.vimble", Testing::ReadBytes(disk)); }},
        {1500,
         {},
         [&] {
             EXPECT_TRUE(library.Disks().empty());
             EXPECT_EQ(window.OpenedSheet(), nullptr);
         }},
    });
    EXPECT_EQ(shell.Opened, std::vector<QString>{u"http://example.org/late.vimble"_qs});
}

TEST_F(MainWindowDropsTest, ALinkWithoutADownloadsFolderTellsTheUserWhatToDo) {
    window.DownloadsFolder = [this] { return std::optional(folder / "no-such-folder"); };
    window.FetchThroughBrowser(u"https://example.org/x.vimble"_qs);
    EXPECT_EQ(AlertText(), NoDiskDropped);
    EXPECT_EQ(window.Watcher(), nullptr);
    EXPECT_TRUE(shell.Opened.empty());
}

// Without FUSE no read of the file is seen: every disk stays, and the copy of one the target said it
// took stays for it to read, as long as it would with FUSE.
TEST_F(MainWindowDropsTest, AnOutboxDiskDraggedOutLeavesTheOutboxOnlyOnceAnotherProgramTookItAndReadItAll) {
    const bool readsSeen = Servable();
    const OutgoingDisk first = ToBo();
    const OutgoingDisk second = ToBo();
    const OutgoingDisk third = ToBo();
    const OutgoingDisk fourth = ToBo();
    const OutgoingDisk fifth = ToBo();
    const OutgoingDisk sixth = ToBo();
    ASSERT_EQ(library.Outgoing().size(), 6u);
    const fs::path copies = folder / "copies";
    fs::create_directory(copies);
    // The press that starts the drag: the toolbar's middle, where nothing else answers it.
    const QPoint start = window.mapToGlobal(QPoint(500, 20));
    const QPoint target = PeerAt + QPoint(100, 100);
    // How long a drag stays unsettled, its copy kept for the target to read.
    enum class Settles {
        AtOnce,
        WithTheTarget, // it waits for the target's word until the target goes
        Later,         // the target said it took the file: it has minutes to read it
    };
    struct Case {
        const char* rule;
        bool plainX11; // the peer speaks XDND itself instead of through a toolkit
        QString answer; // how the other program answers the drop
        bool escape;    // Esc is pressed over the window instead
        const OutgoingDisk* disk;
        bool taken;     // where the reads are seen
        Settles settles;
        bool Leaves(bool seen) const { return taken && seen; }
        Settles SettlesWhen(bool seen) const { return taken && !seen ? Settles::Later : settles; }
    };
    const std::vector<Case> cases = {
        {"a target that refuses the file", false, u"refuse"_qs, false, &first, false, Settles::AtOnce},
        {"Esc during the drag", false, u"copy"_qs, true, &first, false, Settles::AtOnce},
        {"a target that welcomes the file while it is held over, then turns the drop down", false, u"fail"_qs,
         false, &first, false, Settles::AtOnce},
        {"a target that never says it has finished", true, u"silent"_qs, false, &first, false,
         Settles::WithTheTarget},
        {"a target that finishes with the drop accepted but no action", true, u"no-action"_qs, false, &first, false,
         Settles::AtOnce},
        {"a target that says it took the file but never reads it", true, u"never-read"_qs, false, &first, false,
         Settles::Later},
        {"a target that reads only the start of the file, as when it looks at its type", true, u"start-only"_qs,
         false, &first, false, Settles::Later},
        {"a target that says it took the file while it is only held over it, then copies it at the drop "
         "without a word",
         true, u"hover-finish"_qs, false, &first, false, Settles::WithTheTarget},
        {"a target that copies the file", false, u"copy"_qs, false, &first, true, Settles::AtOnce},
        {"a target that moves the file", false, u"move"_qs, false, &second, true, Settles::AtOnce},
        {"a target that finishes with the drop accepted and the copy action", true, u"taken"_qs, false, &third, true,
         Settles::AtOnce},
        {"a target that says it took the file only a while after copying it", true, u"late"_qs, false, &fourth, true,
         Settles::AtOnce},
        {"a target that says it took the file first and copies it afterwards", true, u"copy-after"_qs, false, &fifth,
         true, Settles::AtOnce},
        {"a target that moves the file away to another file system", true, u"move"_qs, false, &sixth, true,
         Settles::AtOnce},
    };
    // Copies kept for targets that said they took the file and have not read it yet.
    size_t lingering = 0;
    std::unique_ptr<Testing::DragPeer> peer;
    std::unique_ptr<QProcess> pointer;
    bool dragging = false;
    std::optional<bool> postedDuringDrag;
    QElapsedTimer sinceDrag;
    std::vector<Step> script;
    for (const Case& c : cases) {
        script.push_back({0, {}, [&] {
                              const QString x = QString::number(PeerAt.x());
                              const QString y = QString::number(PeerAt.y());
                              const QString into = QString::fromStdString(copies.string());
                              peer = c.plainX11 ? std::make_unique<Testing::DragPeer>(
                                                      QStringList{x, y, into, c.answer},
                                                      QString::fromUtf8(TESSARINE_XDNDPEER))
                                                : std::make_unique<Testing::DragPeer>(
                                                      QStringList{u"target"_qs, x, y, c.answer, into});
                              ASSERT_TRUE(peer->Ready()) << c.rule;
                              window.activateWindow();
                              postedDuringDrag.reset();
                          }});
        script.push_back({300, [&] { return window.isActiveWindow(); },
                          [&] {
                              QProcess::execute(u"xdotool"_qs,
                                                {u"mousemove"_qs, QString::number(start.x()),
                                                 QString::number(start.y()), u"mousedown"_qs, u"1"_qs});
                          }});
        script.push_back(
            {300, {}, [&] {
                 const auto move = [](QPoint p) {
                     return QStringList{u"mousemove"_qs, QString::number(p.x()), QString::number(p.y())};
                 };
                 const QStringList pause{u"sleep"_qs, u"0.3"_qs};
                 pointer = Testing::StartPointer(c.escape ? move(start + QPoint(30, 20)) + pause +
                                                                move(start + QPoint(60, 40)) + pause +
                                                                QStringList{u"key"_qs, u"Escape"_qs} + pause +
                                                                QStringList{u"mouseup"_qs, u"1"_qs}
                                                          : Testing::DragChain(start, target, false));
                 // Work posted while the drag runs waits until it has ended.
                 QTimer::singleShot(400, [&] { window.Post([&] { postedDuringDrag = dragging; }); });
                 dragging = true;
                 window.DragOutgoing(*c.disk);
                 dragging = false;
                 sinceDrag.start();
             }});
        const auto inOutbox = [&] {
            return std::any_of(library.Outgoing().begin(), library.Outgoing().end(),
                               [&](const OutgoingDisk& entry) { return entry.Id == c.disk->Id; });
        };
        script.push_back(
            {300,
             [&, inOutbox] {
                 if (pointer->state() != QProcess::NotRunning || !postedDuringDrag) {
                     return false;
                 }
                 // A disk that stays is given time to leave by mistake, as a late answer would make it;
                 // a target that takes it is given time to say so, which it may do seconds later.
                 return c.Leaves(readsSeen) ? !inOutbox() && !peer->Said(u"dropped "_qs).isEmpty()
                                            : sinceDrag.elapsed() > (c.taken ? 3500 : 1500) &&
                                                  (!c.taken || !peer->Said(u"dropped "_qs).isEmpty());
             },
             [&, inOutbox] {
                 EXPECT_EQ(postedDuringDrag, false) << c.rule;
                 EXPECT_EQ(inOutbox(), !c.Leaves(readsSeen)) << c.rule;
                 EXPECT_EQ(fs::exists(library.OutgoingDir() / (c.disk->Id + ".vimble")), !c.Leaves(readsSeen))
                     << c.rule;
                 EXPECT_EQ(InTrash(*c.disk->File), c.Leaves(readsSeen)) << c.rule;
                 if (c.taken) {
                     const QString dropped = peer->Said(u"dropped "_qs);
                     const fs::path copy = dropped.mid(8).toStdString();
                     EXPECT_EQ(copy.filename().string(), library.SendFileName(*c.disk)) << c.rule;
                     EXPECT_EQ(Testing::ReadBytes(copy), *c.disk->File) << c.rule;
                 }
                 EXPECT_EQ(AlertText(), std::nullopt) << c.rule;
                 // Each copy goes once its drag has settled, and not before.
                 lingering += c.SettlesWhen(readsSeen) == Settles::Later ? 1 : 0;
                 EXPECT_EQ(Exports().size(), lingering + (c.SettlesWhen(readsSeen) == Settles::WithTheTarget ? 1 : 0))
                     << c.rule;
                 peer.reset();
             }});
    }
    RunScript(std::move(script), 20000);
    EXPECT_EQ(library.Outgoing().size(), readsSeen ? 0u : 6u) << "each disk was taken in the end, where that is seen";
    EXPECT_EQ(Exports().size(), lingering) << "a target gone is no reason to yank a file it may still read";
}

TEST_F(MainWindowDropsTest, DraggingACardOutHandsOverThatCardsDiskAlone) {
    if (!Servable()) {
        GTEST_SKIP() << NotServable;
    }
    std::vector<OutgoingDisk> sent;
    for (int i = 0; i < 3; ++i) {
        sent.push_back(ToBo());
    }
    const fs::path copies = folder / "copies";
    fs::create_directory(copies);
    std::unique_ptr<Testing::DragPeer> peer;
    std::unique_ptr<QProcess> pointer;
    RunScript({
        {0, {}, [&] {
             peer = std::make_unique<Testing::DragPeer>(
                 QStringList{u"target"_qs, QString::number(PeerAt.x()), QString::number(PeerAt.y()), u"copy"_qs,
                             QString::fromStdString(copies.string())});
             ASSERT_TRUE(peer->Ready());
             window.activateWindow();
         }},
        {300, [&] { return window.isActiveWindow() && window.OutboxCards().size() == 3; },
         [&] {
             // Presses are resolved against what an earlier frame drew.
             for (int i = 0; i < 3; ++i) {
                 window.grabFramebuffer();
             }
             // The second card, pressed and pulled out of the window as a user does.
             ASSERT_EQ(window.OutboxCards()[1].Id, sent[1].Id);
             const QPoint card = window.mapToGlobal(window.OutboxCards()[1].Picture.center().toPoint());
             pointer = Testing::StartPointer(Testing::DragChain(card, PeerAt + QPoint(100, 100)));
         }},
        {300,
         [&] {
             return pointer->state() == QProcess::NotRunning && !peer->Said(u"dropped "_qs).isEmpty() &&
                    library.Outgoing().size() < 3;
         },
         [&] {
             const fs::path copy = peer->Said(u"dropped "_qs).mid(8).toStdString();
             EXPECT_EQ(Testing::ReadBytes(copy), *sent[1].File) << "the target got the second card's disk";
             ASSERT_EQ(library.Outgoing().size(), 2u);
             EXPECT_EQ(library.Outgoing()[0].Id, sent[0].Id);
             EXPECT_EQ(library.Outgoing()[1].Id, sent[2].Id);
         }},
    });
}

TEST_F(MainWindowDropsTest, ATargetsWordCountsForItsOwnDropAlone) {
    if (!Servable()) {
        GTEST_SKIP() << NotServable;
    }
    // The target copies the first disk dropped on it and never says so; it says it took the second.
    const OutgoingDisk unsaid = ToBo();
    const OutgoingDisk said = ToBo();
    const fs::path copies = folder / "copies";
    fs::create_directory(copies);
    std::unique_ptr<Testing::DragPeer> peer;
    std::unique_ptr<QProcess> pointer;
    const QPoint start = window.mapToGlobal(QPoint(500, 20));
    const QPoint target = PeerAt + QPoint(100, 100);
    const auto inOutbox = [&](const OutgoingDisk& disk) {
        return std::any_of(library.Outgoing().begin(), library.Outgoing().end(),
                           [&](const OutgoingDisk& entry) { return entry.Id == disk.Id; });
    };
    std::vector<Step> script = {{0, {}, [&] {
                                     peer = std::make_unique<Testing::DragPeer>(
                                         QStringList{QString::number(PeerAt.x()), QString::number(PeerAt.y()),
                                                     QString::fromStdString(copies.string()), u"skip-first"_qs},
                                         QString::fromUtf8(TESSARINE_XDNDPEER));
                                     ASSERT_TRUE(peer->Ready());
                                     window.activateWindow();
                                 }}};
    for (const OutgoingDisk* disk : {&unsaid, &said}) {
        script.push_back({300, [&] { return window.isActiveWindow(); },
                          [&] {
                              QProcess::execute(u"xdotool"_qs,
                                                {u"mousemove"_qs, QString::number(start.x()),
                                                 QString::number(start.y()), u"mousedown"_qs, u"1"_qs});
                          }});
        script.push_back({300, {}, [&, disk] {
                              pointer = Testing::StartPointer(Testing::DragChain(start, target, false));
                              window.DragOutgoing(*disk);
                          }});
        script.push_back({300, [&] { return pointer->state() == QProcess::NotRunning; }, [] {}});
    }
    script.push_back({2000, [&] { return !inOutbox(said); },
                      [&] {
                          EXPECT_TRUE(inOutbox(unsaid)) << "the first disk was never said to be taken";
                          EXPECT_TRUE(Exports().empty()) << "both drags have settled";
                      }});
    RunScript(std::move(script), 20000);
}

// pcmanfm, a real file manager: it says it took the file as soon as it is dropped, and copies it
// afterwards, when it can. A copy that fails for want of room has read the whole file first, which
// nothing here can tell from a copy made: the disk leaves the outbox for the Trash, from where the
// user restores it and sends it on. Without FUSE no read is seen, and every disk stays.
TEST_F(MainWindowDropsTest, AFileManagersCopyLeavesTheDiskInTheOutboxOrInTheTrash) {
    enum class Folder { NearlyFull, HoldsTheName, ReadOnly, Empty };
    struct Case {
        const char* rule;
        Folder folder;
        bool leaves; // the disk leaves the outbox, for the Trash
        bool copied; // the folder ends up holding the disk
    };
    const std::vector<Case> cases = {
        {"a file system with less room than the disk needs", Folder::NearlyFull, Servable(), false},
        {"a name already taken, and Cancel chosen in the file manager's question", Folder::HoldsTheName, false, false},
        {"a folder the file manager may not write", Folder::ReadOnly, false, false},
        {"a folder that takes the copy", Folder::Empty, Servable(), true},
    };
    std::vector<OutgoingDisk> sent;
    for (size_t i = 0; i < cases.size(); ++i) {
        sent.push_back(ToBo());
    }
    const std::string name = library.SendFileName(sent[0]);
    std::unique_ptr<QProcess> manager;
    std::unique_ptr<QProcess> pointer;
    QElapsedTimer sinceDrop;
    const QPoint start = window.mapToGlobal(QPoint(500, 20));
    // Right of the window, and wide enough for the side pane of places and the folder's own view,
    // where the drop goes.
    const QPoint managerAt(1090, 160);
    const QPoint target = managerAt + QPoint(350, 250);
    std::vector<Step> script;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const OutgoingDisk& disk = sent[i];
        const fs::path into = folder / ("drop-here-" + std::to_string(i));
        // Only root mounts a file system of a chosen size.
        if (c.folder == Folder::NearlyFull && ::geteuid() != 0) {
            continue;
        }
        script.push_back({0, {}, [&, into] {
                              fs::create_directory(into);
                              if (c.folder == Folder::HoldsTheName) {
                                  Testing::WriteText(into / name, "an earlier disk");
                              } else if (c.folder == Folder::ReadOnly) {
                                  // Root may write anywhere a mode forbids; an immutable folder it may not.
                                  ASSERT_TRUE(::geteuid() == 0
                                                  ? QProcess::execute(u"chattr"_qs,
                                                                      {u"+i"_qs, QString::fromStdString(into)}) == 0
                                                  : ::chmod(into.c_str(), 0555) == 0);
                              } else if (c.folder == Folder::NearlyFull) {
                                  // Room for all but the disk's last 40,000 bytes or so: the copy reads
                                  // the whole file before its writing fails.
                                  const size_t room = (disk.File->size() - 40'000) / 4096 * 4096;
                                  ASSERT_EQ(QProcess::execute(u"mount"_qs,
                                                              {u"-t"_qs, u"tmpfs"_qs, u"-o"_qs,
                                                               QString::fromStdString("size=" + std::to_string(room)),
                                                               u"tmpfs"_qs, QString::fromStdString(into)}),
                                            0);
                              }
                              manager = ShowInFileManager(into, managerAt);
                          }});
        script.push_back({1500, [&] { return window.isActiveWindow(); },
                          [&] {
                              QProcess::execute(u"xdotool"_qs,
                                                {u"mousemove"_qs, QString::number(start.x()),
                                                 QString::number(start.y()), u"mousedown"_qs, u"1"_qs});
                          }});
        script.push_back({300, {}, [&] {
                              pointer = Testing::StartPointer(Testing::DragChain(start, target, false));
                              window.DragOutgoing(disk);
                              sinceDrop.start();
                          }});
        if (c.folder == Folder::HoldsTheName) {
            script.push_back({300, [&] { return pointer->state() == QProcess::NotRunning; }, [&] {
                                  const QString question = Run(u"xdotool"_qs, {u"search"_qs, u"--sync"_qs, u"--name"_qs,
                                                                               u"Confirm File Replacing"_qs});
                                  ASSERT_FALSE(question.isEmpty()) << "pcmanfm asks about the name";
                                  Run(u"xdotool"_qs, {u"windowfocus"_qs, u"--sync"_qs, question.split(u'\n').last(),
                                                      u"key"_qs, u"Escape"_qs});
                                  sinceDrop.start();
                              }});
        }
        const auto inOutbox = [&] {
            return std::any_of(library.Outgoing().begin(), library.Outgoing().end(),
                               [&](const OutgoingDisk& entry) { return entry.Id == disk.Id; });
        };
        script.push_back({300,
                          [&, inOutbox] {
                              return pointer->state() == QProcess::NotRunning &&
                                     (c.leaves ? !inOutbox() : sinceDrop.elapsed() > 3000);
                          },
                          [&, into, inOutbox] {
                              EXPECT_EQ(inOutbox(), !c.leaves) << c.rule;
                              EXPECT_EQ(fs::exists(library.OutgoingDir() / (disk.Id + ".kept")), !c.leaves) << c.rule;
                              EXPECT_EQ(InTrash(*disk.File), c.leaves) << c.rule;
                              EXPECT_EQ(AlertText(), std::nullopt) << c.rule;
                              const std::optional<std::vector<uint8_t>> there =
                                  fs::exists(into / name) ? std::optional(Testing::ReadBytes(into / name)) : std::nullopt;
                              if (c.copied) {
                                  EXPECT_EQ(there, *disk.File) << c.rule;
                              } else if (c.folder == Folder::HoldsTheName) {
                                  const std::string earlier = "an earlier disk";
                                  EXPECT_EQ(there, std::vector<uint8_t>(earlier.begin(), earlier.end()))
                                      << "the earlier file stays as it was";
                              } else {
                                  EXPECT_EQ(there, std::nullopt) << c.rule;
                              }
                              if (c.folder == Folder::NearlyFull && c.leaves) {
                                  // The way back: the Trash restores the file into the user's folder,
                                  // as a file manager's Restore does, and Bo receives it from there.
                                  QProcess restore;
                                  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                                  environment.insert(u"XDG_DATA_HOME"_qs,
                                                     QString::fromStdString((folder / "data").string()));
                                  restore.setProcessEnvironment(environment);
                                  restore.setWorkingDirectory(QString::fromStdString((folder / "user").string()));
                                  restore.start(u"trash-restore"_qs, QStringList{});
                                  restore.write("0\n");
                                  restore.closeWriteChannel();
                                  ASSERT_TRUE(restore.waitForFinished(20000));
                                  const fs::path restored = folder / "user" / name;
                                  ASSERT_TRUE(fs::exists(restored)) << restore.readAllStandardOutput().toStdString();
                                  EXPECT_EQ(Testing::ReadBytes(restored), *disk.File);
                                  bo->AddContact("Alice", library.Key().Public());
                                  bo->Receive(Testing::ReadBytes(restored));
                                  ASSERT_EQ(bo->Disks().size(), 1u);
                                  EXPECT_EQ(bo->Disks().front()->Id(), disk.Kept->Id()) << "Bo holds the disk";
                              }
                              manager->kill();
                              manager->waitForFinished(3000);
                              if (c.folder == Folder::ReadOnly && ::geteuid() == 0) {
                                  QProcess::execute(u"chattr"_qs, {u"-i"_qs, QString::fromStdString(into)});
                              }
                              if (c.folder == Folder::NearlyFull) {
                                  QProcess::execute(u"umount"_qs, {QString::fromStdString(into)});
                              }
                          }});
    }
    RunScript(std::move(script), 20000);
}

// The user answers pcmanfm's question about a name already taken only after taking the disk back,
// changing its README and sending it to the same person again: pcmanfm then copies the disk as it
// was dragged, and the new send stays in the outbox with the change.
TEST_F(MainWindowDropsTest, ALateAnswerToAFileManagersQuestionSettlesTheDragAloneNotALaterSend) {
    const OutgoingDisk dragged = ToBo();
    const std::string name = library.SendFileName(dragged);
    const fs::path into = folder / "drop-here";
    fs::create_directory(into);
    Testing::WriteText(into / name, "an earlier disk");
    std::unique_ptr<QProcess> manager;
    std::unique_ptr<QProcess> pointer;
    std::optional<OutgoingDisk> later;
    QString question;
    const QPoint start = window.mapToGlobal(QPoint(500, 20));
    const QPoint managerAt(1090, 160);
    RunScript({
        {0, {}, [&] { manager = ShowInFileManager(into, managerAt); }},
        {1500, [&] { return window.isActiveWindow(); },
         [&] {
             QProcess::execute(u"xdotool"_qs, {u"mousemove"_qs, QString::number(start.x()),
                                               QString::number(start.y()), u"mousedown"_qs, u"1"_qs});
         }},
        {300, {}, [&] {
             pointer = Testing::StartPointer(Testing::DragChain(start, managerAt + QPoint(350, 250), false));
             window.DragOutgoing(dragged);
         }},
        {300, [&] { return pointer->state() == QProcess::NotRunning; },
         [&] {
             question = Run(u"xdotool"_qs, {u"search"_qs, u"--sync"_qs, u"--name"_qs, u"Confirm File Replacing"_qs});
             ASSERT_FALSE(question.isEmpty()) << "pcmanfm asks about the name";
             // Meanwhile: Take It Back, a new README, and the disk sent to Bo again.
             library.TakeBack(dragged.Id);
             library.Edit(dragged.Id, [](Disk& disk) { disk.Volume().SetReadmeText(u"A later word."); });
             library.SendPrepareAsync(dragged.Id, bo->Key().Public(), true, {}, {}).get();
             later = library.SendFinish(dragged.Id);
             ASSERT_EQ(later->Id, dragged.Id) << "the same disk, under the same id";
         }},
        {1000, {}, [&] {
             Run(u"xdotool"_qs,
                 {u"windowfocus"_qs, u"--sync"_qs, question.split(u'\n').last(), u"key"_qs, u"alt+o"_qs});
         }},
        {500,
         [&] {
             return fs::exists(into / name) && Testing::ReadBytes(into / name) == *dragged.File &&
                    (!Servable() || Exports().empty());
         },
         [&] {
             ASSERT_EQ(library.Outgoing().size(), 1u) << "the later send stays";
             EXPECT_EQ(*library.Outgoing().front().File, *later->File);
             EXPECT_EQ(Testing::ReadBytes(library.OutgoingDir() / (later->Id + ".vimble")), *later->File);
             const Library reopened(home, QuickStamp);
             ASSERT_EQ(reopened.Outgoing().size(), 1u);
             const std::span<const uint8_t> kept = reopened.Outgoing().front().Kept->Volume().Readme();
             EXPECT_FALSE(kept.empty());
             EXPECT_TRUE(std::ranges::equal(kept, later->Kept->Volume().Readme())) << "the README edit is kept";
             EXPECT_FALSE(InTrash(*later->File));
             EXPECT_FALSE(InTrash(*dragged.File)) << "the dragged send was taken back: nothing to trash";
             manager->kill();
             manager->waitForFinished(3000);
         }},
    });
}

// The clipboard as another program reads it, while this one keeps answering for it.
std::optional<QByteArray> ReadWithXclip() {
    QProcess xclip;
    xclip.start(u"xclip"_qs, {u"-o"_qs, u"-selection"_qs, u"clipboard"_qs});
    if (!Testing::WaitUntil([&] { return xclip.state() == QProcess::NotRunning; }, 10000) ||
        xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) {
        return std::nullopt;
    }
    return xclip.readAllStandardOutput();
}

// A click of the real pointer, as the user's own.
void ClickAt(QPoint screen) {
    QProcess::execute(u"xdotool"_qs, {u"mousemove"_qs, QString::number(screen.x()), QString::number(screen.y()),
                                      u"click"_qs, u"1"_qs});
}

TEST_F(MainWindowDropsTest, AfterADragOutCopyingAndPastingStillReachTheClipboard) {
    const OutgoingDisk first = ToBo();
    const OutgoingDisk second = ToBo();
    const fs::path copies = folder / "copies";
    fs::create_directory(copies);
    const fs::path picture = folder / "picture.png";
    QImage red(40, 30, QImage::Format_RGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(picture.string())));
    // A target whose request for the file carries a time an hour ahead of the server's clock.
    Testing::DragPeer peer({QString::number(PeerAt.x()), QString::number(PeerAt.y()),
                            QString::fromStdString(copies.string()), u"taken"_qs, u"3600000"_qs},
                           QString::fromUtf8(TESSARINE_XDNDPEER));
    ASSERT_TRUE(peer.Ready());
    const QString ownKey = QString::fromStdString(library.Key().Public().ToString());
    std::unique_ptr<QProcess> pointer;
    std::shared_ptr<KeySheet> keySheet;
    // Words another program copied before, then a picture another program copies later.
    const fs::path words = folder / "words.txt";
    Testing::WriteText(words, "earlier words");
    Testing::OtherOwner before;
    ASSERT_TRUE(before.Offer({u"UTF8_STRING="_qs + QString::fromStdString(words.string())}));
    Testing::OtherOwner other;
    RunScript({
        {0, {}, [&] { window.activateWindow(); }},
        {300, [&] { return window.isActiveWindow() && window.OutboxCards().size() == 2; },
         [&] {
             for (int i = 0; i < 3; ++i) {
                 window.grabFramebuffer();
             }
             const QPoint card = window.mapToGlobal(window.OutboxCards()[0].Picture.center().toPoint());
             pointer = Testing::StartPointer(Testing::DragChain(card, PeerAt + QPoint(100, 100)));
         }},
        // Without FUSE the target's copy is not seen, and the disk stays.
        {300,
         [&] {
             return pointer->state() == QProcess::NotRunning && !peer.Said(u"dropped "_qs).isEmpty() &&
                    library.Outgoing().size() == (Servable() ? 1u : 2u);
         },
         [&] {
             window.OpenKeySheet();
             keySheet = std::dynamic_pointer_cast<KeySheet>(window.OpenedSheet());
             ASSERT_NE(keySheet, nullptr);
             for (int i = 0; i < 3; ++i) {
                 window.grabFramebuffer();
             }
             // Copy is the first button down the card's left side.
             const QRectF card = SheetSlot::CardRect(keySheet->Width(), keySheet->Height, window.ClientSizeDip());
             std::shared_ptr<const Ui::Ui::Target> copy;
             for (double y = card.y(); y < card.bottom() && !copy; y += 2) {
                 const auto found = window.GetUi().TargetAt(QPointF(card.x() + SheetSlot::Margin + 4, y));
                 if (found && found->Click && found->Area.height() <= Sheet::ButtonHeight) {
                     copy = found;
                 }
             }
             ASSERT_NE(copy, nullptr);
             ClickAt(window.mapToGlobal(copy->Area.center().toPoint()));
         }},
        {100, [&] { return keySheet->Copied; },
         [&] {
             EXPECT_EQ(ReadWithXclip(), std::optional(ownKey.toUtf8())) << "Copied is shown: the key is there";
             window.CloseSheet(keySheet.get());
             window.grabFramebuffer();
             window.ChooseMenuItem = [](QPoint, std::span<const Native::Menus::MenuItem> items) {
                 for (size_t i = 0; i < items.size(); ++i) {
                     if (items[i].Label == u"Copy as Text"_qs) {
                         return int(i) + 1;
                     }
                 }
                 return 0;
             };
             const auto card = std::find_if(window.OutboxCards().begin(), window.OutboxCards().end(),
                                            [&](const auto& shown) { return shown.Id == second.Id; });
             ASSERT_NE(card, window.OutboxCards().end());
             ClickAt(window.mapToGlobal(card->More.center().toPoint()));
         }},
        {100, [&] { return window.CopiedAsText(second.Id) || window.OpenedSheet() != nullptr; },
         [&] {
             window.ChooseMenuItem = {};
             EXPECT_EQ(AlertText(), std::nullopt);
             const auto pasted = ReadWithXclip();
             ASSERT_TRUE(pasted.has_value());
             EXPECT_EQ(Wrappers::Unarmor(pasted->toStdString()), *second.File);
             window.CloseSheet(window.OpenedSheet().get());
             // Another program copies a picture; the label editor of a new disk pastes it.
             // Offer waits for this process to see that it lost the clipboard; it gives up after a
             // while when this process still takes itself for the owner, and the offer stands.
             other.Offer({u"image/png="_qs + QString::fromStdString(picture.string())});
             window.MakeDisk();
         }},
        {100, [&] { return window.HeldId().has_value(); },
         [&] {
             EXPECT_TRUE(std::none_of(library.Outgoing().begin(), library.Outgoing().end(),
                                      [&](const OutgoingDisk& entry) { return entry.Id == second.Id; }))
                 << "the copied disk left the outbox once xclip took it";
             window.EditLabel();
             ASSERT_NE(std::dynamic_pointer_cast<LabelEditor>(window.OpenedSheet()), nullptr);
             window.activateWindow();
             QProcess::execute(u"xdotool"_qs, {u"key"_qs, u"ctrl+v"_qs});
         }},
        {300, {}, [&] {
             const auto editor = std::dynamic_pointer_cast<LabelEditor>(window.OpenedSheet());
             ASSERT_NE(editor, nullptr);
             EXPECT_EQ(editor->GetSticker().Layers.size(), 1u) << "the picture was pasted onto the label";
             // Put aside unsaved, so that the window closes without asking about it.
             editor->Cancel();
         }},
    });
}

TEST_F(MainWindowDropsTest, AfterADragOutTheReadmeBoxCopiesForOtherProgramsToo) {
    ToBo();
    const fs::path copies = folder / "copies";
    fs::create_directory(copies);
    // A target whose request for the file carries a time an hour ahead of the server's clock.
    Testing::DragPeer peer({QString::number(PeerAt.x()), QString::number(PeerAt.y()),
                            QString::fromStdString(copies.string()), u"taken"_qs, u"3600000"_qs},
                           QString::fromUtf8(TESSARINE_XDNDPEER));
    ASSERT_TRUE(peer.Ready());
    std::unique_ptr<QProcess> pointer;
    RunScript({
        {0, {}, [&] { window.MakeDisk(); }},
        {300, [&] { return window.HeldId().has_value(); },
         [&] {
             window.ReadmeBox().SetText(u"words to copy"_qs);
             window.activateWindow();
         }},
        {300, [&] { return window.isActiveWindow() && window.OutboxCards().size() == 1; },
         [&] {
             for (int i = 0; i < 3; ++i) {
                 window.grabFramebuffer();
             }
             const QPoint card = window.mapToGlobal(window.OutboxCards()[0].Picture.center().toPoint());
             pointer = Testing::StartPointer(Testing::DragChain(card, PeerAt + QPoint(100, 100)));
         }},
        {300,
         [&] {
             return pointer->state() == QProcess::NotRunning && !peer.Said(u"dropped "_qs).isEmpty() &&
                    library.Outgoing().size() == (Servable() ? 0u : 1u);
         },
         [&] {
             // The box copies through Qt itself, with a click and keys of the user's own.
             const QWidget* box = window.ReadmeBox().Widget();
             ClickAt(box->mapToGlobal(box->rect().center()));
             QProcess::execute(u"xdotool"_qs, {u"key"_qs, u"ctrl+a"_qs, u"ctrl+c"_qs});
         }},
        {300, {}, [&] { EXPECT_EQ(ReadWithXclip(), std::optional(QByteArray("words to copy"))); }},
    });
}

// A stand-in for the desktop's file-transfer portal on the test session's own bus. It answers from
// a thread of its own, as the real one answers from its own process while the window waits, and
// exports the files it is handed into a store of its own, as the document portal does for a
// sandboxed program that cannot see the sender's files.
class StandInTransferPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileTransfer")

public:
    struct Seen {
        std::vector<QVariantMap> Started;
        std::vector<fs::path> Added; // the files behind the descriptors handed over
        QStringList Stopped;
    };

    explicit StandInTransferPortal(fs::path store) : store(std::move(store)) {
        qDBusRegisterMetaType<QList<QDBusUnixFileDescriptor>>();
    }

    Seen Asked() {
        const std::lock_guard lock(mutex);
        return seen;
    }

public slots:
    QString StartTransfer(const QVariantMap& options) {
        const std::lock_guard lock(mutex);
        seen.Started.push_back(options);
        return u"key-"_qs + QString::number(seen.Started.size());
    }
    void AddFiles(const QString& key, const QList<QDBusUnixFileDescriptor>& files, const QVariantMap&) {
        const std::lock_guard lock(mutex);
        for (const QDBusUnixFileDescriptor& file : files) {
            const fs::path from = fs::read_symlink("/proc/self/fd/" + std::to_string(file.fileDescriptor()));
            seen.Added.push_back(from);
            const fs::path folder = store / std::to_string(exported.size());
            fs::create_directories(folder);
            fs::copy_file(from, folder / from.filename());
            exported[key].push_back(QString::fromStdString((folder / from.filename()).string()));
        }
    }
    QStringList RetrieveFiles(const QString& key, const QVariantMap&) {
        const std::lock_guard lock(mutex);
        return exported[key];
    }
    void StopTransfer(const QString& key) {
        const std::lock_guard lock(mutex);
        seen.Stopped.push_back(key);
    }

private:
    std::mutex mutex;
    Seen seen;
    std::map<QString, QStringList> exported;
    fs::path store;
};

TEST_F(MainWindowDropsTest, ASandboxedProgramGetsTheDraggedDiskThroughTheTransferPortalWhereThereIsOne) {
    if (!Servable()) {
        GTEST_SKIP() << NotServable;
    }
    const QString portalName = u"org.freedesktop.portal.Documents"_qs;
    const QString portalPath = u"/org/freedesktop/portal/documents"_qs;
    const fs::path copies = folder / "copies";
    fs::create_directory(copies);
    struct Case {
        const char* rule;
        bool portal; // a portal is on the bus
    };
    const std::vector<Case> cases = {
        {"the portal hands the file to the sandboxed program", true},
        {"without a portal only the file's address goes, which the sandboxed program cannot read", false},
    };
    QThread portalThread;
    portalThread.start();
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"stand-in-portal"_qs);
    ASSERT_TRUE(bus.isConnected()) << "run inside the test session";
    // Each kept until its thread has ended.
    std::vector<std::unique_ptr<StandInTransferPortal>> portals;
    StandInTransferPortal* portal = nullptr;
    std::optional<OutgoingDisk> sent;
    std::unique_ptr<Testing::DragPeer> peer;
    std::unique_ptr<QProcess> pointer;
    std::vector<Step> script;
    for (const Case& c : cases) {
        script.push_back({0, {}, [&] {
                              sent = ToBo();
                              portals.push_back(std::make_unique<StandInTransferPortal>(folder / "documents"));
                              portal = portals.back().get();
                              if (c.portal) {
                                  portal->moveToThread(&portalThread);
                                  ASSERT_TRUE(bus.registerObject(portalPath, portal,
                                                                 QDBusConnection::ExportAllSlots));
                                  ASSERT_TRUE(bus.registerService(portalName));
                              }
                              peer = std::make_unique<Testing::DragPeer>(
                                  QStringList{u"target"_qs, QString::number(PeerAt.x()), QString::number(PeerAt.y()),
                                              u"sandboxed"_qs, QString::fromStdString(copies.string())});
                              ASSERT_TRUE(peer->Ready()) << c.rule;
                              window.activateWindow();
                          }});
        script.push_back({300, [&] { return window.isActiveWindow() && window.OutboxCards().size() == 1; },
                          [&] {
                              // Presses are resolved against what an earlier frame drew.
                              for (int i = 0; i < 3; ++i) {
                                  window.grabFramebuffer();
                              }
                              const QPoint card =
                                  window.mapToGlobal(window.OutboxCards()[0].Picture.center().toPoint());
                              pointer = Testing::StartPointer(Testing::DragChain(card, PeerAt + QPoint(100, 100)));
                          }});
        script.push_back(
            {1500,
             [&] {
                 return pointer->state() == QProcess::NotRunning && !peer->Said(u"offered "_qs).isEmpty() &&
                        (c.portal ? library.Outgoing().empty() && !portal->Asked().Stopped.isEmpty()
                                  : !peer->Said(u"refused"_qs).isEmpty());
             },
             [&] {
                 const QStringList offered = peer->Said(u"offered "_qs).mid(8).split(u' ');
                 EXPECT_TRUE(offered.contains(u"text/uri-list"_qs)) << c.rule;
                 EXPECT_EQ(offered.contains(u"application/vnd.portal.filetransfer"_qs), c.portal) << c.rule;
                 EXPECT_EQ(AlertText(), std::nullopt) << c.rule;
                 if (c.portal) {
                     const fs::path copy = peer->Said(u"dropped "_qs).mid(8).toStdString();
                     EXPECT_EQ(Testing::ReadBytes(copy), *sent->File) << c.rule;
                     const auto asked = portal->Asked();
                     ASSERT_EQ(asked.Started.size(), 1u);
                     EXPECT_EQ(asked.Started[0].value(u"autostop"_qs), QVariant(true));
                     EXPECT_EQ(asked.Started[0].value(u"writable"_qs), QVariant(false)) << "the file is the sender's";
                     ASSERT_EQ(asked.Added.size(), 1u);
                     EXPECT_EQ(asked.Added[0].filename().string(), library.SendFileName(*sent));
                     EXPECT_EQ(asked.Stopped, QStringList{u"key-1"_qs}) << "the transfer ends with the drop";
                     bus.unregisterService(portalName);
                     bus.unregisterObject(portalPath);
                 } else {
                     EXPECT_EQ(peer->Said(u"refused"_qs), u"refused"_qs) << c.rule;
                     EXPECT_EQ(library.Outgoing().size(), 1u) << "the disk stays for another try";
                     library.ForgetOutgoing(sent->Id);
                 }
                 peer.reset();
             }});
    }
    RunScript(std::move(script));
    portalThread.quit();
    portalThread.wait();
    QDBusConnection::disconnectFromBus(u"stand-in-portal"_qs);
}

// A card dragged out and let go over the window itself is a drop of that disk's file like any other:
// over the case it is received, which takes the disk back; over the panel of a disk in hand it is
// attached. The drag is over by the time its file is read, and nothing fails for it.
TEST_F(MainWindowDropsTest, ACardDroppedOnTheWindowItselfIsTakenAsThatDisksFile) {
    struct Case {
        const char* rule;
        bool onThePanel;
    };
    const Case cases[] = {
        {"let go over the case: taken back", false},
        {"let go over the panel of the disk in hand: attached", true},
    };
    std::vector<OutgoingDisk> sent;
    for (size_t i = 0; i < std::size(cases); ++i) {
        sent.push_back(ToBo());
    }
    std::unique_ptr<QProcess> pointer;
    std::string held;
    std::vector<Step> script;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const OutgoingDisk& disk = sent[i];
        script.push_back({0, {}, [&] {
                              window.activateWindow();
                              if (c.onThePanel) {
                                  window.MakeDisk();
                              }
                          }});
        script.push_back({300, [&] { return window.HeldId().has_value() == c.onThePanel; },
                          [&] {
                              held = window.HeldId().value_or("");
                              for (int frame = 0; frame < 3; ++frame) {
                                  window.grabFramebuffer();
                              }
                              const auto card = std::find_if(window.OutboxCards().begin(), window.OutboxCards().end(),
                                                             [&](const auto& shown) { return shown.Id == disk.Id; });
                              ASSERT_NE(card, window.OutboxCards().end());
                              const QPointF onto = c.onThePanel ? window.CurrentLayout().Panel.center()
                                                                : QPointF(320, 420);
                              pointer = Testing::StartPointer(
                                  Testing::DragChain(window.mapToGlobal(card->Picture.center().toPoint()),
                                                     window.mapToGlobal(onto.toPoint())));
                          }});
        script.push_back({300,
                          [&] {
                              return pointer->state() == QProcess::NotRunning && window.Checking() == 0 &&
                                     (c.onThePanel ? !library.Find(held)->Volume().Entries().empty()
                                                   : library.IndexOf(disk.Id) >= 0);
                          },
                          [&] {
                              EXPECT_EQ(AlertText(), std::nullopt) << c.rule;
                              const bool inOutbox =
                                  std::any_of(library.Outgoing().begin(), library.Outgoing().end(),
                                              [&](const OutgoingDisk& entry) { return entry.Id == disk.Id; });
                              EXPECT_EQ(inOutbox, c.onThePanel) << c.rule;
                              if (c.onThePanel) {
                                  const VolumeEntry* attached =
                                      library.Find(held)->Volume().Find(library.SendFileName(disk));
                                  ASSERT_NE(attached, nullptr) << c.rule;
                                  EXPECT_TRUE(std::ranges::equal(attached->Data(), *disk.File)) << c.rule;
                              } else {
                                  EXPECT_EQ(window.HeldId(), disk.Id) << "the disk taken back comes into the hand";
                              }
                              EXPECT_FALSE(InTrash(*disk.File)) << c.rule;
                          }});
        script.push_back({300, [&] { return Exports().empty(); }, [&] { window.Hold(std::nullopt); }});
    }
    RunScript(std::move(script), 20000);
}

TEST_F(MainWindowDropsTest, AFileThatIsGoneStartsNoDrag) {
    bool told = false;
    const auto ended = [&](bool) { told = true; };
    EXPECT_FALSE(Native::DropSource::DragFile(window, folder / "gone.vimble", ended));
    EXPECT_FALSE(Native::DropSource::DragFile(window, folder.Path(), ended)) << "a folder is not a file";
    Testing::WaitUntil([&] { return told; }, 200);
    EXPECT_FALSE(told) << "no drag, so no end of one to tell";
}

} // namespace
} // namespace Tessarine::Win::App

#include "MainWindowDropsTest.moc"
