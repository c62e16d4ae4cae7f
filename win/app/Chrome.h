#pragma once
// The window's own controls around the 3-D case: the toolbar, the lid button, the hint line and
// the card that offers to make a first disk. Each call draws and registers its targets, on the
// current layer of the Ui.
#include "win/ui/Ui.h"

#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <span>

namespace Tessarine::Win::App {

struct ToolbarButton {
    char32_t Icon;
    QString Label;
    std::function<void()> Action;
    bool Enabled = true;
    std::optional<QString> Tip{};
};

class Chrome {
public:
    // The bar across the top with its buttons right-aligned, the first of the list leftmost. The
    // bar itself keeps the pointer off the case. Buttons show no hover while a sheet is open.
    static void DrawToolbar(Ui::Ui& ui, float windowWidth, std::span<const ToolbarButton> buttons, bool sheetOpen);

    static QString LidText(bool open);
    static QRectF LidButtonRect(const Ui::Ui& ui, const QRectF& scene, bool open);
    // The lid button in the scene's top right corner; then, over a case with disks, the hint line
    // at the bottom, or, over an empty case and while no sheet is open, a card with "Make a Disk"
    // (under a sheet's card it would only show as a sliver of a button that cannot be pressed).
    // Gives the hint line's box, or an empty rectangle when there is none.
    static QRectF DrawSceneChrome(Ui::Ui& ui, const QRectF& scene, bool open, bool hasDisks,
                                  const QString& hint, std::function<void()> toggleLid,
                                  std::function<void()> newDisk, bool sheetOpen = false);
    static QRectF EmptyCardRect(const QRectF& scene);
    // While disks are being checked: a line in the scene's top left corner saying how many, on the
    // lid button's glass, with a bar sliding under it as the send sheet's does while it stamps;
    // phase (0 to 1) is where the bar is. Gives the line's box.
    static QRectF DrawChecking(Ui::Ui& ui, const QRectF& scene, size_t count, float phase);
    static QString CheckingText(size_t count);
    // The hint line's box with its backing: centred under the case, its bottom 8 DIPs above the
    // scene's, as high as the wrapped line needs. Empty where the scene is too narrow for lines that
    // read, or the wrapped line would climb past the lid button's row: there is then no hint.
    static QRectF HintRect(Ui::Ui& ui, const QRectF& scene, const QString& hint);
};

} // namespace Tessarine::Win::App
