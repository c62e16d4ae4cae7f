#pragma once
// "At the Door": the disks from people who are not contacts, each with Let It In, Copy Key and
// Refuse. The sheet keeps nothing of its own: it follows the library's door list at every frame.
#include "win/app/ScrollList.h"
#include "win/app/Sheet.h"

namespace Tessarine::Win::App {

class MainWindow;
struct DoorstepDisk;

class DoorSheet : public Sheet {
public:
    static constexpr float SheetWidth = 560;
    static constexpr float CardHeight = 72;
    static constexpr float CardAdvance = 80;

    explicit DoorSheet(MainWindow& window);

    float Width() const override;
    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    void Enter() override;
    bool Wheel(float dips) override;
    bool SpeaksOfDiskInHand() const override { return false; }

    // The entry's disk comes in; a failure is shown as an alert, and the entry has left the door.
    void LetIn(const DoorstepDisk& entry);
    // The sender's key line goes on the clipboard.
    void CopyKey(const DoorstepDisk& entry);
    void Refuse(const DoorstepDisk& entry);

private:
    MainWindow& window;
    ScrollList list;
};

} // namespace Tessarine::Win::App
