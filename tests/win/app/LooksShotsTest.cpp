// Pictures of the window for people to look at, in the light and the dark palette, at the smallest
// window and a large one: the case with a disk in hand (its hint line, the outbox beside it and the
// README box in the stationery's inks, scrolled by its bar), a popup menu and a text field's context
// menu, a sheet's error lines over the README, a dangerous button at rest and under the pointer,
// and the label editor's pen swatches.
// Written into the build's "shots" folder; the program's tests take them again at twice the scale.
#include "win/app/MainWindow.h"

#include "app/library/LibraryTestSupport.h"
#include "core/Rtf.h"
#include "win/app/ConfirmSheet.h"
#include "win/app/LabelEditor.h"
#include "win/app/SendSheet.h"
#include "win/app/SheetSlot.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/native/TextField.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QScrollBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace Tessarine::Win::App {
namespace {

namespace fs = std::filesystem;

// The window's picture with an open popup drawn where it stands on the screen, saved as SaveShot
// saves; the popup is a window of its own, which a grab of the frame leaves out.
void SaveShotWithPopup(MainWindow& window, QWidget& popup, const std::string& name, bool dark) {
    QImage shot;
    for (int i = 0; i < 3; ++i) {
        shot = window.grabFramebuffer();
    }
    Testing::DrawControlsOver(shot, window);
    {
        QPainter painter(&shot);
        const double toPicture = window.devicePixelRatioF() / shot.devicePixelRatio();
        const QPointF at = QPointF(window.mapFromGlobal(popup.mapToGlobal(QPoint(0, 0)))) * toPicture;
        painter.drawPixmap(QRectF(at, QSizeF(popup.size()) * toPicture), popup.grab(), QRectF());
    }
    const fs::path folder = TESSARINE_SHOTS;
    fs::create_directories(folder);
    const std::string file = Testing::ShotFileName(name, dark, float(window.devicePixelRatioF()));
    EXPECT_TRUE(shot.save(QString::fromStdString((folder / file).string()))) << file;
}

TEST(WindowShots, LooksAtTheSmallestAndALargeWindow) {
    const QPalette original = QApplication::palette();
    struct Size {
        int width;
        int height;
    };
    for (const bool dark : {false, true}) {
        for (const Size size : {Size{720, 480}, Size{1280, 800}}) {
            const std::string tag = "-" + std::to_string(size.width) + "x" + std::to_string(size.height);
            SCOPED_TRACE((dark ? "dark" : "light") + tag);
            QApplication::setPalette(Testing::ShotPalette(dark));
            Testing::TemporaryFolder home;
            auto scene = Caddy::Testing::CaseScene(true);
            Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                                 HomeEnvironment{(home.Path() / ".shots").string(), home.Path(), home.Path()}),
                            Testing::QuickStamp);
            library.AddContact("Bob", Testing::SomeKey(5).Public());
            for (int i = 0; i < 5; ++i) {
                library.NewDisk();
            }
            MainWindow window(library, *scene);
            ASSERT_TRUE(Testing::ShowAndDraw(window, size.width, size.height));
            ASSERT_EQ(window.GetTheme().Dark, dark);
            for (const uint8_t to : {5, 6, 5, 7, 5}) {
                const std::string sent = Library::IdHex(*library.NewDisk());
                library.SendPrepareAsync(sent, Testing::SomeKey(to).Public(), true, {}, {}).get();
                library.SendFinish(sent);
            }
            const auto shoot = [&](const std::string& name) {
                Caddy::Testing::Settle(*scene, 0.05f);
                window.Invalidate();
                return Testing::SaveShot(window, name + tag, dark);
            };

            // A disk in hand with a README longer than its box, written in the stationery's inks.
            const std::string held = Library::IdHex(*library.Disks().at(0));
            const auto run = [](std::u16string text, std::optional<uint32_t> ink = std::nullopt) {
                std::optional<RtfColor> colour;
                if (ink) {
                    colour = RtfColor{uint8_t(*ink >> 16), uint8_t(*ink >> 8), uint8_t(*ink)};
                }
                return RtfRun(std::move(text), false, false, false, false, 24, colour, std::nullopt);
            };
            std::vector<RtfParagraph> paragraphs = {
                RtfParagraph(RtfAlignment::Left, {run(u"Dear Bo,")}),
                RtfParagraph(RtfAlignment::Left, {run(u"Red ink: bring boots! ", 0xC0392B), run(u"Blue ink: the map. ", 0x1F4FD1),
                                                  run(u"Green ink: the path.", 0x2E8B57)}),
            };
            for (int i = 1; i <= 40; ++i) {
                paragraphs.emplace_back(RtfAlignment::Left,
                                        std::vector<RtfRun>{run(u"Line " + QString::number(i).toStdU16String() +
                                                                u" of the notes from the lake.")});
            }
            library.Edit(held, [&](Disk& disk) { disk.Volume().SetReadme(Rtf::Write(RtfDocument(paragraphs))); });
            scene->TakeOut(0);
            Caddy::Testing::Settle(*scene, 0.05f);
            window.Invalidate();
            window.grabFramebuffer();
            auto* box = qobject_cast<QAbstractScrollArea*>(window.ReadmeBox().Widget());
            ASSERT_NE(box, nullptr);
            EXPECT_TRUE(Testing::WaitUntil([&] { return box->verticalScrollBar()->isVisible(); }))
                << "the README box shows its scroll bar";
            shoot("looks-case");

            // The disk's More menu, through the window's own menu.
            bool menuShot = false;
            QTimer::singleShot(300, [&] {
                if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                    SaveShotWithPopup(window, *menu, "looks-menu" + tag, dark);
                    menuShot = true;
                    menu->close();
                }
            });
            const float scale = float(window.devicePixelRatioF());
            window.ShowMenu(QPointF(window.CurrentLayout().Panel.x() + 40, 200) * scale,
                            {{u"Erase Contents…"_qs, [] {}}, {u"-"_qs, {}}, {u"Throw Away…"_qs, [] {}}});
            EXPECT_TRUE(menuShot);

            // A send sheet with its red lines, and the key field's context menu.
            window.SendHeldDisk();
            const auto send = std::dynamic_pointer_cast<SendSheet>(window.OpenedSheet());
            ASSERT_NE(send, nullptr);
            send->ChooseSomeoneElse();
            send->KeyField.SetText(u"vimble:ABC"_qs);
            send->Error = u"That disk is not ready to go."_qs;
            shoot("looks-send-errors");
            QWidget* field = send->KeyField.Widget();
            const QPoint at(40, 10);
            QContextMenuEvent click(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
            QCoreApplication::sendEvent(field, &click);
            QMenu* context = nullptr;
            ASSERT_TRUE(Testing::WaitUntil([&] {
                context = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return context != nullptr && context->isVisible();
            }));
            SaveShotWithPopup(window, *context, "looks-field-menu" + tag, dark);
            context->close();
            ASSERT_TRUE(Testing::WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }));

            // A dangerous button at rest and under the pointer.
            window.OpenSheet(std::make_shared<ConfirmSheet>(window, u"Erase the README and every attachment?"_qs,
                                                            u"The label and the disk's history stay."_qs,
                                                            u"Erase"_qs, [] {}));
            shoot("looks-confirm");
            const auto& sheet = window.OpenedSheet();
            const QRectF card = SheetSlot::CardRect(sheet->Width(), sheet->Height, window.ClientSizeDip());
            const QPointF erase(card.right() - SheetSlot::Margin - 10,
                                card.bottom() - SheetSlot::Margin - Sheet::ButtonHeight / 2);
            QMouseEvent move(QEvent::MouseMove, erase, window.mapToGlobal(erase), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &move);
            shoot("looks-confirm-hover");
            window.CloseSheet(sheet.get());

            // The label editor with a picture picked up: its pen swatches and Peel It Off.
            window.EditLabel();
            const auto editor = std::dynamic_pointer_cast<LabelEditor>(window.OpenedSheet());
            ASSERT_NE(editor, nullptr);
            Sticker& sticker = editor->GetSticker();
            sticker.AddFrontWords(u"Lake trip"_qs);
            sticker.Selected = sticker.Layers.back().get();
            sticker.Mode = StickerMode::Move;
            sticker.Touch();
            shoot("looks-label-editor");
            window.CloseSheet(window.OpenedSheet().get());
        }
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
