#include "win/native/DialogEdge.h"

#include "win/native/ManagerStandIn.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace Tessarine::Win::Native::DialogEdge {

namespace {

// Paints the line as the dialog paints itself, under its controls, which all keep clear of its
// margins.
class Edge final : public QObject {
public:
    explicit Edge(QWidget& dialog) : QObject(&dialog) { dialog.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched == parent()) {
            auto& dialog = static_cast<QWidget&>(*watched);
            QPainter painter(&dialog);
            painter.setPen(QPen(dialog.palette().color(QPalette::Dark), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(QRectF(dialog.rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void Give(QWidget& dialog) {
    if (ManagerStandIn::ManagerRuns()) {
        return;
    }
    new Edge(dialog);
}

} // namespace Tessarine::Win::Native::DialogEdge
