// The mouse and the keyboard of the main window: Qt's events turned into presses on the UI and
// gestures on the case (Pointer), the right button, the wheel, and the window's own keys. Keys
// typed into the README box or a sheet's text field stay there; only keys the window itself
// receives act on the case.
#include "win/app/MainWindow.h"

#include "win/app/ScrollList.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace Tessarine::Win::App {

QPointF MainWindow::PixelsOf(QPointF dips) const { return dips * devicePixelRatioF(); }

void MainWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // Keys come back to the window from the README box or a text field, and a click decides
    // where they go next rather than a sheet that closed before it. A drawn button clicked while
    // the user types in the README leaves the keys with the box, as an editor's toolbar does: the
    // box takes them back once it shows again, at once or when the sheet the button opened has
    // gone. A click inside an open sheet leaves that decision as it was.
    const bool onButtonFromReadme =
        focusWidget() == readmeBox->Widget() && ui.TargetAt(event->position()) != nullptr;
    setFocus(Qt::MouseFocusReason);
    if (!sheets.IsOpen()) {
        readmeTakesKeysBack = onButtonFromReadme;
    }
    HideTip();
    pointer.OnMouseDown(PixelsOf(event->position()), false);
}

void MainWindow::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    setFocus(Qt::MouseFocusReason);
    pointer.OnMouseDown(PixelsOf(event->position()), true);
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    pointer.OnMouseMove(PixelsOf(event->position()));
    UpdateTip();
}

void MainWindow::UpdateTip() {
    const std::optional<QString> tip = ui.HoveredTip();
    if (tip == restingTip) {
        return;
    }
    HideTip();
    restingTip = tip;
    if (tip) {
        tipTimer.start();
    }
}

void MainWindow::HideTip() {
    restingTip.reset();
    tipTimer.stop();
    if (tipShown) {
        tipShown = false;
        Invalidate();
    }
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pointer.OnMouseUp(PixelsOf(event->position()));
    } else if (event->button() == Qt::RightButton) {
        OnRightButtonUp(PixelsOf(event->position()));
    }
}

void MainWindow::OnRightButtonUp(QPointF pixels) {
    const QPointF pos = pixels / devicePixelRatioF();
    if (const auto target = ui.TargetAt(pos); target != nullptr && target->RightClick) {
        target->RightClick();
        return;
    }
    if (sheets.IsOpen() || ui.IsOverUi(pos) || !pointer.InScene(pos)) {
        return;
    }
    const auto index = scene.DiskAt(pointer.ScenePoint(pixels));
    if (!index) {
        return;
    }
    const std::string id = scene.Shown().at(size_t(*index)).Id();
    if (!scene.Held() || scene.Held()->Id != id) {
        scene.TakeOut(*index);
    }
    if (heldId != id) {
        // The disk did not come into the hand (an unsaved README keeps its own disk there): the
        // menu would act on another disk than the one clicked.
        return;
    }
    // The disk is drawn in hand before the menu's own loop holds the window.
    Invalidate();
    repaint();
    ShowDiskMenu(pixels);
}

void MainWindow::wheelEvent(QWheelEvent* event) {
    OnMouseWheel(event->angleDelta().y(), event->position());
    event->accept();
}

void MainWindow::OnMouseWheel(int delta, QPointF dips) {
    // An open sheet takes the wheel wherever the pointer is: nothing under its scrim moves.
    if (sheets.IsOpen()) {
        if (sheets.Wheel(float(delta) / 120 * ScrollList::NotchDips)) {
            Invalidate();
        }
        return;
    }
    // 28 DIPs, one row, per notch of 120, within the list's rows.
    if (Ui::Ui::InRect(attachmentListArea, dips)) {
        if (attachmentScroll->Wheel(float(delta) / 120 * 28)) {
            Invalidate();
        }
        return;
    }
    // Over the outbox the wheel moves its cards, never the case behind it.
    if (Ui::Ui::InRect(outboxArea, dips)) {
        if (WheelOutbox(delta)) {
            Invalidate();
        }
        return;
    }
    if (!pointer.InScene(dips) || scene.Held()) {
        return;
    }
    // A wheel turned away from the user goes back towards the first disk. A sideways scroll has
    // no vertical delta and flips nothing.
    if (delta == 0) {
        return;
    }
    scene.FlipTo(scene.FrontIndex() + (delta > 0 ? -1 : 1));
    Invalidate();
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    OnKeyDown(event->key(), event->modifiers());
    event->accept();
}

bool MainWindow::focusNextPrevChild(bool next) {
    const std::shared_ptr<Sheet> sheet = sheets.Current();
    if (sheet == nullptr) {
        return QOpenGLWidget::focusNextPrevChild(next);
    }
    sheet->FocusNextField(next);
    return true;
}

void MainWindow::OnKeyDown(int key, Qt::KeyboardModifiers modifiers) {
    const bool control = modifiers.testFlag(Qt::ControlModifier);
    // Paste decides for itself what an open sheet means for it.
    if (control && modifiers.testFlag(Qt::ShiftModifier) && key == Qt::Key_V) {
        Paste();
        return;
    }
    if (control && key == Qt::Key_V) {
        PastePicture();
        return;
    }
    if (sheets.IsOpen()) {
        if (key == Qt::Key_Escape) {
            sheets.Cancel();
        } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            sheets.Enter();
        }
        Invalidate();
        return;
    }
    if (control && key == Qt::Key_N) {
        NewDisk();
        return;
    }
    if (control && key == Qt::Key_O) {
        Receive();
        return;
    }
    // Esc and the arrows act whatever modifiers are held.
    switch (key) {
    case Qt::Key_Escape:
        scene.PutBack();
        break;
    case Qt::Key_Left:
        scene.FlipTo(scene.FrontIndex() - 1);
        break;
    case Qt::Key_Right:
        scene.FlipTo(scene.FrontIndex() + 1);
        break;
    default:
        return;
    }
    Invalidate();
}

void MainWindow::leaveEvent(QEvent* event) {
    pointer.OnLeave();
    HideTip();
    QOpenGLWidget::leaveEvent(event);
}

void MainWindow::WatchPortalSettings() {
    // Qt 6.4 hears of a changed colour scheme only on some desktops; the portal tells every one.
    // Without a bus or a portal this subscribes to nothing, and the palette's notices remain.
    QDBusConnection::sessionBus().connect(u"org.freedesktop.portal.Desktop"_qs, u"/org/freedesktop/portal/desktop"_qs,
                                          u"org.freedesktop.portal.Settings"_qs, u"SettingChanged"_qs, this,
                                          SLOT(OnPortalSettingChanged(QDBusMessage)));
}

void MainWindow::OnPortalSettingChanged(const QDBusMessage& change) {
    // SettingChanged (namespace, key, value).
    const QList<QVariant> arguments = change.arguments();
    if (arguments.size() == 3 && arguments[0].toString() == u"org.freedesktop.appearance"_qs &&
        arguments[1].toString() == u"color-scheme"_qs) {
        ApplyTheme(SchemePrefersDark(arguments[2]));
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::ApplicationPaletteChange) {
        ApplyTheme();
    }
    // The shadow follows the dialog that casts it.
    if (watched == dialogOver && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        Invalidate();
    }
    // Every key and press that reaches the README box, or the view inside it, is the user at work
    // on the disk it shows, whether it changes the text or only moves about in it.
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::InputMethod:
        if (const auto* widget = qobject_cast<const QWidget*>(watched);
            widget != nullptr && readmeBox != nullptr &&
            (widget == readmeBox->Widget() || readmeBox->Widget()->isAncestorOf(widget))) {
            NoteDiskWork();
        }
        break;
    default:
        break;
    }
    return QOpenGLWidget::eventFilter(watched, event);
}

void MainWindow::changeEvent(QEvent* event) {
    // The window's own palette changes when the theme gives it one: that is no news of the desktop's.
    if (event->type() == QEvent::ThemeChange || event->type() == QEvent::ApplicationPaletteChange ||
        (event->type() == QEvent::PaletteChange && !applyingPalette)) {
        ApplyTheme();
    }
    QOpenGLWidget::changeEvent(event);
}

} // namespace Tessarine::Win::App
