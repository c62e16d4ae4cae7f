// The main window's commands on the library: each changes the library, and the case follows it.
#include "win/app/MainWindow.h"

namespace Tessarine::Win::App {

void MainWindow::NewDisk() {
    Guard([this] { MakeDisk(); });
}

void MainWindow::MakeDisk() {
    const DiskPtr disk = library.NewDisk();
    // NewDisk raised Changed, so the case shows the disk already; it comes straight into the hand.
    const std::ptrdiff_t index = library.IndexOf(Library::IdHex(*disk));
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
