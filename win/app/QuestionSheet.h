#pragma once
// A question the window asks in its own sheet rather than in a box of its own, with the buttons a
// message box would show: Yes and No, with Cancel where it is asked for. The answer comes back
// through a callback, since a sheet waits for no loop: a button, Enter (Yes) or Esc (what closing
// a box gives) answers it and closes the sheet first. A question that another sheet replaces is
// never answered.
#include "win/app/Sheet.h"
#include "win/native/Messages.h"

#include <functional>

namespace Tessarine::Win::App {

class QuestionSheet : public Sheet {
public:
    using MessageKind = Native::Messages::MessageKind;
    using MessageResult = Native::Messages::MessageResult;
    using Answered = std::function<void(MessageResult)>;

    QuestionSheet(SheetHost& owner, QString text, MessageKind kind, Answered answered);

    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    // Esc: No, or Cancel where the question offers it; OK for a plain message.
    void Cancel() override;
    // Enter: Yes, or OK for a plain message.
    void Enter() override;
    // Closes the sheet, then hands the answer on; once only.
    void Answer(MessageResult result);

    const QString Text;
    const MessageKind Kind;

private:
    Answered answered;
};

} // namespace Tessarine::Win::App
