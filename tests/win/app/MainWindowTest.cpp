/*
 * Drives the desktop program's main window through its own event loop. Each test builds a Library
 * on a Home kept in a temporary folder with an in-memory secret store, adds a caddy scene, and
 * puts a MainWindow over both. It then posts actions, opens nested loops, draws frames or writes
 * and reads placement files. Actions and control callbacks go through Guard, Post or
 * RunFromControl, and the tests check which failures become alert sheets, which reach the error
 * box and which leave Run. Other tests cover the animation clock and frame counts, saved
 * placement, theme field colours, and the one-time file-type offer, which OfferTest isolates by
 * pointing the XDG folders into the temporary folder.
 */
#include "win/app/MainWindow.h"

#include "win/app/AlertSheet.h"

#include "app/library/AppError.h"
#include "app/library/IoError.h"
#include "app/library/Library.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"
#include "core/Crypto.h"
#include "core/TessarineException.h"
#include "win/app/Program.h"
#include "win/app/QuestionSheet.h"
#include "win/app/SheetWindowSupport.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddyModels.h"
#include "win/native/FileType.h"
#include "win/native/Menus.h"
#include "win/native/Messages.h"
#include "win/scene/Texture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <thread>

using namespace Tessarine;
using namespace Tessarine::Win::App;
using Tessarine::Win::App::Testing::MemorySecretStore;
using Tessarine::Win::App::Testing::ReadText;
using Tessarine::Win::App::Testing::TemporaryFolder;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The program's own case and diskette, for one window.
std::unique_ptr<Win::Caddy::CaddyScene> MakeScene() {
    // LoadDisk supplies the diskette's root and its shutter travel, which the scene takes with the
    // texture factory; the case model is set separately once the scene exists.
    const auto disk = Win::Caddy::CaddyModels::LoadDisk();
    auto scene = std::make_unique<Win::Caddy::CaddyScene>(disk.Root, disk.ShutterTravel,
                                                          Win::Scene::Texture::FromSharedRgb);
    scene->SetCase(Win::Caddy::CaddyModels::LoadCase());
    return scene;
}

// Uses a fresh MemorySecretStore so no test touches a real store. tessarineHome picks the profile:
// nullopt or an empty string gives the plain home, and a path gives a named profile, as
// TitleNamesTheProfile shows.
Home MakeHome(const fs::path& folder, std::optional<std::string> tessarineHome) {
    return Home(std::make_shared<MemorySecretStore>(), HomeEnvironment{std::move(tessarineHome), folder, folder});
}

// Creates missing parent folders first, so a file can be written into an AppDir that does not
// exist yet, as after remove_all in AnUnusablePlacementIsIgnored.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

using Testing::BoxAnswerer;

// Every test gets its own temporary folder, and the fixture's home is a named profile under it, so
// saved placement and flags land there. folder is declared before home, so it already exists when
// MakeHome reads its path.
class MainWindowTest : public ::testing::Test {
protected:
    TemporaryFolder folder;
    Home home = MakeHome(folder.Path(), (folder.Path() / ".alice").string());
};

// Eight threads post 400 actions each, 3200 in all. Each action must run on the UI thread, and one
// thread's actions must run in the order they were posted. Actions from different threads may
// interleave freely.
TEST_F(MainWindowTest, ActionsFromEightThreadsRunOnTheUiThreadInEachThreadsOrder) {
    constexpr int Threads = 8;
    constexpr int PerThread = 400;
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    window.show();
    std::vector<std::pair<int, int>> ran;
    // ran has no lock; it relies on every action running on the single UI thread, which offThread
    // checks.
    std::atomic<int> offThread = 0;
    QThread* uiThread = QThread::currentThread();

    std::thread coordinator([&] {
        std::vector<std::thread> posters;
        for (int t = 0; t < Threads; ++t) {
            posters.emplace_back([&, t] {
                for (int i = 0; i < PerThread; ++i) {
                    window.Post([&, t, i] {
                        // Adds 1 for each action that ran off the UI thread, so the expected total
                        // is 0.
                        offThread += QThread::currentThread() != uiThread;
                        ran.emplace_back(t, i);
                    });
                }
            });
        }
        for (auto& poster : posters) {
            poster.join();
        }
        // This close is posted only after every poster has joined, so it queues behind all 3200
        // actions and ran.size() can be checked exactly.
        window.Post([&] { window.close(); });
    });
    // Run drives the loop on this thread while the posters run; only the posted close ends it.
    window.Run();
    coordinator.join();

    EXPECT_EQ(offThread, 0);
    ASSERT_EQ(ran.size(), size_t(Threads * PerThread));
    // next[t] is the index expected next from thread t. Thread 3's entries, for example, must read
    // 0, 1, 2 up to 399 in that order, with other threads' entries anywhere between them.
    std::vector<int> next(Threads, 0);
    for (const auto& [t, i] : ran) {
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
}

// Each case opens a modal loop, a message box or a menu, either from a posted action or from a
// timer's handler. While that loop is open, another thread posts an action. The action must wait
// for the nested loop to end, so the log must read open, closed, posted ran.
TEST_F(MainWindowTest, ActionsPostedDuringANestedLoopWaitUntilItHasEnded) {
    enum class Opener { PostedAction, Timer };
    enum class Loop { MessageBox, Menu };
    struct Case {
        const char* rule;
        Opener opener;
        Loop loop;
    };
    const Case cases[] = {
        {"a message box opened by a posted action", Opener::PostedAction, Loop::MessageBox},
        {"a message box opened by an event handler", Opener::Timer, Loop::MessageBox},
        {"a menu opened by an event handler", Opener::Timer, Loop::Menu},
        {"a menu opened by a posted action", Opener::PostedAction, Loop::Menu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        Library library(home);
        auto scene = MakeScene();
        MainWindow window(library, *scene);
        window.show();
        std::vector<std::string> log;
        int postedLevel = -1;
        // Run is expected to sit one loop level above the caller. An action run at ownLevel ran in
        // Run's own loop; one level deeper would mean it ran inside the box or menu.
        const int ownLevel = QThread::currentThread()->loopLevel() + 1;

        // onOpen fires once the box or menu is open, as the expected "open" entry requires. The
        // posting thread is joined before onOpen returns, so the action is surely queued while the
        // nested loop is still running.
        BoxAnswerer answerer;
        answerer.onOpen = [&] {
            log.push_back("open");
            std::thread([&] {
                window.Post([&] {
                    postedLevel = QThread::currentThread()->loopLevel();
                    // Records whether a modal or popup widget was still active when the action
                    // ran; that wording would break the expected log.
                    log.push_back(QApplication::activeModalWidget() || QApplication::activePopupWidget()
                                      ? "posted ran inside the loop"
                                      : "posted ran");
                    // Closing from the posted action ends Run, so each case ends once its action
                    // has run.
                    window.close();
                });
            }).join();
        };
        auto openLoop = [&] {
            if (c.loop == Loop::MessageBox) {
                Win::Native::Messages::ShowMessage(&window, QStringLiteral("Hold on."),
                                                 Win::Native::Messages::MessageKind::Information);
            } else {
                const Win::Native::Menus::MenuItem items[] = {{QStringLiteral("One")}, {QStringLiteral("Two")}};
                Win::Native::Menus::ShowMenu(&window, window.mapToGlobal(QPoint(20, 20)), items);
            }
            log.push_back("closed");
        };
        if (c.opener == Opener::PostedAction) {
            window.Post(openLoop);
        } else {
            // A zero-delay single shot runs openLoop from an ordinary event handler, the second
            // way into a nested loop besides a posted action.
            QTimer::singleShot(0, &window, openLoop);
        }
        window.Run();

        EXPECT_EQ(log, (std::vector<std::string>{"open", "closed", "posted ran"}));
        EXPECT_EQ(postedLevel, ownLevel);
    }
}

// Guard returns false and opens an alert sheet for the app's, the core's, I/O, filesystem and both
// memory failures. It returns true when the action finishes. A logic_error passes straight through
// with no alert.
TEST_F(MainWindowTest, GuardShowsUserFacingFailuresAndPassesOnTheRest) {
    struct Case {
        const char* rule;
        std::function<void()> action;
        const char* alert;
    };
    // A nullptr alert marks the filesystem error, whose text comes from the standard library, so
    // only its non-emptiness is checked.
    const Case cases[] = {
        {"the app's error", [] { throw AppError("That disk is not in the caddy."); }, "That disk is not in the caddy."},
        {"the core's error", [] { throw TessarineException(ErrorCode::BadSignature, "A signature does not match."); },
         "A signature does not match."},
        {"an I/O error", [] { throw IoError("Could not read /x: No such file (error 2).", 2); },
         "Could not read /x: No such file (error 2)."},
        {"a refused access",
         [] { throw fs::filesystem_error("Could not open", "/x", std::make_error_code(std::errc::permission_denied)); },
         nullptr},
        {"the stamp's hash without memory", [] { throw Crypto::NotEnoughMemory(); },
         "There is not enough memory to compute the proof-of-work hash."},
        {"any allocation failure", [] { throw std::bad_alloc(); }, "There is not enough memory to do that."},
    };
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    // Yields the open sheet's message only when that sheet is an AlertSheet, and nullopt for no
    // sheet or a sheet of another kind.
    const auto alertText = [&]() -> std::optional<QString> {
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
        return alert ? std::optional(alert->Message) : std::nullopt;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Closes the previous case's alert, so the alert read below belongs to this case.
        window.CloseSheet(window.OpenedSheet().get());
        EXPECT_FALSE(window.Guard(c.action));
        const auto shown = alertText();
        ASSERT_TRUE(shown);
        if (c.alert) {
            EXPECT_EQ(*shown, c.alert);
        } else {
            EXPECT_FALSE(shown->isEmpty());
        }
    }

    // Clears the last alert, so the final alertText() can show that the logic_error opened none.
    window.CloseSheet(window.OpenedSheet().get());
    bool ran = false;
    EXPECT_TRUE(window.Guard([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_THROW(window.Guard([] { throw std::logic_error("broken"); }), std::logic_error);
    EXPECT_FALSE(alertText());
}

// A user-facing failure thrown by a posted action becomes an alert sheet, and the next posted
// action still runs and sees that sheet. The answerer replies Ok at once, so a stray message box
// could not block the test; its empty texts show none opened.
TEST_F(MainWindowTest, APostedUserFailureShowsAnAlertAndTheLoopGoesOn) {
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    window.show();
    BoxAnswerer answerer(QMessageBox::Ok, 0ms);
    bool after = false;
    window.Post([] { throw AppError("That is not a Tessarine disk."); });
    std::optional<QString> shown;
    window.Post([&] {
        after = true;
        if (const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet())) {
            shown = alert->Message;
        }
        window.close();
    });
    EXPECT_NO_THROW(window.Run());
    EXPECT_TRUE(after);
    EXPECT_EQ(shown, u"That is not a Tessarine disk."_qs);
    EXPECT_TRUE(answerer.texts.empty()) << "alerts are sheets, not message boxes";
}

// A failure of any other kind leaves Run with the same exception, and the action queued after it
// never runs.
TEST_F(MainWindowTest, APostedFailureOfAnotherKindLeavesTheLoop) {
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    window.show();
    bool after = false;
    window.Post([] { throw std::logic_error("broken invariant"); });
    window.Post([&] { after = true; });
    EXPECT_THROW(window.Run(), std::logic_error);
    EXPECT_FALSE(after);
}

// In a child process, Program::Protect wraps the window. The logic_error leaves Run, and Protect
// writes "Tessarine: " plus the message to stderr before showing the message in a box, whose
// opening the answerer reports with "box: ". Protect then returns 1. std::_Exit ends the child
// with exactly that code and skips destructors.
TEST_F(MainWindowTest, APostedFailureOfAnotherKindEndsTheProgramWithCodeOne) {
    // The threadsafe style re-runs the test binary to get the child, rather than forking a process
    // that already runs threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            BoxAnswerer answerer(QMessageBox::Ok, 0ms);
            answerer.onOpen = [&] {
                std::fprintf(stderr, "box: %s\n", answerer.texts.back().toStdString().c_str());
            };
            const int code = Program::Protect([&] {
                Library library(home);
                auto scene = MakeScene();
                MainWindow window(library, *scene);
                window.show();
                window.Post([] { throw std::logic_error("broken invariant"); });
                window.Run();
                return 0;
            });
            std::fflush(stderr);
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(1), "Tessarine: broken invariant\nbox: broken invariant\n");
}

// An allocation failure in a posted action gets the general out-of-memory sentence as an alert,
// and Run goes on to the next action.
TEST_F(MainWindowTest, APostedAllocationFailureShowsAnAlertAndTheLoopGoesOn) {
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    window.show();
    std::optional<QString> shown;
    window.Post([] { throw std::bad_alloc(); });
    window.Post([&] {
        if (const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet())) {
            shown = alert->Message;
        }
        window.close();
    });
    EXPECT_NO_THROW(window.Run());
    EXPECT_EQ(shown, u"There is not enough memory to do that."_qs);
}

// What Qt calls into (the window's events, a sheet's text field) shows a user's failure as an
// alert and any other in the error box, with its sentence alone; nothing unwinds into Qt.
TEST_F(MainWindowTest, FailuresOfControlsBecomeAlertsOrAnErrorBoxWithTheSentence) {
    // alert is the expected sheet text and box the expected error-box text, each nullptr when none
    // may appear. stderrText is a substring stderr must hold; an empty string means stderr must
    // hold no "Tessarine:" line.
    struct Case {
        const char* rule;
        std::function<void()> action;
        const char* alert;
        const char* box;
        const char* stderrText;
    };
    const Case cases[] = {
        {"the app's error", [] { throw AppError("That name is taken."); }, "That name is taken.", nullptr,
         ""},
        {"out of memory", [] { throw std::bad_alloc(); }, "There is not enough memory to do that.", nullptr,
         ""},
        {"a broken invariant", [] { throw std::logic_error("broken invariant"); }, nullptr,
         "broken invariant", "Tessarine: broken invariant\n"},
        {"a bad argument", [] { throw std::invalid_argument("The path holds a line break."); }, nullptr,
         "The path holds a line break.", "Tessarine: The path holds a line break.\n"},
    };
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    window.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        window.CloseSheet(window.OpenedSheet().get());
        // A fresh answerer for each case, replying Ok at once, so texts and titles hold only this
        // case's boxes.
        BoxAnswerer answerer(QMessageBox::Ok, 0ms);
        testing::internal::CaptureStderr();
        // RunFromControl must absorb every kind of failure listed, so none unwinds into Qt.
        EXPECT_NO_THROW(window.RunFromControl(c.action));
        const std::string written = testing::internal::GetCapturedStderr();
        // Developer-facing failures write "Tessarine: " plus the full message; user-facing ones
        // write nothing with that prefix.
        if (*c.stderrText) {
            EXPECT_THAT(written, testing::HasSubstr(c.stderrText)) << "the full description is for the developer";
        } else {
            EXPECT_THAT(written, testing::Not(testing::HasSubstr("Tessarine:")));
        }
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
        EXPECT_EQ(alert ? std::optional(alert->Message) : std::nullopt,
                  c.alert ? std::optional(QString::fromUtf8(c.alert)) : std::nullopt);
        // The box shows the message alone under the title Tessarine. For invalid_argument the text
        // is exactly "The path holds a line break.".
        EXPECT_EQ(answerer.texts, c.box ? std::vector<QString>{QString::fromUtf8(c.box)} : std::vector<QString>{});
        EXPECT_EQ(answerer.titles, c.box ? std::vector<QString>{u"Tessarine"_qs} : std::vector<QString>{});
    }
}

// At fractional scales the framebuffer's sides are rounded: the picture fills it to the last row
// and column. Run at QT_SCALE_FACTOR 1.25 and 1.5 too, with sizes whose products round up.
TEST_F(MainWindowTest, TheFrameFillsTheWholeFramebuffer) {
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    // At scale 1.25, 1003 x 801 gives 1253.75 x 1001.25, which rounds to 1254 x 1001. At 1.5 it
    // gives 1504.5 x 1201.5, which qRound takes to 1505 x 1202.
    ASSERT_TRUE(Testing::ShowAndDraw(window, 1003, 801));
    const QImage frame = window.grabFramebuffer();
    const qreal scale = window.devicePixelRatioF();
    EXPECT_EQ(frame.size(), QSize(qRound(1003 * scale), qRound(801 * scale)));
    ASSERT_NE(window.GetRenderer(), nullptr);
    // The renderer must match the framebuffer exactly; a renderer one pixel short would leave the
    // last row or column undrawn.
    EXPECT_EQ(QSize(window.GetRenderer()->Width(), window.GetRenderer()->Height()), frame.size());
    // Desk, toolbar and case meet no edge exactly at these rows and columns: each pixel of the last
    // row or column is its neighbour's colour, not the black of a pixel nothing was drawn on.
    const auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= 24 && std::abs(qGreen(a) - qGreen(b)) <= 24 &&
               std::abs(qBlue(a) - qBlue(b)) <= 24;
    };
    const int right = frame.width() - 1;
    // QImage rows count from the top, so row 0 is the top edge.
    const int top = 0;
    // Samples at a quarter, a half and three quarters of the height, away from the corners.
    for (int y : {frame.height() / 4, frame.height() / 2, frame.height() * 3 / 4}) {
        EXPECT_TRUE(near(frame.pixel(right, y), frame.pixel(right - 1, y)))
            << "right edge at row " << y << ": " << std::hex << frame.pixel(right, y) << " beside "
            << frame.pixel(right - 1, y);
    }
    for (int x : {frame.width() / 8, frame.width() / 2, frame.width() * 7 / 8}) {
        EXPECT_TRUE(near(frame.pixel(x, top), frame.pixel(x, top + 1)))
            << "top edge at column " << x << ": " << std::hex << frame.pixel(x, top) << " above "
            << frame.pixel(x, top + 1);
    }
}

// Polls every 100 ms. The first poll that sees LidDeadline at 0 marks the opening. Four polls in a
// row with no new frame mark rest, and then one Invalidate must add exactly one frame.
TEST_F(MainWindowTest, TheLidOpensAtItsDeadlineAndFramesStopOnceTheCaseRests) {
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    EXPECT_FALSE(scene->IsOpen());
    // Before the window is shown, LidDeadline equals LidDelaySeconds. A reading of 0 is what the
    // poll takes as the lid having opened.
    EXPECT_EQ(window.LidDeadline(), MainWindow::LidDelaySeconds);
    window.show();

    std::optional<double> openedAt;
    size_t framesAtOpen = 0;
    size_t framesWhileOpening = 0;
    std::optional<size_t> restingFrames;
    int quietPolls = 0;
    size_t lastCount = 0;
    std::optional<size_t> afterInvalidate;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const size_t count = window.FrameCount();
        if (!openedAt && window.LidDeadline() == 0) {
            openedAt = window.Clock();
            framesAtOpen = count;
            EXPECT_TRUE(scene->IsOpen());
        }
        if (openedAt && !restingFrames) {
            // Counts consecutive polls without a new frame; any new frame resets the count to 0.
            quietPolls = count == lastCount ? quietPolls + 1 : 0;
            if (quietPolls == 4) {
                restingFrames = count;
                framesWhileOpening = count - framesAtOpen;
                // After rest, one Invalidate must yield exactly one frame, after which drawing
                // stops again.
                window.Invalidate();
            }
        } else if (restingFrames && !afterInvalidate && ++quietPolls > 8) {
            afterInvalidate = count - *restingFrames;
            window.close();
        }
        lastCount = count;
        // Closes after 20 seconds of clock in any case, so a never-ending animation fails the
        // checks below instead of hanging.
        if (window.Clock() > 20) {
            window.close();
        }
    });
    poll.start(100);
    window.Run();

    ASSERT_TRUE(openedAt);
    EXPECT_GE(*openedAt, MainWindow::LidDelaySeconds);
    // The lid swings open over many frames, each following the last swap, then drawing stops.
    EXPECT_GT(framesWhileOpening, 3u);
    ASSERT_TRUE(restingFrames) << "frames never stopped";
    EXPECT_EQ(afterInvalidate, 1u);
    // No step exceeded the cap, and no redraw is left pending.
    EXPECT_LE(window.LastFrameStep(), MainWindow::MaxFrameStep);
    EXPECT_FALSE(window.Dirty());
}

// The time the window slept is not fed to the animation: the first frame after a rest steps by
// no more than the time since it was asked for, not by the whole rest (capped at MaxFrameStep).
TEST_F(MainWindowTest, AFrameAfterARestStepsOnlyTheTimeSinceItWasAskedFor) {
    // Once the case rests, each of three rounds records the clock, invalidates and waits for a
    // frame. That frame's step may be no longer than the time from asking to drawing, plus 1 ms of
    // slack.
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    ASSERT_TRUE(Testing::ShowAndDraw(window, 800, 600));
    // The lid opens at its deadline and swings; then the frames stop.
    ASSERT_TRUE(Testing::WaitUntil([&] { return window.LidDeadline() == 0; }, 10000));
    uint64_t frames = window.FrameCount();
    QElapsedTimer quiet;
    quiet.start();
    // The case counts as resting once 400 ms pass with no new frame and Dirty false; either one
    // restarts the timer. The wait gives up after 30 seconds.
    ASSERT_TRUE(Testing::WaitUntil(
        [&] {
            if (window.FrameCount() != frames || window.Dirty()) {
                frames = window.FrameCount();
                quiet.restart();
            }
            return quiet.elapsed() > 400;
        },
        30000))
        << "the case never came to rest";

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const uint64_t before = window.FrameCount();
        const double asked = window.Clock();
        window.Invalidate();
        ASSERT_TRUE(Testing::WaitUntil([&] { return window.FrameCount() > before; }));
        const double drawn = window.Clock();
        // Asked at 12.000 and drawn at 12.016, for example, the step may be at most 0.017, however
        // long the window slept before.
        EXPECT_LE(window.LastFrameStep(), drawn - asked + 1e-3);
        // Rest again before the next round.
        Testing::WaitUntil([] { return false; }, 200);
    }
}

// A plain home, from nullopt or an empty string, gives the title Tessarine. A profile folder named
// with a leading dot gives "Tessarine: " plus the name after the dot.
TEST_F(MainWindowTest, TitleNamesTheProfile) {
    EXPECT_EQ(MainWindow::Title(MakeHome(folder.Path(), std::nullopt)), "Tessarine");
    EXPECT_EQ(MainWindow::Title(MakeHome(folder.Path(), std::string())), "Tessarine");
    EXPECT_EQ(MainWindow::Title(MakeHome(folder.Path(), (folder.Path() / ".alice").string())), "Tessarine: alice");
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    EXPECT_EQ(window.windowTitle(), "Tessarine: alice");
}

// ApplyFieldColours reads the theme's Dark flag on each call, so flipping Dark and applying again
// changes the Active Text and Base colours.
TEST_F(MainWindowTest, TextFieldsTakeTheThemesColours) {
    struct Case {
        bool dark;
        QColor text;
        QColor base;
    };
    const Case cases[] = {{false, QColor(0x1D, 0x1D, 0x1F), QColor(0xFF, 0xFF, 0xFF)},
                          {true, QColor(0xEC, 0xEC, 0xEE), QColor(0x1E, 0x1E, 0x20)}};
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    QLineEdit field(&window);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dark ? "dark" : "light");
        window.GetTheme().Dark = c.dark;
        window.ApplyFieldColours(field);
        EXPECT_EQ(field.palette().color(QPalette::Active, QPalette::Text), c.text);
        EXPECT_EQ(field.palette().color(QPalette::Active, QPalette::Base), c.base);
    }
}

// With no saved placement, the window starts at 80,60 at 1240 x 800 and cannot shrink below 720 x
// 480.
TEST_F(MainWindowTest, FirstPlacementAndMinimumSize) {
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    EXPECT_EQ(window.geometry(), QRect(80, 60, 1240, 800));
    EXPECT_EQ(window.minimumSize(), QSize(720, 480));
}

// The placement file holds left, top, right and bottom, then the state. A 900 x 600 window at
// 100,120 is saved as right 1000 and bottom 720. Closing writes the file; the next
// RestorePlacement shows the window with that geometry.
TEST_F(MainWindowTest, PlacementIsWrittenAtCloseAndRestoredAtTheNextStart) {
    {
        Library library(home);
        auto scene = MakeScene();
        MainWindow window(library, *scene);
        window.show();
        window.setGeometry(100, 120, 900, 600);
        QTimer::singleShot(0, &window, [&] { window.close(); });
        window.Run();
    }
    EXPECT_EQ(ReadText(home.AppDir() / "window"), "100 120 1000 720 normal");
    struct stat info{};
    ASSERT_EQ(::stat((home.AppDir() / "window").c_str(), &info), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    EXPECT_TRUE(window.RestorePlacement());
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.geometry(), QRect(100, 120, 900, 600));
    EXPECT_FALSE(window.isMaximized());
}

// A saved maximized state opens maximized, keeping the saved rectangle as the normal geometry to
// return to.
TEST_F(MainWindowTest, AMaximisedPlacementRestoresMaximised) {
    WriteText(home.AppDir() / "window", "100 120 1000 720 maximized");
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    EXPECT_TRUE(window.RestorePlacement());
    EXPECT_TRUE(window.windowState().testFlag(Qt::WindowMaximized));
    EXPECT_EQ(window.normalGeometry(), QRect(100, 120, 900, 600));
}

// Minimized on top of maximized saves as maximized; the minimized flag is not written.
TEST_F(MainWindowTest, AWindowMinimisedFromMaximisedIsSavedMaximised) {
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    window.setGeometry(100, 120, 900, 600);
    window.setWindowState(Qt::WindowMaximized | Qt::WindowMinimized);
    window.SavePlacement();
    EXPECT_EQ(ReadText(home.AppDir() / "window"), "100 120 1000 720 maximized");
}

// Each unusable file makes RestorePlacement return false and leaves the window hidden; Show then
// opens it at the first placement. 150 x 100 is below the minimum size, and "four fields" is the
// first placement without its state. Opening a FIFO with no writer for reading blocks, which must
// not stall the start.
TEST_F(MainWindowTest, AnUnusablePlacementIsIgnored) {
    struct Case {
        const char* rule;
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"no file", [](const fs::path&) {}},
        {"150 x 100", [](const fs::path& p) { WriteText(p, "80 60 230 160 normal"); }},
        {"four fields", [](const fs::path& p) { WriteText(p, "80 60 1320 860"); }},
        {"a field that is no number", [](const fs::path& p) { WriteText(p, "80 sixty 1320 860 normal"); }},
        {"on no screen", [](const fs::path& p) { WriteText(p, "40000 40000 41240 40800 normal"); }},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); }},
        {"a FIFO, which must not hang the start",
         [](const fs::path& p) {
             fs::create_directories(p.parent_path());
             ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        // Empties the app folder so each case sees only the file it makes.
        fs::remove_all(home.AppDir());
        c.make(home.AppDir() / "window");
        Library library(home);
        auto scene = MakeScene();
        MainWindow window(library, *scene);
        EXPECT_FALSE(window.RestorePlacement());
        EXPECT_FALSE(window.isVisible());
        window.Show();
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.geometry(), QRect(80, 60, 1240, 800));
    }
}

// Points the desktop registration at folders of the test's own.
class OfferTest : public MainWindowTest {
protected:
    // Points the XDG data and config homes into the temporary folder, so registration and icons
    // land there. TearDown puts each variable back as it was, or unsets it.
    void SetUp() override {
        Set("XDG_DATA_HOME", folder.Path() / "data");
        Set("XDG_CONFIG_HOME", folder.Path() / "config");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const fs::path& value) {
        const char* old = std::getenv(name.c_str());
        // Records the old value, or nullopt when the variable was unset, so TearDown knows whether
        // to restore or remove it.
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // A home with no profile, the only kind offered the file type; the fixture's home is a profile
    // home.
    Home defaultHome = MakeHome(folder.Path(), std::nullopt);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

// The offer is a yes/no QuestionSheet inside the window, not a message box, and asking writes
// FileTypeAskedFlag. Clicking No closes the sheet without registering. A second offer asks
// nothing, because the flag now exists.
TEST_F(OfferTest, TheFileTypeIsOfferedOncePerHomeInASheetOfTheWindow) {
    using Win::Native::FileType;
    Library library(defaultHome);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    ASSERT_TRUE(Testing::ShowAndDraw(window, 900, 600));
    // Answers No at once, so a stray box could not register anything; its empty texts show none
    // opened.
    BoxAnswerer boxes(QMessageBox::No, 0ms);
    window.OfferFileType();
    EXPECT_TRUE(boxes.texts.empty()) << "the window's own sheet asks, not a box";
    const auto question = std::dynamic_pointer_cast<QuestionSheet>(window.OpenedSheet());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->Text, u"Add Tessarine to your applications and open .vimble files with it?"_qs);
    EXPECT_EQ(question->Kind, Win::Native::Messages::MessageKind::YesNo);
    EXPECT_TRUE(fs::exists(defaultHome.FileTypeAskedFlag()));
    // No, left of Yes.
    const auto row = Testing::RowButtons(window);
    ASSERT_EQ(row.size(), 2u);
    // row[1] is the No button here, and the next test clicks row[0] for Yes.
    Testing::ClickAt(window, row[1]->Area.center());
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    EXPECT_FALSE(FileType::IsRegistered());

    window.OfferFileType();
    EXPECT_EQ(window.OpenedSheet(), nullptr) << "asked once";
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_FALSE(FileType::IsRegistered());
}

// Yes registers this executable and writes vimble-file.png into IconFolder, which resolves to the
// data home set in SetUp plus tessarine.
TEST_F(OfferTest, YesRegistersThisProgramWithItsIcon) {
    using Win::Native::FileType;
    Library library(defaultHome);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    ASSERT_TRUE(Testing::ShowAndDraw(window, 900, 600));
    BoxAnswerer boxes(QMessageBox::Yes, 0ms);
    window.OfferFileType();
    EXPECT_TRUE(boxes.texts.empty());
    const auto row = Testing::RowButtons(window);
    ASSERT_EQ(row.size(), 2u);
    Testing::ClickAt(window, row[0]->Area.center());
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    EXPECT_TRUE(FileType::IsRegisteredHere());
    EXPECT_TRUE(fs::is_regular_file(MainWindow::IconFolder() / "vimble-file.png"));
    EXPECT_EQ(MainWindow::IconFolder(), folder.Path() / "data" / "tessarine");
}

TEST_F(OfferTest, ARegistrationOfAnotherProgramIsRenewedWithoutAsking) {
    using Win::Native::FileType;
    // The process's own desktop places, with exe pointing elsewhere, so the registration exists
    // but names another program.
    auto places = Win::Native::DesktopPlaces::OfProcess();
    places.exe = "/opt/elsewhere/tessarine";
    places.updateDatabases = false;
    FileType::Register(std::nullopt, places);
    ASSERT_TRUE(FileType::IsRegistered());
    ASSERT_FALSE(FileType::IsRegisteredHere());

    Library library(defaultHome);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    BoxAnswerer answerer(QMessageBox::No, 0ms);
    // An existing registration for another program is renewed to this one without any question.
    window.OfferFileType();
    EXPECT_TRUE(answerer.texts.empty());
    EXPECT_TRUE(FileType::IsRegisteredHere());
}

// A profile home is never asked: no question, no flag written, nothing registered.
TEST_F(OfferTest, AProfileHomeIsNeverOffered) {
    using Win::Native::FileType;
    Library library(home);
    auto scene = MakeScene();
    MainWindow window(library, *scene);
    BoxAnswerer answerer(QMessageBox::Yes, 0ms);
    window.OfferFileType();
    EXPECT_TRUE(answerer.texts.empty());
    EXPECT_FALSE(fs::exists(home.FileTypeAskedFlag()));
    EXPECT_FALSE(FileType::IsRegistered());
}

} // namespace
