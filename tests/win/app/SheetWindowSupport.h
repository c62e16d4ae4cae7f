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
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace Tessarine::Win::App::Testing {

// A left click at a point of the window (DIPs), as Qt delivers it.
inline void ClickAt(MainWindow& window, QPointF at) {
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, at, window.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }
}

// The buttons that take a click in the open sheet's bottom row, as the last frames drew them,
// from the rightmost leftwards.
inline std::vector<std::shared_ptr<const Ui::Ui::Target>> RowButtons(MainWindow& window) {
    for (int i = 0; i < 3; ++i) {
        window.grabFramebuffer();
    }
    std::vector<std::shared_ptr<const Ui::Ui::Target>> row;
    const auto& sheet = window.OpenedSheet();
    if (sheet == nullptr) {
        return row;
    }
    const QRectF card = SheetSlot::CardRect(sheet->Width(), sheet->Height, window.ClientSizeDip());
    const double y = card.bottom() - SheetSlot::Margin - Sheet::ButtonHeight / 2;
    for (double x = card.right() - SheetSlot::Margin - 1; x > card.left(); x -= 2) {
        const auto target = window.GetUi().TargetAt(QPointF(x, y));
        if (target != nullptr && target->Click && (row.empty() || row.back() != target)) {
            row.push_back(target);
        }
    }
    return row;
}

// One home with its library and window: a profile home named name in the folder, or with
// profile false the user's default home in the folder (name is then not used).
struct WindowedHome {
    WindowedHome(const std::filesystem::path& folder, const std::string& name, const StampParams& stamp,
                 bool profile = true)
        : home(std::make_shared<MemorySecretStore>(),
               HomeEnvironment{profile ? std::optional((folder / name).string()) : std::nullopt, folder.string(),
                               folder.string()}),
          library(home, stamp), window(library, *scene) {
        window.GetUi().GetOverlay().RecordTexts = true;
    }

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
    void Click(QPointF at) { ClickAt(window, at); }
    void Key(int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &event);
    }
    // Waits until the window has drawn every frame asked of it, so that the last frame drawn is the
    // picture on screen.
    bool Settle() { return WaitUntil([&] { return window.isVisible() && !window.Dirty(); }); }
    // Where the picture on screen wrote this text (a button's label fills the button), if it did;
    // of a text written more than once, the topmost (a sheet's button over the panel's).
    std::optional<QRectF> Drawn(const QString& text) {
        const auto& texts = window.GetUi().GetOverlay().DrawnTexts();
        for (auto drawn = texts.rbegin(); drawn != texts.rend(); ++drawn) {
            if (drawn->Text == text) {
                return drawn->Rect;
            }
        }
        return std::nullopt;
    }
    // Input as the window system hands it to the window: a click goes to whatever lies under the
    // point (a native control over the frame, else the window), a key to the control that has
    // the keyboard.
    void RealClick(QPointF at) {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, Qt::NoModifier, at.toPoint());
    }
    // A click in the middle of a text as the screen shows it; false when no such text is drawn.
    bool ClickDrawn(const QString& text) {
        const std::optional<QRectF> at = Drawn(text);
        if (at) {
            RealClick(at->center());
        }
        return at.has_value();
    }
    void RealKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window.windowHandle(), key, modifiers);
    }
    void RealType(const QString& text) {
        for (const QChar c : text) {
            QTest::keyClick(window.windowHandle(), c.toLatin1());
        }
    }
    // A new disk of the own key, in hand.
    std::string NewDiskInHand() {
        const std::string id = Library::IdHex(*library.NewDisk());
        window.TakeIntoHand(id);
        return id;
    }
};

} // namespace Tessarine::Win::App::Testing
