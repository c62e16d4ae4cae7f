// The main window's commands on the library: each changes the library, and the case follows it.
#include "win/app/MainWindow.h"

namespace Tessarine::Win::App {

void MainWindow::NewDisk() {
    Guard([this] { MakeDisk(); });
}

void MainWindow::MakeDisk() {
    TakeIntoHand(Library::IdHex(*library.NewDisk()));
}

void MainWindow::TakeIntoHand(const std::string& fileId) {
    // The library raised Changed before it names a disk to us, so the case shows the disk already.
    const std::ptrdiff_t index = library.IndexOf(fileId);
    if (index >= 0) {
        scene.TakeOut(int(index));
    }
    Invalidate();
}

void MainWindow::Refresh() {
    scene.SetDisks(CaddyDisks(), false);
    Invalidate();
}

} // namespace Tessarine::Win::App
