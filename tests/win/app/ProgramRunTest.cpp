// The program itself, started as a process on the test session's X server with a profile home of its
// own: it shows its window, hands off to a running instance, survives a crash of an earlier run and
// ends with code 0 when its window is closed.
#include "app/library/Library.h"
#include "app/library/LibraryTestSupport.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"
#include "tests/support/LongChain.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

using Tessarine::Win::App::Testing::ReadText;
using Tessarine::Win::App::Testing::TemporaryFolder;
using Tessarine::Win::App::Testing::WriteText;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The X server's view of the program's windows, and the one message a window manager would send to
// close one.
class Display {
public:
    // The display of DISPLAY, or the one named.
    explicit Display(const char* name = nullptr) : connection(xcb_connect(name, nullptr)) {
        if (xcb_connection_has_error(connection)) {
            throw std::runtime_error("no X display");
        }
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        protocols = Atom("WM_PROTOCOLS");
        deleteWindow = Atom("WM_DELETE_WINDOW");
        netWmName = Atom("_NET_WM_NAME");
        utf8 = Atom("UTF8_STRING");
    }
    ~Display() { xcb_disconnect(connection); }

    // The mapped top-level windows with exactly this title.
    std::vector<xcb_window_t> WindowsTitled(const std::string& title) {
        std::vector<xcb_window_t> found;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr), &free);
        if (!tree) {
            return found;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]),
                                                nullptr),
                &free);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && Title(children[i]) == title) {
                found.push_back(children[i]);
            }
        }
        return found;
    }

    QRect Geometry(xcb_window_t window) {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> reply(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &free);
        return reply ? QRect(reply->x, reply->y, reply->width, reply->height) : QRect();
    }

    void Close(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = protocols;
        event.data.data32[0] = deleteWindow;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection, false, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
    }

private:
    xcb_atom_t Atom(const char* name) {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name), nullptr),
            &free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    std::string Title(xcb_window_t window) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, netWmName, utf8, 0, 1024),
                                   nullptr),
            &free);
        if (!reply) {
            return {};
        }
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           size_t(xcb_get_property_value_length(reply.get())));
    }

    xcb_connection_t* connection;
    xcb_window_t root = 0;
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
    xcb_atom_t netWmName = XCB_ATOM_NONE;
    xcb_atom_t utf8 = XCB_ATOM_NONE;
};

template <typename Condition> bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// QProcess learns of an ended child only while it waits or runs an event loop.
bool Ended(QProcess& process) {
    return process.state() == QProcess::NotRunning || process.waitForFinished(10);
}

class ProgramRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != "xcb") {
            GTEST_SKIP() << "needs the X server of scripts/session.sh";
        }
        display = std::make_unique<Display>();
        // A home past its first run: the window shows the case, not the first-run key notice.
        fs::create_directories(home / "app");
        fs::permissions(home, fs::perms::owner_all);
        fs::permissions(home / "app", fs::perms::owner_all);
        std::ofstream(home / "app" / "key-noticed");
    }

    std::unique_ptr<QProcess> Start(const QStringList& arguments = {},
                                    const QProcessEnvironment& extra = QProcessEnvironment()) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSARINE_HOME", QString::fromStdString(home.string()));
        for (const QString& name : extra.keys()) {
            environment.insert(name, extra.value(name));
        }
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(extra.isEmpty() ? QProcess::ForwardedChannels : QProcess::SeparateChannels);
        process->start(TESSARINE_PROGRAM, arguments);
        EXPECT_TRUE(process->waitForStarted(5000));
        return process;
    }

    // The one window of the running program, once it is shown.
    xcb_window_t WaitForWindow() {
        std::vector<xcb_window_t> windows;
        EXPECT_TRUE(WaitUntil([&] { return !(windows = display->WindowsTitled(Title)).empty(); }));
        return windows.empty() ? 0 : windows.front();
    }

    static int Finish(QProcess& process) {
        if (process.state() != QProcess::NotRunning) {
            EXPECT_TRUE(process.waitForFinished(20000));
        }
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return process.exitCode();
    }

    TemporaryFolder folder;
    fs::path home = folder / ".alice";
    const std::string Title = "Tessarine: alice";
    std::unique_ptr<Display> display;
};

TEST_F(ProgramRunTest, ShowsItsWindowAndEndsWithZeroWhenItIsClosed) {
    {
        using namespace Tessarine::Win::App;
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{home.string(), folder.Path(), folder.Path()}));
        for (int i = 0; i < 3; ++i) {
            library.NewDisk();
        }
    }
    auto program = Start();
    const xcb_window_t window = WaitForWindow();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(display->Geometry(window), QRect(80, 60, 1240, 800));

    // Drawn: the desk in the corners below the toolbar and the lid button, lit a little below its own
    // colour, and the case with the home's disks in the middle.
    QImage shot;
    auto near = [](QColor seen, QColor expected, int tolerance) {
        return std::abs(seen.red() - expected.red()) <= tolerance &&
               std::abs(seen.green() - expected.green()) <= tolerance &&
               std::abs(seen.blue() - expected.blue()) <= tolerance;
    };
    const QColor desk(0xD8, 0xD2, 0xC4);
    const bool drawn = WaitUntil([&] {
        shot = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
        if (shot.width() != 1240 || shot.height() != 800) {
            return false;
        }
        const QColor middle = shot.pixelColor(620, 400);
        return near(shot.pixelColor(20, 70), desk, 32) && near(shot.pixelColor(1220, 120), desk, 32) &&
               near(shot.pixelColor(20, 780), desk, 32) && !near(middle, desk, 48);
    });
    if (const char* keep = std::getenv("TESSARINE_KEEP_SHOT")) {
        shot.save(QString::fromUtf8(keep));
    }
    EXPECT_TRUE(drawn) << "corner " << shot.pixelColor(20, 70).name().toStdString() << ", middle "
                       << shot.pixelColor(620, 560).name().toStdString();

    display->Close(window);
    EXPECT_EQ(Finish(*program), 0);
    EXPECT_EQ(ReadText(home / "app" / "window"), "80 60 1320 860 normal");
    EXPECT_FALSE(fs::exists(home / "app" / "running.sock"));
}

// The program runs with the C library's huge pages for its large pictures, unless a choice about
// them was made before it started. (The C library rewrites a list of several tunables as it reads
// it, so only a single one shows as given.)
TEST_F(ProgramRunTest, RunsWithHugePagesUnlessToldOtherwise) {
    struct Case {
        const char* given;
        const char* running;
    };
    const Case cases[] = {
        {"", "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "glibc.malloc.hugetlb=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        QProcessEnvironment extra;
        extra.insert("GLIBC_TUNABLES", QString::fromUtf8(c.given));
        auto program = Start({}, extra);
        const xcb_window_t window = WaitForWindow();
        ASSERT_NE(window, 0u);
        std::ifstream file("/proc/" + std::to_string(program->processId()) + "/environ", std::ios::binary);
        const std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(environment.find(std::string("GLIBC_TUNABLES=") + c.running + '\0'), std::string::npos);
        std::ifstream name("/proc/" + std::to_string(program->processId()) + "/comm");
        std::string comm;
        std::getline(name, comm);
        EXPECT_EQ(comm, fs::path(TESSARINE_PROGRAM).filename().string().substr(0, 15)) << "the process keeps its name";
        display->Close(window);
        EXPECT_EQ(Finish(*program), 0);
    }
}

TEST_F(ProgramRunTest, TheNextStartRestoresThePlacement) {
    fs::create_directories(home / "app");
    std::ofstream(home / "app" / "window") << "200 100 1100 800 normal";
    auto program = Start();
    const xcb_window_t window = WaitForWindow();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(display->Geometry(window), QRect(200, 100, 900, 700));
    display->Close(window);
    EXPECT_EQ(Finish(*program), 0);
    EXPECT_EQ(ReadText(home / "app" / "window"), "200 100 1100 800 normal");
}

// On a screen smaller than the usual first window and without a window manager, nothing places the
// window but the program: its first size and place fit the screen, and the whole window is on it.
TEST_F(ProgramRunTest, TheFirstWindowFitsASmallScreenThatNoWindowManagerArranges) {
    QProcess server;
    server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1280x800x24"), QStringLiteral("+extension"),
                                          QStringLiteral("GLX"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    ASSERT_TRUE(server.waitForStarted(5000));
    // The server writes its display's number once it takes connections.
    ASSERT_TRUE(WaitUntil([&] {
        server.waitForReadyRead(10);
        return server.canReadLine();
    }));
    const QString name = QStringLiteral(":") + QString::fromLatin1(server.readLine()).trimmed();
    {
        Display screen(name.toLatin1().constData());
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("DISPLAY"), name);
        auto program = Start({}, extra);
        std::vector<xcb_window_t> windows;
        ASSERT_TRUE(WaitUntil([&] { return !(windows = screen.WindowsTitled(Title)).empty(); }))
            << program->readAllStandardError().toStdString();
        const QRect shown = screen.Geometry(windows.front());
        EXPECT_TRUE(QRect(0, 0, 1280, 800).contains(shown)) << shown.x() << ", " << shown.y() << ", " << shown.width()
                                                             << " x " << shown.height();
        EXPECT_EQ(shown.size(), QSize(1240, 800)) << "the usual size, which fits";
        screen.Close(windows.front());
        EXPECT_EQ(Finish(*program), 0);
    }
    server.terminate();
    EXPECT_TRUE(server.waitForFinished(10000));
}

TEST_F(ProgramRunTest, ASecondStartHandsItsFilesOverAndEndsWithZero) {
    auto first = Start();
    const xcb_window_t window = WaitForWindow();
    ASSERT_NE(window, 0u);
    const fs::path disk = folder / "one.vimble";
    std::ofstream(disk) << "x";

    const auto started = std::chrono::steady_clock::now();
    auto second = Start({QString::fromStdString(disk.string()), QString::fromStdString(disk.string())});
    EXPECT_EQ(Finish(*second), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    RecordProperty("hand-off ms", int(took.count()));
    EXPECT_EQ(display->WindowsTitled(Title).size(), 1u);
    EXPECT_FALSE(Ended(*first));

    display->Close(window);
    EXPECT_EQ(Finish(*first), 0);
}

TEST_F(ProgramRunTest, TheProgramReceivesItsArgumentsAndTheFilesOfALaterStartInOrder) {
    // Three disks the user sent earlier; opening a file as sent takes its disk back into the case.
    // Taking back needs no stamp search, so the program's own stamp cost does not slow the test.
    std::vector<std::string> ids;
    std::vector<fs::path> files;
    {
        using namespace Tessarine::Win::App;
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{home.string(), folder.Path(), folder.Path()}),
                        Testing::QuickStamp);
        for (const char* name : {"a.vimble", "b.vimble", "c.vimble"}) {
            const std::string id = Library::IdHex(*library.NewDisk());
            library.SendPrepareAsync(id, Testing::SomeKey(7).Public(), true, {}, {}).get();
            const OutgoingDisk sent = library.SendFinish(id);
            files.push_back(folder / name);
            Testing::WriteBytes(files.back(), *sent.File);
            ids.push_back(id);
        }
    }
    const auto inCase = [&](size_t i) { return fs::exists(home / "app" / "disks" / (ids[i] + ".vimble")); };

    auto first = Start({QString::fromStdString(files[0].string())});
    const xcb_window_t window = WaitForWindow();
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(WaitUntil([&] { return inCase(0); })) << "the argument's disk is back in the case";

    auto second = Start({QString::fromStdString(files[1].string()), QString::fromStdString(files[2].string())});
    EXPECT_EQ(Finish(*second), 0);
    EXPECT_TRUE(WaitUntil([&] { return inCase(1) && inCase(2); })) << "the running program received both";
    // A disk taken back is in the case before its outbox files are deleted.
    EXPECT_TRUE(WaitUntil([&] { return fs::is_empty(home / "app" / "outgoing"); }));

    display->Close(window);
    EXPECT_EQ(Finish(*first), 0);
    // The order file lists the case front first: each arrival went to the front, in the order given.
    EXPECT_EQ(ReadText(home / "app" / "order"), ids[2] + "\r\n" + ids[1] + "\r\n" + ids[0] + "\r\n");
}

TEST_F(ProgramRunTest, AStartAfterACrashReplacesTheStaleSocketAndRemovesCutWrites) {
    auto crashed = Start();
    ASSERT_NE(WaitForWindow(), 0u);
    ::kill(pid_t(crashed->processId()), SIGKILL);
    crashed->waitForFinished(5000);
    ASSERT_TRUE(WaitUntil([&] { return display->WindowsTitled(Title).empty(); }));
    ASSERT_TRUE(fs::exists(home / "app" / "running.sock"));
    // What writes cut short by the kill leave behind.
    const std::vector<fs::path> cutWrites = {home / "contacts.tmp", home / "app" / "order.tmp",
                                             home / "app" / "disks" / "cut.vimble.tmp",
                                             home / "app" / "outgoing" / "cut.kept.tmp"};
    for (const fs::path& path : cutWrites)
        WriteText(path, "cut short");

    auto program = Start();
    const xcb_window_t window = WaitForWindow();
    ASSERT_NE(window, 0u);
    for (const fs::path& path : cutWrites)
        EXPECT_FALSE(fs::exists(path)) << path;
    // The new instance listens: a later start hands off to it.
    auto later = Start();
    EXPECT_EQ(Finish(*later), 0);
    EXPECT_FALSE(Ended(*program));
    display->Close(window);
    EXPECT_EQ(Finish(*program), 0);
}

// A contact's disk with a long chain, handed over as the program starts, is still being checked when
// the program is killed: it was kept in the home when it was read, and the next start receives it,
// although the file it came from is gone by then.
TEST_F(ProgramRunTest, ADiskBeingCheckedWhenTheProgramIsKilledArrivesAtTheNextStart) {
    using namespace Tessarine::Win::App;
    namespace Chains = Tessarine::Testing;
    using Tessarine::Disk;
    using Tessarine::Hash;
    using Tessarine::KeyPair;
    using Tessarine::SendOptions;
    const KeyPair bo = Testing::SomeKey(41);
    const fs::path file = folder / "from-bo.vimble";
    Hash diskId{};
    {
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{home.string(), folder.Path(), folder.Path()}));
        library.AddContact("Bo", bo.Public());
        const Disk atBo = Chains::HandedOn(Disk::Create(bo, {}, 1'700'000'000), 20 * Library::LongChainHops,
                                           Chains::Alternating(bo, Testing::SomeKey(42)));
        diskId = atBo.Id();
        // The stamp the program checks arrivals against.
        Testing::WriteBytes(file, atBo.Send(bo, library.Key().Public(), SendOptions{.Seal = true}));
    }
    const fs::path incoming = home / "app" / "incoming";
    const fs::path disks = home / "app" / "disks";

    // Kept once its file has its name: a write cut short leaves only a temporary file, which the
    // next start clears away.
    const auto kept = [&] {
        std::error_code error;
        for (fs::directory_iterator entry(incoming, error), end; !error && entry != end; entry.increment(error)) {
            if (entry->path().extension() == ".incoming") {
                return true;
            }
        }
        return false;
    };
    auto killed = Start({QString::fromStdString(file.string())});
    ASSERT_TRUE(WaitUntil(kept, 60s)) << "kept";
    ::kill(pid_t(killed->processId()), SIGKILL);
    killed->waitForFinished(5000);
    ASSERT_TRUE(fs::is_empty(disks)) << "killed before the check ended";
    fs::remove(file);

    auto program = Start();
    const xcb_window_t window = WaitForWindow();
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(WaitUntil([&] { return !fs::is_empty(disks) && fs::is_empty(incoming); }, 60s))
        << "received at the next start";
    display->Close(window);
    EXPECT_EQ(Finish(*program), 0);
    Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                         HomeEnvironment{home.string(), folder.Path(), folder.Path()}));
    // A chain this long waits for its check at start.
    ASSERT_EQ(library.Waiting().size(), 1u);
    const CheckedDisk atRest = Library::CheckAtRest(library.Waiting().front());
    ASSERT_NE(atRest.Received, nullptr);
    EXPECT_EQ(atRest.Received->Id(), diskId);
}

TEST_F(ProgramRunTest, TwoStartsAtTheSameMomentLeaveOneProgramRunning) {
    auto one = Start();
    auto two = Start();
    ASSERT_NE(WaitForWindow(), 0u);
    // The one that handed off ends; the other keeps its window.
    ASSERT_TRUE(WaitUntil([&] { return Ended(*one) || Ended(*two); }));
    QProcess& ended = Ended(*one) ? *one : *two;
    QProcess& running = Ended(*one) ? *two : *one;
    EXPECT_EQ(Finish(ended), 0);
    std::this_thread::sleep_for(300ms);
    const auto windows = display->WindowsTitled(Title);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_FALSE(Ended(running));
    display->Close(windows.front());
    EXPECT_EQ(Finish(running), 0);
}

TEST_F(ProgramRunTest, AnXServerThatDoesNotAnswerEndsWithTheErrorAndCodeOne) {
    QProcessEnvironment unreachable;
    unreachable.insert("DISPLAY", ":9999");
    auto program = Start({}, unreachable);
    EXPECT_EQ(Finish(*program), 1);
    EXPECT_EQ(program->readAllStandardError().trimmed(), "Tessarine: std::runtime_error: The window could not be made.");
}

// Processes whose environment holds the variable with exactly this value: whatever a process started
// with it in its environment started in turn, unless it cleaned its environment on purpose.
std::vector<std::string> ProcessesMarked(const std::string& variable) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream environ(entry.path() / "environ", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
        if (text.find(std::string(1, '\0') + variable + '\0') == std::string::npos &&
            text.compare(0, variable.size() + 1, variable + '\0') != 0) {
            continue;
        }
        std::ifstream commandLine(entry.path() / "cmdline", std::ios::binary);
        std::string command((std::istreambuf_iterator<char>(commandLine)), std::istreambuf_iterator<char>());
        std::replace(command.begin(), command.end(), '\0', ' ');
        found.push_back(name + ": " + command);
    }
    return found;
}

TEST_F(ProgramRunTest, RunShOnAnXServerWithoutASessionBusLeavesNothingBehind) {
    TemporaryFolder runtime; // holds no bus
    const std::string mark = "TESSARINE_RUN_MARK=" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DBUS_SESSION_BUS_ADDRESS");
    environment.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.Path().string()));
    environment.insert("TESSARINE_HOME", QString::fromStdString(home.string()));
    environment.insert("TESSARINE_RUN_BUILT", "1");
    environment.insert("TESSARINE_RUN_MARK", QString::fromStdString(mark.substr(mark.find('=') + 1)));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start("bash", {TESSARINE_RUN_SCRIPT});
    ASSERT_TRUE(run.waitForStarted(5000));

    std::vector<xcb_window_t> windows;
    ASSERT_TRUE(WaitUntil([&] { return !(windows = display->WindowsTitled(Title)).empty() || Ended(run); }, 60s));
    ASSERT_FALSE(windows.empty()) << "the program did not show its window";
    display->Close(windows.front());
    EXPECT_TRUE(run.waitForFinished(30000));
    EXPECT_EQ(run.exitCode(), 0);

    std::vector<std::string> left;
    EXPECT_TRUE(WaitUntil([&] { return (left = ProcessesMarked(mark)).empty(); }, 10s))
        << "still running: " << testing::PrintToString(left);
    for (const std::string& process : left) {
        ::kill(std::stoi(process), SIGKILL);
    }
}

} // namespace
