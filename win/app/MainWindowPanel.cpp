// The disk panel at the window's right while a disk is in hand: its label, where it came from, how
// full it is, its buttons, the README box in its field and the list of attachments; also what the
// list and the More button do: open, save and remove an attachment, erase the disk, throw it away.
#include "win/app/MainWindow.h"

#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "win/app/ConfirmSheet.h"
#include "win/app/ShownName.h"
#include "win/render/Fonts.h"

#include <QCursor>
#include <QFile>
#include <QFontMetricsF>
#include <QLocale>

#include <algorithm>
#include <utility>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tessarine::Win::App {

namespace fs = std::filesystem;
namespace Icon = Render::Icon;
using Ui::Theme;

namespace {

// Panel layout, DIPs.
constexpr float Margin = 18;
constexpr float Top = 16;
constexpr float ThumbWidth = 84;
constexpr float ThumbHeight = 65;
constexpr float TextLeft = 96;
constexpr float ButtonHeight = 24;
constexpr float ButtonGap = 6;
constexpr float RowHeight = 28;
constexpr float ListPadding = 8;
constexpr float MinListHeight = 80;
constexpr float MaxListHeight = 220;
constexpr float MinReadmeHeight = 120;
// Where the panel is too short for the README box and the whole list, the two share what there
// is: the list keeps three rows (as many as there are, when fewer) and the box what remains, but
// never less than a few lines.
constexpr float SharedListRows = 3;
constexpr float SharedReadmeHeight = 56;
// Below the README box: the gap, the separator and the "Attached" heading above the list.
constexpr float ListHeading = 44;
constexpr float BottomMargin = 16;
// A list that scrolls keeps its rows clear of its scroll bar, which stands this far inside it.
constexpr float ListBarInset = 4;
// The label's front: below the back flap and the top-edge strip.
const QRectF LabelFront(0, 73, 320, 247);
// The selected attachment row: the accent blue, faint.
constexpr float SelectionTint = 0.18f;

// The user's own number formats; the C locale says nothing about them, so it reads as English.
QLocale UserLocale() {
    const QLocale locale;
    return locale.language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates) : locale;
}

// n / unit rounded half up to the given number of decimals, trailing zeros dropped ("0.#", "0.##").
QString Decimal(int64_t bytes, int64_t unit, int decimals) {
    int64_t scale = 1;
    for (int i = 0; i < decimals; ++i) {
        scale *= 10;
    }
    const int64_t scaled = (bytes * scale + unit / 2) / unit;
    QString text = QString::number(scaled / scale);
    int64_t fraction = scaled % scale;
    int digits = decimals;
    while (digits > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    if (digits > 0) {
        text += UserLocale().decimalPoint() + QString::number(fraction).rightJustified(digits, u'0');
    }
    return text;
}

// A new file in a folder nobody else can enter: created here and now (never one that was there,
// never through a link), readable and writable by the user alone, never executable.
void WriteNewPrivateFile(const fs::path& path, std::span<const uint8_t> bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PrivateFileMode);
    if (fd < 0) {
        throw IoError::FromErrno("write", path, errno);
    }
    size_t written = 0;
    int failure = ::fchmod(fd, PrivateFileMode) == 0 ? 0 : errno;
    while (failure == 0 && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno != EINTR) {
            failure = errno;
        } else if (n > 0) {
            written += size_t(n);
        }
    }
    if (::close(fd) != 0 && failure == 0) {
        failure = errno;
    }
    if (failure != 0) {
        ::unlink(path.c_str());
        throw IoError::FromErrno("write", path, failure);
    }
}

} // namespace

std::shared_ptr<Scene::Texture> MainWindow::LabelImage(const Disk& disk) {
    const std::string id = Library::IdHex(disk);
    const auto pixels = disk.Label().Pixels();
    auto fresh = Scene::Texture::FromRgb(pixels);
    const auto found = labelImages.find(id);
    if (found == labelImages.end()) {
        labelImages.emplace(id, fresh);
        return fresh;
    }
    if (found->second->Pixels() != fresh->Pixels()) {
        found->second->SetPixels(fresh->Pixels());
    }
    return found->second;
}

QString MainWindow::FormatSize(int64_t bytes) {
    constexpr int64_t Kilo = 1024;
    constexpr int64_t Mega = 1024 * 1024;
    if (bytes < Kilo) {
        return QString::number(bytes) + u" bytes"_qs;
    }
    if (bytes < Mega) {
        return Decimal(bytes, Kilo, 1) + u" KB"_qs;
    }
    return Decimal(bytes, Mega, 2) + u" MB"_qs;
}

MainWindow::PanelText MainWindow::PanelLines(const Disk& disk) const {
    PanelText text;
    text.Origin = disk.Hops().empty()
                      ? u"Made by you"_qs
                      : u"From "_qs + ShownName(library.NameOf(disk.Hops().back().From(), true));
    const Volume& volume = disk.Volume();
    const size_t count = volume.Entries().size();
    text.Contents = (volume.Readme().empty() ? u"No README, "_qs : u"A README, "_qs) +
                    (count == 1 ? u"1 attachment"_qs : QString::number(count) + u" attachments"_qs) + u". "_qs +
                    UserLocale().toString(qlonglong(volume.Free())) + u" bytes free."_qs;
    text.Identity = u"Disk "_qs + QString::fromStdString(Library::DiskIdHex(disk).substr(0, 8));
    if (const size_t versions = library.VersionCount(disk); versions >= 2) {
        text.Identity += u", one of "_qs + QString::number(versions) + u" versions"_qs;
    }
    return text;
}

std::vector<MainWindow::PanelButton> MainWindow::PanelButtons() {
    return {
        {u"Attach…"_qs, [this] { Attach(); }},
        {u"Label"_qs, [this] { EditLabel(); }},
        {u"Send…"_qs, [this] { OpenSendSheet(); }},
        {u"History"_qs, [this] { ShowHistory(); }},
    };
}

void MainWindow::PlaceReadmeBox(const std::optional<QRectF>& dips) {
    if (!dips) {
        readmeBox->Place(0, 0, 1, 1, false);
        return;
    }
    const bool visible = !sheets.IsOpen();
    readmeBox->Place(int(dips->x()), int(dips->y()), int(dips->width()), int(dips->height()), visible);
    if (!visible) {
        // Under a sheet the box is hidden, so that no key or click can reach it, but its README
        // stays in sight under the sheet's veil, as a picture of the box as it stands.
        overlay.DrawPixels(readmeBox->Picture(), readmeBox->Widget()->geometry().topLeft());
    }
    // The keyboard was in the box when a sheet came over it: it goes back once the box shows.
    if (visible && std::exchange(readmeTakesKeysBack, false)) {
        readmeBox->Widget()->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::DrawDiskPanel() {
    attachmentListArea = QRectF();
    formatBarArea = QRectF();
    const DiskPtr disk = heldId ? library.Find(*heldId) : nullptr;
    if (!disk) {
        PlaceReadmeBox(std::nullopt);
        return;
    }
    const QRectF panel = CurrentLayout().Panel;
    overlay.FillRect(panel, theme.Panel());
    overlay.FillRect(QRectF(panel.x(), panel.y(), 1, panel.height()), theme.Line());
    ui.Block(panel);

    const float x = float(panel.x()) + Margin;
    const float inner = float(panel.width()) - 2 * Margin;
    const float y = float(panel.y()) + Top;
    const std::vector<PanelButton> buttons = PanelButtons();
    const Action& editLabel = buttons[1].Run;

    const QRectF thumb(x, y, ThumbWidth, ThumbHeight);
    overlay.DrawTexture(*LabelImage(*disk), thumb, LabelFront);
    overlay.DrawRoundedRect(thumb, 0, theme.Line(), 1);
    ui.Add(thumb, editLabel, {}, editLabel ? std::optional(u"Edit the label"_qs) : std::nullopt);

    const PanelText text = PanelLines(*disk);
    const float tx = x + TextLeft;
    const float tw = inner - TextLeft;
    overlay.DrawText(OneLine(text.Origin, overlay.TextFormat(15, 600), tw), QRectF(tx, y, tw, 22), 15, theme.Text(), 600);
    const float contentsHeight = ui.TextHeight(text.Contents, 13, tw, 400);
    overlay.DrawText(text.Contents, QRectF(tx, y + 24, tw, contentsHeight + 2), 13, theme.Secondary(), 400);
    overlay.DrawText(text.Identity, QRectF(tx, y + 26 + contentsHeight, tw, 18), 11, theme.Secondary(), 400);

    const float buttonsY = y + std::max(ThumbHeight, 44 + contentsHeight) + 12;
    float bx = x;
    for (const PanelButton& button : buttons) {
        bx += ui.ButtonAt(bx, buttonsY, button.Label, button.Run, Ui::ButtonStyle::Plain, bool(button.Run), 12,
                          std::nullopt, ButtonHeight) +
              ButtonGap;
    }
    const QRectF more(bx, buttonsY, 30, ButtonHeight);
    ui.IconButton(more, Icon::More, [this, more] { ShowDiskMoreMenu(more); }, u"More"_qs, 13);

    ui.Separator(x, buttonsY + 34, inner);
    float boxTop = DrawFormatBar(x, buttonsY + 44) + 6;
    if (readmeFailure && readmeChanged && readmeDiskId == heldId) {
        // The README in the box is not the one on the disk, and the user must know why.
        const QString unsaved = u"Not saved: "_qs + *readmeFailure;
        const float unsavedHeight = ui.TextHeight(unsaved, 12, inner, 400);
        overlay.DrawText(unsaved, QRectF(x, boxTop, inner, unsavedHeight + 2), 12, theme.Danger(), 400);
        boxTop += unsavedHeight + 6;
    }
    const size_t count = disk->Volume().Entries().size();
    const float room = float(panel.bottom()) - BottomMargin - boxTop;
    float listHeight = 0;
    float boxHeight = std::max(MinReadmeHeight, room);
    if (count > 0) {
        const float rows = float(count) * RowHeight + ListPadding;
        const float wanted = std::clamp(rows, MinListHeight, MaxListHeight);
        const float least = std::min(rows, SharedListRows * RowHeight + ListPadding);
        listHeight = std::clamp(room - ListHeading - MinReadmeHeight, least, wanted);
        boxHeight = std::max(SharedReadmeHeight, room - ListHeading - listHeight);
        // Where even that does not fit (a window below the smallest the program allows), the
        // list still ends inside the panel, however little of it shows.
        listHeight = std::clamp(room - ListHeading - boxHeight, 0.0f, listHeight);
    }
    const QRectF box(x, boxTop, inner, boxHeight);
    overlay.FillRoundedRect(box, 6, theme.Field());
    overlay.DrawOutline(box, 6, theme.Edge());
    PlaceReadmeBox(box.adjusted(4, 4, -4, -4));

    if (count > 0) {
        DrawAttachments(*disk, x, boxTop + boxHeight + 12, inner, listHeight);
    }
}

void MainWindow::DrawAttachments(const Disk& disk, float x, float y, float width, float height) {
    ui.Separator(x, y, width);
    overlay.DrawText(u"Attached"_qs, QRectF(x, y + 10, width, 20), 14, theme.Text(), 600);
    const QRectF list(x, y + 34, width, height);
    overlay.FillRoundedRect(list, 6, theme.Field());
    overlay.DrawOutline(list, 6, theme.Edge());

    const auto& entries = disk.Volume().Entries();
    // The rows and the padding above and below them, and no more: the last row comes to rest just
    // above the list's bottom edge.
    attachmentScroll->SetMaxOffset(float(entries.size()) * RowHeight + ListPadding - height);
    const float scrolled = attachmentScroll->Offset();
    const bool scrolls = attachmentScroll->MaxOffset() > 0;
    const QRectF bar(list.right() - ListBarInset - Ui::Ui::ScrollBarWidth, list.y() + ListBarInset,
                     Ui::Ui::ScrollBarWidth, list.height() - 2 * ListBarInset);

    const std::string fileId = Library::IdHex(disk);
    const float rx = x + 4;
    const float rw = float(scrolls ? bar.left() - ListBarInset : list.right() - 4) - rx;
    const QFontMetricsF nameMetrics(overlay.TextFormat(13, 400));
    overlay.PushClip(list);
    for (size_t i = 0; i < entries.size(); ++i) {
        const float top = float(list.y()) + 4 + float(i) * RowHeight - scrolled;
        if (top + RowHeight < list.y() || top > list.bottom()) {
            continue;
        }
        const int row = int(i);
        // On the selection's tint the secondary grey no longer reads: the row's details take the
        // body text colour there.
        Render::Color detail = theme.Secondary();
        if (row == selectedAttachment) {
            overlay.FillRoundedRect(QRectF(rx, top, rw, RowHeight), 4,
                                    Theme::Hex(Theme::AccentBlue, SelectionTint));
            detail = theme.Text();
        }
        overlay.DrawIcon(Icon::Attachment, QRectF(rx + 4, top, 20, RowHeight), 13, detail);
        const QString name = QString::fromStdString(entries[i].Name());
        // A long name ends in an ellipsis rather than spilling onto a second line.
        overlay.DrawText(nameMetrics.elidedText(name, Qt::ElideMiddle, rw - 120), QRectF(rx + 28, top, rw - 120, RowHeight),
                         13, theme.Text(), 400, Render::TextAlign::Leading, Render::ParagraphAlign::Center);
        overlay.DrawText(FormatSize(entries[i].Size()), QRectF(rx + rw - 90, top, 84, RowHeight), 12, detail, 400,
                         Render::TextAlign::Trailing, Render::ParagraphAlign::Center);
        const float visibleTop = std::max(top, float(list.y()));
        const float visibleBottom = std::min(top + RowHeight, float(list.bottom()));
        ui.Add(QRectF(rx, visibleTop, rw, visibleBottom - visibleTop), [this, row] { SelectAttachment(row); },
               [this, row, fileId, name = entries[i].Name()] {
                   SelectAttachment(row);
                   ShowAttachmentMenu(fileId, name);
               });
    }
    overlay.PopClip();
    ui.ScrollBar(bar, float(list.height()), attachmentScroll);
    attachmentListArea = list;
}

void MainWindow::SelectAttachment(int row) {
    selectedAttachment = row;
    Invalidate();
}

void MainWindow::OpenHoveredAttachment(QPointF dips) {
    if (!heldId || !Ui::Ui::InRect(attachmentListArea, dips)) {
        return;
    }
    const DiskPtr disk = library.Find(*heldId);
    if (!disk || selectedAttachment < 0 || size_t(selectedAttachment) >= disk->Volume().Entries().size()) {
        return;
    }
    const std::string fileId = *heldId;
    const std::string name = disk->Volume().Entries()[size_t(selectedAttachment)].Name();
    Guard([&] { OpenAttachment(fileId, name); });
}

void MainWindow::ShowAttachmentMenu(const std::string& fileId, const std::string& name) {
    const QPointF pixels = QPointF(mapFromGlobal(QCursor::pos())) * devicePixelRatioF();
    ShowMenu(pixels, {
                         {u"Open"_qs, [this, fileId, name] { OpenAttachment(fileId, name); }},
                         {u"Save As…"_qs, [this, fileId, name] { SaveAttachmentAs(fileId, name); }},
                         {u"-"_qs, {}},
                         {u"Remove from Disk"_qs, [this, fileId, name] { RemoveAttachment(fileId, name); }},
                     });
}

void MainWindow::OpenAttachment(const std::string& fileId, const std::string& name) {
    const DiskPtr disk = library.Find(fileId);
    const VolumeEntry* const entry = disk ? disk->Volume().Find(name) : nullptr;
    if (entry == nullptr) {
        return;
    }
    // The name becomes a path: it must be one plain name, whatever file the disk came from.
    Volume::ValidateName(name);
    const fs::path path = CreatePrivateTemporaryFolder() / fs::path(name);
    WriteNewPrivateFile(path, entry->Data());
    GetShell().ShellExecuteW(this, QFile::decodeName(path.c_str()));
}

void MainWindow::SaveAttachmentAs(const std::string& fileId, const std::string& name) {
    const DiskPtr disk = library.Find(fileId);
    const VolumeEntry* const entry = disk ? disk->Volume().Find(name) : nullptr;
    if (entry == nullptr) {
        return;
    }
    const std::optional<fs::path> path = GetShell().SaveFile(this, QString::fromStdString(name));
    if (!path) {
        return;
    }
    SaveChosenFile(*path, entry->Data());
}

void MainWindow::RemoveAttachment(const std::string& fileId, const std::string& name) {
    library.Edit(fileId, [&](Disk& disk) { disk.Volume().Remove(name); });
    if (heldId == fileId) {
        selectedAttachment = -1;
    }
}

void MainWindow::ShowDiskMoreMenu(QRectF button) {
    if (!heldId) {
        return;
    }
    const std::string fileId = *heldId;
    ShowMenu(QPointF(button.x(), button.bottom()) * devicePixelRatioF(),
             {
                 {u"Erase Contents…"_qs, [this, fileId] { ConfirmErase(fileId); }},
                 {u"Throw Away…"_qs, [this, fileId] { ConfirmThrowAway(fileId); }},
             });
}

void MainWindow::ConfirmErase(const std::string& fileId) {
    OpenSheet(std::make_shared<ConfirmSheet>(*this, u"Erase the README and every attachment?"_qs,
                                             u"The label and the disk's history stay."_qs, u"Erase"_qs,
                                             [this, fileId] {
                                                 // The erase takes an unsaved README edit with it.
                                                 if (readmeDiskId == fileId) {
                                                     readmeChanged = false;
                                                     readmeFailure.reset();
                                                 }
                                                 library.Edit(fileId, [](Disk& disk) { disk.Volume().Clear(); });
                                                 if (heldId == fileId) {
                                                     selectedAttachment = -1;
                                                     LoadReadme();
                                                 }
                                             }));
}

void MainWindow::ConfirmThrowAway(const std::string& fileId) {
    OpenSheet(std::make_shared<ConfirmSheet>(*this, u"Throw this disk away?"_qs, u"It is gone for good."_qs,
                                             u"Throw Away"_qs, [this, fileId] {
                                                 // The README goes with its disk, edits and all.
                                                 const bool wasChanged = readmeChanged;
                                                 if (readmeDiskId == fileId) {
                                                     readmeChanged = false;
                                                 }
                                                 try {
                                                     library.ThrowAway(fileId);
                                                 } catch (...) {
                                                     readmeChanged = wasChanged;
                                                     throw;
                                                 }
                                             }));
}

} // namespace Tessarine::Win::App
