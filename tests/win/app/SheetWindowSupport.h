#pragma once
// A real main window over a real library in a temporary home, for the sheets' tests: the sheet's
// card and its buttons as the last frames drew them, clicks and keys as Qt delivers them.
#include "win/app/MainWindow.h"

#include "app/library/LibraryTestSupport.h"
#include "win/app/SheetSlot.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace Tessarine::Win::App::Testing {

// One home with its library and window.
struct WindowedHome {
    WindowedHome(const std::filesystem::path& folder, const std::string& name, const StampParams& stamp)
        : home(std::make_shared<MemorySecretStore>(),
               HomeEnvironment{(folder / name).string(), folder.string(), folder.string()}),
          library(home, stamp), window(library, *scene) {}

    Home home;
    Library library;
    std::shared_ptr<Caddy::CaddyScene> scene = Caddy::Testing::CaseScene(false);
    MainWindow window;

    // Draws frames until the open sheet's card has its measured size.
    void Frames(int count = 3) {
        for (int i = 0; i < count; ++i) {
            window.grabFramebuffer();
        }
    }
    QRectF Card() {
        Frames();
        const auto& sheet = window.OpenedSheet();
        return SheetSlot::CardRect(sheet->Width(), sheet->Height, window.ClientSizeDip());
    }
    // The rightmost button of the sheet's bottom row: a target with a click only while enabled.
    std::shared_ptr<const Ui::Ui::Target> LastButton() {
        const QRectF card = Card();
        return window.GetUi().TargetAt(QPointF(card.right() - SheetSlot::Margin - 6,
                                               card.bottom() - SheetSlot::Margin - Sheet::ButtonHeight / 2));
    }
    void Click(QPointF at) {
        for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
            QMouseEvent event(type, at, window.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &event);
        }
    }
    void Key(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }
    // A new disk of the own key, in hand.
    std::string NewDiskInHand() {
        const std::string id = Library::IdHex(*library.NewDisk());
        window.TakeIntoHand(id);
        return id;
    }
};

} // namespace Tessarine::Win::App::Testing
