/*
 * Tests the window's sheets: SheetSlot's card geometry, and opening, replacing, stacking, closing
 * and disposing alert, confirmation, question and test sheets, drawn on a UiCanvas. Host stands in
 * for the window: it holds one SheetSlot, queues posted actions until Drain runs them, and parents
 * the text fields. Each test opens sheets through Host or the slot, and draws with Frame or
 * Settle. It then clicks at button centres worked out the way ButtonRow lays them out. Clicks
 * search the hit list of the last frame drawn, so several tests check that a closed sheet's stale
 * targets run nothing and that the sheet itself lives until that list is replaced.
 */
#include "win/app/AlertSheet.h"
#include "win/app/ConfirmSheet.h"
#include "win/app/QuestionSheet.h"
#include "win/app/Sheet.h"
#include "win/app/SheetSlot.h"

#include "win/native/TextField.h"
#include "../ui/UiCanvas.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>

namespace Tessarine::Win::App {
namespace {

// The window as far as sheets can tell: one slot, a post queue drained by hand, a parent for
// text fields.
class Host : public SheetHost {
public:
    // The slot decides what becomes of a sheet already open; ReplacedSheetIsDisposedWithItsFields
    // shows that it is disposed before this returns.
    void OpenSheet(std::shared_ptr<Sheet> sheet) override {
        slot.Open(std::move(sheet));
        Invalidate();
    }
    // Focus returns to the window, and a redraw is counted, only when the slot reports that it
    // closed this very sheet. Closing a sheet that is not current changes nothing.
    void CloseSheet(const Sheet* sheet) override {
        if (slot.Close(sheet)) {
            window.setFocus();
            Invalidate();
        }
    }
    // Counts the redraws asked for; no frame is drawn here.
    void Invalidate() override { ++invalidations; }
    // Actions are only queued. Nothing runs until the test calls Drain, so a test can check the
    // state before the queue empties.
    void Post(Action action) override { posted.push_back(std::move(action)); }
    QWidget* FieldParent() override { return &window; }
    bool Dark() const override { return dark; }

    // Runs queued actions in order, including any they post themselves, since the loop checks the
    // queue again after each one.
    void Drain() {
        while (!posted.empty()) {
            // The action is moved out and popped before it runs, so an action that posts appends
            // to a queue that no longer holds it.
            const Action action = std::move(posted.front());
            posted.pop_front();
            action();
        }
    }

    QWidget window;
    SheetSlot slot;
    std::deque<Action> posted;
    int invalidations = 0;
    // Read through Dark(); FieldsInCreationOrderInTheWindowsColours sets it to try both themes.
    bool dark = false;
};

// A sheet whose buttons and Enter are whatever the test wants.
class TestSheet : public Sheet {
public:
    using Sheet::Sheet;
    using Sheet::AddField;
    using Sheet::Live;

    // Lays out an optional heading, then each field FieldHeight high with 8 between, then the
    // button row. It returns the distance from the y it was given to the row's bottom;
    // HeadingAndButtonRowLayout finds that value in Height after settling.
    float Draw(Ui::Ui& ui, float x, float y, float width) override {
        ++draws;
        const float top = y;
        if (title) {
            y = Heading(ui, *title, x, y, width, subtitle);
        }
        for (const auto& field : Fields()) {
            // Placing a field each frame is what shows it: fields stay hidden until a sheet draws
            // them.
            field->Place(QRectF(x, y, width, FieldHeight), true);
            y += FieldHeight + 8;
        }
        // Kept so that tests can find the button row without working out the layout again.
        rowTop = y;
        return ButtonRow(ui, x, y, width, buttons) - top;
    }
    // onEnter may close the sheet; the test that does so checks that the sheet outlives this call.
    void Enter() override {
        ++enters;
        if (onEnter) {
            onEnter();
        }
    }

    std::optional<QString> title;
    std::optional<QString> subtitle;
    std::vector<ButtonSpec> buttons;
    std::function<void()> onEnter;
    int draws = 0;
    int enters = 0;
    float rowTop = 0;
};

class SheetTest : public testing::Test, protected Ui::Testing::UiCanvas {
protected:
    // Every frame and every CardRect in these tests use this window size.
    static constexpr QSizeF Window{800, 600};

    // One frame as the window draws it; true when the sheet asked for another.
    bool Frame() {
        bool again = false;
        UiCanvas::Frame(Window.toSize(), [&] { again = host.slot.Draw(ui, Window); },
                        host.slot.IsOpen() ? SheetSlot::Layer : 0);
        return again;
    }
    // Frames until the sheet's card fits and its targets are the ones hit tests search.
    void Settle() {
        // Draws at most four frames that ask for another, then one more so the hit list holds the
        // final layout. For a new alert, the first frame measures (true) and the second fits
        // (false), and the extra frame makes three.
        for (int i = 0; i < 4 && Frame(); ++i) {
        }
        Frame();
    }
    // The centre of the button whose label is given, in a row laid out as ButtonRow lays it.
    QPointF ButtonCentre(const QRectF& content, float rowY, const std::vector<QString>& labels, size_t index) {
        float right = float(content.right());
        // Counting down with i-- > 0 visits size-1 down to 0 without wrapping below zero.
        for (size_t i = labels.size(); i-- > 0;) {
            const float width = ui.TextWidth(labels[i], 13) + 26;
            right -= width;
            if (i == index) {
                return QPointF(right + width / 2, rowY + 14);
            }
            right -= 8;
        }
        return {};
    }
    // The card of the current sheet, inset by the 24 margin on each side; this is why a 200-high
    // sheet gets a 248-high card.
    QRectF Content() const {
        const auto& sheet = host.slot.Current();
        const QRectF card = SheetSlot::CardRect(sheet->Width(), sheet->Height, Window);
        return card.adjusted(24, 24, -24, -24);
    }

    Host host;
};

TEST_F(SheetTest, CardGeometry) {
    struct Case {
        const char* rule;
        float width, height;
        QSizeF window;
        QRectF card;
    };
    // First case: the card is 200+48=248 high, x=(1240-460)/2=390, and y=(800-248)/2-20=256.
    // Second: width is capped at 500-40=460, with x=20. Third: height is capped at 800-40=760,
    // with y=20. Fourth: (600-548)/2-20=6, which is raised to 20.
    const Case cases[] = {
        {"a new sheet: 200 + 48 high, 20 above the centre", 460, 200, {1240, 800}, {390, 256, 460, 248}},
        {"a wide sheet in a narrow window keeps 20 each side", 600, 200, {500, 800}, {20, 256, 460, 248}},
        {"a tall sheet stops 40 short of the window, 20 from the top", 460, 2000, {1240, 800}, {390, 20, 460, 760}},
        {"never closer than 20 to the top", 460, 500, {1240, 600}, {390, 20, 460, 548}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SheetSlot::CardRect(c.width, c.height, c.window), c.card) << c.rule;
    }
}

TEST_F(SheetTest, AlertWrapsItsMessageAndTheCardGrowsToFit) {
    // Repeated so that the message must wrap at the content width of 460-48=412.
    const QString message = QString(u"The disk could not be written because the folder is full. "_qs).repeated(6);
    host.ShowAlert(message);
    const auto alert = std::dynamic_pointer_cast<AlertSheet>(host.slot.Current());
    ASSERT_NE(alert, nullptr);
    // Until its first frame an alert has only the default height.
    EXPECT_EQ(alert->Height, Sheet::NewHeight);

    EXPECT_TRUE(Frame()) << "a new sheet measures itself and asks for another frame";
    const float textHeight = ui.TextHeight(message, 14, 460 - 48);
    ASSERT_GT(textHeight, 3 * ui.TextHeight(u"x"_qs, 14, 1000)) << "the message wraps at the content width";
    // The extra 46 is the 18 gap below the text plus the 28-high button row.
    EXPECT_FLOAT_EQ(alert->Height, textHeight + 46);
    EXPECT_FALSE(Frame()) << "the card fits: no further frame";

    const QRectF card = SheetSlot::CardRect(460, alert->Height, Window);
    // The card adds the 24 margin above and below the content.
    EXPECT_FLOAT_EQ(float(card.height()), textHeight + 46 + 48);
    const QImage& image = overlay.Target();
    // 6 pixels above the card's bottom is still panel colour; 4 below it the scrim shows, with
    // alpha 64, as it does at the window's corner.
    EXPECT_EQ(image.pixel(QPoint(int(card.x()) + 10, int(card.bottom()) - 6)), theme.Panel().ToQColor().rgba())
        << "the card reaches down to its content";
    EXPECT_EQ(qAlpha(image.pixel(QPoint(int(card.x()) + 10, int(card.bottom()) + 4))), 64)
        << "below the card only the scrim";
    EXPECT_EQ(qAlpha(image.pixel(QPoint(5, 5))), 64);

    // OK sits at the right of the content, on the Prominent blue.
    const QRectF content = card.adjusted(24, 24, -24, -24);
    const float okWidth = ui.TextWidth(u"OK"_qs, 13) + 26;
    // Samples 4 pixels inside OK's left edge, at the row's middle: text, 18 gap, then half of 28.
    const QRgb blue = image.pixel(QPoint(int(content.right() - okWidth + 4), int(content.y() + textHeight + 18 + 14)));
    EXPECT_EQ(blue, qRgb(0x0A, 0x6C, 0xD6));
}

TEST_F(SheetTest, AlertCardStopsAtTheWindow) {
    host.ShowAlert(QString(u"Too long to fit. "_qs).repeated(400));
    Settle();
    // However long the text, content plus margins stop at the window height less 40, which is 20
    // above and below as in CardGeometry.
    EXPECT_FLOAT_EQ(float(Content().height()) + 48, float(Window.height()) - 40);
}

TEST_F(SheetTest, EnterAndEscape) {
    struct Case {
        const char* rule;
        bool confirm;
        bool enter;
        bool staysOpen;
    };
    const Case cases[] = {
        {"Enter closes an alert", false, true, false},
        {"Esc closes an alert", false, false, false},
        {"Enter does nothing in a confirmation", true, true, true},
        {"Esc cancels a confirmation", true, false, false},
    };
    // Each case opens a new sheet and settles before the key. Enter and Cancel return true even
    // when the confirmation stays open, and Dispose empties the slot for the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        int confirmed = 0;
        std::shared_ptr<Sheet> sheet;
        if (c.confirm) {
            sheet = std::make_shared<ConfirmSheet>(host, u"Throw this disk away?"_qs, u"It is gone for good."_qs,
                                                   u"Throw Away"_qs, [&] { ++confirmed; });
        } else {
            sheet = std::make_shared<AlertSheet>(host, u"No."_qs);
        }
        host.OpenSheet(sheet);
        Settle();
        EXPECT_TRUE(c.enter ? host.slot.Enter() : host.slot.Cancel());
        EXPECT_EQ(host.slot.IsOpen(), c.staysOpen);
        EXPECT_EQ(sheet->Disposed(), !c.staysOpen);
        // Neither key ever confirms.
        EXPECT_EQ(confirmed, 0);
        host.slot.Dispose();
    }
    // With no sheet open, both return false: the key was not taken.
    EXPECT_FALSE(host.slot.Enter()) << "no sheet: the keys are not the sheet's";
    EXPECT_FALSE(host.slot.Cancel());
}

TEST_F(SheetTest, ConfirmationRunsItsActionOnlyOnItsButtonAndOnlyOnce) {
    int confirmed = 0;
    bool openWhileRunning = true;
    // Opens a fresh confirmation each time; its action records whether the slot was still open
    // while it ran.
    const auto open = [&] {
        host.OpenSheet(std::make_shared<ConfirmSheet>(host, u"Erase the README and every attachment?"_qs,
                                                      u"The label and the disk's history stay."_qs, u"Erase"_qs, [&] {
                                                          ++confirmed;
                                                          openWhileRunning = host.slot.IsOpen();
                                                      }));
        Settle();
    };
    const std::vector<QString> labels{u"Cancel"_qs, u"Erase"_qs};

    open();
    // The row starts one button height (28) above the content's bottom. It is computed once and
    // reused, because the second sheet has the same texts.
    const float rowY = float(Content().bottom()) - 28;
    ASSERT_TRUE(ClickAt(ButtonCentre(Content(), rowY, labels, 0)));
    EXPECT_FALSE(host.slot.IsOpen());
    EXPECT_EQ(confirmed, 0) << "Cancel closes without the action";

    open();
    const QPointF erase = ButtonCentre(Content(), rowY, labels, 1);
    ASSERT_TRUE(ClickAt(erase));
    EXPECT_EQ(confirmed, 1);
    EXPECT_FALSE(openWhileRunning) << "the sheet is closed before the action runs";

    // Until the next frame the hit list still holds the sheet's targets; its button must be dead.
    ASSERT_NE(ui.TargetAt(erase), nullptr) << "the old hit list still holds the button";
    ClickAt(erase);
    EXPECT_EQ(confirmed, 1) << "a closed confirmation never confirms again";
}

TEST_F(SheetTest, SheetClosedInsideItsOwnActionLivesUntilTheActionReturns) {
    auto sheet = std::make_shared<TestSheet>(host);
    const std::weak_ptr<TestSheet> weak = sheet;
    // The button keeps a raw pointer, not a shared one, so the sheet's owners stay the slot and
    // the hit list.
    TestSheet* raw = sheet.get();
    int afterClose = -1;
    sheet->buttons = {{u"Done"_qs, [raw, &afterClose] {
                           raw->Cancel();
                           // Touches the sheet after it was closed: it must still be there.
                           afterClose = raw->draws + int(raw->Fields().size());
                       }}};
    host.OpenSheet(std::move(sheet));
    Settle();
    // The action reads the sheet after Cancel; getting this count back shows it read a live
    // object.
    const int draws = raw->draws;

    ASSERT_TRUE(ClickAt(ButtonCentre(Content(), raw->rowTop, {u"Done"_qs}, 0)));
    EXPECT_FALSE(host.slot.IsOpen());
    EXPECT_EQ(afterClose, draws);
    EXPECT_FALSE(weak.expired()) << "the hit list still holds its button";

    // Frames without a sheet replace the hit list that still held the Done button.
    Frame();
    Frame();
    EXPECT_TRUE(weak.expired()) << "gone once no hit list holds it";
}

TEST_F(SheetTest, ReplacedSheetIsDisposedWithItsFields) {
    auto first = std::make_shared<TestSheet>(host);
    first->AddField(u"Name"_qs);
    first->AddField(u"vimble:…"_qs);
    // QPointer becomes null when the widget is destroyed, which lets the test see the deferred
    // deletion.
    const QPointer<QWidget> control = first->Fields()[0]->Widget();
    host.OpenSheet(first);
    Settle();
    EXPECT_TRUE(control->isVisibleTo(&host.window));

    int firstClicks = 0;
    // The buttons are set after opening; Settle redraws so that the hit list holds Go.
    first->buttons = {{u"Go"_qs, [&] { ++firstClicks; }}};
    Settle();
    const QPointF go = ButtonCentre(Content(), first->rowTop, {u"Go"_qs}, 0);

    auto second = std::make_shared<TestSheet>(host);
    host.OpenSheet(second);
    EXPECT_TRUE(first->Disposed());
    EXPECT_TRUE(first->Fields().empty());
    EXPECT_EQ(host.slot.Current(), second);
    // The fields are deleted through deferred deletion; flushing those events carries it out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(control.isNull()) << "the replaced sheet's text fields are destroyed";
    // Disposal happens inside OpenSheet, before any frame draws the new sheet.
    EXPECT_EQ(second->draws, 0) << "disposed before the new sheet is drawn";

    host.CloseSheet(first.get());
    EXPECT_EQ(host.slot.Current(), second) << "closing a sheet that is no longer open does nothing";

    Frame();
    // Second has no buttons, so whatever lies at Go's old place must not reach first's action.
    ClickAt(go);
    EXPECT_EQ(firstClicks, 0) << "a replaced sheet's buttons are dead";
    EXPECT_THROW(host.OpenSheet(first), std::invalid_argument) << "a disposed sheet is not shown again";
}

TEST_F(SheetTest, SheetReplacedByAPostedAlert) {
    auto sheet = std::make_shared<TestSheet>(host);
    TestSheet* raw = sheet.get();
    int afterwards = 0;
    // Both posted actions go through Live bound to this sheet. The first replaces the sheet with
    // an alert, so by the time Drain reaches the second, it belongs to a replaced sheet and does
    // not run.
    sheet->buttons = {{u"Send"_qs, [raw, &afterwards] {
                           // Work finished elsewhere reports back through the queue.
                           raw->Owner().Post(raw->Live([raw] { raw->Owner().ShowAlert(u"Sent."_qs); }));
                           raw->Owner().Post(raw->Live([&afterwards] { ++afterwards; }));
                       }}};
    host.OpenSheet(std::move(sheet));
    Settle();
    ASSERT_TRUE(ClickAt(ButtonCentre(Content(), raw->rowTop, {u"Send"_qs}, 0)));
    EXPECT_EQ(host.slot.Current().get(), raw) << "nothing changes before the queue drains";

    host.Drain();
    const auto alert = std::dynamic_pointer_cast<AlertSheet>(host.slot.Current());
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->Message, u"Sent."_qs);
    EXPECT_EQ(afterwards, 0) << "work bound to the replaced sheet does not run";
}

// A question stands in the open sheet's place: that sheet steps aside as it stands, its fields put
// away, and is open again, as it was, before the answer is handed on.
TEST_F(SheetTest, AQuestionStandsInTheOpenSheetsPlaceUntilItIsAnswered) {
    using Native::Messages::MessageKind;
    using Native::Messages::MessageResult;
    // How the question is answered: by clicking a button of its row, or by Enter or Esc through
    // the slot.
    enum class How { Click, Enter, Esc };
    struct Case {
        const char* rule;
        MessageKind kind;
        How how;
        size_t button; // of the row, left to right, for a click
        MessageResult expected;
    };
    const Case cases[] = {
        {"Yes is the rightmost button", MessageKind::YesNoCancel, How::Click, 2, MessageResult::Yes},
        {"No stands left of it", MessageKind::YesNoCancel, How::Click, 1, MessageResult::No},
        {"Cancel leftmost", MessageKind::YesNoCancel, How::Click, 0, MessageResult::Cancel},
        {"Enter answers Yes", MessageKind::YesNoCancel, How::Enter, 0, MessageResult::Yes},
        {"Esc answers Cancel where it is offered", MessageKind::YesNoCancel, How::Esc, 0, MessageResult::Cancel},
        {"Esc answers No to a yes-or-no question", MessageKind::YesNo, How::Esc, 0, MessageResult::No},
        {"No of a yes-or-no question", MessageKind::YesNo, How::Click, 0, MessageResult::No},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        auto first = std::make_shared<TestSheet>(host);
        first->AddField(u"Name"_qs);
        host.OpenSheet(first);
        Settle();
        // A raw pointer is enough here because first is set aside, not disposed, while the
        // question is up.
        QWidget* field = first->Fields()[0]->Widget();
        ASSERT_TRUE(field->isVisibleTo(&host.window));

        // Each answer is paired with the sheet that is current when the callback runs, which
        // proves first is back before the answer arrives.
        std::vector<std::pair<MessageResult, Sheet*>> answers;
        auto question = std::make_shared<QuestionSheet>(host, u"Write the words you typed on the label?"_qs, c.kind,
                                                        [&](MessageResult answer) {
                                                            answers.push_back({answer, host.slot.Current().get()});
                                                        });
        // OpenOver sets first aside, hiding its fields, instead of disposing it as OpenSheet
        // would.
        host.slot.OpenOver(question);
        EXPECT_EQ(host.slot.Current(), question);
        EXPECT_FALSE(first->Disposed());
        EXPECT_FALSE(field->isVisibleTo(&host.window)) << "the fields step aside with their sheet";
        Settle();
        // Labels run left to right: Cancel, if offered, then No, then Yes.
        const std::vector<QString> labels = c.kind == MessageKind::YesNo
                                                ? std::vector<QString>{u"No"_qs, u"Yes"_qs}
                                                : std::vector<QString>{u"Cancel"_qs, u"No"_qs, u"Yes"_qs};
        switch (c.how) {
        case How::Click:
            // In this row the button centre's y is found from the content's bottom less
            // ButtonHeight.
            ASSERT_TRUE(ClickAt(ButtonCentre(Content(), float(Content().bottom()) - Sheet::ButtonHeight, labels,
                                             c.button)));
            break;
        case How::Enter:
            host.slot.Enter();
            break;
        case How::Esc:
            host.slot.Cancel();
            break;
        }
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].first, c.expected);
        EXPECT_EQ(answers[0].second, first.get()) << "the sheet is back before the answer comes";
        EXPECT_TRUE(question->Disposed());
        // A disposed question ignores any further answer.
        question->Answer(MessageResult::Yes);
        EXPECT_EQ(answers.size(), 1u) << "answered once";
        Settle();
        EXPECT_TRUE(field->isVisibleTo(&host.window)) << "its fields come back with it";
        // Closes first so that the next case starts with no sheet open.
        host.CloseSheet(first.get());
    }
}

TEST_F(SheetTest, AQuestionReplacedOrLeftAloneIsNeverAnswered) {
    using Native::Messages::MessageKind;
    using Native::Messages::MessageResult;
    int answers = 0;
    // Each call builds a new yes-or-no question that only counts its answers.
    const auto ask = [&] {
        return std::make_shared<QuestionSheet>(host, u"Add Tessarine to your applications?"_qs, MessageKind::YesNo,
                                               [&](MessageResult) { ++answers; });
    };

    // Another sheet replaces the question: both go, and nothing is answered.
    auto first = std::make_shared<TestSheet>(host);
    // OpenSheet while a question stands over first disposes both the question and first, and
    // empties Aside.
    host.OpenSheet(first);
    auto question = ask();
    host.slot.OpenOver(question);
    auto alert = std::make_shared<AlertSheet>(host, u"That is not a Tessarine disk."_qs);
    host.OpenSheet(alert);
    EXPECT_TRUE(question->Disposed());
    EXPECT_TRUE(first->Disposed()) << "the sheet that stepped aside goes with the question";
    EXPECT_TRUE(host.slot.Aside().empty());
    EXPECT_EQ(host.slot.Current(), alert);
    EXPECT_EQ(answers, 0) << "the replaced question is never answered";

    // The sheet aside closes itself meanwhile (its work ended): the question stays, and once
    // answered leaves no sheet open.
    auto second = std::make_shared<TestSheet>(host);
    host.OpenSheet(second);
    EXPECT_TRUE(alert->Disposed());
    question = ask();
    host.slot.OpenOver(question);
    // Closing the sheet that stands aside leaves the question current; once it is answered,
    // nothing remains to come back.
    host.CloseSheet(second.get());
    EXPECT_TRUE(second->Disposed());
    EXPECT_EQ(host.slot.Current(), question);
    question->Enter();
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(host.slot.IsOpen());

    // Over no sheet, a question is simply the open sheet.
    question = ask();
    // With nothing open there is nothing to set aside, and Cancel both answers and leaves the slot
    // empty.
    host.slot.OpenOver(question);
    EXPECT_TRUE(host.slot.Aside().empty());
    question->Cancel();
    EXPECT_EQ(answers, 2);
    EXPECT_FALSE(host.slot.IsOpen());
}

TEST_F(SheetTest, EnterTypedInAFieldRunsTheSheetsEnter) {
    auto sheet = std::make_shared<TestSheet>(host);
    const std::weak_ptr<TestSheet> weak = sheet;
    TestSheet* raw = sheet.get();
    raw->AddField(u"Name"_qs);
    raw->AddField(u"Key"_qs);
    int enters = 0;
    size_t fieldsAfterClose = 99;
    // Cancelling inside Enter drops the slot's reference; reading Fields afterwards shows the
    // sheet survives until Enter returns.
    raw->onEnter = [raw, &enters, &fieldsAfterClose] {
        ++enters;
        raw->Cancel();
        // The window held the only other reference: the sheet must outlive its own Enter.
        fieldsAfterClose = raw->Fields().size();
    };
    host.OpenSheet(std::move(sheet));
    Settle();

    const QPointer<QWidget> second = raw->Fields()[1]->Widget();
    // Return is sent straight to the second field's widget, as a key typed in it would be.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(second, &enter);
    EXPECT_EQ(enters, 1);
    // The fields are released as the sheet closes, while their widgets are destroyed only by the
    // deferred deletion flushed below.
    EXPECT_EQ(fieldsAfterClose, 0u) << "closed from inside its field's key, fields destroyed";
    EXPECT_FALSE(host.slot.IsOpen());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(second.isNull());
    // Two empty frames replace the hit list that held the sheet's buttons.
    Frame();
    Frame();
    EXPECT_TRUE(weak.expired()) << "nothing keeps a closed sheet once its buttons are gone";
}

TEST_F(SheetTest, FieldsInCreationOrderInTheWindowsColours) {
    for (const bool dark : {false, true}) {
        host.dark = dark;
        auto sheet = std::make_shared<TestSheet>(host);
        sheet->AddField(u"Name"_qs);
        sheet->AddField(u"vimble:…"_qs);
        ASSERT_EQ(sheet->Fields().size(), 2u);
        // qobject_cast gives null unless the widget is a QLineEdit; the ASSERT stops before any
        // use.
        const auto* name = qobject_cast<QLineEdit*>(sheet->Fields()[0]->Widget());
        const auto* key = qobject_cast<QLineEdit*>(sheet->Fields()[1]->Widget());
        ASSERT_TRUE(name && key);
        EXPECT_EQ(name->placeholderText(), u"Name"_qs);
        EXPECT_EQ(key->placeholderText(), u"vimble:…"_qs);
        EXPECT_EQ(name->parentWidget(), &host.window);
        // Colours are compared on their low 24 bits, so alpha plays no part.
        EXPECT_EQ(name->palette().color(QPalette::Base).rgb() & 0xFFFFFF, FieldBackColour(dark));
        EXPECT_EQ(name->palette().color(QPalette::Text).rgb() & 0xFFFFFF, FieldTextColour(dark));
        EXPECT_FALSE(name->isVisibleTo(&host.window)) << "hidden until the sheet places it";
    }
}

TEST_F(SheetTest, HeadingAndButtonRowLayout) {
    auto sheet = std::make_shared<TestSheet>(host);
    TestSheet* raw = sheet.get();
    raw->title = u"Contacts"_qs;
    std::vector<int> clicks(3);
    // Remove is Danger-styled, and its false member disables it: the click loop below shows that
    // it runs nothing.
    raw->buttons = {{u"Remove"_qs, [&] { ++clicks[0]; }, Ui::ButtonStyle::Danger, false},
                    {u"Cancel"_qs, [&] { ++clicks[1]; }},
                    {u"Add Contact"_qs, [&] { ++clicks[2]; }, Ui::ButtonStyle::Prominent}};
    host.OpenSheet(std::move(sheet));
    Settle();
    // With a title only and no fields, the row starts 34 below the content's top, and Height is 34
    // plus the 28-high row.
    EXPECT_FLOAT_EQ(raw->rowTop, float(Content().y()) + 34) << "a title alone advances 34";
    EXPECT_FLOAT_EQ(raw->Height, 34 + 28);

    const std::vector<QString> labels{u"Remove"_qs, u"Cancel"_qs, u"Add Contact"_qs};
    const QRectF content = Content();
    // The last button ends at the content's right edge, 8 between neighbours.
    const auto add = ui.TargetAt(ButtonCentre(content, raw->rowTop, labels, 2));
    ASSERT_NE(add, nullptr);
    // Add Contact ends at the content's right edge, is its text width plus 26 wide and 28 high,
    // and Cancel ends 8 before it.
    EXPECT_FLOAT_EQ(float(add->Area.right()), float(content.right()));
    EXPECT_FLOAT_EQ(float(add->Area.width()), ui.TextWidth(u"Add Contact"_qs, 13) + 26);
    EXPECT_FLOAT_EQ(float(add->Area.height()), 28);
    const auto cancel = ui.TargetAt(ButtonCentre(content, raw->rowTop, labels, 1));
    ASSERT_NE(cancel, nullptr);
    EXPECT_FLOAT_EQ(float(cancel->Area.right()), float(add->Area.left()) - 8);

    // Clicks each button once, left to right, so that {0,1,1} shows which actions ran.
    for (size_t i = 0; i < labels.size(); ++i) {
        ClickAt(ButtonCentre(content, raw->rowTop, labels, i));
    }
    EXPECT_EQ(clicks, (std::vector<int>{0, 1, 1})) << "a disabled button runs nothing";

    raw->subtitle = u"People you send disks to, by name and key."_qs;
    raw->buttons.clear();
    Settle();
    // The subtitle wraps at the content width at size 13; the row then starts 34 + subtitle height
    // + 10 below the top.
    const float subtitle = ui.TextHeight(*raw->subtitle, 13, float(Content().width()));
    EXPECT_FLOAT_EQ(raw->rowTop, float(Content().y()) + 34 + subtitle + 10);
    EXPECT_FLOAT_EQ(raw->Height, 34 + subtitle + 10 + 28) << "an empty row still takes its height";
    // The point sits inside the empty row, 5 in from the right.
    const auto below = ui.TargetAt(QPointF(Content().right() - 5, raw->rowTop + 14));
    ASSERT_NE(below, nullptr);
    // The target found there has no Click, so no button lies under it.
    EXPECT_FALSE(below->Click) << "only the card lies under an empty row";
}

} // namespace
} // namespace Tessarine::Win::App
