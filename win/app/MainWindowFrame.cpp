// One frame of the main window: the case drawn into the scene rectangle, then over it the toolbar,
// the lid button, the hint line or the empty-case card, and the open sheet as a card over a scrim.
// Also the light or dark setting and the sheet host.
#include "win/app/MainWindow.h"

#include "win/app/Chrome.h"
#include "win/app/QuestionSheet.h"
#include "win/app/SendSheet.h"
#include "win/native/ManagerStandIn.h"
#include "win/native/TextField.h"
#include "win/render/Fonts.h"
#include "win/scene/Material.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDateTime>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>
#include <vector>

namespace Tessarine::Win::App {

namespace {

// Selections in the native controls and their menus: the accent blue, on which white reads.

// The freedesktop portal's appearance setting: 1 asks for dark, 2 for light, 0 says nothing.
std::optional<bool> PortalPrefersDark() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(u"org.freedesktop.portal.Desktop"_qs,
                                                       u"/org/freedesktop/portal/desktop"_qs,
                                                       u"org.freedesktop.portal.Settings"_qs, u"Read"_qs);
    call << u"org.freedesktop.appearance"_qs << u"color-scheme"_qs;
    // A desktop without the portal answers at once with an error; a hung one must not stall the UI.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 300);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return std::nullopt;
    }
    return MainWindow::SchemePrefersDark(reply.arguments().first());
}

} // namespace

std::optional<bool> MainWindow::SchemePrefersDark(QVariant value) {
    // The value comes wrapped in one or two variants.
    while (value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok || scheme == 0) {
        return std::nullopt;
    }
    return scheme == 1;
}

Pointer::Hooks MainWindow::PointerHooks() {
    return Pointer::Hooks{
        .Guard = [this](const Action& action) { Guard(action); },
        .Invalidate = [this] { Invalidate(); },
        .EditLabel = [this] { Guard([this] { EditLabel(); }); },
        .OpenHoveredAttachment = [this](QPointF dips) { OpenHoveredAttachment(dips); },
        .StartTurnTimer = [this] { turnTimer.start(); },
        .StopTurnTimer = [this] { turnTimer.stop(); },
        .Dragged = [this] { NoteDiskWork(); },
    };
}

QSizeF MainWindow::ClientSizeDip() const { return QSizeF(size()); }

Layout MainWindow::CurrentLayout() const { return Layout::Of(ClientSizeDip(), scene.Held().has_value()); }

void MainWindow::UpdateAspect() {
    const QRectF rect = CurrentLayout().Scene;
    scene.SetAspect(float(rect.width() / std::max(1.0, rect.height())));
    pointer.Scale = float(devicePixelRatioF());
    pointer.SceneRect = rect;
    Invalidate();
}

void MainWindow::ToggleLid() { scene.SetOpen(!scene.IsOpen()); }

void MainWindow::ApplyTheme() { ApplyTheme(PortalPrefersDark()); }

QPalette MainWindow::ControlPalette(const Ui::Theme& theme) {
    const auto colour = [](const Render::Color& c) { return c.ToQColor(); };
    const QColor white(Qt::white);
    const QColor blue = colour(Ui::Theme::Accent());
    QPalette palette;
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        const QColor text = colour(disabled ? theme.Disabled() : theme.Text());
        palette.setColor(group, QPalette::Window, colour(theme.Panel()));
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, colour(theme.Field()));
        palette.setColor(group, QPalette::AlternateBase, colour(theme.Panel()));
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::PlaceholderText, colour(theme.Secondary()));
        palette.setColor(group, QPalette::Button, colour(theme.Button()));
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::BrightText, white);
        palette.setColor(group, QPalette::ToolTipBase, colour(theme.Panel()));
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::Highlight, disabled ? colour(theme.Button()) : blue);
        palette.setColor(group, QPalette::HighlightedText, disabled ? text : white);
        palette.setColor(group, QPalette::Link, blue);
        // The shades a style draws edges, grooves and handles with, from the theme's lines; Dark
        // is the edge that shows a control's shape, in which the controls' style draws field
        // outlines, menu borders and scroll-bar thumbs.
        // Greyed text is drawn again in the light shade one pixel down as an etched shadow, which
        // on a dark menu shows as a smudge: greyed text gets none.
        palette.setColor(group, QPalette::Light, disabled ? QColor(Qt::transparent) : colour(theme.ButtonHover()));
        palette.setColor(group, QPalette::Midlight, colour(theme.Button()));
        palette.setColor(group, QPalette::Mid, colour(theme.Line()));
        palette.setColor(group, QPalette::Dark, colour(theme.Edge()));
        palette.setColor(group, QPalette::Shadow, colour(theme.Disabled()));
    }
    return palette;
}

void MainWindow::ApplyControlPalette() {
    // Children inherit it: the README box and its scroll bar, the sheets' fields. Popups are
    // windows of their own and take it where they are made.
    const bool wasApplying = applyingPalette;
    applyingPalette = true;
    setPalette(ControlPalette(theme));
    applyingPalette = wasApplying;
}

void MainWindow::ApplyTheme(std::optional<bool> portal) {
    const bool dark = portal ? *portal : QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
    if (dark == theme.Dark) {
        return;
    }
    theme.Dark = dark;
    ApplyControlPalette();
    // The box shows its text in the new colours as it stands: an edit in progress, its undo steps,
    // the caret and the scroll position all stay, and nothing is saved for a change of colours.
    if (readmeBox) {
        readmeBox->SetStyle(FieldTextColour(dark), FieldBackColour(dark), Ui::Theme::AccentBlue);
    }
    if (const auto& sheet = sheets.Current()) {
        for (const auto& field : sheet->Fields()) {
            field->SetStyle(FieldTextColour(dark), FieldBackColour(dark));
        }
    }
    Invalidate();
}

void MainWindow::OpenSheet(std::shared_ptr<Sheet> sheet) {
    // The sheet takes the keyboard at once. The README box (or the field of a sheet this one
    // replaces) stays a live control until the next frame hides it, and keys typed meanwhile
    // would edit it unseen; hidden, it would still hold the focus of a window that is not active.
    // Only a field the new sheet has already focused keeps it.
    QWidget* const focused = focusWidget();
    const bool ownField = std::ranges::any_of(
        sheet->Fields(), [&](const auto& field) { return focused != nullptr && field->Widget() == focused; });
    if (focused != nullptr && focused != this && !ownField) {
        if (focused == readmeBox->Widget()) {
            readmeTakesKeysBack = true;
        }
        setFocus(Qt::OtherFocusReason);
    }
    if (sheet->SpeaksOfDiskInHand()) {
        NoteDiskWork();
    }
    sheets.Open(std::move(sheet));
    Invalidate();
}

void MainWindow::Ask(const QString& text, Native::Messages::MessageKind kind, Answered answered) {
    if (AskMessage) {
        const Native::Messages::MessageResult answer = AskMessage(text, kind);
        if (answered) {
            answered(answer);
        }
        return;
    }
    sheets.OpenOver(std::make_shared<QuestionSheet>(*this, text, kind, std::move(answered)));
    // The fields of the sheet that stepped aside are hidden: the keys come to the question.
    setFocus(Qt::OtherFocusReason);
    Invalidate();
}

void MainWindow::TellOver(const QString& message) { Ask(message, Native::Messages::MessageKind::Information, {}); }

void MainWindow::CloseSheet(const Sheet* sheet) {
    if (sheets.Close(sheet)) {
        setFocus(Qt::OtherFocusReason);
        // The box shows again at the next frame, which gives it the keys back; without a disk in
        // hand there is no box to go back to.
        if (!heldId) {
            readmeTakesKeysBack = false;
        }
        Invalidate();
        if (!waitingAlerts.empty()) {
            // Once whatever closed the sheet has finished, and only into an empty window: a sheet
            // that the same step opens next (the door after the key notice) keeps them waiting.
            QTimer::singleShot(0, this, [this] {
                if (!sheets.IsOpen()) {
                    RunFromControl([this] { ShowWaitingAlerts(); });
                }
            });
        }
    }
}

void MainWindow::RenderFrame() {
    const Layout layout = CurrentLayout();
    const float scale = float(devicePixelRatioF());
    // Pointer events until the next frame are resolved against what this frame shows.
    pointer.Scale = scale;
    pointer.SceneRect = layout.Scene;
    const Scene::Vec3 background = Scene::Material::Linear(theme.Dark ? DarkBackground : LightBackground);
    if (auto& desk = scene.Desk(); desk && desk->Material) {
        desk->Material->BaseColor = background;
    }
    const Render::Renderer::Camera camera{scene.ViewMatrix(), scene.ProjectionMatrix(), scene.Eye()};
    const Render::Renderer::Viewport viewport{float(layout.Scene.x()) * scale, float(layout.Scene.y()) * scale,
                                              float(layout.Scene.width()) * scale,
                                              float(layout.Scene.height()) * scale};
    // The frame the case comes to rest on is drawn in full.
    renderer->Render(defaultFramebufferObject(), *scene.Root(), camera, lighting, background, viewport,
                     moving ? Render::Renderer::Quality::Motion : Render::Renderer::Quality::Full);

    const QSize pixels(renderer->Width(), renderer->Height());
    if (!overlayStale && overlay.Scale == scale && overlay.Target().size() == pixels) {
        ui.RepeatFrame();
        renderer->Composite(defaultFramebufferObject(), overlay.Target(), overlay.LastChange());
        return;
    }
    // Cleared first: drawing may ask for another frame (a sheet fitting its card to its content).
    overlayStale = false;
    overlay.Scale = scale;
    overlay.Begin(pixels);
    ui.BeginFrame();
    ui.MinLayer = sheets.IsOpen() ? SheetSlot::Layer : 0;
    DrawToolbar();
    DrawSceneChrome();
    if (checking > 0) {
        const int slide = SendSheet::SlideMs;
        Chrome::DrawChecking(ui, layout.Scene, checking,
                             float(QDateTime::currentMSecsSinceEpoch() % slide) / float(slide));
    }
    DrawOutbox();
    DrawDiskPanel();
    if (sheets.IsOpen()) {
        DrawSheet();
    }
    if (dialogOver) {
        DrawDialogShadow();
    }
    if (tipShown) {
        QSizeF tipRoom = ClientSizeDip();
        // The README box is a control of its own over the frame and would hide a tip drawn below
        // the format bar: the bar's tips go above it.
        if (Ui::Ui::InRect(formatBarArea, ui.Mouse)) {
            tipRoom.setHeight(formatBarArea.bottom());
        }
        ui.DrawTip(tipRoom);
    }
    ui.EndFrame();
    overlay.End();
    renderer->Composite(defaultFramebufferObject(), overlay.Target(), overlay.LastChange());
}

std::vector<ToolbarButton> MainWindow::ToolbarButtons() {
    const bool holding = scene.Held().has_value();
    std::vector<ToolbarButton> buttons = {
        {Render::Icon::NewDisk, u"New Disk"_qs, [this] { NewDisk(); }},
        {Render::Icon::Receive, u"Receive"_qs, [this] { Receive(); }},
        {Render::Icon::Send, u"Send"_qs, [this] { SendHeldDisk(); }, holding, u"Send the disk you are holding"_qs},
        {Render::Icon::Contacts, u"Contacts"_qs, [this] { OpenContactsSheet(); }},
        {Render::Icon::Key, u"Your Key"_qs, [this] { OpenKeySheet(); }},
    };
    // The door's button is there only while disks wait at the door.
    if (const size_t waiting = library.Doorstep().size(); waiting > 0) {
        buttons.insert(buttons.begin() + 3,
                       {Render::Icon::Door, u"At the Door ("_qs + QString::number(waiting) + u")"_qs,
                        [this] { OpenDoorSheet(); }});
    }
    return buttons;
}

void MainWindow::DrawToolbar() {
    Chrome::DrawToolbar(ui, float(ClientSizeDip().width()), ToolbarButtons(), sheets.IsOpen());
}

void MainWindow::DrawSceneChrome() {
    const QString hint = Layout::Hint(scene.Held().has_value(), liftMoving);
    // The outbox, drawn next, keeps clear of the hint line.
    hintArea = Chrome::DrawSceneChrome(
        ui, CurrentLayout().Scene, scene.IsOpen(), !scene.Shown().empty(), hint, [this] { ToggleLid(); },
        [this] { NewDisk(); }, sheets.IsOpen());
}

void MainWindow::NoteDialogOver(bool blocked) {
    // A window manager frames a dialog and sets it apart as it does any window.
    dialogOver = blocked && !Native::ManagerStandIn::ManagerRuns() ? QApplication::activeModalWidget() : nullptr;
    Invalidate();
}

void MainWindow::DrawDialogShadow() {
    if (!dialogOver->isVisible()) {
        return;
    }
    const QRect shown = dialogOver->frameGeometry();
    const QRectF dialog(mapFromGlobal(shown.topLeft()), QSizeF(shown.size()));
    // Rings that widen and fade, a little below the dialog, as light from above would cast them; the
    // dialog covers their inner part.
    constexpr int Rings = 8;
    constexpr float Drop = 3;
    for (int ring = 1; ring <= Rings; ++ring) {
        overlay.FillRoundedRect(dialog.translated(0, Drop).adjusted(-ring, -ring, ring, ring), float(ring),
                                Render::Color{0, 0, 0, 0.035f});
    }
}

void MainWindow::DrawSheet() {
    if (sheets.Draw(ui, ClientSizeDip())) {
        // The card is resized to its content in the frame that follows at once.
        Invalidate();
    }
}

} // namespace Tessarine::Win::App
