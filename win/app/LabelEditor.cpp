/*
 * Edits a disk's label as a layered Sticker: the preview takes pen strokes or picks up, drags,
 * sizes and turns layers, and the panel beside it picks ink, paper, words and pictures. The
 * sticker's Changes value is set against the one read at opening to tell whether there is unsaved
 * work, and against the one last rendered to decide whether the preview texture is redrawn; the
 * handlers call Touch after their edits. Pointer input reaches the sheet's own Down, Move and Up,
 * which ToLabel converts to label pixels, while the Turn slider has its own press object. Saving
 * first offers to write any typed words, then stores the flat pixels and the sidecar together and
 * closes.
 */
#include "win/app/LabelEditor.h"

#include "app/library/AppError.h"
#include "app/library/Files.h"
#include "app/library/IoError.h"
#include "app/library/Library.h"
#include "app/library/Stationery.h"
#include "win/app/Errors.h"
#include "win/app/MainWindow.h"
#include "win/native/Clipboard.h"
#include "win/native/Messages.h"
#include "win/native/Shell.h"
#include "win/native/TextField.h"
#include "win/render/Canvas.h"
#include "win/render/LabelArt.h"
#include "win/render/Overlay.h"
#include "win/scene/Texture.h"
#include "win/ui/Theme.h"

#include <QLineEdit>
#include <QLineF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Tessarine::Win::App {

namespace {

using Render::ParagraphAlign;
using Render::TextAlign;

// The panel starts this far from the sheet's left edge, past the preview.
constexpr float PanelLeft = 424;
// How far round the preview a press still reaches it, so that a stroke may start just outside.
constexpr float PressMargin = 12;
constexpr float ToolRowGap = 10;
constexpr float ToolHeight = 28;
// Pen and Move each take this width; their shared background is twice as wide.
constexpr float ModeWidth = 70;
// Ink swatches are 22 across and start every 32, which leaves 10 between them.
constexpr float SwatchStep = 32;
constexpr float SwatchSide = 22;
// What a shape needs against its background to be seen at all (WCAG's non-text contrast).
constexpr float SwatchContrast = 3;
// Paper swatches are 28 wide, so each step leaves 8 between them.
constexpr float PaperStep = 36;
// One word row: the field's height plus its gap.
constexpr float RowStep = 36;
// Between a word field and its Write button.
constexpr float WriteGap = 8;
constexpr float HandleSide = 10;
// The handles and the dashed box stand this many DIPs outside the layer's own box.
constexpr float BoxMargin = 3;
// Back flap and top-edge strip, in label rows: the preview's guide lines.
constexpr int GuideRows[] = {Render::LabelArt::TopEdgeTop, Render::LabelArt::FrontTop};

// Paper names are lowercased for the swatch's description.
QString ToLower(std::string_view name) { return QString::fromUtf8(name.data(), qsizetype(name.size())).toLower(); }

// A layer's X and Y are its centre, in label pixels.
QPointF Centre(const Sticker::Layer& layer) { return {layer.X, layer.Y}; }

} // namespace

// The Turn slider's press: Down does what Move does. It holds the sheet so that a press that
// outlives the sheet's frame still finds it, and does nothing once the sheet has gone.
class LabelEditor::SliderPress : public Ui::Ui::IPress {
public:
    // Shared ownership keeps the editor object alive as long as the press; Disposed decides
    // whether it still acts.
    explicit SliderPress(std::shared_ptr<LabelEditor> editor) : editor(std::move(editor)) {}
    void Down(QPointF point) override { Move(point); }
    void Move(QPointF point) override {
        if (!editor->Disposed()) {
            editor->SlideTo(point);
        }
    }
    void Up(QPointF) override {}

private:
    std::shared_ptr<LabelEditor> editor;
};

// The three word fields are added in the order front, back flap, top edge, which is the order
// RowField and RunWriter number them.
LabelEditor::LabelEditor(MainWindow& window, DiskPtr disk)
    : Sheet(window), Disk(std::move(disk)), FileId(Library::IdHex(*Disk)),
      FrontField(AddField(QStringLiteral("On the front"))), BackFlapField(AddField(QStringLiteral("On the back flap"))),
      TopEdgeField(AddField(QStringLiteral("Along the top edge"))), window(window) {
    // Only the first RgbBytes are used: a longer pixel buffer is cut to size, a shorter one is
    // refused with AppError before anything else is read.
    const auto pixels = Disk->Label().Pixels();
    if (pixels.size() < Render::LabelArt::RgbBytes) {
        throw AppError("The disk's label is damaged.");
    }
    // The sidecar is only an aid: whatever keeps it from being read, the label is edited flat.
    std::optional<std::vector<uint8_t>> sidecar;
    try {
        // Read with a size cap; an IoError or a filesystem error leaves sidecar empty, just as
        // having no sidecar does.
        sidecar = TryReadRegularFile(window.GetLibrary().LabelFile(FileId), MaxSidecarBytes, FileAccess::InHome);
    } catch (const IoError&) {
    } catch (const std::filesystem::filesystem_error&) {
    }
    const std::span<const uint8_t> label = pixels.first(Render::LabelArt::RgbBytes);
    if (sidecar) {
        // With the sidecar the sticker is built from the label and its layers; without it, from
        // the flat label alone.
        sticker = std::make_unique<Sticker>(label, std::span<const uint8_t>(*sidecar));
    } else {
        sticker = std::make_unique<Sticker>(label, std::nullopt);
    }
    // The baseline for HoldsUnsavedWork: only a value different from this one counts as a change.
    changesAtOpen = sticker->Changes;
    for (Native::TextField* field : {&FrontField, &BackFlapField, &TopEdgeField}) {
        // Every edit of a field redraws the sheet.
        QObject::connect(field, &Native::TextField::Changed, field, [&window] { window.Invalidate(); });
        // What the sidecar keeps of a block, so that every label made here comes back whole.
        if (auto* line = qobject_cast<QLineEdit*>(field->Widget())) {
            line->setMaxLength(Sticker::MaxWordsLength);
        }
    }
}

LabelEditor::~LabelEditor() = default;

float LabelEditor::Width() const { return SheetWidth; }

// True when the sticker's Changes has moved on since opening, or when any field holds text, even
// text not yet written onto the label.
bool LabelEditor::HoldsUnsavedWork() const {
    return sticker->Changes != changesAtOpen ||
           std::any_of(Fields().begin(), Fields().end(),
                       [](const auto& field) { return !field->GetText().isEmpty(); });
}

void LabelEditor::Redraw() { window.Invalidate(); }

// Null once Dispose has reset the sticker, so later callers see no selection.
Sticker::Layer* LabelEditor::SelectedLayer() const { return sticker ? sticker->Selected : nullptr; }

// Row 0 is the front, 1 the back flap, and every other number the top edge.
Native::TextField& LabelEditor::RowField(size_t row) const {
    switch (row) {
    case 0:
        return FrontField;
    case 1:
        return BackFlapField;
    default:
        return TopEdgeField;
    }
}


void LabelEditor::UpdatePreview() {
    // Renders only when Changes moved since the last render: a drag whose five moves each call
    // Touch costs one render at the next frame, not five.
    if (previewTexture != nullptr && renderedVersion == int64_t(sticker->Changes)) {
        return;
    }
    if (previewTexture != nullptr) {
        // Once a texture exists it is reused and given new pixels; the first call makes it.
        previewTexture->SetPixels(sticker->RenderPixels());
    } else {
        previewTexture = sticker->Render();
    }
    renderedVersion = int64_t(sticker->Changes);
    // Counts only real renders; frames that skipped rendering leave it unchanged.
    ++renderCount;
}

float LabelEditor::Draw(Ui::Ui& ui, float x, float y, float width) {
    // A frame may come after Dispose; with the sticker gone, it draws nothing and returns the
    // stored Height.
    if (Disposed()) {
        return Height;
    }
    // Kept for ToLabel and for the press handlers, which run between frames.
    previewRect = QRectF(x, y, PreviewSide, PreviewSide);
    UpdatePreview();
    DrawPreview(ui);
    // The preview and a margin round it take the pointer, so a stroke may start just outside.
    ui.AddPress(previewRect.adjusted(-PressMargin, -PressMargin, PressMargin, PressMargin),
                std::shared_ptr<Ui::Ui::IPress>(shared_from_this(), static_cast<Ui::Ui::IPress*>(this)));
    DrawTools(ui, x, y + PreviewSide + ToolRowGap);

    const float panelBottom = DrawPanel(ui, x + PanelLeft, y, width - PanelLeft);
    const ButtonSpec buttons[] = {
        {QStringLiteral("Cancel"), [this] { Close(); }, Ui::ButtonStyle::Plain, true},
        {QStringLiteral("Save"), [this] { SaveLabel(); }, Ui::ButtonStyle::Prominent, true},
    };
    // The buttons go below whichever ends lower, the panel or the tool row, plus 20.
    const float rowTop = std::max(panelBottom, y + PreviewSide + ToolRowGap + ToolHeight) + 20;
    return ButtonRow(ui, x, rowTop, width, buttons) - y;
}

void LabelEditor::DrawPreview(Ui::Ui& ui) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    // The incoming transform, which both the turn and the layer frame are composed onto and which
    // is put back at the end.
    const QTransform base = overlay.Transform();
    // A picked-up layer may reach past the label's edge, and its frame and handles with it: they
    // end where the label does, as the layer itself does once it is put down. A handle cut there
    // still answers a press near its corner, in the margin where presses reach the preview.
    overlay.PushClip(previewRect);
    const QPointF middle = previewRect.center();
    QTransform turn;
    if (sticker->ShowingBack) {
        // The back flap then sits at the bottom, upright, as it reads on the back of the disk.
        turn = QTransform::fromTranslate(-middle.x(), -middle.y()) * QTransform().rotate(180) *
               QTransform::fromTranslate(middle.x(), middle.y());
    }
    // QTransform applies the left factor first, so points are turned, then mapped by the base.
    overlay.SetTransform(turn * base);
    overlay.DrawTexture(*previewTexture, previewRect);
    Render::Color guide = theme.Secondary();
    guide.A = 0.7f;
    for (const int row : GuideRows) {
        // Guide rows are in label pixels and PixelDips makes them DIPs; drawn under the turn, they
        // flip with the texture on the back.
        const float gy = float(previewRect.y()) + float(row) * PixelDips;
        overlay.DrawLine(QPointF(previewRect.left(), gy), QPointF(previewRect.right(), gy), guide, 0.75f,
                         Render::Stroke::Dashed);
    }
    if (const Sticker::Layer* layer = SelectedLayer()) {
        const QSizeF size = layer->Size();
        // The layer's centre in DIPs in the unturned preview; the frame then rotates about it
        // before the turn applies.
        const QPointF centre(previewRect.x() + layer->X * PixelDips, previewRect.y() + layer->Y * PixelDips);
        const QTransform frame = QTransform().rotateRadians(layer->Rotation) *
                                 QTransform::fromTranslate(centre.x(), centre.y());
        overlay.SetTransform(frame * turn * base);
        // Half the layer's size in DIPs plus BoxMargin: a 40 by 20 pixel layer at 2 DIPs a pixel
        // gets a box reaching 43 and 23 from its centre.
        const float hw = float(size.width()) * PixelDips / 2 + BoxMargin;
        const float hh = float(size.height()) * PixelDips / 2 + BoxMargin;
        const Render::Color accent = Ui::Theme::Accent();
        const QPointF corners[] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
        // Four dashed sides, from corner i to corner i+1, wrapping from the last corner to the
        // first.
        for (size_t i = 0; i < 4; ++i) {
            overlay.DrawLine(corners[i], corners[(i + 1) % 4], accent, 1, Render::Stroke::Dashed);
        }
        for (const QPointF& corner : corners) {
            // Each handle is centred on its corner, so half of it lies outside the dashed box.
            const QRectF handle(corner.x() - HandleSide / 2, corner.y() - HandleSide / 2, HandleSide, HandleSide);
            overlay.FillRect(handle, Ui::Theme::Hex(0xFFFFFF, 1));
            overlay.DrawRoundedRect(handle, 0, accent, 1.5f);
        }
    }
    // The base transform is restored and the clip popped before the preview's outline, so the
    // outline is drawn unclipped and unturned.
    overlay.SetTransform(base);
    overlay.PopClip();
    overlay.DrawRoundedRect(previewRect, 0, theme.Line(), 1);
}

void LabelEditor::DrawTools(Ui::Ui& ui, float x, float y) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    // One background behind both modes; the current one is then filled over it.
    overlay.FillRoundedRect(QRectF(x, y, 2 * ModeWidth, ToolHeight), 6, theme.Button());
    const bool moving = sticker->Mode == StickerMode::Move;
    // The current mode is marked as a pressed-in prominent button is, in the accent: the card's
    // own colour there would read as a gap, not as the choice.
    overlay.FillRoundedRect(QRectF(x + (moving ? ModeWidth : 0), y, ModeWidth, ToolHeight), 6,
                            ui.ButtonFill(Ui::ButtonStyle::Prominent, false, true));
    const Render::Color chosen = ui.ButtonText(Ui::ButtonStyle::Prominent, true);
    const QRectF pen(x, y, ModeWidth, ToolHeight);
    const QRectF move(x + ModeWidth, y, ModeWidth, ToolHeight);
    overlay.DrawText(QStringLiteral("Pen"), pen, 13, moving ? theme.Text() : chosen, 400, TextAlign::Center,
                     ParagraphAlign::Center);
    overlay.DrawText(QStringLiteral("Move"), move, 13, moving ? chosen : theme.Text(), 400, TextAlign::Center,
                     ParagraphAlign::Center);
    // The same rects that hold the words take the clicks.
    ui.Add(pen, Live([this] { ChoosePen(); }), {}, QStringLiteral("Draw"));
    ui.Add(move, Live([this] { ChooseMove(); }), {}, QStringLiteral("Pick up a picture or words to drag, size or turn"));

    const QString turnText = sticker->ShowingBack ? QStringLiteral("Turn to the Front") : QStringLiteral("Turn to the Back");
    const float turnWidth = ui.TextWidth(turnText, 13, 400) + 22;
    // Right-aligned to the preview's right edge, as wide as its text plus 22.
    ui.Button(QRectF(x + PreviewSide - turnWidth, y, turnWidth, ToolHeight), turnText, Live([this] { TurnOver(); }),
              Ui::ButtonStyle::Plain);
}

float LabelEditor::DrawPanel(Ui::Ui& ui, float px, float y, float pw) {
    Render::Overlay& overlay = ui.GetOverlay();
    const Ui::Theme& theme = ui.GetTheme();
    const auto heading = [&](const QString& text, float top) {
        overlay.DrawText(text, QRectF(px, top, pw, 20), 14, theme.Text(), 600);
    };

    heading(QStringLiteral("Pen"), y);
    const float y1 = y + 26;
    float sx = px;
    for (const StationeryColour& ink : Stationery::Inks) {
        const QRectF disc(sx, y1, SwatchSide, SwatchSide);
        const Render::Color inkColour = Ui::Theme::Hex(ink.Colour, 1);
        overlay.FillRoundedRect(disc, SwatchSide / 2, inkColour);
        // An ink as dark as the card (black, and in the dark theme red and blue too) would leave
        // only a hole: a rim in the secondary colour shows where its swatch is.
        if (Render::ContrastRatio(inkColour, theme.Panel()) < SwatchContrast) {
            // Inset by half a DIP so the one-DIP rim lies inside the disc.
            overlay.DrawRoundedRect(disc.adjusted(0.5, 0.5, -0.5, -0.5), SwatchSide / 2 - 0.5f, theme.Secondary(), 1);
        }
        if (sticker->InkColour == ink.Colour) {
            // The ring around the current ink is 28 square, 3 wider than the 22 disc on each side.
            overlay.DrawRoundedRect(QRectF(sx - 3, y1 - 3, 28, 28), 14, Ui::Theme::Accent(), 2.5f);
        }
        const uint32_t colour = ink.Colour;
        ui.Add(disc, Live([this, colour] { ChooseInk(colour); }), {},
               QString::fromUtf8(ink.Name.data(), qsizetype(ink.Name.size())) + QStringLiteral(" pen"));
        sx += SwatchStep;
    }
    // Just past the last ink swatch, with that swatch's spare gap taken back, plus 4: with five
    // inks that is px + 160 - 10 + 4 = px + 154.
    const float thickLeft = px + SwatchStep * float(Stationery::Inks.size()) - (SwatchStep - SwatchSide) + 4;
    ui.Button(QRectF(thickLeft, y1 - 2, 64, 26), QStringLiteral("Thick"), Live([this] { ToggleThick(); }),
              sticker->Thick ? Ui::ButtonStyle::Prominent : Ui::ButtonStyle::Plain);

    const float y2 = y1 + 38;
    heading(QStringLiteral("Fresh label"), y2);
    const float y3 = y2 + 26;
    const Render::Color outline = Ui::Theme::Hex(theme.Dark ? 0x5C5C62 : 0xB0B0B5, 1);
    sx = px;
    for (const StationeryColour& paper : Stationery::Papers) {
        const QRectF swatch(sx, y3, 28, 20);
        overlay.FillRoundedRect(swatch, 3, Ui::Theme::Hex(paper.Colour, 1));
        overlay.DrawRoundedRect(swatch, 3, outline, 0.5f);
        const uint32_t colour = paper.Colour;
        ui.Add(swatch, Live([this, colour] { ChoosePaper(colour); }), {},
               QStringLiteral("Stick on fresh ") + ToLower(paper.Name) + QStringLiteral(" paper"));
        sx += PaperStep;
    }

    const float y4 = y3 + 34;
    heading(QStringLiteral("Write"), y4);
    float row = y4 + 26;
    // The button as wide as its word, as inline buttons are: in a narrow window every DIP it
    // leaves to the field lets the field's cue read whole.
    const QString write = QStringLiteral("Write");
    const float writeWidth = ui.TextWidth(write, 13, 400) + 22;
    for (size_t i = 0; i < 3; ++i) {
        // At least 1 wide, so a very narrow panel still gives the field a valid rect.
        RowField(i).Place(QRectF(px, row, std::max(1.0f, pw - writeWidth - WriteGap), FieldHeight), true);
        ui.Button(QRectF(px + pw - writeWidth, row, writeWidth, FieldHeight), write, Live([this, i] { WriteRow(i); }),
                  Ui::ButtonStyle::Plain);
        row += RowStep;
    }

    ui.ButtonAt(px, row, QStringLiteral("Add a Picture\u2026"), Live([this] { PickPicture(); }),
                Ui::ButtonStyle::Plain, true, 13, std::nullopt, 26);
    row += 34;
    overlay.DrawText(QStringLiteral("Or copy a picture and press Ctrl+V."), QRectF(px, row, pw, 18), 12,
                     theme.Secondary());
    row += 26;

    // The hint, the Turn slider and the Put Down and Peel Off buttons appear only while a layer is
    // picked up.
    if (SelectedLayer() != nullptr) {
        const QString hint = QStringLiteral("Drag it to move it, or a corner to size it.");
        const float h = ui.TextHeight(hint, 12, pw);
        overlay.DrawText(hint, QRectF(px, row, pw, h + 2), 12, theme.Secondary());
        row += h + 8;
        overlay.DrawText(QStringLiteral("Turn"), QRectF(px, row, 44, 24), 13, theme.Text(), 400, TextAlign::Leading,
                         ParagraphAlign::Center);
        TurnSlider(ui, QRectF(px + 48, row, pw - 48, 24));
        row += 34;
        // ButtonAt returns the button's width, so Peel It Off starts 8 past Put It Down.
        const float down = ui.ButtonAt(px, row, QStringLiteral("Put It Down"), Live([this] { PutDown(); }),
                                       Ui::ButtonStyle::Plain, true, 13, std::nullopt, 26);
        ui.ButtonAt(px + down + 8, row, QStringLiteral("Peel It Off"), Live([this] { PeelOff(); }),
                    Ui::ButtonStyle::Danger, true, 13, std::nullopt, 26);
        row += 34;
    } else {
        // Emptied so that SlideTo ignores any press once the slider is no longer drawn.
        sliderRect = QRectF();
    }

    if (Message) {
        // At least 20 tall, even for a short message.
        const float h = std::max(20.0f, ui.TextHeight(*Message, 12, pw) + 2);
        overlay.DrawText(*Message, QRectF(px, row, pw, h), 12, theme.Secondary());
        row += h + 4;
    }
    return row;
}

void LabelEditor::TurnSlider(Ui::Ui& ui, const QRectF& rect) {
    Render::Overlay& overlay = ui.GetOverlay();
    // Kept for SlideTo, which maps the pointer against this track.
    sliderRect = rect;
    const float mid = float(rect.y() + rect.height() / 2);
    overlay.FillRoundedRect(QRectF(rect.x(), mid - 2, rect.width(), 4), 2, ui.GetTheme().Edge());
    // The knob sits at the track fraction from SliderFraction, so a rotation of 0 puts it in the
    // middle.
    const float kx = float(rect.x() + rect.width() * SliderFraction(SelectedLayer()->Rotation));
    overlay.FillRoundedRect(QRectF(kx - 8, mid - 8, 16, 16), 8, Ui::Theme::Accent());
    // A new press each frame, holding the sheet so that a drag still reaches it across frames.
    ui.AddPress(rect, std::make_shared<SliderPress>(std::static_pointer_cast<LabelEditor>(shared_from_this())));
}

float LabelEditor::SliderFraction(float rotation) {
    // Maps radians to degrees shifted so that 0 rad is 180; the double fmod brings negative values
    // into 0 to 360: -π/2 gives 90, a fraction of 0.25, and so does 3π/2.
    const double degrees = 180.0 * double(rotation) / std::numbers::pi + 180.0;
    const double r = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
    return float(r / 360.0);
}

float LabelEditor::SliderAngle(float fraction) {
    // The inverse over the track: 0 gives -π, 0.5 gives 0, 1 gives π.
    return float((double(fraction) * 360.0 - 180.0) * std::numbers::pi / 180.0);
}

void LabelEditor::SlideTo(QPointF point) {
    Sticker::Layer* layer = SelectedLayer();
    // Nothing is picked up, or no slider was drawn this frame.
    if (layer == nullptr || sliderRect.width() <= 0) {
        return;
    }
    // A drag past either end of the track holds at -π or π.
    const float t = std::clamp(float((point.x() - sliderRect.x()) / sliderRect.width()), 0.0f, 1.0f);
    layer->Rotation = SliderAngle(t);
    sticker->Touch();
}


QPointF LabelEditor::ToLabel(QPointF point) const {
    // Fractions across the preview; a press in the PressMargin outside it gives values below 0 or
    // above 1, and so label points off the edge.
    double u = (point.x() - previewRect.x()) / previewRect.width();
    double v = (point.y() - previewRect.y()) / previewRect.height();
    if (sticker->ShowingBack) {
        // On the back the preview is turned 180 degrees, so both axes flip: a press at the
        // top-left of the turned preview maps to (Side, Side).
        u = 1 - u;
        v = 1 - v;
    }
    return {u * Render::LabelArt::Side, v * Render::LabelArt::Side};
}

std::array<QPointF, 4> LabelEditor::Corners(const Sticker::Layer& layer, float pixelDips) {
    const QSizeF size = layer.Size();
    // BoxMargin is in DIPs; divided by pixelDips it becomes label pixels, so these corners match
    // the drawn handles.
    const double hw = size.width() / 2 + BoxMargin / pixelDips;
    const double hh = size.height() / 2 + BoxMargin / pixelDips;
    // Rotate, then move to the centre, in the order DrawPreview uses, but in label pixels.
    const QTransform turn = QTransform().rotateRadians(layer.Rotation) * QTransform::fromTranslate(layer.X, layer.Y);
    return {turn.map(QPointF(-hw, -hh)), turn.map(QPointF(hw, -hh)), turn.map(QPointF(hw, hh)),
            turn.map(QPointF(-hw, hh))};
}

std::optional<size_t> LabelEditor::NearCorner(const Sticker::Layer& layer, QPointF labelPoint) {
    const auto corners = Corners(layer, PixelDips);
    std::optional<size_t> nearest;
    // Only a corner closer than HandleReach (DIPs, turned into label pixels) counts; of those the
    // nearest wins, and on a tie the lower index.
    double best = HandleReach / PixelDips;
    for (size_t i = 0; i < corners.size(); ++i) {
        const double distance = QLineF(corners[i], labelPoint).length();
        if (distance < best) {
            best = distance;
            nearest = i;
        }
    }
    return nearest;
}

void LabelEditor::Down(QPointF point) {
    if (Disposed()) {
        return;
    }
    // Kept in window points and converted again on each Move, so a drag is always measured from
    // where it began.
    downPoint = point;
    const QPointF q = ToLabel(point);
    if (sticker->Mode == StickerMode::Pen) {
        sticker->DrawTo(q);
        return;
    }
    // A press near a handle of the picked-up layer starts sizing it and keeps the selection.
    if (Sticker::Layer* layer = SelectedLayer(); layer != nullptr && NearCorner(*layer, q)) {
        resizing = true;
        resizeStartScale = layer->Scale;
        return;
    }
    // Otherwise the layer under the press, or none, is picked up, and a drag starts from its
    // centre.
    sticker->Selected = sticker->LayerAt(q);
    dragOrigin.reset();
    if (const Sticker::Layer* layer = SelectedLayer()) {
        dragOrigin = Centre(*layer);
    }
    sticker->Touch();
}

void LabelEditor::Move(QPointF point) {
    if (Disposed()) {
        return;
    }
    const QPointF q = ToLabel(point);
    if (sticker->Mode == StickerMode::Pen) {
        sticker->DrawTo(q);
        return;
    }
    Sticker::Layer* layer = SelectedLayer();
    if (layer == nullptr) {
        return;
    }
    const QPointF start = ToLabel(downPoint);
    // Sizing needs both the flag and the scale from the press that started it.
    if (resizing && resizeStartScale) {
        const QPointF centre = Centre(*layer);
        const double d0 = QLineF(start, centre).length();
        // A press on the centre itself gives no lever to size with.
        if (d0 > 1) {
            // The scale grows with distance from the centre: pressed 50 from it at scale 1 and
            // dragged out to 75 gives 1.5, which is then held within MinScale and MaxScale.
            const double scaled = QLineF(q, centre).length() * double(*resizeStartScale) / d0;
            layer->Scale = std::clamp(float(scaled), MinScale, MaxScale);
        }
    } else if (dragOrigin) {
        // The new centre is the centre at the press moved by the pointer's travel since then, in
        // label pixels.
        const QPointF centre = q - start + *dragOrigin;
        layer->X = float(centre.x());
        layer->Y = float(centre.y());
    }
    sticker->Touch();
}

void LabelEditor::Up(QPointF) {
    if (Disposed()) {
        return;
    }
    // Ends the gesture: the sticker's LastPoint and all drag and sizing state are cleared.
    sticker->LastPoint.reset();
    dragOrigin.reset();
    resizeStartScale.reset();
    resizing = false;
}


void LabelEditor::ChoosePen() {
    sticker->Mode = StickerMode::Pen;
    // Choosing the pen drops any picked-up layer.
    sticker->Selected = nullptr;
    sticker->Touch();
    Redraw();
}

void LabelEditor::ChooseMove() {
    sticker->Mode = StickerMode::Move;
    Redraw();
}

void LabelEditor::ChooseInk(uint32_t colour) {
    sticker->InkColour = colour;
    // Choosing an ink also switches to the pen and drops the selection.
    sticker->Mode = StickerMode::Pen;
    sticker->Selected = nullptr;
    sticker->Touch();
    Redraw();
}

void LabelEditor::ToggleThick() {
    sticker->Thick = !sticker->Thick;
    Redraw();
}

void LabelEditor::TurnOver() {
    // Only the view flips; ToLabel and DrawPreview read ShowingBack and change with it.
    sticker->ShowingBack = !sticker->ShowingBack;
    Redraw();
}

void LabelEditor::ChoosePaper(uint32_t colour) {
    sticker->Fresh(colour);
    Redraw();
}

void LabelEditor::PutDown() {
    sticker->Selected = nullptr;
    sticker->Touch();
    Redraw();
}

void LabelEditor::PeelOff() {
    sticker->PeelSelected();
    Redraw();
}

// Returns false only when the back flap refuses the words; the front and the top edge always
// accept them.
bool LabelEditor::RunWriter(size_t row, const QString& text) {
    switch (row) {
    case 0:
        sticker->AddFrontWords(text);
        return true;
    case 1:
        return sticker->AddBackFlapWords(text);
    default:
        // Burned into the base: the band is part of the paper, not a layer to move or peel off.
        Render::LabelArt::DrawBand(sticker->Canvas, text, sticker->PaperColour, sticker->InkColour);
        // The band was drawn straight onto the canvas, so Touch is what lets the preview render
        // it.
        sticker->Touch();
        return true;
    }
}

bool LabelEditor::WriteField(size_t row) {
    Native::TextField& field = RowField(row);
    // Trimmed first; a field holding only white space counts as already written.
    const QString text = field.GetText().trimmed();
    if (text.isEmpty()) {
        return true;
    }
    // The old message is cleared before the write, so only this write's outcome is shown.
    Message.reset();
    Redraw();
    if (!RunWriter(row, text)) {
        // The field keeps its text on failure, so it can be shortened and written again.
        Message = QString::fromUtf8(BackFlapFull);
        return false;
    }
    // Emptied only on success, which also takes it out of HoldsUnsavedWork's count.
    field.SetText(QString());
    return true;
}

void LabelEditor::WriteRow(size_t row) { WriteField(row); }

void LabelEditor::Enter() {
    if (Disposed()) {
        return;
    }
    // Enter writes only the first row with text, front first; a second Enter writes the next one.
    for (size_t row = 0; row < 3; ++row) {
        if (!RowField(row).GetText().trimmed().isEmpty()) {
            WriteField(row);
            return;
        }
    }
}

void LabelEditor::PickPicture() {
    const Native::FileFilter filters[] = {
        {QStringLiteral("Pictures"), QStringLiteral("*.png *.jpg *.jpeg *.gif *.bmp *.tif *.tiff *.heic *.webp")},
        {QStringLiteral("Every file"), QStringLiteral("*")},
    };
    const std::vector<std::filesystem::path> chosen = window.GetShell().OpenFiles(&window, false, filters);
    // Disposed is checked after the dialog, since the sheet may have closed while it was open.
    if (chosen.empty() || Disposed()) {
        return;
    }
    AddPictureFile(chosen.front());
}

void LabelEditor::TellOnSheet(const std::exception_ptr& failure) {
    // Told in the message line: an alert would replace the sheet and lose the label being made.
    const auto message = Errors::UserMessage(failure);
    if (!message) {
        // A failure with no wording for the user is not swallowed but rethrown to the caller.
        std::rethrow_exception(failure);
    }
    Message = QString::fromStdString(*message);
    Redraw();
}

void LabelEditor::AddPictureFile(const std::filesystem::path& path) {
    std::vector<uint8_t> bytes;
    try {
        // Every read failure goes through TellOnSheet, which rethrows the ones it cannot word.
        bytes = ReadRegularFile(path, MaxPictureFileBytes);
    } catch (...) {
        TellOnSheet(std::current_exception());
        return;
    }
    const std::shared_ptr<Scene::Texture> picture = Scene::Texture::Load(bytes);
    // Null when the bytes cannot be loaded as a picture.
    if (picture == nullptr) {
        Message = QString::fromUtf8(NotAPicture);
        Redraw();
        return;
    }
    Message.reset();
    sticker->AddPicture(picture);
    Redraw();
}

bool LabelEditor::PastePicture() {
    if (Disposed()) {
        return false;
    }
    // Held across the read so that afterwards it can tell whether the clipboard's owner answered.
    const Native::Clipboard::Paste paste;
    const std::shared_ptr<Scene::Texture> picture = Native::Clipboard::ReadImage();
    // When there is no picture, a clipboard whose owner did answer returns false without any
    // message.
    if (picture == nullptr) {
        // An owner that never answered leaves nothing pasted, as in the text boxes, and says so.
        if (paste.OwnerUnanswered()) {
            window.TellOver(QString::fromUtf8(Native::Clipboard::UnansweredPaste));
        }
        return false;
    }
    sticker->AddPicture(picture);
    Redraw();
    return true;
}

void LabelEditor::SaveLabel(Action saved) {
    if (Disposed()) {
        return;
    }
    std::vector<size_t> pending;
    // The rows whose fields still hold words, front first.
    for (size_t row = 0; row < 3; ++row) {
        if (!RowField(row).GetText().trimmed().isEmpty()) {
            pending.push_back(row);
        }
    }
    if (pending.empty()) {
        StoreLabel(saved);
        return;
    }
    using Native::Messages::MessageKind;
    using Native::Messages::MessageResult;
    // The question stands in this sheet's place; the answer comes once the editor is back.
    const auto self = std::static_pointer_cast<LabelEditor>(shared_from_this());
    // Yes writes every pending row, then saves; No saves without them; Cancel, or an editor closed
    // meanwhile, does nothing; a row that fails to write stops the save and leaves its message on
    // the sheet.
    window.Ask(QString::fromUtf8(WriteTypedWords), MessageKind::YesNoCancel,
               [self, pending, saved = std::move(saved)](MessageResult answer) {
                   if (self->Disposed() || answer == MessageResult::Cancel) {
                       return;
                   }
                   if (answer == MessageResult::Yes) {
                       for (const size_t row : pending) {
                           if (!self->WriteField(row)) {
                               return;
                           }
                       }
                   }
                   self->StoreLabel(saved);
               });
}

void LabelEditor::StoreLabel(const Action& saved) {
    // The flat RGB of a fresh render is both stored and passed to the sticker's Save, whose result
    // is stored beside it.
    const std::vector<uint8_t> pixels = Render::LabelArt::ToRgb(*sticker->Render());
    try {
        window.GetLibrary().SaveLabel(FileId, pixels, sticker->Save(pixels));
    } catch (...) {
        // The user may free the way and save again, or cancel.
        TellOnSheet(std::current_exception());
        return;
    }
    // Closed before saved runs, and saved runs only when the store succeeded.
    Close();
    if (saved) {
        saved();
    }
}

void LabelEditor::Dispose() {
    // The sheet is disposed first, then the sticker and the texture are freed; the handlers check
    // Disposed before they touch either.
    Sheet::Dispose();
    sticker.reset();
    previewTexture.reset();
}

} // namespace Tessarine::Win::App
