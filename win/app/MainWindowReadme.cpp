// The README of the disk in hand, edited in place: loading it into the box, saving it back 700 ms
// after the last change and before the window turns to anything else, the format bar above the
// box, and the sheets that open and make links. An edit that cannot be saved stays in the box,
// marked, and the window asks before it would replace or close it.
#include "win/app/MainWindow.h"

#include "core/Rtf.h"
#include "win/app/Errors.h"
#include "win/app/LinkSheet.h"
#include "win/app/MakeLinkSheet.h"
#include "win/app/Readme.h"
#include "win/app/UnsavedReadmeSheet.h"
#include "win/native/TextField.h"
#include "win/render/Fonts.h"
#include "win/render/Tone.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <future>
#include <malloc.h>

namespace Tessarine::Win::App {

namespace Icon = Render::Icon;
using Ui::Theme;

namespace {

// Format bar layout, DIPs.
constexpr float BarButton = 26;
constexpr float BarStep = 28;
constexpr float SizeLeft = 112;
constexpr float SizeWidth = 30;
constexpr float InksLeft = 150;
constexpr float InkStep = 24;
constexpr float InkDiameter = 18;
constexpr float InkTop = 4;
constexpr float GroupGap = 8;
constexpr float GlyphSize = 13;

// Writing a README stops once it passes what the volume can hold at all: no disk takes more, and
// short of that the user is told its size to the byte.
constexpr size_t ReadmeWriteLimit = size_t(Volume::Capacity);

struct StyleButton {
    char32_t Glyph;
    const char16_t* Tip;
    uint32_t Bit;
};
const StyleButton StyleButtons[] = {
    {Icon::Bold, u"Bold", Native::Cfe::Bold},
    {Icon::Italic, u"Italic", Native::Cfe::Italic},
    {Icon::Underline, u"Underline", Native::Cfe::Underline},
    {Icon::StrikeThrough, u"Strike through", Native::Cfe::StrikeOut},
};

struct AlignButton {
    char32_t Glyph;
    const char16_t* Tip;
    RtfAlignment Alignment;
};
const AlignButton AlignButtons[] = {
    {Icon::AlignLeft, u"Align left", RtfAlignment::Left},
    {Icon::AlignCenter, u"Centre", RtfAlignment::Center},
    {Icon::AlignRight, u"Align right", RtfAlignment::Right},
};

// Reading or writing a long README leaves this thread's heap with much freed memory under what it
// hands to the window. Given back here, it is not given back by the window's thread the first time
// that thread frees something of this heap, which would hold the window for tens of milliseconds.
void GiveBackFreedMemory() { ::malloc_trim(0); }

} // namespace

void MainWindow::LoadReadme() {
    const DiskPtr disk = heldId ? library.Find(*heldId) : nullptr;
    if (!disk) {
        return;
    }
    StopReadingReadme();
    readmeDiskId = heldId;
    readmeChanged = false;
    readmeFailure.reset();
    readmeTimer.Stop();
    if (disk->Volume().Readme().size() <= ReadmeReadAtOnce) {
        readme->Load(disk->Volume().Readme());
        readmeArrived = std::make_shared<const Readme::Arrived>(
            Readme::Arrived{disk, disk->Volume().Readme(), readmeBox->TakeSnapshot()});
        return;
    }
    // Until the README comes the box shows its start, read from its first bytes, and takes no
    // edits, so that nothing done meanwhile could be saved over it.
    readme->Load(disk->Volume().Readme().first(ReadmePreviewBytes));
    readmeBox->SetReadOnly(true);
    readmeLoading = true;
    const uint64_t load = readmeLoads;
    checks.Start([this, disk, load](std::stop_token stop) {
        auto contents = Readme::Prepare(disk->Volume().Readme());
        auto arrived = std::make_shared<const Readme::Arrived>(
            Readme::Arrived{disk, disk->Volume().Readme(), Native::RichBox::SnapshotOf(*contents)});
        GiveBackFreedMemory();
        if (stop.stop_requested()) {
            return;
        }
        Post([this, load, contents = std::move(contents), arrived = std::move(arrived)]() mutable {
            if (load != readmeLoads) {
                return;
            }
            readme->Show(std::move(contents));
            readmeArrived = std::move(arrived);
            readmeBox->SetReadOnly(false);
            readmeLoading = false;
            Invalidate();
        });
    });
}

void MainWindow::StopReadingReadme() {
    ++readmeLoads;
    readmeLoading = false;
    readmeArrived.reset();
    readmeBox->SetReadOnly(false);
}

void MainWindow::ReadmeEdited() {
    if (readmeLoading) {
        return;
    }
    NoteDiskWork();
    readmeChanged = true;
    ++readmeEdits;
    readmeTimer.Start(std::chrono::milliseconds(ReadmeSaveDelayMs));
}

void MainWindow::OnReadmeChanged() { ReadmeEdited(); }

bool MainWindow::ReadmeSavedOnAThread() const {
    return readmeChanged && readmeDiskId && readmeBox->Length() > ReadmeSavedAtOnce;
}

std::optional<QString> MainWindow::SaveReadme() {
    readmeTimer.Stop();
    if (!readmeChanged || !readmeDiskId) {
        return std::nullopt;
    }
    return StoreReadme(*readmeDiskId, Readme::SaveOf(*readmeBox->TakeSnapshot(), ReadmeWriteLimit,
                                                     readmeArrived.get()));
}

std::optional<QString> MainWindow::ReadmeNotSaved(std::exception_ptr failure) {
    const std::optional<std::string> message = Errors::UserMessage(failure);
    if (!message) {
        std::rethrow_exception(failure);
    }
    readmeFailure = QString::fromStdString(*message);
    Invalidate();
    return readmeFailure;
}

std::optional<QString> MainWindow::StoreReadme(const std::string& diskId, const RtfWritten& written) {
    const DiskPtr disk = library.Find(diskId);
    const auto stored = disk ? disk->Volume().Readme() : std::span<const uint8_t>();
    if (!disk || written.LongerThan ||
        !std::equal(stored.begin(), stored.end(), written.Bytes.begin(), written.Bytes.end())) {
        try {
            library.Edit(diskId, [&](Disk& edited) {
                if (written.LongerThan) {
                    throw edited.Volume().ReadmeTooBig(*written.LongerThan, true);
                }
                edited.Volume().SetReadme(written.Bytes);
            });
        } catch (...) {
            // No retry of its own: the next commit point tries again, and until then the box
            // keeps the edit and says it is not saved.
            return ReadmeNotSaved(std::current_exception());
        }
    }
    readmeChanged = false;
    readmeFailure.reset();
    Invalidate();
    return std::nullopt;
}

bool MainWindow::CommitReadme(Action then) {
    if (readmeCommit || ReadmeSavedOnAThread()) {
        StartReadmeCommit().Then = std::move(then);
        return false;
    }
    const std::optional<QString> failure = SaveReadme();
    if (failure) {
        ShowAlert(*failure);
    }
    return !failure;
}

MainWindow::ReadmeCommit& MainWindow::StartReadmeCommit() {
    if (readmeCommit) {
        return *readmeCommit;
    }
    readmeTimer.Stop();
    ReadmeCommit& commit = readmeCommit.emplace();
    commit.Number = ++readmeCommits;
    commit.DiskId = *readmeDiskId;
    commit.Load = readmeLoads;
    commit.Edit = readmeEdits;
    auto written = std::make_shared<std::promise<RtfWritten>>();
    commit.Written = written->get_future().share();
    checks.Start([this, number = commit.Number, snapshot = readmeBox->TakeSnapshot(), arrived = readmeArrived,
                  written](std::stop_token stop) mutable {
        try {
            written->set_value(Readme::SaveOf(*snapshot, ReadmeWriteLimit, arrived.get()));
        } catch (...) {
            written->set_exception(std::current_exception());
        }
        snapshot.reset();
        arrived.reset();
        GiveBackFreedMemory();
        // Once the window has stopped its threads it is going: Run stores what was written.
        if (!stop.stop_requested()) {
            Post([this, number] { EndReadmeCommit(number); });
        }
    });
    return commit;
}

std::optional<QString> MainWindow::StoreCommitted(const ReadmeCommit& commit) {
    // The box was loaded anew, or its edit dropped or saved, while this was written.
    if (commit.Load != readmeLoads || !readmeChanged || readmeDiskId != commit.DiskId) {
        return std::nullopt;
    }
    RtfWritten written;
    try {
        written = commit.Written.get();
    } catch (...) {
        // Writing failed on its thread (memory ran out, say): told as a save that failed, the edit
        // staying in the box, rather than ending the program with it.
        return ReadmeNotSaved(std::current_exception());
    }
    const std::optional<QString> failure = StoreReadme(commit.DiskId, written);
    if (!failure && commit.Edit != readmeEdits) {
        // What was typed while it was written is still to be saved; the autosave that came meanwhile
        // left it to this commit.
        readmeChanged = true;
        readmeTimer.Start(std::chrono::milliseconds(ReadmeSaveDelayMs));
    }
    return failure;
}

void MainWindow::EndReadmeCommit(uint64_t number) {
    if (!readmeCommit || readmeCommit->Number != number) {
        return;
    }
    ReadmeCommit commit = std::move(*readmeCommit);
    readmeCommit.reset();
    const std::optional<QString> failure = StoreCommitted(commit);
    if (!failure && ReadmeSavedOnAThread()) {
        // Edited meanwhile: what waits goes on waiting, for that edit to be on disk too.
        ReadmeCommit& next = StartReadmeCommit();
        next.Hand = std::move(commit.Hand);
        next.Close = commit.Close;
        next.Then = std::move(commit.Then);
        return;
    }
    if (failure) {
        if (commit.Close) {
            AskAboutUnsavedReadme(*failure, [this] { close(); }, [this] { emit CloseAnswered(); });
        } else if (commit.Hand && *commit.Hand) {
            KeepEditedDiskWhileAsking(*failure, **commit.Hand);
        } else if (commit.Hand) {
            {
                const QScopedValueRollback<bool> restoring(restoringHand, true);
                scene.PutBack();
            }
            SetHeld(std::nullopt);
            AskAboutPutBackReadme();
        } else {
            ShowAlert(*failure);
        }
        return;
    }
    if (commit.Close) {
        close();
        return;
    }
    if (commit.Hand && *commit.Hand) {
        TakeIntoHand(**commit.Hand);
    } else if (commit.Hand) {
        scene.PutBack();
    }
    if (commit.Then) {
        commit.Then();
    }
}

void MainWindow::FinishReadmeCommit() {
    if (!readmeCommit) {
        return;
    }
    const ReadmeCommit commit = std::move(*readmeCommit);
    readmeCommit.reset();
    StoreCommitted(commit);
}

bool MainWindow::CommitReadmeInBackground() {
    // A commit point's save is on its way, and takes this edit with it or comes back for it.
    if (readmeCommit) {
        return true;
    }
    // A failure already told (a full disk, say) is not told again at every pause in the typing:
    // the panel's line goes on saying it until a save succeeds.
    const bool toldBefore = readmeFailure.has_value();
    if (ReadmeSavedOnAThread()) {
        // A long README is written on a thread of its own from a snapshot of the box, and stored
        // only if nothing was edited meanwhile: a later pause saves what came after.
        readmeTimer.Stop();
        const auto snapshot = readmeBox->TakeSnapshot();
        const std::string diskId = *readmeDiskId;
        const uint64_t load = readmeLoads;
        const uint64_t edit = readmeEdits;
        checks.Start([this, snapshot, arrived = readmeArrived, diskId, load, edit,
                      toldBefore](std::stop_token stop) {
            RtfWritten written = Readme::SaveOf(*snapshot, ReadmeWriteLimit, arrived.get());
            GiveBackFreedMemory();
            if (stop.stop_requested()) {
                return;
            }
            Post([this, diskId, load, edit, toldBefore, written = std::move(written)] {
                if (load != readmeLoads || edit != readmeEdits || !readmeChanged || readmeDiskId != diskId ||
                    readmeCommit) {
                    return;
                }
                const std::optional<QString> failure = StoreReadme(diskId, written);
                if (failure && !toldBefore) {
                    ShowBackgroundAlert(*failure);
                }
            });
        });
        return true;
    }
    const std::optional<QString> failure = SaveReadme();
    if (failure && !toldBefore) {
        ShowBackgroundAlert(*failure);
    }
    return !failure;
}

void MainWindow::AskAboutPutBackReadme() {
    if (!heldId && readmeChanged && readmeFailure && !sheets.IsOpen()) {
        AskAboutUnsavedReadme(*readmeFailure, [this] { readmeDiskId.reset(); });
    }
}

void MainWindow::RestoreArrivedReadme() {
    const DiskPtr disk = readmeDiskId && readmeArrived ? library.Find(*readmeDiskId) : nullptr;
    if (!disk) {
        return;
    }
    const std::span<const uint8_t> stored = disk->Volume().Readme();
    const std::span<const uint8_t> arrived = readmeArrived->Bytes;
    if (!std::equal(stored.begin(), stored.end(), arrived.begin(), arrived.end())) {
        Guard([&] { library.Edit(*readmeDiskId, [&](Disk& edited) { edited.Volume().SetReadme(arrived); }); });
    }
}

void MainWindow::AskAboutUnsavedReadme(const QString& failure, Action discard, Action answered) {
    const std::optional<std::string> diskId = readmeDiskId;
    Action keep;
    if (diskId && library.Find(*diskId)) {
        // Editing goes on where the README belongs: its disk comes back into the hand.
        keep = [this, diskId] {
            if (heldId != diskId && library.Find(*diskId)) {
                TakeIntoHand(*diskId);
            }
        };
    }
    const auto copyText = [this] {
        QString text = readmeBox->GetText();
        text.replace(u'\r', u'\n').replace(u'\v', u'\n');
        CopyText(text);
    };
    const auto dropEdit = [this, discard = std::move(discard)] {
        readmeChanged = false;
        readmeFailure.reset();
        readmeTimer.Stop();
        // Discarded changes leave the disk with the README it came with, also where a save of an
        // earlier state of this edit, an emptied box say, had already replaced it.
        RestoreArrivedReadme();
        if (discard) {
            discard();
        }
    };
    OpenSheet(std::make_shared<UnsavedReadmeSheet>(*this, failure, keep, copyText, dropEdit, std::move(answered)));
}

float MainWindow::DrawFormatBar(float x, float y) {
    for (size_t i = 0; i < std::size(StyleButtons); ++i) {
        const StyleButton& button = StyleButtons[i];
        const uint32_t bit = button.Bit;
        ui.IconButton(QRectF(x + float(i) * BarStep, y, BarButton, BarButton), button.Glyph,
                      [this, bit] {
                          readme->ToggleStyle(bit);
                          ReadmeEdited();
                          ReturnToReadme();
                      },
                      QString::fromUtf16(button.Tip), GlyphSize);
    }
    ui.IconButton(QRectF(x + SizeLeft, y, SizeWidth, BarButton), Icon::FontSize,
                  [this, x, y] { ShowSizeMenu(x + SizeLeft, y + BarButton); }, u"Size"_qs, GlyphSize);

    float slot = x + InksLeft;
    for (const Readme::Ink& ink : Readme::Inks) {
        const QRectF circle(slot, y + InkTop, InkDiameter, InkDiameter);
        // The ink as the box shows it in this theme.
        const Render::Color fill = ink.Colour ? Render::ReadableOn(Theme::Hex(*ink.Colour, 1), theme.Field()) : theme.Text();
        overlay.FillRoundedRect(circle, InkDiameter / 2, fill);
        overlay.DrawRoundedRect(circle, InkDiameter / 2, theme.Line(), 1);
        const std::optional<uint32_t> colour = ink.Colour;
        ui.Add(circle,
               [this, colour] {
                   readme->SetInk(colour);
                   ReadmeEdited();
                   ReturnToReadme();
               },
               {}, QString::fromUtf16(ink.Name) + u" ink"_qs);
        slot += InkStep;
    }

    float ax = slot + GroupGap;
    for (const AlignButton& button : AlignButtons) {
        const RtfAlignment alignment = button.Alignment;
        ui.IconButton(QRectF(ax, y, BarButton, BarButton), button.Glyph,
                      [this, alignment] {
                          readme->SetAlign(alignment);
                          ReadmeEdited();
                          ReturnToReadme();
                      },
                      QString::fromUtf16(button.Tip), GlyphSize);
        ax += BarStep;
    }
    const QRectF link(ax - BarStep + BarButton + GroupGap, y, BarButton, BarButton);
    ui.IconButton(link, Icon::Link, [this] { OpenMakeLinkSheet(); }, u"Make the selection a link"_qs, GlyphSize);
    formatBarArea = QRectF(x, y, link.right() - x, BarButton);
    return y + BarButton;
}

void MainWindow::ShowSizeMenu(float x, float y) {
    std::vector<MenuEntry> items;
    for (const Readme::Size& size : Readme::Sizes) {
        const int halfPoints = size.HalfPoints;
        items.push_back({QString::fromUtf16(size.Name), [this, halfPoints] {
                             readme->SetSize(halfPoints);
                             ReadmeEdited();
                         }});
    }
    ShowMenu(QPointF(x, y) * devicePixelRatioF(), items);
    ReturnToReadme();
}

void MainWindow::ReturnToReadme() {
    if (!sheets.IsOpen() && readmeBox->Widget()->isVisible()) {
        readmeBox->Widget()->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::OnReadmeLinkClicked(int position) {
    const std::optional<QString> address = readme->LinkAt(position);
    if (!address || !Rtf::IsSafeLink(address->toStdU16String())) {
        return;
    }
    if (const auto& open = sheets.Current()) {
        CloseSheet(open.get());
    }
    OpenSheet(std::make_shared<LinkSheet>(*this, *address));
}

void MainWindow::OpenMakeLinkSheet() {
    if (readme->SelectionText().isEmpty()) {
        return;
    }
    auto sheet = std::make_shared<MakeLinkSheet>(*this, *readme, [this] { ReadmeEdited(); });
    if (const auto& open = sheets.Current()) {
        CloseSheet(open.get());
    }
    OpenSheet(sheet);
    sheet->AddressField.Focus();
    // A button of the README's own bar: like the others, it leaves the keyboard in the box.
    readmeTakesKeysBack = true;
}

} // namespace Tessarine::Win::App
