// Red text in the real window, in the light and the dark palette: the label of a dangerous button,
// at rest and under the pointer, and a sheet's error lines read against what they are drawn on at
// the 4.5:1 of body text, measured on the frame the window shows.
#include "win/app/ConfirmSheet.h"
#include "win/app/SendSheet.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/SheetWindowSupport.h"
#include "win/app/WindowSupport.h"
#include "win/native/TextField.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPalette>

#include <gtest/gtest.h>

#include <algorithm>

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
    // The strongest contrast any pixel of the area makes with the colour behind the text, among the
    // pixels the test picks out: that is the text's own colour where a stroke covers a whole pixel.
    static float Strongest(const QImage& frame, const QRect& area, const Color& behind,
                           const std::function<bool(QColor)>& counts = [](QColor) { return true; }) {
        float best = 1;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor pixel = frame.pixelColor(x, y);
                if (counts(pixel)) {
                    best = std::max(best, ContrastRatio(Color::FromQColor(pixel), behind));
                }
            }
        }
        return best;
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

INSTANTIATE_TEST_SUITE_P(Themes, LegibilityTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Dark" : "Light"; });

} // namespace
} // namespace Tessarine::Win::App
