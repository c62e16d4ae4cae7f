// Every scroll bar the window draws answers the mouse as scroll bars do elsewhere on the desktop, at
// the smallest window: its thumb, taken and dragged with the real pointer, moves the view as far
// along as the thumb goes along its track, and a click on the track beside the thumb moves the
// view by one page. The outbox column, the attachment list, the lists of Contacts and of a disk's
// history, and a sheet taller than the window (the label editor) each draw one.
#include "win/app/SheetFitCases.h"

#include "win/ui/Scroll.h"

#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace Tessarine::Win::App {
namespace {

using Testing::SheetStage;
using Testing::WindowedHome;

constexpr QSize Smallest(MainWindow::MinimumWidth, MainWindow::MinimumHeight);

struct BarCase {
    std::string Name;
    // Shows the view with more in it than fits; gives the home whose window shows it.
    std::function<WindowedHome&(SheetStage&)> Open;
    // Where the view's bar stands, in the window as it shows now.
    std::function<QRectF(WindowedHome&)> Area;
    std::function<void(WindowedHome&)> Leave = {};
};

// The bars whose targets the pointer meets in the area now, each once.
std::vector<std::shared_ptr<Ui::Scroll>> Bars(MainWindow& window, const QRectF& area) {
    std::vector<std::shared_ptr<Ui::Scroll>> bars;
    for (double y = area.top(); y < area.bottom(); y += 1) {
        for (double x = area.left(); x < area.right(); x += 1) {
            const auto target = window.GetUi().TargetAt(QPointF(x, y));
            if (auto bar = target ? std::dynamic_pointer_cast<Ui::Scroll>(target->Press) : nullptr;
                bar != nullptr && std::find(bars.begin(), bars.end(), bar) == bars.end()) {
                bars.push_back(bar);
            }
        }
    }
    return bars;
}

// The texts the last frame drew only once, by where it drew them.
std::map<QString, QRectF> UniqueTexts(MainWindow& window) {
    std::map<QString, QRectF> texts;
    std::set<QString> repeated;
    for (const auto& drawn : window.GetUi().GetOverlay().DrawnTexts()) {
        if (!texts.emplace(drawn.Text, drawn.Rect).second) {
            repeated.insert(drawn.Text);
        }
    }
    for (const QString& text : repeated) {
        texts.erase(text);
    }
    return texts;
}

// How many texts moved by exactly this far up between the two frames.
int MovedBy(const std::map<QString, QRectF>& before, const std::map<QString, QRectF>& after, double up) {
    int moved = 0;
    for (const auto& [text, rect] : after) {
        const auto was = before.find(text);
        if (was != before.end() && std::abs(was->second.y() - rect.y() - up) < 0.5 && was->second.x() == rect.x()) {
            ++moved;
        }
    }
    return moved;
}

QPoint Whole(QPointF dips) { return QPoint(int(std::lround(dips.x())), int(std::lround(dips.y()))); }

std::vector<BarCase> BarCases() {
    const auto sheet = [](const std::string& name) {
        return [name](SheetStage& stage) -> WindowedHome& {
            for (const auto& c : Testing::SheetCases()) {
                if (c.Name == name) {
                    c.Open(stage);
                }
            }
            return stage.Home();
        };
    };
    const auto card = [](WindowedHome& user) { return user.Card(); };
    const auto closeSheet = [](WindowedHome& user) { Testing::CloseEverySheet(user.window); };
    return {
        {"outbox",
         [](SheetStage& stage) -> WindowedHome& {
             WindowedHome& user = stage.Home();
             // Each card to another contact, so that each card's line reads differently.
             for (const KeyPair& to : {stage.Anna, stage.Bo, Testing::SomeKey(92), Testing::SomeKey(93)}) {
                 const std::string id = Library::IdHex(*user.library.NewDisk());
                 user.library.SendPrepareAsync(id, to.Public(), true, {}, {}).get();
                 user.library.SendFinish(id);
             }
             return user;
         },
         [](WindowedHome& user) { return user.window.OutboxArea(); }},
        {"attachments",
         [](SheetStage& stage) -> WindowedHome& {
             WindowedHome& user = stage.Home();
             user.library.Edit(*user.window.HeldId(), [](Disk& disk) {
                 for (int i = 0; i < 12; ++i) {
                     disk.Volume().Put("photo " + std::to_string(i + 1) + ".jpg",
                                       std::vector<uint8_t>(size_t(1000 + i), uint8_t(i)), 0);
                 }
             });
             return user;
         },
         [](WindowedHome& user) { return user.window.AttachmentListArea(); }},
        {"contacts", sheet("contacts"), card, closeSheet},
        {"history", sheet("history"), card, closeSheet},
        {"tall sheet", sheet("label-editor"), card, closeSheet},
    };
}

TEST(ScrollBars, EveryBarFollowsItsThumbAndPagesOnItsTrack) {
    Testing::TemporaryFolder folder;
    SheetStage stage(folder.Path(), Smallest);
    for (const BarCase& c : BarCases()) {
        SCOPED_TRACE(c.Name);
        WindowedHome& user = c.Open(stage);
        MainWindow& window = user.window;
        window.Invalidate();
        user.Frames();
        const auto bars = Bars(window, c.Area(user));
        ASSERT_EQ(bars.size(), 1u) << "one bar, over the one view that scrolls";
        const std::shared_ptr<Ui::Scroll> bar = bars.front();
        ASSERT_GT(bar->MaxOffset(), 0);

        // The thumb, taken in its middle and dragged towards the end it is furthest from: half the
        // way there at most, and no further than moves the view by half a page, so that some of
        // what it showed still shows.
        const QRectF thumb = bar->Thumb();
        const QPoint grip = Whole(thumb.center());
        const bool down = thumb.top() - bar->Track().top() < bar->Track().bottom() - thumb.bottom();
        const double room = down ? bar->Track().bottom() - thumb.bottom() : thumb.top() - bar->Track().top();
        const double travel = bar->Track().height() - thumb.height();
        const int distance =
            int(std::min({40.0, std::floor(room / 2), std::floor(travel * bar->Page() / 2 / bar->MaxOffset())}));
        ASSERT_GE(distance, 4);
        const QPoint to = grip + QPoint(0, down ? distance : -distance);
        const float offsetBefore = bar->Offset();
        const auto textsBefore = UniqueTexts(window);
        QTest::mousePress(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, grip);
        for (int step = 1; step <= 4; ++step) {
            QTest::mouseMove(window.windowHandle(), grip + (to - grip) * step / 4);
        }
        QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, to);
        user.Frames();
        const float moved = bar->Offset() - offsetBefore;
        EXPECT_NE(moved, 0) << "the drag moved the view";
        EXPECT_EQ(moved > 0, down);
        EXPECT_GE(MovedBy(textsBefore, UniqueTexts(window), moved), 1) << "what the view shows moved with it";
        EXPECT_NEAR(bar->Thumb().center().y() - thumb.center().y(), to.y() - grip.y(), 0.5)
            << "the thumb stays under the pointer";

        // Drawn where it takes the pointer.
        const QImage shot = window.grabFramebuffer();
        const double scale = window.devicePixelRatioF();
        const QColor drawn = shot.pixelColor((bar->Thumb().center() * scale).toPoint());
        const QColor secondary = window.GetTheme().Secondary().ToQColor();
        EXPECT_NEAR(drawn.red(), secondary.red(), 3) << drawn.name().toStdString();
        EXPECT_NEAR(drawn.blue(), secondary.blue(), 3) << drawn.name().toStdString();

        // A click on the track beside the thumb: one page that way, as far as the view goes.
        const QRectF now = bar->Thumb();
        const bool forward = bar->Offset() < bar->MaxOffset();
        const QPointF beside = forward ? QPointF(now.center().x(), now.bottom() + 3) : QPointF(now.center().x(), now.top() - 3);
        const float expected = forward ? std::min(bar->MaxOffset(), bar->Offset() + bar->Page())
                                       : std::max(0.0f, bar->Offset() - bar->Page());
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, Whole(beside));
        user.Frames();
        EXPECT_FLOAT_EQ(bar->Offset(), expected);
        EXPECT_NE(bar->Thumb().top(), now.top()) << "the thumb shows where the view went";

        if (c.Leave) {
            c.Leave(user);
        }
    }
}

} // namespace
} // namespace Tessarine::Win::App
