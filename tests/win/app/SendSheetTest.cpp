// The send sheet in the real window over a real library: the recipient, the seal, the red lines,
// Send… enabled only for a key that is not one's own, preparing with Stop and Esc, failures in
// the error line, and a sheet that goes while its send is prepared.
#include "win/app/SendSheet.h"

#include "app/library/LibraryTestSupport.h"
#include "core/Envelope.h"
#include "win/app/AlertSheet.h"
#include "win/app/SheetScript.h"
#include "win/app/SheetWindowSupport.h"
#include "win/native/TextField.h"
#include "win/ui/Theme.h"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>


namespace Tessarine::Win::App {
namespace {

using Testing::EndlessStamp;
using Testing::QuickStamp;
using Testing::RunScript;
using Testing::Step;
namespace fs = std::filesystem;

// Each test makes a window over a home of its own and opens the send sheet on a newly made disk.
// The tests then check the sheet's state, the library's outbox, and whether the disk is still
// there.
class SendSheetTest : public testing::Test {
protected:
    // Tests that stop preparing partway through pass EndlessStamp. The others use the QuickStamp
    // default.
    void Make(const StampParams& stamp = QuickStamp) {
        // A home of its own for every window a test makes.
        user = std::make_unique<Testing::WindowedHome>(folder.Path(), ".alice" + std::to_string(++homes), stamp);
        // homes is incremented before use, so successive calls in one test get suffixes ".alice1",
        // ".alice2" and so on. This lets the loops that call Make again never reuse a home.
        ASSERT_TRUE(Testing::ShowAndDraw(user->window, 1000, 700));
    }
    std::shared_ptr<SendSheet> Open() {
        // diskId is kept so that tests can later check whether the disk left the caddy or was
        // prepared.
        diskId = user->NewDiskInHand();
        user->window.SendHeldDisk();
        // If the opened sheet is not a SendSheet, the EXPECT records a failure and null is
        // returned. Every caller then stops on its own ASSERT_NE.
        auto sheet = std::dynamic_pointer_cast<SendSheet>(user->window.OpenedSheet());
        EXPECT_NE(sheet, nullptr);
        return sheet;
    }
    bool SendEnabled() {
        // The last button is taken to be Send… (or Stop while preparing). A missing button counts
        // as disabled.
        const auto button = user->LastButton();
        return button != nullptr && button->Click != nullptr;
    }
    static bool IsSealed(const std::vector<uint8_t>& file) {
        // This reads the second byte after the magic and tests the sealed bit. at() throws rather
        // than reading past a file that is too short.
        return (file.at(Envelope::Magic.size() + 1) & Envelope::SealedFlag) != 0;
    }

    Testing::TemporaryFolder folder;
    std::unique_ptr<Testing::WindowedHome> user;
    std::string diskId;
    int homes = 0;
    // Key 21 stands for Bo, the recipient: the same value in every test, and never the home's own
    // key.
    const KeyPair bo = Testing::SomeKey(21);
};

// With no contacts, the sheet has no To row and the key field alone decides whether Send… is
// enabled. Each case sets the field text, then compares the problem sentence and the button state.
TEST_F(SendSheetTest, WithoutContactsTheKeyFieldDecidesWhetherSendIsEnabled) {
    Make();
    const auto sheet = Open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(sheet->Contact) << "no To row without contacts";
    user->Frames();
    EXPECT_TRUE(sheet->KeyField.Widget()->isVisible());

    std::string typo = bo.Public().ToString();
    // Flipping the last character between 'a' and 'b' gives a string one character away from a
    // real key. A key ending in 'a' becomes one ending in 'b'; any other ending becomes 'a'.
    typo.back() = typo.back() == 'a' ? 'b' : 'a';
    const std::string own = user->library.Key().Public().ToString();
    struct Case {
        const char* rule;
        std::string text;
        std::optional<QString> problem;
        bool enabled;
    };
    // Two rules show here: an empty field has no problem sentence yet leaves Send… disabled, and
    // surrounding spaces are trimmed. Half a key gets the same sentence as a typo.
    const Case cases[] = {
        {"an empty field says nothing and sends nothing", "", std::nullopt, false},
        {"a whole key line", bo.Public().ToString(), std::nullopt, true},
        {"spaces around the line are no part of it", "  " + bo.Public().ToString() + " ", std::nullopt, true},
        {"a key with a typo", typo, u"That is not a whole key, or it has a typo in it."_qs, false},
        {"half a key", bo.Public().ToString().substr(0, 30), u"That is not a whole key, or it has a typo in it."_qs,
         false},
        {"one's own key", own, u"That is your own key."_qs, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        sheet->KeyField.SetText(QString::fromStdString(c.text));
        EXPECT_EQ(sheet->KeyProblem(), c.problem);
        EXPECT_EQ(SendEnabled(), c.enabled);
        // For every disabled case, Enter must not start preparing either, not just leave the
        // button inert.
        if (!c.enabled) {
            sheet->Enter();
            EXPECT_FALSE(sheet->Preparing()) << "Enter starts nothing for this key";
        }
    }
}

// The order ignores case. "anna" sorts before "Zed" even though 'Z' comes before 'a' in character
// codes. The first contact in that order is chosen when the sheet opens.
TEST_F(SendSheetTest, ContactsComeInNameOrderIgnoringCaseThenSomeoneElse) {
    Make();
    user->library.AddContact("Zed", Testing::SomeKey(31).Public());
    user->library.AddContact("anna", Testing::SomeKey(32).Public());
    const auto sheet = Open();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->Contact, "anna");
    EXPECT_EQ(sheet->RecipientKey(), Testing::SomeKey(32).Public());
    user->Frames();
    EXPECT_FALSE(sheet->KeyField.Widget()->isVisible()) << "a chosen contact hides the key field";
    EXPECT_TRUE(SendEnabled());

    std::vector<QString> shown;
    int choice = 2;
    // The stub records the labels it is shown and returns choice. Judging by the results, 1 is the
    // first item, 3 is the "-" separator, 4 is Someone else…, and 0 means the menu was dismissed.
    user->window.ChooseMenuItem = [&](QPoint, std::span<const Native::Menus::MenuItem> items) {
        shown.clear();
        for (const auto& item : items) {
            shown.push_back(item.Label);
        }
        return choice;
    };
    sheet->OpenRecipientMenu();
    EXPECT_EQ(shown, (std::vector<QString>{u"anna"_qs, u"Zed"_qs, u"-"_qs, u"Someone else\u2026"_qs}));
    EXPECT_EQ(sheet->Contact, "Zed");

    choice = 4;
    // The window is activated so that the key field can take keyboard focus once Someone else… is
    // chosen.
    user->window.activateWindow();
    sheet->OpenRecipientMenu();
    EXPECT_FALSE(sheet->Contact);
    user->Frames();
    EXPECT_TRUE(sheet->KeyField.Widget()->isVisible());
    EXPECT_TRUE(Testing::WaitUntil([&] { return sheet->KeyField.Widget()->hasFocus(); }, 2000))
        << "the focus goes into the key field";
    EXPECT_FALSE(SendEnabled()) << "the empty field names nobody";

    choice = 0;
    sheet->OpenRecipientMenu();
    EXPECT_FALSE(sheet->Contact) << "a dismissed menu changes nothing";
}

TEST_F(SendSheetTest, TheSealDecidesWhetherOnlyTheRecipientCanReadTheFile) {
    // Each pass makes a fresh home and resets it at the end, so the second pass sends from an
    // empty outbox.
    for (const bool sealed : {true, false}) {
        SCOPED_TRACE(sealed ? "sealed" : "not sealed");
        Make();
        user->library.AddContact("Bo", bo.Public());
        const auto sheet = Open();
        ASSERT_NE(sheet, nullptr);
        EXPECT_TRUE(sheet->Sealed) << "sealed at first";
        if (!sealed) {
            sheet->ToggleSeal();
        }
        // The step presses Enter, then waits until no sheet is open, which is how a finished send
        // shows.
        RunScript(user->window, {{[&] { sheet->Enter(); }, [&] { return user->window.OpenedSheet() == nullptr; },
                                  "the send finishing"}});
        ASSERT_EQ(user->library.Outgoing().size(), 1u);
        EXPECT_EQ(user->library.Outgoing()[0].To, bo.Public());
        // The sealed bit inside the written outbox file must match the seal checkbox at the moment
        // of sending.
        EXPECT_EQ(IsSealed(*user->library.Outgoing()[0].File), sealed);
        EXPECT_EQ(user->library.Find(diskId), nullptr) << "the disk has left the caddy";
        user.reset();
    }
}

TEST_F(SendSheetTest, UntickingTheSealShowsTheRedWarningUnderIt) {
    Make();
    user->library.AddContact("Bo", bo.Public());
    const auto sheet = Open();
    ASSERT_NE(sheet, nullptr);
    // Drawn texts are read from the last frame, so the sheet is settled before the first look and
    // after each click.
    ASSERT_TRUE(user->Settle());
    const QString warning = u"Anyone who gets hold of the file can read the disk."_qs;
    const auto warningShown = [&]() -> std::optional<Render::Overlay::DrawnText> {
        for (const auto& drawn : user->window.GetUi().GetOverlay().DrawnTexts()) {
            if (drawn.Text == warning) {
                return drawn;
            }
        }
        return std::nullopt;
    };
    EXPECT_FALSE(warningShown()) << "no warning while sealed";
    // The first click unticks the seal and the warning must appear. The second click ticks it
    // again and the warning must go.
    for (const bool sealed : {false, true}) {
        SCOPED_TRACE(sealed ? "ticked again" : "unticked");
        ASSERT_TRUE(user->ClickDrawn(u"Only they can read it"_qs));
        EXPECT_EQ(sheet->Sealed, sealed);
        ASSERT_TRUE(user->Settle());
        const auto line = warningShown();
        ASSERT_EQ(line.has_value(), !sealed);
        if (line) {
            EXPECT_EQ(line->Colour, user->window.GetTheme().Danger()) << "in the theme's red";
            const auto seal = user->Drawn(u"Only they can read it"_qs);
            const auto send = user->Drawn(u"Send\u2026"_qs);
            ASSERT_TRUE(seal && send);
            // Pixel rects of the drawn texts place the warning between the seal's label and the
            // Send… button.
            EXPECT_GE(line->Rect.top(), seal->bottom()) << "under the seal";
            EXPECT_LE(line->Rect.bottom(), send->top()) << "above the buttons";
        }
    }
}

TEST_F(SendSheetTest, StopAndEscEndPreparingAndTheOptionsComeBackWithoutAnError) {
    // There are three ways to stop: calling Stop(), the Escape key, and clicking the last button,
    // which is Stop while preparing.
    enum class How { Stop, Esc, StopButton };
    for (const How how : {How::Stop, How::Esc, How::StopButton}) {
        SCOPED_TRACE(int(how));
        Make(EndlessStamp);
        user->library.AddContact("Bo", bo.Public());
        const auto sheet = Open();
        ASSERT_NE(sheet, nullptr);
        // The first step waits for at least one try to be counted, so preparing is really under
        // way before the second step acts.
        RunScript(user->window, {
                                    {[&] { sheet->Enter(); }, [&] { return sheet->Tries->load() > 0; }, "tries"},
                                    {[&] {
                                         ASSERT_TRUE(sheet->Preparing());
                                         sheet->Enter();
                                         EXPECT_TRUE(sheet->Preparing()) << "Enter while preparing does nothing";
                                         if (how == How::Stop) {
                                             sheet->Stop();
                                         } else if (how == How::Esc) {
                                             user->Key(Qt::Key_Escape);
                                         } else {
                                             const auto button = user->LastButton();
                                             ASSERT_NE(button, nullptr);
                                             user->Click(button->Area.center());
                                         }
                                     },
                                     [&] { return !sheet->Preparing(); }, "the stop"},
                                });
        // After stopping, the sheet stays open with no error, nothing is in the outbox, the disk
        // is still in the caddy, and the last try count stays on show.
        EXPECT_EQ(user->window.OpenedSheet(), sheet) << "the sheet stays open";
        EXPECT_FALSE(sheet->Error);
        EXPECT_TRUE(user->library.Outgoing().empty());
        EXPECT_NE(user->library.Find(diskId), nullptr);
        EXPECT_GT(sheet->Tries->load(), 0u) << "the last count is kept";
        user.reset();
    }
}

TEST_F(SendSheetTest, AFailedPreparationShowsItsSentenceAndTheOptionsAgain) {
    Make();
    user->library.AddContact("Bo", bo.Public());
    const auto sheet = Open();
    ASSERT_NE(sheet, nullptr);
    RunScript(user->window, {{[&] {
                                  // Throwing the disk away before Enter makes preparation fail.
                                  // The failure's sentence must land in Error, and the sheet must
                                  // stay open.
                                  user->library.ThrowAway(diskId);
                                  sheet->Enter();
                              },
                              [&] { return !sheet->Preparing(); }, "the failure"}});
    EXPECT_EQ(sheet->Error, u"That disk is not in the caddy."_qs);
    EXPECT_EQ(user->window.OpenedSheet(), sheet);
    EXPECT_TRUE(user->library.Outgoing().empty());
}

TEST_F(SendSheetTest, AFinishThatFailsShowsItsSentenceAndTheUserCanSendAgain) {
    Make();
    user->library.AddContact("Bo", bo.Public());
    const auto sheet = Open();
    ASSERT_NE(sheet, nullptr);
    const fs::path outgoing = user->library.OutgoingDir();
    // A file where the outbox folder belongs: no outbox file can be written, whoever runs the test.
    fs::remove_all(outgoing);
    Testing::WriteText(outgoing, "in the way");
    // restore removes the blocking file and makes an empty outbox folder again, so the second
    // Enter can write.
    const auto restore = [&] {
        fs::remove(outgoing);
        fs::create_directory(outgoing);
    };
    // The first step waits for Error to be set by the failed finish. The second step restores the
    // folder, checks that nothing was sent and the disk is still there, then sends again.
    RunScript(user->window,
              {
                  {[&] { sheet->Enter(); }, [&] { return sheet->Error.has_value(); }, "the failure"},
                  {[&] {
                       restore();
                       EXPECT_FALSE(sheet->Preparing());
                       EXPECT_EQ(user->window.OpenedSheet(), sheet) << "the sheet stays open";
                       EXPECT_TRUE(user->library.Outgoing().empty());
                       EXPECT_NE(user->library.Find(diskId), nullptr);
                       sheet->Enter();
                   },
                   [&] { return user->window.OpenedSheet() == nullptr; }, "the second send"},
              });
    EXPECT_EQ(user->library.Outgoing().size(), 1u) << "sent the second time";
}

// An alert opened while preparing replaces the send sheet. The send must stop, and when it ends
// late it must not close the alert.
TEST_F(SendSheetTest, ASheetThatGoesWhilePreparingStopsAndLeavesTheNextSheetAlone) {
    Make(EndlessStamp);
    user->library.AddContact("Bo", bo.Public());
    const auto sheet = Open();
    ASSERT_NE(sheet, nullptr);
    RunScript(user->window, {
                                {[&] { sheet->Enter(); }, [&] { return sheet->Tries->load() > 0; }, "tries"},
                                {[&] { user->window.ShowAlert(u"Something else."_qs); },
                                 [&] { return !user->window.SendsRunning(); }, "the race ending"},
                                {[] {}},
                            });
    const auto alert = std::dynamic_pointer_cast<AlertSheet>(user->window.OpenedSheet());
    ASSERT_NE(alert, nullptr) << "the late end of the send closed nothing";
    EXPECT_EQ(alert->Message, u"Something else."_qs);
    EXPECT_TRUE(user->library.Outgoing().empty());
    // Nothing may stay prepared for the disk once the interrupted send has ended.
    EXPECT_FALSE(user->library.Prepared(diskId));
}

// The count is grouped the way the locale groups digits, for example "12,345" in US English and
// "1.234.567" in German. It always ends in "tries", even for 1.
TEST(SendSheetTries, TheCountIsGroupedByTheLocaleAndAlwaysSaysTries) {
    struct Case {
        uint64_t tries;
        QLocale locale;
        QString text;
    };
    const Case cases[] = {
        {12345, QLocale(QLocale::English, QLocale::UnitedStates), u"12,345 tries"_qs},
        {1, QLocale(QLocale::English, QLocale::UnitedStates), u"1 tries"_qs},
        {0, QLocale(QLocale::English, QLocale::UnitedStates), u"0 tries"_qs},
        {1234567, QLocale(QLocale::German, QLocale::Germany), u"1.234.567 tries"_qs},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SendSheet::TriesText(c.tries, c.locale), c.text);
    }
}

} // namespace
} // namespace Tessarine::Win::App
