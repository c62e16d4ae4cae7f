// What the real window shows, in the light and the dark palette, measured on the pixels it shows:
// red text (the label of a dangerous button, at rest and under the pointer, and a sheet's error
// lines) and the README's inks read at the 4.5:1 of body text against what they are drawn on, and
// the edges that show a control's shape stand out at 3:1 from what surrounds them.
#include "win/app/Chrome.h"
#include "win/app/ConfirmSheet.h"
#include "win/app/ContactsSheet.h"
#include "win/app/KeySheet.h"
#include "win/app/Layout.h"
#include "win/app/SendSheet.h"

#include "app/library/LibraryTestSupport.h"
#include "core/Rtf.h"
#include "win/app/SheetWindowSupport.h"
#include "win/app/WindowSupport.h"
#include "win/native/ShownContrast.h"
#include "win/native/TextField.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPalette>
#include <QAbstractScrollArea>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace Tessarine::Win::App {
namespace {

using Render::Color;
using Render::ContrastRatio;

class LegibilityTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        QApplication::setPalette(Testing::ShotPalette(Dark()));
        ASSERT_TRUE(Testing::ShowAndDraw(user.window, 900, 640));
        ASSERT_TRUE(Testing::WaitUntil([&] { return user.window.GetTheme().Dark == Dark(); }));
    }
    void TearDown() override { QApplication::setPalette(original); }
    bool Dark() const { return GetParam(); }

    // What the window shows once the case has come to rest: the scene moving under a control and
    // the cheaper frames drawn meanwhile are not what the user reads it on.
    QImage Frame() {
        user.Frames();
        for (int frame = 0; frame < 1000 && !user.window.LastFrameAtRest(); ++frame) {
            user.window.grabFramebuffer();
        }
        EXPECT_TRUE(user.window.LastFrameAtRest());
        return user.window.grabFramebuffer();
    }
    // The frame's pixels of a rectangle in DIPs.
    QRect Pixels(const QRectF& dips) const {
        const qreal scale = user.window.devicePixelRatioF();
        return QRectF(dips.topLeft() * scale, dips.size() * scale).toAlignedRect();
    }
    static float Strongest(const QImage& frame, const QRect& area, const Color& behind,
                           const std::function<bool(QColor)>& counts = [](QColor) { return true; }) {
        return Native::Testing::StrongestContrast(frame, area, behind, counts);
    }
    // Across the left side of a shape drawn in the frame, halfway down, some pixel stands out at 3:1
    // from what lies just outside the shape.
    testing::AssertionResult EdgeStandsOut(const QImage& frame, const QRectF& shape) const {
        const qreal scale = user.window.devicePixelRatioF();
        const int y = int(shape.center().y() * scale);
        const QColor outside = frame.pixelColor(int((shape.left() - 4) * scale), y);
        const float strongest =
            Strongest(frame, QRect(QPoint(int((shape.left() - 1) * scale), y), QPoint(int((shape.left() + 2) * scale), y)),
                      Color::FromQColor(outside));
        if (strongest >= 3) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << "the edge makes " << strongest << ":1 with " << outside.name().toStdString();
    }

    QPalette original = QApplication::palette();
    Testing::TemporaryFolder folder;
    Testing::WindowedHome user{folder.Path(), ".legible", Testing::QuickStamp};
};

TEST_P(LegibilityTest, ADangerousButtonsLabelReadsAtRestAndUnderThePointer) {
    user.window.OpenSheet(std::make_shared<ConfirmSheet>(user.window, u"Throw this disk away?"_qs,
                                                         u"It is gone for good."_qs, u"Throw Away"_qs, [] {}));
    const auto button = user.LastButton();
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->Click) << "the confirm button";
    for (const bool hovered : {false, true}) {
        SCOPED_TRACE(hovered ? "under the pointer" : "at rest");
        const QPointF at = hovered ? button->Area.center() : QPointF(5, 200);
        QMouseEvent move(QEvent::MouseMove, at, user.window.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(&user.window, &move);
        const QImage frame = Frame();
        // The fill beside the label, clear of the rounded corners.
        const QRect area = Pixels(button->Area);
        const Color fill = Color::FromQColor(frame.pixelColor(area.left() + area.width() / 12, area.center().y()));
        EXPECT_GE(Strongest(frame, area.adjusted(3, 3, -3, -3), fill), 4.5f);
    }
}

// A disabled button's label still reads on its face at 3:1, and less than the same button's label
// once it is enabled: the Contacts sheet's Add, and the toolbar's Send without a disk in hand.
TEST_P(LegibilityTest, ADisabledButtonsLabelReadsAndLooksDisabled) {
    const KeyPair bo = Testing::SomeKey(21);
    struct Case {
        const char* rule;
        QString label;
        std::function<void(bool enabled)> set;
    };
    std::shared_ptr<ContactsSheet> contacts;
    const Case cases[] = {
        {"the Contacts sheet's Add", u"Add"_qs,
         [&](bool enabled) {
             if (!contacts) {
                 user.window.OpenContactsSheet();
                 contacts = std::dynamic_pointer_cast<ContactsSheet>(user.window.OpenedSheet());
             }
             contacts->KeyField.SetText(enabled ? QString::fromStdString(bo.Public().ToString()) : QString());
             contacts->NameField.SetText(enabled ? u"Bo"_qs : QString());
         }},
        {"the toolbar's Send", u"Send"_qs,
         [&](bool enabled) {
             if (enabled) {
                 user.NewDiskInHand();
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        float label[2] = {};
        for (const bool enabled : {false, true}) {
            c.set(enabled);
            const QImage frame = Frame();
            const std::optional<QRectF> text = user.Drawn(c.label);
            ASSERT_TRUE(text);
            const auto target = user.window.GetUi().TargetAt(text->center());
            ASSERT_NE(target, nullptr);
            EXPECT_EQ(target->Click != nullptr, enabled);
            const QRect area = Pixels(target->Area);
            // The face beside the label, clear of the rounded corners.
            const Color face = Color::FromQColor(frame.pixelColor(area.left() + 3, area.center().y()));
            label[enabled] = Strongest(frame, Pixels(*text), face);
        }
        EXPECT_GE(label[false], 3.0f) << "the disabled label reads";
        EXPECT_LT(label[false], label[true] - 1) << "and looks disabled beside the enabled one";
        user.window.CloseSheet(user.window.OpenedSheet().get());
    }
}

TEST_P(LegibilityTest, ASheetsErrorLinesRead) {
    user.NewDiskInHand();
    user.window.SendHeldDisk();
    const auto send = std::dynamic_pointer_cast<SendSheet>(user.window.OpenedSheet());
    ASSERT_NE(send, nullptr);
    send->ChooseSomeoneElse();
    send->KeyField.SetText(u"vimble:ABC"_qs);
    send->Error = u"That disk is not ready to go."_qs;
    const QRectF card = user.Card();
    const QImage frame = Frame();
    // The sheet's only red is its error lines; everything else on the card is grey or blue.
    const auto red = [](QColor pixel) { return pixel.red() - std::max(pixel.green(), pixel.blue()) > 40; };
    const QRect area = Pixels(card);
    int reds = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            reds += red(frame.pixelColor(x, y)) ? 1 : 0;
        }
    }
    ASSERT_GT(reds, 100) << "the error lines show";
    EXPECT_GE(Strongest(frame, area, user.window.GetTheme().Panel(), red), 4.5f);
}

// The stationery's inks and colours an RTF from elsewhere may carry, each in its own paragraph.
TEST_P(LegibilityTest, TheReadmesInksReadOnItsField) {
    const uint32_t colours[] = {0xC0392B, 0x1F4FD1, 0x2E8B57, 0x000080, 0x000000, 0xFFFFFF, 0xFFFF00, 0x808080};
    std::vector<RtfParagraph> paragraphs;
    for (const uint32_t colour : colours) {
        const RtfColor ink{uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
        paragraphs.emplace_back(RtfAlignment::Left, std::vector<RtfRun>{RtfRun(u"WWWW MMMM", true, false, false, false,
                                                                               36, ink, std::nullopt)});
    }
    const std::string id = Library::IdHex(*user.library.NewDisk());
    user.library.Edit(id, [&](Disk& disk) { disk.Volume().SetReadme(Rtf::Write(RtfDocument(paragraphs))); });
    user.window.TakeIntoHand(id);
    user.Frames();
    Native::RichBox& box = user.window.ReadmeBox();
    auto& edit = *qobject_cast<QAbstractScrollArea*>(box.Widget());
    ASSERT_TRUE(edit.isVisible());
    const QImage shown = edit.viewport()->grab().toImage();
    for (size_t i = 0; i < std::size(colours); ++i) {
        SCOPED_TRACE(testing::Message() << std::hex << colours[i]);
        const int start = int(i) * 10;
        const QRect area = Native::Testing::CharactersArea(box, start, start + 9, shown.devicePixelRatio());
        EXPECT_GE(Strongest(shown, area, user.window.GetTheme().Field()), 4.5f);
    }
}

TEST_P(LegibilityTest, EdgesThatShowAControlsShapeStandOutFromWhatSurroundsThem) {
    for (int i = 0; i < 3; ++i) {
        user.library.NewDisk();
    }
    user.NewDiskInHand();
    const QImage frame = Frame();
    const Layout layout = user.window.CurrentLayout();
    const Ui::Ui& ui = user.window.GetUi();
    struct Shape {
        const char* name;
        QRectF area;
    };
    const Shape shapes[] = {
        {"the README box", QRectF(user.window.ReadmeBox().Widget()->geometry()).adjusted(-4, -4, 4, 4)},
        {"the lid button", Chrome::LidButtonRect(ui, layout.Scene, user.scene->IsOpen())},
        {"the hint box", user.window.HintArea()},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        ASSERT_FALSE(shape.area.isEmpty());
        EXPECT_TRUE(EdgeStandsOut(frame, shape.area));
    }

    // The key sheet's read-only key boxes, the public line and the secret one, against the card.
    user.window.OpenKeySheet();
    const auto keys = std::dynamic_pointer_cast<KeySheet>(user.window.OpenedSheet());
    ASSERT_NE(keys, nullptr);
    keys->ShowingSecret = true;
    const QImage keyFrame = Frame();
    for (const QString& line : {KeySheet::PublicLine(user.library.Key()), u"vimble-secret:"_qs}) {
        SCOPED_TRACE(line.left(14).toStdString());
        std::optional<QRectF> text;
        for (const auto& drawn : user.window.GetUi().GetOverlay().DrawnTexts()) {
            text = drawn.Text.startsWith(line) ? std::optional(drawn.Rect) : text;
        }
        ASSERT_TRUE(text);
        // The box stands 8 DIPs around its text.
        EXPECT_TRUE(EdgeStandsOut(keyFrame, text->adjusted(-8, -8, 8, 8)));
    }
    user.window.CloseSheet(keys.get());

    // A sheet's text field, against the card around it.
    user.window.SendHeldDisk();
    const auto send = std::dynamic_pointer_cast<SendSheet>(user.window.OpenedSheet());
    ASSERT_NE(send, nullptr);
    send->ChooseSomeoneElse();
    user.Frames();
    QWidget* field = send->KeyField.Widget();
    ASSERT_TRUE(field->isVisible());
    const QImage drawn = field->grab().toImage();
    const qreal scale = drawn.devicePixelRatio();
    const int middle = drawn.height() / 2;
    EXPECT_GE(Strongest(drawn, QRect(QPoint(0, middle), QPoint(int(2 * scale), middle)), user.window.GetTheme().Panel()),
              3.0f)
        << "the field's outline";
}

INSTANTIATE_TEST_SUITE_P(Themes, LegibilityTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace Tessarine::Win::App
