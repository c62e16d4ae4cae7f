/*
 * Shows a modal box titled "Tessarine" whose icon and buttons are set by the kind, then maps the
 * button that closed it to a MessageResult. A box that closes without a standard button gives the
 * declining answer for its kind.
 */
#include "win/native/Messages.h"

#include "win/native/DialogEdge.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QWidget>

namespace Tessarine::Win::Native::Messages {

MessageResult ShowMessage(QWidget* owner, const QString& text, MessageKind kind) {
    QMessageBox box(owner);
    box.setWindowTitle(QStringLiteral("Tessarine"));
    box.setText(text);
    switch (kind) {
    case MessageKind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageKind::Information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case MessageKind::YesNo:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        // Escape counts as a click on No, so it comes back as a clicked button rather than through
        // the fallback below.
        box.setEscapeButton(QMessageBox::No);
        break;
    case MessageKind::YesNoCancel:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
    DialogEdge::Give(box);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    // clickedButton() is null when no button ended the box. Mapping that to NoButton sends it to
    // the default case: a YesNoCancel box closed this way gives Cancel.
    switch (clicked == nullptr ? QMessageBox::NoButton : box.standardButton(clicked)) {
    case QMessageBox::Yes:
        return MessageResult::Yes;
    case QMessageBox::No:
        return MessageResult::No;
    case QMessageBox::Cancel:
        return MessageResult::Cancel;
    case QMessageBox::Ok:
        return MessageResult::Ok;
    default:
        // Closed without a button: whatever declines.
        return kind == MessageKind::YesNo         ? MessageResult::No
               : kind == MessageKind::YesNoCancel ? MessageResult::Cancel
                                                  : MessageResult::Ok;
    }
}

} // namespace Tessarine::Win::Native::Messages
