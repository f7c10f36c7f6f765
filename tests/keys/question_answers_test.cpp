// A call of the model's question tool answered with the window's keys: what the asker's cell
// receives for each way of leaving the window, the interview's counts of answers and dismissals,
// and the question waiting behind the window that opens once it is answered (unless its asker
// gave up meanwhile).
#include <gtest/gtest.h>

#include "app/questions.h"
#include "keys/inquiry_keys.h"
#include "keys/inquiry_outcomes.h"
#include "keys/palette_rows.h"
#include "keys/window_keys.h"
#include "state/lang/lang.h"

#include <memory>
#include <string>
#include <vector>
#include "app/inquiry_state.h"

namespace quarnel::keys {
namespace {

using console::KeyCode;
using console::KeyEvent;
using console::KeyTag;

// These two helpers build keys with no modifier; the Ctrl+C test writes its event out in full.
KeyEvent qk(KeyTag tag) { return KeyEvent{KeyCode::plain(tag), 0}; }
KeyEvent qc(char32_t c) { return KeyEvent{KeyCode::character(c), 0}; }

// A call with the given questions, each offering "yes" and "no"; its cell comes back in `cell`.
session::AppEventModelQuestion tool_call(std::vector<std::string> texts,
                                         std::shared_ptr<session::ToolQuestionReplyCell>& cell)
{
    session::AppEventModelQuestion event;
    event.request.id = "call-1";
    // The options count from 1 in the replies: "yes" is 1 and "no" is 2. The row for the user's
    // own words comes after them, which is why the cases below reach it with the digit 3.
    for (size_t i = 0; i < texts.size(); ++i)
        event.request.questions.push_back({"Q" + std::to_string(i + 1), texts[i], {{"yes", ""}, {"no", ""}}});
    cell = std::make_shared<session::ToolQuestionReplyCell>();
    // The cell has two ends. The event carries the one that the window answers through, and the
    // test keeps the other to read what the asker receives.
    event.answers = session::reply_ui_end(cell);
    return event;
}

void press(app::AppState& state, const std::vector<KeyEvent>& keys)
{
    for (const KeyEvent& key : keys) {
        // Checked before every key, because the key before may have closed the window. A failed
        // ASSERT leaves only this helper, not the test that called it.
        ASSERT_TRUE(state.inquiry);
        inquiry_apply_outcome(state, inquiry_handle_key(*state.inquiry, key));
    }
}

TEST(QuestionAnswers, TheWindowsEndReachesTheAskerAndTheInterviewCounts)
{
    using Kind = turn::QuestionReply::Kind;
    struct Case {
        std::string name;
        std::vector<std::string> questions;
        std::vector<KeyEvent> keys;
        Kind kind;
        std::vector<uint8_t> chosen; // per question; 0 for nothing chosen
        std::string text;            // of the first answer
        // Counts answered windows, not questions: the case with two pages still expects 1, and a
        // window left with Esc adds nothing.
        uint32_t answers_in_turn;
        bool dismissed;
    };
    // In the free row case, 3 moves to that row and the letters m, a, y become its text, so the
    // choice stays 0. With two questions each Enter moves one page on, and a third Enter on the
    // review page sends both answers together.
    const std::vector<Case> cases = {
        {"Enter picks the first option", {"Go?"}, {qk(KeyTag::Enter)}, Kind::Answered, {1}, "", 1, false},
        {"a digit selects, Enter picks", {"Go?"}, {qc('2'), qk(KeyTag::Enter)}, Kind::Answered, {2}, "", 1, false},
        {"own words on the free row", {"Go?"}, {qc('3'), qc('m'), qc('a'), qc('y'), qk(KeyTag::Enter)},
         Kind::Answered, {0}, "may", 1, false},
        {"Esc answers in the chat", {"Go?"}, {qk(KeyTag::Esc)}, Kind::Closed, {0}, "", 0, true},
        {"two pages and the review", {"Go?", "Now?"}, {qk(KeyTag::Enter), qc('2'), qk(KeyTag::Enter), qk(KeyTag::Enter)},
         Kind::Answered, {1, 2}, "", 1, false},
        {"Esc on the second page keeps the first answer", {"Go?", "Now?"}, {qk(KeyTag::Enter), qk(KeyTag::Esc)},
         Kind::Closed, {1, 0}, "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app::AppState state;
        // The counts checked at the end belong to the interview, so the state is put into its
        // asking phase before the question is shown.
        state.cycle_state.phase = app::ULTRA_ASKING;
        std::shared_ptr<session::ToolQuestionReplyCell> cell;
        app::model_question_show(state, tool_call(c.questions, cell), 0);
        ASSERT_TRUE(state.inquiry);
        press(state, c.keys);
        EXPECT_FALSE(state.inquiry);
        // Closing the window must also hand the keys back to the prompt, or later typing would
        // still be aimed at a window that is gone.
        EXPECT_EQ(state.input_keys.focus_mode, app::INPUT_FOCUS_PROMPT);
        // Asserted first, since the next line dereferences what wait() returns without a check.
        ASSERT_TRUE(cell->answered());
        const turn::QuestionReply reply = *cell->wait();
        EXPECT_EQ(reply.kind, c.kind);
        // A closed window still sends one entry per question, so the size is compared before the
        // entries are indexed.
        ASSERT_EQ(reply.answers.size(), c.questions.size());
        // An entry may be empty, which reads as 0 here. An answer in the user's own words also
        // reads as 0, and its text tells the two apart.
        for (size_t i = 0; i < c.chosen.size(); ++i)
            EXPECT_EQ(reply.answers[i] ? reply.answers[i]->chosen : 0, c.chosen[i]) << i;
        EXPECT_EQ(reply.answers[0] ? reply.answers[0]->text : "", c.text);
        EXPECT_EQ(state.cycle_state.answers_in_turn, c.answers_in_turn);
        EXPECT_EQ(state.cycle_state.question_dismissed, c.dismissed);
    }
}

// Ctrl+C closes the window and goes on to stop the turn: the asker hears the window closed.
TEST(QuestionAnswers, CtrlCClosesTheWindowForTheAsker)
{
    app::AppState state;
    std::shared_ptr<session::ToolQuestionReplyCell> cell;
    app::model_question_show(state, tool_call({"Go?"}, cell), 0);
    press(state, {KeyEvent{KeyCode::character('c'), console::MOD_CTRL}});
    EXPECT_FALSE(state.inquiry);
    // Closing counts as a reply too: the asker gets Closed and is not left waiting on a cell that
    // nobody will fill.
    ASSERT_TRUE(cell->answered());
    EXPECT_EQ(cell->wait()->kind, turn::QuestionReply::Kind::Closed);
}

TEST(QuestionAnswers, TheQuestionWaitingBehindOpensOnceTheFirstIsAnswered)
{
    app::AppState state;
    std::shared_ptr<session::ToolQuestionReplyCell> first;
    std::shared_ptr<session::ToolQuestionReplyCell> second;
    app::model_question_show(state, tool_call({"First?"}, first), 0);
    // While a window is open a second call must not replace it. It joins the queue, and the first
    // question stays on the screen.
    app::model_question_show(state, tool_call({"Second?"}, second), 0);
    ASSERT_TRUE(state.inquiry);
    EXPECT_EQ(state.inquiry->questions[0].text, "First?");
    EXPECT_EQ(state.question_queue.size(), 1u);
    // The one Enter does two things: it fills the first cell and opens the next question from the
    // queue. That is why an inquiry is present again straight away while the second cell is still
    // unanswered.
    press(state, {qk(KeyTag::Enter)});
    EXPECT_TRUE(first->answered());
    ASSERT_TRUE(state.inquiry);
    EXPECT_EQ(state.inquiry->questions[0].text, "Second?");
    EXPECT_FALSE(second->answered());
    EXPECT_TRUE(state.question_queue.empty());

    // One whose asker gave up while it waited (its turn stopped) is passed over.
    std::shared_ptr<session::ToolQuestionReplyCell> given_up;
    std::shared_ptr<session::ToolQuestionReplyCell> third;
    app::model_question_show(state, tool_call({"Given up?"}, given_up), 0);
    // "Second?" is still open at this point, so both of these wait behind it, the abandoned one in
    // front.
    app::model_question_show(state, tool_call({"Third?"}, third), 0);
    // The asker lets go from its own end while its question is queued. Answering "Second?" then
    // has to skip this entry and open "Third?" with the same key.
    given_up->release();
    press(state, {qk(KeyTag::Enter)});
    EXPECT_TRUE(second->answered());
    ASSERT_TRUE(state.inquiry);
    EXPECT_EQ(state.inquiry->questions[0].text, "Third?");
    // The skipped entry is gone as well; had it stayed in the queue, this would find one left.
    EXPECT_TRUE(state.question_queue.empty());
}

// The proposed goal's card takes only commands: "/" opens the palette with "/" typed, and Esc
// there goes back to that "/" before it closes.
TEST(QuestionAnswers, TheGoalCardsSlashOpensThePaletteThatEscStepsBackToTheSlash)
{
    app::AppState state;
    // The phase and the goal text are both set before the card is offered, since
    // offer_proposed_goal is given nothing but the state.
    state.cycle_state.phase = CYCLE_GOAL_PROPOSED;
    state.cycle_state.proposed_goal = "ship it";
    offer_proposed_goal(state);
    ASSERT_TRUE(state.inquiry);
    // The palette's rows come through this callback, so the test supplies two commands of its own
    // instead of the program's full list.
    InquiryServices services;
    services.command_palette_fill = [](app::AppState& s) {
        const PaletteCommand commands[] = {{"model", "choose the model"}, {"stop", "stop the cycle"}};
        command_palette_fill(*s.palette, commands);
    };
    // The services go in together with the outcome, because applying the slash is what opens the
    // palette and fills it.
    inquiry_apply_outcome(state, inquiry_handle_key(*state.inquiry, qc('/')), services);
    ASSERT_TRUE(state.palette->open);
    EXPECT_EQ(state.palette->filter, "/");
    WindowKeyServices window_services;
    // From here the keys go to the window handler and not to the card. Each letter is added to the
    // filter after the slash, giving "/mo".
    for (const KeyEvent& key : {qc('m'), qc('o')})
        confirmation_and_window_keys(state, key, false, window_services);
    EXPECT_EQ(state.palette->filter, "/mo");
    // The first Esc only cuts "/mo" back to "/". The second finds nothing but the slash and closes
    // the palette.
    confirmation_and_window_keys(state, qk(KeyTag::Esc), false, window_services);
    EXPECT_TRUE(state.palette->open);
    EXPECT_EQ(state.palette->filter, "/");
    confirmation_and_window_keys(state, qk(KeyTag::Esc), false, window_services);
    EXPECT_FALSE(state.palette->open);
    EXPECT_TRUE(state.inquiry) << "the card stays for /stop";
}

// An answer to the index exclusion offer that cannot be applied is told whole in the UI's
// language: the stale offer, and a choice beyond its rules.
TEST(QuestionAnswers, AnExclusionAnswerThatCannotApplyIsToldInTheUiLanguage)
{
    struct Case {
        const char* name;
        size_t rules; // 0: no offer waits
        // Set against the number of rules: 4 is out of range for an offer of two, while 1 is an
        // ordinary choice that fails only because no offer waits.
        uint8_t chosen;
        std::string english;
        std::string russian;
    };
    // Each expected text is a general part followed by the reason. Both parts are compared in one
    // piece, so a message with only one half translated would fail.
    const Case cases[] = {
        {"the offer is gone", 0, 1, "code index exclusions were not applied: the index exclusion offer is no longer current",
         "\u0438\u0441\u043a\u043b\u044e\u0447\u0435\u043d\u0438\u044f \u0438\u043d\u0434\u0435\u043a\u0441\u0430 "
         "\u043a\u043e\u0434\u0430 \u043d\u0435 \u043f\u0440\u0438\u043c\u0435\u043d\u0435\u043d\u044b: "
         "\u043f\u0440\u0435\u0434\u043b\u043e\u0436\u0435\u043d\u0438\u0435 \u0438\u0441\u043a\u043b\u044e\u0447\u0435\u043d"
         "\u0438\u0439 \u0434\u043b\u044f \u0438\u043d\u0434\u0435\u043a\u0441\u0430 \u0443\u0436\u0435 "
         "\u043d\u0435\u0430\u043a\u0442\u0443\u0430\u043b\u044c\u043d\u043e"},
        {"a rule beyond the offer", 2, 4, "code index exclusions were not applied: invalid exclusion selection",
         "\u0438\u0441\u043a\u043b\u044e\u0447\u0435\u043d\u0438\u044f \u0438\u043d\u0434\u0435\u043a\u0441\u0430 "
         "\u043a\u043e\u0434\u0430 \u043d\u0435 \u043f\u0440\u0438\u043c\u0435\u043d\u0435\u043d\u044b: "
         "\u043d\u0435\u0432\u0435\u0440\u043d\u044b\u0439 \u0432\u044b\u0431\u043e\u0440 "
         "\u0438\u0441\u043a\u043b\u044e\u0447\u0435\u043d\u0438\u0439"},
    };
    InquiryServices services;
    services.index_exclusions_apply = [](const app::IndexExclusionOffer&, std::vector<std::string>)
        -> std::expected<void, std::string> { return {}; };
    for (const Case& c : cases)
        for (const bool russian : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (russian ? ", Russian" : ", English"));
            app::AppState state;
            if (c.rules > 0) {
                // The offer is created only for cases with rules. Otherwise the pointer stays
                // empty, which is the state of an offer that has gone.
                state.index_exclusion_offer = std::make_shared<app::IndexExclusionOffer>();
                state.index_exclusion_offer->rules.assign(c.rules, "target/");
            }
            // The outcome is built by hand, with no window and no keys, so a choice beyond the
            // offered rules can be handed in directly.
            app::InquiryOutcome picked;
            picked.kind = app::InquiryOutcomeKind::Picked;
            picked.chosen = c.chosen;
            if (russian)
                state::set_ui_language(state::UiLanguage::Russian);
            inquiry_apply_outcome(state, std::move(picked), services);
            // The language is set without a state, so it outlives this case. It is put back before
            // the assertions, because a failed ASSERT returns at once and would leave the tests
            // that follow in Russian.
            state::set_ui_language(state::UiLanguage::English);
            ASSERT_FALSE(state.transcript.empty());
            EXPECT_NE(state.transcript.back().find(russian ? c.russian : c.english), std::string::npos)
                << state.transcript.back();
        }
}

} // namespace
} // namespace quarnel::keys
