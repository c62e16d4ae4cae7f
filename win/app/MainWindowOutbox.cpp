// The outbox column: one card for each sent disk waiting to be handed over, with its picture, its
// recipient and the ways to hand it over (save it to a file, copy it as text) or take it back. A
// disk copied as text stays, marked, until another program has taken the text.
#include "win/app/MainWindow.h"

#include "app/library/Files.h"
#include "core/Wrappers.h"
#include "win/app/ShownName.h"
#include "win/native/ClipboardOffer.h"
#include "win/scene/Texture.h"


#include <algorithm>
#include <utility>

namespace Tessarine::Win::App {

namespace {

// The front of a 320 × 320 label: above it lie the back flap and the top-edge strip.
const QRectF LabelFront(0, 73, 320, 247);

constexpr float ColumnWidth = 124;
constexpr float ColumnInset = 134;
// Below the scene's top, clear of the lid button.
constexpr float ColumnTop = 44;
// Above the scene's bottom, and above the hint line where the two would meet.
constexpr float ColumnBottomGap = 16;
constexpr float HintGap = 8;
// The title and the line under it; the cards start below.
constexpr float HeadingHeight = 64;
constexpr float CardPitch = 136;
constexpr float CardHeight = 126;
// However little room the window leaves, the cards keep a strip to scroll in.
constexpr float MinimumView = 40;
// One notch of the wheel (120) moves the cards by a third of a card.
constexpr float NotchDips = 48;
constexpr float BarInset = 3;
constexpr float EdgeOpacity = 0.6f;
constexpr float CopiedMark = 22;

} // namespace

void MainWindow::DrawOutbox() {
    outboxCards.clear();
    outboxArea = QRectF();
    outboxView = QRectF();
    const std::vector<OutgoingDisk>& outgoing = library.Outgoing();
    if (outgoing.empty()) {
        outboxSeen.clear();
        outboxScroll->SetMaxOffset(0);
        return;
    }
    Render::Overlay& painter = ui.GetOverlay();
    const QRectF scene = CurrentLayout().Scene;
    const double left = scene.x() + scene.width() - ColumnInset;
    const double top = scene.y() + ColumnTop;
    double bottom = scene.bottom() - ColumnBottomGap;
    // The hint line keeps its room under the case: the column stops above it where they would meet.
    if (!hintArea.isEmpty() && hintArea.right() > left && hintArea.left() < left + ColumnWidth) {
        bottom = std::min(bottom, hintArea.top() - HintGap);
    }
    // Every card and a margin under the last, as far down as the column may reach.
    const double content = double(outgoing.size()) * CardPitch + 2;
    const double height =
        std::max(double(HeadingHeight + MinimumView), std::min(HeadingHeight + content, bottom - top));
    const QRectF column(left, top, ColumnWidth, height);
    const QRectF view(left, top + HeadingHeight, ColumnWidth, height - HeadingHeight);
    outboxArea = column;
    outboxView = view;
    painter.FillRoundedRect(column, 12, theme.Glass());
    ui.Block(column);
    painter.DrawText(u"Outbox"_qs, QRectF(column.x(), column.y() + 8, ColumnWidth, 20), 14, theme.Text(), 600,
                     Render::TextAlign::Center);
    // Body text, not secondary: on glass over the case only that reads whatever lies behind.
    painter.DrawText(u"Drag a disk into an email or a chat."_qs, QRectF(column.x() + 8, column.y() + 28, 108, 32), 11,
                     theme.Text(), 400, Render::TextAlign::Center);

    // Cards scrolled to the end stay there while the column changes height, so the newest keeps
    // showing when the window is made smaller or a disk is taken into the hand.
    const bool atEnd = outboxScroll->Offset() >= outboxScroll->MaxOffset() - 0.5f;
    outboxScroll->SetMaxOffset(float(content - view.height()));
    if (atEnd) {
        outboxScroll->MoveTo(outboxScroll->MaxOffset());
    }
    // A disk that was not there in the last frame has just been sent: it comes into view whole.
    for (size_t i = outgoing.size(); i-- > 0;) {
        if (std::find(outboxSeen.begin(), outboxSeen.end(), outgoing[i].Id) == outboxSeen.end()) {
            const float cardTop = float(i) * CardPitch;
            outboxScroll->MoveTo(
                std::max(std::min(outboxScroll->Offset(), cardTop), cardTop + CardPitch + 2 - float(view.height())));
            break;
        }
    }
    const float scrolled = outboxScroll->Offset();
    outboxSeen.clear();
    for (const OutgoingDisk& disk : outgoing) {
        outboxSeen.push_back(disk.Id);
    }

    painter.PushClip(view);
    for (size_t i = 0; i < outgoing.size(); ++i) {
        const double cardTop = view.y() + double(i) * CardPitch - scrolled;
        if (cardTop + CardHeight <= view.top() || cardTop >= view.bottom()) {
            continue;
        }
        DrawOutgoingCard(outgoing[i], float(column.x()), float(cardTop), view);
    }
    painter.PopClip();
    // A line where cards run on out of sight, so a cut card does not read as part of the heading;
    // the theme's own line colour is too faint on glass.
    const Render::Color edge = Ui::Theme::WithAlpha(theme.Secondary(), EdgeOpacity);
    if (scrolled > 0) {
        painter.FillRect(QRectF(column.x() + 10, view.top(), ColumnWidth - 20, 1), edge);
    }
    if (scrolled < outboxScroll->MaxOffset()) {
        painter.FillRect(QRectF(column.x() + 10, view.bottom() - 1, ColumnWidth - 20, 1), edge);
    }
    // How much of the list shows and where: more cards wait above or below.
    ui.ScrollBar(QRectF(column.right() - BarInset - Ui::Ui::ScrollBarWidth, view.y() + BarInset,
                        Ui::Ui::ScrollBarWidth, view.height() - 2 * BarInset),
                 float(view.height()), outboxScroll);
}

bool MainWindow::WheelOutbox(int delta) { return outboxScroll->Wheel(float(delta) / 120 * NotchDips); }

void MainWindow::DrawOutgoingCard(const OutgoingDisk& outgoing, float columnX, float top, const QRectF& view) {
    Render::Overlay& painter = ui.GetOverlay();
    painter.FillRoundedRect(QRectF(columnX + 10, top, 104, CardHeight), 10,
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
    // A card cut off at the column's edge takes the pointer only where it shows.
    ui.Add(card.Picture.intersected(view), {}, {}, u"Drag this into an email or a chat to send it to "_qs + name,
           [this, id](QPointF) { WithOutgoing(id, [this](const OutgoingDisk& disk) { DragOutgoing(disk); }); });
    if (CopiedAsText(outgoing.Id)) {
        // Over the picture's corner, the accent's round mark of a copy on the clipboard.
        const QRectF mark(card.Picture.right() - CopiedMark + 4, card.Picture.top() - 2, CopiedMark, CopiedMark);
        painter.FillRoundedRect(mark, CopiedMark / 2, Ui::Theme::Accent());
        painter.DrawIcon(Render::Icon::Copy, mark, 12, Ui::Theme::Hex(0xFFFFFF, 1.0f));
        ui.Add(mark.intersected(view), {}, {},
               u"Copied as text. It leaves the outbox once another program has taken it."_qs);
    }
    // One line: a long name (a stranger's key) is cut short; the picture's tip gives it whole.
    painter.DrawText(OneLine(u"To "_qs + name, painter.TextFormat(12, 600), 96),
                     QRectF(columnX + 14, top + 84, 96, 18), 12, theme.Text(), 600,
                     Render::TextAlign::Center);

    const auto button = [&](const QRectF& rect, char32_t glyph, Ui::Ui::Callback click, const QString& tip) {
        if (ui.IsHovered(rect.intersected(view))) {
            painter.FillRoundedRect(rect, 11, theme.Button());
        }
        painter.DrawIcon(glyph, rect, 12, theme.Text());
        ui.Add(rect.intersected(view), std::move(click), {}, tip);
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
    SaveChosenFile(*path, *outgoing.File);
    library.ForgetOutgoing(outgoing);
    Invalidate();
}

void MainWindow::CopyOutgoingAsText(const OutgoingDisk& outgoing) {
    if (outgoing.File == nullptr) {
        return;
    }
    const QString text = QString::fromStdString(Wrappers::Armor(*outgoing.File));
    const uint64_t number = ++copyNumber;
    auto offer = std::make_unique<Native::ClipboardOffer>(text, [this, number](Native::ClipboardOffer::Event event) {
        Post([this, number, event] { OnCopiedText(number, event); });
    });
    if (!offer->Held()) {
        throw AppError("The disk could not be put on the clipboard.");
    }
    // The outbox holds the only copy of the disk until another program has taken the text: it
    // stays there, marked, until then.
    copied = CopiedText{std::move(offer), number, outgoing};
    Invalidate();
}

bool MainWindow::CopiedAsText(const std::string& id) const {
    if (!copied || !copied->Waiting || copied->Disk.Id != id) {
        return false;
    }
    // The same disk file: one sent again after being taken back waits under the same id.
    const auto& outgoing = library.Outgoing();
    return std::any_of(outgoing.begin(), outgoing.end(), [&](const OutgoingDisk& disk) {
        return disk.Id == id && disk.File != nullptr &&
               (disk.File == copied->Disk.File || *disk.File == *copied->Disk.File);
    });
}

void MainWindow::OnCopiedText(uint64_t number, Native::ClipboardOffer::Event event) {
    if (!copied || copied->Number != number) {
        return;
    }
    if (event == Native::ClipboardOffer::Event::Lost) {
        // Whether or not the text was taken, the clipboard has passed on; a disk not taken stays
        // in the outbox, unmarked.
        copied.reset();
    } else if (CopiedAsText(copied->Disk.Id)) {
        // Another program has the text: the disk leaves the outbox, as after a drag. Whether that
        // program kept it whole (a one-line field keeps only its start) nothing here can tell, so
        // the disk goes into the Trash, from where it can still be sent. The text stays on the
        // clipboard for the next paste.
        copied->Waiting = false;
        const OutgoingDisk taken = copied->Disk;
        Guard([&] { library.ForgetHandedOver(taken); });
    } else {
        copied->Waiting = false;
    }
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

} // namespace Tessarine::Win::App
