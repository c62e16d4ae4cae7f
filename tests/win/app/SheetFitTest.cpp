// What every sheet keeps in any window: a title that wraps pushes what follows down.
#include "win/app/SheetFitCases.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <map>

namespace Tessarine::Win::App {
namespace {

using Testing::SheetCase;
using Testing::SheetStage;

constexpr QSize Smallest(MainWindow::MinimumWidth, MainWindow::MinimumHeight);

// The horizontal bands of text in a part of a picture, top to bottom, each marked by whether it
// holds the title's colour (a title line) or only fainter ink (the subtitle's colour).
struct Band {
    int Top = 0;
    int Bottom = 0;
    bool Title = false;
};

std::vector<Band> TextBands(const QImage& shot, const QRect& area, QColor background, QColor title) {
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
void ExpectTitleAboveSubtitle(Testing::WindowedHome& user, size_t linesBelow) {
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

TEST(SheetFit, AWrappedTitlePushesWhatFollowsDown) {
    const QPalette original = QApplication::palette();
    // Each sheet with the lines of text it shows under its title: the subtitle, and the make-link
    // sheet's error line under its (native, unpictured) address field.
    const std::map<std::string, size_t> wrapping = {{"confirm-erase", 1}, {"make-link", 2}};
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder folder;
        SheetStage stage(folder.Path(), Smallest);
        for (const SheetCase& c : Testing::SheetCases()) {
            const auto below = wrapping.find(c.Name);
            if (below == wrapping.end()) {
                continue;
            }
            SCOPED_TRACE(c.Name);
            MainWindow& window = c.Open(stage);
            ASSERT_EQ(window.GetTheme().Dark, dark);
            ExpectTitleAboveSubtitle(stage.Home(), below->second);
            if (c.Leave) {
                c.Leave(stage);
            }
            window.CloseSheet(window.OpenedSheet().get());
        }
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
