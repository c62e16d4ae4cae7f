// The door, fork and history sheets in the real window over a real library: strangers' disks let
// in, refused and their keys copied; a fork accepted or refused; a disk's history as sentences.
#include "win/app/DoorSheet.h"
#include "win/app/ForkSheet.h"
#include "win/app/HistorySheet.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/SheetScript.h"
#include "win/app/SheetWindowSupport.h"

#include <QApplication>
#include <QClipboard>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace Tessarine::Win::App {
namespace {

using Testing::QuickStamp;
using Testing::RunScript;
namespace fs = std::filesystem;

class DecisionSheetsTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Testing::ShowAndDraw(user.window, 1000, 700)); }

    // A disk file from a stranger's own library, received by the user: it waits at the door.
    void FromStranger(uint8_t seed) {
        const KeyPair stranger = Testing::SomeKey(seed);
        // The stranger makes an empty disk at 1'700'000'000 and seals and sends it to the user's
        // public key 300 seconds later. The stranger is not a contact, and the tests below find
        // the disk on the doorstep.
        const Disk made = Disk::Create(stranger, {}, 1'700'000'000);
        user.library.Receive(made.Send(stranger, user.library.Key().Public(),
                                       SendOptions{.Stamp = QuickStamp, .Seal = true, .At = 1'700'000'300}));
    }
    // The "Let It In" buttons as the last frames registered them, top to bottom.
    std::vector<QRectF> LetInButtons() {
        const QRectF card = user.Card();
        std::vector<QRectF> found;
        const double x = card.x() + SheetSlot::Margin + 14;
        for (double y = card.y(); y < card.bottom(); y += 2) {
            const auto target = user.window.GetUi().TargetAt(QPointF(x, y));
            if (target && target->Click && (found.empty() || found.back() != target->Area)) {
                found.push_back(target->Area);
            }
        }
        return found;
    }

    // The folder is declared before the home, so it outlives the home's library files.
    Testing::TemporaryFolder folder;
    Testing::WindowedHome user{folder.Path(), ".alice", QuickStamp};
};

TEST_F(DecisionSheetsTest, TheDoorShowsACardPerStrangerUntilEachIsLetInOrRefused) {
    FromStranger(41);
    FromStranger(42);
    ASSERT_EQ(user.library.Doorstep().size(), 2u);
    user.window.OpenDoorSheet();
    const auto sheet = std::dynamic_pointer_cast<DoorSheet>(user.window.OpenedSheet());
    ASSERT_NE(sheet, nullptr);
    auto buttons = LetInButtons();
    // The Done button lies lower, at the right: not in the column searched.
    ASSERT_EQ(buttons.size(), 2u);
    // Consecutive cards stand exactly CardAdvance apart.
    EXPECT_FLOAT_EQ(float(buttons[1].y() - buttons[0].y()), DoorSheet::CardAdvance);

    // Refusing the first leaves the second.
    const PublicKey second = user.library.Doorstep()[1].From;
    sheet->Refuse(user.library.Doorstep()[0]);
    ASSERT_EQ(user.library.Doorstep().size(), 1u);
    EXPECT_EQ(user.library.Doorstep()[0].From, second);
    EXPECT_EQ(LetInButtons().size(), 1u);
    // The refused disk is not added to the library's disks.
    EXPECT_TRUE(user.library.Disks().empty()) << "a refused disk is not kept";

    // Letting the last in by clicking its button: only the heading and Done remain.
    buttons = LetInButtons();
    ASSERT_EQ(buttons.size(), 1u);
    // The click runs as one RunScript step, followed by an empty step, and only then is the
    // library checked.
    RunScript(user.window, {{[&] { user.Click(buttons[0].center()); }}, {[] {}}});
    EXPECT_TRUE(user.library.Doorstep().empty());
    ASSERT_EQ(user.library.Disks().size(), 1u);
    // The kept disk is the second stranger's, identified by its genesis maker.
    EXPECT_EQ(user.library.Disks()[0]->Genesis().Maker(), second);
    EXPECT_EQ(user.window.OpenedSheet(), sheet) << "the door stays open while the user works through it";
    EXPECT_TRUE(LetInButtons().empty());
}

TEST_F(DecisionSheetsTest, CopyKeyPutsTheSendersWholeKeyLineOnTheClipboardAndChangesNothingElse) {
    FromStranger(43);
    user.window.OpenDoorSheet();
    const auto sheet = std::dynamic_pointer_cast<DoorSheet>(user.window.OpenedSheet());
    ASSERT_NE(sheet, nullptr);
    QGuiApplication::clipboard()->setText(u"before"_qs);
    const auto buttons = LetInButtons();
    ASSERT_EQ(buttons.size(), 1u);
    // Copy Key stands right of Let It In.
    user.Click(QPointF(buttons[0].right() + 8 + 10, buttons[0].center().y()));
    const QString copied = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    EXPECT_EQ(copied.toStdString(), Testing::SomeKey(43).Public().ToString());
    EXPECT_TRUE(copied.startsWith(u"vimble:"_qs));
    // The copied line is the 7-character prefix followed by 55 more characters.
    EXPECT_EQ(copied.size(), 7 + 55);
    EXPECT_EQ(user.library.Doorstep().size(), 1u);
    EXPECT_TRUE(user.library.Disks().empty());
    EXPECT_EQ(user.window.OpenedSheet(), sheet);
}

TEST_F(DecisionSheetsTest, AFullDoorScrollsWithTheWheelAndKeepsDoneReachable) {
    // A window 480 high cannot show twelve cards, so the door's list must scroll.
    user.window.resize(1000, 480);
    std::vector<PublicKey> senders;
    // Seeds 100 to 111 arrive in this order, and senders keeps that order for the checks below.
    for (uint8_t seed = 100; seed < 112; ++seed) {
        FromStranger(seed);
        senders.push_back(Testing::SomeKey(seed).Public());
    }
    user.window.OpenDoorSheet();
    const QRectF card = user.Card();
    // The card's bottom stays at least 20 above the window's bottom, with half a DIP of slack.
    EXPECT_LE(card.bottom(), 480 - 20 + 0.5) << "the card fits the window";
    const auto done = user.LastButton();
    ASSERT_NE(done, nullptr);
    EXPECT_TRUE(done->Click) << "Done is there to press";
    // Done is registered even though most cards lie outside the view.
    auto buttons = LetInButtons();
    ASSERT_FALSE(buttons.empty());
    EXPECT_LT(buttons.size(), senders.size()) << "only the cards in view are drawn";

    // To the end of the list: the last card's button lets the last sender in.
    user.window.OnMouseWheel(-120 * 100, card.center());
    // After a hundred notches down the list is at its end, so the last button found belongs to the
    // last card.
    buttons = LetInButtons();
    ASSERT_FALSE(buttons.empty());
    RunScript(user.window, {{[&] { user.Click(buttons.back().center()); }}, {[] {}}});
    ASSERT_EQ(user.library.Doorstep().size(), senders.size() - 1);
    // No waiting entry remains from the sender let in.
    for (const DoorstepDisk& waiting : user.library.Doorstep()) {
        EXPECT_NE(waiting.From, senders.back());
    }
    ASSERT_EQ(user.library.Disks().size(), 1u);
    EXPECT_EQ(user.library.Disks()[0]->Genesis().Maker(), senders.back());
}

TEST_F(DecisionSheetsTest, ReceivingAStrangersDiskOpensTheDoor) {
    const KeyPair stranger = Testing::SomeKey(44);
    const fs::path path = folder / "from-stranger.vimble";
    Testing::WriteBytes(path, Disk::Create(stranger, {}, 1'700'000'000)
                                  .Send(stranger, user.library.Key().Public(),
                                        SendOptions{.Stamp = QuickStamp, .Seal = true, .At = 1'700'000'300}));
    // OpenFile is the step, the second lambda is the condition the script waits for, and "the
    // door" names that condition.
    RunScript(user.window, {{[&] { user.window.OpenFile(path); },
                             [&] { return std::dynamic_pointer_cast<DoorSheet>(user.window.OpenedSheet()) != nullptr; },
                             "the door"}});
    EXPECT_EQ(user.library.Doorstep().size(), 1u);
}

// The user holds two versions of a disk made by the maker, each handed on by someone else; a third,
// from Bo, arrives.
class ForkSheetTest : public DecisionSheetsTest {
protected:
    void SetUp() override {
        DecisionSheetsTest::SetUp();
        // TZ is set to UTC and applied with tzset, so VersionText dates come out in UTC. TearDown
        // removes it.
        setenv("TZ", "UTC", 1);
        tzset();
        // Bo is made a contact so the arrived copy reads "From Bo" instead of a bare key.
        user.library.AddContact("Bo", bo.Public());
        const PublicKey own = user.library.Key().Public();
        // Each held version is the made disk handed from the maker to a go-between and from there
        // to the user. The two differ only in the go-between, Yan or Zoe.
        const Disk viaYan = Testing::Handed(Testing::Handed(made, maker, yan.Public()), yan, own);
        const Disk viaZoe = Testing::Handed(Testing::Handed(made, maker, zoe.Public()), zoe, own);
        user.library.Store(std::make_shared<const Disk>(viaYan));
        user.library.Store(std::make_shared<const Disk>(viaZoe));
        // The arrived copy is handed to the user at 1'741'183'620, which in UTC is 5 Mar 2025,
        // 14:07.
        arrived = std::make_shared<const Disk>(
            Testing::Handed(Testing::Handed(made, maker, bo.Public()), bo, own, 1'741'183'620));
    }
    void TearDown() override { unsetenv("TZ"); }

    // The keys are declared before made, which is created with maker, so maker is built first.
    const KeyPair maker = Testing::SomeKey(51);
    const KeyPair yan = Testing::SomeKey(52);
    const KeyPair zoe = Testing::SomeKey(53);
    const KeyPair bo = Testing::SomeKey(54);
    const Disk made = Disk::Create(maker, {}, 1'700'000'000);
    DiskPtr arrived;
};

TEST_F(ForkSheetTest, ShowsEveryHeldVersionAndTheArrivedCopyWithPictures) {
    user.window.OpenForkSheet(ForkedDisk{arrived});
    const auto sheet = std::dynamic_pointer_cast<ForkSheet>(user.window.OpenedSheet());
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->Versions.size(), 2u);
    // Versions follow the order of the library's disks.
    EXPECT_EQ(sheet->Versions[0].Disk, user.library.Disks()[0]) << "in caddy order";
    EXPECT_EQ(sheet->Versions[1].Disk, user.library.Disks()[1]);
    for (const auto& version : sheet->Versions) {
        ASSERT_NE(version.Portrait, nullptr);
        EXPECT_GT(version.Portrait->Width(), 0);
    }
    ASSERT_NE(sheet->ArrivedPortrait, nullptr);
    EXPECT_EQ(sheet->VersionText(*arrived), u"From Bo, 5 Mar 2025, 14:07"_qs);
    const Disk mine = Disk::Create(user.library.Key(), {}, 1'700'000'000);
    // A disk the user made reads "Made by you".
    EXPECT_EQ(sheet->VersionText(mine), u"Made by you"_qs);
    // Accept is the last button of the row.
    const QRectF card = user.Card();
    EXPECT_GT(card.height(), 3 * ForkSheet::RowAdvance) << "two held rows, the question and the arrived row";
}

TEST_F(ForkSheetTest, AcceptStoresTheArrivedCopyBesideTheHeldOnesRefuseAndEscStoreNothing) {
    enum class How { Accept, AcceptByEnter, Refuse, Esc };
    struct Case {
        How how;
        size_t disks;
    };
    // Accepting by click or by Enter leaves three disks. Refuse and Esc leave only the two held
    // versions.
    for (const Case c : {Case{How::Accept, 3}, Case{How::AcceptByEnter, 3}, Case{How::Refuse, 2}, Case{How::Esc, 2}}) {
        SCOPED_TRACE(int(c.how));
        user.window.OpenForkSheet(ForkedDisk{arrived});
        const auto sheet = std::dynamic_pointer_cast<ForkSheet>(user.window.OpenedSheet());
        ASSERT_NE(sheet, nullptr);
        const QRectF card = user.Card();
        // This is the vertical middle of the bottom button row: half a ButtonHeight above the
        // card's bottom margin.
        const float buttonsY = float(card.bottom()) - SheetSlot::Margin - Sheet::ButtonHeight / 2;
        switch (c.how) {
        case How::Accept:
            // 6 in from the right margin lands inside Accept, the row's last button.
            user.Click(QPointF(card.right() - SheetSlot::Margin - 6, buttonsY));
            break;
        case How::AcceptByEnter:
            user.Key(Qt::Key_Return);
            break;
        case How::Refuse: {
            // Left of Accept.
            const auto accept = user.LastButton();
            ASSERT_NE(accept, nullptr);
            // The first 8 left of Accept's left edge are the gap between buttons, and 6 more lands
            // inside Refuse.
            user.Click(QPointF(accept->Area.x() - 8 - 6, buttonsY));
            break;
        }
        case How::Esc:
            user.Key(Qt::Key_Escape);
            break;
        }
        EXPECT_EQ(user.window.OpenedSheet(), nullptr);
        EXPECT_EQ(user.library.Disks().size(), c.disks);
        if (c.disks == 3) {
            EXPECT_EQ(user.library.Disks().front()->Head(), arrived->Head()) << "at the front";
            // The accepted copy is thrown away by its id, so the next case starts again from the
            // two held versions.
            user.library.ThrowAway(Library::IdHex(*arrived));
        }
    }
}

TEST_F(ForkSheetTest, AForkFoundOnArrivalOpensTheSheet) {
    const fs::path path = folder / "from-bo.vimble";
    // Bo's copy is the made disk handed once to Bo, which forks from both held versions when it
    // arrives.
    const Disk atBo = Testing::Handed(made, maker, bo.Public());
    Testing::WriteBytes(path, atBo.Send(bo, user.library.Key().Public(),
                                        SendOptions{.Stamp = QuickStamp, .Seal = true, .At = 1'700'000'300}));
    RunScript(user.window, {{[&] { user.window.OpenFile(path); },
                             [&] { return std::dynamic_pointer_cast<ForkSheet>(user.window.OpenedSheet()) != nullptr; },
                             "the fork sheet"}});
    EXPECT_EQ(user.library.Disks().size(), 2u) << "nothing stored until the user chooses";
}

class HistorySheetTest : public DecisionSheetsTest {
protected:
    // The sheet is built directly on a copy of the disk and opened, and Frames draws it.
    std::shared_ptr<HistorySheet> History(const Disk& disk) {
        auto sheet = std::make_shared<HistorySheet>(user.window, std::make_shared<const Disk>(disk));
        user.window.OpenSheet(sheet);
        user.Frames();
        return sheet;
    }
    // Each entry pairs the holder's name with the sentence about what that holder did.
    std::vector<std::pair<QString, QString>> Entries(const HistorySheet& sheet) {
        std::vector<std::pair<QString, QString>> entries;
        for (size_t i = 0; i < sheet.Count(); ++i) {
            entries.emplace_back(sheet.NameAt(i), sheet.SentenceAt(i));
        }
        return entries;
    }
    using Entries_ = std::vector<std::pair<QString, QString>>;
    // own refers to the library's key pair. The base fixture's members are built before these, so
    // user already exists.
    const KeyPair& own = user.library.Key();
    const KeyPair anna = Testing::SomeKey(61);
    const KeyPair maker = Testing::SomeKey(62);
};

TEST_F(HistorySheetTest, EntriesAreSentencesInTheOrderOfTheirParts) {
    user.library.AddContact("Anna", anna.Public());
    user.library.AddContact("Mo", maker.Public());
    const Disk mine = Disk::Create(own, {}, 1'700'000'000);
    Disk changed = mine;
    // The file is put on the volume after the disk's creation, so the maker's entry mentions the
    // change.
    changed.Volume().Put("notes.txt", std::vector<uint8_t>{'h', 'i'}, 1'700'000'050);
    Disk relabelled = Testing::Handed(Disk::Create(maker, {}, 1'700'000'000), maker, own.Public());
    // The label is set by the user, who holds the disk after the maker handed it over.
    relabelled.SetLabel(own, std::vector<uint8_t>(Label::PixelsSize, 0x80));

    struct Case {
        const char* rule;
        Disk disk;
        Entries_ entries;
    };
    // The label is said once, on the user's entry, whether or not a later hop records it.
    const Case cases[] = {
        {"a disk with no hops", mine, {{u"You"_qs, u"Made it, has it now"_qs}}},
        {"made and sent once",
         Testing::Handed(mine, own, anna.Public()),
         {{u"You"_qs, u"Made it, gave it to Anna"_qs}, {u"Anna"_qs, u"Got it from you, has it now"_qs}}},
        {"changed before it was sent",
         Testing::Handed(changed, own, anna.Public()),
         {{u"You"_qs, u"Made it, changed what was on it, gave it to Anna"_qs},
          {u"Anna"_qs, u"Got it from you, has it now"_qs}}},
        {"a label set by the holder and recorded in the next hop is said once",
         Testing::Handed(relabelled, own, anna.Public(), 1'700'000'200),
         {{u"Mo"_qs, u"Made it, gave it to you"_qs},
          {u"You"_qs, u"Got it from Mo, changed the label, gave it to Anna"_qs},
          {u"Anna"_qs, u"Got it from you, has it now"_qs}}},
        {"a label set by the holder who has it now",
         relabelled,
         {{u"Mo"_qs, u"Made it, gave it to you"_qs}, {u"You"_qs, u"Got it from Mo, changed the label, has it now"_qs}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const auto sheet = History(c.disk);
        EXPECT_EQ(Entries(*sheet), c.entries);
    }
}

TEST_F(HistorySheetTest, NamesFollowTheContactsWhenTheSheetIsOpenedAgain) {
    user.library.AddContact("Anna", anna.Public());
    const Disk sent = Testing::Handed(Disk::Create(own, {}, 1'700'000'000), own, anna.Public());
    EXPECT_EQ(History(sent)->SentenceAt(0), u"Made it, gave it to Anna"_qs);
    // Adding Anna's key under Annie renames her. Only a sheet built afterwards shows the new name.
    user.library.AddContact("Annie", anna.Public());
    const auto again = History(sent);
    EXPECT_EQ(again->NameAt(1), u"Annie"_qs);
    EXPECT_EQ(again->SentenceAt(0), u"Made it, gave it to Annie"_qs);
    user.library.RemoveContact("Annie");
    // With no contact left for the key, the name falls back to the key's short text.
    EXPECT_EQ(History(sent)->NameAt(1), QString::fromStdString(anna.Public().ShortText()));
}

TEST(HistoryDates, DatesAreLocalTimeWithEnglishMonths) {
    struct Case {
        const char* zone;
        int64_t seconds;
        QString text;
    };
    // Tokyo is 9 hours ahead of UTC and New York 5 behind it in early March, which gives 23:07 and
    // 09:07 for the same 14:07 UTC.
    const Case cases[] = {
        {"UTC", 1'741'183'620, u"5 Mar 2025, 14:07"_qs},
        {"UTC", 0, u"1 Jan 1970, 00:00"_qs},
        {"Asia/Tokyo", 1'741'183'620, u"5 Mar 2025, 23:07"_qs},
        {"America/New_York", 1'741'183'620, u"5 Mar 2025, 09:07"_qs},
    };
    for (const Case& c : cases) {
        // tzset is called after each setenv so that the local time used by DateText follows the
        // new zone.
        setenv("TZ", c.zone, 1);
        tzset();
        EXPECT_EQ(HistorySheet::DateText(c.seconds), c.text) << c.zone;
    }
    // The zone is removed at the end, so later tests do not inherit the last case's New York time.
    unsetenv("TZ");
    tzset();
}

} // namespace
} // namespace Tessarine::Win::App
