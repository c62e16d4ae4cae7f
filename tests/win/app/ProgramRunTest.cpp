// The program itself, started as a process on the test session's X server with a profile home of its
// own: it shows its window, hands off to a running instance, survives a crash of an earlier run and
// ends with code 0 when its window is closed.
#include "app/library/Library.h"
#include "app/library/LibraryTestSupport.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"
#include "win/app/Terminal.h"
#include "tests/support/LongChain.h"
#include "tests/support/ProcessStatus.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include <xcb/xcb.h>

using Tessarine::Win::App::Testing::ReadText;
using Tessarine::Win::App::Testing::TemporaryFolder;
using Tessarine::Win::App::Testing::Terminal;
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

    // The mapped windows with exactly this title: children of the root, or of the frames a window
    // manager puts around them.
    std::vector<xcb_window_t> WindowsTitled(const std::string& title) {
        std::vector<xcb_window_t> found;
        FindTitled(root, title, found);
        return found;
    }

    // The titles of all mapped top-level windows that have one.
    std::vector<std::string> Titles() {
        std::vector<std::string> titles;
        for (const xcb_window_t window : Mapped(root)) {
            if (std::string title = Title(window); !title.empty()) {
                titles.push_back(std::move(title));
            }
        }
        return titles;
    }

    // Where the window lies on the screen, whatever frames it is inside.
    QRect OnScreen(xcb_window_t window) {
        const QRect local = Geometry(window);
        std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&free)> moved(
            xcb_translate_coordinates_reply(connection, xcb_translate_coordinates(connection, window, root, 0, 0),
                                            nullptr),
            &free);
        return moved ? QRect(QPoint(moved->dst_x, moved->dst_y), local.size()) : QRect();
    }

    // The frame a window manager says it drew around the window (left, top, right, bottom); none
    // without a window manager.
    QMargins FrameExtents(xcb_window_t window) {
        std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
            xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, window, Atom("_NET_FRAME_EXTENTS"), XCB_ATOM_CARDINAL, 0, 4),
                nullptr),
            &free);
        if (!reply || xcb_get_property_value_length(reply.get()) != 16) {
            return {};
        }
        const auto* edges = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
        return QMargins(int(edges[0]), int(edges[2]), int(edges[1]), int(edges[3]));
    }

    // The window that has the keyboard.
    xcb_window_t Focus() {
        std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&free)> reply(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr), &free);
        return reply ? reply->focus : xcb_window_t(XCB_NONE);
    }

    // The keyboard is with the window or one inside it (a toolkit may hand it on to a window of its
    // own inside the one the window manager gave it to).
    bool HasKeyboard(xcb_window_t window) {
        for (xcb_window_t at = Focus(); at != XCB_NONE && at != root;) {
            if (at == window) {
                return true;
            }
            std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
                xcb_query_tree_reply(connection, xcb_query_tree(connection, at), nullptr), &free);
            at = tree ? tree->parent : xcb_window_t(XCB_NONE);
        }
        return false;
    }

    QRect Geometry(xcb_window_t window) {
        std::unique_ptr<xcb_get_geometry_reply_t, decltype(&free)> reply(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr), &free);
        return reply ? QRect(reply->x, reply->y, reply->width, reply->height) : QRect();
    }

    // A window manager has claimed the screen: it holds the selection of the screen's manager.
    bool HasWindowManager() {
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> reply(
            xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, Atom("WM_S0")), nullptr),
            &free);
        return reply && reply->owner != XCB_NONE;
    }

    // Asks the window manager, as a pager or a title bar's button does, to take the window out of
    // its maximised state.
    void Unmaximize(xcb_window_t window) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = Atom("_NET_WM_STATE");
        event.data.data32[0] = 0; // remove
        event.data.data32[1] = Atom("_NET_WM_STATE_MAXIMIZED_VERT");
        event.data.data32[2] = Atom("_NET_WM_STATE_MAXIMIZED_HORZ");
        event.data.data32[3] = 1; // from an application
        xcb_send_event(connection, false, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        xcb_flush(connection);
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
    // The viewable children of the window.
    std::vector<xcb_window_t> Mapped(xcb_window_t parent) {
        std::vector<xcb_window_t> found;
        std::unique_ptr<xcb_query_tree_reply_t, decltype(&free)> tree(
            xcb_query_tree_reply(connection, xcb_query_tree(connection, parent), nullptr), &free);
        if (!tree) {
            return found;
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&free)> attributes(
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]),
                                                nullptr),
                &free);
            if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                found.push_back(children[i]);
            }
        }
        return found;
    }

    void FindTitled(xcb_window_t parent, const std::string& title, std::vector<xcb_window_t>& found) {
        for (const xcb_window_t child : Mapped(parent)) {
            if (Title(child) == title) {
                found.push_back(child);
            } else if (parent == root) {
                FindTitled(child, title, found);
            }
        }
    }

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

// A private X server of the given size, with a window manager on it or none: nothing places the
// program's first window on such a screen but the program, or the manager as the program asks.
class SmallScreen {
public:
    SmallScreen(const QString& size, bool windowManager) {
        server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                              QStringLiteral("0"), size + QStringLiteral("x24"),
                                              QStringLiteral("+extension"), QStringLiteral("GLX"),
                                              QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!server.waitForStarted(5000)) {
            return;
        }
        // The server writes its display's number once it takes connections.
        if (!WaitUntil([&] {
                server.waitForReadyRead(10);
                return server.canReadLine();
            })) {
            return;
        }
        Name = QStringLiteral(":") + QString::fromLatin1(server.readLine()).trimmed();
        if (windowManager) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DISPLAY"), Name);
            manager.setProcessEnvironment(environment);
            manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            manager.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            if (!manager.waitForStarted(5000)) {
                Name.clear();
                return;
            }
            // The manager is running once it has claimed the screen.
            Display display(Name.toLatin1().constData());
            if (!WaitUntil([&] { return display.HasWindowManager(); })) {
                Name.clear();
            }
        }
    }
    ~SmallScreen() {
        for (QProcess* process : {&manager, &server}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                process->waitForFinished(10000);
            }
        }
    }

    // Empty when the server or its manager did not start.
    QString Name;

private:
    QProcess server;
    QProcess manager;
};

// The whole window, title bar and borders included, lies on the screen, with a window manager that
// frames it and without one, at the usual scale and at twice it; the usual size where it fits.
TEST_F(ProgramRunTest, TheFirstWindowLiesWhollyOnASmallScreen) {
    struct Case {
        const char* rule;
        const char* size;
        bool windowManager;
        const char* scale;
        QSize usual;
    };
    const Case cases[] = {
        {"no manager, the usual size fits", "1280x800", false, "1", QSize(1240, 800)},
        {"no manager, twice the scale", "1280x800", false, "2", QSize()},
        {"no manager, a low screen at twice the scale", "1024x600", false, "2", QSize()},
        {"a manager's frame: the title bar on the screen", "1280x800", true, "1", QSize()},
        {"a manager's frame on a low screen", "1024x600", true, "1", QSize()},
        {"a manager's frame at twice the scale", "1024x600", true, "2", QSize()},
        {"a manager's frame at a scale that rounds", "1280x800", true, "1.25", QSize()},
    };
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
        GTEST_SKIP() << "needs openbox (scripts/deps.sh installs it)";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        fs::remove(home / "app" / "window");
        SmallScreen small(QString::fromLatin1(c.size), c.windowManager);
        ASSERT_FALSE(small.Name.isEmpty());
        const QStringList size = QString::fromLatin1(c.size).split(u'x');
        const QRect screenArea(0, 0, size[0].toInt(), size[1].toInt());
        Display screen(small.Name.toLatin1().constData());
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("DISPLAY"), small.Name);
        extra.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.scale));
        auto program = Start({}, extra);
        std::vector<xcb_window_t> windows;
        ASSERT_TRUE(WaitUntil([&] { return !(windows = screen.WindowsTitled(Title)).empty(); }))
            << program->readAllStandardError().toStdString();
        // A manager tells its frame as it frames the window, and the window may settle after that.
        QRect outer;
        QRect inside;
        const bool settled = WaitUntil(
            [&] {
                const QMargins frame = screen.FrameExtents(windows.front());
                inside = screen.OnScreen(windows.front());
                outer = inside.marginsAdded(frame);
                return (!c.windowManager || !frame.isNull()) && screenArea.contains(outer);
            },
            5s);
        EXPECT_TRUE(settled) << "frame " << outer.x() << ", " << outer.y() << ", " << outer.width() << " x "
                             << outer.height() << " on " << c.size;
        if (c.usual.isValid()) {
            EXPECT_EQ(inside.size(), c.usual);
        }
        screen.Close(windows.front());
        EXPECT_EQ(Finish(*program), 0);
    }
}

// A placement saved on a larger screen, or at a larger scale, is restored on a small screen as the
// first placement is made: no larger than fits, then moved onto it, so that the whole frame with its
// title bar and buttons lies on the screen. One that fits stays exactly where the user left it, and
// a maximised window comes back from its maximised state onto the screen too.
TEST_F(ProgramRunTest, ARestoredWindowLiesWhollyOnASmallScreen) {
    struct Case {
        const char* rule;
        const char* size;
        bool windowManager;
        const char* scale;
        const char* placement;
        QRect exactly; // device pixels; empty: anywhere it lies wholly on the screen
    };
    const Case cases[] = {
        {"1800 x 1000 from a larger screen, no manager", "1280x800", false, "1", "100 100 1900 1100 normal", {}},
        {"1800 x 1000 from a larger screen, framed", "1280x800", true, "1", "100 100 1900 1100 normal", {}},
        {"900 x 500 at twice the scale", "1280x800", false, "2", "50 50 950 550 normal", {}},
        {"900 x 500 at twice the scale, framed", "1280x800", true, "2", "50 50 950 550 normal", {}},
        {"partly below the screen at a scale that rounds, framed", "1280x800", true, "1.25", "100 137 900 637 normal",
         {}},
        {"one that fits stays where it was", "1280x800", true, "1", "200 100 1100 700 normal",
         QRect(200, 100, 900, 600)},
        {"one that fits at 1.25 stays where it was", "1280x800", true, "1.25", "100 100 900 600 normal",
         QRect(125, 125, 1000, 625)},
        {"maximised, from a larger screen", "1280x800", true, "1", "100 100 1900 1100 maximized", {}},
    };
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
        GTEST_SKIP() << "needs openbox (scripts/deps.sh installs it)";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        WriteText(home / "app" / "window", c.placement);
        SmallScreen small(QString::fromLatin1(c.size), c.windowManager);
        ASSERT_FALSE(small.Name.isEmpty());
        const QStringList size = QString::fromLatin1(c.size).split(u'x');
        const QRect screenArea(0, 0, size[0].toInt(), size[1].toInt());
        Display screen(small.Name.toLatin1().constData());
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("DISPLAY"), small.Name);
        extra.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.scale));
        auto program = Start({}, extra);
        std::vector<xcb_window_t> windows;
        ASSERT_TRUE(WaitUntil([&] { return !(windows = screen.WindowsTitled(Title)).empty(); }))
            << program->readAllStandardError().toStdString();
        const xcb_window_t window = windows.front();
        QRect outer;
        QRect inside;
        const auto onTheScreen = [&] {
            const QMargins frame = screen.FrameExtents(window);
            inside = screen.OnScreen(window);
            outer = inside.marginsAdded(frame);
            return (!c.windowManager || !frame.isNull()) && screenArea.contains(outer);
        };
        const auto where = [&] {
            return "frame " + std::to_string(outer.x()) + ", " + std::to_string(outer.y()) + ", " +
                   std::to_string(outer.width()) + " x " + std::to_string(outer.height()) + " on " + c.size;
        };
        EXPECT_TRUE(WaitUntil(onTheScreen, 5s)) << where();
        if (!c.exactly.isEmpty()) {
            EXPECT_EQ(inside, c.exactly);
        }
        if (std::string(c.placement).ends_with("maximized")) {
            // Restored by the user, it comes back to its own rectangle, which lies on the screen.
            const QRect maximised = inside;
            screen.Unmaximize(window);
            EXPECT_TRUE(WaitUntil([&] { return onTheScreen() && inside != maximised; }, 5s)) << where();
        }
        screen.Close(window);
        EXPECT_EQ(Finish(*program), 0);
        if (!c.exactly.isEmpty()) {
            EXPECT_EQ(ReadText(home / "app" / "window"), c.placement) << "kept as it was";
        }
    }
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

// Files named on a command line that cannot be received: the window says which, in one alert, and so
// does the terminal the command was typed in. A second start hands its files over whether they are
// there or not, and the running program tells of them as of its own.
class FilesNamedTest : public ProgramRunTest {
protected:
    void SetUp() override {
        ProgramRunTest::SetUp();
        WriteText(folder / "notes.txt", "Not a disk at all.\n");
    }

    std::vector<std::string> Environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSARINE_HOME", QString::fromStdString(home.string()));
        environment.insert("TESSARINE_RUN_BUILT", "1");
        std::vector<std::string> variables;
        for (const QString& variable : environment.toStringList()) {
            variables.push_back(variable.toStdString());
        }
        return variables;
    }

    const std::string missing = "Tessarine: Could not receive missing.vimble: there is no such file.";
    const std::string notADisk = "Tessarine: notes.txt: That is not a Tessarine disk. This is not a disk file.";
};

TEST_F(FilesNamedTest, RunShWithFilesThatCannotBeReceivedNamesThem) {
    Terminal run({TESSARINE_RUN_SCRIPT, "missing.vimble", "notes.txt"}, Environment(), folder.Path().string());
    EXPECT_TRUE(run.Expect(missing + "\n" + notADisk + "\n")) << run.Shown();
    const xcb_window_t window = WaitForWindow();
    ASSERT_NE(window, 0u) << run.Shown();
    display->Close(window);
    EXPECT_EQ(run.Exit(), 0);
}

TEST_F(FilesNamedTest, ASecondStartHandsOverFilesThatCannotBeReceivedAndTheRunningProgramNamesThem) {
    Terminal first({TESSARINE_PROGRAM}, Environment(), folder.Path().string());
    const xcb_window_t window = WaitForWindow();
    ASSERT_NE(window, 0u) << first.Shown();
    auto second = Start({QString::fromStdString((folder / "missing.vimble").string()),
                         QString::fromStdString((folder / "notes.txt").string())});
    EXPECT_EQ(Finish(*second), 0);
    EXPECT_TRUE(first.Expect(missing + "\n" + notADisk + "\n")) << first.Shown();
    display->Close(window);
    EXPECT_EQ(first.Exit(), 0);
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


// A start with many long disks in the case, none of them in the record of checked files: their
// checks, and the checks each divides into stretches of hops, share the program's one pool of
// workers, so no more threads run while they are checked than once they are all in the case.
TEST_F(ProgramRunTest, LongDisksAtStartAreCheckedOnOnePoolOfThreads) {
    using namespace Tessarine::Win::App;
    namespace Chains = Tessarine::Testing;
    using Tessarine::Disk;
    constexpr size_t LongDisks = 8;
    std::vector<std::string> ids(LongDisks);
    {
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{home.string(), folder.Path(), folder.Path()}));
        library.NewDisk();
        // Each a disk of its own, under a name other than its file id until it is in the case.
        std::vector<std::jthread> makers;
        for (size_t i = 0; i < LongDisks; ++i) {
            makers.emplace_back([&, i] {
                const Disk disk = Chains::HandedOn(
                    Disk::Create(library.Key(), {}, 1'700'000'000 + int64_t(i)), 5 * Library::LongChainHops,
                    Chains::Alternating(library.Key(), Testing::SomeKey(43)));
                ids[i] = Library::IdHex(disk);
                Testing::WriteBytes(library.DisksDir() / ("long-" + std::to_string(i) + ".vimble"),
                                    Library::AtRest(disk));
            });
        }
    }
    const fs::path disks = home / "app" / "disks";
    const auto allIn = [&] {
        return std::all_of(ids.begin(), ids.end(),
                           [&](const std::string& id) { return fs::exists(disks / (id + ".vimble")); });
    };
    auto program = Start();
    const auto pid = pid_t(program->processId());
    long most = 0;
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (!allIn() && std::chrono::steady_clock::now() < end) {
        most = std::max(most, Tessarine::Testing::ThreadsOf(pid));
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(allIn()) << "every long disk came into the case";
    const long settled = Tessarine::Testing::ThreadsOf(pid);
    // A thread or two of the start's own may have come and gone meanwhile.
    EXPECT_LE(most, settled + 3) << "the most threads at once while checking, against " << settled
                                 << " once every disk is in";
    display->Close(WaitForWindow());
    EXPECT_EQ(Finish(*program), 0);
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

// The export folders a drag's file is offered from, left in the folder, and those mounted there.
std::vector<std::string> ExportsIn(const fs::path& temporary) {
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(temporary, error)) {
        if (entry.path().filename().string().starts_with("Tessarine-")) {
            found.push_back(entry.path().filename().string());
        }
    }
    std::ifstream mounts("/proc/self/mountinfo");
    for (std::string line; std::getline(mounts, line);) {
        if (line.find(temporary.string() + "/Tessarine-") != std::string::npos) {
            found.push_back("mounted: " + line);
        }
    }
    return found;
}

// The program ended while a card is being dragged out: told to end (SIGTERM) it ends as when its
// window is closed, code 0, with nothing of the drag left; killed, it cannot, and the next start
// clears away what the drag left, a mount nobody serves among it. The disk stays in the outbox.
TEST_F(ProgramRunTest, AProgramEndedDuringADragLeavesNoExportBehindForLong) {
    std::string sent;
    {
        using namespace Tessarine::Win::App;
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{home.string(), folder.Path(), folder.Path()}),
                        Testing::QuickStamp);
        const std::string id = Library::IdHex(*library.NewDisk());
        library.SendPrepareAsync(id, Testing::SomeKey(9).Public(), true, {}, {}).get();
        sent = library.SendFinish(id).Id;
    }
    const fs::path temporary = folder / "tmp";
    fs::create_directory(temporary);
    QProcessEnvironment extra;
    extra.insert("TMPDIR", QString::fromStdString(temporary.string()));
    // The first card's picture, in the window where it first opens.
    const QPoint card(80 + 1240 - 134 + 24 + 38, 60 + 46 + 44 + 64 + 6 + 38);
    const auto xdotool = [](const QStringList& arguments) { QProcess::execute("xdotool", arguments); };
    struct Case {
        const char* rule;
        int signal;
        int exitCode; // -1: ended by the signal
    };
    const Case cases[] = {
        {"told to end", SIGTERM, 0},
        {"killed", SIGKILL, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        auto program = Start({}, extra);
        ASSERT_NE(WaitForWindow(), 0u);
        std::this_thread::sleep_for(1500ms);
        // Pressed on the card and pulled away: the drag holds its file out until the button is let go.
        xdotool({"mousemove", QString::number(card.x()), QString::number(card.y()), "sleep", "0.3", "mousedown", "1",
                 "sleep", "0.3", "mousemove", QString::number(card.x() - 30), QString::number(card.y() + 20), "sleep",
                 "0.3", "mousemove", "500", "500"});
        EXPECT_TRUE(WaitUntil([&] { return !ExportsIn(temporary).empty(); })) << "the drag offers its file";
        ::kill(pid_t(program->processId()), c.signal);
        if (c.exitCode >= 0) {
            EXPECT_EQ(Finish(*program), c.exitCode);
            EXPECT_EQ(ExportsIn(temporary), std::vector<std::string>{}) << "nothing of the drag is left";
        } else {
            EXPECT_TRUE(program->waitForFinished(20000));
            EXPECT_EQ(program->exitStatus(), QProcess::CrashExit);
        }
        xdotool({"mouseup", "1"});
        ASSERT_TRUE(WaitUntil([&] { return display->WindowsTitled(Title).empty(); }));
        EXPECT_TRUE(fs::exists(home / "app" / "outgoing" / (sent + ".kept"))) << "the disk stays in the outbox";

        // The next start clears away whatever is left.
        auto next = Start({}, extra);
        const xcb_window_t window = WaitForWindow();
        ASSERT_NE(window, 0u);
        EXPECT_EQ(ExportsIn(temporary), std::vector<std::string>{});
        display->Close(window);
        EXPECT_EQ(Finish(*next), 0);
    }
}

// Told to end by a signal over unsaved label work, the program asks first. Once the user has
// answered Cancel and drawn again, the next signal of any kind, or a window manager's close, is a
// first one again and asks again; only a signal while the question stands ends the program at once.
// Real pointer and keys on the X server, real signals to the real program.
TEST_F(ProgramRunTest, ASignalAfterTheCloseQuestionWasAnsweredAsksAgain) {
    // Where things lie in the window as it first opens, in its own pixels.
    const QPoint labelButton(861, 150);
    const QPoint editorSave(958, 608);
    const QPoint questionYes(802, 412);
    const QPoint questionCancel(686, 412);
    const QPoint intoTheCase(620, 340);
    const QPoint readmeBox(1000, 500);
    const int strokeFrom = 320;
    const int strokeTo = 570;
    constexpr int WindowManagerClose = 0;
    struct Case {
        const char* rule;
        // Each raises the question, which is answered Cancel before a stroke more is drawn.
        std::vector<int> turnedDown;
        int last;
        // 0: the last question is answered Yes; otherwise this signal comes while it stands.
        int whileAsked;
    };
    const Case cases[] = {
        {"a termination after Cancel asks again", {SIGTERM}, SIGTERM, 0},
        {"an interrupt, a window manager's close, then a hang-up", {SIGINT, WindowManagerClose}, SIGHUP, 0},
        {"a second signal while the question stands ends the program", {SIGTERM}, SIGHUP, SIGINT},
    };
    const auto xdotool = [](const QStringList& arguments) { QProcess::execute("xdotool", arguments); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        fs::remove_all(home / "app" / "disks");
        auto program = Start();
        const xcb_window_t window = WaitForWindow();
        ASSERT_NE(window, 0u);
        const QPoint origin = display->OnScreen(window).topLeft();
        const auto at = [&](QPoint inWindow) { return origin + inWindow; };
        const auto move = [&](QPoint inWindow) {
            const QPoint screen = at(inWindow);
            return QStringList{"mousemove", QString::number(screen.x()), QString::number(screen.y())};
        };
        const auto click = [&](QPoint inWindow) { xdotool(move(inWindow) + QStringList{"click", "1"}); };
        const auto colourAt = [&](QPoint inWindow) {
            return QGuiApplication::primaryScreen()->grabWindow(window).toImage().pixelColor(inWindow);
        };
        const auto accent = [&](QPoint inWindow) {
            const QColor seen = colourAt(inWindow);
            return seen.red() < 60 && seen.green() > 80 && seen.green() < 140 && seen.blue() > 180;
        };
        const auto editorShows = [&] { return accent(editorSave) && !accent(questionYes); };
        const auto asked = [&] { return accent(questionYes) && !accent(editorSave); };
        int strokes = 0;
        const auto draw = [&] {
            const int y = 340 + 40 * (strokes++ % 3);
            xdotool(move({strokeFrom, y}) + QStringList{"mousedown", "1"} + move({strokeFrom + 60, y}) +
                    move({strokeTo, y}) + QStringList{"mouseup", "1"});
            return WaitUntil([&] { return colourAt({(strokeFrom + strokeTo) / 2, y}).lightness() < 80; }, 60s);
        };

        // A new disk in hand, and its label editor.
        click(intoTheCase);
        xdotool({"key", "ctrl+n"});
        ASSERT_TRUE(WaitUntil([&] { return colourAt(readmeBox).lightness() > 245; }, 60s)) << "the disk is in hand";
        click(labelButton);
        ASSERT_TRUE(WaitUntil(editorShows, 60s)) << "the label editor shows";
        ASSERT_TRUE(draw()) << "the stroke shows";
        for (const int closer : c.turnedDown) {
            if (closer == WindowManagerClose) {
                display->Close(window);
            } else {
                ::kill(pid_t(program->processId()), closer);
            }
            ASSERT_TRUE(WaitUntil([&] { return asked() || Ended(*program); }, 60s)) << "asked before closing";
            ASSERT_FALSE(Ended(*program));
            click(questionCancel);
            ASSERT_TRUE(WaitUntil(editorShows, 60s)) << "Cancel goes back to the editor";
            ASSERT_TRUE(draw());
        }
        ::kill(pid_t(program->processId()), c.last);
        EXPECT_TRUE(WaitUntil([&] { return asked() || Ended(*program); }, 60s));
        ASSERT_FALSE(Ended(*program)) << "ended with nothing asked, and the last stroke lost";
        EXPECT_TRUE(asked());
        if (c.whileAsked != 0) {
            ::kill(pid_t(program->processId()), c.whileAsked);
            EXPECT_TRUE(program->waitForFinished(20000));
            EXPECT_EQ(program->exitStatus(), QProcess::CrashExit) << "ended at once, as the signal alone ends it";
            continue;
        }
        click(questionYes);
        EXPECT_EQ(Finish(*program), 0);
        // What was drawn is on the disk's label: dark ink the blank label has none of.
        using namespace Tessarine::Win::App;
        const Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                                   HomeEnvironment{home.string(), folder.Path(), folder.Path()}));
        ASSERT_EQ(library.Disks().size(), 1u);
        const auto pixels = library.Disks().front()->Label().Pixels();
        size_t inked = 0;
        for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
            inked += pixels[i] < 80 && pixels[i + 1] < 80 && pixels[i + 2] < 80;
        }
        EXPECT_GT(inked, 0u) << "the label was saved with its strokes";
    }
}

TEST_F(ProgramRunTest, AnXServerThatDoesNotAnswerEndsWithTheErrorAndCodeOne) {
    QProcessEnvironment unreachable;
    unreachable.insert("DISPLAY", ":9999");
    auto program = Start({}, unreachable);
    EXPECT_EQ(Finish(*program), 1);
    EXPECT_EQ(program->readAllStandardError().trimmed(), "Tessarine: The window could not be made.");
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

// scripts/run.sh as a newcomer meets it: an X server but no session bus and no keyring, a home of
// the user's own, and a real terminal to answer on.
class RunOnABareXServerTest : public ProgramRunTest {
protected:
    void SetUp() override {
        ProgramRunTest::SetUp();
        fs::create_directories(user / "home");
        fs::create_directories(user / "tmp");
    }

    void TearDown() override {
        std::vector<std::string> left;
        EXPECT_TRUE(WaitUntil([&] { return (left = ProcessesMarked(mark)).empty(); }, 10s))
            << "still running: " << testing::PrintToString(left);
        for (const std::string& process : left) {
            ::kill(std::stoi(process), SIGKILL);
        }
    }

    std::unique_ptr<Terminal> RunSh(const QProcessEnvironment& extra = {}) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL", "XDG_RUNTIME_DIR",
                                 "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TESSARINE_HOME"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert("HOME", QString::fromStdString((user / "home").string()));
        environment.insert("TMPDIR", QString::fromStdString((user / "tmp").string()));
        environment.insert("TESSARINE_RUN_BUILT", "1");
        environment.insert("TESSARINE_RUN_MARK", QString::fromStdString(mark.substr(mark.find('=') + 1)));
        for (const QString& name : extra.keys()) {
            environment.insert(name, extra.value(name));
        }
        std::vector<std::string> variables;
        for (const QString& variable : environment.toStringList()) {
            variables.push_back(variable.toStdString());
        }
        return std::make_unique<Terminal>(std::vector<std::string>{TESSARINE_RUN_SCRIPT}, variables);
    }

    // The program's window once a run shows it; 0 when the run ends first or nothing shows.
    xcb_window_t WaitForTheProgram(Terminal& run) {
        std::vector<xcb_window_t> windows;
        WaitUntil([&] { return !(windows = display->WindowsTitled("Tessarine")).empty() || run.Exit(0ms); },
                  60s);
        return windows.empty() ? 0 : windows.front();
    }

    // What the services of the running run have said so far.
    std::string ServicesLog() {
        for (const auto& entry : fs::directory_iterator(user / "tmp")) {
            if (entry.path().filename().string().starts_with("tessarine-run.")) {
                return ReadText(entry.path() / "services.log");
            }
        }
        return {};
    }

    // A login keyring in the user's home, locked with this password, as a desktop or an earlier run
    // leaves it; made by the keyring itself, on a bus of its own.
    void MakeKeyring(const std::string& password) {
        const fs::path runtime = user / "keyring-runtime";
        fs::create_directories(runtime);
        // The keyring runs in the foreground and is ended here once its file is written: one ended
        // only by its bus going away may stay when the bus goes before it has taken its name there.
        const std::string command =
            "env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL -u XDG_DATA_HOME HOME='" +
            (user / "home").string() + "' XDG_RUNTIME_DIR='" + runtime.string() + "' " + mark +
            " dbus-run-session -- sh -c 'printf %s \"$0\" | gnome-keyring-daemon --foreground --unlock "
            "--components=secrets & daemon=$!; keyring=\"$HOME/.local/share/keyrings/login.keyring\"; "
            "for i in $(seq 200); do [ -f \"$keyring\" ] && break; sleep 0.05; done; kill $daemon; wait "
            "$daemon; "
            "[ -f \"$keyring\" ]' '" +
            password + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        fs::remove_all(runtime);
    }

    TemporaryFolder user;
    const std::string mark =
        "TESSARINE_RUN_MARK=" + std::to_string(::getpid()) + "-" + std::to_string(std::rand());
};

constexpr const char* Choose = "Tessarine keeps your secret key in a keyring. Choose a password for it: ";
constexpr const char* Again = "Type the same password again: ";
constexpr const char* Unlock = "Password of your keyring: ";

TEST_F(RunOnABareXServerTest, TheFirstStartAsksForTheNewPasswordTwiceAndTheTerminalShowsOnlyItsQuestions) {
    const std::string chosen = " a pass\\word ";
    auto run = RunSh();
    ASSERT_TRUE(run->Expect(Choose)) << run->Shown();
    run->Type("first thought");
    ASSERT_TRUE(run->Expect(Again)) << run->Shown();
    run->Type("second thought");
    ASSERT_TRUE(run->Expect(std::string("The two passwords differ. Choose one again.\n") + Choose))
        << run->Shown();
    run->Type("");
    ASSERT_TRUE(run->Expect(std::string("The keyring needs a password.\n") + Choose)) << run->Shown();
    run->Type(chosen);
    ASSERT_TRUE(run->Expect(Again)) << run->Shown();
    run->Type(chosen);

    const xcb_window_t window = WaitForTheProgram(*run);
    ASSERT_NE(window, 0u) << run->Shown();
    const std::string log = ServicesLog();
    EXPECT_NE(log, "") << "the bus and the services it started said nothing";
    display->Close(window);
    EXPECT_EQ(run->Exit(), 0);

    // Nothing but the questions, each answered on a line of its own, and no password echoed.
    EXPECT_EQ(run->Shown(), std::string(Choose) + "\n" + Again +
                                "\nThe two passwords differ. Choose one again.\n" + Choose +
                                "\nThe keyring needs a password.\n" + Choose + "\n" + Again + "\n");
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            EXPECT_EQ(run->Shown().find(line), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(fs::is_empty(user / "tmp")) << "the run's folder is removed after a run that went well";
    EXPECT_TRUE(fs::exists(user / "home" / ".local" / "share" / "keyrings" / "login.keyring"));

    // The keyring took the password exactly as typed: the next start opens it with it.
    run = RunSh();
    ASSERT_TRUE(run->Expect(Unlock)) << run->Shown();
    run->Type(chosen);
    const xcb_window_t next = WaitForTheProgram(*run);
    ASSERT_NE(next, 0u) << run->Shown();
    display->Close(next);
    EXPECT_EQ(run->Exit(), 0);
    EXPECT_EQ(run->Shown(), std::string(Unlock) + "\n");
}

TEST_F(RunOnABareXServerTest, AWrongPasswordIsAskedAgainAndNeverReachesTheKeyring) {
    MakeKeyring("the right one");

    auto run = RunSh();
    ASSERT_TRUE(run->Expect(Unlock)) << run->Shown();
    run->Type("the rihgt one");
    ASSERT_TRUE(run->Expect(std::string("That is not the keyring's password. Try again.\n") + Unlock))
        << run->Shown();
    // The keyring, told a wrong password, would put up a pop-up of its own in a moment and take
    // what is typed there as the old password and the wrong one as the new.
    EXPECT_FALSE(WaitUntil([&] { return !display->Titles().empty(); }, 2s))
        << testing::PrintToString(display->Titles());
    run->Type("the right one");
    const xcb_window_t window = WaitForTheProgram(*run);
    ASSERT_NE(window, 0u) << run->Shown();
    EXPECT_EQ(display->Titles(), std::vector<std::string>{"Tessarine"});
    display->Close(window);
    EXPECT_EQ(run->Exit(), 0) << "the program read its key from the keyring";

    // Three wrong passwords: the program is not started, and the run leaves nothing behind.
    run = RunSh();
    for (const char* wrong : {"one", "two", "three"}) {
        ASSERT_TRUE(run->Expect(Unlock)) << run->Shown();
        run->Type(wrong);
    }
    EXPECT_EQ(run->Exit(), 1);
    EXPECT_EQ(run->Shown(),
              std::string(Unlock) + "\nThat is not the keyring's password. Try again.\n" + Unlock +
                  "\nThat is not the keyring's password. Try again.\n" + Unlock +
                  "\nThat is not the keyring's password either. Tessarine was not started; the keyring "
                  "is as it was.\n");
    EXPECT_TRUE(display->WindowsTitled("Tessarine").empty());
    EXPECT_TRUE(fs::is_empty(user / "tmp"));

    // None of the wrong ones became the keyring's password: the right one still opens it at once.
    run = RunSh();
    ASSERT_TRUE(run->Expect(Unlock)) << run->Shown();
    run->Type("the right one");
    const xcb_window_t next = WaitForTheProgram(*run);
    ASSERT_NE(next, 0u) << run->Shown();
    display->Close(next);
    EXPECT_EQ(run->Exit(), 0);
    EXPECT_EQ(run->Shown(), std::string(Unlock) + "\n");
}

// The file chooser of a run of scripts/run.sh on an X server without a desktop (the desktop portal's,
// which the run's own bus starts) and Qt's own where no portal answers (a bus without one), on a
// small screen, with a window manager and without: each time it opens, the first, the second and
// the third, it lies wholly on the screen and has the keyboard, Escape closes it, and the window's
// keys open the next one. Clicked into first, as a user does, the window holds the keyboard when the
// chooser shows.
TEST_F(RunOnABareXServerTest, EveryFileChooserLiesOnTheScreenTakesTheKeysAndClosesWithEscape) {
    struct Case {
        const char* rule;
        bool runSh; // else the program itself on the test session's bus, which has no portal
        bool windowManager;
        const char* size;
        const char* scale;
        const char* title;
    };
    const Case cases[] = {
        {"the portal's chooser, no manager", true, false, "1280x800", "1", "Open Files"},
        {"the portal's chooser under a manager", true, true, "1280x800", "1", "Open Files"},
        {"Qt's own at twice the scale, no manager", false, false, "1024x600", "2", "Open"},
        {"Qt's own at twice the scale under a manager", false, true, "1024x600", "2", "Open"},
    };
    if (QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty() ||
        QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty() ||
        !fs::exists("/usr/libexec/xdg-desktop-portal-gtk")) {
        GTEST_SKIP() << "needs openbox, xdotool and the desktop portal (scripts/deps.sh installs them)";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        fs::remove(home / "app" / "window");
        SmallScreen small(QString::fromLatin1(c.size), c.windowManager);
        ASSERT_FALSE(small.Name.isEmpty());
        const QStringList size = QString::fromLatin1(c.size).split(u'x');
        const QRect screenArea(0, 0, size[0].toInt(), size[1].toInt());
        Display screen(small.Name.toLatin1().constData());
        QProcessEnvironment extra;
        extra.insert(QStringLiteral("DISPLAY"), small.Name);
        extra.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::fromLatin1(c.scale));
        extra.insert(QStringLiteral("TESSARINE_HOME"), QString::fromStdString(home.string()));
        std::unique_ptr<Terminal> run;
        std::unique_ptr<QProcess> program;
        if (c.runSh) {
            run = RunSh(extra);
        } else {
            program = Start({}, extra);
        }
        const auto ended = [&] { return run ? run->Exit(0ms).has_value() : Ended(*program); };
        std::vector<xcb_window_t> windows;
        ASSERT_TRUE(WaitUntil([&] { return !(windows = screen.WindowsTitled(Title)).empty() || ended(); }, 60s));
        ASSERT_FALSE(windows.empty()) << (run ? run->Shown() : std::string());
        const xcb_window_t window = windows.front();
        if (c.runSh) {
            // The run's bus starts the portal as the program first asks it something.
            ASSERT_TRUE(WaitUntil(
                [&] {
                    return ServicesLog().find("Successfully activated service 'org.freedesktop.portal.Desktop'") !=
                           std::string::npos;
                },
                30s))
                << ServicesLog();
        }
        const auto xdotool = [&](const QStringList& arguments) {
            QProcess tool;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DISPLAY"), small.Name);
            tool.setProcessEnvironment(environment);
            tool.start(QStringLiteral("xdotool"), arguments);
            EXPECT_TRUE(tool.waitForFinished(10000));
        };
        for (int time = 1; time <= 3; ++time) {
            SCOPED_TRACE("chooser " + std::to_string(time));
            // A click on the bare desk in the window's bottom left corner, then the keys for Receive.
            const QRect inside = screen.OnScreen(window);
            xdotool({"mousemove", QString::number(inside.left() + 20), QString::number(inside.bottom() - 20), "click",
                     "1"});
            xdotool({"key", "ctrl+o"});
            std::vector<xcb_window_t> choosers;
            ASSERT_TRUE(WaitUntil([&] { return !(choosers = screen.WindowsTitled(c.title)).empty(); }, 30s))
                << "no chooser titled " << c.title;
            const xcb_window_t chooser = choosers.front();
            QRect outer;
            const bool placed = WaitUntil(
                [&] {
                    const QMargins frame = screen.FrameExtents(chooser);
                    outer = screen.OnScreen(chooser).marginsAdded(frame);
                    return (!c.windowManager || !frame.isNull()) && screenArea.contains(outer) &&
                           screen.HasKeyboard(chooser);
                },
                10s);
            EXPECT_TRUE(placed) << "chooser " << outer.x() << ", " << outer.y() << ", " << outer.width() << " x "
                                << outer.height() << " on " << c.size << "; the keyboard with " << std::hex
                                << screen.Focus() << ", the chooser is " << chooser;
            xdotool({"key", "Escape"});
            ASSERT_TRUE(WaitUntil([&] { return screen.WindowsTitled(c.title).empty(); }, 10s))
                << "Escape closes the chooser";
        }
        screen.Close(window);
        if (run) {
            EXPECT_EQ(run->Exit(), 0) << run->Shown();
            // The run's services end with its bus, before the next run starts its own.
            EXPECT_TRUE(WaitUntil([&] { return ProcessesMarked(mark).empty(); }, 10s));
        } else {
            EXPECT_EQ(Finish(*program), 0);
        }
    }
}

} // namespace
