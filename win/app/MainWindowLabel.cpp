// The window's share of the label editor: opening it for the disk in hand, and the picture paste it
// takes while it is open.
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

void MainWindow::PastePicture() {
    const auto editor = std::dynamic_pointer_cast<LabelEditor>(sheets.Current());
    if (editor == nullptr) {
        return;
    }
    Guard([&] { editor->PastePicture(); });
}

} // namespace Tessarine::Win::App
