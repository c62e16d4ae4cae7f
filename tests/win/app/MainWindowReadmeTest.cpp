// README editing in the real window over a real library: the autosave on a clock the test moves,
// the moments the window saves before it turns to something else, the format bar, the two link
// sheets, and what happens to an edit that cannot be saved.
#include "win/app/MainWindow.h"

#include "app/library/LibraryTestSupport.h"
#include "core/Rtf.h"
#include "tests/support/RealInput.h"
#include "core/RtfPrint.h"
#include "tests/support/HostileRtf.h"
#include "tests/support/XProbe.h"
#include "win/app/AlertSheet.h"
#include "win/app/ConfirmSheet.h"
#include "win/app/FakeShell.h"
#include "win/app/LinkSheet.h"
#include "win/app/MakeLinkSheet.h"
#include "win/app/Readme.h"
#include "win/app/UnsavedReadmeSheet.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/native/Clipboard.h"
#include "win/native/Menus.h"
#include "win/native/TextField.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QAbstractScrollArea>

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QRegularExpression>

#include <chrono>
#include <deque>
#include <filesystem>
#include <set>

// Failure messages show text, not bytes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace Tessarine::Win::App {
namespace {

using Caddy::CaddyScene;
using Testing::QuickStamp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class MainWindowReadmeTest : public testing::Test {
public:
    void SetUp() override {
        window.SetShell(shell);
        window.ChooseMenuItem = [this](QPoint, std::span<const Native::Menus::MenuItem> items) {
            menus.emplace_back(items.begin(), items.end());
            const int answer = menuAnswers.empty() ? 0 : menuAnswers.front();
            if (!menuAnswers.empty()) {
                menuAnswers.pop_front();
            }
            return answer;
        };
        window.ReadmeTimer().UseManualTime();
        library.Changed.Subscribe([this] { ++libraryChanges; });
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1240, 800));
    }
    void TearDown() override { QApplication::setPalette(originalPalette); }

    std::string NewDisk(const std::u16string& readme = {}) {
        const std::string id = Library::IdHex(*library.NewDisk());
        if (!readme.empty()) {
            library.Edit(id, [&](Disk& disk) { disk.Volume().SetReadmeText(readme); });
        }
        return id;
    }
    void Hold(const std::string& id) {
        window.TakeIntoHand(id);
        ASSERT_TRUE(Testing::WaitUntil([&] { return window.HeldId() == id; }));
        Frames();
    }
    std::string HoldNewDisk(const std::u16string& readme = {}) {
        const std::string id = NewDisk(readme);
        Hold(id);
        return id;
    }
    void Frames() {
        for (int i = 0; i < 3; ++i) {
            window.grabFramebuffer();
        }
    }
    Native::RichBox& Box() { return window.ReadmeBox(); }
    QWidget* BoxWidget() { return Box().Widget(); }
    // Keys typed into the box as the user types them.
    void Type(const QString& text) { QTest::keyClicks(BoxWidget(), text); }
    void Advance(std::chrono::milliseconds step) { window.ReadmeTimer().Advance(step); }

    std::vector<uint8_t> StoredBytes(const std::string& id) const {
        const DiskPtr disk = library.Find(id);
        const auto bytes = disk->Volume().Readme();
        return {bytes.begin(), bytes.end()};
    }
    RtfDocument Stored(const std::string& id) const { return Rtf::Parse(StoredBytes(id)); }
    std::u16string StoredText(const std::string& id) const { return Stored(id).PlainText(); }
    // The first run of the stored README that has text.
    RtfRun FirstRun(const std::string& id) const {
        const RtfDocument document = Stored(id);
        for (const RtfParagraph& paragraph : document.Paragraphs()) {
            for (const RtfRun& run : paragraph.Runs()) {
                if (!run.Text().empty()) {
                    return run;
                }
            }
        }
        ADD_FAILURE() << "no run";
        return RtfRun(u"", false, false, false, false, 24, std::nullopt, std::nullopt);
    }

    // The target of the last frame whose tip is this, anywhere in the window.
    std::shared_ptr<const Ui::Ui::Target> TargetWithTip(const QString& tip) {
        Frames();
        for (double y = 0; y < window.height(); y += 2) {
            for (double x = 0; x < window.width(); x += 2) {
                const auto target = window.GetUi().TargetAt(QPointF(x, y));
                if (target && target->Tip == tip) {
                    return target;
                }
            }
        }
        return nullptr;
    }
    void Mouse(QEvent::Type type, QPointF at) {
        QMouseEvent event(type, at, window.mapToGlobal(at), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }
    void Click(QPointF at) {
        Mouse(QEvent::MouseButtonPress, at);
        Mouse(QEvent::MouseButtonRelease, at);
        Frames();
    }
    void ClickTip(const QString& tip) {
        const auto target = TargetWithTip(tip);
        ASSERT_NE(target, nullptr) << tip.toStdString();
        Click(target->Area.center());
    }
    // The open sheet's buttons by label: sheet buttons are 28 high on the sheet's layer.
    void ClickSheetButton(const QString& label) {
        Frames();
        std::vector<std::shared_ptr<const Ui::Ui::Target>> buttons;
        std::set<const Ui::Ui::Target*> seen;
        for (double y = 0; y < window.height(); y += 2) {
            for (double x = 0; x < window.width(); x += 2) {
                const auto target = window.GetUi().TargetAt(QPointF(x, y));
                if (target && target->Layer == 1 && target->Click && target->Area.height() == 28 &&
                    seen.insert(target.get()).second) {
                    buttons.push_back(target);
                }
            }
        }
        std::sort(buttons.begin(), buttons.end(), [](const auto& a, const auto& b) { return a->Area.x() < b->Area.x(); });
        // The labels of the sheets' rows, left to right.
        const std::map<QString, std::vector<QString>> rows = {
            {u"LinkSheet"_qs, {u"Copy Address"_qs, u"Cancel"_qs, u"Open"_qs}},
            {u"MakeLinkSheet"_qs, {u"Remove Link"_qs, u"Cancel"_qs, u"Make Link"_qs}},
        };
        const auto& sheet = window.OpenedSheet();
        ASSERT_NE(sheet, nullptr);
        const QString kind = std::dynamic_pointer_cast<LinkSheet>(sheet) ? u"LinkSheet"_qs : u"MakeLinkSheet"_qs;
        const auto& labels = rows.at(kind);
        ASSERT_EQ(buttons.size(), labels.size());
        const auto index = std::find(labels.begin(), labels.end(), label) - labels.begin();
        ASSERT_LT(size_t(index), labels.size()) << label.toStdString();
        Click(buttons[size_t(index)]->Area.center());
    }
    std::optional<std::string> AlertText() const {
        const auto alert = std::dynamic_pointer_cast<AlertSheet>(window.OpenedSheet());
        return alert ? std::optional(alert->Message.toStdString()) : std::nullopt;
    }
    QAbstractScrollArea& Edit() { return *qobject_cast<QAbstractScrollArea*>(BoxWidget()); }
    // Clicks the middle of the box's character at the position, as the user does.
    void ClickCharacter(int position) {
        const QRect a = Box().CaretRect(position);
        const QRect b = Box().CaretRect(position + 1);
        QTest::mouseClick(Edit().viewport(), Qt::LeftButton, {}, QPoint((a.left() + b.left()) / 2, a.center().y()));
        Frames();
    }
    // Makes the selection a link through the link button and its sheet.
    void LinkSelection(int start, int end, const QString& address) {
        Box().Select(start, end);
        ClickTip(u"Make the selection a link"_qs);
        auto sheet = std::dynamic_pointer_cast<MakeLinkSheet>(window.OpenedSheet());
        ASSERT_NE(sheet, nullptr);
        sheet->AddressField.SetText(address);
        ClickSheetButton(u"Make Link"_qs);
    }
    // A disk whose attachment leaves room for only a short README.
    void FillDisk(const std::string& id, int64_t room) {
        library.Edit(id, [&](Disk& disk) {
            disk.Volume().Put("filler.bin", std::vector<uint8_t>(size_t(disk.Volume().Free() - room), 'x'), 0);
        });
    }

    // Keys typed on the X server's keyboard into the window, as the user types them: each is taken
    // and handled before this returns. False without an X server.
    bool OpenKeyboard() {
        if (QGuiApplication::platformName() != u"xcb"_qs) {
            return false;
        }
        window.activateWindow();
        keyboard = std::make_unique<Tessarine::Testing::XProbe>(window);
        return keyboard->Open();
    }
    void Key(uint32_t symbol, uint16_t state = 0) {
        ASSERT_TRUE(keyboard->Key(symbol, state));
        ASSERT_TRUE(Testing::WaitUntil([&] { return keyboard->KeyToTaken().size() == keyboard->KeysSent(); }));
    }
    // The box takes the keyboard, as after a click in it; or the window, as after a click on the case.
    void FocusBox() {
        BoxWidget()->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(Testing::WaitUntil([&] { return BoxWidget()->hasFocus(); }));
    }
    void FocusWindow() {
        Frames();
        window.setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(Testing::WaitUntil([&] { return window.hasFocus(); }));
    }
    // A disk holding these README bytes in hand, the README all in the box; `filled`, with no byte
    // free beside it.
    // Types a letter at the end of the README and puts its disk back, by keys; the question about
    // the save that failed, or null when none came.
    std::shared_ptr<UnsavedReadmeSheet> TypeAtTheEndAndPutBack() {
        FocusBox();
        Key(Tessarine::Testing::XKey::End, Tessarine::Testing::XKeyState::Control);
        Key('x');
        FocusWindow();
        Key(Tessarine::Testing::XKey::Escape);
        window.RunUntil([&] { return window.OpenedSheet() != nullptr; }, 120'000);
        return std::dynamic_pointer_cast<UnsavedReadmeSheet>(window.OpenedSheet());
    }

    std::string HoldReadme(const std::vector<uint8_t>& bytes, bool filled = false) {
        const std::string id = NewDisk();
        library.Edit(id, [&](Disk& disk) { disk.Volume().SetReadme(bytes); });
        if (filled) {
            FillDisk(id, 0);
        }
        window.TakeIntoHand(id);
        // A whole disk of runs is read in seconds where sanitisers slow everything.
        EXPECT_TRUE(window.RunUntil([&] { return window.HeldId() == id && !window.ReadmeLoading(); }, 120'000));
        Frames();
        return id;
    }

    std::unique_ptr<Tessarine::Testing::XProbe> keyboard;
    Testing::TemporaryFolder folder;
    Home home{std::make_shared<Testing::MemorySecretStore>(),
              HomeEnvironment{(folder / ".alice").string(), folder.Path(), folder.Path()}};
    Library library{home, QuickStamp};
    std::shared_ptr<CaddyScene> scene = Caddy::Testing::CaseScene(true);
    MainWindow window{library, *scene};
    Testing::FakeShell shell;
    std::deque<int> menuAnswers;
    std::vector<std::vector<Native::Menus::MenuItem>> menus;
    int libraryChanges = 0;
    const QPalette originalPalette = QApplication::palette();
};

TEST_F(MainWindowReadmeTest, TheHeldDisksReadmeIsInTheBox) {
    const std::string first = NewDisk(u"First disk");
    const std::string second = NewDisk(u"Second disk");
    Hold(first);
    EXPECT_EQ(Box().GetText(), u"First disk"_qs);
    EXPECT_EQ(window.ReadmeDiskId(), first);
    EXPECT_FALSE(window.ReadmeChanged());
    Hold(second);
    EXPECT_EQ(Box().GetText(), u"Second disk"_qs);
    EXPECT_EQ(window.ReadmeDiskId(), second);
}

TEST_F(MainWindowReadmeTest, OneSaveSevenHundredMillisecondsAfterTheLastKeystroke) {
    const std::string id = HoldNewDisk();
    Box().Select(0, 0);
    Type(u"a"_qs);
    EXPECT_TRUE(window.ReadmeChanged());
    EXPECT_EQ(window.ReadmeTimer().Remaining(), 700ms);
    Advance(500ms);
    Type(u"b"_qs);
    EXPECT_EQ(window.ReadmeTimer().Remaining(), 700ms) << "each keystroke starts the delay again";
    const int before = libraryChanges;
    Advance(699ms);
    EXPECT_EQ(libraryChanges, before) << "saved before the delay ran out";
    EXPECT_TRUE(StoredBytes(id).empty());
    Advance(1ms);
    EXPECT_EQ(libraryChanges, before + 1) << "one save";
    EXPECT_EQ(StoredText(id), u"ab");
    EXPECT_FALSE(window.ReadmeChanged());
    EXPECT_FALSE(window.ReadmeTimer().Running());
    Advance(5000ms);
    EXPECT_EQ(libraryChanges, before + 1) << "nothing more to save";
}

TEST_F(MainWindowReadmeTest, ChangingDisksWithinTheDelaySavesIntoTheOldDisk) {
    const std::string first = HoldNewDisk(u"one");
    const std::string second = NewDisk(u"two");
    Box().Select(3, 3);
    Type(u"!"_qs);
    Advance(300ms);
    Hold(second);
    EXPECT_EQ(StoredText(first), u"one!");
    EXPECT_EQ(StoredText(second), u"two") << "the edit went into the disk taken in hand";
    EXPECT_EQ(Box().GetText(), u"two"_qs);
    EXPECT_FALSE(window.ReadmeTimer().Running());
}

// Enter at the start of a centred or right-aligned paragraph splits it into two so aligned, the
// new empty one above too, as the README is saved: text typed there later stands as the rest does.
TEST_F(MainWindowReadmeTest, BothHalvesOfAParagraphSplitByEnterKeepItsAlignment) {
    if (QGuiApplication::platformName() != u"xcb"_qs) {
        GTEST_SKIP() << "needs an X server";
    }
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    Tessarine::Testing::RealInput input(window);
    ASSERT_TRUE(input.Open()) << "needs xdotool";
    for (const RtfAlignment alignment : {RtfAlignment::Center, RtfAlignment::Right}) {
        SCOPED_TRACE(alignment == RtfAlignment::Center ? "centred" : "right-aligned");
        const RtfRun plain(u"", false, false, false, false, 24, std::nullopt, std::nullopt);
        const std::string id = NewDisk();
        library.Edit(id, [&](Disk& disk) {
            disk.Volume().SetReadme(
                Rtf::Write(RtfDocument({RtfParagraph(RtfAlignment::Left, {plain.WithText(u"first")}),
                                        RtfParagraph(alignment, {plain.WithText(u"second")})})));
        });
        Hold(id);
        ASSERT_TRUE(input.Click(*Edit().viewport(), QPointF(Edit().viewport()->width() / 2, 8)));
        ASSERT_TRUE(input.Keys({u"ctrl+End"_qs, u"Home"_qs, u"Return"_qs}));
        ASSERT_EQ(Box().GetText(), u"first\r\rsecond"_qs);
        Advance(700ms);
        EXPECT_EQ(Stored(id), RtfDocument({RtfParagraph(RtfAlignment::Left, {plain.WithText(u"first")}),
                                           RtfParagraph(alignment, {}),
                                           RtfParagraph(alignment, {plain.WithText(u"second")})}));
    }
}

TEST_F(MainWindowReadmeTest, PuttingTheDiskBackSavesIt) {
    const std::string id = HoldNewDisk();
    Type(u"kept"_qs);
    scene->PutBack();
    ASSERT_TRUE(Testing::WaitUntil([&] { return !window.HeldId(); }));
    EXPECT_EQ(StoredText(id), u"kept");
    EXPECT_EQ(window.ReadmeDiskId(), std::nullopt);
}

TEST_F(MainWindowReadmeTest, ABoxThatSavesTheBytesTheDiskHoldsWritesNothing) {
    const std::string id = HoldNewDisk();
    Type(u"same"_qs);
    Advance(700ms);
    ASSERT_EQ(StoredText(id), u"same");
    const auto written = fs::last_write_time(library.DisksDir());
    const int before = libraryChanges;
    Type(u"x"_qs);
    QTest::keyClick(BoxWidget(), Qt::Key_Backspace);
    EXPECT_TRUE(window.ReadmeChanged());
    Advance(700ms);
    EXPECT_EQ(libraryChanges, before) << "an edit that changed nothing was written";
    EXPECT_EQ(fs::last_write_time(library.DisksDir()), written) << "a disk file was written";
    EXPECT_FALSE(window.ReadmeChanged());
}

// A README too long to read at once comes into the box while the window goes on. Until it comes,
// the box shows its start and takes no edits: nothing typed or formatted then could be saved over it.
TEST_F(MainWindowReadmeTest, ALongReadmeComesAfterwardsAndNothingDoneBeforeIsSavedOverIt) {
    std::u16string words;
    while (words.size() < 100'000) {
        words += u"A long README of many words. ";
    }
    const std::string id = NewDisk(words);
    const std::vector<uint8_t> stored = StoredBytes(id);
    ASSERT_GT(stored.size(), MainWindow::ReadmeReadAtOnce);
    const std::string other = NewDisk(u"short");

    Hold(id);
    ASSERT_TRUE(window.ReadmeLoading());
    const QString start = Box().GetText();
    EXPECT_GT(start.size(), 1000) << "the start shows at once";
    EXPECT_TRUE(QString::fromStdU16String(words).startsWith(start));
    BoxWidget()->setFocus();
    Box().Select(0, 0);
    Type(u"typed too soon"_qs);
    ClickTip(u"Bold"_qs);
    Advance(700ms);
    EXPECT_EQ(Box().GetText(), start) << "the box took an edit";
    EXPECT_FALSE(Box().GetCharFormat(0, 5).Effects & Native::Cfe::Bold);
    EXPECT_FALSE(window.ReadmeChanged());
    EXPECT_EQ(StoredBytes(id), stored);

    ASSERT_TRUE(window.RunUntil([&] { return !window.ReadmeLoading(); }, 10'000));
    EXPECT_EQ(Box().GetText().toStdU16String(), words);
    Box().Select(0, 0);
    Type(u"Now "_qs);
    Advance(700ms);
    ASSERT_TRUE(window.RunUntil([&] { return !window.ReadmeChanged(); }, 10'000));
    EXPECT_EQ(StoredText(id), u"Now " + words);

    // Another disk taken before the long README comes: it never shows in the box.
    Hold(other);
    Hold(id);
    Hold(other);
    window.RunUntil([] { return false; }, 500);
    EXPECT_EQ(Box().GetText(), u"short"_qs);
    EXPECT_FALSE(window.ReadmeLoading());
}

// A long README is written on a thread of its own at the pause, from the box as it stood: what is
// typed while it is written is saved at the next pause, never lost or overwritten.
TEST_F(MainWindowReadmeTest, ALongReadmeIsSavedOnItsOwnThreadAndTypingMeanwhileIsKept) {
    std::u16string words;
    while (words.size() < 100'000) {
        words += u"Words and more words. ";
    }
    const std::string id = NewDisk(words);
    Hold(id);
    ASSERT_TRUE(window.RunUntil([&] { return !window.ReadmeLoading(); }, 10'000));
    BoxWidget()->setFocus();
    Box().Select(0, 0);
    Type(u"x"_qs);
    Advance(700ms);
    // Typed before the written README comes back: that save is dropped, the next one keeps both.
    Type(u"y"_qs);
    window.RunUntil([] { return false; }, 500);
    EXPECT_TRUE(window.ReadmeChanged());
    Advance(700ms);
    ASSERT_TRUE(window.RunUntil([&] { return !window.ReadmeChanged(); }, 10'000));
    EXPECT_EQ(StoredText(id), u"xy" + words);
}

TEST_F(MainWindowReadmeTest, ClosingWithinTheDelaySaves) {
    const std::string id = HoldNewDisk();
    Type(u"last words"_qs);
    Advance(100ms);
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(StoredText(id), u"last words");
}

TEST_F(MainWindowReadmeTest, EveryFormatChangeIsSavedLikeTyping) {
    struct Case {
        const char* name;
        std::function<void(MainWindowReadmeTest&)> change;
        std::function<bool(const RtfRun&, const RtfParagraph&)> saved;
    };
    const Case cases[] = {
        {"bold", [](auto& t) { t.ClickTip(u"Bold"_qs); }, [](auto& run, auto&) { return run.Bold(); }},
        {"italic", [](auto& t) { t.ClickTip(u"Italic"_qs); }, [](auto& run, auto&) { return run.Italic(); }},
        {"underline", [](auto& t) { t.ClickTip(u"Underline"_qs); }, [](auto& run, auto&) { return run.Underline(); }},
        {"strike through", [](auto& t) { t.ClickTip(u"Strike through"_qs); },
         [](auto& run, auto&) { return run.Strike(); }},
        {"size",
         [](auto& t) {
             t.menuAnswers.push_back(3);
             t.ClickTip(u"Size"_qs);
         },
         [](auto& run, auto&) { return run.Size() == 36; }},
        {"ink", [](auto& t) { t.ClickTip(u"Red ink"_qs); },
         [](auto& run, auto&) { return run.Color() == RtfColor{0xC0, 0x39, 0x2B}; }},
        {"alignment", [](auto& t) { t.ClickTip(u"Centre"_qs); },
         [](auto&, auto& paragraph) { return paragraph.Alignment() == RtfAlignment::Center; }},
        {"link", [](auto& t) { t.LinkSelection(0, 4, u"https://example.org/"_qs); },
         [](auto& run, auto&) { return run.Link() == u"https://example.org/"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = HoldNewDisk(u"word");
        const std::vector<uint8_t> before = StoredBytes(id);
        Box().Select(0, 4);
        c.change(*this);
        EXPECT_EQ(window.OpenedSheet(), nullptr);
        EXPECT_TRUE(window.ReadmeChanged());
        EXPECT_EQ(window.ReadmeTimer().Remaining(), 700ms);
        Advance(699ms);
        EXPECT_EQ(StoredBytes(id), before);
        Advance(1ms);
        const RtfDocument stored = Stored(id);
        ASSERT_EQ(stored.Paragraphs().size(), 1u);
        ASSERT_FALSE(stored.Paragraphs()[0].Runs().empty());
        EXPECT_TRUE(c.saved(stored.Paragraphs()[0].Runs()[0], stored.Paragraphs()[0]));
        EXPECT_EQ(StoredText(id), u"word");
    }
    ASSERT_GE(menus.size(), 1u);
    std::vector<QString> sizes;
    for (const auto& item : menus[0]) {
        sizes.push_back(item.Label);
    }
    EXPECT_EQ(sizes, (std::vector<QString>{u"Small"_qs, u"Normal"_qs, u"Large"_qs}));
}

TEST_F(MainWindowReadmeTest, TheFormatBarStandsAboveTheBoxWithItsTips) {
    HoldNewDisk();
    const QRect box = BoxWidget()->geometry();
    const char16_t* tips[] = {u"Bold",      u"Italic",    u"Underline",  u"Strike through", u"Size",
                              u"Plain ink", u"Red ink",   u"Blue ink",   u"Green ink",      u"Align left",
                              u"Centre",    u"Align right", u"Make the selection a link"};
    double lastX = -1;
    for (const char16_t* tip : tips) {
        const auto target = TargetWithTip(QString::fromUtf16(tip));
        ASSERT_NE(target, nullptr) << QString::fromUtf16(tip).toStdString();
        EXPECT_GT(target->Area.x(), lastX) << "left to right in the bar's order";
        EXPECT_LE(target->Area.bottom(), box.top()) << "above the box";
        EXPECT_LE(target->Area.right(), window.CurrentLayout().Panel.right());
        lastX = target->Area.x();
    }
}

TEST_F(MainWindowReadmeTest, ErasingDropsAnUnsavedEdit) {
    const std::string id = HoldNewDisk(u"old text");
    Type(u"new "_qs);
    window.ConfirmErase(id);
    auto confirm = std::dynamic_pointer_cast<ConfirmSheet>(window.OpenedSheet());
    ASSERT_NE(confirm, nullptr);
    confirm->Confirm();
    EXPECT_TRUE(StoredBytes(id).empty());
    EXPECT_EQ(Box().GetText(), QString());
    EXPECT_FALSE(window.ReadmeChanged());
    Advance(700ms);
    EXPECT_TRUE(StoredBytes(id).empty()) << "the erased edit came back";
}

TEST_F(MainWindowReadmeTest, AClickedLinkAsksFirstAndOpensCopiesOrDoesNothing) {
    const std::string id = HoldNewDisk(u"see the site now");
    LinkSelection(4, 12, u"https://example.org/page"_qs);
    ASSERT_EQ(window.OpenedSheet(), nullptr);
    Frames();

    struct Case {
        const char* button;
        std::vector<QString> opened;
        std::optional<QString> copied;
    };
    const Case cases[] = {
        {"Cancel", {}, std::nullopt},
        {"Copy Address", {}, u"https://example.org/page"_qs},
        {"Open", {u"https://example.org/page"_qs}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        shell.Opened.clear();
        Native::Clipboard::WriteText(u"before"_qs);
        ClickCharacter(6);
        auto sheet = std::dynamic_pointer_cast<LinkSheet>(window.OpenedSheet());
        ASSERT_NE(sheet, nullptr) << "a link click opens nothing at once";
        EXPECT_TRUE(shell.Opened.empty());
        EXPECT_EQ(sheet->Opened, u"https://example.org/page"_qs);
        ClickSheetButton(QString::fromUtf8(c.button));
        EXPECT_EQ(window.OpenedSheet(), nullptr);
        EXPECT_EQ(shell.Opened, c.opened);
        EXPECT_EQ(Native::Clipboard::ReadText(), c.copied.value_or(u"before"_qs));
    }
    ClickCharacter(1);
    EXPECT_EQ(window.OpenedSheet(), nullptr) << "a plain character is no link";
}

TEST_F(MainWindowReadmeTest, AMailLinkOpensWithoutTheFilesItAsksToAttach) {
    HoldNewDisk(u"write to me");
    LinkSelection(0, 5, u"mailto:me@example.org?subject=Hi&ATTACH=/home/alice/.ssh/id_ed25519&body=x"_qs);
    ClickCharacter(2);
    auto sheet = std::dynamic_pointer_cast<LinkSheet>(window.OpenedSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->Opened, u"mailto:me@example.org?subject=Hi&body=x"_qs) << "the sheet shows what opens";
    ClickSheetButton(u"Open"_qs);
    EXPECT_EQ(shell.Opened, std::vector<QString>{u"mailto:me@example.org?subject=Hi&body=x"_qs});
}

TEST_F(MainWindowReadmeTest, TheLinkButtonNeedsASelectionAndTitlesTheSheetWithIt) {
    HoldNewDisk(u"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ and more");
    Box().Select(3, 3);
    ClickTip(u"Make the selection a link"_qs);
    EXPECT_EQ(window.OpenedSheet(), nullptr) << "no selection, no sheet";

    Box().Select(0, 45);
    window.activateWindow();
    ClickTip(u"Make the selection a link"_qs);
    auto sheet = std::dynamic_pointer_cast<MakeLinkSheet>(window.OpenedSheet());
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(Testing::WaitUntil([&] { return sheet->AddressField.Widget()->hasFocus(); }, 2000))
        << "the address field takes the keys";
    EXPECT_FALSE(BoxWidget()->isVisible()) << "the selection cannot change under the sheet";
    EXPECT_EQ(MakeLinkSheet::Title(window.GetReadme().SelectionText()),
              u"Link “abcdefghijklmnopqrstuvwxyz0123456789ABC…”"_qs);
}

TEST(MakeLinkSheetTitle, ShortensLongSelectionsByCharacters) {
    struct Case {
        const char* rule;
        QString selection;
        QString title;
    };
    const QString forty(40, u'a');
    const Case cases[] = {
        {"40 characters stay whole", forty, u"Link “"_qs + forty + u"”"_qs},
        {"41 become 39 and an ellipsis", forty + u'b', u"Link “"_qs + QString(39, u'a') + u"…”"_qs},
        {"a character outside the BMP counts once", QString(38, u'a') + u"😀😀xyz"_qs,
         u"Link “"_qs + QString(38, u'a') + u"😀…”"_qs},
        {"paragraph ends read as spaces", u"two\rlines"_qs, u"Link “two lines”"_qs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeLinkSheet::Title(c.selection), c.title) << c.rule;
    }
}

TEST_F(MainWindowReadmeTest, AddressesAreTrimmedAndUnfitOnesRefused) {
    const std::string id = HoldNewDisk(u"home page");
    LinkSelection(0, 4, u"  https://first.example/  "_qs);
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    EXPECT_EQ(window.GetReadme().LinkAt(1), u"https://first.example/"_qs);

    for (const QString& refused : {QString(), u"   "_qs, u"ftp://files.example/"_qs, u"javascript:alert(1)"_qs,
                                   u"https://a.example/with space"_qs}) {
        SCOPED_TRACE(refused.toStdString());
        Box().Select(0, 4);
        ClickTip(u"Make the selection a link"_qs);
        auto sheet = std::dynamic_pointer_cast<MakeLinkSheet>(window.OpenedSheet());
        ASSERT_NE(sheet, nullptr);
        sheet->AddressField.SetText(refused);
        ClickSheetButton(u"Make Link"_qs);
        EXPECT_EQ(window.OpenedSheet(), sheet) << "the sheet stays open";
        EXPECT_EQ(sheet->Error, u"That address cannot be a link."_qs);
        sheet->Cancel();
        EXPECT_EQ(window.GetReadme().LinkAt(1), u"https://first.example/"_qs) << "the old link stays";
    }
    Advance(700ms);
    EXPECT_EQ(FirstRun(id).Link(), u"https://first.example/");
}

TEST_F(MainWindowReadmeTest, RemoveLinkTakesTheLinkAwayAndCloses) {
    const std::string id = HoldNewDisk(u"home page");
    LinkSelection(0, 4, u"https://first.example/"_qs);
    Advance(700ms);
    ASSERT_EQ(FirstRun(id).Link(), u"https://first.example/");
    Box().Select(0, 4);
    ClickTip(u"Make the selection a link"_qs);
    ClickSheetButton(u"Remove Link"_qs);
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    EXPECT_EQ(window.GetReadme().LinkAt(1), std::nullopt);
    EXPECT_EQ(window.ReadmeTimer().Remaining(), 700ms);
    Advance(700ms);
    EXPECT_EQ(FirstRun(id).Link(), std::nullopt);
    EXPECT_FALSE(FirstRun(id).Underline());
}

// Two links on the same word: each keeps its own address whatever happens to the other, through
// the keys and the link sheet as the user works them.
TEST_F(MainWindowReadmeTest, LinksOfTheSameTextKeepTheirOwnAddresses) {
    const RtfRun plain(u"", false, false, false, false, 24, std::nullopt, std::nullopt);
    const std::u16string a = u"https://a.example/";
    const std::u16string b = u"https://b.example/";
    const std::string id = NewDisk();
    const std::string other = NewDisk(u"other");
    library.Edit(id, [&](Disk& disk) {
        disk.Volume().SetReadme(Rtf::Write(RtfDocument({RtfParagraph(
            RtfAlignment::Left, {plain.WithText(u"see "), plain.WithText(u"here").WithLink(a),
                                 plain.WithText(u" and here too")})})));
    });
    Hold(id);
    // "see here and here too": the first "here" is 4 to 8, the second 13 to 17.
    const auto selectWithKeys = [&](int start, int length) {
        QTest::keyClick(BoxWidget(), Qt::Key_Home, Qt::ControlModifier);
        for (int i = 0; i < start; ++i) {
            QTest::keyClick(BoxWidget(), Qt::Key_Right);
        }
        for (int i = 0; i < length; ++i) {
            QTest::keyClick(BoxWidget(), Qt::Key_Right, Qt::ShiftModifier);
        }
    };
    const auto linkSheet = [&] {
        ClickTip(u"Make the selection a link"_qs);
        return std::dynamic_pointer_cast<MakeLinkSheet>(window.OpenedSheet());
    };
    // The address "Open this link?" shows for a click on the character; empty when none opens.
    const auto clickedAddress = [&](int position) {
        ClickCharacter(position);
        const auto sheet = std::dynamic_pointer_cast<LinkSheet>(window.OpenedSheet());
        if (!sheet) {
            return QString();
        }
        const QString address = sheet->Opened;
        ClickSheetButton(u"Cancel"_qs);
        return address;
    };
    const auto storedRuns = [&] {
        const RtfDocument stored = Stored(id);
        return stored.Paragraphs().empty() ? std::vector<RtfRun>() : stored.Paragraphs()[0].Runs();
    };
    const std::vector<RtfRun> both = {plain.WithText(u"see "), plain.WithText(u"here").WithLink(a),
                                      plain.WithText(u" and "), plain.WithText(u"here").WithLink(b),
                                      plain.WithText(u" too")};

    // The second "here" becomes a link of its own.
    selectWithKeys(13, 4);
    auto make = linkSheet();
    ASSERT_NE(make, nullptr);
    QTest::keyClicks(make->AddressField.Widget(), QString::fromStdU16String(b));
    QTest::keyClick(make->AddressField.Widget(), Qt::Key_Return);
    ASSERT_EQ(window.OpenedSheet(), nullptr);
    Advance(700ms);
    EXPECT_EQ(storedRuns(), both);
    EXPECT_EQ(clickedAddress(5), QString::fromStdU16String(a));
    EXPECT_EQ(clickedAddress(14), QString::fromStdU16String(b));

    // Remove Link on the first takes only the first.
    selectWithKeys(4, 4);
    make = linkSheet();
    ASSERT_NE(make, nullptr);
    ClickSheetButton(u"Remove Link"_qs);
    Advance(700ms);
    EXPECT_EQ(storedRuns(), (std::vector<RtfRun>{plain.WithText(u"see here and "), plain.WithText(u"here").WithLink(b),
                                                  plain.WithText(u" too")}));
    EXPECT_EQ(clickedAddress(5), QString());
    EXPECT_EQ(clickedAddress(14), QString::fromStdU16String(b));

    // Undo brings the first back with its own address.
    BoxWidget()->setFocus();
    QTest::keyClick(BoxWidget(), Qt::Key_Z, Qt::ControlModifier);
    Advance(700ms);
    EXPECT_EQ(storedRuns(), both);
    EXPECT_EQ(clickedAddress(5), QString::fromStdU16String(a));

    // A letter typed inside a link stays in it, and the link keeps its address.
    Box().Select(15, 15);
    Type(u"x"_qs);
    Advance(700ms);
    EXPECT_EQ(storedRuns(), (std::vector<RtfRun>{plain.WithText(u"see "), plain.WithText(u"here").WithLink(a),
                                                  plain.WithText(u" and "), plain.WithText(u"hexre").WithLink(b),
                                                  plain.WithText(u" too")}));

    // Another disk and back: the box reads the README again from the disk.
    Hold(other);
    Hold(id);
    EXPECT_EQ(Box().GetText(), u"see here and hexre too"_qs);
    EXPECT_EQ(clickedAddress(5), QString::fromStdU16String(a));
    EXPECT_EQ(clickedAddress(14), QString::fromStdU16String(b));
}

TEST_F(MainWindowReadmeTest, AReadmeThatNoLongerFitsStaysInTheBoxMarkedUnsaved) {
    const std::string id = HoldNewDisk(u"short");
    FillDisk(id, 400);
    Frames();
    const std::vector<uint8_t> stored = StoredBytes(id);
    Box().Select(5, 5);
    const QString longer(600, u'z');
    Type(longer);
    Advance(700ms);
    ASSERT_TRUE(AlertText().has_value()) << "the failed save is told";
    EXPECT_TRUE(window.ReadmeChanged()) << "the edit is still unsaved";
    ASSERT_TRUE(window.ReadmeSaveFailure().has_value());
    EXPECT_EQ(*window.ReadmeSaveFailure(), QString::fromStdString(*AlertText()));
    EXPECT_FALSE(window.ReadmeTimer().Running()) << "no retry loop";
    window.CloseSheet(window.OpenedSheet().get());
    Frames();
    EXPECT_EQ(Box().GetText(), u"short"_qs + longer);
    EXPECT_EQ(StoredBytes(id), stored) << "the disk keeps its last saved README";

    // The library changes meanwhile: the box keeps the edit.
    NewDisk();
    Frames();
    EXPECT_EQ(Box().GetText(), u"short"_qs + longer);

    // Shortened again, the next commit point saves it.
    Box().Select(5, 605);
    QTest::keyClick(BoxWidget(), Qt::Key_Backspace);
    Type(u"er"_qs);
    Advance(700ms);
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    EXPECT_FALSE(window.ReadmeChanged());
    EXPECT_FALSE(window.ReadmeSaveFailure().has_value());
    EXPECT_EQ(StoredText(id), u"shorter");
}

TEST_F(MainWindowReadmeTest, BeforeAnUnsavedReadmeIsReplacedTheUserIsAsked) {
    const std::string first = HoldNewDisk(u"short");
    const std::string second = NewDisk(u"other");
    FillDisk(first, 400);
    const QString edited = u"short"_qs + QString(600, u'z');
    Box().Select(0, -1);
    Type(edited);
    Advance(700ms);
    window.CloseSheet(window.OpenedSheet().get());
    // A later close, or end signal, is a new one only once the question a close raised is answered.
    const QSignalSpy closeAnswered(&window, &MainWindow::CloseAnswered);

    // Taking another disk: asked, with the edited disk still in hand, and Keep Editing keeps it.
    window.TakeIntoHand(second);
    auto ask = std::dynamic_pointer_cast<UnsavedReadmeSheet>(window.OpenedSheet());
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(window.HeldId(), first) << "nothing replaced before the user answered";
    EXPECT_EQ(Box().GetText(), edited);
    ask->KeepEditing();
    EXPECT_EQ(window.HeldId(), first);
    Frames();
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    EXPECT_EQ(Box().GetText(), edited);
    EXPECT_TRUE(window.ReadmeChanged());

    // Closing the window: asked, and the window stays.
    window.close();
    EXPECT_TRUE(window.isVisible());
    ask = std::dynamic_pointer_cast<UnsavedReadmeSheet>(window.OpenedSheet());
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(closeAnswered.count(), 0) << "the question about taking another disk was no close's";
    ask->Cancel();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(Box().GetText(), edited);
    EXPECT_EQ(closeAnswered.count(), 1);

    // Copy Text keeps the words; Discard Changes lets the other disk in, with its README.
    window.TakeIntoHand(second);
    ask = std::dynamic_pointer_cast<UnsavedReadmeSheet>(window.OpenedSheet());
    ASSERT_NE(ask, nullptr);
    ask->CopyText();
    EXPECT_EQ(Native::Clipboard::ReadText(), edited);
    ask->Discard();
    EXPECT_EQ(window.HeldId(), second);
    EXPECT_EQ(Box().GetText(), u"other"_qs);
    EXPECT_EQ(window.ReadmeDiskId(), second);
    EXPECT_FALSE(window.ReadmeChanged());
    EXPECT_EQ(StoredText(first), u"short");
}

// Another disk taken with the mouse while an edit cannot be saved: until the question is answered
// the edited disk stays in hand, whatever takes the question's place or comes in under it, and the
// box never shows a README under another disk's panel.
TEST_F(MainWindowReadmeTest, AnUnansweredQuestionKeepsTheEditedDiskInHand) {
    const KeyPair bo = Testing::SomeKey(71);
    library.AddContact("Bo", bo.Public());
    enum class Taking { RightClick, PutBackThenClick };
    struct Case {
        const char* rule;
        Taking taking;
        std::function<void(MainWindowReadmeTest&)> replace;
        // The question makes way for what came; else it stands as it was.
        bool replaced = true;
    };
    const Case cases[] = {
        // What the window's loop runs for work done elsewhere; the test runs it in its place.
        {"an alert", Taking::RightClick, [](auto& t) { t.window.ShowAlert(u"Something happened elsewhere."_qs); }},
        {"an alert, the disk put back first", Taking::PutBackThenClick,
         [](auto& t) { t.window.ShowAlert(u"Something happened elsewhere."_qs); }},
        // It joins the case; the hand and the question stay as they were.
        {"a disk from a contact arriving", Taking::RightClick,
         [&bo](auto& t) {
             const fs::path file = t.folder / "from-bo.vimble";
             Testing::WriteBytes(file, Disk::Create(bo, {}, 1'700'000'000)
                                           .Send(bo, t.library.Key().Public(),
                                                 SendOptions{.Stamp = QuickStamp, .At = 1'700'000'300}));
             t.library.Receive(Testing::ReadBytes(file));
             for (const DiskPtr& disk : t.library.Disks()) {
                 if (disk->Genesis().Maker() == bo.Public()) {
                     t.window.ShowArrivedDisk(Library::IdHex(*disk));
                 }
             }
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        window.CloseSheet(window.OpenedSheet().get());
        const std::string second = NewDisk(u"other");
        const std::string first = HoldNewDisk(u"short");
        FillDisk(first, 400);
        Frames();
        Box().Select(0, -1);
        const QString edited = u"short"_qs + QString(600, u'z');
        Type(edited);
        Advance(700ms);
        ASSERT_TRUE(AlertText().has_value()) << "the save failed";
        QTest::keyClick(&window, Qt::Key_Escape);
        ASSERT_EQ(window.OpenedSheet(), nullptr);

        // The other disk, taken out of the case with the mouse.
        Caddy::Testing::Settle(*scene, 0.05f);
        Frames();
        // A point of the disk in the case that no other disk hides, in window DIPs.
        const auto onDisk = [&](const std::string& id) {
            const QRectF s = window.CurrentLayout().Scene;
            const auto f = Caddy::Testing::UnhiddenPointOf(*scene, id);
            if (!f) {
                ADD_FAILURE() << "the disk cannot be reached in the case";
                return s.center();
            }
            return QPointF(s.x() + f->X * s.width(), s.y() + f->Y * s.height());
        };
        const size_t menusBefore = menus.size();
        if (c.taking == Taking::RightClick) {
            const QPointF at = onDisk(second);
            for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                QMouseEvent event(type, at, window.mapToGlobal(at), Qt::RightButton,
                                  type == QEvent::MouseButtonPress ? Qt::RightButton : Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(&window, &event);
            }
        } else {
            const QRectF s = window.CurrentLayout().Scene;
            Mouse(QEvent::MouseButtonPress, s.topLeft() + QPointF(20, s.height() - 20));
            Mouse(QEvent::MouseButtonRelease, s.topLeft() + QPointF(20, s.height() - 20));
            ASSERT_FALSE(scene->Held()) << "a click beside the disk puts it back";
            Caddy::Testing::Settle(*scene, 0.05f);
            Click(onDisk(second));
        }
        ASSERT_TRUE(Testing::WaitUntil([&] { return window.OpenedSheet() != nullptr; }));
        const std::shared_ptr<Sheet> asked = window.OpenedSheet();
        ASSERT_NE(std::dynamic_pointer_cast<UnsavedReadmeSheet>(asked), nullptr);
        EXPECT_EQ(menus.size(), menusBefore) << "no disk menu for a disk that is not in hand";

        // Replaced, or not, before it is answered.
        c.replace(*this);
        if (c.replaced) {
            ASSERT_TRUE(Testing::WaitUntil([&] { return window.OpenedSheet() != asked; }));
        }
        Frames();
        EXPECT_EQ(window.OpenedSheet() == asked, !c.replaced);
        EXPECT_EQ(window.HeldId(), first) << "the edited disk is still in hand";
        ASSERT_TRUE(scene->Held());
        EXPECT_EQ(scene->Held()->Id, first) << "and the case shows it in hand";
        EXPECT_EQ(window.ReadmeDiskId(), window.HeldId()) << "the box holds the README of the disk in hand";

        // Whatever stands there closes with Esc; the box comes back with the edit, under its disk.
        while (window.OpenedSheet()) {
            QTest::keyClick(&window, Qt::Key_Escape);
            Frames();
        }
        EXPECT_EQ(window.HeldId(), first);
        EXPECT_TRUE(BoxWidget()->isVisible());
        EXPECT_EQ(Box().GetText(), edited);
        EXPECT_TRUE(window.ReadmeSaveFailure().has_value()) << "the panel says it is not saved";

        // Typing goes into the disk in hand, which takes it once there is room.
        library.Edit(first, [](Disk& disk) { disk.Volume().Remove("filler.bin"); });
        Box().Select(0, 0);
        Type(u"!"_qs);
        Advance(700ms);
        EXPECT_EQ(StoredText(first), u"!" + edited.toStdU16String());
        EXPECT_EQ(StoredText(second), u"other");
        library.ThrowAway(first);
        library.ThrowAway(second);
        Frames();
    }
}

TEST_F(MainWindowReadmeTest, PuttingBackAnUnsavedReadmeAsksOnceNoDiskFollows) {
    const std::string id = HoldNewDisk(u"short");
    FillDisk(id, 400);
    Type(QString(600, u'z'));
    scene->PutBack();
    ASSERT_TRUE(Testing::WaitUntil([&] { return window.OpenedSheet() != nullptr; }));
    auto ask = std::dynamic_pointer_cast<UnsavedReadmeSheet>(window.OpenedSheet());
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(window.ReadmeDiskId(), id) << "the box still holds the disk's README";
    ask->KeepEditing();
    ASSERT_TRUE(Testing::WaitUntil([&] { return window.HeldId() == id; }));
    Frames();
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    EXPECT_EQ(Box().GetText(), QString(600, u'z') + u"short"_qs);
}

TEST_F(MainWindowReadmeTest, ClosingWithAnUnsavedReadmeClosesOnlyAfterDiscard) {
    const std::string id = HoldNewDisk(u"short");
    FillDisk(id, 400);
    Type(QString(600, u'z'));
    window.close();
    auto ask = std::dynamic_pointer_cast<UnsavedReadmeSheet>(window.OpenedSheet());
    ASSERT_NE(ask, nullptr) << "closing tried to save and told the user";
    EXPECT_TRUE(window.isVisible());
    ask->Discard();
    EXPECT_FALSE(window.isVisible());
}

// A change of theme only changes how the README looks: an edit in progress stays in the box,
// unsaved and marked, undo still takes it back, and the inks are saved as they were given, not in
// the tones that the dark field shows them in.
TEST_F(MainWindowReadmeTest, AThemeChangeShowsTheReadmeAsItStands) {
    QApplication::setPalette(Testing::ShotPalette(false));
    const auto inked = [](std::u16string text, uint32_t colour) {
        return RtfRun(std::move(text), false, false, false, false, 24,
                      RtfColor{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)}, std::nullopt);
    };
    const std::vector<uint8_t> saved = Rtf::Write(RtfDocument({
        RtfParagraph(RtfAlignment::Left, {RtfRun(u"Dear Bo, ", false, false, false, false, 24, std::nullopt,
                                                 std::nullopt),
                                          inked(u"red", 0xC0392B), inked(u" blue", 0x1F4FD1)}),
        RtfParagraph(RtfAlignment::Left, {inked(u"green", 0x2E8B57), inked(u" navy", 0x000080),
                                          inked(u" white", 0xFFFFFF)}),
    }));
    const std::string id = NewDisk();
    library.Edit(id, [&](Disk& disk) { disk.Volume().SetReadme(saved); });
    Hold(id);
    ASSERT_EQ(Readme(Box()).Save(), saved) << "the box gives back what it was given";

    Box().Select(0, 0);
    Type(u"A"_qs);
    QApplication::setPalette(Testing::ShotPalette(true));
    ASSERT_TRUE(Testing::WaitUntil([&] { return window.GetTheme().Dark; }));
    EXPECT_EQ(Box().GetText(), u"ADear Bo, red blue\rgreen navy white"_qs);
    EXPECT_TRUE(window.ReadmeChanged()) << "the edit is still waiting to be saved";
    EXPECT_EQ(StoredBytes(id), saved) << "nothing is saved for a change of colours";
    QTest::keyClick(BoxWidget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Box().GetText(), u"Dear Bo, red blue\rgreen navy white"_qs) << "undo takes the edit back";
    EXPECT_EQ(Readme(Box()).Save(), saved) << "the inks as given, not their tones";
    Advance(std::chrono::milliseconds(MainWindow::ReadmeSaveDelayMs));
    EXPECT_EQ(StoredBytes(id), saved);

    // One that cannot be saved stays in the box across the change too.
    FillDisk(id, 400);
    Type(QString(600, u'z'));
    QApplication::setPalette(Testing::ShotPalette(false));
    ASSERT_TRUE(Testing::WaitUntil([&] { return !window.GetTheme().Dark; }));
    EXPECT_TRUE(Box().GetText().startsWith(QString(600, u'z') + u"Dear Bo"_qs));
    EXPECT_TRUE(window.ReadmeChanged());
}

TEST_F(MainWindowReadmeTest, SendingAndAttachingSaveFirst) {
    const std::string id = HoldNewDisk();
    Type(u"before sending"_qs);
    window.OpenSendSheet();
    EXPECT_EQ(StoredText(id), u"before sending");
    window.CloseSheet(window.OpenedSheet().get());

    Box().Select(0, 0);
    Type(u"!"_qs);
    const fs::path file = folder / "note.txt";
    Testing::WriteBytes(file, std::vector<uint8_t>{'n'});
    window.AttachFiles({file});
    EXPECT_EQ(StoredText(id), u"!before sending");
    EXPECT_NE(library.Find(id)->Volume().Find("note.txt"), nullptr);
}

namespace XKey = Tessarine::Testing::XKey;
namespace XKeyState = Tessarine::Testing::XKeyState;

// A README too long to write at once is written on a thread at a commit point (its disk put back
// with Esc, another disk taken, the window closed) while the window goes on: the disk stays in the
// hand, and the window open, until the README is on disk.
TEST_F(MainWindowReadmeTest, ALongReadmeIsOnDiskBeforeItsDiskLeavesTheHandOrTheWindowCloses) {
    if (!OpenKeyboard()) {
        GTEST_SKIP() << "needs an X server";
    }
    std::u16string words;
    while (words.size() < 100'000) {
        words += u"A long README of many words. ";
    }
    const std::string other = NewDisk(u"other");
    enum class Commit { PutBack, TakeAnother, Close };
    struct Case {
        const char* moment;
        Commit commit;
    };
    // What the disk's README said at the moment the disk left the hand or the window closed, seen
    // after the window has handled that moment.
    std::string id;
    std::optional<std::u16string> storedWhenGone;
    const auto look = [&](bool closing) {
        if (!id.empty() && !storedWhenGone && (closing || window.HeldId() != id)) {
            storedWhenGone = StoredText(id);
        }
    };
    scene->DiskPutBack.Subscribe([&] { look(false); });
    scene->TakenOut.Subscribe([&](int) { look(false); });
    QObject::connect(&window, &MainWindow::Closed, [&] { look(true); });
    for (const Case& c : {Case{"the disk put back", Commit::PutBack}, Case{"another disk taken", Commit::TakeAnother},
                          Case{"the window closed", Commit::Close}}) {
        SCOPED_TRACE(c.moment);
        id.clear();
        const std::string disk = NewDisk(words);
        Hold(disk);
        ASSERT_TRUE(window.RunUntil([&] { return !window.ReadmeLoading(); }));
        FocusBox();
        Key(XKey::End, XKeyState::Control);
        Key('x');
        ASSERT_TRUE(window.ReadmeChanged());
        id = disk;
        storedWhenGone.reset();

        std::u16string typed = u"x";
        std::function<bool()> done;
        switch (c.commit) {
        case Commit::PutBack:
            FocusWindow();
            Key(XKey::Escape);
            done = [&] { return !window.HeldId(); };
            break;
        case Commit::TakeAnother:
            window.TakeIntoHand(other);
            // Typed while the README is written: the disk leaves the hand once that is on disk too.
            Type(u"y"_qs);
            typed += u"y";
            done = [&] { return window.HeldId() == other; };
            break;
        case Commit::Close:
            window.close();
            done = [&] { return !window.isVisible(); };
            break;
        }
        // The window went on at once, the README still to be written.
        EXPECT_EQ(window.HeldId(), id) << "the disk left the hand at once";
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(StoredText(id) == words) << "the README was written while the window waited";

        ASSERT_TRUE(window.RunUntil(done));
        ASSERT_TRUE(storedWhenGone.has_value());
        EXPECT_TRUE(*storedWhenGone == words + typed) << "gone before the README was on disk";
        EXPECT_EQ(window.OpenedSheet(), nullptr);
        if (c.commit == Commit::TakeAnother) {
            EXPECT_EQ(Box().GetText(), u"other"_qs);
        }
    }
}

// A README whose RTF cannot fit on its disk is refused as soon as writing it passes the room the
// disk has: put back, the user is told how much more than that it would be, and nothing is lost.
TEST_F(MainWindowReadmeTest, AReadmeThatCannotFitIsRefusedOnceWritingItPassesTheRoom) {
    if (!OpenKeyboard()) {
        GTEST_SKIP() << "needs an X server";
    }
    const auto hostile = [](const char* name, size_t size = Tessarine::Testing::ReadmeBytes) {
        for (const Tessarine::Testing::HostileRtf& shape : Tessarine::Testing::HostileReadmes()) {
            if (std::string(shape.name) == name) {
                return Tessarine::Testing::Bytes(shape.make(size));
            }
        }
        return std::vector<uint8_t>();
    };
    struct Case {
        const char* shape;
        std::vector<uint8_t> readme;
        // Done in the box once the README is in, as no disk's README could hold it.
        std::function<void(MainWindowReadmeTest&)> inBox;
    };
    const Case cases[] = {
        {"one address of 4,000 characters over 327,000 runs", hostile("linked_runs"), {}},
        {"491,000 centred paragraphs of one letter", hostile("centred_letters"), {}},
        {"8 KB of runs linked in the box to an address of 700,000 characters", hostile("small_runs", 8 * 1024),
         [](MainWindowReadmeTest& t) {
             t.Box().Select(0, -1);
             ASSERT_TRUE(t.window.GetReadme().SetLink(QString::fromStdString(Tessarine::Testing::LongLink(700'000))));
         }},
    };
    const QRegularExpression refusal(u"^Disk full: the README is more than ([0-9,]+) bytes and there are "
                                     u"1,474,560 free\\. It is more than ([0-9,]+) bytes too big\\.$"_qs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        const std::string id = HoldReadme(c.readme);
        if (c.inBox) {
            c.inBox(*this);
        }
        const auto asked = TypeAtTheEndAndPutBack();
        ASSERT_NE(asked, nullptr) << "the failed save was not asked about";
        const QRegularExpressionMatch told = refusal.match(asked->Failure);
        ASSERT_TRUE(told.hasMatch()) << asked->Failure.toStdString();
        const qlonglong written = told.captured(1).remove(u',').toLongLong();
        // Writing stopped within a stretch of text past the room.
        EXPECT_LE(written, qlonglong(Tessarine::Testing::ReadmeBytes + 64 * 1024)) << "went on writing";
        EXPECT_EQ(StoredBytes(id), c.readme) << "the disk's README changed";
        EXPECT_TRUE(window.ReadmeChanged()) << "the edit is still the box's";
        asked->Discard();
        EXPECT_FALSE(window.HeldId());
        EXPECT_EQ(StoredBytes(id), c.readme);
        library.ThrowAway(id);
        Frames();
    }
}

// A README too big only for what its disk has left, not for any disk, is told to the byte: the
// writer goes on past the room left, up to what a disk can hold at all.
TEST_F(MainWindowReadmeTest, AReadmeTooBigForWhatItsDiskHasLeftIsToldToTheByte) {
    if (!OpenKeyboard()) {
        GTEST_SKIP() << "needs an X server";
    }
    const std::vector<uint8_t> readme =
        Tessarine::Testing::Bytes(Tessarine::Testing::HostileReadmes().front().make(2048));
    const std::string id = HoldReadme(readme, true);
    const auto asked = TypeAtTheEndAndPutBack();
    ASSERT_NE(asked, nullptr) << "the failed save was not asked about";
    const QRegularExpression refusal(
        u"^Disk full: the README is ([0-9,]+) bytes and there are ([0-9,]+) free\\. It is ([0-9,]+) bytes too big\\.$"_qs);
    const QRegularExpressionMatch told = refusal.match(asked->Failure);
    ASSERT_TRUE(told.hasMatch()) << asked->Failure.toStdString();
    const auto figure = [&](int n) { return told.captured(n).remove(u',').toLongLong(); };
    EXPECT_EQ(figure(1), qlonglong(window.GetReadme().Save().size()));
    EXPECT_EQ(figure(2), qlonglong(readme.size()));
    EXPECT_EQ(figure(3), figure(1) - figure(2));
    asked->Discard();
    EXPECT_EQ(StoredBytes(id), readme);
}

// A README that fills its disk is emptied and saved so, and the emptying undone: the box holds
// again just what the disk's README gave, and saving it writes those bytes as they came, however
// much longer the writer would make them.
TEST_F(MainWindowReadmeTest, UndoneBackToWhatCameTheReadmeIsSavedAsItCame) {
    if (!OpenKeyboard()) {
        GTEST_SKIP() << "needs an X server";
    }
    struct Case {
        const char* readme;
        std::vector<uint8_t> bytes;
        // An attachment leaves exactly the README's room.
        bool filled;
    };
    const auto plain = [](size_t size) {
        return Tessarine::Testing::Bytes(Tessarine::Testing::HostileReadmes().front().make(size));
    };
    const Case cases[] = {
        {"2 KB of words, its disk filled by an attachment", plain(2048), true},
        {"words as long as a disk, read and saved on threads", plain(Tessarine::Testing::ReadmeBytes), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.readme);
        ASSERT_GT(Rtf::Write(Rtf::Parse(c.bytes)).size(), c.bytes.size()) << "the writer gives it back no longer";
        const std::string id = HoldReadme(c.bytes, c.filled);
        const QString shown = Box().GetText();
        FocusBox();
        Key('a', XKeyState::Control);
        Key(XKey::Delete);
        Advance(700ms);
        ASSERT_TRUE(window.RunUntil([&] { return !window.ReadmeChanged(); }, 120'000));
        ASSERT_TRUE(StoredBytes(id).empty()) << "the emptied README was not saved";

        Key('z', XKeyState::Control);
        ASSERT_EQ(Box().GetText(), shown);
        Advance(700ms);
        ASSERT_TRUE(
            window.RunUntil([&] { return !window.ReadmeChanged() || window.ReadmeSaveFailure().has_value(); }, 120'000));
        EXPECT_FALSE(window.ReadmeSaveFailure().has_value()) << window.ReadmeSaveFailure()->toStdString();
        EXPECT_EQ(StoredBytes(id), c.bytes) << "not saved as it came";
        window.CloseSheet(window.OpenedSheet().get());
        library.ThrowAway(id);
        Frames();
    }
}

// Discarding changes that could not be saved leaves the disk with the README it came with, even
// where a save on the way had emptied it.
TEST_F(MainWindowReadmeTest, DiscardedChangesLeaveTheDiskWithTheReadmeItCameWith) {
    if (!OpenKeyboard()) {
        GTEST_SKIP() << "needs an X server";
    }
    const std::vector<uint8_t> bytes = Tessarine::Testing::Bytes(Tessarine::Testing::HostileReadmes().front().make(2048));
    const std::string id = HoldReadme(bytes, true);
    FocusBox();
    Key('a', XKeyState::Control);
    Key(XKey::Delete);
    Advance(700ms);
    ASSERT_TRUE(StoredBytes(id).empty()) << "the emptied README was not saved";
    Key('z', XKeyState::Control);
    Key(XKey::End, XKeyState::Control);
    Key('x');
    Advance(700ms);
    ASSERT_TRUE(window.ReadmeSaveFailure().has_value()) << "a README longer than its disk was saved";
    window.CloseSheet(window.OpenedSheet().get());

    FocusWindow();
    Key(XKey::Escape);
    ASSERT_TRUE(Testing::WaitUntil([&] { return window.OpenedSheet() != nullptr; }));
    const auto asked = std::dynamic_pointer_cast<UnsavedReadmeSheet>(window.OpenedSheet());
    ASSERT_NE(asked, nullptr);
    asked->Discard();
    EXPECT_FALSE(window.ReadmeChanged());
    EXPECT_EQ(StoredBytes(id), bytes) << "the disk was left without its README";
    Hold(id);
    EXPECT_EQ(Box().GetText().size(), QString::fromStdU16String(Rtf::Parse(bytes).PlainText()).size());
}

TEST(Countdown, FiresOnceAfterTheLastStart) {
    int fired = 0;
    Countdown countdown([&] { ++fired; });
    countdown.UseManualTime();
    countdown.Start(700ms);
    countdown.Advance(600ms);
    countdown.Start(700ms);
    countdown.Advance(699ms);
    EXPECT_EQ(fired, 0);
    EXPECT_EQ(countdown.Remaining(), 1ms);
    countdown.Advance(1ms);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(countdown.Running());
    countdown.Advance(10s);
    EXPECT_EQ(fired, 1);
    countdown.Start(700ms);
    countdown.Stop();
    countdown.Advance(10s);
    EXPECT_EQ(fired, 1) << "a stopped countdown fired";
}

TEST(Countdown, CountsOnTheEventLoopByDefault) {
    int fired = 0;
    Countdown countdown([&] { ++fired; });
    countdown.Start(20ms);
    EXPECT_TRUE(countdown.Running());
    EXPECT_TRUE(Testing::WaitUntil([&] { return fired == 1; }, 2000));
    EXPECT_FALSE(countdown.Running());
}

} // namespace
} // namespace Tessarine::Win::App
