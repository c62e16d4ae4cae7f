// The window's share of the user's own key: the Your Key sheet and the welcome disk's label that
// the first-run notice hands to the library.
#include "win/app/MainWindow.h"

#include "win/app/KeySheet.h"
#include "win/render/LabelArt.h"
#include "win/scene/Texture.h"

#include <QFile>

namespace Tessarine::Win::App {

namespace {

// A picture of a label is far smaller; the cap only keeps a damaged build from reading much.
constexpr qint64 MaxWelcomePictureBytes = 4 * 1024 * 1024;

} // namespace

void MainWindow::OpenKeySheet() { OpenSheet(std::make_shared<KeySheet>(*this)); }

std::optional<std::vector<uint8_t>> MainWindow::LoadWelcomeLabel() {
    QFile file(QStringLiteral(":/welcome-label.png"));
    if (!file.open(QIODevice::ReadOnly) || file.size() > MaxWelcomePictureBytes) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    const auto picture = Scene::Texture::Decode(
        std::span(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size())));
    if (!picture || picture->Width() != Render::LabelArt::Side || picture->Height() != Render::LabelArt::Side) {
        return std::nullopt;
    }
    return Render::LabelArt::ToRgb(*picture);
}

} // namespace Tessarine::Win::App
