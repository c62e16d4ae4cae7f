// Pictures of what must stay within reach of the mouse, in the smallest window and a large one, light
// and dark, for people to look at: a disk in hand with a dozen attachments, its list scrolled by
// its bar beside an outbox that scrolls too; and the label editor with a picture dragged past the
// label's bottom edge, its frame ending where the label does. Written into the build's "shots"
// folder; the program's tests take them again at twice the scale.
#include "win/app/SheetFitCases.h"

#include <QApplication>
#include <QPalette>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

using Testing::SheetStage;
using Testing::WindowedHome;

TEST(WindowShots, WithinReach) {
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder folder;
        SheetStage stage(folder.Path(), QSize(MainWindow::MinimumWidth, MainWindow::MinimumHeight));
        WindowedHome& user = stage.Home();
        MainWindow& window = user.window;
        const std::string held = *window.HeldId();
        user.library.Edit(held, [](Disk& disk) {
            disk.Volume().SetReadmeText(u"Dear Bo,\nthe photos from the lake, all twelve of them.");
            for (int i = 0; i < 12; ++i) {
                disk.Volume().Put("lake " + std::to_string(i + 1) + ".jpg", std::vector<uint8_t>(size_t(20'000 + 731 * i), 1),
                                  0);
            }
        });
        window.LoadReadme();
        for (const KeyPair& to : {stage.Anna, stage.Bo, Testing::SomeKey(92), Testing::SomeKey(93), stage.Anna}) {
            const std::string id = Library::IdHex(*user.library.NewDisk());
            user.library.SendPrepareAsync(id, to.Public(), true, {}, {}).get();
            user.library.SendFinish(id);
        }
        for (const QSize size : {QSize(MainWindow::MinimumWidth, MainWindow::MinimumHeight), QSize(1280, 800)}) {
            const std::string where = std::to_string(size.width()) + "x" + std::to_string(size.height());
            SCOPED_TRACE(where);
            stage.Resize(size);
            window.SelectAttachment(6);
            const QPointF list = window.AttachmentListArea().center();
            QWheelEvent wheel(list, window.mapToGlobal(list), QPoint(), QPoint(0, -120 * 5), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&window, &wheel);
            user.Frames();
            EXPECT_GT(window.AttachmentScroll(), 0);
            EXPECT_LE(window.AttachmentListArea().bottom(), window.CurrentLayout().Panel.bottom());
            Testing::SaveShot(window, "reach-attachments-" + where, dark, 4);

            window.EditLabel();
            auto editor = std::dynamic_pointer_cast<LabelEditor>(window.OpenedSheet());
            ASSERT_NE(editor, nullptr);
            std::vector<uint8_t> pixels;
            for (int i = 0; i < 120 * 90; ++i) {
                pixels.insert(pixels.end(), {0x40, 0x90, 0x30, 0xFF});
            }
            editor->GetSticker().AddPicture(std::make_shared<Scene::Texture>(120, 90, std::move(pixels)));
            editor->ChooseMove();
            user.Frames();
            // Dragged with the mouse past the label's bottom and right edges.
            Sticker::Layer* picture = editor->GetSticker().Selected;
            ASSERT_NE(picture, nullptr);
            const QRectF preview = editor->PreviewRect();
            const QPointF from = preview.topLeft() + QPointF(picture->X, picture->Y) * LabelEditor::PixelDips;
            const QPointF to = preview.topLeft() + QPointF(280, 300) * LabelEditor::PixelDips;
            for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease}) {
                const QPointF at = type == QEvent::MouseButtonPress ? from : to;
                QMouseEvent event(type, at, window.mapToGlobal(at),
                                  type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(&window, &event);
            }
            user.Frames();
            EXPECT_GT(picture->Y + picture->Size().height() / 2, 320);
            Testing::SaveShot(window, "reach-label-editor-" + where, dark, 4);
            Testing::CloseEverySheet(window);
        }
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
