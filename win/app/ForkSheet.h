#pragma once
// A disk arrived that forks from versions already held: the sheet shows each held version and the
// arrived copy with their pictures, and the user accepts the arrived copy beside them or refuses it.
// Closed any other way (replaced, or with the window) it has decided nothing.
#include "app/library/LibraryRecords.h"
#include "win/app/ScrollList.h"
#include "win/app/Sheet.h"

#include <memory>
#include <vector>

namespace Tessarine::Win::Scene {
class Texture;
}

namespace Tessarine::Win::App {

class MainWindow;

class ForkSheet : public Sheet {
public:
    static constexpr float SheetWidth = 520;
    static constexpr float PortraitSide = 64;
    static constexpr float RowAdvance = 70;

    struct Version {
        DiskPtr Disk;
        std::shared_ptr<Scene::Texture> Portrait; // null when none could be made
    };

    // decided runs once the user has refused the copy, or accepted it and it is stored.
    ForkSheet(MainWindow& window, ForkedDisk forked, Action decided = {});

    float Width() const override;
    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    // Accept: the sheet closes, then the arrived copy joins the caddy beside the held versions.
    void Enter() override;
    // Refuse, and Esc: the arrived copy is dropped.
    void Cancel() override;
    bool Wheel(float dips) override;
    bool SpeaksOfDiskInHand() const override { return false; }
    // The pictures go with the sheet.
    void Dispose() override;

    // A version row's words: who it came from and when, or "Made by you".
    QString VersionText(const Disk& disk) const;

    const ForkedDisk Forked;
    std::vector<Version> Versions;
    std::shared_ptr<Scene::Texture> ArrivedPortrait;

private:
    std::shared_ptr<Scene::Texture> Portrait(const Disk& disk);
    float Line(Ui::Ui& ui, const QString& text, float x, float y, float width);
    void DrawVersion(Ui::Ui& ui, const Disk& disk, const Scene::Texture* portrait, float x, float y, float width);

    MainWindow& window;
    const Action decided;
    ScrollList list;
};

} // namespace Tessarine::Win::App
