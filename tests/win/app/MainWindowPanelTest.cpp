// The disk panel of the real window over a real library: its lines of text, its buttons, the
// attachment list with its scrolling, opening, saving and removing, and the More menu's
// confirmations. Dialogs and menus answer through the test's own shell and menu chooser.
#include "win/app/MainWindow.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/AlertSheet.h"
#include "win/app/ConfirmSheet.h"
#include "win/app/FakeShell.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessarine::Win::App {
namespace {

using Caddy::CaddyScene;
using Testing::QuickStamp;
namespace fs = std::filesystem;

// Sets the program's default locale for one test and puts the old one back.
class LocaleScope {
public:
    // The member `previous` is default-constructed before this body runs, so it holds the default
    // locale as it was before the new one is set.
    explicit LocaleScope(const QLocale& locale) { QLocale::setDefault(locale); }
    // Restores the captured locale, so a failed expectation inside the scope cannot leak a locale
    // into later tests.
    ~LocaleScope() { QLocale::setDefault(previous); }

private:
    // Holds the default locale at the time of construction.
    QLocale previous;
};

// English and German differ in both separators: English groups with ',' and uses '.' for decimals,
// German the reverse. This lets one table check both.
const QLocale English(QLocale::English, QLocale::UnitedStates);
const QLocale German(QLocale::German, QLocale::Germany);

// Each case is formatted once per locale. The cases trace the unit steps: 1536 / 1024 = 1.5 gives
// "1.5 KB"; 1474560 / 1048576 = 1.40625 gives "1.41 MB" with two decimals; 1059061 / 1048576 ≈
// 1.0099993 rounds to "1.01 MB"; 1048575 / 1024 ≈ 1023.999 rounds to "1024 KB" rather than
// switching to megabytes.
TEST(MainWindowFormatSize, BytesKilobytesAndMegabytesInTheUsersNumbers) {
    struct Case {
        int64_t Bytes;
        const char* English;
        const char* German;
    };
    // Kilobyte values carry at most one decimal and megabyte values at most two. Plain byte counts
    // below 1024 stay ungrouped and keep the plural.
    const Case cases[] = {
        {0, "0 bytes", "0 bytes"},
        {1, "1 bytes", "1 bytes"},                // no singular
        {1023, "1023 bytes", "1023 bytes"},       // the last plain count, not grouped
        {1024, "1 KB", "1 KB"},                   // no trailing ",0"
        {1536, "1.5 KB", "1,5 KB"},               // the user's decimal separator
        {1280, "1.3 KB", "1,3 KB"},               // 1.25 rounds half up
        {1048575, "1024 KB", "1024 KB"},          // just below a megabyte rounds up in kilobytes
        {1048576, "1 MB", "1 MB"},
        {1572864, "1.5 MB", "1,5 MB"},
        {1474560, "1.41 MB", "1,41 MB"},          // two decimals for megabytes
        {1059061, "1.01 MB", "1,01 MB"},          // a leading zero in the decimals stays
    };
    // The inner braces end the English scope, restoring the original locale, before the German
    // scope captures and replaces it. Without them the two scopes would nest and German would be
    // restored to English when it ends.
    for (const Case& c : cases) {
        {
            const LocaleScope scope(English);
            EXPECT_EQ(MainWindow::FormatSize(c.Bytes).toStdString(), c.English) << c.Bytes;
        }
        const LocaleScope scope(German);
        EXPECT_EQ(MainWindow::FormatSize(c.Bytes).toStdString(), c.German) << c.Bytes;
    }
}

// Every test gets a fresh library in its own temporary folder, a real window over a case scene, a
// fake shell for file dialogs and a scripted menu chooser.
class MainWindowPanelTest : public testing::Test {
protected:
    // TMPDIR is pointed at a subfolder of the test folder. The double-click test checks that
    // opened copies land exactly there.
    void SetUp() override {
        // Opened attachments go into the test's own folder, not the machine's.
        const char* tmp = std::getenv("TMPDIR");
        // The old value, or its absence, is kept so TearDown can put it back or unset the variable
        // again.
        previousTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        fs::create_directory(folder / "tmp");
        ::setenv("TMPDIR", (folder / "tmp").c_str(), 1);
        // File open and save dialogs go to the fake shell, which answers from its queued answers
        // and records each request.
        window.SetShell(shell);
        // Each offered menu is recorded whole for MenuLabels, and the front of menuAnswers is
        // returned. When the queue is empty the answer is 0, which the row-menu test treats as a
        // dismissed menu.
        window.ChooseMenuItem = [this](QPoint, std::span<const Native::Menus::MenuItem> items) {
            menus.emplace_back(items.begin(), items.end());
            const int answer = menuAnswers.empty() ? 0 : menuAnswers.front();
            if (!menuAnswers.empty()) {
                menuAnswers.pop_front();
            }
            return answer;
        };
        // An ASSERT in SetUp stops the test before any of its body runs if the window cannot be
        // shown and drawn.
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1240, 800));
    }
    // Undoes the TMPDIR change from SetUp. The folder itself is left to TemporaryFolder.
    void TearDown() override {
        if (previousTmp) {
            ::setenv("TMPDIR", previousTmp->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    // A new disk of the user's, in hand, with the panel drawn.
    std::string HoldNewDisk() {
        // The new disk is taken into hand and drawn, so pointer lookups find its panel. Its hex id
        // is returned for the library calls that follow.
        const std::string id = Library::IdHex(*library.NewDisk());
        window.TakeIntoHand(id);
        Frames();
        return id;
    }
    // Draws until the targets of the current state are the ones pointer events meet.
    void Frames() {
        // Click, DoubleClick, Wheel and SheetButtons all end here, so target lookups after an
        // event see the layout that event produced.
        for (int i = 0; i < 3; ++i) {
            window.grabFramebuffer();
        }
    }
    // The name may include a subfolder, as "archive/report.pdf" does, but that folder must already
    // exist.
    fs::path File(const std::string& name, const std::string& content) {
        const fs::path path = folder / name;
        Testing::WriteBytes(path, std::vector<uint8_t>(content.begin(), content.end()));
        return path;
    }
    // Dereferences without checking. It needs a disk in hand that is still in the library; after
    // Throw Away it must not be called.
    const Disk& Held() const { return *library.Find(*window.HeldId()); }
    // Names come back in the volume's entry order, which the tests use as the list order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const VolumeEntry& entry : Held().Volume().Entries()) {
            names.push_back(entry.Name());
        }
        return names;
    }
    // Gives nullopt both when no sheet is open and when the open sheet is not an alert, such as a
    // confirmation sheet.
    std::optional<std::string> AlertText() const {
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
        return alert ? std::optional(alert->Message.toStdString()) : std::nullopt;
    }

    // Every target of the last frame within the region, each once, top to bottom, left to right.
    std::vector<std::shared_ptr<const Ui::Ui::Target>> TargetsIn(const QRectF& region) {
        // Samples every 2 DIPs, so a target thinner than 2 DIPs can be missed. The set of raw
        // pointers keeps each target once, in the order it was first met, row by row.
        std::vector<std::shared_ptr<const Ui::Ui::Target>> found;
        std::set<const Ui::Ui::Target*> seen;
        for (double y = region.top(); y < region.bottom(); y += 2) {
            for (double x = region.left(); x < region.right(); x += 2) {
                const auto target = window.GetUi().TargetAt(QPointF(x, y));
                if (target && seen.insert(target.get()).second) {
                    found.push_back(target);
                }
            }
        }
        return found;
    }
    // The panel's buttons in the row under the text, left to right, by label position.
    std::vector<std::shared_ptr<const Ui::Ui::Target>> PanelRow() {
        // The panel's buttons are told apart from other targets in this band by their 24-DIP
        // height. The band starts 85 DIPs below the panel's top and is 60 DIPs tall.
        const QRectF panel = window.CurrentLayout().Panel;
        std::vector<std::shared_ptr<const Ui::Ui::Target>> row;
        for (const auto& target : TargetsIn(QRectF(panel.x(), panel.y() + 85, panel.width(), 60))) {
            if (target->Area.height() == 24) {
                row.push_back(target);
            }
        }
        std::sort(row.begin(), row.end(), [](const auto& a, const auto& b) { return a->Area.x() < b->Area.x(); });
        return row;
    }
    // The attachment rows as the last frame registered them, top to bottom.
    std::vector<std::shared_ptr<const Ui::Ui::Target>> Rows() {
        // Only attachment rows carry a right-click action, which separates them from other targets
        // inside the list's area.
        std::vector<std::shared_ptr<const Ui::Ui::Target>> rows;
        for (const auto& target : TargetsIn(window.AttachmentListArea())) {
            if (target->RightClick) {
                rows.push_back(target);
            }
        }
        return rows;
    }

    // Press and double-click events report the button as held. Releases report none held, as a
    // real release of that button would.
    void Mouse(QEvent::Type type, Qt::MouseButton button, QPointF at) {
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ? button : Qt::NoButton;
        QMouseEvent event(type, at, window.mapToGlobal(at), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }
    // The default is a left click; a right-click opens a row's menu through ChooseMenuItem.
    void Click(QPointF at, Qt::MouseButton button = Qt::LeftButton) {
        Mouse(QEvent::MouseButtonPress, button, at);
        Mouse(QEvent::MouseButtonRelease, button, at);
        Frames();
    }
    // Sends the sequence a real double click produces: press, release, double-click, release. The
    // first press therefore selects before the double-click opens.
    void DoubleClick(QPointF at) {
        Mouse(QEvent::MouseButtonPress, Qt::LeftButton, at);
        Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at);
        Mouse(QEvent::MouseButtonDblClick, Qt::LeftButton, at);
        Mouse(QEvent::MouseButtonRelease, Qt::LeftButton, at);
        Frames();
    }
    // Sends one event of 120 units per notch. Positive notches scroll toward the start and
    // negative ones toward the end, so Wheel(at, -1) moves the list down by one row.
    void Wheel(QPointF at, int notches) {
        for (int i = 0; i < std::abs(notches); ++i) {
            QWheelEvent event(at, window.mapToGlobal(at), QPoint(), QPoint(0, notches > 0 ? 120 : -120),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&window, &event);
        }
        Frames();
    }
    // Items without an action get " (greyed)". A separator therefore reads "- (greyed)" in the
    // expected labels.
    std::vector<std::string> MenuLabels(size_t index) const {
        std::vector<std::string> labels;
        for (const auto& item : menus.at(index)) {
            labels.push_back(item.Label.toStdString() + (item.HasAction ? "" : " (greyed)"));
        }
        return labels;
    }
    // The open sheet's buttons, left to right.
    std::vector<std::shared_ptr<const Ui::Ui::Target>> SheetButtons() {
        Frames();
        std::vector<std::shared_ptr<const Ui::Ui::Target>> buttons;
        for (const auto& target : TargetsIn(QRectF(0, 0, window.width(), window.height()))) {
            if (target->Layer == 1 && target->Click && target->Area.height() == 28) {
                buttons.push_back(target);
            }
        }
        std::sort(buttons.begin(), buttons.end(),
                  [](const auto& a, const auto& b) { return a->Area.x() < b->Area.x(); });
        return buttons;
    }

    // Declared first so it is built before home, which takes paths inside it, and destroyed after
    // everything that writes into it.
    Testing::TemporaryFolder folder;
    std::optional<std::string> previousTmp;
    // Secrets are kept in memory. The three environment paths all lie inside the test folder, so
    // nothing touches the machine's real home.
    Home home{std::make_shared<Testing::MemorySecretStore>(),
              HomeEnvironment{(folder / ".alice").string(), folder.Path(), folder.Path()}};
    Library library{home, QuickStamp};
    // Declared after library and before window, because the window is constructed from both by
    // reference.
    std::shared_ptr<CaddyScene> scene = Caddy::Testing::CaseScene(true);
    MainWindow window{library, *scene};
    Testing::FakeShell shell;
    // Read and consumed from the front, one answer per offered menu.
    std::deque<int> menuAnswers;
    // Every item list offered, in order, so a test can count the menus and read their labels.
    std::vector<std::vector<Native::Menus::MenuItem>> menus;
};

TEST_F(MainWindowPanelTest, TheLinesSayWhereTheDiskCameFromWhatItHoldsAndWhichItIs) {
    const LocaleScope english(English);
    const std::string id = HoldNewDisk();
    // A fresh disk has no README and no attachments, so its free space is the full 1,474,560
    // bytes.
    const Disk& empty = *library.Find(id);
    const auto lines = window.PanelLines(empty);
    EXPECT_EQ(lines.Origin, u"Made by you"_qs);
    EXPECT_EQ(lines.Contents, u"No README, 0 attachments. 1,474,560 bytes free."_qs);
    // The identity line is "Disk " followed by the first 8 hex characters of the disk's id.
    EXPECT_EQ(lines.Identity, u"Disk "_qs + QString::fromStdString(Library::DiskIdHex(empty).substr(0, 8)));
    {
        const LocaleScope german(German);
        // The same count, grouped with '.' under German.
        EXPECT_EQ(window.PanelLines(empty).Contents, u"No README, 0 attachments. 1.474.560 bytes free."_qs)
            << "grouped as the user's locale groups";
    }

    library.Edit(id, [](Disk& disk) {
        disk.Volume().SetReadmeText(u"Hello");
        disk.Volume().Put("notes.txt", std::vector<uint8_t>(1000, 'x'), 0);
    });
    const Disk& filled = *library.Find(id);
    // The expected free count is taken from the volume rather than written out. The next check
    // shows it is less than the empty count minus the 1000 data bytes, so the README and the entry
    // cost more than their raw size.
    EXPECT_EQ(window.PanelLines(filled).Contents,
              u"A README, 1 attachment. "_qs + QLocale(English).toString(qlonglong(filled.Volume().Free())) +
                  u" bytes free."_qs);
    EXPECT_LT(filled.Volume().Free(), 1'474'560 - 1000);

    // Three versions of one disk: the user's own, and two copies handed to two other keys.
    const Disk first = Testing::Handed(filled, library.Key(), Testing::SomeKey(7).Public());
    const Disk second = Testing::Handed(filled, library.Key(), Testing::SomeKey(8).Public());
    library.Store(std::make_shared<const Disk>(first));
    library.Store(std::make_shared<const Disk>(second));
    // The size must be exactly 3 for the "one of 3 versions" suffix below to be the right count.
    ASSERT_EQ(library.Disks().size(), 3u);
    for (const DiskPtr& version : library.Disks()) {
        EXPECT_TRUE(window.PanelLines(*version).Identity.endsWith(u", one of 3 versions"_qs))
            << window.PanelLines(*version).Identity.toStdString();
    }
    // The second copy's newest hop was sent by the library's key, so its origin line names the
    // user.
    EXPECT_EQ(window.PanelLines(second).Origin, u"From you"_qs) << "the newest hop's sender, in lower case";
}

TEST_F(MainWindowPanelTest, TheReadmeBoxStandsInItsFieldOnlyWhileTheDiskIsInHandAndNoSheetIsOpen) {
    QWidget& box = *window.ReadmeBox().Widget();
    EXPECT_FALSE(box.isVisible()) << "no disk in hand";
    const std::string id = HoldNewDisk();
    const QRectF panel = window.CurrentLayout().Panel;
    ASSERT_TRUE(box.isVisible());
    // Four DIPs inside the field, which spans the panel's inner width and ends 16 above its bottom
    // when the disk has no attachments.
    EXPECT_EQ(box.geometry().left(), int(panel.x() + 18 + 4));
    EXPECT_EQ(box.geometry().width(), int(panel.width() - 36 - 8));
    EXPECT_EQ(box.geometry().bottom() + 1, int(panel.bottom() - 16 - 4));
    EXPECT_GT(box.geometry().height(), 120);

    // Opens a confirmation sheet without acting on it. Escape then closes it, and the box must
    // come back.
    window.ConfirmThrowAway(id);
    Frames();
    EXPECT_FALSE(box.isVisible()) << "hidden under a sheet";
    window.OnKeyDown(Qt::Key_Escape, Qt::NoModifier);
    Frames();
    EXPECT_TRUE(box.isVisible());

    // A window too short for the whole list and 120 DIPs of README: the box gives way to the
    // list, down to a few lines, and both stay inside the panel.
    library.Edit(id, [](Disk& disk) {
        for (int i = 0; i < 10; ++i) {
            disk.Volume().Put("f" + std::to_string(i), std::vector<uint8_t>{1}, 0);
        }
    });
    window.resize(MainWindow::MinimumWidth, MainWindow::MinimumHeight);
    // The layout is read only once the window actually reports the minimum height.
    ASSERT_TRUE(Testing::WaitUntil([&] { return window.height() == MainWindow::MinimumHeight; }));
    Frames();
    // 120 − 8 and 56 − 8 are box heights after the 4-DIP inset on each side: the box shrinks, but
    // not below 48.
    EXPECT_LT(box.geometry().height(), 120 - 8);
    EXPECT_GE(box.geometry().height(), 56 - 8);
    EXPECT_LT(box.geometry().bottom(), window.AttachmentListArea().top());
    EXPECT_LE(window.AttachmentListArea().bottom(), window.CurrentLayout().Panel.bottom());

    // Putting the disk back through the scene, not the window, must still empty the hand and hide
    // the box.
    scene->PutBack();
    Frames();
    EXPECT_FALSE(box.isVisible()) << "put back, the panel closes";
    EXPECT_FALSE(window.HeldId().has_value());
}

TEST_F(MainWindowPanelTest, TheThumbnailFollowsTheLabelInPlace) {
    const std::string id = HoldNewDisk();
    // Label images are cached per disk id and returned as the same shared texture while the label
    // is unchanged.
    const auto shown = window.LabelImage(*library.Find(id));
    const int version = shown->Version();
    EXPECT_EQ(window.LabelImage(*library.Find(id)), shown) << "an unchanged label keeps its texture";
    EXPECT_EQ(shown->Version(), version);

    // LabelRgbBytes bytes of 0x20 form a full label, so the compared pixels come from one uniform
    // image.
    std::vector<uint8_t> pixels(Scene::Texture::LabelRgbBytes, 0x20);
    library.SaveLabel(id, pixels, {});
    const auto after = window.LabelImage(*library.Find(id));
    // The pointer stays the same while its version changes, so anything holding the old texture
    // sees the new pixels.
    EXPECT_EQ(after, shown) << "the same texture, updated in place";
    EXPECT_NE(after->Version(), version);
    EXPECT_EQ(after->Pixels(), Scene::Texture::FromRgb(pixels)->Pixels());

    // Removing the disk from the library drops its cache entry; only the count of that id is
    // checked.
    library.ThrowAway(id);
    EXPECT_EQ(window.LabelImages().count(id), 0u) << "a disk that left the library leaves the cache";
}

TEST_F(MainWindowPanelTest, AttachTakesTheChosenFilesInOneEditAndAFolderAttachesNothing) {
    HoldNewDisk();
    const auto row = PanelRow();
    // The row is expected to hold exactly five buttons. Index 0 is Attach… and index 4, More, is
    // recognised by its tip.
    ASSERT_EQ(row.size(), 5u) << "Attach…, Label, Send…, History and More";
    ASSERT_TRUE(row[0]->Click);
    EXPECT_TRUE(row[1]->Click) << "Label opens the label editor";
    EXPECT_EQ(row[4]->Tip, u"More"_qs);

    const fs::path a = File("a.txt", "first");
    const fs::path b = File("b.bin", "second file");
    // One queued answer holding two paths. The click consumes it, and both files must be attached
    // in the order chosen.
    shell.OpenAnswers = {{a, b}};
    Click(row[0]->Area.center());
    ASSERT_EQ(shell.OpenRequests.size(), 1u);
    EXPECT_TRUE(shell.OpenRequests[0].Several);
    EXPECT_TRUE(shell.OpenRequests[0].Filters.empty()) << "every file can be attached";
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.bin"}));
    const VolumeEntry* second = Held().Volume().Find("b.bin");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(second->Data().begin(), second->Data().end()), "second file");

    // One file's failure fails them all, and the sentence says which.
    fs::create_directory(folder / "Photos");
    const fs::path fifo = folder / "pipe";
    // A named pipe exists but is not a regular file, giving the second failure case.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path c = File("c.txt", "third");
    struct Case {
        std::vector<fs::path> Paths;
        std::string Alert;
    };
    // Each case pairs the good file c with one bad path. The unchanged names show that c is not
    // attached either, so an attach is all or nothing.
    const Case cases[] = {
        {{c, folder / "Photos"}, "Photos is a folder. A disk has no folders; attach a zip of it instead."},
        {{c, fifo}, "Could not attach " + fifo.string() + ": it is not a regular file."},
        {{c, folder / "missing"}, "Could not attach " + (folder / "missing").string() + ": there is no such file."},
    };
    for (const Case& test : cases) {
        window.AttachFiles(test.Paths);
        EXPECT_EQ(AlertText(), test.Alert);
        EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.bin"})) << "nothing attached";
        // Closes the alert before the next case, so AlertText reads that case's own message.
        window.CloseSheet(window.OpenedSheet().get());
    }

    // A name already on the disk is replaced; a cancelled dialog changes nothing.
    fs::create_directory(folder / "again");
    Testing::WriteBytes(folder / "again" / "a.txt", std::vector<uint8_t>{'n', 'e', 'w'});
    // Two answers for two clicks: the first replaces a.txt with three new bytes, and the second,
    // empty, is a cancelled dialog.
    shell.OpenAnswers = {{folder / "again" / "a.txt"}, {}};
    Click(PanelRow()[0]->Area.center());
    Click(PanelRow()[0]->Area.center());
    // One request from the first attach plus one per click here.
    EXPECT_EQ(shell.OpenRequests.size(), 3u);
    EXPECT_EQ(Names(), (std::vector<std::string>{"a.txt", "b.bin"}));
    // a.txt keeps its place in the list; its size of 3 shows the new content replaced the old
    // "first".
    EXPECT_EQ(Held().Volume().Find("a.txt")->Size(), 3);
    EXPECT_EQ(window.OpenedSheet(), nullptr);
}

TEST_F(MainWindowPanelTest, TheListGrowsToItsLimitAndScrollsWithinIt) {
    const std::string id = HoldNewDisk();
    EXPECT_TRUE(window.AttachmentListArea().isEmpty()) << "no list without attachments";
    library.Edit(id, [](Disk& disk) { disk.Volume().Put("only", std::vector<uint8_t>{1}, 0); });
    Frames();
    // Even a single 28-DIP row gets the minimum list height of 80.
    EXPECT_EQ(window.AttachmentListArea().height(), 80) << "one row still gets the smallest list";

    library.Edit(id, [](Disk& disk) {
        for (int i = 0; i < 9; ++i) {
            disk.Volume().Put("file " + std::to_string(i), std::vector<uint8_t>(100, uint8_t(i)), 0);
        }
    });
    Frames();
    const QRectF list = window.AttachmentListArea();
    // Ten rows need 10 × 28 + 8 = 288 DIPs, more than the 220 cap, so 68 DIPs are left to scroll.
    EXPECT_EQ(list.height(), 220) << "ten rows need 288 and get the largest list";
    const QRectF panel = window.CurrentLayout().Panel;
    EXPECT_EQ(list.bottom(), panel.bottom() - 14) << "the README box gives the list its room";

    Wheel(list.center(), -1);
    // A notch moves exactly one row height, 28 DIPs.
    EXPECT_EQ(window.AttachmentScroll(), 28) << "one row per notch";
    Wheel(list.center(), -10);
    // Ten more notches would reach 308, but the scroll stops at 288 − 220 = 68.
    EXPECT_EQ(window.AttachmentScroll(), 288 - 220) << "never past the end";
    const auto rows = Rows();
    ASSERT_FALSE(rows.empty());
    // The last row ends at the list's bottom minus its 4-DIP padding, within half a DIP.
    EXPECT_GE(rows.back()->Area.bottom(), list.bottom() - 4 - 0.5) << "the last row shows at the bottom";
    for (const auto& row : rows) {
        // Row targets are clipped to the list, so a half-hidden row cannot catch clicks outside
        // it.
        EXPECT_TRUE(list.contains(row->Area)) << "rows are hit only inside the list";
    }
    // Twenty notches up clamp at 0 rather than going negative.
    Wheel(list.center(), 20);
    EXPECT_EQ(window.AttachmentScroll(), 0) << "never above the start";

    // Over the case, with a disk in hand, the wheel scrolls nothing and flips nothing.
    const int front = scene->FrontIndex();
    // With a disk in hand the wheel over the case is ignored: no scroll and no change of the front
    // disk.
    Wheel(QPointF(100, 300), -3);
    EXPECT_EQ(window.AttachmentScroll(), 0);
    EXPECT_EQ(scene->FrontIndex(), front);

    // Another disk in hand starts the list afresh.
    Wheel(list.center(), -2);
    window.SelectAttachment(3);
    HoldNewDisk();
    EXPECT_EQ(window.AttachmentScroll(), 0);
    // -1 is the value for no selection.
    EXPECT_EQ(window.SelectedAttachment(), -1);
}

// At the smallest window the README box and the list share the panel: the list ends inside it and
// scrolls over exactly its rows, and the mouse brings every attachment into view, selects it,
// opens it and saves it. The program's tests run this at twice the scale as well.
TEST_F(MainWindowPanelTest, AtTheSmallestWindowEveryAttachmentIsWithinReach) {
    window.resize(MainWindow::MinimumWidth, MainWindow::MinimumHeight);
    // The layout is read only after the resize has reached the window.
    ASSERT_TRUE(Testing::WaitUntil([&] { return window.height() == MainWindow::MinimumHeight; }));
    const std::string id = HoldNewDisk();
    const auto name = [](int i) { return "photo " + std::to_string(i + 1) + ".jpg"; };
    // Each attachment gets its own length and fill byte (i = 0 gives 500 'a's), so a saved file
    // can only match its own entry.
    const auto bytes = [](int i) { return std::vector<uint8_t>(size_t(500 + i), uint8_t('a' + i)); };
    constexpr int Count = 12;
    library.Edit(id, [&](Disk& disk) {
        for (int i = 0; i < Count; ++i) {
            disk.Volume().Put(name(i), bytes(i), 0);
        }
    });
    Frames();

    const QRectF panel = window.CurrentLayout().Panel;
    const QRectF list = window.AttachmentListArea();
    EXPECT_LE(list.bottom(), panel.bottom()) << "the list ends inside the panel";
    // 3 × 28 + 8 = 92, room for three whole rows plus the list's padding.
    EXPECT_GE(list.height(), 3 * 28 + 8) << "and shows three rows at least";
    const QRect readme = window.ReadmeBox().Widget()->geometry();
    EXPECT_LT(readme.bottom(), list.top()) << "the README box stands above the list";
    EXPECT_GE(readme.height(), 40) << "and keeps a few lines";

    // The wheel goes as far as the last row, whole above the list's bottom, and no further.
    const float rows = Count * 28 + 8;
    // Twenty-four notches are more than enough to reach the limit; the rest are clamped away.
    Wheel(list.center(), -2 * Count);
    EXPECT_FLOAT_EQ(window.AttachmentScroll(), rows - float(list.height()));
    ASSERT_FALSE(Rows().empty());
    EXPECT_NEAR(Rows().back()->Area.bottom(), list.bottom() - 4, 0.01) << "the last row rests on the list's foot";
    Wheel(list.center(), 2 * Count);
    EXPECT_FLOAT_EQ(window.AttachmentScroll(), 0);

    // Row by row, a notch of the wheel at a time: each whole row is selected by a click, opened by
    // a double click and saved through its menu.
    fs::create_directory(folder / "saved");
    std::set<int> reached;
    // At most 2 × Count + 1 passes. The loop stops early once the scroll reaches its limit, after
    // the rows at the end have been tried.
    for (int notch = 0; notch <= 2 * Count; ++notch) {
        const QRectF shown(QPointF(0, 0), window.ClientSizeDip());
        for (const auto& row : Rows()) {
            // A row cut by the list's edge shows less than 28 DIPs; clicking it could hit the
            // wrong place.
            if (row->Area.height() < 28 - 0.01 || !shown.contains(row->Area)) {
                continue; // cut by the list's edge or off the window: the next notch may show it
            }
            const QPointF at = row->Area.center();
            Click(at);
            const int selected = window.SelectedAttachment();
            ASSERT_TRUE(selected >= 0 && selected < Count);
            // A row already seen at an earlier notch is only clicked again, not reopened or
            // resaved.
            if (!reached.insert(selected).second) {
                continue;
            }
            // The list shows the volume's order.
            const VolumeEntry& entry = Held().Volume().Entries().at(size_t(selected));
            SCOPED_TRACE(entry.Name());
            DoubleClick(at);
            ASSERT_FALSE(shell.Opened.empty());
            // The shell receives a QString path; encodeName turns it into local file-system bytes
            // before comparing file names.
            EXPECT_EQ(fs::path(QFile::encodeName(shell.Opened.back()).toStdString()).filename(), entry.Name());
            const fs::path saved = folder / "saved" / entry.Name();
            shell.SaveAnswers = {saved};
            // Answer 2 picks "Save As…" from the row menu Open, Save As…, separator, Remove from
            // Disk.
            menuAnswers = {2};
            Click(at, Qt::RightButton);
            EXPECT_EQ(window.SelectedAttachment(), selected);
            EXPECT_EQ(Testing::ReadBytes(saved), std::vector<uint8_t>(entry.Data().begin(), entry.Data().end()));
        }
        // At the limit no notch would move further, so the loop ends here.
        if (window.AttachmentScroll() >= rows - float(list.height())) {
            break;
        }
        Wheel(list.center(), -1);
    }
    EXPECT_EQ(reached.size(), size_t(Count)) << "every attachment was reached";
}

TEST_F(MainWindowPanelTest, ADoubleClickOpensTheRowInAPrivateFolder) {
    const std::string id = HoldNewDisk();
    library.Edit(id, [](Disk& disk) {
        disk.Volume().Put("a.txt", std::vector<uint8_t>{'a'}, 0);
        // The content starts with a script line, to show that the opened copy is still not made
        // executable.
        disk.Volume().Put("run.sh", std::vector<uint8_t>{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h'}, 0);
        disk.Volume().Put("z.txt", std::vector<uint8_t>{'z'}, 0);
    });
    Frames();
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    // Rows appear in insertion order, so rows[1] is run.sh.
    Click(rows[1]->Area.center());
    EXPECT_EQ(window.SelectedAttachment(), 1);
    EXPECT_TRUE(shell.Opened.empty()) << "one click only selects";

    DoubleClick(rows[1]->Area.center());
    ASSERT_EQ(shell.Opened.size(), 1u);
    const fs::path opened = QFile::encodeName(shell.Opened[0]).toStdString();
    EXPECT_EQ(opened.filename(), "run.sh");
    // Each opened copy sits in its own folder named "Tessarine-" plus 32 lowercase hex digits.
    EXPECT_TRUE(QRegularExpression(u"^Tessarine-[0-9a-f]{32}$"_qs)
                    .match(QString::fromStdString(opened.parent_path().filename().string()))
                    .hasMatch())
        << opened;
    EXPECT_EQ(opened.parent_path().parent_path(), folder / "tmp") << "under the temporary folder";
    struct stat status {};
    ASSERT_EQ(::stat(opened.parent_path().c_str(), &status), 0);
    // Only the owner may read, write or enter the folder.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(opened.c_str(), &status), 0);
    // Read and write for the owner only; no execute bit for anyone.
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "never executable, whatever it holds";
    EXPECT_EQ(Testing::ReadBytes(opened), (std::vector<uint8_t>{'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h'}));

    // Opened twice, each copy has its own folder.
    window.OpenAttachment(id, "run.sh");
    ASSERT_EQ(shell.Opened.size(), 2u);
    EXPECT_NE(QFile::encodeName(shell.Opened[1]).toStdString(), opened.string());
    // A name no longer on the disk opens nothing.
    window.OpenAttachment(id, "gone.txt");
    EXPECT_EQ(shell.Opened.size(), 2u);
}

TEST_F(MainWindowPanelTest, TheRowMenuSavesAndRemoves) {
    const std::string id = HoldNewDisk();
    const std::vector<uint8_t> bytes{'s', 'a', 'v', 'e', 'd'};
    library.Edit(id, [&](Disk& disk) {
        disk.Volume().Put("keep.txt", std::vector<uint8_t>{'k'}, 0);
        disk.Volume().Put("report.pdf", bytes, 0);
    });
    Frames();

    // Right-click: the row is selected and its menu offered; Save As… writes where the user chose.
    const fs::path target = folder / "out" / "report copy.pdf";
    fs::create_directory(folder / "out");
    // The target already exists with other content, so the save must overwrite it.
    Testing::WriteBytes(target, std::vector<uint8_t>{'o', 'l', 'd'});
    shell.SaveAnswers = {target};
    // Answer 2 is "Save As…"; the fake shell then answers the save dialog with target.
    menuAnswers = {2};
    Click(Rows()[1]->Area.center(), Qt::RightButton);
    EXPECT_EQ(window.SelectedAttachment(), 1);
    ASSERT_EQ(menus.size(), 1u);
    // The separator has no action, so it is reported greyed.
    EXPECT_EQ(MenuLabels(0), (std::vector<std::string>{"Open", "Save As…", "- (greyed)", "Remove from Disk"}));
    ASSERT_EQ(shell.SaveSuggestions.size(), 1u);
    // The dialog is offered the entry's own name.
    EXPECT_EQ(shell.SaveSuggestions[0], u"report.pdf"_qs);
    EXPECT_EQ(Testing::ReadBytes(target), bytes) << "the file the user agreed to replace";
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // No execute bit for owner, group or others.
    EXPECT_EQ(status.st_mode & 0111, 0u);
    // No file named like the target plus ".tmp" is left beside it.
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

    // A folder that is not there: the alert says so and nothing is written.
    shell.SaveAnswers = {folder / "nowhere" / "report.pdf"};
    // Called inside Guard; afterwards an alert naming the missing folder is expected.
    window.Guard([&] { window.SaveAttachmentAs(id, "report.pdf"); });
    ASSERT_TRUE(AlertText().has_value());
    EXPECT_NE(AlertText()->find("nowhere"), std::string::npos) << *AlertText();
    window.CloseSheet(window.OpenedSheet().get());
    Frames();

    // Remove from Disk takes it off without asking.
    menuAnswers = {4};
    Click(Rows()[1]->Area.center(), Qt::RightButton);
    EXPECT_EQ(Names(), (std::vector<std::string>{"keep.txt"}));
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    // The removed row's selection is cleared, not moved to another row.
    EXPECT_EQ(window.SelectedAttachment(), -1);

    // A dismissed menu does nothing.
    menuAnswers = {0};
    Click(Rows()[0]->Area.center(), Qt::RightButton);
    EXPECT_EQ(Names(), (std::vector<std::string>{"keep.txt"}));
}

TEST_F(MainWindowPanelTest, SaveAsThroughALinkWritesItsTargetAndKeepsTheLink) {
    const std::string id = HoldNewDisk();
    const std::vector<uint8_t> bytes{'s', 'a', 'v', 'e', 'd'};
    library.Edit(id, [&](Disk& disk) { disk.Volume().Put("report.pdf", bytes, 0); });
    Frames();

    // The user keeps the file elsewhere and links to it from the folder they save into.
    fs::create_directories(folder / "archive");
    const fs::path target = File("archive/report.pdf", "old");
    ::chmod(target.c_str(), 0640);
    const fs::path link = folder / "report.pdf";
    // A relative link, resolved from the test folder into archive.
    fs::create_symlink("archive/report.pdf", link);
    shell.SaveAnswers = {link};
    menuAnswers = {2};
    Click(Rows()[0]->Area.center(), Qt::RightButton);
    // No alert means the save through the link succeeded.
    EXPECT_EQ(AlertText(), std::nullopt);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "archive/report.pdf");
    EXPECT_EQ(Testing::ReadBytes(target), bytes);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The target keeps its 0640 mode after being rewritten.
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(MainWindowPanelTest, EraseAndThrowAwayActOnlyOnTheirConfirmButtons) {
    const std::string id = HoldNewDisk();
    library.Edit(id, [](Disk& disk) {
        disk.Volume().SetReadmeText(u"Dear Bo");
        disk.Volume().Put("a.txt", std::vector<uint8_t>{'a'}, 0);
    });
    Frames();

    // More is the last button in the panel row.
    const auto more = PanelRow().back();
    ASSERT_EQ(more->Tip, u"More"_qs);
    struct Case {
        int Item;
        const char* Title;
        const char* Message;
        const char* Confirm;
    };
    // Item numbers follow the More menu: 1 is "Erase Contents…" and 2 is "Throw Away…".
    const Case cases[] = {
        {1, "Erase the README and every attachment?", "The label and the disk's history stay.", "Erase"},
        {2, "Throw this disk away?", "It is gone for good.", "Throw Away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Confirm);
        const std::vector<std::string> names = Names();
        // Enter, Esc and Cancel each leave the disk as it was.
        for (int refusal = 0; refusal < 3; ++refusal) {
            menuAnswers = {c.Item};
            Click(more->Area.center());
            const auto sheet = std::dynamic_pointer_cast<ConfirmSheet>(window.OpenedSheet());
            ASSERT_NE(sheet, nullptr);
            EXPECT_EQ(sheet->Title.toStdString(), c.Title);
            EXPECT_EQ(sheet->Message.toStdString(), c.Message);
            EXPECT_EQ(sheet->ConfirmLabel.toStdString(), c.Confirm);
            if (refusal == 0) {
                // Enter must not confirm a destructive sheet; the same sheet stays open until
                // Escape.
                window.OnKeyDown(Qt::Key_Return, Qt::NoModifier);
                EXPECT_EQ(window.OpenedSheet(), sheet) << "Enter confirms nothing here";
                window.OnKeyDown(Qt::Key_Escape, Qt::NoModifier);
            } else if (refusal == 1) {
                window.OnKeyDown(Qt::Key_Escape, Qt::NoModifier);
            } else {
                // Sorted by x, buttons[0] is Cancel and buttons[1] the confirm button.
                const auto buttons = SheetButtons();
                ASSERT_EQ(buttons.size(), 2u);
                Click(buttons[0]->Area.center());
            }
            EXPECT_EQ(window.OpenedSheet(), nullptr);
            ASSERT_NE(library.Find(id), nullptr);
            EXPECT_EQ(Names(), names);
            Frames();
        }
        // The fourth opening of the menu confirms with the right-hand button.
        menuAnswers = {c.Item};
        Click(more->Area.center());
        const auto buttons = SheetButtons();
        ASSERT_EQ(buttons.size(), 2u);
        Click(buttons[1]->Area.center());
        // If an alert opened instead, its text is printed.
        EXPECT_EQ(window.OpenedSheet(), nullptr) << AlertText().value_or("");
        Frames();
        // Erase keeps the disk in the library but empties it. Throw Away is checked after the
        // loop, since the disk is then gone.
        if (c.Item == 1) {
            ASSERT_NE(library.Find(id), nullptr);
            EXPECT_TRUE(Names().empty());
            EXPECT_TRUE(Held().Volume().Readme().empty());
        }
    }
    // Throw Away took it out of the library and the hand.
    EXPECT_EQ(library.Find(id), nullptr);
    EXPECT_FALSE(fs::exists(library.DiskFile(id)));
    EXPECT_FALSE(window.HeldId().has_value());
    // Two actions, each with three refusals and one confirmation, give 8 menus.
    EXPECT_EQ(menus.size(), 8u);
    EXPECT_EQ(MenuLabels(0), (std::vector<std::string>{"Erase Contents…", "Throw Away…"}));
}

TEST_F(MainWindowPanelTest, EraseEmptiesTheReadmeAndTheListAndKeepsTheLabel) {
    const std::string id = HoldNewDisk();
    library.Edit(id, [](Disk& disk) {
        disk.Volume().SetReadmeText(u"Dear Bo");
        disk.Volume().Put("a.txt", std::vector<uint8_t>{'a'}, 0);
    });
    const DiskPtr before = library.Find(id);
    window.ConfirmErase(id);
    // Confirms through the sheet itself rather than its button, reaching the same erase path
    // without pointer events.
    std::dynamic_pointer_cast<ConfirmSheet>(window.OpenedSheet())->Confirm();
    const DiskPtr after = library.Find(id);
    ASSERT_NE(after, nullptr);
    EXPECT_TRUE(after->Volume().Readme().empty());
    EXPECT_TRUE(after->Volume().Entries().empty());
    // The label's pixels are compared element by element and must be unchanged.
    EXPECT_TRUE(std::ranges::equal(after->Label().Pixels(), before->Label().Pixels()));
    // Erasing adds and removes no hops.
    EXPECT_EQ(after->Hops().size(), before->Hops().size());
    Frames();
    // With no entries the list takes no area at all.
    EXPECT_TRUE(window.AttachmentListArea().isEmpty());
}

} // namespace
} // namespace Tessarine::Win::App
