/*
 * Draws the question's buttons under its heading and turns each button, Enter and Esc into one
 * MessageResult. Answer closes the sheet and then runs the stored callback, which it clears first,
 * so a question is answered at most once.
 */
#include "win/app/QuestionSheet.h"

#include <utility>
#include <vector>

namespace Tessarine::Win::App {

namespace {

constexpr float HeadingToButtons = 6;

// True for the kinds that show Yes and No; any other kind shows a single OK button.
bool Asks(Native::Messages::MessageKind kind) {
    return kind == Native::Messages::MessageKind::YesNo || kind == Native::Messages::MessageKind::YesNoCancel;
}

} // namespace

QuestionSheet::QuestionSheet(SheetHost& owner, QString text, MessageKind kind, Answered answered)
    : Sheet(owner), Text(std::move(text)), Kind(kind), answered(std::move(answered)) {}

float QuestionSheet::Draw(Ui::Ui& ui, float x, float y, float width) {
    const float buttonsY = Heading(ui, Text, x, y, width) + HeadingToButtons;
    std::vector<ButtonSpec> buttons;
    // Only YesNoCancel gets Cancel. It is pushed before No and Yes, so it comes first in the row
    // handed to ButtonRow.
    if (Kind == MessageKind::YesNoCancel) {
        buttons.push_back({u"Cancel"_qs, [this] { Answer(MessageResult::Cancel); }, Ui::ButtonStyle::Plain, true});
    }
    if (Asks(Kind)) {
        buttons.push_back({u"No"_qs, [this] { Answer(MessageResult::No); }, Ui::ButtonStyle::Plain, true});
        buttons.push_back({u"Yes"_qs, [this] { Answer(MessageResult::Yes); }, Ui::ButtonStyle::Prominent, true});
    } else {
        buttons.push_back({u"OK"_qs, [this] { Answer(MessageResult::Ok); }, Ui::ButtonStyle::Prominent, true});
    }
    // The result is the height drawn, from y down to where the button row ends.
    return ButtonRow(ui, x, buttonsY, width, buttons) - y;
}

void QuestionSheet::Cancel() {
    Answer(Kind == MessageKind::YesNoCancel ? MessageResult::Cancel
           : Kind == MessageKind::YesNo     ? MessageResult::No
                                            : MessageResult::Ok);
}

void QuestionSheet::Enter() { Answer(Asks(Kind) ? MessageResult::Yes : MessageResult::Ok); }

void QuestionSheet::Answer(MessageResult result) {
    // A disposed sheet gives no answer, so a click or key that arrives after it has gone does
    // nothing.
    if (Disposed()) {
        return;
    }
    // Moved out first: the answer may ask again, or close what it came back to.
    const Answered run = std::exchange(answered, nullptr);
    Close();
    if (run) {
        run(result);
    }
}

} // namespace Tessarine::Win::App
