/*
 * Makes a picture of each version the library holds of the arrived disk, and one of the arrived
 * copy, once at construction. It then draws those versions in a scrolling list above a question,
 * the arrived copy, and Refuse and Accept buttons. Accept stores the arrived copy through the
 * window's Guard. Both buttons close the sheet before they run the decided callback. After Dispose
 * drops the pictures, Enter and Cancel do nothing.
 */
#include "win/app/ForkSheet.h"

#include "win/app/HistorySheet.h"
#include "win/app/MainWindow.h"
#include "win/app/ShownName.h"
#include "win/render/Overlay.h"
#include "win/scene/Texture.h"
#include "win/ui/Theme.h"

#include <QRectF>

namespace Tessarine::Win::App {

namespace {

constexpr float LineSize = 14;
constexpr float LineGap = 10;
constexpr float QuestionGap = 4;
constexpr float ButtonsGap = 10;

} // namespace

ForkSheet::ForkSheet(MainWindow& window, ForkedDisk forked, Action decided)
    : Sheet(window), Forked(std::move(forked)), window(window), decided(std::move(decided)) {
    // Pictures are rendered here once, not each frame; one that cannot be made stays null, and its
    // row draws text only.
    for (const DiskPtr& held : window.GetLibrary().VersionsOf(*Forked.Arrived)) {
        Versions.push_back(Version{held, Portrait(*held)});
    }
    ArrivedPortrait = Portrait(*Forked.Arrived);
}

std::shared_ptr<Scene::Texture> ForkSheet::Portrait(const Disk& disk) {
    const Bytes png = window.RenderPortrait(disk);
    if (png == nullptr) {
        return nullptr;
    }
    return Scene::Texture::Load(*png);
}

float ForkSheet::Width() const { return SheetWidth; }

bool ForkSheet::Wheel(float dips) { return list.Wheel(dips); }

float ForkSheet::Line(Ui::Ui& ui, const QString& text, float x, float y, float width) {
    const float height = ui.TextHeight(text, LineSize, width, 400);
    ui.GetOverlay().DrawText(text, QRectF(x, y, width, height + 2), LineSize, ui.GetTheme().Text(), 400);
    // Returns the y for the next block: the wrapped text's height plus LineGap below it.
    return y + height + LineGap;
}

void ForkSheet::DrawVersion(Ui::Ui& ui, const Disk& disk, const Scene::Texture* portrait, float x, float y,
                            float width) {
    Render::Overlay& overlay = ui.GetOverlay();
    if (portrait != nullptr) {
        overlay.DrawTexture(*portrait, QRectF(x, y, PortraitSide, PortraitSide));
    }
    // The words start 76 DIPs in, past the 64-DIP picture and a 12-DIP gap, and are cut to one
    // line in the width that is left.
    overlay.DrawText(OneLine(VersionText(disk), overlay.TextFormat(13, 400), width - 76),
                     QRectF(x + 76, y + 21, width - 76, 22), 13, ui.GetTheme().Text(), 400);
}

QString ForkSheet::VersionText(const Disk& disk) const {
    if (disk.Hops().empty()) {
        return QStringLiteral("Made by you");
    }
    // Only the last hop counts: the row names whoever sent this copy most recently, and when.
    const Hop& last = disk.Hops().back();
    return QStringLiteral("From ") + ShownName(window.GetLibrary().NameOf(last.From())) +
           QStringLiteral(", ") + HistorySheet::DateText(last.Time());
}

float ForkSheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    const float top = y;
    y = Line(ui, QStringLiteral("You already have one or more different versions of this disk:"), x, y, width);
    const QString question = QStringLiteral("Accept this one or refuse it?");
    // Below the list: the question, the arrived copy and the buttons, which stay in view.
    const float below = QuestionGap + ui.TextHeight(question, LineSize, width, 400) + LineGap + RowAdvance +
                        ButtonsGap + ButtonHeight;
    // The list gets the view height less the opening line and the block below it, so the question,
    // the arrived row and the buttons always fit under it.
    y += list.Draw(
        ui, x, y, width, ViewHeight - (y - top) - below, Versions.size(), [](size_t) { return RowAdvance; },
        [&](size_t row, float rowTop) {
            DrawVersion(ui, *Versions[row].Disk, Versions[row].Portrait.get(), x, rowTop, width);
        });
    y = Line(ui, question, x, y + QuestionGap, width);
    DrawVersion(ui, *Forked.Arrived, ArrivedPortrait.get(), x, y, width);
    y += RowAdvance;
    const ButtonSpec buttons[] = {
        {QStringLiteral("Refuse"), [this] { Cancel(); }, Ui::ButtonStyle::Plain, true},
        {QStringLiteral("Accept"), [this] { Enter(); }, Ui::ButtonStyle::Prominent, true},
    };
    return ButtonRow(ui, x, y + ButtonsGap, width, buttons) - top;
}

void ForkSheet::Enter() {
    if (Disposed()) {
        return;
    }
    // Closed before storing, so the sheet is gone even when Store fails; decided runs only when
    // Guard returns true.
    Close();
    if (window.Guard([this] { window.GetLibrary().Store(Forked.Arrived); }) && decided) {
        decided();
    }
}

void ForkSheet::Cancel() {
    // Once disposed, the sheet has decided nothing and stays so: neither button closes it or runs
    // decided.
    if (Disposed()) {
        return;
    }
    Close();
    if (decided) {
        decided();
    }
}

void ForkSheet::Dispose() {
    Versions.clear();
    ArrivedPortrait.reset();
    Sheet::Dispose();
}

} // namespace Tessarine::Win::App
