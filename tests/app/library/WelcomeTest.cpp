/*
 * Checks that a library's welcome disk is made once per home. The first EnsureWelcome adds the
 * sender as a contact and then a new disk. Later calls and later openings add nothing, and
 * throwing the disk away does not bring it back. Other tests check the built-in settings, when the
 * sender becomes a contact, and that a given picture becomes the label.
 */
#include "app/library/Library.h"

#include "LibraryTestSupport.h"
#include "app/library/Stationery.h"
#include "core/Rtf.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

using Testing::SomeKey;
using ::testing::ElementsAre;

class WelcomeTest : public Testing::LibraryFixture {
protected:
    // The sender's key pair; its public key is what the tests later look up among the contacts.
    const KeyPair helper = SomeKey(50);
    const WelcomeSettings settings{helper.Public().ToString(), "help.tessarine.example", "help@tessarine.example"};
};

TEST_F(WelcomeTest, TheBuiltSettingsNameAValidSender) {
    const WelcomeSettings built = WelcomeSettings::Built();
    EXPECT_TRUE(PublicKey::TryParse(built.SenderKey));
    EXPECT_FALSE(built.HelpContactName.empty());
    EXPECT_NE(built.HelpEmail.find('@'), std::string::npos);
}

TEST_F(WelcomeTest, MadeOnceAsARedDiskWithTheReadmeAndTheHelpContact) {
    auto library = Open();
    const std::string older = Library::IdHex(*library->NewDisk());
    // Subscribed only after the older disk exists, so the count holds just the changes
    // EnsureWelcome makes.
    int changed = 0;
    library->Changed.Subscribe([&] { ++changed; });

    library->EnsureWelcome({}, settings);
    EXPECT_EQ(changed, 2) << "adding the contact, then the disk";
    library->EnsureWelcome({}, settings);
    EXPECT_EQ(changed, 2) << "the second call changes nothing";

    ASSERT_EQ(library->Disks().size(), 2u);
    // The welcome comes first in Disks even though it was made after the older disk.
    const Disk& welcome = *library->Disks()[0];
    EXPECT_TRUE(welcome.Hops().empty());
    EXPECT_EQ(welcome.Genesis().Maker(), library->Key().Public());
    EXPECT_EQ(welcome.Id()[0] % 10, 3) << "the red shell";
    EXPECT_TRUE(std::ranges::equal(welcome.Label().Pixels(), Stationery::BlankLabel(0xF7F4EC)));

    // Joins each paragraph's runs into one string, so the readme is compared by its text however
    // the parser splits it into formatted runs.
    std::vector<std::u16string> paragraphs;
    const RtfDocument readme = Rtf::Parse(welcome.Volume().Readme());
    for (const RtfParagraph& paragraph : readme.Paragraphs()) {
        std::u16string text;
        for (const RtfRun& run : paragraph.Runs())
            text += run.Text();
        paragraphs.push_back(text);
    }
    EXPECT_THAT(paragraphs,
                ElementsAre(u"Welcome to Tessarine!", u"",
                            u"If you need help, just type your question on this disk and send it to "
                            u"help@tessarine.example."));

    EXPECT_EQ(library->NameOf(helper.Public()), "help.tessarine.example");
    // The welcome also leaves a marker file in the home's app folder.
    EXPECT_TRUE(std::filesystem::exists(folder / "app" / "welcomed"));

    // A second library opened on the same folder sees both disks, welcome first, so the disks and
    // their order outlast the first library object.
    auto again = Open();
    EXPECT_THAT(CaddyIds(*again), ElementsAre(Library::IdHex(welcome), older));
    again->ThrowAway(Library::IdHex(welcome));
    again->EnsureWelcome({}, settings);
    EXPECT_THAT(CaddyIds(*again), ElementsAre(older)) << "once per home, even after it was thrown away";
}

TEST_F(WelcomeTest, TheSenderIsAddedOnlyWhenItIsNeitherKnownNorTheUser) {
    struct Case {
        const char* rule;
        std::string senderKey;
        std::optional<std::string> knownAs; // the helper's contact name before the welcome
        bool senderIsUser;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"a new sender is added under the help name", settings.SenderKey, std::nullopt, false,
         {"help.tessarine.example"}},
        {"a known sender keeps the user's name", settings.SenderKey, "Ada from support", false,
         {"Ada from support"}},
        {"no sender key", "", std::nullopt, false, {}},
        {"a sender key that does not parse", "vimble:nonsense", std::nullopt, false, {}},
        {"the sender is the user", "", std::nullopt, true, {}},
    };
    // Each row gets its own temporary home with an in-memory secret store, so one row's contacts
    // and welcome marker cannot reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Testing::TemporaryFolder rowHome;
        auto library = std::make_unique<Library>(
            App::Home(std::make_shared<Testing::MemorySecretStore>(),
                      HomeEnvironment{rowHome.Path().string(), "/nonexistent", rowHome.Path()}));
        if (c.knownAs)
            library->AddContact(*c.knownAs, helper.Public());
        WelcomeSettings these = settings;
        // The user's own key is known only once the library exists, so that row's SenderKey is
        // filled here rather than in the table.
        these.SenderKey = c.senderIsUser ? library->Key().Public().ToString() : c.senderKey;
        library->EnsureWelcome({}, these);

        std::vector<std::string> names;
        for (const auto& [name, key] : library->Contacts())
            names.push_back(name);
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(library->Disks().size(), 1u) << "the disk is made either way";
    }
}

TEST_F(WelcomeTest, TheGivenPictureBecomesTheLabel) {
    auto library = Open();
    // Fills a label-sized buffer with at·7 wrapped to a byte (index 40 gives 280 − 256 = 24), so a
    // label that ignored or shifted the picture would not match.
    std::vector<uint8_t> picture(Stationery::LabelBytes);
    for (size_t at = 0; at < picture.size(); ++at)
        picture[at] = static_cast<uint8_t>(at * 7);
    library->EnsureWelcome(picture, settings);
    ASSERT_EQ(library->Disks().size(), 1u);
    EXPECT_TRUE(std::ranges::equal(library->Disks()[0]->Label().Pixels(), picture));
}

} // namespace
} // namespace Tessarine::Win::App
