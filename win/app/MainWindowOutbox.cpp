// The outbox column: one card for each sent disk waiting to be handed over, with its picture, its
// recipient and the ways to hand it over (save it to a file, copy it as text) or take it back.
#include "win/app/MainWindow.h"

#include "app/library/Files.h"
#include "core/Wrappers.h"
#include "win/app/ConfirmSheet.h"
#include "win/app/ShownName.h"
#include "win/native/Clipboard.h"
#include "win/native/Win32.h"
#include "win/render/Fonts.h"
#include "win/scene/Texture.h"

#include <QFontMetricsF>

#include <algorithm>

namespace Tessarine::Win::App {

namespace {

// The front of a 320 × 320 label: above it lie the back flap and the top-edge strip.
const QRectF LabelFront(0, 73, 320, 247);

constexpr float ColumnWidth = 124;
constexpr float CardPitch = 136;

} // namespace

void MainWindow::DrawOutbox() {
    outboxCards.clear();
    const std::vector<OutgoingDisk>& outgoing = library.Outgoing();
    if (outgoing.empty()) {
        return;
    }
    Render::Overlay& painter = ui.GetOverlay();
    const QRectF scene = CurrentLayout().Scene;
    const double wanted = double(outgoing.size()) * CardPitch + 66;
    const QRectF column(scene.x() + scene.width() - 134, scene.y() + 44, ColumnWidth,
                        std::min(wanted, scene.height() - 60));
    painter.FillRoundedRect(column, 12, theme.Glass());
    ui.Block(column);
    painter.DrawText(u"Outbox"_qs, QRectF(column.x(), column.y() + 8, ColumnWidth, 20), 14, theme.Text(), 600,
                     Render::TextAlign::Center);
    painter.DrawText(u"Drag a disk into an email or a chat."_qs, QRectF(column.x() + 8, column.y() + 28, 108, 32), 11,
                     theme.Secondary(), 400, Render::TextAlign::Center);
    // Only whole cards are shown: the ones that do not fit wait until the ones above them are gone.
    double top = column.y() + 64;
    for (const OutgoingDisk& disk : outgoing) {
        if (top + 128 > column.y() + column.height()) {
            break;
        }
        DrawOutgoingCard(disk, float(column.x()), float(top));
        top += CardPitch;
    }
}

void MainWindow::DrawOutgoingCard(const OutgoingDisk& outgoing, float columnX, float top) {
    Render::Overlay& painter = ui.GetOverlay();
    painter.FillRoundedRect(QRectF(columnX + 10, top, 104, 126), 10,
                            Ui::Theme::Hex(theme.Dark ? 0x2A2A2D : 0xFBFAF8, 0.9f));

    const OutboxCard card{outgoing.Id, QRectF(columnX + 24, top + 6, 76, 76), QRectF(columnX + 36, top + 102, 24, 22),
                          QRectF(columnX + 64, top + 102, 24, 22)};
    if (const auto picture = OutgoingImage(outgoing)) {
        painter.DrawTexture(*picture, card.Picture);
    } else if (outgoing.Kept != nullptr) {
        painter.DrawTexture(*LabelImage(*outgoing.Kept), card.Picture, LabelFront);
    }
    const QString name = ShownName(library.NameOf(outgoing.To, true));
    const std::string id = outgoing.Id;
    ui.Add(card.Picture, {}, {}, u"Drag this into an email or a chat to send it to "_qs + name,
           [this, id](QPointF) { WithOutgoing(id, [this](const OutgoingDisk& disk) { DragOutgoing(disk); }); });
    // One line: a long name (a stranger's key) is cut short; the picture's tip gives it whole.
    const QFontMetricsF metrics(painter.TextFormat(12, 600), Render::Fonts::Device());
    painter.DrawText(metrics.elidedText(u"To "_qs + name, Qt::ElideRight, 96), QRectF(columnX + 14, top + 84, 96, 18),
                     12, theme.Text(), 600, Render::TextAlign::Center);

    const auto button = [&](const QRectF& rect, char32_t glyph, Ui::Ui::Callback click, const QString& tip) {
        if (ui.IsHovered(rect)) {
            painter.FillRoundedRect(rect, 11, theme.Button());
        }
        painter.DrawIcon(glyph, rect, 12, theme.Text());
        ui.Add(rect, std::move(click), {}, tip);
    };
    button(card.Save, Render::Icon::Save,
           [this, id] { WithOutgoing(id, [this](const OutgoingDisk& disk) { SaveOutgoingAs(disk); }); },
           u"Save the file"_qs);
    const QRectF more = card.More;
    button(more, Render::Icon::More,
           [this, id, more] {
               WithOutgoing(id, [this, more](const OutgoingDisk& disk) { ShowOutgoingMenu(disk, more); });
           },
           u"More"_qs);
    outboxCards.push_back(card);
}

std::shared_ptr<Scene::Texture> MainWindow::OutgoingImage(const OutgoingDisk& outgoing) {
    if (const auto cached = outgoingImages.find(outgoing.Id); cached != outgoingImages.end()) {
        return cached->second;
    }
    if (outgoing.Picture == nullptr) {
        return nullptr;
    }
    auto texture = Scene::Texture::Load(*outgoing.Picture);
    if (texture) {
        outgoingImages.emplace(outgoing.Id, texture);
    }
    return texture;
}

void MainWindow::WithOutgoing(const std::string& id, const std::function<void(const OutgoingDisk&)>& action) {
    const auto& outgoing = library.Outgoing();
    const auto found =
        std::find_if(outgoing.begin(), outgoing.end(), [&](const OutgoingDisk& disk) { return disk.Id == id; });
    if (found == outgoing.end()) {
        return;
    }
    // A copy: the action may change the list it came from.
    const OutgoingDisk disk = *found;
    action(disk);
}

void MainWindow::SaveOutgoingAs(const OutgoingDisk& outgoing) {
    const auto path = shell->SaveFile(this, QString::fromStdString(library.SendFileName(outgoing)));
    if (!path || outgoing.File == nullptr) {
        return;
    }
    // A failed write throws before the disk is forgotten, so it stays in the outbox.
    WriteChosenFile(*path, *outgoing.File);
    library.ForgetOutgoing(outgoing.Id);
    Invalidate();
}

void MainWindow::CopyOutgoingAsText(const OutgoingDisk& outgoing) {
    if (outgoing.File == nullptr) {
        return;
    }
    const QString text = QString::fromStdString(Wrappers::Armor(*outgoing.File));
    // Looked at before the disk is forgotten, or a failed copy loses it.
    if (!Native::Win32::SetClipboardText(text)) {
        throw AppError("The disk could not be put on the clipboard.");
    }
    copiedDiskText = text;
    library.ForgetOutgoing(outgoing.Id);
    Invalidate();
}

void MainWindow::ShowOutgoingMenu(const OutgoingDisk& outgoing, const QRectF& button) {
    const std::string id = outgoing.Id;
    const float scale = float(devicePixelRatioF());
    const QPointF corner(button.x() * scale, (button.y() + button.height()) * scale);
    ShowMenu(corner, {
                         {u"Save File…"_qs, [this, outgoing] { SaveOutgoingAs(outgoing); }},
                         {u"Copy as Text"_qs, [this, outgoing] { CopyOutgoingAsText(outgoing); }},
                         {u"-"_qs, {}},
                         {u"Take It Back"_qs, [this, id] { library.TakeBack(id); }},
                     });
}

bool MainWindow::CopiedDiskOnlyOnClipboard() const {
    return !copiedDiskText.isEmpty() && Native::Clipboard::LostOnQuit() &&
           Native::Win32::GetClipboardText() == copiedDiskText;
}

void MainWindow::ConfirmQuitWithCopiedDisk() {
    OpenSheet(std::make_shared<ConfirmSheet>(
        *this, u"The disk you copied as text is only on the clipboard. Quit anyway?"_qs,
        u"Paste it into an email or a chat first: once Tessarine has closed, it is gone."_qs, u"Quit"_qs, [this] {
            quitAnyway = true;
            close();
        }));
}

} // namespace Tessarine::Win::App
