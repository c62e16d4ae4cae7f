// The consent check over the real window against real PAM: pam_wrapper puts test services in
// place of the system's and pam_matrix keeps their passwords in files written here. The dialog is
// driven as a user would drive it. Without pam_wrapper loaded these tests skip themselves; ctest
// runs them with it (app.PamConsent).
#include "win/native/PamCheck.h"
#include "win/native/PamConsent.h"
#include "win/native/PasswordDialog.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/SheetWindowSupport.h"
#include "win/app/WindowSupport.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <fstream>
#include <mutex>

namespace Tessarine::Win::App {
namespace {

using Native::ConsentResult;
using Native::PasswordDialog;
using Testing::QuickStamp;
namespace fs = std::filesystem;

// Passed as the prompt to every VerifyPassword call and to the dialog drawn for the shots; no test
// here checks how the text is laid out.
const QString Message =
    u"Enter the password you use to sign in to this computer to show your Tessarine secret key."_qs;
// SetUp writes Right as the current account's password in each test service, so typing it
// verifies. Theirs is written only for someone-else, so for the current account it must count as
// wrong.
constexpr const char* Right = "correct horse";
constexpr const char* Theirs = "another's password";

// Every buffer the dialog and the check reported as wiped, and whether each held only zeros then.
struct WipeLog {
    // Guards buffers so that Taken can copy the log while the watch may still be appending,
    // whichever thread reports the wipe.
    std::mutex mutex;
    // One entry per report, in report order: the wiped buffer's size in bytes, and whether every
    // byte was zero at that moment.
    std::vector<std::pair<size_t, bool>> buffers;

    WipeLog() {
        // Installed in the constructor, so only wipes reported after the WipeLog exists are
        // logged. The tests therefore create it before Ask.
        PasswordDialog::WipeWatch = [this](std::span<const std::byte> wiped) {
            // all_of over an empty span gives true, so a zero-length buffer is logged as wiped.
            const bool zero = std::all_of(wiped.begin(), wiped.end(), [](std::byte b) { return b == std::byte{0}; });
            std::lock_guard lock(mutex);
            buffers.emplace_back(wiped.size(), zero);
        };
    }
    // Clearing the static hook keeps later tests from calling through the captured this into a
    // destroyed log.
    ~WipeLog() { PasswordDialog::WipeWatch = nullptr; }
    // Returns a copy taken under the lock, so callers can iterate it while new reports keep
    // arriving.
    std::vector<std::pair<size_t, bool>> Taken() {
        std::lock_guard lock(mutex);
        return buffers;
    }
};

// Each test gets a windowed home in a fresh temporary folder and password files for three
// services. It then drives a real PamConsent over the shown window, with result and calls
// recording what the callback delivered.
class PamConsentTest : public testing::Test {
protected:
    void SetUp() override {
        const char* wrapped = std::getenv("PAM_WRAPPER");
        const char* services = std::getenv("PAM_WRAPPER_SERVICE_DIR");
        // Unless PAM_WRAPPER is exactly "1" and a service folder is named, every test is skipped
        // before any file is written, rather than failing against the system's own services.
        if (wrapped == nullptr || std::string(wrapped) != "1" || services == nullptr) {
            GTEST_SKIP() << "runs under pam_wrapper only (ctest: app.PamConsent)";
        }
        // The name written into the password files must be the account the check asks about, so it
        // is read here rather than fixed.
        const std::optional<std::string> me = Native::CurrentAccount();
        ASSERT_TRUE(me);
        account = *me;
        // The program's own account has a password; another account has its own.
        for (const char* service : {"tessarine-test", "tessarine-refused", "tessarine-mapped"}) {
            // trunc replaces anything left by an earlier test. Only these three services get a
            // password file; tessarine-broken and tessarine-missing, used below, get none.
            std::ofstream passdb(fs::path(services) / (std::string(service) + ".passdb"), std::ios::trunc);
            // One colon-separated line per account: the name, its password and the service.
            passdb << account << ':' << Right << ':' << service << '\n';
            passdb << "someone-else:" << Theirs << ':' << service << '\n';
        }
        // The window must be shown before Ask, because the dialog opens over it and Dialog() looks
        // only for visible children.
        ASSERT_TRUE(Testing::ShowAndDraw(user.window, 900, 640));
    }

    // Starts the check over the window; the result lands in result.
    void Ask(const std::string& service) {
        // Each call builds a new PamConsent for the named service, which replaces and destroys any
        // earlier one.
        consent = std::make_unique<Native::PamConsent>(service);
        user.window.SetConsent(*consent);
        // Reset so that a test asking several times, as in the loop over services, sees only this
        // call's answer. calls lets tests check that the answer came exactly once.
        result.reset();
        calls = 0;
        // Goes through the window's GetConsent rather than consent, so the window's own hand-over
        // is exercised too.
        user.window.GetConsent().VerifyPassword(&user.window, Message, [this](ConsentResult code) {
            result = code;
            ++calls;
        });
    }
    // Polls until some visible PasswordDialog child exists and returns the last one found, or null
    // if none appears in time.
    PasswordDialog* Dialog() {
        PasswordDialog* found = nullptr;
        Testing::WaitUntil([&] {
            for (PasswordDialog* dialog : user.window.findChildren<PasswordDialog*>()) {
                if (dialog->isVisible()) {
                    found = dialog;
                }
            }
            return found != nullptr;
        });
        return found;
    }
    // Types the password and presses Enter, as a user would.
    void Answer(PasswordDialog& dialog, const QString& password) {
        // Each character as the keyboard delivers it, letters beyond ASCII included.
        for (const QChar character : password) {
            // Key code 0 with the character as the event text delivers any character, including
            // those without a Qt key of their own.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(character));
            QCoreApplication::sendEvent(&dialog.PasswordField(), &press);
        }
        // Return submits what was typed.
        QTest::keyClick(&dialog.PasswordField(), Qt::Key_Return);
    }
    // True once the callback has stored a result, given up to 10000 to arrive.
    bool Finished() { return Testing::WaitUntil([&] { return result.has_value(); }, 10000); }

    Testing::TemporaryFolder folder;
    // Declared after folder, so it is built after the folder exists and destroyed before the
    // folder goes.
    Testing::WindowedHome user{folder.Path(), ".alice", QuickStamp};
    std::string account;
    std::unique_ptr<Native::PamConsent> consent;
    std::optional<ConsentResult> result;
    int calls = 0;
};

TEST_F(PamConsentTest, TheRightPasswordOfTheOwnAccountVerifies) {
    WipeLog wipes;
    Ask("tessarine-test");
    PasswordDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isModal());
    // Window-modal: it blocks only the window it was opened over.
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->AccountShown().toStdString(), account);
    // A single line edit means the account is shown but cannot be typed into.
    EXPECT_EQ(dialog->findChildren<QLineEdit*>().size(), 1u) << "the account cannot be edited";
    EXPECT_EQ(dialog->PasswordField().echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->OkButton().isEnabled()) << "nothing to check yet";

    Answer(*dialog, QString::fromUtf8(Right));
    // The check can finish before Answer returns, so either state passes. The checking look is
    // asserted only while no result exists yet.
    EXPECT_TRUE(dialog->IsChecking() || result.has_value());
    if (!result) {
        EXPECT_TRUE(dialog->CheckingShown());
        EXPECT_FALSE(dialog->PasswordField().isEnabled()) << "no second answer while checking";
    }
    ASSERT_TRUE(Finished());
    EXPECT_EQ(*result, ConsentResult::Verified);
    EXPECT_EQ(calls, 1);
    // Once verified, the dialog is removed from the window's children, not merely hidden.
    EXPECT_TRUE(Testing::WaitUntil([&] { return user.window.findChildren<PasswordDialog*>().empty(); }))
        << "the dialog has gone";
}

TEST_F(PamConsentTest, AWrongPasswordAsksAgainThenCancelGivesCanceled) {
    Ask("tessarine-test");
    PasswordDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->WrongShown());
    Answer(*dialog, u"not it"_qs);
    ASSERT_TRUE(Testing::WaitUntil([&] { return dialog->WrongShown(); }, 10000));
    // A wrong password keeps the dialog open and does not call back.
    EXPECT_FALSE(result) << "a wrong password is no answer yet";
    EXPECT_FALSE(dialog->CheckingShown());
    EXPECT_TRUE(dialog->PasswordField().isEnabled());
    // The field is emptied, so the next answer is typed from scratch.
    EXPECT_TRUE(dialog->PasswordField().text().isEmpty());
    EXPECT_EQ(PasswordDialog::WrongPassword, std::string("That password is not right. Try again."));

    // Escape cancels the dialog, and the callback fires once with Canceled.
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(Finished());
    EXPECT_EQ(*result, ConsentResult::Canceled);
    EXPECT_EQ(calls, 1);
}

// After a wrong password the dialog makes room for its line: the field keeps the height it was
// shown at, and nothing in the dialog overlaps it.
TEST_F(PamConsentTest, AfterAWrongPasswordTheFieldKeepsItsHeight) {
    Ask("tessarine-test");
    PasswordDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    QLineEdit& field = dialog->PasswordField();
    // Waits for the first layout, so that shown is a real height rather than zero.
    ASSERT_TRUE(Testing::WaitUntil([&] { return field.isVisible() && field.height() > 0; }));
    const int shown = field.height();
    EXPECT_GE(shown, field.minimumSizeHint().height());

    Answer(*dialog, u"not it"_qs);
    ASSERT_TRUE(Testing::WaitUntil([&] { return dialog->WrongShown(); }, 10000));
    // Layouts settle through posted events.
    Testing::WaitUntil([] { return false; }, 300);
    EXPECT_EQ(field.height(), shown) << "the field keeps its height";
    // Both rectangles are taken in the dialog's coordinates, so widgets nested at different depths
    // compare correctly.
    const QRect fieldArea(field.mapTo(dialog, QPoint(0, 0)), field.size());
    for (QWidget* other : dialog->findChildren<QWidget*>()) {
        // The field itself, hidden widgets, and widgets that contain it or lie inside it would
        // overlap it by nature, so they are skipped.
        if (other == &field || !other->isVisible() || other->isAncestorOf(&field) || field.isAncestorOf(other)) {
            continue;
        }
        const QRect area(other->mapTo(dialog, QPoint(0, 0)), other->size());
        EXPECT_FALSE(area.intersects(fieldArea)) << other->metaObject()->className() << " lies over the field";
        EXPECT_TRUE(dialog->rect().contains(area)) << other->metaObject()->className() << " lies outside the dialog";
    }
    QTest::keyClick(dialog, Qt::Key_Escape);
    ASSERT_TRUE(Finished());
}

TEST_F(PamConsentTest, AnotherAccountsRightPasswordIsNeverAccepted) {
    Ask("tessarine-test");
    PasswordDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    Answer(*dialog, QString::fromUtf8(Theirs));
    ASSERT_TRUE(Testing::WaitUntil([&] { return dialog->WrongShown(); }, 10000));
    EXPECT_FALSE(result);
    // And the right one after it still verifies: a wrong try leaves nothing behind.
    Answer(*dialog, QString::fromUtf8(Right));
    ASSERT_TRUE(Finished());
    EXPECT_EQ(*result, ConsentResult::Verified);
}

TEST_F(PamConsentTest, ARightPasswordThatAModuleTurnsIntoAnotherAccountIsNotAccepted) {
    // pam_set_items makes the account named here the session's user once the password passed.
    setenv("PAM_USER", "someone-else", 1);
    Ask("tessarine-mapped");
    PasswordDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    Answer(*dialog, QString::fromUtf8(Right));
    // Waits for either outcome, so an accepted password shows up as a failed expectation rather
    // than as a timeout.
    const bool askedAgain = Testing::WaitUntil([&] { return dialog->WrongShown() || result.has_value(); }, 10000);
    // Unset before any ASSERT can return, so a failure does not leave PAM_USER set for later
    // tests.
    unsetenv("PAM_USER");
    ASSERT_TRUE(askedAgain);
    EXPECT_FALSE(result) << "counted as a wrong password";
    EXPECT_TRUE(dialog->WrongShown());
    dialog->CancelButton().click();
    ASSERT_TRUE(Finished());
    EXPECT_EQ(*result, ConsentResult::Canceled);
}

TEST_F(PamConsentTest, ModulesThatRefuseOrCannotCheckGiveTheirCodes) {
    struct Case {
        const char* rule;
        std::string service;
        ConsentResult expected;
    };
    // Each case names the expected code. The last two services have no password file from SetUp.
    const Case cases[] = {
        {"the account stack refuses the account", "tessarine-refused", ConsentResult::NotConfiguredForUser},
        {"no password store to check against", "tessarine-broken", ConsentResult::Failed},
        {"no stack for the service at all", "tessarine-missing", ConsentResult::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Ask(c.service);
        PasswordDialog* dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        Answer(*dialog, QString::fromUtf8(Right));
        ASSERT_TRUE(Finished());
        EXPECT_EQ(*result, c.expected);
        EXPECT_EQ(calls, 1);
        // Waits for the old dialog to go, so the next Dialog() cannot return it.
        Testing::WaitUntil([&] { return user.window.findChildren<PasswordDialog*>().empty(); });
    }
}

TEST_F(PamConsentTest, CancelWhileCheckingEndsAtOnceAndTheLateAnswerIsDropped) {
    Ask("tessarine-test");
    PasswordDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    Answer(*dialog, QString::fromUtf8(Right));
    // The check must still be running, so that the Cancel below interrupts it.
    ASSERT_TRUE(dialog->IsChecking());
    dialog->CancelButton().click();
    // Cancel delivers the result at once, without any wait.
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, ConsentResult::Canceled);
    // The modules' answer still comes, to nobody.
    QTest::qWait(300);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(*result, ConsentResult::Canceled);
}

TEST_F(PamConsentTest, AWindowThatClosesWhileThePasswordIsCheckedTakesTheDialogAndHearsNothing) {
    // Outlives the block, so the check is still alive when the window it asked over is destroyed.
    Native::PamConsent check("tessarine-test");
    int heard = 0;
    {
        Testing::TemporaryFolder other;
        Testing::WindowedHome leaving(other.Path(), ".bo", QuickStamp);
        ASSERT_TRUE(Testing::ShowAndDraw(leaving.window, 600, 480));
        // Called directly on check, without SetConsent, so only the window's lifetime is involved.
        check.VerifyPassword(&leaving.window, Message, [&](ConsentResult) { ++heard; });
        auto dialogs = leaving.window.findChildren<PasswordDialog*>();
        ASSERT_EQ(dialogs.size(), 1u);
        Answer(*dialogs[0], QString::fromUtf8(Right));
        ASSERT_TRUE(dialogs[0]->IsChecking());
    }
    // The modules' answer comes after the window and its dialog have gone.
    QTest::qWait(500);
    // The callback never runs at all, not even with Canceled.
    EXPECT_EQ(heard, 0);
}

TEST_F(PamConsentTest, EveryCopyOfThePasswordHoldsOnlyZerosOnceChecked) {
    WipeLog wipes;
    Ask("tessarine-test");
    PasswordDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    const QString wrong = u"wrong pässword"_qs; // not ASCII: the UTF-16 and UTF-8 copies differ in size
    Answer(*dialog, wrong);
    ASSERT_TRUE(Testing::WaitUntil([&] { return dialog->WrongShown(); }, 10000));
    Answer(*dialog, QString::fromUtf8(Right));
    ASSERT_TRUE(Finished());
    ASSERT_EQ(*result, ConsentResult::Verified);
    // Expects six reports in all: three per try, from two tries.
    Testing::WaitUntil([&] { return wipes.Taken().size() >= 6; });

    // "wrong pässword" has 14 UTF-16 units, giving 28 bytes. In UTF-8 the ä takes two bytes, so it
    // is 15. Right has 13 characters, giving 26, 13 and 13.
    const size_t wrongUtf8 = size_t(wrong.toUtf8().size());
    const size_t rightUtf8 = std::strlen(Right);
    std::multiset<size_t> sizes;
    for (const auto& [size, zero] : wipes.Taken()) {
        EXPECT_TRUE(zero) << "a buffer of " << size << " bytes still held the password";
        sizes.insert(size);
    }
    // Per try: the field's text (UTF-16), its UTF-8 encoding, and the copy the modules read.
    const std::multiset<size_t> expected{size_t(wrong.size()) * 2, wrongUtf8, wrongUtf8,
                                         rightUtf8 * 2,             rightUtf8, rightUtf8};
    EXPECT_EQ(sizes, expected);
    EXPECT_TRUE(dialog == nullptr || user.window.findChildren<PasswordDialog*>().empty() ||
                dialog->PasswordField().text().isEmpty());
}

TEST_F(PamConsentTest, ThePasswordNeverReachesThePrimarySelectionOrTheClipboard) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->supportsSelection()) {
        GTEST_SKIP() << "no X11 primary selection here";
    }
    // Both are seeded first, so finding them unchanged shows that nothing from the field reached
    // them.
    clipboard->setText(u"primary before"_qs, QClipboard::Selection);
    clipboard->setText(u"clipboard before"_qs, QClipboard::Clipboard);
    Ask("tessarine-test");
    PasswordDialog* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    QLineEdit& field = dialog->PasswordField();
    // keyClicks enters ordinary text, which is enough here because Right is plain ASCII.
    QTest::keyClicks(&field, QString::fromUtf8(Right));
    // Every way a normal field would export its text: select all, select with the mouse, copy.
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&field, Qt::Key_Home);
    QTest::keyClick(&field, Qt::Key_End, Qt::ShiftModifier);
    QTest::mouseDClick(&field, Qt::LeftButton);
    QTest::mousePress(&field, Qt::LeftButton, {}, QPoint(2, field.height() / 2));
    QTest::mouseMove(&field, QPoint(field.width() - 2, field.height() / 2));
    QTest::mouseRelease(&field, Qt::LeftButton, {}, QPoint(field.width() - 2, field.height() / 2));
    // Gives any selection or clipboard change time to be processed before reading back.
    QTest::qWait(50);
    EXPECT_EQ(clipboard->text(QClipboard::Selection), u"primary before"_qs);
    EXPECT_EQ(clipboard->text(QClipboard::Clipboard), u"clipboard before"_qs);
    dialog->CancelButton().click();
    ASSERT_TRUE(Finished());
}

// A plain TEST without the fixture, so it runs without the wrapper. With no window there is no
// dialog, and the result is still delivered asynchronously.
TEST(PasswordDialogTest, WithoutAWindowToAskOverTheCheckGivesPromptFailedLater) {
    Native::PamConsent consent(Native::PamConsent::DefaultService());
    std::optional<ConsentResult> result;
    consent.VerifyPassword(nullptr, Message, [&](ConsentResult code) { result = code; });
    EXPECT_FALSE(result) << "the answer comes later, as after a dialog";
    ASSERT_TRUE(Testing::WaitUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, ConsentResult::PromptFailed);
}

TEST(WindowShots, ThePasswordDialogInLightAndDark) {
    const QPalette original = QApplication::palette();
    // The shots folder is fixed when the test is built and is created if it is missing.
    const fs::path shots = TESSARINE_SHOTS;
    fs::create_directories(shots);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder folder;
        Testing::WindowedHome user(folder.Path(), ".shots", QuickStamp);
        ASSERT_TRUE(Testing::ShowAndDraw(user.window, 900, 640));
        // Built directly with a fixed account name, so no check is involved in any picture.
        Native::PasswordDialog dialog(&user.window, u"alice"_qs, Message);
        dialog.show();
        QTest::keyClicks(&dialog.PasswordField(), u"secret"_qs);
        const auto save = [&](const std::string& name) {
            // Runs pending events so that each state change is painted before the grab.
            QApplication::processEvents();
            // For example password-dark-2x.png at pixel ratio 2. The int cast turns a ratio of 1.5
            // into 1.
            const std::string file = name + (dark ? "-dark-" : "-light-") +
                                     std::to_string(int(dialog.devicePixelRatioF())) + "x.png";
            EXPECT_TRUE(dialog.grab().save(QString::fromStdString((shots / file).string()))) << file;
        };
        save("password");
        // Each call between saves changes the look of the same dialog, so the three pictures
        // differ only in state.
        dialog.AskAgain();
        save("password-wrong");
        dialog.SetChecking(true);
        save("password-checking");
        dialog.SetChecking(false);
        // Hands the typed text to a handler that ignores it before the dialog is hidden.
        dialog.TakePassword([](std::span<const char>) {});
        dialog.hide();
    }
    // Restores the palette, so tests run after this one draw with the application's own.
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
