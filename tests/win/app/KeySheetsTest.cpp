// The Your Key sheet and the first-run key notice in the real window over a real library: the key
// copied and read back from the clipboard, the secret shown only after a verified password, secret
// lines found in pasted text and files, and the whole first run of a new home.
#include "win/app/KeyNoticeSheet.h"
#include "win/app/KeySheet.h"
#include "win/app/QuestionSheet.h"

#include "app/library/LibraryTestSupport.h"
#include "app/library/Stationery.h"
#include "win/app/DoorSheet.h"
#include "win/app/FakeShell.h"
#include "win/app/SheetScript.h"
#include "win/app/SheetWindowSupport.h"
#include "win/native/Clipboard.h"
#include "win/native/FileType.h"
#include "win/native/TextField.h"

#include "core/TessarineException.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace Tessarine::Win::App {
namespace {

using Native::ConsentResult;
using Testing::QuickStamp;
namespace fs = std::filesystem;

// Answers password requests as the test says, on the UI thread after the call has returned, as
// the real dialog does; with no answer set, holds the request until the test answers it.
class FakeConsent : public Native::Consent {
public:
    // When set, each request is answered with this value; when empty, the request waits in Held.
    std::optional<ConsentResult> Answer;
    // The message of each request, in order, so tests can count how often the user was asked.
    std::vector<QString> Messages;
    // The callback of the held request; a test calls it once to answer.
    std::function<void(ConsentResult)> Held;

    void VerifyPassword(QWidget*, const QString& message, std::function<void(ConsentResult)> done) override {
        Messages.push_back(message);
        if (Answer) {
            // A zero-delay single shot delivers the answer on a later turn of the event loop,
            // after VerifyPassword has returned.
            QTimer::singleShot(0, qApp, [done = std::move(done), answer = *Answer] { done(answer); });
        } else {
            Held = std::move(done);
        }
    }
};

// The same seed gives the same key, so tests compare SecretLine(n) with SomeKey(n).Public().
std::string SecretLine(uint8_t seed) { return Testing::SomeKey(seed).SecretText(); }

// The same line with one base32 character changed, so that its checksum no longer matches.
std::string Damaged(std::string line) {
    // Assumes at least three characters. Flipping between 'a' and 'b' always changes the
    // character, whatever it was.
    char& last = line[line.size() - 3];
    last = last == 'a' ? 'b' : 'a';
    return line;
}

class KeySheetsTest : public testing::Test {
protected:
    void SetUp() override {
        user.window.SetShell(shell);
        user.window.SetConsent(consent);
        ASSERT_TRUE(Testing::ShowAndDraw(user.window, 1000, 700));
    }

    std::shared_ptr<KeySheet> OpenKeySheet() {
        user.window.OpenKeySheet();
        // The cast is null when the window opened some other kind of sheet, which the EXPECT then
        // reports.
        auto sheet = std::dynamic_pointer_cast<KeySheet>(user.window.OpenedSheet());
        EXPECT_NE(sheet, nullptr);
        // Frames are drawn so the sheet's buttons are registered as targets before a test looks
        // for them.
        user.Frames();
        return sheet;
    }
    std::shared_ptr<KeyNoticeSheet> OpenNotice() {
        user.window.OpenSheet(std::make_shared<KeyNoticeSheet>(user.window));
        auto sheet = std::dynamic_pointer_cast<KeyNoticeSheet>(user.window.OpenedSheet());
        EXPECT_NE(sheet, nullptr);
        user.Frames();
        return sheet;
    }
    // The buttons down the content's left edge as the last frames registered them, top to bottom;
    // disabled ones are there without a click.
    std::vector<std::shared_ptr<const Ui::Ui::Target>> LeftButtons() {
        const QRectF card = user.Card();
        std::vector<std::shared_ptr<const Ui::Ui::Target>> found;
        // A column just inside the content's left margin, probed every 2 units from the card's top
        // to its bottom.
        const double x = card.x() + SheetSlot::Margin + 4;
        for (double y = card.y(); y < card.bottom(); y += 2) {
            const auto target = user.window.GetUi().TargetAt(QPointF(x, y));
            // The card itself is a target too, one that only keeps clicks from the case.
            if (target && target->Area.height() <= Sheet::ButtonHeight &&
                (found.empty() || found.back()->Area != target->Area)) {
                found.push_back(target);
            }
        }
        return found;
    }
    void ClickTarget(const std::shared_ptr<const Ui::Ui::Target>& target) {
        ASSERT_NE(target, nullptr);
        user.Click(target->Area.center());
        user.Frames();
    }
    // The home's flag file marks the notice as finished; its absence means the first run is still
    // open.
    bool NoticedFlag() { return fs::exists(user.home.KeyNoticedFlag()); }

    Testing::TemporaryFolder folder;
    Testing::WindowedHome user{folder.Path(), ".alice", QuickStamp};
    Testing::FakeShell shell;
    FakeConsent consent;
};

TEST_F(KeySheetsTest, CopyPutsTheOwnPublicLineOnTheClipboardFromBothSheets) {
    // The library's own public line; the clipboard must hold exactly this after Copy.
    const QString own = QString::fromStdString(user.library.Key().Public().ToString());
    ASSERT_TRUE(own.startsWith(u"vimble:"_qs));
    for (const bool notice : {false, true}) {
        SCOPED_TRACE(notice ? "notice" : "key sheet");
        // Some other text goes on the clipboard first, so a Copy that did nothing would show.
        Native::Clipboard::WriteText(u"something else"_qs);
        std::shared_ptr<Sheet> sheet;
        if (notice) {
            sheet = OpenNotice();
        } else {
            sheet = OpenKeySheet();
        }
        const auto buttons = LeftButtons();
        ASSERT_GE(buttons.size(), 1u);
        // The topmost left button is the Copy button on both sheets.
        ClickTarget(buttons[0]);
        EXPECT_EQ(Native::Clipboard::ReadText(), std::optional<QString>(own));
        if (notice) {
            // The notice is closed directly, while the key sheet is closed with Esc; both paths
            // must leave no sheet open.
            EXPECT_TRUE(std::static_pointer_cast<KeyNoticeSheet>(sheet)->Copied);
            user.window.CloseSheet(sheet.get());
        } else {
            EXPECT_TRUE(std::static_pointer_cast<KeySheet>(sheet)->Copied);
            user.Key(Qt::Key_Escape);
        }
        EXPECT_EQ(user.window.OpenedSheet(), nullptr);
    }
}

TEST_F(KeySheetsTest, TheToolbarsYourKeyOpensANewKeySheetEachTime) {
    std::shared_ptr<Sheet> before;
    for (int time = 0; time < 2; ++time) {
        user.Frames();
        // The rightmost toolbar button, 10 short of the window's edge.
        const auto button = user.window.GetUi().TargetAt(QPointF(user.window.ClientSizeDip().width() - 16, 22));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->Click);
        user.Click(button->Area.center());
        const auto sheet = std::dynamic_pointer_cast<KeySheet>(user.window.OpenedSheet());
        ASSERT_NE(sheet, nullptr);
        // Each click must give a new sheet, not the previous one kept in before.
        EXPECT_NE(sheet, before);
        EXPECT_FALSE(sheet->Copied || sheet->ShowingSecret || sheet->Busy);
        before = sheet;
        // Copying sets Copied on this sheet, so the next round's check that Copied is false proves
        // the new sheet starts clean.
        sheet->CopyKey();
        user.Key(Qt::Key_Escape);
        ASSERT_EQ(user.window.OpenedSheet(), nullptr);
    }
}

TEST_F(KeySheetsTest, ShowSecretKeyAsksOnceWhileBusyAndShowsOnlyAVerifiedUser) {
    struct Case {
        ConsentResult answer;
        bool shown;
    };
    // Only Verified may show the secret; each other consent result must leave it hidden.
    const Case cases[] = {
        {ConsentResult::Verified, true},          {ConsentResult::Canceled, false},
        {ConsentResult::Failed, false},           {ConsentResult::NotConfiguredForUser, false},
        {ConsentResult::PromptFailed, false},     {ConsentResult::RetriesExhausted, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        consent.Messages.clear();
        const auto sheet = OpenKeySheet();
        const float hiddenHeight = sheet->Height;
        // The second left button shows or hides the secret key.
        auto show = LeftButtons().at(1);
        ASSERT_TRUE(show->Click);
        ClickTarget(show);
        EXPECT_TRUE(sheet->Busy);
        // The button is disabled while the check runs: a second click asks nothing more.
        show = LeftButtons().at(1);
        EXPECT_FALSE(show->Click);
        // While busy, both a click on the disabled button and a direct ToggleSecret are tried; the
        // single message checked below shows that neither asked again.
        user.Click(show->Area.center());
        sheet->ToggleSecret();
        EXPECT_EQ(
            consent.Messages,
            std::vector<QString>{
                u"Enter the password you use to sign in to this computer to show your Tessarine secret key."_qs});
        ASSERT_TRUE(consent.Held);
        // Answers the held request and empties Held in one step, so any later request would be
        // seen afresh.
        std::exchange(consent.Held, {})(c.answer);
        user.Frames();
        EXPECT_FALSE(sheet->Busy);
        EXPECT_EQ(sheet->ShowingSecret, c.shown);
        // The secret's warning and line make the card taller only while they are drawn.
        EXPECT_EQ(sheet->Height > hiddenHeight, c.shown);
        EXPECT_TRUE(LeftButtons().at(1)->Click) << "the button is enabled again";
        // Return closes the key sheet whatever the answer was.
        user.Key(Qt::Key_Return);
        EXPECT_EQ(user.window.OpenedSheet(), nullptr);
    }
}

TEST_F(KeySheetsTest, HideSecretKeyHidesAtOnceWithoutAsking) {
    consent.Answer = ConsentResult::Verified;
    const auto sheet = OpenKeySheet();
    const float hiddenHeight = sheet->Height;
    ClickTarget(LeftButtons().at(1));
    ASSERT_TRUE(Testing::WaitUntil([&] { return sheet->ShowingSecret; }));
    user.Frames();
    ASSERT_GT(sheet->Height, hiddenHeight);

    // Hiding acts on the click alone: no second message is asked, and the card goes back to its
    // hidden height.
    ClickTarget(LeftButtons().at(1));
    EXPECT_FALSE(sheet->ShowingSecret);
    EXPECT_EQ(sheet->Height, hiddenHeight);
    EXPECT_EQ(consent.Messages.size(), 1u);
}

// The held answer comes only after Esc has closed the sheet, and Verified must then change nothing
// on the sheet left behind.
TEST_F(KeySheetsTest, AnAnswerThatComesAfterTheSheetClosedShowsNothing) {
    const auto sheet = OpenKeySheet();
    ClickTarget(LeftButtons().at(1));
    ASSERT_TRUE(consent.Held);
    user.Key(Qt::Key_Escape);
    ASSERT_EQ(user.window.OpenedSheet(), nullptr);
    std::exchange(consent.Held, {})(ConsentResult::Verified);
    EXPECT_FALSE(sheet->ShowingSecret);
    EXPECT_FALSE(sheet->Busy);
}

TEST(KeyNoticeFindSecret, TakesTheFirstPieceWithTheExactPrefixAndNothingElse) {
    const std::string good = SecretLine(11);
    const std::string other = SecretLine(12);
    const PublicKey goodKey = Testing::SomeKey(11).Public();
    // The prefix is upper-cased byte by byte, to show that the match is case-sensitive.
    std::string capitals = good;
    for (size_t i = 0; i < std::string_view("vimble-secret:").size(); ++i) {
        capitals[i] = char(std::toupper(static_cast<unsigned char>(capitals[i])));
    }
    struct Case {
        const char* rule;
        std::string text;
        std::optional<PublicKey> found;
    };
    // found is the public key of the secret expected back; nullopt means FindSecret must find
    // nothing. A damaged first piece hides a good one after it, so the search ends at the first
    // prefixed piece.
    const Case cases[] = {
        {"the line alone", good, goodKey},
        {"words before and after on the same line", "my key is " + good + " keep it safe", goodKey},
        {"lines around it, with CR LF and tabs", "Saved key\r\n\t" + good + "\r\n-- \r\nend", goodKey},
        {"no-break and ideographic spaces around it", "key:\u00A0" + good + "\u3000thanks", goodKey},
        {"the first of two good lines", good + "\n" + other, goodKey},
        {"a damaged first line, even with a good one after it", Damaged(good) + "\n" + good, std::nullopt},
        {"the prefix in capitals", capitals, std::nullopt},
        {"the prefix glued to a word before it", "key=" + good, std::nullopt},
        {"a public line", Testing::SomeKey(11).Public().ToString(), std::nullopt},
        {"the prefix alone", "vimble-secret:", std::nullopt},
        {"nothing", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto found = KeyNoticeSheet::FindSecret(QString::fromStdString(c.text));
        // ASSERT, so that a missing key is never dereferenced below.
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(found->Public(), *c.found);
        }
    }
}

TEST_F(KeySheetsTest, UseThisKeyTakesAPastedKeyOrSaysWhyNot) {
    const auto sheet = OpenNotice();
    const auto before = user.library.Key().Public();
    ASSERT_TRUE(user.library.IsEmpty());
    // Switches the notice to its second page, which holds the secret field.
    sheet->ShowUseKey();
    user.Frames();
    ASSERT_TRUE(sheet->UseKeyPage);
    ASSERT_NE(sheet->SecretField, nullptr);
    auto* line = qobject_cast<QLineEdit*>(sheet->SecretField->Widget());
    ASSERT_NE(line, nullptr);
    // The field masks what is typed.
    EXPECT_EQ(line->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(line->isVisible());

    const QString damaged = QString::fromStdString("here: " + Damaged(SecretLine(21)));
    sheet->SecretField->SetText(damaged);
    // Return in the field submits its text.
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(sheet->Error, std::optional<QString>(u"That isn't a Tessarine secret key."_qs));
    EXPECT_EQ(sheet->SecretField->GetText(), damaged) << "the typed text stays";
    EXPECT_EQ(user.library.Key().Public(), before);
    EXPECT_FALSE(NoticedFlag());

    // A disk made meanwhile: the library refuses another key, and the page says so.
    const std::string id = Library::IdHex(*user.library.NewDisk());
    sheet->SecretField->SetText(QString::fromStdString(SecretLine(21)));
    QTest::keyClick(line, Qt::Key_Return);
    EXPECT_EQ(sheet->Error, std::optional<QString>(u"Another key can only be used before there are disks here."_qs));
    EXPECT_EQ(user.library.Key().Public(), before);
    // The disk goes, so the library is empty again. The same line, still in the field, is then
    // submitted a third time.
    user.library.ThrowAway(id);
    ASSERT_TRUE(user.library.IsEmpty());

    QTest::keyClick(line, Qt::Key_Return);
    // Success changes the library's key and the key the home loads, sets the noticed flag and
    // closes the notice.
    EXPECT_EQ(user.library.Key().Public(), Testing::SomeKey(21).Public());
    EXPECT_EQ(user.home.LoadKey()->Public(), Testing::SomeKey(21).Public());
    EXPECT_TRUE(NoticedFlag());
    EXPECT_EQ(user.window.OpenedSheet(), nullptr);
}

TEST_F(KeySheetsTest, TheSecretFieldNeverReachesThePrimarySelectionAndIsWipedWhenTheSheetGoes) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Only a clipboard with a primary selection can leak text by selecting it.
    if (!clipboard->supportsSelection()) {
        GTEST_SKIP() << "needs the X server of scripts/session.sh";
    }
    const auto sheet = OpenNotice();
    sheet->ShowUseKey();
    user.Frames();
    QPointer<QLineEdit> line = qobject_cast<QLineEdit*>(sheet->SecretField->Widget());
    ASSERT_NE(line, nullptr);
    // A known value goes into the selection so that any copy of the secret there would replace it.
    clipboard->setText(u"not the secret"_qs, QClipboard::Selection);
    const QString secret = QString::fromStdString(SecretLine(31));
    QTest::keyClicks(line, secret);
    ASSERT_EQ(sheet->SecretField->GetText(), secret);
    // Selecting by keys and by a double click offers a normal field's text to the primary selection.
    QTest::keyClick(line, Qt::Key_Home);
    QTest::keyClick(line, Qt::Key_End, Qt::ShiftModifier);
    QTest::mouseDClick(line, Qt::LeftButton, Qt::NoModifier, QPoint(10, line->height() / 2));
    // Ctrl+A selects the whole field as well.
    QTest::keyClick(line, Qt::Key_A, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(clipboard->text(QClipboard::Selection), u"not the secret"_qs);
    // The secret must not reach the normal clipboard either.
    EXPECT_NE(Native::Clipboard::ReadText(), std::optional<QString>(secret));

    // Esc goes back to the first page and keeps the text; the sheet's end wipes it.
    user.Key(Qt::Key_Escape);
    EXPECT_FALSE(sheet->UseKeyPage);
    EXPECT_FALSE(line->isVisible());
    EXPECT_FALSE(NoticedFlag());
    EXPECT_EQ(sheet->SecretField->GetText(), secret);
    user.Key(Qt::Key_Escape);
    EXPECT_EQ(user.window.OpenedSheet(), nullptr);
    // A QPointer turns null once the widget is deleted; the ASSERT keeps the next line from
    // touching a deleted control.
    ASSERT_NE(line, nullptr) << "the control goes only once its own events are done";
    // The field is emptied when the sheet goes, while the control still exists.
    EXPECT_TRUE(line->text().isEmpty());
}

TEST_F(KeySheetsTest, OpenAFileTakesTheKeyFromATextFileAndRefusesWhatIsNoKeyFile) {
    const fs::path words = folder / "my key.txt";
    Testing::WriteText(words, "Tessarine key, made in May\n" + SecretLine(41) + "\nkeep it safe\n");
    const fs::path noKey = folder / "notes.txt";
    Testing::WriteText(noKey, "nothing here\n");
    const fs::path large = folder / "large.txt";
    // One byte over the sheet's limit.
    Testing::WriteText(large, std::string(KeyNoticeSheet::MaxKeyFileBytes + 1, 'x'));
    const fs::path fifo = folder / "pipe.txt";
    // Opening a named pipe for reading blocks until a writer comes, so the sheet must refuse it
    // without reading.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    const auto sheet = OpenNotice();
    sheet->ShowUseKey();
    const auto before = user.library.Key().Public();
    struct Case {
        const char* rule;
        std::vector<fs::path> chosen;
        bool errorShown;
    };
    // Each refusal leaves the key unchanged and the notice open. errorShown says whether the sheet
    // explains why: a cancel or a choice of two files shows no error.
    const Case refused[] = {
        {"cancelled", {}, false},
        {"two files", {words, words}, false},
        {"a text without a key", {noKey}, true},
        {"a file larger than any key file", {large}, true},
        {"a FIFO, which must not hang the window", {fifo}, true},
        {"a folder", {folder.Path()}, true},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.rule);
        sheet->Error.reset();
        // Queues the dialog's answer; an empty list reads as a cancel.
        shell.OpenAnswers.push_back(c.chosen);
        sheet->OpenKeyFile();
        EXPECT_EQ(sheet->Error.has_value(), c.errorShown);
        EXPECT_EQ(user.library.Key().Public(), before);
        EXPECT_EQ(user.window.OpenedSheet(), sheet);
    }
    ASSERT_FALSE(shell.OpenRequests.empty());
    // The last dialog asked for a single file and offered two filters, the first for text files.
    EXPECT_FALSE(shell.OpenRequests.back().Several);
    ASSERT_EQ(shell.OpenRequests.back().Filters.size(), 2u);
    EXPECT_EQ(shell.OpenRequests.back().Filters[0].Name, u"Text files"_qs);
    EXPECT_EQ(shell.OpenRequests.back().Filters[0].Patterns, u"*.txt"_qs);

    // A text file holding the line among other words is accepted, and the notice closes.
    shell.OpenAnswers.push_back({words});
    sheet->OpenKeyFile();
    EXPECT_EQ(user.library.Key().Public(), Testing::SomeKey(41).Public());
    EXPECT_EQ(user.window.OpenedSheet(), nullptr);
}

TEST_F(KeySheetsTest, TheSecretLineShownIsTheSecretKeyTheHomeKeeps) {
    consent.Answer = ConsentResult::Verified;
    const auto sheet = OpenKeySheet();
    ASSERT_TRUE(user.Settle());
    // Every text the screen shows that holds a secret key's prefix.
    const auto secretsShown = [&] {
        std::vector<QString> shown;
        for (const auto& drawn : user.window.GetUi().GetOverlay().DrawnTexts()) {
            if (drawn.Text.contains(u"vimble-secret:"_qs)) {
                shown.push_back(drawn.Text);
            }
        }
        return shown;
    };
    EXPECT_TRUE(secretsShown().empty()) << "hidden until asked for";
    ASSERT_TRUE(user.ClickDrawn(u"Show Secret Key"_qs));
    ASSERT_TRUE(Testing::WaitUntil([&] { return sheet->ShowingSecret; }));
    ASSERT_TRUE(user.Settle());
    // The key as the home stores it, read back from where it is kept.
    const std::optional<KeyPair> stored = user.home.LoadKey();
    ASSERT_TRUE(stored);
    // Exactly one text with the prefix is drawn, and it is the stored key's secret text.
    EXPECT_EQ(secretsShown(), std::vector<QString>{QString::fromStdString(stored->SecretText())});

    ASSERT_TRUE(user.ClickDrawn(u"Hide Secret Key"_qs));
    ASSERT_TRUE(user.Settle());
    EXPECT_TRUE(secretsShown().empty());
}

TEST(KeyNoticePlace, TheNoticeSaysWhereTheSecretKeyIsKept) {
    Testing::TemporaryFolder folder;
    struct Case {
        const char* home;
        bool profile;
        std::string sentence;
    };
    const Case cases[] = {
        {"a profile home keeps a key file", true,
         "Your secret key is kept in " + (folder.Path() / ".alice" / "key").string() + "."},
        {"the default home keeps it in the keyring", false,
         "Your secret key is kept in your keyring on this computer, as \u201CTessarine secret key\u201D."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        // The last argument chooses a profile home instead of the default one.
        Testing::WindowedHome user(folder.Path(), ".alice", QuickStamp, c.profile);
        ASSERT_TRUE(Testing::ShowAndDraw(user.window, 1000, 700));
        user.window.OpenSheet(std::make_shared<KeyNoticeSheet>(user.window));
        ASSERT_TRUE(user.Settle());
        const std::optional<QRectF> shown = user.Drawn(QString::fromStdString(c.sentence));
        ASSERT_TRUE(shown) << "the notice says where the key is";
        EXPECT_TRUE(user.Drawn(u"Your secret key"_qs)) << "under its own heading";
    }
}

TEST_F(KeySheetsTest, TheNoticeOffersAnotherKeyOnlyWhileTheHomeHasNoDisks) {
    for (const bool withDisk : {false, true}) {
        SCOPED_TRACE(withDisk ? "a disk in the home" : "an empty home");
        if (withDisk) {
            user.library.NewDisk();
        }
        const auto sheet = OpenNotice();
        // The card's last button is OK.
        const auto ok = user.LastButton();
        ASSERT_NE(ok, nullptr);
        ASSERT_TRUE(ok->Click);
        // Probes one button gap left of OK and 6 further in; an enabled target there is the offer
        // of another key.
        const auto beside = user.window.GetUi().TargetAt(
            QPointF(ok->Area.left() - Sheet::ButtonGap - 6, ok->Area.center().y()));
        const bool offered = beside != nullptr && beside->Click;
        // The offer must appear only when the home has no disks.
        EXPECT_EQ(offered, !withDisk);
        if (offered) {
            ClickTarget(beside);
            EXPECT_TRUE(sheet->UseKeyPage);
        }
        user.window.CloseSheet(sheet.get());
    }
}

// The first run of a new default home, with the desktop registration pointed at the test's own
// folders, and every question recorded and answered No (and any message box, which none should be).
class FirstRunTest : public testing::Test {
protected:
    // XDG_DATA_HOME and XDG_CONFIG_HOME are pointed into the test's folder before anything else,
    // so the desktop registration writes there. TearDown restores them, even after a skip.
    void SetUp() override {
        Set("XDG_DATA_HOME", folder / "data");
        Set("XDG_CONFIG_HOME", folder / "config");
        if (Native::FileType::IsPackaged()) {
            GTEST_SKIP() << "the file type is never offered inside a package sandbox";
        }
        // Every 10 ms, answers a modal message box with No and records its text. It also answers
        // an open question sheet with Esc, recording its text and whether the door sheet is then
        // open.
        QObject::connect(&boxes, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                boxTexts.push_back(box->text());
                box->done(QMessageBox::No);
            }
            const auto question = window ? std::dynamic_pointer_cast<QuestionSheet>(window->OpenedSheet()) : nullptr;
            if (question != nullptr) {
                // Esc, as a user leaves the question: No.
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QCoreApplication::sendEvent(window, &escape);
                // sendEvent delivers the Esc at once, so DoorOpen is read after the answer has
                // been handled.
                asked.push_back({question->Text, DoorOpen()});
            }
        });
        boxes.start(10);
    }
    void TearDown() override {
        // Puts each variable back, or removes it when it was unset before.
        for (const auto& [name, value] : saved) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const fs::path& value) {
        // A null result means the variable was unset.
        const char* old = std::getenv(name.c_str());
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    // The default home of a user whose home folder is the test's folder; the keyring outlives it.
    Home NewHome() { return Home(keyring, HomeEnvironment{std::nullopt, folder.Path(), folder.Path()}); }
    bool DoorOpen() const { return window && std::dynamic_pointer_cast<DoorSheet>(window->OpenedSheet()) != nullptr; }

    struct Asked {
        QString Text;
        // The door sheet is open once the question is answered.
        bool DoorOpen;
    };
    std::vector<QString> boxTexts;
    Testing::TemporaryFolder folder;
    std::shared_ptr<Testing::MemorySecretStore> keyring = std::make_shared<Testing::MemorySecretStore>();
    QTimer boxes;
    std::vector<Asked> asked;
    // The window under test, set only while one is running; the timer checks it before use.
    MainWindow* window = nullptr;

private:
    // The previous value of each variable set, with nullopt for one that was unset.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(FirstRunTest, TheNoticeEndsTheFirstRunWithTheWelcomeDiskTheDoorAndOneFileTypeOffer) {
    enum class How { Ok, Enter, Esc };
    for (const How how : {How::Ok, How::Enter, How::Esc}) {
        SCOPED_TRACE(how == How::Ok ? "OK" : how == How::Enter ? "Enter" : "Esc");
        // Each way of closing starts from a new home: the home folder, the desktop folders and the
        // keyring are all cleared.
        fs::remove_all(folder / ".tessarine");
        fs::remove_all(folder / "data");
        fs::remove_all(folder / "config");
        keyring = std::make_shared<Testing::MemorySecretStore>();
        asked.clear();
        boxTexts.clear();
        const Home home = NewHome();
        std::string welcomeId;
        {
            Library library(home, QuickStamp);
            // A stranger's disk came before the first start and waits at the door.
            const KeyPair stranger = Testing::SomeKey(51);
            // A disk from a fixed key, received before any window exists, so it waits at the
            // doorstep.
            library.Receive(Disk::Create(stranger, {}, 1'700'000'000)
                                .Send(stranger, library.Key().Public(),
                                      SendOptions{.Stamp = QuickStamp, .Seal = true, .At = 1'700'000'300}));
            ASSERT_EQ(library.Doorstep().size(), 1u);
            const auto scene = Caddy::Testing::CaseScene(false);
            MainWindow first(library, *scene);
            window = &first;
            Testing::FakeShell shell;
            first.SetShell(shell);
            first.resize(1000, 700);
            const auto opened = [&] { return std::dynamic_pointer_cast<KeyNoticeSheet>(first.OpenedSheet()); };
            QElapsedTimer settled;
            Testing::RunScript(
                first,
                {
                    {[&] { first.Show(); }, [&] { return opened() != nullptr && first.FrameCount() > 2; },
                     "the notice is the first sheet"},
                    {[&] {
                         EXPECT_TRUE(asked.empty()) << "nothing is offered before the notice ends";
                         EXPECT_TRUE(library.Disks().empty());
                         const auto sheet = opened();
                         ASSERT_NE(sheet, nullptr);
                         // Frames until the card has its measured size and the hit list matches it.
                         for (int i = 0; i < 3; ++i) {
                             first.grabFramebuffer();
                         }
                         // The card rect is computed as the slot computes it; OK is probed in its
                         // bottom right corner inside the margin.
                         const QRectF card =
                             SheetSlot::CardRect(sheet->Width(), sheet->Height, first.ClientSizeDip());
                         if (how == How::Ok) {
                             const auto ok = first.GetUi().TargetAt(
                                 QPointF(card.right() - SheetSlot::Margin - 6,
                                         card.bottom() - SheetSlot::Margin - Sheet::ButtonHeight / 2));
                             ASSERT_NE(ok, nullptr);
                             ASSERT_TRUE(ok->Click);
                             const QPointF at = ok->Area.center();
                             // A press followed by a release, both sent straight to the window,
                             // make one click.
                             for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                                 QMouseEvent event(type, at, first.mapToGlobal(at), Qt::LeftButton,
                                                   type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                   Qt::NoModifier);
                                 QCoreApplication::sendEvent(&first, &event);
                             }
                         } else {
                             QKeyEvent key(QEvent::KeyPress, how == How::Enter ? Qt::Key_Return : Qt::Key_Escape,
                                           Qt::NoModifier);
                             QCoreApplication::sendEvent(&first, &key);
                         }
                         settled.start();
                     },
                     [&] { return !asked.empty() && settled.elapsed() > 400; },
                     "the file type is offered"},
                });
            // Cleared before the window leaves scope, so the timer never touches it.
            window = nullptr;

            ASSERT_EQ(asked.size(), 1u) << "offered exactly once";
            EXPECT_EQ(asked[0].Text, u"Add Tessarine to your applications and open .vimble files with it?"_qs);
            EXPECT_TRUE(asked[0].DoorOpen) << "the door, open before the offer, is back after it";
            EXPECT_TRUE(boxTexts.empty()) << "asked in the window's own sheet";
            EXPECT_TRUE(fs::exists(home.KeyNoticedFlag()));

            // The welcome disk stands in the case, with the built-in label and its README.
            ASSERT_EQ(library.Disks().size(), 1u);
            const Disk& welcome = *library.Disks().front();
            welcomeId = Library::IdHex(welcome);
            const auto label = MainWindow::LoadWelcomeLabel();
            ASSERT_TRUE(label.has_value());
            // 320 by 320 pixels at 3 bytes each.
            ASSERT_EQ(label->size(), 320u * 320u * 3u);
            // The built-in label's bytes must equal the welcome disk's label pixels.
            EXPECT_TRUE(std::equal(label->begin(), label->end(), welcome.Label().Pixels().begin()));
            const auto caddy = first.CaddyDisks();
            EXPECT_TRUE(std::any_of(caddy.begin(), caddy.end(),
                                    [&](const Caddy::CaddyDisk& shown) { return shown.Id() == welcomeId; }));
            const auto readme = welcome.Volume().Readme();
            const std::string rtf(readme.begin(), readme.end());
            EXPECT_NE(rtf.find("Welcome to Tessarine!"), std::string::npos);
            EXPECT_NE(rtf.find(WelcomeSettings::Built().HelpEmail), std::string::npos);
        }

        // The next start: no notice, no second welcome disk, no second offer; the door still opens.
        Library library(home, QuickStamp);
        const auto scene = Caddy::Testing::CaseScene(false);
        MainWindow second(library, *scene);
        window = &second;
        QElapsedTimer settled;
        Testing::RunScript(second, {{[&] {
                                         second.Show();
                                         settled.start();
                                     },
                                     [&] { return settled.elapsed() > 400; }, "the second start settles"}});
        window = nullptr;
        EXPECT_EQ(asked.size(), 1u);
        ASSERT_EQ(library.Disks().size(), 1u);
        EXPECT_EQ(Library::IdHex(*library.Disks().front()), welcomeId);
    }
}

TEST(WelcomeLabel, IsTheBuiltInPictureAsLabelBytes) {
    const auto label = MainWindow::LoadWelcomeLabel();
    ASSERT_TRUE(label.has_value());
    ASSERT_EQ(label->size(), size_t(320) * 320 * 3);
    // The paper of the top left corner, as red, green, blue.
    EXPECT_EQ((*label)[0], 0xF7);
    EXPECT_EQ((*label)[1], 0xF4);
    EXPECT_EQ((*label)[2], 0xEC);
    // Not a blank sheet: words are written on it.
    EXPECT_NE(std::vector<uint8_t>(label->begin(), label->end()), Stationery::BlankLabel(0xF7F4EC));
}

TEST(KeySheetShots, BothSheetsLightAndDark) {
    // The original palette is restored after both runs, so later tests see it unchanged.
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder folder;
        Testing::WindowedHome user(folder.Path(), ".shots", QuickStamp);
        FakeConsent consent;
        consent.Answer = ConsentResult::Verified;
        user.window.SetConsent(consent);
        ASSERT_TRUE(Testing::ShowAndDraw(user.window, 1100, 760));
        ASSERT_EQ(user.window.GetTheme().Dark, dark);
        const auto shoot = [&](const std::string& name) {
            Testing::SaveShot(user.window, name, dark, 4);
        };

        user.window.OpenKeySheet();
        const auto key = std::dynamic_pointer_cast<KeySheet>(user.window.OpenedSheet());
        ASSERT_NE(key, nullptr);
        key->CopyKey();
        shoot("key");
        key->ToggleSecret();
        ASSERT_TRUE(Testing::WaitUntil([&] { return key->ShowingSecret; }));
        shoot("key-secret");

        user.window.OpenSheet(std::make_shared<KeyNoticeSheet>(user.window));
        const auto notice = std::dynamic_pointer_cast<KeyNoticeSheet>(user.window.OpenedSheet());
        ASSERT_NE(notice, nullptr);
        shoot("key-notice");
        notice->ShowUseKey();
        // A short text with the secret prefix is submitted, so the shot shows the page after an
        // attempt to use it.
        notice->SecretField->SetText(u"vimble-secret:abc"_qs);
        notice->UseKey(notice->SecretField->GetText());
        shoot("key-notice-use");
        user.window.CloseSheet(notice.get());
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
