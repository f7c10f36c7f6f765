/*
 * Checks how the events of a running turn become what the UI and the journal receive. One function
 * turns an event into an optional stream update, and the posting function sends that update
 * through the app's channel, returning true once the channel is closed. At a step's end it posts
 * the usage first and, when given the agent, adds what the session's last request sent, read from
 * the agent's turn scratch and its observations. The recording function works on the journal
 * instead and brings it level with the agent's history. Events the stream does not carry give no
 * update and post nothing.
 */
#include "session/app_event.h"
#include "session/worker/turn_event_sink.h"
#include "agent/turn_event.h"

#include "agent/agent_session.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::session {
namespace {

TEST(TurnEventSink, TextAndStepEndsKeepTheStreamNumbers)
{
    std::optional<TurnStreamUpdate> text = turn_stream_update_from(agent::TurnEvent::text("hello"));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->kind, TURN_STREAM_TEXT);
    EXPECT_EQ(text->text, "hello");
    ai::Usage usage;
    usage.input = 12;
    usage.output = 5;
    std::optional<TurnStreamUpdate> step = turn_stream_update_from(
        {agent::TurnEventKind::StepEnd, agent::StepEndPayload{usage, uint8_t(ai::StopReason::MaxTokens)}});
    ASSERT_TRUE(step);
    EXPECT_EQ(step->kind, TURN_STREAM_STEP_END);
    EXPECT_EQ(step->usage.input, 12u);
    // The stop reason travels as its bare number, and MaxTokens is expected to be 3. Reordering
    // the StopReason values would change what the receiver reads.
    EXPECT_EQ(step->stop, 3);
    EXPECT_EQ(turn_stream_update_from(agent::TurnEvent::message_started())->kind, TURN_STREAM_REQUEST_START);
    EXPECT_EQ(turn_stream_update_from(agent::TurnEvent::thinking("hm"))->kind, TURN_STREAM_THINKING);
}

// The connection's rate-limit snapshot reaches the UI as the turn's budget, its reset in either
// form.
TEST(TurnEventSink, RateLimitsBecomeTheBudget)
{
    ai::RateLimitSnapshot limits;
    limits.requests_remaining = 3;
    limits.requests_limit = 100;
    limits.tokens_remaining = 250;
    limits.tokens_limit = 1000;
    limits.window_seconds = 18000;
    // A reset counted from now becomes BudgetResetIn with the same 90 seconds. The second half of
    // the test gives a point in time, which becomes BudgetResetAt. Neither form is converted into
    // the other.
    limits.reset = {ai::RateLimitReset::Kind::InSeconds, 90};
    std::optional<TurnStreamUpdate> update = turn_stream_update_from({agent::TurnEventKind::RateLimits, limits});
    ASSERT_TRUE(update);
    EXPECT_EQ(update->kind, TURN_STREAM_BUDGET);
    ASSERT_TRUE(update->progress);
    const auto* budget = update->progress->as<agent::ProgressBudget>();
    ASSERT_TRUE(budget);
    // The order is requests left and their limit, tokens left and their limit, the reset, then the
    // window: 3 of 100, 250 of 1000, 90 seconds, 18000 seconds.
    EXPECT_EQ(*budget, (agent::ProgressBudget{3, 100, 250, 1000, agent::BudgetResetIn{90}, 18000}));

    // Clearing the whole snapshot matters: the comparison below covers the complete budget, so a
    // request count or window left from the first half would make it fail. Figures the connection
    // did not report have to stay at their defaults.
    limits = {};
    limits.tokens_remaining = 5;
    limits.reset = {ai::RateLimitReset::Kind::At, 1'700'000'000};
    update = turn_stream_update_from({agent::TurnEventKind::RateLimits, limits});
    ASSERT_TRUE(update && update->progress);
    EXPECT_EQ(*update->progress->as<agent::ProgressBudget>(),
              (agent::ProgressBudget{.tokens_left = 5, .reset = agent::BudgetResetAt{1'700'000'000}}));
}

TEST(TurnEventSink, ToolProgressBecomesToolStartAndDone)
{
    // The payload holds a pointer to the progress event, so the event is a named local that
    // outlives the call. It is declared as ProgressEvent, the type pointed to, and not as the
    // narrower tool start.
    const agent::ProgressEvent start = agent::ProgressToolStart{"c1", "write", R"({"path":"a"})"};
    std::optional<TurnStreamUpdate> started =
        turn_stream_update_from({agent::TurnEventKind::ToolProgress, agent::ToolProgressPayload{&start}});
    ASSERT_TRUE(started);
    EXPECT_EQ(started->kind, TURN_STREAM_TOOL_START);
    EXPECT_EQ(started->id, "c1");
    EXPECT_EQ(started->name, "write");
    EXPECT_EQ(started->text, R"({"path":"a"})");

    // This record has no output of its own, so the update's text falls back to the reason and both
    // read "exit code 2". The 7 is the cost, and the true after it marks that cost as partial.
    const agent::ProgressEvent done = agent::ProgressToolDone{"c1", "write", true, 3, 7, true, "exit code 2"};
    std::optional<TurnStreamUpdate> ended =
        turn_stream_update_from({agent::TurnEventKind::ToolProgress, agent::ToolProgressPayload{&done}});
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->kind, TURN_STREAM_TOOL_DONE);
    EXPECT_TRUE(ended->is_error);
    EXPECT_EQ(ended->reason, "exit code 2");
    EXPECT_EQ(ended->text, "exit code 2");
    EXPECT_EQ(ended->cost, std::optional<uint64_t>(7));
    EXPECT_TRUE(ended->cost_partial);
    // A record that carries its output hands it on whole, with its first lines and line count.
    const agent::ProgressEvent ran =
        agent::ProgressToolDone{"c2", "bash", false, 8, std::nullopt, false, std::nullopt, "a\nb\nc\nd\n", "a\nb\nc\n", 4};
    std::optional<TurnStreamUpdate> shown =
        turn_stream_update_from({agent::TurnEventKind::ToolProgress, agent::ToolProgressPayload{&ran}});
    ASSERT_TRUE(shown);
    // Here the output takes the place of the reason as the text. The detail holds the first three
    // lines and the count covers all four, so a receiver can tell that one line is not in the
    // detail.
    EXPECT_EQ(shown->text, "a\nb\nc\nd\n");
    EXPECT_EQ(shown->detail, "a\nb\nc\n");
    EXPECT_EQ(shown->lines, 4u);

    const agent::ProgressEvent decision = agent::ProgressPermission{"c1", "bash", "ls", false, "rule", 3, "no", {}};
    std::optional<TurnStreamUpdate> decided =
        turn_stream_update_from({agent::TurnEventKind::ToolProgress, agent::ToolProgressPayload{&decision}});
    ASSERT_TRUE(decided);
    EXPECT_EQ(decided->kind, TURN_STREAM_PERMISSION);
    ASSERT_TRUE(decided->progress);
    // The decision is carried whole in the progress field, so equality covers each of its members
    // and not just the few that have a place of their own in the update.
    EXPECT_EQ(*decided->progress, decision);
}

TEST(TurnEventSink, HistoryAndCacheEventsNeverReachTheStream)
{
    std::vector<ai::ChatMessage> history;
    // An empty optional is the sign that an event has no place in the stream. The posting function
    // relies on it to leave the channel alone.
    EXPECT_FALSE(turn_stream_update_from(agent::TurnEvent::history(history)));
    EXPECT_FALSE(turn_stream_update_from({agent::TurnEventKind::CacheStats, agent::CachePayload{}}));
}

TEST(TurnEventSink, APostAfterTheUiIsGoneReportsIt)
{
    auto [channel, sender] = app_event_channel();
    EXPECT_FALSE(turn_event_sink_post(sender, agent::TurnEvent::text("a")));
    // The deadline is already reached, so this takes what the post above has queued and does not
    // wait for more.
    std::optional<AppEvent> event = channel->pop_until(std::chrono::steady_clock::now());
    ASSERT_TRUE(event);
    ASSERT_TRUE(std::holds_alternative<AppEventTurnStream>(*event));
    channel->close();
    // Translating this event still works; only its delivery fails, and that is what the true
    // reports.
    EXPECT_TRUE(turn_event_sink_post(sender, agent::TurnEvent::text("b")));
    // An event the stream does not carry posts nothing, so nothing can fail.
    std::vector<ai::ChatMessage> history;
    EXPECT_FALSE(turn_event_sink_post(sender, agent::TurnEvent::history(history)));
}

TEST(TurnEventSink, PersonsWordsDuringTheTurnShowAsSteering)
{
    std::optional<TurnStreamUpdate> steered =
        turn_stream_update_from({agent::TurnEventKind::PersonMessage, agent::StatusPayload{"also check b"}});
    ASSERT_TRUE(steered);
    EXPECT_EQ(steered->kind, TURN_STREAM_STEERED);
    EXPECT_EQ(steered->text, "also check b");
}

TEST(TurnEventSink, TheJournalIsBroughtUpToDateBeforeTheUiSeesText)
{
    test::TempDir dir;
    const std::filesystem::path path = dir / "20251203-1859aa.jsonl";
    agent::AgentState agent;
    // The prompt exists only in memory at this point, and nothing else in the test writes it to
    // the journal. Finding it in the file later shows that recording a text event saved the
    // history first.
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"the prompt"}}});
    {
        // The inner scope ends the journal's life before the file is read back, so the load below
        // sees a finished file.
        agent::LiveSession journal(path, "/w", "m1");
        turn_event_sink_record(journal, agent, agent::TurnEvent::text("partial answer\n"));
        turn_event_sink_record(journal, agent,
                               {agent::TurnEventKind::Retry, agent::RetryPayload{"overloaded", 1, 3, 500}});
        ASSERT_TRUE(agent::session_close_journal(journal));
    }
    // The prompt was journaled ahead of the answer, which a kill would not lose; the exchange tried
    // again leaves its failure, and its text is no answer of the session.
    Result<agent::LoadedSession> loaded = agent::session_load_branch(path);
    ASSERT_TRUE(loaded);
    // Equality with the one-message history also shows that "partial answer" did not come back as
    // a message of the assistant.
    EXPECT_EQ(loaded->history, agent.history);
    std::ifstream in(path);
    // The empty braces are the end iterator, so the whole file is read.
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    // The raw file is searched because the loaded history holds the prompt alone and would not
    // show the recorded failure.
    EXPECT_NE(text.find("overloaded"), std::string::npos);
}

// The end of a step of the session's own request carries what that request sent: the effort as
// its word, thinking switched off, or nothing; the output cap; and the control its resolution
// found. Before any request nothing is carried.
TEST(TurnEventSink, TheStepEndOfTheSessionsRequestCarriesWhatItSent)
{
    agent::AgentState agent;
    // These three stay the same through the table. The model and account are copied into each
    // result, while the effort text is used only where a thinking budget was sent without a word.
    agent.model = "gpt-5";
    agent.account_text = "openai";
    agent.effort_text = "medium";
    EXPECT_FALSE(turn_request_sent(agent)) << "no request yet";

    ai::ThinkingMode disabled;
    disabled.kind = ai::ThinkingMode::Kind::Disabled;
    // The effort number is 0 when a level was sent, 1 when thinking was switched off and 2 when
    // nothing was said. In the third row a budget of 8192 goes without a word, so the level comes
    // from the agent's "medium" and the number is 0. In the last row an empty word counts as no
    // word and gives 2.
    const struct {
        std::optional<std::string> word;
        std::optional<ai::ThinkingMode> mode;
        std::optional<uint64_t> thinking_budget;
        uint8_t effort;
        std::string effort_word;
    } cases[] = {
        {"high", std::nullopt, std::nullopt, 0, "high"},
        {std::nullopt, disabled, std::nullopt, 1, ""},
        {std::nullopt, std::nullopt, 8192, 0, "medium"}, // the chosen level as a thinking budget
        {std::nullopt, std::nullopt, std::nullopt, 2, ""},
        {"", std::nullopt, std::nullopt, 2, ""},
    };
    for (const auto& c : cases) {
        ai::RequestControls controls;
        controls.reasoning_effort = c.word;
        controls.thinking_mode = c.mode;
        controls.thinking_budget = c.thinking_budget;
        controls.max_tokens = 32000;
        // A new object replaces the pointer in each round, built from fresh controls, so no row
        // inherits a word, mode or budget from the row before.
        agent::agent_turn_scratch(agent).sent_controls = std::make_shared<const ai::RequestControls>(controls);
        const std::optional<TurnStreamRequestSent> sent = turn_request_sent(agent);
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->model, "gpt-5");
        EXPECT_EQ(sent->account, "openai");
        EXPECT_EQ(sent->effort, c.effort) << c.word.value_or("-");
        EXPECT_EQ(sent->effort_word, c.effort_word);
        EXPECT_EQ(sent->budget, 32000u);
        // The agent's observations hold no request yet, so there is no resolution to report.
        EXPECT_FALSE(sent->resolved);
    }

    // The controls of the table's last row are still in the scratch. Only the resolution is added
    // here, which shows that the two parts of the result come from separate places.
    agent::RequestCapability request;
    accounts::ResolvedCapabilities resolved;
    // A controllable state together with named efforts is reported as a choice of levels. The
    // refused "xhigh" travels in its own list and does not appear among the levels.
    resolved.facts.efforts.state = ai::capability::ControlState::Controllable;
    resolved.facts.efforts.payload.names = {"low", "medium", "high"};
    resolved.refused_efforts = {"xhigh"};
    request.resolved = resolved;
    agent.observations.request = request;
    std::optional<TurnStreamRequestSent> sent = turn_request_sent(agent);
    ASSERT_TRUE(sent && sent->resolved);
    EXPECT_EQ(sent->control, SentEffortControl::Levels);
    EXPECT_EQ(sent->levels, (std::vector<std::string>{"low", "medium", "high"}));
    EXPECT_EQ(sent->refused, std::vector<std::string>{"xhigh"});

    // Effort off resolved to the connection's off word, or to no control at all: thinking off.
    for (const std::optional<std::string>& word : {std::optional<std::string>("none"), std::optional<std::string>()}) {
        ai::RequestControls controls;
        controls.reasoning_effort = word;
        agent::agent_turn_scratch(agent).sent_controls = std::make_shared<const ai::RequestControls>(controls);
        // This is what decides. In the table a word gave 0 and no control gave 2, but with
        // thinking requested as off both give 1 and an empty word. The setting stays on the agent
        // for the second round.
        agent.observations.request->controls.requested.thinking.kind = accounts::ThinkingRequest::Kind::Off;
        sent = turn_request_sent(agent);
        ASSERT_TRUE(sent && sent->resolved);
        EXPECT_EQ(sent->effort, 1) << word.value_or("-");
        EXPECT_EQ(sent->effort_word, "");
    }

    // Posted with the step's end, and with nothing else; each step's end also reports its usage
    // for the session's spend, first.
    auto [channel, sender] = app_event_channel();
    // The agent's address is optional. With it the step's end carries the sent request; the third
    // post leaves it out, so its step end is plain.
    EXPECT_FALSE(turn_event_sink_post(sender, {agent::TurnEventKind::StepEnd, agent::StepEndPayload{}}, &agent));
    EXPECT_FALSE(turn_event_sink_post(sender, agent::TurnEvent::text("a"), &agent));
    EXPECT_FALSE(turn_event_sink_post(sender, {agent::TurnEventKind::StepEnd, agent::StepEndPayload{}}));
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> carried;
    // The fixed time makes the loop stop when the queue is empty. An event that is neither a usage
    // update nor a stream update makes std::get throw, so an unexpected post fails the test. The
    // result reads as usage and sent for the first post, plain for the text, then usage and plain
    // for the last.
    while (std::optional<AppEvent> event = channel->pop_until(now))
        carried.push_back(std::holds_alternative<AppEventUsageUpdate>(*event)                    ? "usage"
                          : std::get<AppEventTurnStream>(*event).update.sent.has_value() ? "sent"
                                                                                           : "plain");
    EXPECT_EQ(carried, (std::vector<std::string>{"usage", "sent", "plain", "usage", "plain"}));
}

} // namespace
} // namespace quarnel::session
