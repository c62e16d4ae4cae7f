#include "win/native/DropSource.h"

#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>
#include <system_error>

namespace Tessarine::Win::Native {

bool DropSource::DragFile(QWidget& source, const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QFile::decodeName(QByteArray::fromStdString(path.native())))});
    // Qt owns the drag from here and deletes it (and its data) once the target no longer needs
    // them, which on X11 may be after exec has returned.
    auto* drag = new QDrag(&source);
    drag->setMimeData(data);
    const Qt::DropAction done = drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    return done == Qt::CopyAction || done == Qt::MoveAction;
}

} // namespace Tessarine::Win::Native
