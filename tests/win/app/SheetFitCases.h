#pragma once
// Every sheet of the window, each opened in the state that asks the most room of it, over a real
// window and library; and what may be measured of any open sheet: where its controls take the
// pointer, where its bottom row stands, and where its text fields show.
#include "win/app/AlertSheet.h"
#include "win/app/ContactsSheet.h"
#include "win/app/DoorSheet.h"
#include "win/app/ForkSheet.h"
#include "win/app/HistorySheet.h"
#include "win/app/KeyNoticeSheet.h"
#include "win/app/KeySheet.h"
#include "win/app/LabelEditor.h"
#include "win/app/LinkSheet.h"
#include "win/app/MainWindow.h"
#include "win/app/MakeLinkSheet.h"
#include "win/app/SendSheet.h"
#include "win/app/SheetSlot.h"
#include "win/app/UnsavedReadmeSheet.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/SheetWindowSupport.h"
#include "win/app/WindowSupport.h"
#include "win/native/TextField.h"
#include "win/scene/Texture.h"

#include <QImage>
#include <QRegion>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Tessarine::Win::App::Testing {

// The homes the sheets are opened in, made when first asked for and shown at the stage's size: one
// with contacts, strangers at the door, a version of a disk that forks and a disk in hand; one
// whose sends are never ready, for the preparing send sheet.
class SheetStage {
public:
    SheetStage(std::filesystem::path folder, QSize size) : folder(std::move(folder)), size(size) {}

    WindowedHome& Home() {
        if (home == nullptr) {
            home = std::make_unique<WindowedHome>(folder, ".sheets", QuickStamp);
            Furnish(*home);
            Show(*home);
        }
        return *home;
    }
    WindowedHome& Endless() {
        if (endless == nullptr) {
            endless = std::make_unique<WindowedHome>(folder, ".endless", EndlessStamp);
            endless->library.AddContact("Anna", Anna.Public());
            endless->NewDiskInHand();
            Show(*endless);
        }
        return *endless;
    }
    // Both windows take the new size.
    void Resize(QSize to) {
        size = to;
        for (WindowedHome* user : {home.get(), endless.get()}) {
            if (user != nullptr) {
                Show(*user);
            }
        }
    }
    QSize Size() const { return size; }

    const KeyPair Anna = SomeKey(71);
    const KeyPair Bo = SomeKey(72);

private:
    void Show(WindowedHome& user) {
        user.window.resize(size);
        user.window.show();
        EXPECT_TRUE(WaitUntil([&] {
            return user.window.isVisible() && user.window.FrameCount() > 0 && user.window.size() == size;
        }));
        user.Frames();
    }
    void Furnish(WindowedHome& user) {
        Library& library = user.library;
        // More contacts than the list shows at once.
        const char* names[] = {"Anna", "Bo", "Cleo", "Dev", "Edda", "Finn", "Gus", "Hanne", "Ines"};
        for (uint8_t i = 0; i < std::size(names); ++i) {
            library.AddContact(names[i], i == 0 ? Anna.Public() : i == 1 ? Bo.Public() : SomeKey(uint8_t(90 + i)).Public());
        }
        for (uint8_t seed : {81, 82, 83}) {
            const KeyPair stranger = SomeKey(seed);
            library.Receive(InTransit(Disk::Create(stranger, {}), stranger, library.Key().Public()));
        }
        const Disk made = Disk::Create(Anna, {}, 1'700'000'000);
        library.Store(std::make_shared<const Disk>(Handed(Handed(made, Anna, Bo.Public()), Bo, library.Key().Public())));
        forkMade = std::make_shared<const Disk>(made);
        user.NewDiskInHand();
    }

    std::filesystem::path folder;
    QSize size;
    std::unique_ptr<WindowedHome> home;
    std::unique_ptr<WindowedHome> endless;

public:
    // The first version of the disk that the fork sheet's arrival forks from.
    std::shared_ptr<const Disk> forkMade;
};

// One sheet in one state: Open shows it and gives the window it is in; Leave puts that window
// back as it was for the next case.
struct SheetCase {
    std::string Name;
    std::function<MainWindow&(SheetStage&)> Open;
    std::function<void(SheetStage&)> Leave = {};
};

inline const QString LongAlert = QStringLiteral(
    "That is not a Tessarine disk: the file ends before its header does. That is not a Tessarine disk: the file "
    "names a format newer than this program reads. The disk at the door was refused, and so was the one after it.");

inline std::vector<SheetCase> SheetCases() {
    const auto held = [](WindowedHome& user) { return *user.window.HeldId(); };
    std::vector<SheetCase> cases = {
        {"alert",
         [](SheetStage& stage) -> MainWindow& {
             stage.Home().window.ShowAlert(LongAlert);
             return stage.Home().window;
         }},
        {"confirm-erase",
         [held](SheetStage& stage) -> MainWindow& {
             stage.Home().window.ConfirmErase(held(stage.Home()));
             return stage.Home().window;
         }},
        {"key-secret",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             window.OpenKeySheet();
             auto key = std::dynamic_pointer_cast<KeySheet>(window.OpenedSheet());
             EXPECT_NE(key, nullptr);
             key->Copied = true;
             key->ShowingSecret = true;
             return window;
         }},
        {"key-notice",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             window.OpenSheet(std::make_shared<KeyNoticeSheet>(window));
             return window;
         }},
        {"key-notice-use",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             auto notice = std::make_shared<KeyNoticeSheet>(window);
             window.OpenSheet(notice);
             notice->ShowUseKey();
             notice->SecretField->SetText(u"vimble-secret:abc"_qs);
             notice->UseKey(notice->SecretField->GetText());
             return window;
         }},
        {"contacts",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             window.OpenContactsSheet();
             auto contacts = std::dynamic_pointer_cast<ContactsSheet>(window.OpenedSheet());
             EXPECT_NE(contacts, nullptr);
             // Every line under the fields at once: the own key, a missing name and a notice.
             contacts->KeyField.SetText(QString::fromStdString(stage.Home().library.Key().Public().ToString()));
             contacts->ShowNameError = true;
             contacts->Notice = u"Removed Jules."_qs;
             return window;
         }},
        {"send",
         [](SheetStage& stage) -> MainWindow& {
             stage.Home().window.SendHeldDisk();
             return stage.Home().window;
         }},
        {"send-someone-else",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             window.SendHeldDisk();
             auto send = std::dynamic_pointer_cast<SendSheet>(window.OpenedSheet());
             EXPECT_NE(send, nullptr);
             send->ChooseSomeoneElse();
             send->KeyField.SetText(u"vimble:ABC"_qs);
             send->ToggleSeal();
             send->Error = u"That disk is not ready to go."_qs;
             return window;
         }},
        {"send-preparing",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Endless().window;
             window.SendHeldDisk();
             auto send = std::dynamic_pointer_cast<SendSheet>(window.OpenedSheet());
             EXPECT_NE(send, nullptr);
             send->Enter();
             EXPECT_TRUE(send->Preparing());
             return window;
         },
         [](SheetStage& stage) {
             // Closing the sheet stops the race; its end is waited for, so that the next case
             // starts from a quiet window.
             MainWindow& window = stage.Endless().window;
             window.CloseSheet(window.OpenedSheet().get());
             EXPECT_TRUE(WaitUntil([&] { return !window.SendsRunning(); }, 20000));
         }},
        {"door",
         [](SheetStage& stage) -> MainWindow& {
             stage.Home().window.OpenDoorSheet();
             return stage.Home().window;
         }},
        {"fork",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             const KeyPair other = SomeKey(73);
             window.OpenForkSheet(ForkedDisk{std::make_shared<const Disk>(
                 Handed(Handed(*stage.forkMade, stage.Anna, other.Public()), other,
                        stage.Home().library.Key().Public(), 1'741'183'620))});
             return window;
         }},
        {"history",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             Disk travelled = *stage.forkMade;
             for (int hop = 0; hop < 40; ++hop) {
                 const KeyPair& from = hop % 2 == 0 ? stage.Anna : stage.Bo;
                 const KeyPair& to = hop % 2 == 0 ? stage.Bo : stage.Anna;
                 travelled = Handed(travelled, from, to.Public(), 1'700'000'000 + 3600 * (hop + 1));
             }
             window.OpenSheet(std::make_shared<HistorySheet>(window, std::make_shared<const Disk>(travelled)));
             return window;
         }},
        {"link",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             window.OpenSheet(std::make_shared<LinkSheet>(
                 window, u"https://www.example.org/a/rather/long/path/that/wraps/over/more/than/one/line/of/the/"
                         u"card/index.html?first=one&second=two"_qs));
             return window;
         }},
        {"make-link",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             window.ReadmeBox().SetText(u"Meet me by the old lighthouse on the northern pier at noon, Anna"_qs);
             window.ReadmeBox().Select(0, 45);
             window.OpenMakeLinkSheet();
             auto link = std::dynamic_pointer_cast<MakeLinkSheet>(window.OpenedSheet());
             EXPECT_NE(link, nullptr);
             link->AddressField.SetText(u"ftp://example.org/"_qs);
             link->Enter();
             return window;
         },
         [](SheetStage& stage) { stage.Home().window.ReadmeBox().SetText(QString()); }},
        {"unsaved-readme",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             window.OpenSheet(std::make_shared<UnsavedReadmeSheet>(
                 window, u"The README does not fit on the disk: 1,200 bytes are left and it needs 3,400."_qs,
                 [] {}, [] {}, [] {}));
             return window;
         }},
        {"label-editor",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             window.EditLabel();
             auto editor = std::dynamic_pointer_cast<LabelEditor>(window.OpenedSheet());
             EXPECT_NE(editor, nullptr);
             // A picture picked up, with its handles and the tools for it, and the message line.
             std::vector<uint8_t> pixels;
             for (int i = 0; i < 80 * 60; ++i) {
                 pixels.insert(pixels.end(), {0xC0, 0x80, 0x40, 0xFF});
             }
             auto picture = std::make_shared<Scene::Texture>(80, 60, std::move(pixels));
             editor->GetSticker().AddPicture(picture);
             editor->ChooseMove();
             editor->Message = QString::fromUtf8(LabelEditor::NotAPicture);
             return window;
         }},
        {"question-file-type",
         [](SheetStage& stage) -> MainWindow& {
             // As at the end of the first run: the offer comes over the door.
             MainWindow& window = stage.Home().window;
             window.OpenDoorSheet();
             window.Ask(QString::fromUtf8(MainWindow::FileTypeOffer), Native::Messages::MessageKind::YesNo, {});
             return window;
         }},
        {"question-label",
         [](SheetStage& stage) -> MainWindow& {
             MainWindow& window = stage.Home().window;
             window.EditLabel();
             auto editor = std::dynamic_pointer_cast<LabelEditor>(window.OpenedSheet());
             EXPECT_NE(editor, nullptr);
             editor->FrontField.SetText(u"Lake trip"_qs);
             editor->SaveLabel();
             return window;
         }},
    };
    return cases;
}

// Closes the open sheet and every sheet that stepped aside for it.
inline void CloseEverySheet(MainWindow& window) {
    while (const auto open = window.OpenedSheet()) {
        window.CloseSheet(open.get());
    }
}

// Where the open sheet takes the pointer outside the window: points at which a target of the sheet's
// layer lies, other than the covers a scrolled sheet lays over what it hides. A control there can
// never be reached.
inline std::vector<QPointF> ReachableOutside(MainWindow& window) {
    const QSizeF client = window.ClientSizeDip();
    const QRectF inside(QPointF(0, 0), client);
    const auto cover = [&](const Ui::Ui::Target& target) {
        return target.Area.left() < -client.width() && target.Area.right() > 2 * client.width();
    };
    std::vector<QPointF> found;
    for (double y = -400; y < client.height() + 900; y += 2) {
        for (double x = -400; x < client.width() + 400; x += 2) {
            const QPointF at(x, y);
            if (inside.contains(at)) {
                continue;
            }
            const auto target = window.GetUi().TargetAt(at);
            if (target != nullptr && target->Layer >= SheetSlot::Layer && !cover(*target)) {
                found.push_back(at);
            }
        }
    }
    return found;
}

// The part of each shown text field of the open sheet that the user sees, in DIPs.
inline std::vector<QRect> ShownFields(MainWindow& window) {
    std::vector<QRect> shown;
    for (const auto& field : window.OpenedSheet()->Fields()) {
        const QWidget* control = field->Widget();
        if (control == nullptr || !control->isVisible()) {
            continue;
        }
        QRegion region(control->geometry());
        if (!control->mask().isEmpty()) {
            region &= control->mask().translated(control->geometry().topLeft());
        }
        if (!region.isEmpty()) {
            shown.push_back(region.boundingRect());
        }
    }
    return shown;
}

// Checks what any open sheet must keep: nothing of it reachable outside the window, its bottom row's
// last button at the card's foot inside the window, and its text fields shown only on its card.
inline void ExpectFits(Testing::WindowedHome& user, const std::string& name) {
    SCOPED_TRACE(name);
    MainWindow& window = user.window;
    ASSERT_NE(window.OpenedSheet(), nullptr);
    const QRectF card = user.Card();
    const QRectF inside(QPointF(0, 0), window.ClientSizeDip());
    EXPECT_TRUE(inside.contains(card)) << "the card lies in the window";

    const std::vector<QPointF> outside = Testing::ReachableOutside(window);
    EXPECT_TRUE(outside.empty()) << outside.size() << " points outside the window take the pointer, the first at ("
                                 << (outside.empty() ? 0 : outside[0].x()) << ", "
                                 << (outside.empty() ? 0 : outside[0].y()) << ")";

    const auto last = user.LastButton();
    ASSERT_NE(last, nullptr) << "a button stands at the foot of the card";
    EXPECT_TRUE(inside.contains(last->Area)) << "the bottom row's last button lies in the window";
    EXPECT_LT(last->Area.width(), inside.width() / 2) << "a button, not a cover";

    for (const QRect& field : Testing::ShownFields(window)) {
        EXPECT_TRUE(card.toAlignedRect().adjusted(-1, -1, 1, 1).contains(field))
            << "a text field shows off the card at (" << field.x() << ", " << field.y() << ")";
    }
}

// The horizontal bands of text in a part of a picture, top to bottom, each marked by whether it
// holds the title's colour (a title line) or only fainter ink (the subtitle's colour).
struct Band {
    int Top = 0;
    int Bottom = 0;
    bool Title = false;
};

inline std::vector<Band> TextBands(const QImage& shot, const QRect& area, QColor background, QColor title) {
    const auto distance = [](QColor a, QColor b) {
        return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    };
    std::vector<Band> bands;
    bool open = false;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool ink = false;
        bool titleInk = false;
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = shot.pixelColor(x, y);
            ink = ink || distance(pixel, background) > 24;
            titleInk = titleInk || distance(pixel, title) <= 30;
        }
        if (ink && !open) {
            bands.push_back({y, y, titleInk});
            open = true;
        } else if (ink) {
            bands.back().Bottom = y;
            bands.back().Title = bands.back().Title || titleInk;
        } else {
            open = false;
        }
    }
    return bands;
}

// Checks that the open sheet's content above its button row is a title of at least two lines and,
// standing apart below it, the given number of lines of fainter text (the subtitle and what follows).
inline void ExpectTitleAboveSubtitle(Testing::WindowedHome& user, size_t linesBelow) {
    const QRectF card = user.Card();
    const QImage shot = user.window.grabFramebuffer();
    const double scale = user.window.devicePixelRatioF();
    const QRectF content = card.adjusted(SheetSlot::Margin, SheetSlot::Margin, -SheetSlot::Margin,
                                         -SheetSlot::Margin - Sheet::ButtonHeight - 4);
    const QRect pixels(QPoint(int(content.left() * scale), int(content.top() * scale)),
                       QPoint(int(content.right() * scale), int(content.bottom() * scale)));
    const Ui::Theme& theme = user.window.GetTheme();
    const std::vector<Band> bands =
        TextBands(shot, pixels, theme.Panel().ToQColor(), theme.Text().ToQColor());
    size_t titleLines = 0;
    while (titleLines < bands.size() && bands[titleLines].Title) {
        ++titleLines;
    }
    EXPECT_GE(titleLines, 2u) << "the title wraps onto a second line here";
    EXPECT_EQ(bands.size() - titleLines, linesBelow) << "each line under the title stands apart from it";
    for (size_t i = titleLines; i < bands.size(); ++i) {
        EXPECT_FALSE(bands[i].Title) << "nothing of the title below the subtitle's top, at pixel row " << bands[i].Top;
    }
}

} // namespace Tessarine::Win::App::Testing
