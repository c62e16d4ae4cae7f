// The README stays in sight under an open sheet. The box itself is hidden, so that keys and clicks
// go to the sheet only, and a picture of it stands in its place under the sheet's veil: the text,
// the selection and the scroll position as they were, following whatever happens to the box
// meanwhile (a new text, a change of theme, a new size). When the sheet goes, the box is back as it was. Also
// run at fractional scales and twice the scale.
#include "win/app/AlertSheet.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/SheetSlot.h"
#include "win/app/SheetWindowSupport.h"
#include "win/app/WindowSupport.h"

#include <QApplication>
#include <QScrollBar>
#include <QAbstractScrollArea>

#include <gtest/gtest.h>

#include <cstdlib>

namespace Tessarine::Win::App {
namespace {

using Render::Color;

class ReadmeUnderSheet : public testing::Test {
protected:
    void SetUp() override {
        QApplication::setPalette(Testing::ShotPalette(false));
        ASSERT_TRUE(Testing::ShowAndDraw(user.window, 900, 640));
        ASSERT_TRUE(Testing::WaitUntil([&] { return !user.window.GetTheme().Dark; }));
        QString text;
        for (int i = 1; i <= 60; ++i) {
            text += u"Line "_qs + QString::number(i) + u" of the notes from the lake.\n"_qs;
        }
        const std::string id = Library::IdHex(*user.library.NewDisk());
        user.library.Edit(id, [&](Disk& disk) { disk.Volume().SetReadmeText(text.toStdU16String()); });
        user.window.TakeIntoHand(id);
        user.Frames();
        ASSERT_TRUE(Box()->isVisible());
        // Until all of it is measured the scroll range is an estimate, which a slow machine keeps
        // for longer: the scroll positions compared here are those of the measured text.
        ASSERT_TRUE(Testing::WaitUntil([&] { return user.window.ReadmeBox().Measured(); }));
    }
    void TearDown() override { QApplication::setPalette(original); }

    QAbstractScrollArea* Box() { return qobject_cast<QAbstractScrollArea*>(user.window.ReadmeBox().Widget()); }
    void OpenSheet() {
        user.window.OpenSheet(std::make_shared<AlertSheet>(user.window, u"Busy."_qs));
        user.Frames();
    }
    // The share of the box's pixels, right of the sheet's card, that the frame shows as the
    // picture (the box as the user saw it) under the veil of the sheet.
    double ShownUnderTheVeil(const QImage& frame, const QImage& box, const QRectF& card) {
        const qreal scale = user.window.devicePixelRatioF();
        const QRect where = Box()->geometry();
        const QPoint origin(int(std::lround(where.x() * scale)), int(std::lround(where.y() * scale)));
        const int from = std::max(0, int(std::ceil((card.right() + 2) * scale)) - origin.x());
        const Color scrim = user.window.GetTheme().Scrim();
        int alike = 0;
        int all = 0;
        for (int y = 2; y < box.height() - 2; ++y) {
            for (int x = from; x < box.width() - 2; ++x) {
                const Color expected = Render::Over(scrim, Color::FromQColor(box.pixelColor(x, y)));
                const QColor shown = frame.pixelColor(origin.x() + x, origin.y() + y);
                const QColor want = expected.ToQColor();
                ++all;
                alike += std::abs(shown.red() - want.red()) <= 3 && std::abs(shown.green() - want.green()) <= 3 &&
                                 std::abs(shown.blue() - want.blue()) <= 3
                             ? 1
                             : 0;
            }
        }
        return all == 0 ? 0 : double(alike) / all;
    }

    QPalette original = QApplication::palette();
    Testing::TemporaryFolder folder;
    Testing::WindowedHome user{folder.Path(), ".under", Testing::QuickStamp};
};

TEST_F(ReadmeUnderSheet, TheReadmeStaysInSightAndUntouchedAndComesBackAsItWas) {
    QScrollBar* bar = Box()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum() / 2);
    user.window.ReadmeBox().Select(820, 860);
    bar->setValue(bar->maximum() / 2);
    user.Frames();
    const QImage seen = Box()->grab().toImage();

    OpenSheet();
    EXPECT_FALSE(Box()->isVisible()) << "nothing can reach the box itself";
    EXPECT_GE(ShownUnderTheVeil(user.window.grabFramebuffer(), seen, user.Card()), 0.97)
        << "the README shows as it was";

    // Keys and clicks go to the sheet, wherever they land.
    const QString text = user.window.ReadmeBox().GetText();
    const QPointF overTheBox = QRectF(Box()->geometry()).center() + QPointF(Box()->width() / 3.0, 0);
    user.RealType(u"xyz"_qs);
    user.RealClick(overTheBox);
    user.RealType(u"q"_qs);
    EXPECT_EQ(user.window.ReadmeBox().GetText(), text);
    EXPECT_NE(user.window.OpenedSheet(), nullptr);

    user.window.CloseSheet(user.window.OpenedSheet().get());
    user.Frames();
    ASSERT_TRUE(Testing::WaitUntil([&] { return Box()->isVisible(); }));
    EXPECT_EQ(user.window.ReadmeBox().GetSelection(), std::make_pair(820, 860));
    EXPECT_EQ(bar->value(), bar->maximum() / 2);
}

TEST_F(ReadmeUnderSheet, ThePictureFollowsWhatHappensToTheBoxUnderTheSheet) {
    OpenSheet();
    user.window.ReadmeBox().SetText(u"A new README, written while the sheet was open."_qs);
    QApplication::setPalette(Testing::ShotPalette(true));
    ASSERT_TRUE(Testing::WaitUntil([&] { return user.window.GetTheme().Dark; }));
    user.window.resize(800, 560);
    ASSERT_TRUE(Testing::WaitUntil([&] { return user.window.width() == 800; }));
    user.Frames();
    const QImage frame = user.window.grabFramebuffer();
    const QRectF card = user.Card();
    // What the box shows once the sheet has gone is what the picture showed.
    user.window.CloseSheet(user.window.OpenedSheet().get());
    user.Frames();
    ASSERT_TRUE(Testing::WaitUntil([&] { return Box()->isVisible(); }));
    EXPECT_GE(ShownUnderTheVeil(frame, Box()->grab().toImage(), card), 0.97);
}

} // namespace
} // namespace Tessarine::Win::App
