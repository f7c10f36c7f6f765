// Questions from other threads: shown or queued, the attention text and bell, the notes card,
// and a question answered across threads.
#include <gtest/gtest.h>

#include <future>

#include "app/inquiry_open.h"
#include "app/questions.h"
#include "app/stream_state.h"
#include "app_fixture.h"
#include "session/app_event.h"
#include "session/ui_permission_asker.h"

namespace quarnel::app {
namespace {

using app_test::AppFixture;
using namespace std::chrono_literals;

session::AppEventModelQuestion question(std::string text,
                                        std::vector<turn::QuestionOption> options = {{"main", ""}, {"dev", ""}})
{
    return session::AppEventModelQuestion{turn::Question{"q", std::move(text), std::move(options)}, 0, nullptr, {}, nullptr};
}

// The person chose option `choice` of the shown model question (none: closed unanswered), as
// the window's keys answer it: the answer goes back, and a question queued behind it shows.
void model_question_answer(AppState& state, std::optional<size_t> choice)
{
    if (!state.inquiry || state.inquiry->mode != InquiryMode::Question)
        return;
    std::optional<Inquiry> taken = inquiry_take(state);
    std::vector<InquiryAnswer> answers(taken->questions.size());
    if (choice && !answers.empty() && *choice < 8)
        answers.front().chosen = uint8_t(1u << *choice);
    inquiry_send_answer(*taken, choice ? InquiryOutcomeKind::Submitted : InquiryOutcomeKind::Exit, std::move(answers));
    model_questions_show_next(state);
}

// The text of the first question in the window, empty when none is open.
std::string shown_text(const AppState& state)
{
    return state.inquiry && !state.inquiry->questions.empty() ? state.inquiry->questions.front().text : "";
}

TEST(Questions, ModelQuestionOpensOrWaitsAndSetsTheAttention)
{
    AppFixture f;
    f.apply(question("Which branch?"));
    ASSERT_TRUE(f.state().inquiry);
    EXPECT_EQ(f.state().inquiry->mode, InquiryMode::Question);
    EXPECT_EQ(f.state().input_keys.focus_mode, uint32_t(InquiryMode::Question));
    EXPECT_EQ(shown_text(f.state()), "Which branch?");
    EXPECT_EQ(f.state().attention_text, "awaiting your answer");

    // Another while the first is open waits in the queue.
    f.apply(question("And the base?"));
    ASSERT_EQ(f.state().question_queue.size(), 1u);
    EXPECT_EQ(f.state().question_queue.front().question.question.text, "And the base?");
    EXPECT_EQ(shown_text(f.state()), "Which branch?");

    // With a permission question waiting the attention is the decision.
    f.apply(session::AppEventPermissionAsk{{}, nullptr});
    f.apply(question("Third?"));
    EXPECT_EQ(f.state().attention_text, "awaiting your decision");
}

TEST(Questions, AQueuedModelQuestionWaitsForTheCardAndOpensAfterIt)
{
    AppFixture f;
    f.apply(question("Which branch?"));
    f.apply(question("And the base?"));
    auto reply = std::make_shared<session::PermissionReplyCell>();
    f.apply(session::AppEventPermissionAsk{{}, reply});
    // The open window keeps its place; the card waits for it.
    EXPECT_EQ(shown_text(f.state()), "Which branch?");
    model_question_answer(f.state(), 0);
    EXPECT_FALSE(f.state().inquiry) << "the card shows before the next question";
    ASSERT_EQ(f.state().question_queue.size(), 1u);
    permission_answer(f.state(), agent::PermissionAnswer::deny());
    EXPECT_TRUE(reply->answered());
    EXPECT_EQ(shown_text(f.state()), "And the base?");
    model_question_answer(f.state(), std::nullopt);
    EXPECT_FALSE(f.state().inquiry);
    EXPECT_TRUE(f.state().question_queue.empty());
}

// A call of the question tool: all its questions in one window, headers and the multi-select
// flag kept; a request the window cannot hold goes back to the model at once.
TEST(Questions, AToolCallOpensOneWindowForAllItsQuestions)
{
    AppFixture f;
    auto cell = std::make_shared<session::ToolQuestionReplyCell>();
    session::AppEventModelQuestion event;
    event.request.id = "call-7";
    event.request.questions.push_back({"Base", "Which base?", {{"main", ""}, {"dev", "the next one"}}});
    event.request.questions.push_back({"Checks", "Which checks?", {{"lint", ""}, {"tests", ""}}, true});
    event.answers = session::reply_ui_end(cell);
    f.apply(std::move(event));
    ASSERT_TRUE(f.state().inquiry);
    const Inquiry& window = *f.state().inquiry;
    EXPECT_EQ(window.origin, "call-7");
    ASSERT_EQ(window.questions.size(), 2u);
    EXPECT_EQ(window.questions[0].header, "Base");
    EXPECT_EQ(window.questions[1].text, "Which checks?");
    EXPECT_TRUE(window.questions[1].multi);
    EXPECT_FALSE(cell->answered());

    // Dropping the window unanswered lets the asker go.
    f.state().inquiry.reset();
    EXPECT_TRUE(cell->released());

    AppFixture g;
    auto refused = std::make_shared<session::ToolQuestionReplyCell>();
    session::AppEventModelQuestion empty;
    empty.request.id = "call-8";
    empty.answers = session::reply_ui_end(refused);
    g.apply(std::move(empty));
    EXPECT_FALSE(g.state().inquiry);
    ASSERT_TRUE(refused->answered());
    EXPECT_EQ(refused->wait()->kind, turn::QuestionReply::Kind::Nobody);
}

TEST(Questions, TheCardNamesTheWaitingCallOnTheProgressRow)
{
    AppFixture f;
    f.state().stream->turn_started_at = f.now;
    agent::PermissionQuestion asked;
    asked.name = "edit";
    asked.summary = "edit src/app/main.cpp";
    f.apply(session::AppEventPermissionAsk{asked, nullptr});
    EXPECT_EQ(f.state().stream->activity_label, "edit main.cpp");
    EXPECT_EQ(f.state().stream->activity_since, f.now);
}

TEST(Questions, NothingVisibleLeavesTheAttentionAlone)
{
    AppFixture f;
    f.state().sheet_view.open = true;
    f.state().sheet_view.kind = uint8_t(SheetKind::NextStep);
    f.state().open_question = NextStepCard{};
    // Shown: the next-step window closes and its card waits to be shown later.
    f.apply(question("Go on?"));
    EXPECT_FALSE(f.state().sheet_view.open);
    EXPECT_TRUE(f.state().open_question->show_later);
}

TEST(Questions, BellOnlyForAPersonWhoLookedAway)
{
    struct Case {
        std::optional<std::chrono::seconds> typed_ago;
        state::SettingToggle bell;
        bool due;
    };
    const Case cases[] = {
        {std::nullopt, state::SettingToggle::On, true},
        {9s, state::SettingToggle::On, false},
        {10s, state::SettingToggle::On, true},
        {10s, state::SettingToggle::Off, false},
        {std::nullopt, state::SettingToggle::Unset, false},
    };
    for (const Case& c : cases) {
        AppFixture f;
        f.state().settings.bell = c.bell;
        if (c.typed_ago)
            f.state().last_input_at = f.now - *c.typed_ago;
        f.apply(question("Pick one"));
        EXPECT_EQ(f.state().bell_due, c.due) << (c.typed_ago ? c.typed_ago->count() : -1);
    }
}

TEST(Questions, NoteCardLeavesOutEmptyLabels)
{
    const auto card = question_note_card(turn::Question{
        "q", "  Which   database\nshould we use? ", {{"Postgres", "the usual"}, {"  ", "blank"}, {"SQLite", ""}}});
    ASSERT_TRUE(card);
    EXPECT_EQ(card->text, "> **Which   database\nshould we use?**\n\n1. **Postgres** \xE2\x80\x94 the usual\n2. **SQLite**");
    EXPECT_EQ(card->title, "Which database");
    // The brief equals the title: the option labels stand in.
    EXPECT_EQ(card->brief, "Postgres \xC2\xB7 SQLite");
    EXPECT_EQ(card->options, (std::vector<std::string>{"Postgres", "SQLite"}));
    EXPECT_FALSE(question_note_card(turn::Question{"q", "  ", {{"", "x"}}}));

    // Two questions: each under its header, a rule between them; the title is the first header.
    const auto two = question_note_card(std::vector<agent::QuestionSpec>{
        {"Base", "Which base?", {{"main", ""}, {"dev", "next"}}}, {" ", "Go on?", {{"yes", ""}}}});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->text, "### Base\n\n> **Which base?**\n\n1. **main**\n2. **dev** \xE2\x80\x94 next\n\n---\n\n"
                         "> **Go on?**\n\n1. **yes**");
    EXPECT_EQ(two->title, "Base");
    EXPECT_EQ(two->brief, "Which base?");

    AppFixture f;
    f.state().drovik_fullscreen = true;
    f.apply(question("Ship it?", {{"Yes", ""}}));
    ASSERT_EQ(f.state().notes_outbox.size(), 1u);
    EXPECT_EQ(f.state().notes_outbox[0].card.title, "Ship it?");
}

TEST(Questions, PermissionQuestionsQueueAndAnswerInTurn)
{
    AppFixture f;
    auto first = std::make_shared<session::PermissionReplyCell>();
    auto second = std::make_shared<session::PermissionReplyCell>();
    f.apply(session::AppEventPermissionAsk{agent::PermissionQuestion{.id = "1"}, first});
    f.apply(session::AppEventPermissionAsk{agent::PermissionQuestion{.id = "2"}, second});
    EXPECT_EQ(f.state().pending_permission->question.id, "1");
    EXPECT_EQ(f.state().permission_queue.size(), 1u);
    permission_answer(f.state(), agent::PermissionAnswer{agent::PermissionAnswer::Kind::Allow, {}});
    EXPECT_TRUE(first->answered());
    EXPECT_EQ(f.state().pending_permission->question.id, "2");
    EXPECT_FALSE(second->answered());
}

// A turn's thread asks; the UI thread takes the event off the channel, shows it and answers.
TEST(Questions, PermissionAnsweredFromTheUiThread)
{
    auto [channel, sender] = session::app_event_channel();
    auto asked = std::async(std::launch::async, [sender = sender] {
        return session::tui_ask_permission(sender, agent::PermissionQuestion{.id = "call", .name = "bash"},
                                           [] { return false; });
    });
    AppFixture f;
    auto event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    f.apply(std::move(*event));
    ASSERT_TRUE(f.state().pending_permission);
    EXPECT_EQ(f.state().pending_permission->question.name, "bash");
    permission_answer(f.state(), agent::PermissionAnswer{agent::PermissionAnswer::Kind::AllowAlways, {}});
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(asked.get().kind, agent::PermissionAnswer::Kind::AllowAlways);
}

// The UI drops the question unanswered (its window replaced): the asker is told no at once.
TEST(Questions, ModelQuestionDroppedWakesItsAsker)
{
    auto [channel, sender] = session::app_event_channel();
    session::AppEventPoster poster(sender, 60s);
    auto asked = std::async(std::launch::async, [&poster] {
        return poster.ask(turn::Question{"q", "Which?", {{"a", ""}, {"b", ""}}});
    });
    AppFixture f;
    auto event = channel->pop_until(std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(event);
    f.apply(std::move(*event));
    ASSERT_TRUE(f.state().inquiry);
    model_question_answer(f.state(), 1);
    ASSERT_EQ(asked.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(asked.get(), std::optional<size_t>(1));
}

// The card takes the asker's texts as the screen shows them: no markdown bold, the header cut to
// its cells with "…", the quote and recap marks gone from the question's lines.
TEST(Questions, TheCardTakesTheAskersTextsAsTheScreenShowsThem)
{
    const std::vector<agent::QuestionOption> options = {{"**main**", "the **stable** one"}, {"dev", ""}};
    InquiryQuestion card = question_card_open("**Deployment target**", "Which?", options, false);
    EXPECT_EQ(card.header, "Deployment \u2026");
    EXPECT_EQ(card.options[0].label, "main");
    EXPECT_EQ(card.options[0].description, "the stable one");
    EXPECT_EQ(question_card_open("Base branch", "Which?", options, false).header, "Base branch");
    EXPECT_EQ(question_card_open("a\x1b[2Jbcdefghij", "Which?", options, false).header, "a^[[2Jbcdef\u2026");

    struct Case {
        std::string_view text;
        std::string_view shown;
    };
    const Case cases[] = {
        {"> [!RECAP] we tried two ways\nWhich next?", "we tried two ways\nWhich next?"},
        {"> [!RECAP]\nWhich next?", "Which next?"},
        {"[!RECAP]two ways", "two ways"},
        {"[!RECAPS] stay", "[!RECAPS] stay"},
        {"> quoted\n\nlast\n", "quoted\n\nlast"},
        {"bell \x07 here", "bell ^G here"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(question_card_open("h", c.text, options, false).text, c.shown) << c.text;
}

} // namespace
} // namespace quarnel::app
