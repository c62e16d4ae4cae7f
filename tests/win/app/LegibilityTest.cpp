// What the real window shows, in the light and the dark palette, measured on the pixels it shows:
// red text (the label of a dangerous button, at rest and under the pointer, and a sheet's error
// lines) and the README's inks read at the 4.5:1 of body text against what they are drawn on, and
// the edges that show a control's shape stand out at 3:1 from what surrounds them.
#include "win/app/Chrome.h"
#include "win/app/ConfirmSheet.h"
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

    QImage Frame() {
        user.Frames();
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
