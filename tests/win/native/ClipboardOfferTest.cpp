// Text served on the clipboard by this program itself, read and taken over by real other programs:
// xclip, the project's selection owner, and a reader of the test's own that takes its time.
#include "win/native/ClipboardOffer.h"

#include "win/native/Clipboard.h"
#include "win/native/ClipboardSupport.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Tessarine::Win::Native {
namespace {

using Event = ClipboardOffer::Event;

// What an offer reported, from its own thread.
class Heard {
public:
    ClipboardOffer::Listener Listener() {
        return [this](Event event) {
            const std::lock_guard lock(mutex);
            events.push_back(event);
        };
    }
    void Clear() {
        const std::lock_guard lock(mutex);
        events.clear();
    }
    std::vector<Event> Events() {
        const std::lock_guard lock(mutex);
        return events;
    }
    // Keeps the event loop turning a while, then gives what was heard.
    std::vector<Event> After(int ms) {
        QTest::qWait(ms);
        return Events();
    }
    bool WaitFor(Event event, int ms = 5000) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < ms) {
            const auto heard = Events();
            if (std::find(heard.begin(), heard.end(), event) != heard.end()) {
                return true;
            }
            QTest::qWait(10);
        }
        return false;
    }

private:
    std::mutex mutex;
    std::vector<Event> events;
};

// Another client that asks for the clipboard's text and leaves it in its window's property until
// told to take it, as a reader that stalls or goes away would.
class SlowReader {
public:
    SlowReader() {
        connection = xcb_connect(nullptr, nullptr);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        window = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
        property = Intern("SLOW_READER");
    }
    ~SlowReader() { xcb_disconnect(connection); }

    // Asks for the text as UTF8_STRING and waits for the owner's answer; true when it gave one.
    bool Ask() {
        xcb_convert_selection(connection, window, Intern("CLIPBOARD"), Intern("UTF8_STRING"), property,
                              XCB_CURRENT_TIME);
        xcb_flush(connection);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 5000) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
                const bool answer = (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
                const bool given =
                    answer && reinterpret_cast<xcb_selection_notify_event_t*>(event)->property == property;
                std::free(event);
                if (answer) {
                    return given;
                }
            }
            QTest::qWait(10);
        }
        return false;
    }

    // Reads the property and deletes it, as a reader does once it holds the text.
    QByteArray Take() {
        const auto cookie = xcb_get_property(connection, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
        QByteArray bytes;
        if (reply != nullptr) {
            bytes = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
            std::free(reply);
        }
        xcb_flush(connection);
        return bytes;
    }

private:
    xcb_atom_t Intern(const char* name) {
        const auto cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
        std::free(reply);
        return atom;
    }

    xcb_connection_t* connection = nullptr;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t property = XCB_NONE;
};

class ClipboardOfferTest : public testing::Test {
protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != u"xcb"_qs) {
            GTEST_SKIP() << "needs an X server";
        }
        shown.resize(50, 50);
        shown.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
    }

    void TearDown() override {
        offer.reset();
        QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    }

    // A disk's armoured text is long: more than one X request can carry on a small server.
    const QString text = u"-----BEGIN VIMBLE-----\n"_qs + QString(3 << 20, u'A') + u"\n-----END VIMBLE-----\n"_qs;
    QWidget shown;
    Heard heard;
    std::unique_ptr<ClipboardOffer> offer;
};

TEST_F(ClipboardOfferTest, TakenOnlyWhenAnotherProgramHasTheTextWhole) {
    struct Case {
        const char* rule;
        std::function<void()> read;
        bool taken;
    };
    const Case cases[] = {
        {"another program pastes it",
         [&] { EXPECT_EQ(Testing::ReadWithXclip(), std::optional(text.toUtf8())); }, true},
        {"another program asks for it as plain text",
         [&] { EXPECT_EQ(Testing::ReadWithXclip(u"text/plain"_qs), std::optional(text.toUtf8())); }, true},
        {"another program only asks what is offered",
         [&] {
             const auto targets = Testing::ReadWithXclip(u"TARGETS"_qs);
             ASSERT_TRUE(targets.has_value());
             EXPECT_TRUE(targets->contains("UTF8_STRING")) << targets->toStdString();
         },
         false},
        {"this program reads it", [&] { EXPECT_EQ(Clipboard::ReadText(), std::optional(text)); }, false},
        {"this program's toolkit reads it", [&] { EXPECT_EQ(QGuiApplication::clipboard()->text(), text); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        offer = std::make_unique<ClipboardOffer>(text, heard.Listener());
        ASSERT_TRUE(offer->Held());
        c.read();
        EXPECT_EQ(heard.After(300), c.taken ? std::vector{Event::Taken} : std::vector<Event>{});
        EXPECT_TRUE(offer->Held()) << "the text stays on the clipboard for the next paste";
        offer.reset();
        heard.Clear();
    }
}

TEST_F(ClipboardOfferTest, AReaderThatLeavesTheTextWhereItWasPutHasNotTakenIt) {
    offer = std::make_unique<ClipboardOffer>(text, heard.Listener());
    ASSERT_TRUE(offer->Held());
    SlowReader reader;
    ASSERT_TRUE(reader.Ask());
    EXPECT_EQ(heard.After(500), std::vector<Event>{}) << "written for it, but not yet taken";
    EXPECT_EQ(reader.Take(), text.toUtf8());
    EXPECT_TRUE(heard.WaitFor(Event::Taken));
}

TEST_F(ClipboardOfferTest, LostWhenTheClipboardPassesToAnotherOwner) {
    struct Case {
        const char* rule;
        std::function<void()> takeOver;
    };
    Testing::OtherOwner other;
    std::unique_ptr<ClipboardOffer> newer;
    Heard newerHeard;
    const Case cases[] = {
        {"another program copies", [&] { ASSERT_TRUE(other.Offer({u"UTF8_STRING=/dev/null"_qs})); }},
        {"this program copies something else",
         [&] {
             Testing::GiveQtTheServerTime(shown);
             ASSERT_TRUE(Clipboard::WriteText(u"a key line"_qs));
         }},
        {"this program offers another text",
         [&] {
             newer = std::make_unique<ClipboardOffer>(u"another disk"_qs, newerHeard.Listener());
             EXPECT_TRUE(newer->Held());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        offer = std::make_unique<ClipboardOffer>(text, heard.Listener());
        ASSERT_TRUE(offer->Held());
        EXPECT_EQ(ClipboardOffer::Current(), offer.get());
        c.takeOver();
        EXPECT_TRUE(heard.WaitFor(Event::Lost));
        EXPECT_FALSE(offer->Held());
        EXPECT_NE(Clipboard::ReadText(), std::optional(text));
        EXPECT_EQ(heard.Events(), std::vector{Event::Lost}) << "nothing was taken";
        other.Stop();
        offer.reset();
        heard.Clear();
    }
    EXPECT_EQ(newerHeard.Events(), std::vector<Event>{});
}

// The claim carries the server's time of now: neither another program's copy after the last event
// this process saw, nor a copy of this program's own through its toolkit an instant before, keeps
// it from the clipboard, and the toolkit no longer answers for a clipboard it lost.
TEST_F(ClipboardOfferTest, ClaimsTheClipboardWhoeverCopiedBefore) {
    struct Case {
        const char* rule;
        std::function<void(Testing::OtherOwner&)> before;
    };
    const Case cases[] = {
        {"another program copied after the last event seen here",
         [&](Testing::OtherOwner& other) {
             Testing::GiveQtTheServerTime(shown);
             QTest::qWait(50);
             ASSERT_TRUE(other.Offer({u"UTF8_STRING=/dev/null"_qs}));
         }},
        {"this program copied through its toolkit just now",
         [&](Testing::OtherOwner&) {
             Testing::GiveQtTheServerTime(shown);
             ASSERT_TRUE(Clipboard::WriteText(u"a key line"_qs));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        Testing::OtherOwner other;
        c.before(other);
        offer = std::make_unique<ClipboardOffer>(text, heard.Listener());
        EXPECT_TRUE(offer->Held());
        EXPECT_FALSE(QGuiApplication::clipboard()->ownsClipboard());
        EXPECT_EQ(Testing::ReadWithXclip(), std::optional(text.toUtf8()));
        offer.reset();
    }
}

} // namespace
} // namespace Tessarine::Win::Native
