#pragma once
// Message boxes: a sentence told, or a question asked, in a modal window of its own.

#include <QString>

class QWidget;

namespace Tessarine::Win::Native::Messages {

enum class MessageKind { Error, Information, YesNo, YesNoCancel };
enum class MessageResult { Ok, Yes, No, Cancel };

// A modal message box titled "Tessarine". YesNo and YesNoCancel ask with the question icon; closing
// the box without choosing gives No for YesNo and Cancel for YesNoCancel.
MessageResult ShowMessage(QWidget* owner, const QString& text, MessageKind kind);

} // namespace Tessarine::Win::Native::Messages
