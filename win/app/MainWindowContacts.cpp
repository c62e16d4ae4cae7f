/*
 * Opens a contacts sheet made with this window, through the window's OpenSheet.
 */
#include "win/app/ContactsSheet.h"
#include "win/app/MainWindow.h"

namespace Tessarine::Win::App {

void MainWindow::OpenContactsSheet() { OpenSheet(std::make_shared<ContactsSheet>(*this)); }

} // namespace Tessarine::Win::App
