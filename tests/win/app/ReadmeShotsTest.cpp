// Pictures of README editing in the light and the dark palette, written into the build's "shots"
// folder for people to look at: the panel with a formatted README holding links and a
// right-to-left paragraph, a tip of the format bar, and the two link sheets.
#include "win/app/MainWindow.h"

#include "app/library/Library.h"
#include "app/library/MemorySecretStore.h"
#include "app/library/TemporaryFolder.h"
#include "core/Rtf.h"
#include "win/app/LinkSheet.h"
#include "win/app/MakeLinkSheet.h"
#include "win/app/WindowSupport.h"
#include "win/caddy/CaddySceneSupport.h"
#include "win/native/TextField.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace Tessarine::Win::App {
namespace {

using namespace Caddy::Testing;

// Builds one README that exercises every format the panel can show: a centred bold title, italics,
// coloured links, small struck and underlined words, an underlined run that is not a link, a
// right-to-left line holding Latin letters, and a right-aligned closing word.
std::vector<uint8_t> FormattedReadme() {
    // Every run starts plain at 24 half-points, with no colour and no link; the With calls then
    // add one format each.
    const auto run = [](std::u16string text) {
        return RtfRun(std::move(text), false, false, false, false, 24, std::nullopt, std::nullopt);
    };
    const std::vector<RtfParagraph> paragraphs = {
        RtfParagraph(RtfAlignment::Center, {run(u"Lake trip").WithBold(true).WithSize(36)}),
        RtfParagraph(RtfAlignment::Left, {run(u"Dear Bo, here are "), run(u"the photos").WithItalic(true),
                                          run(u" from the lake and "),
                                          run(u"the map").WithLink(u"https://maps.example.org/lake")
                                              .WithColor(RtfColor{0x1F, 0x4F, 0xD1}),
                                          run(u".")}),
        RtfParagraph(RtfAlignment::Left, {run(u"Bring boots!").WithColor(RtfColor{0xC0, 0x39, 0x2B}),
                                          run(u" The path is ").WithSize(18),
                                          run(u"muddy").WithSize(18).WithStrike(true),
                                          run(u" wet.").WithSize(18).WithUnderline(true)}),
        RtfParagraph(RtfAlignment::Left,
                     {run(u"The times are on "), run(u"the club page").WithLink(u"https://club.example.org/"),
                      run(u", and "), run(u"underlined").WithUnderline(true), run(u" is not a link.")}),
        RtfParagraph(RtfAlignment::Left, {run(u"\u05e9\u05dc\u05d5\u05dd abc \u05e2\u05d5\u05dc\u05dd.")}),
        RtfParagraph(RtfAlignment::Right, {run(u"Ana").WithColor(RtfColor{0x2E, 0x8B, 0x57})}),
    };
    // Returned as written RTF bytes, the form Disk::Volume().SetReadme stores.
    return Rtf::Write(RtfDocument(paragraphs));
}

TEST(ReadmeShots, LightAndDark) {
    // The shots switch the application palette for each pass, so the original is kept and restored
    // after both passes.
    const QPalette original = QApplication::palette();
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(Testing::ShotPalette(dark));
        Testing::TemporaryFolder home;
        auto scene = Caddy::Testing::CaseScene(true);
        // A memory secret store and a home in the temporary folder keep the shots away from the
        // user's own keys and disks.
        Library library(Home(std::make_shared<Testing::MemorySecretStore>(),
                             HomeEnvironment{(home.Path() / ".shots").string(), home.Path(), home.Path()}));
        // Three disks so the case holds more than the one in hand. Only the first, index 0, gets
        // the README.
        for (int i = 0; i < 3; ++i) {
            library.NewDisk();
        }
        const std::string id = Library::IdHex(*library.Disks().at(0));
        const std::vector<uint8_t> readme = FormattedReadme();
        library.Edit(id, [&](Disk& disk) { disk.Volume().SetReadme(readme); });
        MainWindow window(library, *scene);
        // Manual time keeps the README save timer from firing on its own; the failed-save shot
        // below advances it by hand.
        window.ReadmeTimer().UseManualTime();
        ASSERT_TRUE(Testing::ShowAndDraw(window, 1240, 800));

        const auto shoot = [&](const std::string& name) {
            // Lets the case scene's motion settle before each picture, so the shot shows a resting
            // state.
            Settle(*scene, 0.05f);
            Testing::SaveShot(window, name, dark);
        };
        // A move with no button pressed, as a resting pointer sends; used both to raise the tip
        // and to move away from it.
        const auto pointAt = [&](QPointF at) {
            QMouseEvent move(QEvent::MouseMove, at, window.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                             Qt::NoModifier);
            QCoreApplication::sendEvent(&window, &move);
        };

        // Taking disk 0 out of the case is what makes it the held disk. The wait ends once the
        // window reports it held.
        scene->TakeOut(0);
        ASSERT_TRUE(Testing::WaitUntil([&] { return window.HeldId() == id; }));
        // The caret at the very start, so the panel shot shows the README from its top with
        // nothing selected.
        window.ReadmeBox().Select(0, 0);
        shoot("readme-panel");

        // The Bold button's tip, once the pointer has rested on it.
        std::optional<QPointF> bold;
        // A few frames are drawn first so the UI's targets are laid out before they are searched.
        for (int i = 0; i < 3; ++i) {
            window.grabFramebuffer();
        }
        // Searches a 2-pixel grid over the right part of the window for the target whose tip reads
        // "Bold", and keeps its centre. The search stops at the first hit.
        for (double y = 0; y < 800 && !bold; y += 2) {
            for (double x = 700; x < 1240 && !bold; x += 2) {
                const auto target = window.GetUi().TargetAt(QPointF(x, y));
                if (target && target->Tip == u"Bold"_qs) {
                    bold = target->Area.center();
                }
            }
        }
        ASSERT_TRUE(bold.has_value());
        pointAt(*bold);
        EXPECT_TRUE(Testing::WaitUntil([&] { return window.TipShown(); }));
        shoot("readme-tip");
        // The pointer moves off the button so the tip is gone before the sheets are shown.
        pointAt(QPointF(20, 400));

        // A link sheet for a long mailto address with query parts, to show how the sheet lays out
        // such an address.
        window.OpenSheet(std::make_shared<LinkSheet>(
            window, u"mailto:bo@example.org?subject=Lake%20photos&attach=/home/ana/.ssh/id_ed25519"_qs));
        shoot("readme-link-sheet");

        // Selects "the photos", ten characters, so the make-link sheet opens for a real selection.
        const int start = int(window.ReadmeBox().GetText().indexOf(u"the photos"_qs));
        window.ReadmeBox().Select(start, start + 10);
        window.OpenMakeLinkSheet();
        auto make = std::dynamic_pointer_cast<MakeLinkSheet>(window.OpenedSheet());
        ASSERT_NE(make, nullptr);
        // An ftp address is typed and Enter pressed before the shot; the sheet is cancelled
        // afterwards.
        make->AddressField.SetText(u"ftp://photos.example.org"_qs);
        make->Enter();
        shoot("readme-make-link-sheet");
        make->Cancel();

        // An edit that no longer fits on the disk: kept in the box and marked.
        library.Edit(id, [](Disk& disk) {
            // Fills the disk until only 200 bytes are free, so the longer README typed next cannot
            // be saved.
            disk.Volume().Put("photos.zip", std::vector<uint8_t>(size_t(disk.Volume().Free() - 200), 'p'), 0);
        });
        const int end = window.ReadmeBox().Length();
        window.ReadmeBox().Select(end, end);
        // The sentence repeated twelve times is typed at the end of the text, making the README
        // far longer than those 200 bytes.
        QTest::keyClicks(window.ReadmeBox().Widget(), u" See you at the lake on Saturday, and do bring the map along."_qs
                                                          .repeated(12));
        // Advancing by the save delay runs the delayed save at once. It fails, so a sheet must
        // open.
        window.ReadmeTimer().Advance(std::chrono::milliseconds(MainWindow::ReadmeSaveDelayMs));
        ASSERT_NE(window.OpenedSheet(), nullptr) << "the failed save is told";
        window.CloseSheet(window.OpenedSheet().get());
        // After the sheet closes, the failure stays recorded so the box can keep the unsaved text
        // and mark it.
        EXPECT_TRUE(window.ReadmeSaveFailure().has_value());
        shoot("readme-unsaved");
    }
    QApplication::setPalette(original);
}

} // namespace
} // namespace Tessarine::Win::App
