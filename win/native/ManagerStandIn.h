#pragma once
// What a window manager does for a dialog, done by the program where none runs. On a bare X server
// nothing places a new top-level window or hands it the keyboard. Qt does both for its own dialogs;
// a dialog another program shows on the window's behalf (the desktop portal's file chooser) opens
// wherever its toolkit put it, as large as it likes, and claims the keyboard with the time of its
// own last event, which the server refuses once the window has taken the keyboard since: from the
// second chooser of a run on, the keys would stay with a window that takes none while it waits.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <vector>

namespace Tessarine::Win::Native::ManagerStandIn {

// Whether a window manager runs on the X display: it claims the screen's WM_S selection. True off
// X11, where the platform places windows.
bool ManagerRuns();

// While it lives, on an X display without a window manager: the first new window shown transient
// for the owner's window is made to fit the owner's screen, placed over the owner and given the
// keyboard; when it ends, the keyboard goes back to the owner if it was given away. Does nothing
// where a manager runs. UI thread only.
class ForeignDialog {
public:
    explicit ForeignDialog(QWidget* owner);
    ~ForeignDialog();
    ForeignDialog(const ForeignDialog&) = delete;
    ForeignDialog& operator=(const ForeignDialog&) = delete;

private:
    void Look();

    QPointer<QWidget> owner;
    uint32_t ownerId = 0;
    // The owner's dialogs that were there before: none of them is the new one.
    std::vector<uint32_t> before;
    QTimer watch;
    bool keysGiven = false;
};

} // namespace Tessarine::Win::Native::ManagerStandIn
