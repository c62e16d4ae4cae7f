// Pictures of the main window in the light and the dark palette, written into the build's "shots"
// folder for people to look at: the case with disks and one in hand, and a sheet over it. The
// program's tests run this once at the screen's own scale and once more at twice that.
#include "win/app/MainWindow.h"

#include "app/library/Library.h"
#include "app/library/LibraryTestSupport.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"
#include "win/app/ConfirmSheet.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/render/Canvas.h"
#include "win/render/LabelArt.h"
#include "tests/support/LongChain.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>

namespace Tessarine::Win::App {
namespace {

using namespace Caddy::Testing;
namespace fs = std::filesystem;

TEST(WindowShots, LightAndDark) {
    const QPalette original = QApplication::palette();
    const fs::path folder = TESSARINE_SHOTS;
    fs::create_directories(folder);
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder home;
        auto scene = Caddy::Testing::CaseScene(true);
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{(home.Path() / ".shots").string(), home.Path(), home.Path()}));
        for (int i = 0; i < 6; ++i) {
            library.NewDisk();
        }
        MainWindow window(library, *scene);
        scene->FlipTo(2);
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1240, 800));
        EXPECT_EQ(window.GetTheme().Dark, dark) << "the window follows the desktop's palette";

        // The toolbar's colour at the bar's left end, under the sheet's scrim when one is open.
        const auto toolbar = [&](bool scrim) {
            Render::Color colour = window.GetTheme().Window();
            const float keep = scrim ? 1 - window.GetTheme().Scrim().A : 1;
            return QColor::fromRgbF(colour.R * keep, colour.G * keep, colour.B * keep);
        };
        const auto near = [](QColor a, QColor b) {
            return std::abs(a.red() - b.red()) <= 1 && std::abs(a.green() - b.green()) <= 1 &&
                   std::abs(a.blue() - b.blue()) <= 1;
        };
        const auto shoot = [&](const std::string& name, bool sheet) {
            Settle(*scene, 0.05f);
            const QImage shot = Testing::SaveShot(window, name, dark);
            const float scale = float(window.devicePixelRatioF());
            EXPECT_EQ(shot.width(), int(1240 * scale));
            const QColor bar = shot.pixelColor(QPoint(int(4 * scale), int(20 * scale)));
            EXPECT_TRUE(near(bar, toolbar(sheet))) << name << ": " << bar.name().toStdString();
        };
        // The case in motion and at rest, side by side: a software rasteriser draws the moving case
        // cheaper, and the frame it comes to rest on in full.
        shoot("rest", false);
        scene->FlipTo(4);
        window.grabFramebuffer();
        const QImage motion = window.grabFramebuffer();
        EXPECT_TRUE(motion.save(QString::fromStdString(
            (folder / (std::string("motion") + (dark ? "-dark-" : "-light-") + "1x.png")).string())));
        scene->FlipTo(2);
        scene->TakeOut(2);
        shoot("case", false);
        // The Send button's tip, once the pointer has rested on it.
        for (float x = 1240 - 2; x > 0; x -= 4) {
            const auto target = window.GetUi().TargetAt(QPointF(x, 23));
            if (target && target->Tip) {
                QMouseEvent move(QEvent::MouseMove, QPointF(x, 23), window.mapToGlobal(QPointF(x, 23)),
                                 Qt::NoButton, Qt::NoButton, Qt::NoModifier);
                QCoreApplication::sendEvent(&window, &move);
                break;
            }
        }
        EXPECT_TRUE(Testing::WaitUntil([&] { return window.TipShown(); }));
        shoot("tip", false);
        {
            QMouseEvent away(QEvent::MouseMove, QPointF(20, 400), window.mapToGlobal(QPointF(20, 400)), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &away);
        }

        // The panel of a labelled disk with a README and five attachments, one of them selected.
        const std::string panelId = Library::IdHex(*library.Disks().at(0));
        library.Edit(panelId, [](Disk& disk) {
            disk.Volume().SetReadmeText(u"Dear Bo,\nthe photos from the lake, and the map.");
            const std::pair<const char*, size_t> files[] = {{"lake-morning.jpg", 312'400}, {"lake-evening.jpg", 287'113},
                                                            {"map.pdf", 96'230},          {"notes.txt", 1'870},
                                                            {"route.gpx", 14'502}};
            for (const auto& [name, size] : files) {
                disk.Volume().Put(name, std::vector<uint8_t>(size, uint8_t('a')), 1'700'000'000);
            }
        });
        Render::Canvas canvas;
        Render::LabelArt::FreshLabel(canvas, 0xFFF6E0);
        {
            Render::Canvas::Painter painter(canvas);
            Render::LabelArt::DrawWords(painter, u"Lake trip"_qs, 44, 0x1D3E8A, QPointF(160, 170), -0.05f);
            Render::LabelArt::DrawWords(painter, u"for Bo"_qs, 30, 0xB03A2E, QPointF(200, 250), 0.04f);
        }
        Render::LabelArt::DrawBand(canvas, u"photos 2026"_qs, 0x2E6F40, 0xFFFFFF);
        library.SaveLabel(panelId, Render::LabelArt::ToRgb(*canvas.ToTexture()), {});
        window.ReadmeBox().SetText(u"Dear Bo,\nthe photos from the lake, and the map."_qs);
        scene->TakeOut(0);
        window.SelectAttachment(2);
        shoot("panel", false);
        window.ReadmeBox().SetText(QString());
        scene->TakeOut(2);
        window.OpenSheet(std::make_shared<ConfirmSheet>(window, u"Throw this disk away?"_qs,
                                                        u"It is gone for good."_qs, u"Throw Away"_qs, [] {}));
        shoot("sheet", true);
    }
    QApplication::setPalette(original);
}

// The line that says a disk is being checked, over the case, in the smallest window and a large one.
// Outside the window's loop a check's result is never settled, so the line stays while it is shot.
TEST(WindowShots, CheckingADisk) {
    const QPalette original = QApplication::palette();
    Testing::TemporaryFolder home;
    const KeyPair bo = Testing::SomeKey(41);
    const Disk atBo = Tessarine::Testing::HandedOn(Disk::Create(bo, {}, 1'700'000'000), 2 * Library::LongChainHops,
                                                   Tessarine::Testing::Alternating(bo, Testing::SomeKey(42)));
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        auto scene = Caddy::Testing::CaseScene(true);
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{(home.Path() / (dark ? ".dark" : ".light")).string(), home.Path(),
                                             home.Path()}));
        library.AddContact("Bo", bo.Public());
        for (int i = 0; i < 6; ++i) {
            library.NewDisk();
        }
        const fs::path file = home.Path() / "from-bo.vimble";
        Testing::WriteBytes(file,
                            atBo.Send(bo, library.Key().Public(), SendOptions{.Stamp = Testing::QuickStamp, .Seal = true}));
        MainWindow window(library, *scene);
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1240, 800));
        window.OpenFile(file);
        ASSERT_EQ(window.Checking(), 1u);
        for (const QSize size : {QSize(MainWindow::MinimumWidth, MainWindow::MinimumHeight), QSize(1240, 800)}) {
            window.resize(size);
            Testing::WaitUntil([&] { return window.size() == size; });
            Settle(*scene, 0.05f);
            Testing::SaveShot(window, "checking-" + std::to_string(size.width()), dark);
        }
    }
    QApplication::setPalette(original);
}

// The case's looks in the corners where they used to break: the shut lid over a stack of flipped
// disks, the hint line at the smallest window over a held disk, and an alert over the empty case.
TEST(WindowShots, CaseCorners) {
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder home;
        auto scene = Caddy::Testing::CaseScene(false);
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{(home.Path() / ".shots").string(), home.Path(), home.Path()}));
        MainWindow window(library, *scene);
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1240, 800));
        const auto shoot = [&](const std::string& name) {
            Settle(*scene, 0.05f);
            window.Invalidate();
            return Testing::SaveShot(window, name, dark);
        };

        // An alert over the empty case: the card with "Make a Disk" stays out from under it.
        window.ShowAlert(u"The disk could not be read."_qs);
        shoot("alert-empty");
        window.CloseSheet(window.OpenedSheet().get());

        for (int i = 0; i < 9; ++i) {
            library.NewDisk();
        }
        scene->SetOpen(true);
        scene->FlipTo(7);
        Settle(*scene, 0.05f);
        scene->SetOpen(false);
        shoot("lid-shut");

        window.resize(MainWindow::MinimumWidth, MainWindow::MinimumHeight);
        scene->TakeOut(7);
        shoot("hint-smallest");
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
