// The window's share of the label editor: opening it for the disk in hand, the picture paste it
// takes while it is open, and the question before the window closes over its unsaved work.
#include "win/app/MainWindow.h"

#include "win/app/LabelEditor.h"

namespace Tessarine::Win::App {

void MainWindow::EditLabel() {
    const DiskPtr disk = heldId ? library.Find(*heldId) : nullptr;
    if (!disk) {
        return;
    }
    OpenSheet(std::make_shared<LabelEditor>(*this, disk));
}

bool MainWindow::AskAboutUnsavedLabel() {
    std::shared_ptr<LabelEditor> editor = std::dynamic_pointer_cast<LabelEditor>(sheets.Current());
    for (const std::shared_ptr<Sheet>& aside : sheets.Aside()) {
        if (!editor) {
            editor = std::dynamic_pointer_cast<LabelEditor>(aside);
        }
    }
    if (!editor || !editor->HoldsUnsavedWork()) {
        return false;
    }
    // A question over the editor (about the words typed) is asked again when the label is saved.
    while (sheets.Current() && sheets.Current() != editor) {
        CloseSheet(sheets.Current().get());
    }
    // The window closes once this close has been turned down, not inside it.
    const auto closeLater = [this] { QTimer::singleShot(0, this, [this] { close(); }); };
    const std::weak_ptr<LabelEditor> asked = editor;
    Ask(QString::fromUtf8(LabelEditor::SaveBeforeClosing), Native::Messages::MessageKind::YesNoCancel,
        [this, asked, closeLater](Native::Messages::MessageResult answer) {
            emit CloseAnswered();
            const std::shared_ptr<LabelEditor> editor = asked.lock();
            if (!editor || editor->Disposed()) {
                return;
            }
            if (answer == Native::Messages::MessageResult::Yes) {
                editor->SaveLabel(closeLater);
            } else if (answer == Native::Messages::MessageResult::No) {
                CloseSheet(editor.get());
                closeLater();
            }
        });
    return true;
}

void MainWindow::PastePicture() {
    const auto editor = std::dynamic_pointer_cast<LabelEditor>(sheets.Current());
    if (editor == nullptr) {
        return;
    }
    Guard([&] { editor->PastePicture(); });
}

} // namespace Tessarine::Win::App
