// The label editor in the real window over a real library: opening it, the preview and its
// presses (the pen, the back turned over, Move mode's picking, dragging, corner handles and the
// Turn slider), the word fields, pictures from a file and from another program's clipboard, and
// Save with its question, its failure and what the saved label then shows everywhere.
#include "win/app/LabelEditor.h"

#include "app/library/LibraryTestSupport.h"
#include "app/library/Stationery.h"
#include "win/app/AlertSheet.h"
#include "win/app/ClipboardOwner.h"
#include "win/app/FakeShell.h"
#include "win/app/MainWindow.h"
#include "win/app/QuestionSheet.h"
#include "win/app/SheetSlot.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddyModels.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/native/Clipboard.h"
#include "win/native/TextField.h"
#include "win/render/LabelArt.h"
#include "win/scene/Texture.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QProcess>
#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <set>
#include <sys/stat.h>

namespace Tessarine::Win::App {
namespace {

using Caddy::CaddyScene;
using Native::Messages::MessageKind;
using Native::Messages::MessageResult;
using Testing::OtherOwner;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Kept as a float so the expected turns compare directly with the layers' float Rotation fields in
// the Turn slider and back-flap checks.
constexpr float Pi = std::numbers::pi_v<float>;

// The colour of one label pixel (0xRRGGBB) of stored label bytes.
uint32_t LabelPixel(std::span<const uint8_t> rgb, int x, int y) {
    // Stored label bytes run 320 pixels to a row, three bytes each, rows top to bottom: pixel
    // (152, 8) starts at byte (8 × 320 + 152) × 3 = 8136. Nothing checks the bounds, so x must
    // stay below 320 and y inside the stored rows.
    const size_t at = (size_t(y) * 320 + size_t(x)) * 3;
    // The bytes are packed as 0xRRGGBB so a pixel compares straight against the Stationery colours
    // and the literals such as 0xC02020 used further down.
    return uint32_t(rgb[at]) << 16 | uint32_t(rgb[at + 1]) << 8 | rgb[at + 2];
}

// The colour of one pixel of a premultiplied B, G, R, A texture, opaque there.
uint32_t TexturePixel(const Scene::Texture& texture, int x, int y) {
    // Four bytes a pixel with rows exactly Width() × 4 bytes apart, no padding between rows.
    const size_t at = (size_t(y) * size_t(texture.Width()) + size_t(x)) * 4;
    const auto& p = texture.Pixels();
    // Byte 2 is red and byte 0 blue because the texture stores B, G, R, A. Alpha is dropped, and
    // since the channels are premultiplied the result equals the true colour only where the pixel
    // is fully opaque.
    return uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 1]) << 8 | p[at];
}

// Two colours count as near when every channel is within the tolerance, 8 by default, so
// antialiased or blended edges still match.
bool Near(uint32_t a, uint32_t b, int tolerance = 8) {
    // Shifts 0, 8 and 16 pick blue, green and red out of 0xRRGGBB. The top byte, which holds alpha
    // in a QRgb, is never compared, so the callers' 0xFFFFFF masks make no difference here.
    for (int shift : {0, 8, 16}) {
        if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) {
            // One channel out is enough to fail: 0x102030 against 0x10203A differ by 10 in blue,
            // which is over the default 8.
            return false;
        }
    }
    return true;
}

// A PNG file of one colour.
void WritePicture(const fs::path& path, int width, int height, QColor colour) {
    // RGB32 carries no alpha, so the saved PNG is opaque and TexturePixel can read its colour back
    // exactly once it is on the label.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    // An ASSERT inside a void helper only leaves the helper. The test that called it goes on with
    // a failure recorded and no picture on disk.
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
}

// Members are built in declaration order: the temporary folder, then the home inside it, the
// library over that home, the case scene, and the window over the library and scene. They are
// destroyed in reverse, so the folder is removed only after everything that wrote into it is gone.
class LabelEditorTest : public testing::Test {
protected:
    void SetUp() override {
        // The fake shell answers the window's file dialogs. AddPicture loads OpenAnswers before
        // calling PickPicture, and the shell records each dialog it was asked for in OpenRequests.
        window.SetShell(shell);
        // While this hook is set, the window's questions never show. Each one is recorded in
        // `questions` and answered with `answer`, which a test sets before it clicks Save. Tests
        // that want the window's own question sheet set the hook to null.
        window.AskMessage = [this](const QString& text, MessageKind kind) {
            questions.push_back({text, kind});
            return answer;
        };
        // The window is shown at 1240 × 800 DIPs, a size the layout arithmetic in the helpers
        // below relies on.
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1240, 800));
        // Every test starts with one new disk taken into hand, so EditLabel has a disk to open the
        // editor for. fileId is the hex id that Find, LabelFile and DiskFile take.
        fileId = Library::IdHex(*library.NewDisk());
        window.TakeIntoHand(fileId);
        Frames();
    }

    void Frames() {
        // Each grabFramebuffer draws the window. Three grabs give layout, preview renders and
        // uploads three frames to settle before a test reads any state.
        for (int i = 0; i < 3; ++i) {
            window.grabFramebuffer();
        }
    }
    // Null when no sheet is open and also when the open sheet is not the editor, for example the
    // question sheet that Save can raise.
    std::shared_ptr<LabelEditor> Editor() const { return std::dynamic_pointer_cast<LabelEditor>(window.OpenedSheet()); }
    // Opens the editor through the window's own command and draws it.
    LabelEditor& Open() {
        // The editor is opened through the window's own command, the same path the panel's Label
        // button and the double-click take.
        window.EditLabel();
        Frames();
        const auto editor = Editor();
        // EXPECT rather than ASSERT, because a function returning a reference cannot use gtest's
        // ASSERT macros.
        EXPECT_NE(editor, nullptr);
        return *editor;
    }
    // The disk is looked up anew on every call, so reads made after a save see the library's
    // current disk.
    const Disk& Held() const { return *library.Find(fileId); }
    std::vector<uint8_t> LabelNow() const {
        // The pixels are copied into a vector, so a value taken before a save still holds the old
        // label to compare against afterwards.
        const auto pixels = Held().Label().Pixels();
        return {pixels.begin(), pixels.end()};
    }

    void Mouse(QEvent::Type type, QPointF at) {
        // The left button counts as held for presses and moves and as released after a release,
        // matching the button state Qt reports after each of these events.
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        // The event's own button is left for presses, releases and double-clicks and none for
        // moves, as Qt sets it. The global position is mapped from the window so both positions
        // agree.
        QMouseEvent event(type, at, window.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                          held, Qt::NoModifier);
        // sendEvent delivers the event synchronously, so the window has handled it by the time
        // Mouse returns.
        QCoreApplication::sendEvent(&window, &event);
    }
    // A press at the first point, moves through the others, and the release at the last.
    void Press(std::initializer_list<QPointF> path) {
        // `last` points into the initializer list, whose elements live until the call ends.
        const QPointF* last = nullptr;
        for (const QPointF& point : path) {
            // Only the first point is sent as a press. Every point after it becomes a move, so a
            // two-point path is a press and one move.
            Mouse(last == nullptr ? QEvent::MouseButtonPress : QEvent::MouseMove, point);
            last = &point;
        }
        // The release comes at the last point. With an empty path `last` would still be null, so
        // Press needs at least one point.
        Mouse(QEvent::MouseButtonRelease, *last);
        Frames();
    }
    // A click is a press and a release at one spot with no move in between, which Move mode treats
    // as picking up or putting down rather than dragging.
    void Click(QPointF at) { Press({at}); }
    void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Only a key press is sent, no release, and the editor's shortcuts tested here act on the
        // press.
        QKeyEvent event(QEvent::KeyPress, key, modifiers);
        QCoreApplication::sendEvent(&window, &event);
        Frames();
    }

    // Where the preview shows a label point (window DIPs), for the side shown.
    QPointF OnPreview(const LabelEditor& editor, QPointF label) const {
        // Label points run from 0 to 320 on both axes, with the origin at the label's top left.
        QPointF p = label;
        if (editor.GetSticker().ShowingBack) {
            // The back shows the label turned half round, so label (x, y) is drawn at (320 − x,
            // 320 − y). Label (160, 8) sits at (160, 312), near the preview's bottom middle.
            p = QPointF(320 - p.x(), 320 - p.y());
        }
        // PixelDips converts label pixels to DIPs. The back-side test shows it is 1.25: label row
        // 8 lies 10 DIPs above the preview's bottom edge, which makes the 320-pixel label a
        // 400-DIP preview.
        return editor.PreviewRect().topLeft() + p * LabelEditor::PixelDips;
    }
    // The panel's left edge and the top of the sheet's content.
    QPointF Panel(const LabelEditor& editor) const { return editor.PreviewRect().topLeft() + QPointF(424, 0); }
    // The panel's width is the card's width less a margin on each side and less the 424 DIPs from
    // the preview's left edge to the panel, which is the 400-DIP preview plus a 24-DIP gap.
    float PanelWidth() const {
        const auto sheet = window.OpenedSheet();
        return float(SheetSlot::CardRect(sheet->Width(), sheet->Height, window.ClientSizeDip()).width()) -
               2 * SheetSlot::Margin - 424;
    }
    QPointF WriteButton(const LabelEditor& editor, int row) const {
        // Write buttons sit 33 DIPs in from the panel's right end, in rows 36 DIPs apart that
        // start 150 DIPs down. The extra 14 lands inside the row. Row 1 is the back flap's button.
        return Panel(editor) + QPointF(PanelWidth() - 33, 150 + 36 * row + 14);
    }
    // The sheet's bottom row: Cancel and Save.
    QPointF SaveButton() {
        // Frames come first because the open sheet may have just changed, for example to the
        // question sheet, and its card has its own size.
        Frames();
        const auto sheet = window.OpenedSheet();
        const QRectF card = SheetSlot::CardRect(sheet->Width(), sheet->Height, window.ClientSizeDip());
        // The point is 10 DIPs in from the card's right margin and half a button height above its
        // bottom margin, inside the rightmost button: Save on the editor, Yes on the question
        // sheet.
        return {card.right() - SheetSlot::Margin - 10, card.bottom() - SheetSlot::Margin - Sheet::ButtonHeight / 2};
    }
    std::shared_ptr<const Ui::Ui::Target> TargetWithTip(const QString& tip) {
        std::set<const Ui::Ui::Target*> seen;
        // The whole window is scanned on a 3-DIP grid, row by row, and the first target whose
        // tooltip matches is returned. A target narrower than the grid step could be missed, and
        // null means no match was found.
        for (double y = 0; y < window.height(); y += 3) {
            for (double x = 0; x < window.width(); x += 3) {
                const auto target = window.GetUi().TargetAt(QPointF(x, y));
                if (target && target->Tip == tip) {
                    return target;
                }
            }
        }
        return nullptr;
    }
    // A picture layer added from a file in the test's folder, selected, in Move mode.
    Sticker::Layer* AddPicture(LabelEditor& editor, int width, int height, QColor colour = Qt::red) {
        // A running counter gives each picture its own file name, so a second picture never
        // overwrites a file an earlier layer was made from.
        const fs::path path = folder.Path() / ("picture" + std::to_string(pictures++) + ".png");
        WritePicture(path, width, height, colour);
        // The shell's next open dialog answers with exactly this one path.
        shell.OpenAnswers = {{path}};
        editor.PickPicture();
        Frames();
        // Whatever the sticker has selected after the pick is returned, so a file the editor
        // refuses gives back the previous selection or null.
        return editor.GetSticker().Selected;
    }

    Testing::TemporaryFolder folder;
    Home home{std::make_shared<Testing::MemorySecretStore>(),
              HomeEnvironment{(folder.Path() / ".label").string(), folder.Path(), folder.Path()}};
    Library library{home, Testing::QuickStamp};
    std::shared_ptr<CaddyScene> scene = Caddy::Testing::CaseScene(true);
    MainWindow window{library, *scene};
    Testing::FakeShell shell;
    std::string fileId;
    struct Question {
        QString Text;
        MessageKind Kind;
    };
    std::vector<Question> questions;
    // Yes is the default, so a Save that asks about typed words writes them unless the test sets
    // another answer first.
    MessageResult answer = MessageResult::Yes;
    // Counts the picture files written so far, which AddPicture uses to name the next one.
    int pictures = 0;
};

TEST_F(LabelEditorTest, ThePanelsLabelTheDiskMenuAndADoubleClickOpenTheEditorForTheDiskInHand) {
    // The row is copied so the Run callback stays usable while the test acts on the window. Index
    // 1 is the panel's Label button.
    const auto row = std::vector<MainWindow::PanelButton>(window.PanelButtons());
    ASSERT_TRUE(row[1].Run) << "the panel's Label";
    row[1].Run();
    ASSERT_NE(Editor(), nullptr);
    EXPECT_EQ(Editor()->FileId, fileId);
    // The label editor's sheet is 780 DIPs wide, which sets the card that PanelWidth and
    // SaveButton work from.
    EXPECT_EQ(Editor()->Width(), 780);
    Key(Qt::Key_Escape);
    EXPECT_EQ(window.OpenedSheet(), nullptr) << "Esc closes it";

    // The second way in is the panel's label thumbnail, found by its tooltip and clicked at its
    // middle.
    const auto thumbnail = TargetWithTip(QStringLiteral("Edit the label"));
    ASSERT_NE(thumbnail, nullptr);
    Click(thumbnail->Area.center());
    ASSERT_NE(Editor(), nullptr) << "the panel's thumbnail";
    const std::vector<QString> cues = {QStringLiteral("On the front"), QStringLiteral("On the back flap"),
                                       QStringLiteral("Along the top edge")};
    // There are three fields in this order: front, back flap, top edge. The placeholder texts
    // checked below are the cues from the list above.
    ASSERT_EQ(Editor()->Fields().size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(Editor()->Fields()[i]->Widget()->isVisible()) << i;
    }
    EXPECT_EQ(Editor()->FrontField.Widget()->property("placeholderText").toString(), cues[0]);
    EXPECT_EQ(Editor()->TopEdgeField.Widget()->property("placeholderText").toString(), cues[2]);
}

TEST_F(LabelEditorTest, ADoubleClickOnTheHeldDisksLabelOpensTheEditor) {
    // The scene is settled first so the held disk has finished moving before its label's position
    // is projected.
    Caddy::Testing::Settle(*scene, 0.05f);
    Frames();
    const auto& item = scene->Items().at(fileId);
    const Scene::Vec2 f =
        Caddy::Testing::Project(*scene, item.Root->WorldMatrix(scene->Root().get()).TransformPoint({0, 70, 0}));
    const QRectF area = window.CurrentLayout().Scene;
    // The normalised point is scaled into the layout's scene rectangle to get window DIPs.
    const QPointF at(area.x() + f.X * area.width(), area.y() + f.Y * area.height());
    ASSERT_TRUE(scene->IsOverHeldLabel({float(f.X), float(f.Y)}));
    // This is the sequence Qt delivers for a double-click: press, release, double-click, release.
    for (const auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
        Mouse(type, at);
    }
    Frames();
    ASSERT_NE(Editor(), nullptr);
    EXPECT_EQ(Editor()->FileId, fileId);
}

TEST_F(LabelEditorTest, ThePreviewRendersOnlyAfterAChangeAndKeepsItsTexture) {
    LabelEditor& editor = Open();
    // The preview is a texture at label resolution, so TexturePixel reads it with label
    // coordinates, as at (120, 150) below.
    const auto texture = editor.PreviewTexture();
    ASSERT_NE(texture, nullptr);
    const uint64_t renders = editor.RenderCount();
    Frames();
    // Extra frames leave RenderCount unchanged, so the preview renders only when the sticker has
    // changed.
    EXPECT_EQ(editor.RenderCount(), renders) << "frames without a change render nothing";

    // The editor opens in Pen mode, so this press draws a stroke from label (100, 150) to (140,
    // 150). Label (120, 150) lies on it.
    Press({OnPreview(editor, {100, 150}), OnPreview(editor, {140, 150})});
    EXPECT_GT(editor.RenderCount(), renders);
    // The pointer compares equal, so the render refilled the existing texture instead of making a
    // new one.
    EXPECT_EQ(editor.PreviewTexture(), texture) << "the same texture, its pixels replaced";
    // The preview is caught up once the version it rendered matches the sticker's change count.
    EXPECT_EQ(editor.RenderedVersion(), editor.GetSticker().Changes);
    // Inks[0] is the pen a fresh editor starts with.
    EXPECT_EQ(TexturePixel(*texture, 120, 150), Stationery::Inks[0].Colour) << "the stroke shows";
}

// A stroke through the pointer, a frame after every move as the window draws them, leaves the sheet
// showing what it shows when the window draws and uploads everything anew. The sheet's card covers
// the case, which may still move behind it, so only the card's inside is compared.
TEST_F(LabelEditorTest, AStrokeDrawnMoveByMoveShowsAsTheWholeSheetDrawnAgain) {
    LabelEditor& editor = Open();
    // A picture under the stroke gives the card more than bare paper to redraw.
    AddPicture(editor, 120, 80, Qt::darkCyan);
    editor.ChoosePen();
    Frames();
    const auto sheet = window.OpenedSheet();
    // The framebuffer is in device pixels, so every DIP rectangle below is multiplied by the
    // device pixel ratio.
    const double scale = window.devicePixelRatioF();
    // Inside the rounded corners, where the case behind shows through the card's edge.
    const QRectF cardDips = SheetSlot::CardRect(sheet->Width(), sheet->Height, window.ClientSizeDip())
                                .adjusted(SheetSlot::Radius, SheetSlot::Radius, -SheetSlot::Radius, -SheetSlot::Radius);
    // toAlignedRect takes the smallest whole-pixel rectangle that covers the card's inner area.
    const QRect card = QRectF(cardDips.topLeft() * scale, cardDips.size() * scale).toAlignedRect();
    // Counts the pixels of the card's inside that differ between two frames, and only those.
    const auto pixelsApart = [&](const QImage& a, const QImage& b) {
        int apart = 0;
        for (int y = card.top(); y <= card.bottom(); ++y) {
            for (int x = card.left(); x <= card.right(); ++x) {
                apart += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
            }
        }
        return apart;
    };
    const QImage unmarked = window.grabFramebuffer();
    // A frame is drawn after every pointer event, as the window would draw them during a real
    // stroke.
    Mouse(QEvent::MouseButtonPress, OnPreview(editor, {40, 120}));
    window.grabFramebuffer();
    for (int step = 1; step <= 12; ++step) {
        // Twelve moves step 18 label pixels to the right while y swings along a sine up to 40
        // pixels either side of 120. The last move reaches x = 40 + 216 = 256.
        Mouse(QEvent::MouseMove, OnPreview(editor, QPointF(40 + 18 * step, 120 + 40 * std::sin(step * 0.6))));
        window.grabFramebuffer();
    }
    Mouse(QEvent::MouseButtonRelease, OnPreview(editor, {256, 120}));
    const QImage byMoves = window.grabFramebuffer();
    EXPECT_GT(pixelsApart(byMoves, unmarked), 0) << "the stroke shows";

    // At another size the overlay is made and uploaded anew.
    const QSize size = window.size();
    // Resizing by one DIP and back makes the window build and upload its overlay anew. That frame
    // is the reference the move-by-move frame must equal.
    window.resize(size + QSize(1, 0));
    Frames();
    window.resize(size);
    Frames();
    const QImage whole = window.grabFramebuffer();
    ASSERT_EQ(byMoves.size(), whole.size());
    // Not one pixel may differ, so building the frame up move by move left nothing stale or
    // missing.
    EXPECT_EQ(pixelsApart(byMoves, whole), 0);
}

TEST_F(LabelEditorTest, TheBackShowsTurnedAndDrawingThereLandsUpsideDownOnTheLabel) {
    LabelEditor& editor = Open();
    // Turns the preview to the back. OnPreview and ToLabel both use the half-turn from then on.
    editor.TurnOver();
    Frames();
    ASSERT_TRUE(editor.GetSticker().ShowingBack);
    const QRectF preview = editor.PreviewRect();
    // Near the preview's bottom edge, in the middle: the back flap's top rows, turned.
    const QPointF bottom(preview.center().x(), preview.bottom() - 10);
    // 10 DIPs at 1.25 DIPs a pixel is 8 label pixels, and on the turned back 8 pixels up from the
    // bottom is label row 8 at the middle column 160.
    EXPECT_NEAR(editor.ToLabel(bottom).x(), 160, 1e-3);
    EXPECT_NEAR(editor.ToLabel(bottom).y(), 8, 1e-3);
    // 20 DIPs to the right on screen is 16 label pixels to the left on the turned label, so the
    // stroke runs from 160 to 144 and 152 lies halfway.
    Press({bottom, bottom + QPointF(20, 0)});
    const auto label = Render::LabelArt::ToRgb(*editor.GetSticker().Render());
    EXPECT_EQ(LabelPixel(label, 152, 8), Stationery::Inks[0].Colour) << "left of the middle on the label";
    // Row 311 mirrors row 8 top to bottom, so ink there would mean the back's half-turn was
    // skipped.
    EXPECT_NE(LabelPixel(label, 152, 311), Stationery::Inks[0].Colour);

    // The frame shows it where it was drawn.
    const QImage frame = window.grabFramebuffer();
    const double scale = window.devicePixelRatioF();
    // The stroke's middle, 10 DIPs right of the press, converted to device pixels to read the
    // framebuffer.
    const QPointF shown = (bottom + QPointF(10, 0)) * scale;
    // A looser tolerance of 24 a channel is allowed when reading the window's frame.
    EXPECT_TRUE(Near(frame.pixel(shown.toPoint()) & 0xFFFFFF, Stationery::Inks[0].Colour, 24))
        << std::hex << frame.pixel(shown.toPoint());
}

TEST_F(LabelEditorTest, MoveModeSelectsPicturesAndWordsButNeverInkAndAPressOnNothingDeselects) {
    LabelEditor& editor = Open();
    // Still in Pen mode, this draws an ink stroke along label row 280 from x 40 to 80.
    Press({OnPreview(editor, {40, 280}), OnPreview(editor, {80, 280})});
    editor.GetSticker().AddFrontWords(QStringLiteral("hello"));
    Sticker::Layer* words = editor.GetSticker().Selected;
    ASSERT_NE(words, nullptr);
    // Adding words selects the new block and puts the editor into Move mode.
    ASSERT_EQ(editor.GetSticker().Mode, StickerMode::Move);
    Frames();

    struct Case {
        const char* Rule;
        QPointF At;
        bool Selected;
    };
    // Label (60, 280) is on the ink stroke. Label (300, 300) is bare, clear of both the stroke and
    // the words.
    const Case cases[] = {
        {"ink is never picked", {60, 280}, false},
        {"words are picked", {words->X, words->Y}, true},
        {"bare label deselects", {300, 300}, false},
    };
    for (const Case& c : cases) {
        Click(OnPreview(editor, c.At));
        // Together the two checks show the click picked either the words or nothing at all, never
        // the ink layer.
        EXPECT_EQ(editor.GetSticker().Selected == words, c.Selected) << c.Rule;
        EXPECT_EQ(editor.GetSticker().Selected != nullptr, c.Selected) << c.Rule;
    }
    EXPECT_EQ(editor.GetSticker().Layers.size(), 2u) << "nothing was drawn in Move mode";
}

TEST_F(LabelEditorTest, ADragMovesThePickedUpPictureByThePointersTravel) {
    LabelEditor& editor = Open();
    // A 200 × 100 picture fits the front unscaled and is placed at the front's centre, label (160,
    // 196.5), as the checks below show.
    Sticker::Layer* picture = AddPicture(editor, 200, 100);
    ASSERT_NE(picture, nullptr);
    const QPointF from = OnPreview(editor, {150, 190});
    // The pointer travels 50 DIPs right and 25 up, which at 1.25 DIPs a label pixel is 40 pixels
    // right and 20 up.
    Press({from, from + QPointF(25, 0), from + QPointF(50, -25)});
    EXPECT_FLOAT_EQ(picture->X, 160 + 40);
    EXPECT_FLOAT_EQ(picture->Y, 196.5f - 20);
    EXPECT_EQ(editor.GetSticker().Selected, picture);

    editor.TurnOver();
    Frames();
    // Label (200, 176.5) is the picture's centre after the first drag, pressed on the turned back.
    const QPointF back = OnPreview(editor, {200, 176.5});
    // 50 DIPs to the right on the turned back is 40 label pixels to the left.
    Press({back, back + QPointF(50, 0)});
    EXPECT_FLOAT_EQ(picture->X, 200 - 40) << "on the back, right on the screen is left on the label";
}

TEST_F(LabelEditorTest, ACornerHandleWithinNineDipsSizesAboutTheCentreBetweenTheScaleLimits) {
    LabelEditor& editor = Open();
    Sticker::Layer* picture = AddPicture(editor, 200, 100);
    ASSERT_NE(picture, nullptr);
    // The handle is one of the picture's corners as Corners gives them in preview DIPs. It is
    // looked up again each time because the corners move as the scale changes.
    const auto corner = [&] { return OnPreview(editor, LabelEditor::Corners(*picture, LabelEditor::PixelDips)[2]); };
    const QPointF centre = OnPreview(editor, {picture->X, picture->Y});
    // 10 DIPs from the handle's centre misses it: the press picks the picture up to drag instead.
    const QPointF away = corner() - QPointF(0, 10);
    Mouse(QEvent::MouseButtonPress, away);
    EXPECT_FALSE(editor.Resizing());
    Mouse(QEvent::MouseButtonRelease, away);
    ASSERT_EQ(editor.GetSticker().Selected, picture);
    // Pressing and releasing without a move leaves the scale unchanged.
    EXPECT_FLOAT_EQ(picture->Scale, 1);

    struct Case {
        const char* Rule;
        QPointF To; // as a multiple of the way from the centre to the press
        float Scale;
    };
    // To multiplies the centre-to-press vector: twice as far gives 2, twenty times clamps to 4,
    // and a hundredth clamps to 0.1.
    const Case cases[] = {
        {"twice as far, twice the size", {2, 2}, 2},
        {"far out stops at four", {20, 20}, 4},
        {"onto the centre stops at a tenth", {0.01, 0.01}, 0.1f},
    };
    for (const Case& c : cases) {
        // Every case starts from scale 1, and Touch makes the preview redraw the handles at that
        // size.
        picture->Scale = 1;
        editor.GetSticker().Touch();
        Frames();
        // 6 DIPs left of the handle's centre is inside its 9-DIP reach.
        const QPointF press = corner() - QPointF(6, 0);
        const QPointF out = press - centre;
        const QPointF to(centre.x() + out.x() * c.To.x(), centre.y() + out.y() * c.To.y());
        Mouse(QEvent::MouseButtonPress, press);
        EXPECT_TRUE(editor.Resizing()) << c.Rule;
        Mouse(QEvent::MouseMove, to);
        Mouse(QEvent::MouseButtonRelease, to);
        Frames();
        EXPECT_NEAR(picture->Scale, c.Scale, 0.01) << c.Rule;
        // Sizing happens about the centre, so the picture stays at the front's centre, label (160,
        // 196.5).
        EXPECT_FLOAT_EQ(picture->X, 160) << c.Rule << ": the centre stays";
        EXPECT_FLOAT_EQ(picture->Y, 196.5f) << c.Rule;
        EXPECT_FALSE(editor.Resizing());
    }

    // A block so small that its handles reach its centre: a press there has no lever to size with.
    editor.GetSticker().AddFrontWords(QStringLiteral("."));
    Sticker::Layer* dot = editor.GetSticker().Selected;
    ASSERT_NE(dot, nullptr);
    // At a tenth of full size, the "." block is small enough that its handles cover its centre.
    dot->Scale = 0.1f;
    editor.GetSticker().Touch();
    Frames();
    // Half a label pixel from the centre, the distance from the centre to the press is almost
    // nothing.
    const QPointF middle = OnPreview(editor, {dot->X + 0.5, dot->Y});
    Mouse(QEvent::MouseButtonPress, middle);
    EXPECT_TRUE(editor.Resizing());
    Mouse(QEvent::MouseMove, middle + QPointF(60, 0));
    Mouse(QEvent::MouseButtonRelease, middle + QPointF(60, 0));
    // With almost no lever, moving 60 DIPs leaves the scale where it was.
    EXPECT_FLOAT_EQ(dot->Scale, 0.1f);
}

// Every step of sizing a block asks for its words at another size: the fonts kept for them must not
// grow with the steps.
TEST_F(LabelEditorTest, SizingWordsStepByStepKeepsFewFonts) {
    LabelEditor& editor = Open();
    QTest::keyClicks(editor.FrontField.Widget(), u"Summer"_qs);
    // Return writes the front field, the first with words, as a block and selects it.
    Key(Qt::Key_Return);
    Sticker::Layer* words = editor.GetSticker().Selected;
    ASSERT_NE(words, nullptr);
    const QPointF centre = OnPreview(editor, {words->X, words->Y});
    // 2 DIPs inside the handle, well within its reach.
    const QPointF press = OnPreview(editor, LabelEditor::Corners(*words, LabelEditor::PixelDips)[2]) - QPointF(2, 0);
    Mouse(QEvent::MouseButtonPress, press);
    ASSERT_TRUE(editor.Resizing());
    std::set<float> scales;
    for (int step = 1; step <= 150; ++step) {
        // 150 steps take the pointer from 0.51 to 2 times the press's distance from the centre, so
        // almost every step gives a new scale.
        Mouse(QEvent::MouseMove, centre + (press - centre) * (0.5 + step / 100.0));
        // A frame after each step draws the words at that step's size.
        window.grabFramebuffer();
        scales.insert(words->Scale);
    }
    Mouse(QEvent::MouseButtonRelease, centre + (press - centre) * 2);
    Frames();
    EXPECT_GT(scales.size(), 100u) << "every step gave the block another size";
    // However many sizes were drawn, the font cache stays within FontsKept.
    EXPECT_LE(Render::LabelArt::CachedFonts(), Render::LabelArt::FontsKept);
}

// The longest words the fields take come back with the label's layers when it is edited again.
TEST_F(LabelEditorTest, TheLongestWordsTheFieldsTakeComeBackWithTheLabel) {
    {
        LabelEditor& editor = Open();
        // Typing 200 characters past the limit shows the field caps its text at MaxWordsLength.
        QTest::keyClicks(editor.FrontField.Widget(), QString(Sticker::MaxWordsLength + 200, u'w'));
        EXPECT_EQ(editor.FrontField.GetText().size(), Sticker::MaxWordsLength) << "the field stops at the limit";
        // Return writes the full-length text as a block, and Save stores it.
        Key(Qt::Key_Return);
        Click(SaveButton());
        ASSERT_EQ(window.OpenedSheet(), nullptr);
    }
    LabelEditor& editor = Open();
    // The reopened editor rebuilds its layers from the stored label file.
    ASSERT_EQ(editor.GetSticker().Layers.size(), 1u) << "the layers came back from the sidecar";
    EXPECT_EQ(dynamic_cast<const Sticker::Words&>(*editor.GetSticker().Layers[0]).Text,
              QString(Sticker::MaxWordsLength, u'w'));
}

TEST_F(LabelEditorTest, TheTurnSlidersMiddleIsUprightAndItsEndsUpsideDown) {
    LabelEditor& editor = Open();
    Sticker::Layer* picture = AddPicture(editor, 100, 100);
    ASSERT_NE(picture, nullptr);
    // The slider appears once a picture is selected. Its width should be more than 100 DIPs so the
    // fractions below are far apart.
    const QRectF slider = editor.SliderRect();
    ASSERT_GT(slider.width(), 100);
    // Every press goes along the slider's middle row.
    const double mid = slider.center().y();
    struct Case {
        const char* Rule;
        double From;
        double To;
        float Rotation;
    };
    // A fraction f along the slider gives a turn of (2f − 1)π: the left end is −π, the middle 0,
    // three quarters π/2. The right end is pressed just inside, and drags past either end clamp.
    const Case cases[] = {
        {"left end", slider.left(), slider.left(), -Pi},
        {"middle", slider.center().x(), slider.center().x(), 0},
        {"right end", slider.right() - 0.01, slider.right() - 0.01, Pi},
        {"dragged past the right end", slider.center().x(), slider.right() + 80, Pi},
        {"dragged past the left end", slider.center().x(), slider.left() - 80, -Pi},
        {"three quarters along", slider.left() + 2, slider.left() + slider.width() * 0.75, Pi / 2},
    };
    for (const Case& c : cases) {
        // A press at From dragged to To, so the turn follows where the drag ends.
        Press({QPointF(c.From, mid), QPointF(c.To, mid)});
        EXPECT_NEAR(picture->Rotation, c.Rotation, 1e-3) << c.Rule;
        EXPECT_EQ(editor.GetSticker().Selected, picture) << c.Rule;
    }
    Frames();
    // Turning the picture leaves the slider where it was.
    EXPECT_NEAR(editor.SliderRect().x(), slider.x(), 1e-3);
    // SliderFraction inverts the mapping: (−π/2 + π) / 2π = 0.25. 3π/2 is a whole turn past −π/2,
    // so it gives the same 0.25.
    EXPECT_NEAR(LabelEditor::SliderFraction(-Pi / 2), 0.25, 1e-5);
    EXPECT_NEAR(LabelEditor::SliderFraction(3 * Pi / 2), 0.25, 1e-5) << "turns wrap";
}

TEST_F(LabelEditorTest, EnterWritesOnlyTheFirstFieldWithWords) {
    LabelEditor& editor = Open();
    // Spaces around the words, which the written block must not keep.
    editor.FrontField.SetText(QStringLiteral("  Summer notes  "));
    editor.TopEdgeField.SetText(QStringLiteral("side"));
    // The rendered label before writing, to show later that the band above the front was not
    // touched.
    const auto before = Render::LabelArt::ToRgb(*editor.GetSticker().Render());
    Key(Qt::Key_Return);
    ASSERT_EQ(editor.GetSticker().Layers.size(), 1u);
    const auto* words = dynamic_cast<const Sticker::Words*>(editor.GetSticker().Layers[0].get());
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->Text, QStringLiteral("Summer notes")) << "trimmed";
    EXPECT_EQ(editor.FrontField.GetText(), QString()) << "a written field empties";
    EXPECT_EQ(editor.TopEdgeField.GetText(), QStringLiteral("side")) << "the top edge waits";
    const auto after = Render::LabelArt::ToRgb(*editor.GetSticker().Render());
    bool bandChanged = false;
    // Rows 58 to 72 are checked across the label's full width. The front starts at row 73, and the
    // top edge's typed words have not been written yet.
    for (int y = 58; y < 73; ++y) {
        for (int x = 0; x < 320; ++x) {
            bandChanged |= LabelPixel(before, x, y) != LabelPixel(after, x, y);
        }
    }
    EXPECT_FALSE(bandChanged);

    // The front field is now empty, so Return writes the top edge. It goes into the label itself,
    // not as a layer, so the count stays 1.
    Key(Qt::Key_Return);
    EXPECT_EQ(editor.TopEdgeField.GetText(), QString());
    EXPECT_EQ(editor.GetSticker().Layers.size(), 1u) << "the top edge is burned in, not a layer";
}

TEST_F(LabelEditorTest, AFullBackFlapRefusesTheThirdLineAndKeepsItsWords) {
    LabelEditor& editor = Open();
    for (const char* line : {"one", "two"}) {
        editor.BackFlapField.SetText(QString::fromUtf8(line));
        // Row 1's Write button is the back flap's. Each accepted line empties the field.
        Click(WriteButton(editor, 1));
        EXPECT_EQ(editor.BackFlapField.GetText(), QString()) << line;
    }
    EXPECT_FALSE(editor.Message);
    editor.BackFlapField.SetText(QStringLiteral("three"));
    Click(WriteButton(editor, 1));
    // The third line is refused with the BackFlapFull message, and its text stays in the field to
    // be kept.
    EXPECT_EQ(editor.Message, QString::fromUtf8(LabelEditor::BackFlapFull));
    EXPECT_EQ(editor.BackFlapField.GetText(), QStringLiteral("three"));
    EXPECT_EQ(editor.GetSticker().Layers.size(), 2u);
    // Back-flap words are stored turned by π, since the flap is read from the other side.
    EXPECT_NEAR(editor.GetSticker().Layers[0]->Rotation, Pi, 1e-5) << "flap words are upside down";
}

TEST_F(LabelEditorTest, SaveWithTypedWordsAsksAndYesWritesThemOntoTheStoredLabel) {
    LabelEditor& editor = Open();
    editor.FrontField.SetText(QStringLiteral("Hello there"));
    const auto before = LabelNow();
    // Cancel first: it must leave both the editor and the stored label alone.
    answer = MessageResult::Cancel;
    Click(SaveButton());
    ASSERT_EQ(questions.size(), 1u);
    // Typed words that were never written make Save ask first, as a Yes/No/Cancel question.
    EXPECT_EQ(questions[0].Text, QStringLiteral("Write the words you typed on the label?"));
    EXPECT_EQ(questions[0].Kind, MessageKind::YesNoCancel);
    EXPECT_EQ(Editor().get(), &editor) << "Cancel does nothing";
    EXPECT_EQ(LabelNow(), before);

    answer = MessageResult::Yes;
    Click(SaveButton());
    EXPECT_EQ(window.OpenedSheet(), nullptr) << "saved and closed";
    const auto after = LabelNow();
    EXPECT_NE(after, before);
    // A saved label gets a label file beside the disk, holding the layers.
    ASSERT_TRUE(fs::exists(library.LabelFile(fileId)));
    const auto sidecar = Testing::ReadBytes(library.LabelFile(fileId));
    // Builds a sticker again from the stored pixels and the label file's bytes, the way a reopened
    // editor does.
    Sticker reopened(after, std::span<const uint8_t>(sidecar));
    ASSERT_EQ(reopened.Layers.size(), 1u) << "the words went in before the save";
    const auto* words = dynamic_cast<const Sticker::Words*>(reopened.Layers[0].get());
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->Text, QStringLiteral("Hello there"));
}

TEST_F(LabelEditorTest, SaveWithNoLeavesTypedWordsOutAndAFullFlapWithYesStoresNothing) {
    {
        LabelEditor& editor = Open();
        editor.FrontField.SetText(QStringLiteral("left out"));
        Press({OnPreview(editor, {50, 200}), OnPreview(editor, {90, 200})});
        // No saves without the typed words, so only the stroke drawn above is kept.
        answer = MessageResult::No;
        Click(SaveButton());
        EXPECT_EQ(window.OpenedSheet(), nullptr);
        const auto label = LabelNow();
        const auto sidecar = Testing::ReadBytes(library.LabelFile(fileId));
        Sticker reopened(label, std::span<const uint8_t>(sidecar));
        ASSERT_EQ(reopened.Layers.size(), 1u);
        EXPECT_NE(dynamic_cast<const Sticker::Ink*>(reopened.Layers[0].get()), nullptr) << "only the stroke";
    }
    LabelEditor& editor = Open();
    // Fills the flap with two lines directly, so writing the typed "three" on Yes has nowhere to
    // go.
    editor.GetSticker().AddBackFlapWords(QStringLiteral("one"));
    editor.GetSticker().AddBackFlapWords(QStringLiteral("two"));
    editor.FrontField.SetText(QStringLiteral("front words"));
    editor.BackFlapField.SetText(QStringLiteral("three"));
    const auto before = LabelNow();
    // The label file from the first save, compared below to show that nothing was stored.
    const auto sidecar = Testing::ReadBytes(library.LabelFile(fileId));
    answer = MessageResult::Yes;
    Click(SaveButton());
    EXPECT_EQ(Editor().get(), &editor) << "the sheet stays open";
    // Yes tries to write the typed words first. The full flap refuses them, so the save stops and
    // the editor stays open showing the message.
    EXPECT_EQ(editor.Message, QString::fromUtf8(LabelEditor::BackFlapFull));
    EXPECT_EQ(editor.BackFlapField.GetText(), QStringLiteral("three"));
    EXPECT_EQ(LabelNow(), before) << "nothing stored";
    EXPECT_EQ(Testing::ReadBytes(library.LabelFile(fileId)), sidecar);
}

// Save asks about typed words in a sheet of the window, not in a box of its own: the editor waits
// under the question with its work and its fields put away, Esc (the box's Cancel) brings it back
// as it was, and Yes writes the words and saves.
TEST_F(LabelEditorTest, SaveAsksAboutTypedWordsInASheetOverTheEditor) {
    // Without the hook, the window asks in its own question sheet.
    window.AskMessage = nullptr;
    // Any real message box that appears is answered Cancel at once and its text recorded, so an
    // empty record means no box was shown.
    Testing::BoxAnswerer boxes(QMessageBox::Cancel, 0ms);
    LabelEditor& editor = Open();
    // Focus goes to the field first so the typed keys land in it.
    editor.FrontField.Focus();
    QTest::keyClicks(editor.FrontField.Widget(), QStringLiteral("Hello there"));
    const auto before = LabelNow();
    Click(SaveButton());
    EXPECT_TRUE(boxes.texts.empty()) << "no box of its own";
    const auto question = window.OpenedSheet();
    ASSERT_NE(question, nullptr);
    EXPECT_NE(question.get(), &editor) << "the question is the open sheet";
    const auto asked = std::dynamic_pointer_cast<QuestionSheet>(question);
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->Text, QStringLiteral("Write the words you typed on the label?"));
    EXPECT_EQ(asked->Kind, MessageKind::YesNoCancel);
    EXPECT_FALSE(editor.Disposed()) << "the editor waits under it";
    EXPECT_FALSE(editor.FrontField.Widget()->isVisible()) << "the editor's fields go with it";

    // Esc answers the question with Cancel and brings back the editor with its typed words.
    Key(Qt::Key_Escape);
    EXPECT_EQ(Editor().get(), &editor) << "Esc answers Cancel: the editor comes back";
    EXPECT_EQ(editor.FrontField.GetText(), QStringLiteral("Hello there"));
    EXPECT_TRUE(editor.FrontField.Widget()->isVisible());
    EXPECT_EQ(LabelNow(), before);

    // Save asks again. The second click at the same spot hits Yes, the question's rightmost
    // button.
    Click(SaveButton());
    ASSERT_NE(window.OpenedSheet().get(), &editor);
    // Yes stands rightmost in the question's row, where Save stood in the editor's.
    Click(SaveButton());
    EXPECT_TRUE(boxes.texts.empty());
    EXPECT_EQ(window.OpenedSheet(), nullptr) << "saved and closed";
    const auto after = LabelNow();
    EXPECT_NE(after, before);
    const auto sidecar = Testing::ReadBytes(library.LabelFile(fileId));
    Sticker reopened(after, std::span<const uint8_t>(sidecar));
    ASSERT_EQ(reopened.Layers.size(), 1u) << "the words went in before the save";
    const auto* words = dynamic_cast<const Sticker::Words*>(reopened.Layers[0].get());
    ASSERT_NE(words, nullptr);
    EXPECT_EQ(words->Text, QStringLiteral("Hello there"));
}

// The window is closed, as the desktop closes it, while the editor holds work: with real pointer
// and keys on the X server, the user draws or types, closes the window, and answers the question.
TEST_F(LabelEditorTest, ClosingTheWindowOverUnsavedWorkAsksWhetherToSaveIt) {
    window.AskMessage = nullptr;
    // The tool's real pointer and keys go to the active window, so the window must be active
    // before the cases run.
    window.activateWindow();
    ASSERT_TRUE(Testing::WaitUntil([&] { return window.isActiveWindow(); }));
    // Runs the command line tool and then waits 150 ms, a WaitUntil whose predicate is never true,
    // so the X events arrive and are handled.
    const auto xdotool = [](const QStringList& chain) {
        ASSERT_EQ(QProcess::execute(u"xdotool"_qs, chain), 0);
        Testing::WaitUntil([] { return false; }, 150);
    };
    // Turns window DIPs into screen coordinates for the tool's pointer.
    const auto screen = [&](QPointF dips) { return window.mapToGlobal(dips.toPoint()); };
    const auto draw = [&](LabelEditor& editor) {
        const QPoint from = screen(OnPreview(editor, {60, 200}));
        const QPoint to = screen(OnPreview(editor, {260, 220}));
        // Press, a move through a point 30 pixels below halfway, then release: a stroke from label
        // (60, 200) to (260, 220).
        xdotool({u"mousemove"_qs, QString::number(from.x()), QString::number(from.y()), u"mousedown"_qs,
                 u"1"_qs, u"mousemove"_qs, QString::number((from.x() + to.x()) / 2),
                 QString::number(from.y() + 30), u"mousemove"_qs, QString::number(to.x()),
                 QString::number(to.y()), u"mouseup"_qs, u"1"_qs});
    };
    const auto type = [&](LabelEditor& editor) {
        // Clicks the front field's centre to focus it, then types Hello.
        const QPoint field = screen(QPointF(editor.FrontField.Widget()->geometry().center()));
        xdotool({u"mousemove"_qs, QString::number(field.x()), QString::number(field.y()), u"click"_qs,
                 u"1"_qs, u"type"_qs, u"Hello"_qs});
    };
    // The question's buttons from the right: Yes, No, Cancel.
    const auto answer = [&](size_t fromRight) {
        const QPointF row = SaveButton();
        std::vector<QRectF> buttons;
        // Scans the bottom button row right to left in 2-DIP steps, collecting each clickable
        // target's area once. Index 0 is the rightmost button.
        for (double x = window.width() - 1; x > 0; x -= 2) {
            const auto target = window.GetUi().TargetAt(QPointF(x, row.y()));
            // Neighbouring steps hit the same button, so an area is added only when it differs
            // from the one added last.
            if (target && target->Click && (buttons.empty() || buttons.back() != target->Area)) {
                buttons.push_back(target->Area);
            }
        }
        ASSERT_GT(buttons.size(), fromRight);
        const QPoint at = screen(buttons[fromRight].center());
        xdotool({u"mousemove"_qs, QString::number(at.x()), QString::number(at.y()), u"click"_qs, u"1"_qs});
    };
    const auto asked = [&](const char* text) {
        const auto question = std::dynamic_pointer_cast<QuestionSheet>(window.OpenedSheet());
        return question != nullptr && question->Text == QString::fromUtf8(text);
    };
    enum Answer : size_t { Yes = 0, No = 1, Cancel = 2 };
    struct Case {
        const char* rule;
        std::function<void(LabelEditor&)> work;
        // The answers given, in turn, to the questions that come.
        std::vector<Answer> answers;
        bool saved;
        bool closes;
    };
    // Each case's answers are its expected questions in turn. Unsaved work leads to a save
    // question, and typed words add the question about writing them.
    const Case cases[] = {
        {"nothing done: the window closes without a question", [](LabelEditor&) {}, {}, false, true},
        {"a stroke, then Yes: the label is saved before the window closes", draw, {Yes}, true, true},
        {"a stroke, then No: the stroke is dropped and the window closes", draw, {No}, false, true},
        {"a stroke, then Cancel: the editor stays with its stroke", draw, {Cancel}, false, false},
        {"words typed, then Yes and Yes to writing them", type, {Yes, Yes}, true, true},
        {"words typed and Save clicked, its question still open when the window closes",
         [&](LabelEditor& editor) {
             type(editor);
             const QPoint save = screen(SaveButton());
             xdotool({u"mousemove"_qs, QString::number(save.x()), QString::number(save.y()), u"click"_qs,
                      u"1"_qs});
             ASSERT_TRUE(asked(LabelEditor::WriteTypedWords));
         },
         {Yes, Yes},
         true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        // A case that closed the window is followed by showing it again and making it active, so
        // the next case has a window to work in.
        if (!window.isVisible()) {
            ASSERT_TRUE(Testing::ShowAndDraw(window, 1240, 800));
            window.activateWindow();
            ASSERT_TRUE(Testing::WaitUntil([&] { return window.isActiveWindow(); }));
        }
        // Closes whatever sheet is still open, such as the editor the Cancel case kept, so that
        // Open starts a fresh editor.
        window.CloseSheet(window.OpenedSheet().get());
        LabelEditor& editor = Open();
        const std::vector<uint8_t> before = LabelNow();
        c.work(editor);
        // The editor reports unsaved work exactly when the case expects questions, so the first
        // case closes without asking.
        ASSERT_EQ(editor.HoldsUnsavedWork(), !c.answers.empty());

        Testing::CloseAsTheDesktopDoes(window);
        // Waits until the window hides, when nothing was asked, or the save question shows.
        Testing::WaitUntil([&] { return !window.isVisible() || asked(LabelEditor::SaveBeforeClosing); });
        for (size_t i = 0; i < c.answers.size(); ++i) {
            Frames();
            // First whether to save, then, for words typed, whether to write them.
            EXPECT_TRUE(asked(i == 0 ? LabelEditor::SaveBeforeClosing : LabelEditor::WriteTypedWords));
            EXPECT_TRUE(window.isVisible()) << "the window waits for the answer";
            answer(c.answers[i]);
        }
        // Waits up to a second for the window to hide after the last answer.
        Testing::WaitUntil([&] { return !window.isVisible(); }, 1000);
        EXPECT_EQ(window.isVisible(), !c.closes);
        // The stored label changed exactly in the cases that saved.
        EXPECT_EQ(LabelNow() != before, c.saved);
        if (!c.closes) {
            EXPECT_EQ(Editor().get(), &editor) << "the editor is back";
            EXPECT_TRUE(editor.HoldsUnsavedWork()) << "with its work";
        }
    }
}

TEST_F(LabelEditorTest, APaperSwatchWipesTheLabelAtOnceAndCancelStoresNothing) {
    LabelEditor& editor = Open();
    Press({OnPreview(editor, {50, 200}), OnPreview(editor, {90, 200})});
    AddPicture(editor, 50, 50);
    // The third paper's swatch. Its tooltip is built from the paper's name in lower case.
    const auto& paper = Stationery::Papers[2];
    const QString tip = QStringLiteral("Stick on fresh ") +
                        QString::fromUtf8(paper.Name.data(), qsizetype(paper.Name.size())).toLower() +
                        QStringLiteral(" paper");
    const auto swatch = TargetWithTip(tip);
    ASSERT_NE(swatch, nullptr) << tip.toStdString();
    const auto before = LabelNow();
    Click(swatch->Area.center());
    // A paper swatch wipes every layer at once, without being asked.
    EXPECT_TRUE(editor.GetSticker().Layers.empty());
    EXPECT_EQ(editor.GetSticker().PaperColour, paper.Colour);
    // Label pixel (2, 30) is clear of the stroke and the picture, so the fresh paper shows there.
    EXPECT_EQ(TexturePixel(*editor.PreviewTexture(), 2, 30), paper.Colour) << "the preview shows the fresh paper";

    // Cancel stands left of Save.
    Click(SaveButton() - QPointF(80, 0));
    EXPECT_EQ(window.OpenedSheet(), nullptr);
    EXPECT_EQ(LabelNow(), before);
}

// Each ink's swatch shows against the card, in both themes, with the 3:1 a shape needs to be seen:
// the black pen on the dark card is not a hole in it.
TEST_F(LabelEditorTest, EveryInkSwatchStandsOutFromTheCardInBothThemes) {
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        // The theme follows the palette asynchronously, so the test waits until the window reports
        // the wanted theme.
        ASSERT_TRUE(Testing::WaitUntil([&] { return window.GetTheme().Dark == dark; }));
        Open();
        const QImage frame = window.grabFramebuffer();
        const qreal scale = window.devicePixelRatioF();
        // The card's own colour in this theme, which each swatch is measured against.
        const Render::Color card = window.GetTheme().Panel();
        for (const StationeryColour& ink : Stationery::Inks) {
            const QString name = QString::fromUtf8(ink.Name.data(), qsizetype(ink.Name.size()));
            const auto swatch = TargetWithTip(name + " pen");
            ASSERT_NE(swatch, nullptr) << name.toStdString();
            // Inside the disc only: the ring that marks the chosen ink lies around it.
            const QPointF centre = swatch->Area.center() * scale;
            const double radius = swatch->Area.width() / 2 * scale;
            // Starts at 1, the ratio of a colour against itself, and keeps the best contrast found
            // anywhere inside the disc.
            float best = 1;
            for (int y = int(centre.y() - radius); y <= int(centre.y() + radius); ++y) {
                for (int x = int(centre.x() - radius); x <= int(centre.x() + radius); ++x) {
                    // A pixel counts only when its centre lies within the radius, so the ring
                    // around the chosen ink is left out.
                    if (std::hypot(x + 0.5 - centre.x(), y + 0.5 - centre.y()) <= radius) {
                        const QColor shown = frame.pixelColor(x, y);
                        best = std::max(best, Render::ContrastRatio(Render::Color::FromQColor(shown), card));
                    }
                }
            }
            // At least 3:1 against the card, at some pixel inside the disc.
            EXPECT_GE(best, 3.0f) << name.toStdString() << " pen";
        }
        // Each palette pass closes its editor so the next pass opens a new one.
        window.CloseSheet(window.OpenedSheet().get());
    }
    QApplication::setPalette(original);
}

TEST_F(LabelEditorTest, AnInkSwatchChoosesThePenAndPutsDownTheSelection) {
    LabelEditor& editor = Open();
    AddPicture(editor, 50, 50);
    // The second ink, so choosing it is a real change from the pen a fresh editor starts with.
    const auto& ink = Stationery::Inks[1];
    const auto swatch = TargetWithTip(QString::fromUtf8(ink.Name.data(), qsizetype(ink.Name.size())) + " pen");
    ASSERT_NE(swatch, nullptr);
    Click(swatch->Area.center());
    EXPECT_EQ(editor.GetSticker().InkColour, ink.Colour);
    EXPECT_EQ(editor.GetSticker().Mode, StickerMode::Pen);
    // Choosing an ink puts the picked-up picture down and leaves Pen mode on.
    EXPECT_EQ(editor.GetSticker().Selected, nullptr);
}

// The Pen and Move toggle marks the current mode so that it stands apart from the card and from the
// other half, in both palettes; a click on the other half moves the mark there.
TEST_F(LabelEditorTest, TheModeToggleMarksTheCurrentModeApartFromTheCard) {
    const QPalette original = QApplication::palette();
    // The largest single-channel difference between two colours.
    const auto distance = [](QColor a, QColor b) {
        return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    };
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        ASSERT_TRUE(Testing::WaitUntil([&] { return window.GetTheme().Dark == dark; }));
        LabelEditor& editor = Open();
        const auto pen = TargetWithTip(QStringLiteral("Draw"));
        const auto move = TargetWithTip(QStringLiteral("Pick up a picture or words to drag, size or turn"));
        ASSERT_NE(pen, nullptr);
        ASSERT_NE(move, nullptr);
        // The fill of a half, beside its word.
        const auto fill = [&](const QRectF& half) {
            Frames();
            const QImage shot = window.grabFramebuffer();
            const double scale = window.devicePixelRatioF();
            return shot.pixelColor(QPoint(int((half.left() + 6) * scale), int(half.center().y() * scale)));
        };
        const QColor card = window.GetTheme().Panel().ToQColor();
        for (const bool moving : {false, true}) {
            SCOPED_TRACE(moving ? "Move" : "Pen");
            if (moving) {
                Click(move->Area.center());
                ASSERT_EQ(editor.GetSticker().Mode, StickerMode::Move);
            }
            const QColor current = fill((moving ? move : pen)->Area);
            const QColor other = fill((moving ? pen : move)->Area);
            // Differences of 60 in some channel from the card and from the other half.
            EXPECT_GE(distance(current, card), 60) << "the current mode is not the card's own colour";
            EXPECT_GE(distance(current, other), 60) << "the current mode differs from the other";
        }
        // Closes this pass's editor before the palette changes.
        window.CloseSheet(&editor);
    }
    QApplication::setPalette(original);
    // Waits for the light theme to return so later tests do not start dark.
    ASSERT_TRUE(Testing::WaitUntil([&] { return !window.GetTheme().Dark; }));
}

// The picked-up layer's frame and handles stay over the preview and its margin: a picture dragged
// past the label's right edge never draws over the tools beside the preview.
TEST_F(LabelEditorTest, TheSelectionFrameStaysOffTheToolsBesideThePreview) {
    LabelEditor& editor = Open();
    Sticker::Layer* layer = AddPicture(editor, 160, 100, Qt::darkGreen);
    ASSERT_NE(layer, nullptr);
    const QPointF from(layer->X, layer->Y);
    // Drags the centre to x = 316, so the picture's right half hangs past the label's edge at 320.
    Press({OnPreview(editor, from), OnPreview(editor, {316, from.y()})});
    ASSERT_GT(layer->X + layer->Size().width() / 2, 320) << "the picture reaches past the label's edge";

    const QImage shot = window.grabFramebuffer();
    const double scale = window.devicePixelRatioF();
    const QRectF preview = editor.PreviewRect();
    // A blue that the test treats as the selection frame's colour.
    const QColor accent(0x0A, 0x6C, 0xD6);
    // Rows from 10 DIPs above the picture's top edge to 10 DIPs below its bottom edge.
    const double top = preview.top() + (layer->Y - layer->Size().height() / 2) * LabelEditor::PixelDips - 10;
    const double bottom = preview.top() + (layer->Y + layer->Size().height() / 2) * LabelEditor::PixelDips + 10;
    int strays = 0;
    // Steps of one device pixel in DIPs, so every framebuffer pixel in the strip is visited.
    for (double y = top; y < bottom; y += 1 / scale) {
        // From 13 to 144 DIPs right of the preview, where the tools beside it sit.
        for (double x = preview.right() + 13; x < preview.right() + 24 + 120; x += 1 / scale) {
            const QColor pixel = shot.pixelColor(QPoint(int(x * scale), int(y * scale)));
            // A summed channel difference under 90 counts as frame colour.
            if (std::abs(pixel.red() - accent.red()) + std::abs(pixel.green() - accent.green()) +
                    std::abs(pixel.blue() - accent.blue()) < 90) {
                ++strays;
            }
        }
    }
    EXPECT_EQ(strays, 0) << "frame pixels drawn beside the preview, over the tools";
}

// The frame and handles of a picked-up picture end at the label's edge, as the picture does: with
// a picture dragged past the bottom and the right edge, the margin round the preview is the same
// picked up as put down. The program's tests run this at the scales 1.25 and 2 too.
TEST_F(LabelEditorTest, TheSelectionFrameAndItsHandlesStayOnTheLabel) {
    LabelEditor& editor = Open();
    Sticker::Layer* layer = AddPicture(editor, 160, 100, Qt::darkGreen);
    ASSERT_NE(layer, nullptr);
    const QPointF from = OnPreview(editor, {layer->X, layer->Y});
    // Label (290, 300) takes the picture's centre near the bottom right, so it hangs past both
    // edges.
    const QPointF to = OnPreview(editor, {290, 300});
    Press({from, (from + to) / 2, to});
    ASSERT_EQ(editor.GetSticker().Selected, layer);
    ASSERT_GT(layer->Y + layer->Size().height() / 2, 320) << "the picture reaches below the label";
    ASSERT_GT(layer->X + layer->Size().width() / 2, 320) << "and past its right edge";

    // The margin where presses still reach the preview, less the preview's own outline.
    const QRectF preview = editor.PreviewRect();
    const double scale = window.devicePixelRatioF();
    // The margin reaches 12 DIPs out on the left, top and right and 10 below. The inner rectangle,
    // 2 DIPs out, leaves out the preview and its outline.
    const QRect outer = QRectF(preview.topLeft() * scale, preview.bottomRight() * scale)
                            .adjusted(-12 * scale, -12 * scale, 12 * scale, 10 * scale)
                            .toAlignedRect();
    const QRect inner = QRectF(preview.topLeft() * scale, preview.bottomRight() * scale)
                            .adjusted(-2 * scale, -2 * scale, 2 * scale, 2 * scale)
                            .toAlignedRect();
    const auto margin = [&] {
        Frames();
        const QImage shot = window.grabFramebuffer();
        std::vector<QRgb> pixels;
        for (int y = outer.top(); y <= outer.bottom(); ++y) {
            for (int x = outer.left(); x <= outer.right(); ++x) {
                if (!inner.contains(x, y)) {
                    pixels.push_back(shot.pixel(x, y));
                }
            }
        }
        return pixels;
    };
    const std::vector<QRgb> pickedUp = margin();
    // A press on the bare label puts the picture down.
    Click(OnPreview(editor, {40, 100}));
    ASSERT_EQ(editor.GetSticker().Selected, nullptr);
    const std::vector<QRgb> putDown = margin();
    ASSERT_EQ(pickedUp.size(), putDown.size());
    int differing = 0;
    for (size_t i = 0; i < pickedUp.size(); ++i) {
        // Within 2 a channel, the margin must look the same with the picture picked up as put
        // down.
        if (!Near(pickedUp[i] & 0xFFFFFF, putDown[i] & 0xFFFFFF, 2)) {
            ++differing;
        }
    }
    EXPECT_EQ(differing, 0) << "frame or handle pixels drawn in the margin round the label";
}

// In the smallest window each word field shows its cue whole, as the same field does when it is
// as wide as a cue could want: the picture of the field as placed matches that one up to where the
// cue's letters end, and they end inside it.
TEST_F(LabelEditorTest, TheWordFieldsCuesReadWholeInTheSmallestWindow) {
    window.resize(MainWindow::MinimumWidth, MainWindow::MinimumHeight);
    // The window resizes asynchronously, so the test waits until the height takes.
    ASSERT_TRUE(Testing::WaitUntil([&] { return window.height() == MainWindow::MinimumHeight; }));
    LabelEditor& editor = Open();
    for (Native::TextField* field : {&editor.FrontField, &editor.BackFlapField, &editor.TopEdgeField}) {
        QWidget& control = *field->Widget();
        SCOPED_TRACE(qobject_cast<QLineEdit*>(&control)->placeholderText().toStdString());
        ASSERT_TRUE(control.isVisible());
        // An empty mask means nothing clips the field.
        ASSERT_TRUE(control.mask().isEmpty()) << "the field shows whole";
        const QImage shown = control.grab().toImage();
        const QSize placed = control.size();
        // At 600 pixels wide the cue has all the room it could want. The field gets its placed
        // size back right after the grab.
        control.resize(600, placed.height());
        const QImage wide = control.grab().toImage();
        control.resize(placed);
        ASSERT_EQ(shown.height(), wide.height());

        // The cue's letters in the wide field: whatever differs from the empty field to the right
        // of them, in the rows between the frame's top and bottom edges.
        const int rows = wide.height();
        // The empty field's colour is sampled 40 pixels in from the wide field's right end, past
        // any cue.
        const QRgb empty = wide.pixel(wide.width() - 40, rows / 2);
        int inkRight = -1;
        // The rightmost column in the middle half of the rows that differs from empty is where the
        // cue's letters end.
        for (int x = 0; x < wide.width() - 40; ++x) {
            for (int y = rows / 4; y < rows * 3 / 4; ++y) {
                if (wide.pixel(x, y) != empty) {
                    inkRight = std::max(inkRight, x);
                }
            }
        }
        ASSERT_GT(inkRight, 0) << "the wide field shows its cue";
        // The cue must end at least 3 pixels inside the placed field.
        EXPECT_LT(inkRight, shown.width() - 3) << "the cue's letters end inside the field";
        int differing = 0;
        // Up to where the cue ends, the placed field must match the wide one pixel for pixel.
        for (int x = 0; x <= std::min(inkRight, shown.width() - 1); ++x) {
            for (int y = rows / 4; y < rows * 3 / 4; ++y) {
                differing += shown.pixel(x, y) != wide.pixel(x, y);
            }
        }
        EXPECT_EQ(differing, 0) << "the cue is cut short";
    }
}

TEST_F(LabelEditorTest, PicturesFromFilesAreFittedAndWhatIsNoPictureIsToldOnTheSheet) {
    LabelEditor& editor = Open();
    Sticker::Layer* wide = AddPicture(editor, 2000, 1000);
    ASSERT_NE(wide, nullptr);
    // The picture is fitted into the front's 320 × 247: for 2000 × 1000 the width limits, a factor
    // of 0.16, giving 320 × 160.
    EXPECT_NEAR(wide->Size().width(), 320, 1e-3);
    EXPECT_NEAR(wide->Size().height(), 160, 1e-3);
    EXPECT_EQ(dynamic_cast<Sticker::Picture*>(wide)->Texture->Width(), 1024) << "shrunk when added";
    ASSERT_EQ(shell.OpenRequests.size(), 1u);
    // The dialog asks for one file, with two filters, the first named Pictures.
    EXPECT_FALSE(shell.OpenRequests[0].Several);
    ASSERT_EQ(shell.OpenRequests[0].Filters.size(), 2u);
    EXPECT_EQ(shell.OpenRequests[0].Filters[0].Name, QStringLiteral("Pictures"));

    const fs::path text = folder.Path() / "notes.png";
    // 100 'x' bytes behind a .png name: a file that only looks like a picture.
    Testing::WriteBytes(text, std::vector<uint8_t>(100, 'x'));
    const fs::path fifo = folder.Path() / "pipe.png";
    // A named pipe with no writer, which a blocking read would wait on. The case expects a message
    // instead, so the test goes on.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* Rule;
        fs::path Path;
        // nullopt accepts any message, as long as one is shown.
        std::optional<QString> Message;
    };
    const Case cases[] = {
        {"no picture", text, QString::fromUtf8(LabelEditor::NotAPicture)},
        {"a pipe is not read", fifo, std::nullopt},
        {"a missing file", folder.Path() / "gone.png", std::nullopt},
    };
    for (const Case& c : cases) {
        // Clears the previous case's message so each check sees only its own.
        editor.Message.reset();
        shell.OpenAnswers = {{c.Path}};
        editor.PickPicture();
        ASSERT_TRUE(editor.Message) << c.Rule;
        if (c.Message) {
            EXPECT_EQ(*editor.Message, *c.Message) << c.Rule;
        }
        // Only the first wide picture remains, and the sheet stays open after each refusal.
        EXPECT_EQ(editor.GetSticker().Layers.size(), 1u) << c.Rule;
        EXPECT_EQ(Editor().get(), &editor) << c.Rule << ": the sheet stays";
    }
    // No answers means the dialog was cancelled.
    shell.OpenAnswers.clear();
    editor.PickPicture();
    EXPECT_EQ(editor.GetSticker().Layers.size(), 1u) << "nothing chosen, nothing added";
}

TEST_F(LabelEditorTest, CtrlVTakesAPictureFromAnotherProgramsClipboardFittedIntoTheFront) {
    LabelEditor& editor = Open();
    const fs::path tall = folder.Path() / "tall.png";
    WritePicture(tall, 100, 400, Qt::blue);
    OtherOwner other;
    // The other owner offers a PNG format, read from the tall file.
    ASSERT_TRUE(other.Offer({QStringLiteral("image/png=") + QString::fromStdString(tall.string())}));
    Key(Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(editor.GetSticker().Layers.size(), 1u);
    const Sticker::Layer& picture = *editor.GetSticker().Layers[0];
    // 100 × 400 is fitted by height into 320 × 247: 247 / 400 = 0.6175, so the width is 61.75.
    EXPECT_NEAR(picture.Size().height(), 247, 1e-3) << "fitted into 320 × 247";
    EXPECT_NEAR(picture.Size().width(), 61.75, 1e-3);
    EXPECT_FLOAT_EQ(picture.X, 160);
    EXPECT_FLOAT_EQ(picture.Y, 196.5f);
    // The picture's blue shows at the front's centre in the preview.
    EXPECT_EQ(TexturePixel(*editor.PreviewTexture(), 160, 196), 0x0000FFu);

    window.CloseSheet(&editor);
    // With no editor open, Ctrl+V opens nothing.
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(window.OpenedSheet(), nullptr) << "without the editor Ctrl+V does nothing";
}

// A paste that waits for the clipboard's owner in vain gives up, as the text boxes do, and says
// what they say; one that finds no picture says nothing.
TEST_F(LabelEditorTest, CtrlVUnderAnOwnerThatNeverAnswersSaysNothingWasPasted) {
    const fs::path words = folder.Path() / "words.txt";
    Testing::WriteText(words, "only words");
    struct Case {
        const char* rule;
        QStringList offered;
        bool told;
    };
    // The first owner never sends the picture it offers. The second offers only text.
    const Case cases[] = {
        {"a picture its owner never sends", {QStringLiteral("image/png=stall")}, true},
        {"words and no picture", {QStringLiteral("UTF8_STRING=") + QString::fromStdString(words.string())}, false},
    };
    LabelEditor& editor = Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        questions.clear();
        OtherOwner other;
        ASSERT_TRUE(other.Offer(c.offered));
        Key(Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(editor.GetSticker().Layers.empty());
        EXPECT_EQ(Editor().get(), &editor) << "the editor stays open";
        if (c.told) {
            // A stalled paste asks nothing but tells once, as Information, with the clipboard's
            // UnansweredPaste text.
            ASSERT_EQ(questions.size(), 1u);
            EXPECT_EQ(questions[0].Text, QString::fromUtf8(Native::Clipboard::UnansweredPaste));
            EXPECT_EQ(questions[0].Kind, MessageKind::Information);
        } else {
            EXPECT_TRUE(questions.empty());
        }
    }
}

TEST_F(LabelEditorTest, AFailedSaveKeepsTheEditorAndItsLayersAndTellsWhy) {
    LabelEditor& editor = Open();
    Press({OnPreview(editor, {50, 200}), OnPreview(editor, {90, 200})});
    AddPicture(editor, 60, 40);
    const auto before = LabelNow();
    // Tests run as root, so a read-only folder would not stop the write: a folder where the disk
    // file's temporary copy goes does.
    fs::path blocker = library.DiskFile(fileId);
    blocker += ".tmp";
    fs::create_directories(blocker / "inside");
    Click(SaveButton());
    ASSERT_EQ(Editor().get(), &editor) << "no alert replaced the editor";
    ASSERT_TRUE(editor.Message);
    // The failure message names the disk file.
    EXPECT_TRUE(editor.Message->contains(QString::fromStdString(library.DiskFile(fileId).filename().string())))
        << editor.Message->toStdString();
    EXPECT_EQ(editor.GetSticker().Layers.size(), 2u) << "the work is still there";
    EXPECT_EQ(LabelNow(), before);
    // A failed save leaves no label file behind.
    EXPECT_FALSE(fs::exists(library.LabelFile(fileId)));

    // With the blocker gone, the same unsaved work saves on the next click.
    fs::remove_all(blocker);
    Click(SaveButton());
    EXPECT_EQ(window.OpenedSheet(), nullptr) << "once the way is free, the same work saves";
    EXPECT_NE(LabelNow(), before);
}

TEST_F(LabelEditorTest, AfterASaveTheReopenedEditorStillMovesThePicture) {
    {
        LabelEditor& editor = Open();
        // An 80 × 80 green picture lands at the front's centre and is saved as a layer.
        AddPicture(editor, 80, 80, Qt::green);
        Click(SaveButton());
        ASSERT_EQ(window.OpenedSheet(), nullptr);
    }
    LabelEditor& editor = Open();
    ASSERT_EQ(editor.GetSticker().Layers.size(), 1u);
    // The reopened editor starts in Pen mode even though the saved layer was last picked up in
    // Move.
    EXPECT_EQ(editor.GetSticker().Mode, StickerMode::Pen) << "a fresh editor starts with the pen";
    editor.ChooseMove();
    Frames();
    const QPointF at = OnPreview(editor, {160, 196.5});
    // 50 DIPs left is 40 label pixels, so the centre goes from 160 to 120.
    Press({at, at + QPointF(-50, 0)});
    ASSERT_NE(editor.GetSticker().Selected, nullptr);
    EXPECT_FLOAT_EQ(editor.GetSticker().Selected->X, 120);
    // Label column 90 is inside the moved picture, which now spans 80 to 160.
    EXPECT_EQ(TexturePixel(*editor.PreviewTexture(), 90, 196), 0x00FF00u) << "moved, not a copy burned in";
    EXPECT_NE(TexturePixel(*editor.PreviewTexture(), 270, 196), 0x00FF00u) << "where its right edge was";

    // Peeling off removes every layer.
    editor.PeelOff();
    Frames();
    EXPECT_TRUE(editor.GetSticker().Layers.empty());
}

TEST_F(LabelEditorTest, TheSavedLabelShowsInTheCaseThePanelAndTheNextSendsPortrait) {
    // The portrait rendered before the save, for comparison.
    const Bytes portraitBefore = window.RenderPortrait(Held());
    {
        LabelEditor& editor = Open();
        // 320 × 247 fills the front exactly, so label (160, 200) is the picture's colour.
        AddPicture(editor, 320, 247, QColor(0xC0, 0x20, 0x20));
        Click(SaveButton());
        ASSERT_EQ(window.OpenedSheet(), nullptr);
    }
    const auto label = LabelNow();
    EXPECT_EQ(LabelPixel(label, 160, 200), 0xC02020u);

    bool inCase = false;
    // The case's copy of this disk must carry the new label too.
    for (const Caddy::CaddyDisk& disk : window.CaddyDisks()) {
        if (disk.Id() == fileId) {
            inCase = true;
            EXPECT_EQ(LabelPixel(disk.LabelPixels(), 160, 200), 0xC02020u) << "the case";
        }
    }
    EXPECT_TRUE(inCase);
    // The panel's thumbnail shows the new label at the same label pixel.
    EXPECT_EQ(TexturePixel(*window.LabelImage(Held()), 160, 200), 0xC02020u) << "the panel's thumbnail";

    const Bytes portraitAfter = window.RenderPortrait(Held());
    ASSERT_NE(portraitBefore, nullptr);
    ASSERT_NE(portraitAfter, nullptr);
    // Decodes the portrait bytes into textures that TexturePixel can read.
    const auto before = Scene::Texture::Load(*portraitBefore);
    const auto after = Scene::Texture::Load(*portraitAfter);
    ASSERT_NE(after, nullptr);
    // The portrait's label faces the camera: its middle turns red.
    const auto redness = [](const Scene::Texture& t) {
        int red = 0;
        for (int y = 0; y < t.Height(); ++y) {
            for (int x = 0; x < t.Width(); ++x) {
                const uint32_t p = TexturePixel(t, x, y);
                // Counts strongly red pixels: red over 120, green and blue under 70.
                red += ((p >> 16) & 0xFF) > 120 && ((p >> 8) & 0xFF) < 70 && (p & 0xFF) < 70;
            }
        }
        return red;
    };
    // At least 5000 more red pixels show the new label in the portrait.
    EXPECT_GT(redness(*after), redness(*before) + 5000) << "the next send's portrait";
}

} // namespace
} // namespace Tessarine::Win::App
