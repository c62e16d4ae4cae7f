// Pictures of the label editor in the light and the dark palette for people to look at, written
// into the build's "shots" folder: a label with ink, words, a picture and back-flap words, the same
// turned to the back, and the case holding the disk once the label is saved.
#include "win/app/LabelEditor.h"

#include "app/library/Library.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"
#include "win/app/MainWindow.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/native/TextField.h"
#include "win/scene/Texture.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace Tessarine::Win::App {
namespace {

using namespace Caddy::Testing;

// A small picture of a hill under a sun.
std::shared_ptr<Scene::Texture> Landscape() {
    QImage image(240, 160, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(image.rect(), QColor(0x8E, 0xC5, 0xEA));
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF4, 0xC4, 0x30));
    painter.drawEllipse(QPointF(180, 45), 24, 24);
    painter.setBrush(QColor(0x4C, 0x8C, 0x3A));
    painter.drawEllipse(QPointF(90, 190), 150, 90);
    painter.end();
    std::vector<uint8_t> pixels(image.constBits(), image.constBits() + image.sizeInBytes());
    return std::make_shared<Scene::Texture>(image.width(), image.height(), std::move(pixels));
}

TEST(LabelEditorShots, LightAndDark) {
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder home;
        auto scene = Caddy::Testing::CaseScene(true);
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{(home.Path() / ".shots").string(), home.Path(), home.Path()}));
        for (int i = 0; i < 4; ++i) {
            library.NewDisk();
        }
        MainWindow window(library, *scene);
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1240, 800));
        const std::string id = Library::IdHex(*library.Disks().at(1));
        window.TakeIntoHand(id);

        const auto shoot = [&](const std::string& name) {
            // The sticker was changed behind the editor's back: the window is told to draw.
            window.Invalidate();
            Settle(*scene, 0.05f);
            return Testing::SaveShot(window, name, dark);
        };

        window.EditLabel();
        const auto editor = std::dynamic_pointer_cast<LabelEditor>(window.OpenedSheet());
        ASSERT_NE(editor, nullptr);
        Sticker& sticker = editor->GetSticker();
        sticker.AddFrontWords(QStringLiteral("Lake trip"));
        sticker.AddPicture(Landscape());
        sticker.Selected->Scale = 0.45f;
        sticker.Selected->X = 230;
        sticker.Selected->Y = 240;
        sticker.Selected->Rotation = 0.12f;
        sticker.InkColour = 0xB03A2E;
        sticker.Thick = true;
        for (int s = 0; s <= 30; ++s) {
            const double t = s / 30.0;
            sticker.DrawTo(QPointF(30 + t * 140, 275 + 14 * std::sin(t * 9)));
        }
        sticker.LastPoint.reset();
        sticker.AddBackFlapWords(QStringLiteral("from Ana"));
        sticker.Selected = sticker.Layers[1].get();
        sticker.Mode = StickerMode::Move;
        editor->TopEdgeField.SetText(QStringLiteral("summer 2026"));
        editor->WriteField(2);
        editor->FrontField.SetText(QStringLiteral("for Bo"));
        sticker.Touch();
        shoot("label-editor");

        sticker.ShowingBack = true;
        sticker.Selected = nullptr;
        editor->Message = QString::fromUtf8(LabelEditor::BackFlapFull);
        sticker.Touch();
        shoot("label-editor-back");

        editor->FrontField.SetText(QString());
        editor->SaveLabel();
        ASSERT_EQ(window.OpenedSheet(), nullptr);
        scene->TakeOut(1);
        const QImage cased = shoot("label-case");
        EXPECT_FALSE(cased.isNull());
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
