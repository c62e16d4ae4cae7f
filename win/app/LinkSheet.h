#pragma once
// Asks before a link clicked in the README is opened: the README's author chose the address, so
// nothing opens until the user has seen it. Open hands it to the desktop, Copy Address puts it on
// the clipboard; Enter does nothing.
#include "win/app/Sheet.h"

namespace Tessarine::Win::App {

class MainWindow;

class LinkSheet : public Sheet {
public:
    LinkSheet(MainWindow& window, QString address);

    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    void CopyAddress();
    void Open();

    // What opening the address hands the desktop. A mail link can name files for the mail program
    // to attach, which would send the reader's own files to whoever wrote the README: every
    // attach and attachment field goes, in any letter case and however its name is
    // percent-encoded. Every other address is kept as it is.
    static QString AddressToOpen(const QString& address);

    // The clicked link's address, and the one shown, copied and opened.
    const QString Address;
    const QString Opened;

private:
    MainWindow& window;
};

} // namespace Tessarine::Win::App
