// Names as the window draws them: a name holding the characters that steer bidirectional text
// draws exactly as the same name without them, so it cannot turn the rest of its line around.
#include "win/app/HistorySheet.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/SheetWindowSupport.h"
#include "win/app/WindowSupport.h"

#include <QImage>

#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

using Testing::QuickStamp;

// The user holds a disk that Bo made and handed to them, and looks at its history: the panel says
// "From" and Bo's name, the sheet's sentences name Bo in the middle of a line.
class ShownNameTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Testing::ShowAndDraw(user.window, 1000, 700));
        user.library.AddContact("Bo Ek", bo.Public());
        user.library.Receive(Disk::Create(bo, {}, 1'700'000'000)
                                 .Send(bo, user.library.Key().Public(),
                                       SendOptions{.Stamp = QuickStamp, .At = 1'700'000'300}));
        ASSERT_EQ(user.library.Disks().size(), 1u);
        user.window.TakeIntoHand(Library::IdHex(*user.library.Disks()[0]));
        ASSERT_TRUE(user.window.HeldId());
    }

    // The window with the history open, Bo named so.
    QImage Drawn(const std::string& name) {
        user.library.AddContact(name, bo.Public());
        user.window.ShowHistory();
        EXPECT_NE(std::dynamic_pointer_cast<HistorySheet>(user.window.OpenedSheet()), nullptr);
        // The case at rest, so that only the words can differ between two pictures.
        Caddy::Testing::Settle(*user.scene, 0.05f);
        user.Frames();
        QImage frame = user.window.grabFramebuffer();
        user.window.CloseSheet(user.window.OpenedSheet().get());
        return frame;
    }

    const KeyPair bo = Testing::SomeKey(33);
    Testing::TemporaryFolder folder;
    Testing::WindowedHome user{folder.Path(), ".alice", QuickStamp};
};

TEST_F(ShownNameTest, CharactersThatSteerDirectionChangeNothingDrawn) {
    const QImage plain = Drawn("Bo Ek");
    ASSERT_FALSE(Drawn("Bo Ex") == plain) << "the name is in the picture";
    struct Case {
        const char* rule;
        const char* inside; // UTF-8, put between "Bo" and " Ek"
    };
    const Case cases[] = {
        {"right-to-left override", "\xE2\x80\xAE"},   {"left-to-right override", "\xE2\x80\xAD"},
        {"right-to-left embedding", "\xE2\x80\xAB"},  {"left-to-right embedding", "\xE2\x80\xAA"},
        {"pop directional formatting", "\xE2\x80\xAC"},
        {"right-to-left isolate", "\xE2\x81\xA7"},    {"left-to-right isolate", "\xE2\x81\xA6"},
        {"first strong isolate", "\xE2\x81\xA8"},     {"pop directional isolate", "\xE2\x81\xA9"},
        {"right-to-left mark", "\xE2\x80\x8F"},       {"left-to-right mark", "\xE2\x80\x8E"},
        {"Arabic letter mark", "\xD8\x9C"},
        {"an override and an isolate together", "\xE2\x81\xA7\xE2\x80\xAE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        const QImage steered = Drawn(std::string("Bo") + c.inside + " Ek");
        EXPECT_TRUE(steered == plain) << "the line is drawn differently";
    }
}

} // namespace
} // namespace Tessarine::Win::App
