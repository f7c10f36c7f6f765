// What a finished turn does besides turning the stream into content: the follow-up list taken from
// the answer, the stream's failure kept, the installed services told of the step (ultra-mode notes
// with the running time, fast-mode speed values, background-job notes), the prompt size observed,
// swarm posts posted and the conversation id made before the request.
#include "ai/followups.h"
#include "agent/turn_event.h"
#include "agent/agent_session.h"
#include "agent/dialect_turn.h"
#include "agent/exchange/answer_extras.h"
#include "agent/run/turn_services.h"
#include "agent/harness_notes.h"
#include "agent/permissions/context.h"
#include "tests/agent/agent_fixture.h"
#include "tests/support/answer_host.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;
using quarnel::test::AnswerHost;
using quarnel::test::HostAnswer;

// Feeds canned Chat Completions streams from a local AnswerHost through dialect_turn_run, then
// checks three places: the result, the agent's scratch state and what a recording set of services
// was told. A Turn bundles the agent, those services and the result. What steers a run (the
// follow-ups switch, the clock, the inbox) lives in agent_turn_scratch and has to be set before
// the run. The clock, the base services and the swarm-post functions are also called directly,
// with no host.
const std::string EXTRAS_BLOCK = "\n<quarnel-follow-ups>[\"Run the tests\",\"Open a pull request\",\"Tidy up\"]"
                          "</quarnel-follow-ups>";
// Has to hold the same strings in the same order as the JSON list in EXTRAS_BLOCK, because the
// parsed list is compared with it as a whole.
const std::vector<std::string> PROMPTS = {"Run the tests", "Open a pull request", "Tidy up"};

ai::ChatMessage extras_text_of(std::string text) { return {ai::Role::Assistant, {ai::TextBlock{std::move(text)}}}; }

TEST(AgentTurnAnswerExtras, StreamFailureKeepsCodeAndMessage)
{
    // Code and message come back unchanged for a named error.
    EXPECT_EQ(stream_failure_classify("overloaded_error", "Overloaded", ai::WireDialect::AnthropicMessages, "anthropic"),
              (StreamFailure{"overloaded_error", "Overloaded"}));
    // Empty input stays empty: no default code or text is filled in.
    EXPECT_EQ(stream_failure_classify("", "", ai::WireDialect::ChatCompletions, ""), (StreamFailure{"", ""}));
}

TEST(AgentTurnClock, RunningTimeIsEarlierStepsPlusTheRunningOne)
{
    using Clock = std::chrono::steady_clock;
    // The 1000 s offset keeps t0 - 1s after the clock's epoch, so the earlier moment asked about
    // below is an ordinary time point.
    const Clock::time_point t0 = Clock::time_point{} + 1000s;
    TurnClock clock;
    // A clock on which no step has begun reads zero.
    EXPECT_EQ(turn_running_time(clock, t0), 0ns);
    turn_clock_step_begin(clock, t0);
    EXPECT_EQ(turn_running_time(clock, t0 + 3s), 3s);
    // A start that lies after the moment asked about counts nothing.
    EXPECT_EQ(turn_running_time(clock, t0 - 1s), 0ns);
    turn_clock_step_end(clock, t0 + 3s);
    // The 97 s after the step's end are idle time and do not count; only the finished 3 s remain.
    EXPECT_EQ(turn_running_time(clock, t0 + 100s), 3s);
    // A step begun while another runs ends that one first.
    turn_clock_step_begin(clock, t0 + 10s);
    // Closes the step begun at 10 s, so the earlier total becomes 3 + 2 = 5 s. At 13 s the new
    // step adds 1 s, which gives 6 s.
    turn_clock_step_begin(clock, t0 + 12s);
    EXPECT_EQ(turn_running_time(clock, t0 + 13s), 6s);
    turn_clock_step_end(clock, t0 + 13s);
    turn_clock_step_end(clock, t0 + 50s); // nothing runs: nothing changes
    EXPECT_EQ(turn_running_time(clock, t0 + 50s), 6s);

    // Durations too long to add saturate instead of wrapping.
    TurnClock full;
    // One nanosecond below the largest value, so a step of one second cannot fit. Both the reading
    // and the end of the step have to clamp.
    full.earlier = std::chrono::nanoseconds::max() - 1ns;
    turn_clock_step_begin(full, t0);
    EXPECT_EQ(turn_running_time(full, t0 + 1s), std::chrono::nanoseconds::max());
    // Ending the step stores the clamped sum in earlier, so later readings start from the maximum
    // and not from a wrapped negative value.
    turn_clock_step_end(full, t0 + 1s);
    EXPECT_EQ(full.earlier, std::chrono::nanoseconds::max());
}

TEST(AgentTurnAnswerExtras, UninstalledServicesAnswerNotAvailableYet)
{
    // The base class answers every one of these calls with an error naming the service, so a turn
    // can tell a service that is not installed from one that had nothing to do.
    TurnServices none;
    AgentState agent;
    ai::TurnStreamState stream;
    TurnListenerFn ignore([](const TurnEvent&) {});
    TurnAnswer answer;
    EXPECT_EQ(none.ultra_step_notes(agent, stream, 1s, ignore).error().message(),
              "ultra-mode step notes: not available yet");
    EXPECT_EQ(none.fast_mode_bookkeeping(agent, {}).error().message(), "fast-mode bookkeeping: not available yet");
    EXPECT_EQ(none.answer_job_notes_add(agent, answer, false).error().message(),
              "background-job notes: not available yet");
}

// Records what the turn tells the services; the job notes go into the answer as a text block.
struct RecordingServices final : TurnServices {
    // Each call adds one entry, so a test checks how often the service was told as well as what it
    // was told.
    std::vector<std::chrono::nanoseconds> ultra_runs;
    std::vector<StreamSpeed> speeds;
    std::vector<bool> job_notes_max_tokens;
    Result<void> ultra_step_notes(AgentState&, const ai::TurnStreamState& stream, std::chrono::nanoseconds running,
                                  TurnListener&) override
    {
        // Checked inside the call, so ultra notes requested for a failed stream fail whichever
        // test caused them.
        EXPECT_FALSE(stream.error.has_value());
        ultra_runs.push_back(running);
        return {};
    }
    Result<void> fast_mode_bookkeeping(AgentState&, const StreamSpeed& speed) override
    {
        speeds.push_back(speed);
        return {};
    }
    Result<void> answer_job_notes_add(AgentState&, TurnAnswer& answer, bool max_tokens) override
    {
        job_notes_max_tokens.push_back(max_tokens);
        // Written through the reference into the turn's own answer; the finished-answer test then
        // looks for this block at the end of the result.
        answer.content.emplace_back(ai::TextBlock{"[job 1 finished]"});
        return {};
    }
};

// Builds an event stream in a fixed order: the text pieces, an optional error event, an optional
// finish event with the usage, then [DONE]. An empty finish leaves out the finish reason and the
// token counts together, as in a stream that failed midway.
std::string extras_chat_stream(const std::vector<std::string>& pieces, const std::string& finish, bool error = false)
{
    std::string out;
    for (const std::string& piece : pieces)
        out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
            + quarnel::test::json_quote(piece) + "}}]}\n\n";
    // Placed after the pieces, so the failure meets an answer that already holds text.
    if (error)
        out += "data: {\"error\":{\"type\":\"server_error\",\"message\":\"overloaded\"}}\n\n";
    // The usage travels only with the finish event. The tests expect its 11 prompt tokens as the
    // prompt size and its 7 completion tokens as the speed's output tokens.
    if (!finish.empty())
        out += "data: {\"id\":\"c1\",\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"" + finish
            + "\"}],\"usage\":{\"prompt_tokens\":11,\"completion_tokens\":7}}\n\n";
    out += "data: [DONE]\n\n";
    return out;
}

// The status is 200 even for a stream with an error event, so the failure is found in the stream
// and not in the HTTP status.
HostAnswer extras_answer_of(std::string stream) { return {200, "text/event-stream", std::move(stream), {}}; }

// One agent with its services and its latest result. Calling run again continues with the same
// agent and reuses result, which is how the tests check what outlives a turn.
struct Turn {
    AgentState agent = quarnel::test::agent_for_turn("openai");
    std::shared_ptr<RecordingServices> services = std::make_shared<RecordingServices>();
    ExchangeResult result;

    Turn()
    {
        // Installed before any run. The Turn keeps its own shared pointer, so the records can
        // still be read after the turn.
        agent_turn_scratch(agent).run.turn_services = services;
        // The model is the same "m" that the canned streams report.
        ai::capability::CapabilityScope scope;
        scope.provider = "openai";
        scope.model = "m";
        agent.observations.identity = scope;
    }
    void run(AnswerHost& host)
    {
        TurnListenerFn ignore([](const TurnEvent&) {});
        run(host, ignore);
    }
    void run(AnswerHost& host, TurnListener& listener)
    {
        // A new connection for each run, so whatever carries over between two runs comes from the
        // agent.
        ProviderConnection connection = quarnel::test::chat_connection(host);
        dialect_turn_run(result, agent, connection, connection_wire_dialect(connection), listener);
    }
    size_t accepted_inputs(uint64_t count) const
    {
        size_t n = 0;
        // The && and == bind tighter than +=, so an entry adds 1 when both its kind and its count
        // match and 0 otherwise. A duplicate observation would therefore show as 2.
        for (const ObservationEntry& entry : agent.observations.observations)
            n += entry.observation.kind == ai::capability::CapabilityObservation::Kind::AcceptedInput
                && entry.observation.count == count;
        return n;
    }
};

TEST(AgentTurnAnswerExtras, FinishedAnswerTellsTheServicesAndCarriesItsFollowUps)
{
    struct Case {
        const char* name;
        std::string finish;
        bool max_tokens;
    };
    // "length" is the Chat Completions finish reason for a reached output limit, and it has to
    // arrive at the job notes as max_tokens = true.
    const Case cases[] = {{"an ordinary end", "stop", false}, {"the output limit", "length", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnswerHost host({extras_answer_of(extras_chat_stream({"Done.", EXTRAS_BLOCK}, c.finish))});
        Turn turn;
        // The ultra notes are expected to get exactly 5 s. That holds because no step is running
        // on this clock; a running one would add real elapsed time.
        agent_turn_scratch(turn.agent).clock.earlier = 5s;
        agent_turn_scratch(turn.agent).assembly.follow_ups_on = true;
        turn.run(host);
        ASSERT_TRUE(turn.result.has_value()) << turn.result.error().text;
        EXPECT_EQ(turn.result->follow_ups, PROMPTS);
        EXPECT_EQ(turn.services->ultra_runs, std::vector<std::chrono::nanoseconds>{5s});
        ASSERT_EQ(turn.services->speeds.size(), 1u);
        const StreamSpeed& speed = turn.services->speeds[0];
        EXPECT_EQ(speed.output_tokens, 7u);
        // Real times differ from run to run, so only their order is checked.
        EXPECT_LE(speed.first_byte_ms, speed.total_ms);
        EXPECT_FALSE(speed.fast_mode_sent);
        EXPECT_EQ(turn.services->job_notes_max_tokens, std::vector<bool>{c.max_tokens});
        // What the job notes added is part of the answer.
        ASSERT_FALSE(turn.result->content.empty());
        EXPECT_EQ(turn.result->content.back(), ai::ContentBlock{ai::TextBlock{"[job 1 finished]"}});
        // The 11 prompt tokens have to show up in three places: the result, the scratch and
        // exactly one accepted-input observation.
        EXPECT_EQ(turn.result->prompt_size, 11u);
        EXPECT_EQ(agent_turn_scratch(turn.agent).prompt_size, 11u);
        EXPECT_EQ(turn.accepted_inputs(11), 1u);
    }
}

TEST(AgentTurnAnswerExtras, StreamErrorIsKeptAndSkipsTheUltraNotesAndTheObservation)
{
    // The stream holds half an answer and an error, with no finish reason and no usage.
    AnswerHost host({extras_answer_of(extras_chat_stream({"Half an answer"}, "", true))});
    Turn turn;
    turn.run(host);
    // An error inside the stream does not fail the exchange: the result has a value and carries
    // the failure beside the text.
    ASSERT_TRUE(turn.result.has_value()) << turn.result.error().text;
    EXPECT_EQ(turn.result->stream_failure, (StreamFailure{"server_error", "overloaded"}));
    EXPECT_TRUE(turn.services->ultra_runs.empty());
    // Speed and job notes are still told about a failed stream. The job notes get false, since no
    // output limit was reported.
    EXPECT_EQ(turn.services->speeds.size(), 1u);
    EXPECT_EQ(turn.services->job_notes_max_tokens, std::vector<bool>{false});
    EXPECT_TRUE(turn.agent.observations.observations.empty());
}

TEST(AgentTurnAnswerExtras, StoppedTurnReadsNoFollowUps)
{
    // The same stream as the ordinary end above, which does yield a list, so its absence here
    // comes from the stop.
    AnswerHost host({extras_answer_of(extras_chat_stream({"Done.", EXTRAS_BLOCK}, "stop"))});
    Turn turn;
    agent_turn_scratch(turn.agent).assembly.follow_ups_on = true;
    // The person stops the run while the answer streams.
    TurnListenerFn stop_at_text([&](const TurnEvent& event) {
        // Raised from within the callback, while dialect_turn_run is still at work, so the flag is
        // up before the turn finishes the answer.
        if (event.kind == TurnEventKind::Text)
            turn.agent.stop->store(true);
    });
    turn.run(host, stop_at_text);
    ASSERT_TRUE(turn.result.has_value()) << turn.result.error().text;
    EXPECT_FALSE(turn.result->follow_ups.has_value());
    EXPECT_TRUE(turn.agent.observations.observations.empty());
}

TEST(AgentTurnAnswerExtras, TurnWithoutFollowUpsReadsNoListFromTheAnswer)
{
    // A bare list of three strings, as many as a real follow-up list but without the tags, and
    // with follow_ups_on left at its default.
    AnswerHost host({extras_answer_of(extras_chat_stream({"Here are three names:", "\n[\"a\", \"b\", \"c\"]"}, "stop"))});
    Turn turn;
    turn.run(host);
    ASSERT_TRUE(turn.result.has_value()) << turn.result.error().text;
    EXPECT_FALSE(turn.result->follow_ups.has_value());
}

TEST(AgentTurnAnswerExtras, TurnSharesThePermissionContextOnceBeforeItSends)
{
    AnswerHost host(std::vector<HostAnswer>{extras_answer_of(extras_chat_stream({"Done."}, "stop")),
                                            extras_answer_of(extras_chat_stream({"Again."}, "stop"))});
    Turn turn;
    turn.agent.permit = std::make_unique<PermitSession>();
    turn.agent.permit->working_dir = "/work/one";
    turn.run(host);
    ASSERT_TRUE(turn.agent.permission_context);
    // Holding this pointer keeps the first context alive, so a rebuilt one could not land at the
    // same address and pass the comparison below.
    const std::shared_ptr<const PermissionContext> first = turn.agent.permission_context;
    EXPECT_EQ(first->working_dir, "/work/one");
    // Kept for the agent's life: a later turn neither rebuilds it nor sees later changes.
    turn.agent.permit->working_dir = "/work/two";
    turn.run(host);
    // The same pointer shows that nothing was rebuilt, and the old directory shows that the
    // context does not follow later changes to permit.
    EXPECT_EQ(turn.agent.permission_context, first);
    EXPECT_EQ(turn.agent.permission_context->working_dir, "/work/one");
}

TEST(AgentTurnCrewPosts, PostsWaitingSinceTheOpeningGoIntoTheHistory)
{
    struct Case {
        const char* name;
        std::vector<ai::ChatMessage> history;
        size_t messages_after;
    };
    // Posts join a user message that ends the history (1 message stays 1). After an assistant
    // answer they need a new user message (2 become 3), and an empty history gets its first one.
    const Case cases[] = {
        {"onto the newest user message", {{ai::Role::User, {ai::TextBlock{"go"}}}}, 1},
        {"as a message of their own after an answer", {{ai::Role::User, {ai::TextBlock{"go"}}}, extras_text_of("ok")}, 3},
        {"into an empty history", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentState agent;
        agent.history = c.history;
        SideInbox& inbox = *agent_turn_scratch(agent).inbox;
        // Pushed first, so delivery has to pick the posts from behind a letter that it leaves in
        // place.
        side_inbox_push(inbox, {SideItem::Kind::PeerLetter, "peer", "hello"});
        side_inbox_push(inbox, {SideItem::Kind::SwarmPost, "@verifier", "tests pass"});
        side_inbox_push(inbox, {SideItem::Kind::SwarmPost, "@lead", "ship it"});
        // Counts the posts delivered, not the items waiting: two of three.
        EXPECT_EQ(crew_posts_deliver(agent), 2u);
        ASSERT_EQ(agent.history.size(), c.messages_after);
        const ai::ChatMessage& last = agent.history.back();
        EXPECT_EQ(last.role, ai::Role::User);
        ASSERT_GE(last.blocks.size(), 2u);
        // Each post becomes a text block of its own, in inbox order. They are counted from the end
        // because the message may start with the earlier "go" block.
        EXPECT_EQ(last.blocks[last.blocks.size() - 2],
                  ai::ContentBlock{ai::TextBlock{std::string(harness_open::SWARM_POST) + "@verifier]\ntests pass"}});
        EXPECT_EQ(last.blocks.back(),
                  ai::ContentBlock{ai::TextBlock{std::string(harness_open::SWARM_POST) + "@lead]\nship it"}});
        // The letter waits for the next opening.
        ASSERT_EQ(inbox.items.size(), 1u);
        EXPECT_EQ(inbox.items.front().kind, SideItem::Kind::PeerLetter);
        // With no posts left the call returns 0 and adds no empty message.
        EXPECT_EQ(crew_posts_deliver(agent), 0u);
        EXPECT_EQ(agent.history.size(), c.messages_after);
    }
}

TEST(AgentTurnCrewPosts, CancelledTurnGivesThePostsBack)
{
    AgentState agent;
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"go"}}});
    AgentTurnScratch& scratch = agent_turn_scratch(agent);
    // Points at the "go" message, the start of the turn to be cancelled. Removal takes that
    // message and what followed it.
    scratch.person_message_index = 0;
    side_inbox_push(*scratch.inbox, {SideItem::Kind::SwarmPost, "@lead", "ship it"});
    agent.history.push_back(extras_text_of("working"));
    ASSERT_EQ(crew_posts_deliver(agent), 1u);
    ASSERT_TRUE(cancelled_turn_message_remove(agent));
    EXPECT_TRUE(agent.history.empty());
    ASSERT_EQ(scratch.inbox->items.size(), 1u);
    // The post returns with sender and text apart again and without the opening marker, so a later
    // delivery can build the block afresh.
    EXPECT_EQ(scratch.inbox->items.front(), (SideItem{SideItem::Kind::SwarmPost, "@lead", "ship it"}));
}

TEST(AgentTurnCrewPosts, RequestCarriesThePostAndTheSessionGetsAConversationId)
{
    AnswerHost host({extras_answer_of(extras_chat_stream({"ok"}, "stop"))});
    Turn turn;
    // Waiting before the run, so the turn has to deliver it before it builds the request body
    // checked below.
    side_inbox_push(*agent_turn_scratch(turn.agent).inbox, {SideItem::Kind::SwarmPost, "@lead", "ship it"});
    ASSERT_TRUE(turn.agent.thread_id.empty());
    turn.run(host);
    ASSERT_TRUE(turn.result.has_value()) << turn.result.error().text;
    EXPECT_FALSE(turn.agent.thread_id.empty());
    const std::string id = turn.agent.thread_id;
    const std::vector<quarnel::test::HostRequest>& requests = host.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("ship it"), std::string::npos) << requests[0].body;
    // A session that has its id keeps it.
    AnswerHost again({extras_answer_of(extras_chat_stream({"ok"}, "stop"))});
    // A second host and connection but the same agent, so an id made anew for each request would
    // differ here.
    turn.run(again);
    EXPECT_EQ(turn.agent.thread_id, id);
}

} // namespace
} // namespace quarnel::agent
