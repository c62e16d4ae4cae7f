#pragma once
// The sheet in which the user draws and writes on the label of the disk in hand: a 400 × 400 preview
// of the label on the left (turned 180° while the back shows), the tools on the right, and, for a
// picture or words block picked up in Move mode, dragging, sizing by a corner, turning, putting down
// and peeling off. Everything happens on a Sticker until Save, which signs the flattened label onto
// the disk and keeps the layers beside it, so that a later edit can still move them.
//
// The sheet is also the press handler of its preview. UI thread only.
#include "app/library/LibraryRecords.h"
#include "win/app/Sheet.h"
#include "win/app/Sticker.h"
#include "win/ui/Ui.h"

#include <QPointF>
#include <QRectF>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tessarine::Win::Native {
class TextField;
}
namespace Tessarine::Win::Scene {
class Texture;
}

namespace Tessarine::Win::App {

class MainWindow;

class LabelEditor : public Sheet, public Ui::Ui::IPress {
public:
    static constexpr float SheetWidth = 780;
    static constexpr float PreviewSide = 400;
    // One label pixel in the preview, in DIPs.
    static constexpr float PixelDips = PreviewSide / 320;
    // A press this close to a corner handle's centre (DIPs) sizes the picked-up layer.
    static constexpr float HandleReach = 9;
    static constexpr float MinScale = 0.1f;
    static constexpr float MaxScale = 4;
    // Far above any picture worth putting on a 320-pixel label; a larger file is refused before
    // it is read.
    static constexpr size_t MaxPictureFileBytes = size_t(64) * 1024 * 1024;
    // The sidecar holds pictures of up to 1024 pixels a side as PNG; this leaves room for many
    // and keeps a planted giant from being read at all.
    static constexpr size_t MaxSidecarBytes = size_t(256) * 1024 * 1024;

    static constexpr const char* BackFlapFull = "The back flap is full. It holds two lines.";
    static constexpr const char* NotAPicture = "That file is not a picture Tessarine can read.";
    static constexpr const char* WriteTypedWords = "Write the words you typed on the label?";
    static constexpr const char* SaveBeforeClosing =
        "Save your changes to the label before Tessarine closes?";

    // Fails with AppError when the disk's label holds fewer than 320 × 320 pixels. A sidecar file
    // that cannot be read is no sidecar.
    LabelEditor(MainWindow& window, DiskPtr disk);
    ~LabelEditor() override;

    float Width() const override;
    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    // Enter, and Enter in a word field: writes the first field with words in it, and no other.
    void Enter() override;
    void Dispose() override;
    // Anything drawn, written, placed or typed since the sheet opened.
    bool HoldsUnsavedWork() const override;

    // The preview's press, in window DIPs.
    void Down(QPointF point) override;
    void Move(QPointF point) override;
    void Up(QPointF point) override;

    // Ctrl+V: the clipboard's picture goes onto the label; false when the clipboard holds none.
    bool PastePicture();
    // A window point (DIPs) in label pixels, through the preview as last drawn; points outside the
    // preview map outside 0..320.
    QPointF ToLabel(QPointF point) const;

    // The tools, as their buttons and swatches run them.
    void ChoosePen();
    void ChooseMove();
    void ChooseInk(uint32_t colour);
    void ToggleThick();
    void TurnOver();
    void ChoosePaper(uint32_t colour);
    void PutDown();
    void PeelOff();
    // The shell's open dialog for one picture file.
    void PickPicture();
    // Adds the picture in the file; an unreadable file or one that is no picture is told in the
    // message line.
    void AddPictureFile(const std::filesystem::path& path);
    // The Save button: asks about typed words first (the answer comes later, in a sheet of the
    // window), then stores the label and its layers and closes. A failed save keeps the sheet and
    // its work and tells why in the message line. saved, when given, runs once the label is stored.
    void SaveLabel(Action saved = {});
    // The Write button of a word row (0 front, 1 back flap, 2 top edge).
    void WriteRow(size_t row);
    // Writes the field's trimmed words with the row's writer; true when there was nothing to write
    // or it was written (the field is emptied), false when the writer refused (the words stay).
    bool WriteField(size_t row);

    // A layer's box corners (label pixels) for handles drawn this many DIPs per label pixel: the
    // layer's size grown by 3 DIPs on every side, turned with the layer about its centre.
    static std::array<QPointF, 4> Corners(const Sticker::Layer& layer, float pixelDips);
    // The corner nearest the label point when it lies within HandleReach of it.
    static std::optional<size_t> NearCorner(const Sticker::Layer& layer, QPointF labelPoint);
    // The Turn slider's angle (radians) for a position along it, and back: the middle is upright,
    // both ends upside down.
    static float SliderAngle(float fraction);
    static float SliderFraction(float rotation);

    const DiskPtr Disk;
    const std::string FileId;
    Sticker& GetSticker() { return *sticker; }
    const Sticker& GetSticker() const { return *sticker; }
    Native::TextField& FrontField;
    Native::TextField& BackFlapField;
    Native::TextField& TopEdgeField;
    std::optional<QString> Message;

    // The rendered label the preview shows, and the sticker's change count it shows.
    const std::shared_ptr<Scene::Texture>& PreviewTexture() const { return previewTexture; }
    int64_t RenderedVersion() const { return renderedVersion; }
    // How often the preview has been rendered since the sheet opened.
    uint64_t RenderCount() const { return renderCount; }
    QRectF PreviewRect() const { return previewRect; }
    QRectF SliderRect() const { return sliderRect; }
    bool Resizing() const { return resizing; }

private:
    class SliderPress;
    // Renders the label when the sticker changed since the last render.
    void UpdatePreview();
    void DrawPreview(Ui::Ui& ui);
    void DrawTools(Ui::Ui& ui, float x, float y);
    float DrawPanel(Ui::Ui& ui, float px, float y, float pw);
    void TurnSlider(Ui::Ui& ui, const QRectF& rect);
    void SlideTo(QPointF point);
    Native::TextField& RowField(size_t row) const;
    bool RunWriter(size_t row, const QString& text);
    Sticker::Layer* SelectedLayer() const;
    // Asks the window for a frame.
    void Redraw();
    // A failure the user can act on goes to the message line; any other is rethrown.
    void TellOnSheet(const std::exception_ptr& failure);
    // Stores the label as it stands and closes, then runs saved.
    void StoreLabel(const Action& saved);

    MainWindow& window;
    std::unique_ptr<Sticker> sticker;
    // The sticker's change count when the sheet opened.
    int32_t changesAtOpen = 0;
    std::shared_ptr<Scene::Texture> previewTexture;
    int64_t renderedVersion = -1;
    uint64_t renderCount = 0;
    QRectF previewRect;
    QRectF sliderRect;
    QPointF downPoint;
    std::optional<QPointF> dragOrigin;
    bool resizing = false;
    std::optional<float> resizeStartScale;
};

} // namespace Tessarine::Win::App
