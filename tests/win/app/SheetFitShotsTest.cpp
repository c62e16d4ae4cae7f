// Pictures of every sheet in the smallest window and a large one, in the light and the dark palette,
// written into the build's "shots" folder for people to look at; a sheet taller than the window is
// pictured again scrolled to its end. The program's tests run this once at the screen's own scale
// and once more at twice that, and each picture's sheet is measured as it is taken.
#include "win/app/SheetFitCases.h"

#include <QApplication>
#include <QPalette>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <map>

namespace Tessarine::Win::App {
namespace {

using Testing::SheetCase;
using Testing::SheetStage;

TEST(WindowShots, EverySheetInTheSmallestAndALargeWindow) {
    const QPalette original = QApplication::palette();
    // The sheets whose titles wrap in any window, with the lines under each title.
    const std::map<std::string, size_t> wrapping = {{"confirm-erase", 1}, {"make-link", 2}, {"question-file-type", 0}};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder folder;
        SheetStage stage(folder.Path(), QSize(MainWindow::MinimumWidth, MainWindow::MinimumHeight));
        for (const QSize size : {QSize(MainWindow::MinimumWidth, MainWindow::MinimumHeight), QSize(1280, 800)}) {
            const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height());
            SCOPED_TRACE(where);
            stage.Resize(size);
            for (const SheetCase& c : Testing::SheetCases()) {
                MainWindow& window = c.Open(stage);
                Testing::WindowedHome& user = &window == &stage.Home().window ? stage.Home() : stage.Endless();
                EXPECT_EQ(window.GetTheme().Dark, dark);
                Testing::ExpectFits(user, c.Name);
                if (const auto lines = wrapping.find(c.Name); lines != wrapping.end()) {
                    SCOPED_TRACE(c.Name);
                    Testing::ExpectTitleAboveSubtitle(user, lines->second);
                }
                const std::string name = "sheet-" + c.Name + "-" + where;
                Testing::SaveShot(window, name, dark, 4);
                if (window.OpenedSheet()->MaxScrollOffset() > 0) {
                    const QPointF middle = user.Card().center();
                    QWheelEvent wheel(middle, window.mapToGlobal(middle), QPoint(), QPoint(0, -120 * 50), Qt::NoButton,
                                      Qt::NoModifier, Qt::NoScrollPhase, false);
                    QCoreApplication::sendEvent(&window, &wheel);
                    user.Frames();
                    EXPECT_EQ(window.OpenedSheet()->ScrollOffset(), window.OpenedSheet()->MaxScrollOffset())
                        << c.Name << " scrolls to its end";
                    Testing::ExpectFits(user, c.Name + " scrolled");
                    Testing::SaveShot(window, name + "-scrolled", dark, 4);
                }
                if (c.Leave) {
                    c.Leave(stage);
                }
                Testing::CloseEverySheet(window);
            }
        }
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
