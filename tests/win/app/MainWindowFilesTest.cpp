// Disk files reaching the real window over a real library: files sent by a peer's own library,
// the user's own outgoing file coming back, strangers' disks, forks, files that are not disks or
// cannot be read, the Receive command with its chooser, and the outbox's portrait of a disk.
#include "win/app/MainWindow.h"
#include "win/caddy/CaddySceneSupport.h"

#include "app/library/LibraryTestSupport.h"
#include "core/Wrappers.h"
#include "win/app/AlertSheet.h"
#include "win/app/DoorSheet.h"
#include "win/app/ForkSheet.h"
#include "win/app/FakeShell.h"
#include "win/app/WindowSupport.h"
#include "win/app/SheetScript.h"
#include "win/caddy/CaddyModels.h"
#include "tests/support/LongChain.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>
#include <tuple>

namespace Tessarine::Win::App {
namespace {

using Caddy::CaddyScene;
namespace Chains = Tessarine::Testing;
using Testing::QuickStamp;
namespace fs = std::filesystem;

class MainWindowFilesTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
        ASSERT_NE(window.GetRenderer(), nullptr);
    }

    // Runs the steps inside the window's own loop, where posted work runs. Each step is posted by
    // the one before it once the files it opened are settled, so whatever a step posts (an
    // arrival) has run before the next step; the window closes after the last.
    void RunSteps(std::vector<std::function<void()>> list) {
        steps = std::move(list);
        next = 0;
        PostNextStep();
        window.Run();
        EXPECT_EQ(next, steps.size()) << "every step ran";
    }
    void PostNextStep() {
        const size_t checkingWhenPosted = window.Checking();
        window.Post([this, checkingWhenPosted] {
            // The files a step opened are checked away from the window and settled as posted
            // work: the next step waits for them, posted behind whatever their settling posted.
            if (checkingWhenPosted > 0 || window.Checking() > 0) {
                QTimer::singleShot(2, &window, [this] { PostNextStep(); });
                return;
            }
            if (next == steps.size()) {
                window.close();
                return;
            }
            steps[next++]();
            PostNextStep();
        });
    }

    std::unique_ptr<Library> Peer(const std::string& name) {
        return std::make_unique<Library>(
            Home(std::make_shared<Testing::MemorySecretStore>(),
                 HomeEnvironment{(folder / name).string(), folder.Path(), folder.Path()}),
            QuickStamp);
    }

    // A disk file as a peer's program makes it: the peer's library sends a new disk of its own.
    // Gives the file's path and the disk id.
    std::pair<fs::path, Hash> Sent(Library& from, const PublicKey& to, const std::string& fileName) {
        return Testing::SentDiskFile(from, to, folder / fileName);
    }

    // A disk made by the sender and handed back and forth hops times (an even count, so the sender
    // holds it), then sent to the user.
    fs::path LongChainFile(const KeyPair& from, size_t hops, const std::string& name) {
        const Disk atSender = Chains::HandedOn(Disk::Create(from, {}, 1'700'000'000), hops,
                                               Chains::Alternating(from, Testing::SomeKey(99)));
        const fs::path path = folder / name;
        Testing::WriteBytes(path, atSender.Send(from, library.Key().Public(),
                                                SendOptions{.Stamp = QuickStamp, .Seal = true, .At = 1'700'000'300}));
        return path;
    }

    std::optional<std::string> HeldId() const {
        return scene->Held() ? std::optional(scene->Held()->Id) : std::nullopt;
    }
    std::optional<std::string> AlertText() const {
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
        return alert ? std::optional(alert->Message.toStdString()) : std::nullopt;
    }
    std::string FrontId() const { return library.Disks().empty() ? "" : Library::IdHex(*library.Disks().front()); }

    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(&window, &event);
    }
    void Click(QPointF at) {
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QMouseEvent event(type, at, window.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &event);
        }
    }
    // The toolbar's buttons that act, left to right, as the last frames registered them.
    std::vector<QRectF> ToolbarButtonAreas() {
        for (int i = 0; i < 3; ++i) {
            window.grabFramebuffer();
        }
        return Testing::ToolbarButtonAreas(window);
    }

    Testing::TemporaryFolder folder;
    Home home{std::make_shared<Testing::MemorySecretStore>(),
              HomeEnvironment{(folder / ".alice").string(), folder.Path(), folder.Path()}};
    Library library{home, QuickStamp};
    std::shared_ptr<CaddyScene> scene = Caddy::Testing::CaseScene(false);
    MainWindow window{library, *scene};

    std::vector<std::function<void()>> steps;
    size_t next = 0;
};

TEST_F(MainWindowFilesTest, ArrivingDisksComeIntoTheHandAndStrangersWaitAtTheDoor) {
    auto bo = Peer(".bo");
    auto stranger = Peer(".cy");
    library.AddContact("Bo", bo->Key().Public());
    fs::path fromBo;
    Hash boDiskId;
    std::tie(fromBo, boDiskId) = Sent(*bo, library.Key().Public(), "from-bo.vimble");
    fs::path fromStranger;
    Hash strangerDiskId;
    std::tie(fromStranger, strangerDiskId) = Sent(*stranger, library.Key().Public(), "from-cy.vimble");
    // The user's own disk, sent to Bo; opening the file as sent takes it back.
    fs::path forBo;
    Hash ownDiskId;
    std::tie(forBo, ownDiskId) = Sent(library, bo->Key().Public(), "for-bo.vimble");
    ASSERT_EQ(library.Outgoing().size(), 1u);
    ASSERT_TRUE(library.Disks().empty());

    RunSteps({
        [&] { window.OpenFile(fromBo); },
        [&] {
            ASSERT_EQ(library.Disks().size(), 1u);
            const Disk& arrived = *library.Disks().front();
            EXPECT_EQ(arrived.Id(), boDiskId);
            EXPECT_EQ(arrived.Holder(), library.Key().Public());
            EXPECT_EQ(HeldId(), FrontId()) << "a contact's disk comes into the hand";
            EXPECT_EQ(window.OpenedSheet(), nullptr);
            window.OpenFile(forBo);
        },
        [&] {
            EXPECT_TRUE(library.Outgoing().empty());
            ASSERT_EQ(library.Disks().size(), 2u);
            EXPECT_EQ(library.Disks().front()->Id(), ownDiskId);
            EXPECT_EQ(HeldId(), FrontId()) << "a disk taken back comes into the hand";
            window.OpenFile(fromStranger);
        },
        [&] {
            ASSERT_EQ(library.Doorstep().size(), 1u);
            EXPECT_EQ(library.Doorstep()[0].From, stranger->Key().Public());
            EXPECT_EQ(library.Disks().size(), 2u);
            EXPECT_EQ(library.Disks().front()->Id(), ownDiskId);
            EXPECT_EQ(HeldId(), FrontId()) << "a stranger's disk leaves the hand as it was";
            EXPECT_NE(std::dynamic_pointer_cast<DoorSheet>(window.OpenedSheet()), nullptr) << "the door opens";
        },
    });
    EXPECT_EQ(scene->Shown().size(), 2u);
}

TEST_F(MainWindowFilesTest, ASecondVersionOfAHeldDiskWaitsInTheForkSheetForTheUsersChoice) {
    const KeyPair maker = Testing::SomeKey(11);
    const KeyPair yan = Testing::SomeKey(14);
    library.AddContact("Maker", maker.Public());
    library.AddContact("Yan", yan.Public());
    const Disk made = Disk::Create(maker, {}, 1'700'000'000);
    const SendOptions options{.Stamp = QuickStamp, .Seal = true, .At = 1'700'000'300};
    const fs::path first = folder / "first.vimble";
    const fs::path second = folder / "second.vimble";
    Testing::WriteBytes(first, made.Send(maker, library.Key().Public(), options));
    // The maker gave the same disk to Yan too, who passes it on: the two histories disagree.
    Testing::WriteBytes(second, Testing::Handed(made, maker, yan.Public()).Send(yan, library.Key().Public(), options));

    std::string firstId;
    RunSteps({
        [&] { window.OpenFile(first); },
        [&] {
            firstId = FrontId();
            ASSERT_EQ(HeldId(), firstId);
            window.OpenFile(second);
        },
        [&] {
            const auto sheet = std::dynamic_pointer_cast<ForkSheet>(window.OpenedSheet());
            ASSERT_NE(sheet, nullptr) << "the fork sheet asks the user";
            const Disk& forked = *sheet->Forked.Arrived;
            EXPECT_EQ(forked.Id(), made.Id());
            EXPECT_EQ(forked.Hops().size(), 2u);
            EXPECT_EQ(library.Disks().size(), 1u) << "nothing is stored until the user chooses";
            EXPECT_EQ(HeldId(), firstId);
        },
    });
}

TEST_F(MainWindowFilesTest, FilesThatCannotBeReceivedShowTheirSentence) {
    auto other = Peer(".dee");
    const fs::path forOther = Sent(*other, Testing::SomeKey(3).Public(), "for-someone.vimble").first;
    const auto at = [&](const char* name) { return folder / name; };
    const auto sized = [&](const char* name, off_t size) {
        std::ofstream(at(name)).close();
        fs::resize_file(at(name), uintmax_t(size));
        return at(name);
    };
    // Each file is named as the user knows it, by its name.
    const auto receive = [](const fs::path& path) { return "Could not receive " + path.filename().string() + ": "; };
    fs::create_directory(at("a folder.vimble"));
    ASSERT_EQ(::mkfifo(at("pipe.vimble").c_str(), 0600), 0);
    Testing::WriteText(at("notes.txt"), "Not a disk at all.\n");

    struct Case {
        const char* rule;
        fs::path path;
        std::string sentence; // the whole sentence, or its start when prefix is set
        bool prefix = false;
    };
    const Case cases[] = {
        {"a folder", at("a folder.vimble"), receive(at("a folder.vimble")) + "it is a folder, not a disk file."},
        {"a file that is not there", at("gone.vimble"), receive(at("gone.vimble")) + "there is no such file."},
        {"a FIFO is refused without waiting for a writer", at("pipe.vimble"),
         receive(at("pipe.vimble")) + "it is not a regular file."},
        {"one byte over the limit", sized("large.vimble", 134'217'729),
         receive(at("large.vimble")) + "it is larger than 134,217,728 bytes, too large to be a disk file."},
        {"a file at the limit is read, then is no disk", sized("limit.vimble", 134'217'728),
         "limit.vimble: That is not a Tessarine disk.", true},
        {"text that is no disk", at("notes.txt"), "notes.txt: That is not a Tessarine disk. This is not a disk file."},
        {"a disk sent to someone else", forOther, "for-someone.vimble: That disk is addressed to someone else (",
         true},
    };
    std::vector<std::function<void()>> list;
    for (const Case& c : cases) {
        list.push_back([&] { window.OpenFile(c.path); });
        list.push_back([&] {
            SCOPED_TRACE(c.rule);
            const auto text = AlertText();
            ASSERT_TRUE(text);
            if (c.prefix) {
                EXPECT_EQ(text->substr(0, c.sentence.size()), c.sentence) << *text;
            } else {
                EXPECT_EQ(*text, c.sentence);
            }
            EXPECT_TRUE(library.Disks().empty());
            EXPECT_TRUE(library.Doorstep().empty());
            window.CloseSheet(window.OpenedSheet().get());
        });
    }
    RunSteps(std::move(list));
}

TEST_F(MainWindowFilesTest, ReceiveOpensTheChosenFilesInOrderEachUnderItsOwnGuard) {
    auto bo = Peer(".bo");
    library.AddContact("Bo", bo->Key().Public());
    fs::path one;
    Hash oneId;
    std::tie(one, oneId) = Sent(*bo, library.Key().Public(), "one.vimble");
    fs::path two;
    Hash twoId;
    std::tie(two, twoId) = Sent(*bo, library.Key().Public(), "two.vimble");
    fs::path three;
    Hash threeId;
    std::tie(three, threeId) = Sent(*bo, library.Key().Public(), "three.vimble");
    const fs::path damaged = folder / "damaged.vimble";
    std::vector<uint8_t> bytes = Testing::ReadBytes(two);
    bytes.resize(bytes.size() / 2);
    Testing::WriteBytes(damaged, bytes);

    Testing::FakeShell shell;
    window.SetShell(shell);
    shell.OpenAnswers = {{one, damaged, two}, {three}, {}};
    const auto asked = [&] { return shell.OpenRequests.size(); };
    const auto diskIds = [&] {
        std::vector<Hash> ids;
        for (const DiskPtr& disk : library.Disks()) {
            ids.push_back(disk->Id());
        }
        return ids;
    };

    RunSteps({
        [&] { Key(Qt::Key_O, Qt::ControlModifier); },
        [&] {
            ASSERT_EQ(asked(), 1u);
            EXPECT_TRUE(shell.OpenRequests[0].Several);
            ASSERT_EQ(shell.OpenRequests[0].Filters.size(), 2u);
            EXPECT_EQ(shell.OpenRequests[0].Filters[0].Name, u"Disks"_qs);
            EXPECT_EQ(shell.OpenRequests[0].Filters[0].Patterns, u"*.vimble *.zip *.txt"_qs);
            EXPECT_EQ(shell.OpenRequests[0].Filters[1].Name, u"Every file"_qs);
            EXPECT_EQ(shell.OpenRequests[0].Filters[1].Patterns, u"*"_qs);
            EXPECT_EQ(diskIds(), (std::vector<Hash>{twoId, oneId})) << "received in order, the last at the front";
            EXPECT_EQ(HeldId(), FrontId());
            EXPECT_EQ(AlertText(), "damaged.vimble: The file is cut short.") << "the damaged file's alert";
            window.CloseSheet(window.OpenedSheet().get());

            const auto buttons = ToolbarButtonAreas();
            ASSERT_GE(buttons.size(), 2u);
            // New Disk, then Receive.
            Click(buttons[1].center());
        },
        [&] {
            EXPECT_EQ(asked(), 2u);
            EXPECT_EQ(diskIds(), (std::vector<Hash>{threeId, twoId, oneId}));
            EXPECT_EQ(HeldId(), FrontId());
            Key(Qt::Key_O, Qt::ControlModifier);
        },
        [&] {
            EXPECT_EQ(asked(), 3u);
            EXPECT_EQ(library.Disks().size(), 3u) << "choosing nothing receives nothing";
            EXPECT_EQ(window.OpenedSheet(), nullptr);
        },
    });
}

// A contact's disk whose chain is long enough to take its check a noticeable while: the window
// goes on handling events and drawing frames, shows that a disk is being checked, and the disk
// comes into the hand once checked.
TEST_F(MainWindowFilesTest, ALongChainIsCheckedWhileTheWindowGoesOnAnswering) {
    const KeyPair bo = Testing::SomeKey(31);
    library.AddContact("Bo", bo.Public());
    const fs::path path = LongChainFile(bo, 5 * Library::LongChainHops, "long.vimble");

    size_t ticksWhileChecking = 0;
    uint64_t framesWhileChecking = 0;
    std::optional<uint64_t> firstFrameChecking;
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, &window, [&] {
        if (window.Checking() == 0) {
            return;
        }
        ++ticksWhileChecking;
        if (!firstFrameChecking) {
            firstFrameChecking = window.FrameCount();
#ifdef TESSARINE_SHOTS
            Testing::SaveShot(window, "checking-a-disk", window.GetTheme().Dark, 1);
#endif
        }
        framesWhileChecking = window.FrameCount() - *firstFrameChecking;
    });
    probe.start();
    RunSteps({
        [&] {
            window.OpenFile(path);
            EXPECT_EQ(window.Checking(), 1u) << "checked elsewhere, not before OpenFile returns";
            EXPECT_TRUE(library.Disks().empty());
        },
        [&] {
            ASSERT_EQ(library.Disks().size(), 1u);
            EXPECT_EQ(library.Disks().front()->Hops().size(), 5 * Library::LongChainHops + 1);
            EXPECT_EQ(HeldId(), FrontId()) << "it comes into the hand once checked";
        },
    });
    EXPECT_GT(ticksWhileChecking, 0u) << "the window's loop ran while the disk was checked";
    EXPECT_GT(framesWhileChecking, 0u) << "and drew frames showing the check";
}

TEST_F(MainWindowFilesTest, TwoFilesOpenedAtOnceBothArrive) {
    const KeyPair bo = Testing::SomeKey(32);
    const KeyPair cy = Testing::SomeKey(33);
    library.AddContact("Bo", bo.Public());
    library.AddContact("Cy", cy.Public());
    const fs::path fromBo = LongChainFile(bo, Library::LongChainHops, "from-bo.vimble");
    const fs::path fromCy = LongChainFile(cy, Library::LongChainHops, "from-cy.vimble");
    RunSteps({
        [&] {
            window.OpenFile(fromBo);
            window.OpenFile(fromCy);
            EXPECT_EQ(window.Checking(), 2u);
        },
        [&] {
            std::vector<PublicKey> makers;
            for (const DiskPtr& disk : library.Disks()) {
                makers.push_back(disk->Genesis().Maker());
            }
            EXPECT_THAT(makers, ::testing::UnorderedElementsAre(bo.Public(), cy.Public()));
            EXPECT_EQ(window.OpenedSheet(), nullptr) << "nothing failed";
        },
    });
}

TEST_F(MainWindowFilesTest, ThePortraitIsASquarePngOnATransparentBackground) {
    const std::string id = Library::IdHex(*library.NewDisk());
    const QImage before = window.grabFramebuffer();
    const Bytes png = window.RenderPortrait(*library.Find(id));
    ASSERT_NE(png, nullptr);
    const QImage picture = QImage::fromData(png->data(), int(png->size()), "PNG");
    ASSERT_EQ(picture.size(), QSize(360, 360));
    for (auto [x, y] : {std::pair{0, 0}, {359, 0}, {0, 359}, {359, 359}}) {
        EXPECT_EQ(qAlpha(picture.pixel(x, y)), 0) << x << ", " << y;
    }
    EXPECT_EQ(qAlpha(picture.pixel(180, 180)), 255) << "the diskette fills the middle";
    EXPECT_EQ(window.grabFramebuffer().pixel(5, 60), before.pixel(5, 60)) << "the window's own frame is unharmed";

    // As the program wires it: the outbox keeps the window's picture of a sent disk.
    library.PictureMaker = [this](const Disk& disk) { return window.RenderPortrait(disk); };
    library.SendPrepareAsync(id, Testing::SomeKey(5).Public(), true, {}, {}).get();
    const OutgoingDisk sent = library.SendFinish(id);
    ASSERT_NE(sent.Picture, nullptr);
    EXPECT_EQ(QImage::fromData(sent.Picture->data(), int(sent.Picture->size()), "PNG").size(), QSize(360, 360));
}

// A home of its own that a window is started on, and started again on after it closed.
class HomeAcrossStarts {
public:
    HomeAcrossStarts() { Open(); }

    Library& Open() {
        library = std::make_unique<Library>(Home(store, environment), QuickStamp);
        return *library;
    }
    // A window on the library, shown; the checks it started with are under way.
    MainWindow& Start() {
        scene = Caddy::Testing::CaseScene(false);
        window = std::make_unique<MainWindow>(*library, *scene);
        window->SetShell(shell);
        EXPECT_TRUE(Testing::ShowAndDraw(*window, 1000, 700));
        return *window;
    }
    // The window goes, then the library: what a program that ended leaves is only the home.
    void End() {
        window.reset();
        library.reset();
    }
    std::vector<std::string> Incoming() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder / ".alice" / "app" / "incoming")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    Testing::TemporaryFolder folder;
    HomeEnvironment environment{(folder / ".alice").string(), folder.Path(), folder.Path()};
    std::shared_ptr<Testing::MemorySecretStore> store = std::make_shared<Testing::MemorySecretStore>();
    Testing::FakeShell shell;
    std::unique_ptr<Library> library;
    std::shared_ptr<CaddyScene> scene;
    std::unique_ptr<MainWindow> window;
};

// The window is closed as the desktop closes it while a long chain it was handed is still being
// checked: it goes without waiting, and the next start receives what it was handed, however it
// came and wherever it came from, and whatever became of the file it was read from.
TEST(MainWindowQuitTest, WhatIsStillBeingCheckedWhenTheWindowClosesArrivesAtTheNextStart) {
    const KeyPair bo = Testing::SomeKey(34);
    const KeyPair stranger = Testing::SomeKey(36);
    // Long enough that its check is still running when the close comes.
    const auto longChain = [](const KeyPair& from) {
        return Chains::HandedOn(Disk::Create(from, {}, 1'700'000'000), 20 * Library::LongChainHops,
                                Chains::Alternating(from, Testing::SomeKey(35)));
    };
    const Disk fromBo = longChain(bo);
    const Disk fromStranger = longChain(stranger);
    struct Case {
        const char* rule;
        const KeyPair& sender;
        const Disk& disk;
        // Hands the disk file at path to the window.
        std::function<void(MainWindow&, Library&, const fs::path&)> hand;
    };
    const Case cases[] = {
        {"a file chosen with Receive, moved away since", bo, fromBo,
         [](MainWindow& window, Library&, const fs::path& path) {
             dynamic_cast<Testing::FakeShell&>(window.GetShell()).OpenAnswers.push_back({path});
             window.Receive();
         }},
        {"armoured text pasted", bo, fromBo,
         [](MainWindow& window, Library&, const fs::path& path) {
             window.ReceiveText(QString::fromStdString(Wrappers::Armor(Testing::ReadBytes(path))));
         }},
        {"a file another program handed over", bo, fromBo,
         [](MainWindow& window, Library&, const fs::path& path) {
             window.OpenFiles({path}, MainWindow::Origin::Background);
         }},
        {"a stranger's disk let in at the door", stranger, fromStranger,
         [](MainWindow& window, Library& library, const fs::path& path) {
             library.Receive(Testing::ReadBytes(path));
             ASSERT_EQ(library.Doorstep().size(), 1u);
             window.LetIn(library.Doorstep().front());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        HomeAcrossStarts home;
        home.library->AddContact("Bo", bo.Public());
        const fs::path path = home.folder / "long.vimble";
        Testing::WriteBytes(path, c.disk.Send(c.sender, home.library->Key().Public(),
                                              SendOptions{.Stamp = QuickStamp, .Seal = true}));
        MainWindow& window = home.Start();
        size_t checking = 0;
        window.Post([&] {
            c.hand(window, *home.library, path);
            checking = window.Checking();
            Testing::CloseAsTheDesktopDoes(window);
        });
        window.Run();
        EXPECT_EQ(checking, 1u);
        EXPECT_TRUE(home.library->Disks().empty()) << "closed before the check ended";
        EXPECT_TRUE(home.library->Doorstep().empty());
        home.End();
        fs::rename(path, home.folder / "moved.vimble");

        home.Open();
        MainWindow& again = home.Start();
        EXPECT_EQ(again.Checking(), 1u) << "checked again";
        ASSERT_TRUE(again.RunUntil([&] { return again.Checking() == 0; }));
        ASSERT_EQ(home.library->Disks().size(), 1u) << "in the case";
        EXPECT_EQ(home.library->Disks().front()->Id(), c.disk.Id());
        EXPECT_TRUE(home.library->Doorstep().empty()) << "a disk let in is not asked about again";
        EXPECT_EQ(again.OpenedSheet(), nullptr) << "nothing to tell";
        EXPECT_TRUE(home.Incoming().empty()) << "nothing is kept once it is in the case";
    }
}

// What was kept for the next start is told as anything received is once it is checked: a file
// that is no disk, beside one that is, both handed over before the last run ended.
TEST(MainWindowQuitTest, AKeptFileThatTurnsOutBadAtTheNextStartIsTold) {
    HomeAcrossStarts home;
    const KeyPair bo = Testing::SomeKey(37);
    home.library->AddContact("Bo", bo.Public());
    const Disk sent = Disk::Create(bo, {}, 1'700'000'000);
    const std::string text = "not a disk";
    home.library->Incoming().Keep(IncomingFiles::Kind::Handed, "/home/alice/notes.txt",
                                  std::vector<uint8_t>(text.begin(), text.end()));
    home.library->Incoming().Keep(
        IncomingFiles::Kind::Handed, "/home/alice/from-bo.vimble",
        sent.Send(bo, home.library->Key().Public(), SendOptions{.Stamp = QuickStamp}));
    home.End();

    home.Open();
    MainWindow& window = home.Start();
    ASSERT_TRUE(window.RunUntil([&] { return window.Checking() == 0; }));
    ASSERT_EQ(home.library->Disks().size(), 1u);
    EXPECT_EQ(home.library->Disks().front()->Id(), sent.Id());
    const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
    ASSERT_NE(alert, nullptr) << "the user hears of it";
    EXPECT_TRUE(alert->Message.startsWith(u"notes.txt: That is not a Tessarine disk. "_qs))
        << alert->Message.toStdString();
    EXPECT_TRUE(home.Incoming().empty()) << "told once, then gone";
}

// A kept file that cannot be read at the next start is forgotten only when it is shown to be
// damaged: one that cannot be read for another reason may be the user's only copy of a disk.
TEST(MainWindowQuitTest, AKeptFileIsForgottenOnlyWhenItIsDamaged) {
    struct Case {
        const char* rule;
        std::function<void(const fs::path& kept)> spoil;
        bool stays;
    };
    const Case cases[] = {
        {"a record that is not one of ours", [](const fs::path& kept) { Testing::WriteBytes(kept, std::vector<uint8_t>{'x', 'y'}); },
         false},
        {"a file that cannot be read now",
         [](const fs::path& kept) {
             fs::remove(kept);
             ASSERT_EQ(::mkfifo(kept.c_str(), 0600), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        HomeAcrossStarts home;
        const std::string text = "kept";
        const fs::path kept = home.library->Incoming().Keep(IncomingFiles::Kind::Handed, "/home/alice/a.vimble",
                                                            std::vector<uint8_t>(text.begin(), text.end()));
        home.End();
        c.spoil(kept);

        home.Open();
        MainWindow& window = home.Start();
        ASSERT_TRUE(window.RunUntil([&] { return window.Checking() == 0; }));
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
        ASSERT_NE(alert, nullptr) << "the user hears of it";
        EXPECT_EQ(fs::exists(fs::symlink_status(kept)), c.stays);
    }
}

// A second version of a held disk waits for the user's choice in the fork sheet; until they have
// made it, it stays kept, and a window closed with the question open asks it again next time.
TEST(MainWindowQuitTest, AForkNotYetDecidedWhenTheWindowClosesIsAskedAgain) {
    const KeyPair maker = Testing::SomeKey(38);
    const KeyPair yan = Testing::SomeKey(39);
    struct Case {
        const char* rule;
        std::function<void(ForkSheet&)> answer;
        size_t versions;
    };
    const Case cases[] = {
        {"then refused", [](ForkSheet& sheet) { sheet.Cancel(); }, 1},
        {"then accepted", [](ForkSheet& sheet) { sheet.Enter(); }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        HomeAcrossStarts home;
        home.library->AddContact("Maker", maker.Public());
        home.library->AddContact("Yan", yan.Public());
        const Disk made = Disk::Create(maker, {}, 1'700'000'000);
        const SendOptions options{.Stamp = QuickStamp, .At = 1'700'000'300};
        home.library->Receive(made.Send(maker, home.library->Key().Public(), options));
        // The maker gave the same disk to Yan too, who passes it on: the two histories disagree.
        const fs::path path = home.folder / "second.vimble";
        Testing::WriteBytes(
            path,
            Testing::Handed(made, maker, yan.Public()).Send(yan, home.library->Key().Public(), options));

        MainWindow* window = &home.Start();
        window->OpenFiles({path}, MainWindow::Origin::User);
        const auto asked = [&] {
            EXPECT_TRUE(window->RunUntil([&] { return window->Checking() == 0; }));
            return std::dynamic_pointer_cast<ForkSheet>(window->OpenedSheet());
        };
        const auto closeAndStartAgain = [&] {
            window->Post([&] { Testing::CloseAsTheDesktopDoes(*window); });
            window->Run();
            home.End();
            home.Open();
            window = &home.Start();
        };
        ASSERT_NE(asked(), nullptr) << "the fork sheet asks";
        closeAndStartAgain();
        EXPECT_EQ(home.library->Disks().size(), 1u) << "nothing stored";
        const auto again = asked();
        ASSERT_NE(again, nullptr) << "and asks again at the next start";
        EXPECT_EQ(again->Forked.Arrived->Hops().size(), 2u);
        c.answer(*again);
        EXPECT_TRUE(home.Incoming().empty()) << "answered, it is kept no more";
        closeAndStartAgain();
        EXPECT_TRUE(window->RunUntil([&] { return window->Checking() == 0; }));
        EXPECT_EQ(window->OpenedSheet(), nullptr) << "and not asked about again";
        EXPECT_EQ(home.library->Disks().size(), c.versions);
    }
}

// A disk of the caddy whose long chain waited at start comes into the case once checked, at its
// place; until then the window says that a disk is being checked.
TEST(MainWindowStartTest, ALongDiskWaitingAtStartComesIntoTheCaseOnceChecked) {
    Testing::TemporaryFolder folder;
    const HomeEnvironment environment{(folder / ".alice").string(), folder.Path(), folder.Path()};
    std::string longId;
    {
        Library first(Home(std::make_shared<Testing::MemorySecretStore>(), environment), QuickStamp);
        first.NewDisk();
        const Disk longDisk = Chains::HandedOn(Disk::Create(first.Key(), {}, 1'700'000'000), Library::LongChainHops,
                                               Chains::Alternating(first.Key(), Testing::SomeKey(36)));
        longId = Library::IdHex(longDisk);
        Testing::WriteBytes(first.DiskFile(longId), Library::AtRest(longDisk));
    }
    auto store = std::make_shared<Testing::MemorySecretStore>();
    Library library(Home(store, environment), QuickStamp);
    ASSERT_EQ(library.Disks().size(), 1u);
    ASSERT_EQ(library.Waiting().size(), 1u);
    auto scene = Caddy::Testing::CaseScene(false);
    MainWindow window(library, *scene);
    EXPECT_EQ(window.Checking(), 1u);
    ASSERT_TRUE(Testing::ShowAndDraw(window, 1000, 700));
    Testing::RunScript(window, {{[] {}, [&] { return library.Find(longId) != nullptr; }, "the long disk"}});
    EXPECT_EQ(window.Checking(), 0u);
    EXPECT_TRUE(library.Waiting().empty());
    EXPECT_EQ(scene->Shown().size(), 2u) << "the case shows it";
}

TEST(MainWindowPortraitTest, AWindowThatWasNeverShownMakesNoPortrait) {
    Testing::TemporaryFolder folder;
    Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                         HomeEnvironment{(folder / ".alice").string(), folder.Path(), folder.Path()}),
                    QuickStamp);
    auto scene = Caddy::Testing::CaseScene(false);
    MainWindow window(library, *scene);
    const DiskPtr disk = library.NewDisk();
    EXPECT_EQ(window.RenderPortrait(*disk), nullptr);
}

} // namespace
} // namespace Tessarine::Win::App
