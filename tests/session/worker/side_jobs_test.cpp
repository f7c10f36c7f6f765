// The worker's side jobs over a recorded connection: the role draft's checks before and after its
// request, its usage notice, the follow-up kinds and their events, and the jobs that post nothing
// once their flag is raised; and a side question the session cannot take, answered at once.
#include "session/worker/side_jobs.h"
#include "session/app_event.h"

#include "session/worker/session_job.h"
#include "session/worker/side_question_job.h"
#include "agent/agent_session.h"
#include "agent/exchange_helpers.h"
#include "session/worker/session_worker.h"

#include <gtest/gtest.h>

namespace side_jobs_test {

using namespace quarnel;
using namespace quarnel::session;

// One Anthropic-style streamed answer holding `json_text` (already escaped for JSON).
std::string side_answer_stream(const std::string& json_text)
{
    // The text is spliced in as it stands, so callers write `\\n` in C++ to put the JSON escape
    // `\n` on the wire, which decodes to a line break. A bare quote or a real line break would
    // spoil the event. The usage numbers are fixed at 5 input tokens and, at the end, 3 output
    // tokens; the role draft's notice is checked against the 5.
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":\"m1\","
           "\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\n\n"
           "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
           "{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
           "{\"type\":\"text_delta\",\"text\":\"" +
           json_text +
           "\"}}\n\n"
           "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
           "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
           "\"usage\":{\"output_tokens\":3}}\n\n"
           "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

class SideJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Model and account together give the label `m1@p`, which a role draft must name to be
        // accepted.
        agent.model = "m1";
        agent.account_text = "p";
        agent.history = {{ai::Role::User, {ai::TextBlock{"fix the parser"}}},
                         {ai::Role::Assistant, {ai::TextBlock{"done: the parser is fixed"}}}};
    }
    // Connects the session to a recording that replays one stream per request, in order. The state
    // is kept before `recorded` is moved away, so a test can still read what was sent. Each call
    // makes a new state, so `requests` and `received` start again from nothing.
    void answers(std::vector<std::string> streams)
    {
        agent::RecordedAnswers recorded;
        recorded.state->streams = std::move(streams);
        replay = recorded.state;
        connection.connection.emplace(std::move(recorded));
    }
    // Takes what is queued now and stops at the first empty pop, so it never waits. Events are
    // removed as they are read: a second call returns only those posted since the first.
    std::vector<AppEvent> posted()
    {
        std::vector<AppEvent> out;
        while (std::optional<AppEvent> event = channel.first->try_pop())
            out.push_back(std::move(*event));
        return out;
    }
    // Runs the job on the test's own thread, so its events are already queued on return. The
    // result tells whether the worker should end: false after a job that ran, failed or was
    // dismissed, true once an event can no longer be posted.
    bool run(SessionJobKind kind, SessionJobPayload payload)
    {
        return worker_side_jobs(SessionJob{kind, std::move(payload)}, agent, connection, worker);
    }
    // The flag is the fixture's own, so raising it dismisses drafts made before or after. The
    // closing 7 is the job number that comes back in the result event.
    RoleDraftJob draft(std::string label, std::string seed)
    {
        return RoleDraftJob{std::move(label), std::move(seed), std::nullopt, std::nullopt, flag, 7};
    }

    agent::AgentState agent;
    // Starts without a provider; the text beside it is the reason that jobs report until `answers`
    // fills the connection.
    turn::TurnConnection connection{std::nullopt, "no model at hand: sign in first"};
    // Null until `answers` is called, so only tests that connected first may read it.
    std::shared_ptr<agent::ReplayState> replay;
    // Must stay declared before `worker`, whose initialiser copies the sending half; members are
    // initialised in the order they are declared.
    std::pair<std::shared_ptr<AppEventChannel>, AppEventSender> channel = app_event_channel();
    SessionWorkerState worker{.app = channel.second};
    ai::http::SharedFlag flag = std::make_shared<std::atomic<bool>>(false);
};

// The job was made for `m1@q` while the session stands at `m1@p`. The mismatch is found before the
// connection is used, so the waiting stream is never taken and there is no usage notice, only the
// failed result.
TEST_F(SideJobs, ARoleDraftUnderAnotherAccountMakesNoRequest)
{
    answers({side_answer_stream("Reviewer")});
    EXPECT_FALSE(run(SessionJobKind::RoleDraft, draft("m1@q", "Reviewer")));
    const std::vector<AppEvent> events = posted();
    ASSERT_EQ(events.size(), 1u);
    const auto& result = std::get<AppEventRoleDrafting>(events[0]);
    EXPECT_EQ(result.kind, 1);
    EXPECT_EQ(result.text, "The role draft's model or account changed.");
    EXPECT_EQ(result.job, 7u);
    EXPECT_EQ(replay->requests, 0u);
}

// Kind 0 is a usable draft and kind 1 a failure whose text is the reason. With "Reviewer" alone on
// the seed's first line, an answer headed "Code reviewer" is refused; the one-line seed "a
// reviewer" lets the same heading through.
TEST_F(SideJobs, ARoleDraftKeepsTheSeedsNameAndTellsItsTokensFirst)
{
    struct Case {
        std::string seed;
        std::string answer;
        uint8_t kind;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"Reviewer\nreads every diff", "Reviewer\\n- read the diff", 0, "Reviewer\n- read the diff"},
        {"Reviewer\nreads every diff", "Code reviewer\\n- read the diff", 1, "The draft changed the supplied role name."},
        {"a reviewer", "Code reviewer\\n- read", 0, "Code reviewer\n- read"},
    };
    for (const Case& c : cases) {
        // Renewed for each case, so that the request count below is 1 every time and not a running
        // total.
        answers({side_answer_stream(c.answer)});
        EXPECT_FALSE(run(SessionJobKind::RoleDraft, draft("m1@p", c.seed)));
        const std::vector<AppEvent> events = posted();
        // Two events even for the refused draft: its request was made and its tokens spent, so the
        // notice comes before the verdict.
        ASSERT_EQ(events.size(), 2u) << c.seed;
        // The two escaped bytes are a middle dot in UTF-8. The space after them also ends the hex
        // escape; without it the 5 would be read as part of the escape.
        EXPECT_TRUE(std::get<AppEventNotice>(events[0]).text.starts_with("Role draft \xC2\xB7 5 input, "))
            << std::get<AppEventNotice>(events[0]).text;
        const auto& result = std::get<AppEventRoleDrafting>(events[1]);
        EXPECT_EQ(result.kind, c.kind) << c.answer;
        EXPECT_EQ(result.text, c.text);
        EXPECT_EQ(replay->requests, 1u);
    }
}

TEST_F(SideJobs, ARoleDraftRefusedBeforeItsRequestTellsNoTokens)
{
    EXPECT_FALSE(run(SessionJobKind::RoleDraft, draft("m1@p", "Reviewer")));
    std::vector<AppEvent> events = posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<AppEventRoleDrafting>(events[0]).text, "no model at hand: sign in first");

    // A connection with no streams gets the job past the missing-model check, so the blank seed is
    // what stops it. Spaces and line breaks alone count as no description.
    answers({});
    EXPECT_FALSE(run(SessionJobKind::RoleDraft, draft("m1@p", "  \n ")));
    events = posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<AppEventRoleDrafting>(events[0]).text, "Describe the role first.");

    flag->store(true);
    EXPECT_FALSE(run(SessionJobKind::RoleDraft, draft("m1@p", "Reviewer")));
    EXPECT_TRUE(posted().empty()) << "a dismissed draft posts nothing";
}

TEST_F(SideJobs, FollowUpsOnRequestAndUnderAnAnswer)
{
    // When the person asked for the list, a failure is shown with its reason, unlike the list
    // under an answer further down.
    EXPECT_FALSE(run(SessionJobKind::FollowUps, FollowUpsJob{}));
    std::vector<AppEvent> events = posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(std::get<AppEventFollowUpsResult>(events[0]).answer.failed);
    EXPECT_EQ(std::get<AppEventFollowUpsResult>(events[0]).answer.text, "no model at hand: sign in first");

    // The backslashes survive the raw string on purpose: the text goes inside a JSON string, and
    // once decoded the tags hold a plain JSON array of three strings.
    const std::string list = R"(<quarnel-follow-ups>[\"add a test\",\"run the suite\",\"commit\"]</quarnel-follow-ups>)";
    answers({side_answer_stream(list)});
    EXPECT_FALSE(run(SessionJobKind::FollowUps, FollowUpsJob{{}, 3}));
    events = posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<AppEventFollowUpsResult>(events[0]).answer.items,
              (std::vector<std::string>{"add a test", "run the suite", "commit"}));

    // Under an answer a failure is an empty list, after the started event with the answer's id.
    answers({side_answer_stream("no list here")});
    // The same id appears in two forms: as the string "42" in the started event and as the number
    // 42 in the list's key.
    EXPECT_FALSE(run(SessionJobKind::AnswerFollowUps, AnswerFollowUpsJob{flag, 42}));
    events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<AppEventFollowUpsDue>(events[0]).ids, (std::vector<std::string>{"42"}));
    EXPECT_TRUE(std::get<AppEventFollowUpsList>(events[1]).items.empty());
    EXPECT_EQ(std::get<AppEventFollowUpsList>(events[1]).key, 42u) << "the list names the answer it was asked under";

    answers({side_answer_stream(list)});
    // Asking again posts no started event, just the result with its request number. "commit" is
    // named in the job and also stands in the answer, yet all three items are kept.
    EXPECT_FALSE(run(SessionJobKind::FollowUpsAgain, FollowUpsAgainJob{{"commit"}, flag, 43}));
    events = posted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<AppEventFollowUpsReady>(events[0]).answer.request, 43u);
    EXPECT_EQ(std::get<AppEventFollowUpsReady>(events[0]).answer.items.size(), 3u);

    // With the flag up, not even the started event of the list under an answer may go out.
    flag->store(true);
    EXPECT_FALSE(run(SessionJobKind::AnswerFollowUps, AnswerFollowUpsJob{flag, 44}));
    EXPECT_FALSE(run(SessionJobKind::FollowUpsAgain, FollowUpsAgainJob{{}, flag, 45}));
    EXPECT_TRUE(posted().empty());
}

// When the conversation fits, the question is added to the session's own history, and an answer
// that reads settles it with one request.
TEST_F(SideJobs, TheNextStepIsAskedInTheSessionFirst)
{
    answers({side_answer_stream("VERDICT: wait\\nWHY: a job runs")});
    NextStepJob job;
    job.flag = flag;
    job.number = 2;
    EXPECT_FALSE(run(SessionJobKind::NextStep, job));
    const std::vector<AppEvent> events = posted();
    ASSERT_EQ(events.size(), 1u);
    const auto& ready = std::get<AppEventNextStepReady>(events[0]);
    ASSERT_TRUE(ready.step) << ready.answer.text;
    EXPECT_TRUE(ready.step->in_session);
    EXPECT_EQ(ready.step->verdict, agent::NextVerdict::Wait);
    ASSERT_EQ(replay->received.size(), 1u);
    // This is the raw JSON sent, so a line break in it is a backslash and an `n`; that is why the
    // searched texts are written with `\\n`.
    const std::string& body = replay->received[0];
    EXPECT_NE(body.find("fix the parser"), std::string::npos) << "the whole conversation goes: " << body;
    EXPECT_NE(body.find("<next-request>\\nSide request from the person (/next)"), std::string::npos) << body;
}

TEST_F(SideJobs, TheNextStepFallsToTheStandaloneFormAndAsksItAgainOnceWhenTheAnswerDoesNotRead)
{
    // One stream for each attempt: the first answers the question inside the session, the second
    // the standalone form, the third its single retry. The first two have no headers to read, and
    // only the third yields a step.
    answers({side_answer_stream("in session: no headers"), side_answer_stream("no headers at all"),
             side_answer_stream("VERDICT: act\\nMODE: goal\\nPROMPT: run the tests\\nWHY:\\n- the parser changed")});
    NextStepJob job;
    job.flag = flag;
    job.number = 4;
    // This word comes back as `key_app` and `number` as the answer's request, so the receiver can
    // match the result to what it asked.
    job.session_word = 9;
    job.context.edited_files = {"parser.cpp"};
    EXPECT_FALSE(run(SessionJobKind::NextStep, job));
    const std::vector<AppEvent> events = posted();
    ASSERT_EQ(events.size(), 1u);
    const auto& ready = std::get<AppEventNextStepReady>(events[0]);
    EXPECT_EQ(ready.key_app, 9u);
    EXPECT_EQ(ready.answer.request, 4u);
    // The two unreadable answers leave no trace: one event is posted, its text is the prompt taken
    // from the third answer, and the reason has lost its list dash.
    EXPECT_FALSE(ready.answer.failed) << ready.answer.text;
    EXPECT_EQ(ready.answer.text, "run the tests");
    ASSERT_TRUE(ready.step);
    EXPECT_FALSE(ready.step->in_session);
    EXPECT_EQ(ready.step->mode, agent::NextMode::Goal);
    EXPECT_EQ(ready.step->why, std::vector<std::string>{"the parser changed"});
    ASSERT_EQ(replay->received.size(), 3u);
    // Index 0 is the attempt inside the session, so the standalone form starts at 1. It has to
    // carry its own context: the edited files from the job and the last answer from the history.
    const std::string& body = replay->received[1];
    EXPECT_NE(body.find("You are deciding the single best concrete next step"), std::string::npos);
    EXPECT_NE(body.find("edited_files:\\n- parser.cpp"), std::string::npos) << body;
    EXPECT_NE(body.find("done: the parser is fixed"), std::string::npos);
    EXPECT_EQ(replay->received[2], body) << "the retry is the same request";
}

TEST_F(SideJobs, ANextStepWhoseContextFillsMostOfTheWindowIsAskedStandalone)
{
    // The conversation is 39 bytes, nine tokens: over 80 % of a ten-token window.
    agent::context_items_collector_install(
        [](const agent::AgentState&) -> Result<std::vector<agent::CompositionRow>> { return {}; });
    agent.context_gate.window_known = true;
    // Nine tokens of ten are 90 %, past the limit, so the attempt inside the session is skipped,
    // not tried and dropped: just one request is received, and it is the standalone one.
    agent.context_gate.window = 10;
    answers({side_answer_stream("VERDICT: wait\\nWHY: a job runs")});
    NextStepJob job;
    job.flag = flag;
    EXPECT_FALSE(run(SessionJobKind::NextStep, job));
    // Removed before the first ASSERT, because a failing ASSERT leaves the test at once and would
    // pass the collector on to later tests.
    agent::context_items_collector_install({});
    const std::vector<AppEvent> events = posted();
    ASSERT_EQ(events.size(), 1u);
    const auto& ready = std::get<AppEventNextStepReady>(events[0]);
    ASSERT_TRUE(ready.step) << ready.answer.text;
    EXPECT_FALSE(ready.step->in_session);
    ASSERT_EQ(replay->received.size(), 1u);
    EXPECT_NE(replay->received[0].find("You are deciding the single best concrete next step"), std::string::npos);

    // With room in the window the same conversation is asked inside the session.
    agent.context_gate.window = 1000;
    answers({side_answer_stream("VERDICT: wait\\nWHY: a job runs")});
    EXPECT_FALSE(run(SessionJobKind::NextStep, job));
    const std::vector<AppEvent> later = posted();
    ASSERT_EQ(later.size(), 1u);
    const auto& again = std::get<AppEventNextStepReady>(later[0]);
    ASSERT_TRUE(again.step) << again.answer.text;
    EXPECT_TRUE(again.step->in_session) << "no collector: the window test lets it go";
}

// Each run removes one obstacle to meet the next. The first has a history but no provider; the
// second has a provider but no history; the third has its flag up and stays silent though the
// empty history would still refuse it.
TEST_F(SideJobs, TheNextStepRefusesBeforeAskingAndPostsNothingOnceItsFlagIsUp)
{
    NextStepJob job;
    job.flag = flag;
    EXPECT_FALSE(run(SessionJobKind::NextStep, job));
    agent.history.clear();
    answers({});
    EXPECT_FALSE(run(SessionJobKind::NextStep, job));
    std::vector<AppEvent> events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<AppEventNextStepReady>(events[0]).answer.text, "no model at hand: sign in first");
    EXPECT_EQ(std::get<AppEventNextStepReady>(events[1]).answer.text, "Nothing to continue yet.");
    flag->store(true);
    EXPECT_FALSE(run(SessionJobKind::NextStep, job));
    EXPECT_TRUE(posted().empty());
    // The recording exists only from the second run on, so this covers the empty history and the
    // raised flag.
    EXPECT_EQ(replay->requests, 0u);
}

TEST_F(SideJobs, TheRecapSendsThePersonsWordsAndTheSessionAndReadsTheHeadline)
{
    // The headline is split off into `items`, and the text after the blank line becomes the
    // answer, so "HEADLINE:" does not show in either.
    answers({side_answer_stream("HEADLINE: Parser fix\\n\\nDone X")});
    // The job brings no user messages of its own, so the numbered list is taken from the history:
    // the person's one message is in it and the assistant's answer is not.
    RecapJob job;
    job.recap = 3;
    job.focus = "parser";
    job.context_text = "Aim:\nship it\n";
    EXPECT_FALSE(run(SessionJobKind::Recap, job));
    const std::vector<AppEvent> events = posted();
    ASSERT_EQ(events.size(), 1u);
    const auto& result = std::get<AppEventSideJobResult>(events[0]);
    EXPECT_EQ(result.job_kind, uint8_t(SessionJobKind::Recap));
    EXPECT_EQ(result.answer.request, 3u);
    EXPECT_FALSE(result.answer.failed) << result.answer.text;
    EXPECT_EQ(result.answer.text, "Done X");
    EXPECT_EQ(result.answer.items, std::vector<std::string>{"Parser fix"});
    ASSERT_EQ(replay->received.size(), 1u);
    const std::string& body = replay->received[0];
    EXPECT_NE(body.find("<user-messages>\\n1. fix the parser\\n</user-messages>"), std::string::npos) << body;
    EXPECT_NE(body.find("<focus>\\nparser\\n</focus>"), std::string::npos);
    // The job's context text opens the session block, and the conversation follows after a blank
    // line.
    EXPECT_NE(body.find("<session>\\nAim:\\nship it\\n\\nuser: fix the parser"), std::string::npos);
}

// Neither of the first two runs has a provider, so their different reasons show the order of the
// checks: words to recap come first, the model second. Words given in the job are enough to pass
// the first check with an empty history.
TEST_F(SideJobs, TheRecapOfNothingAndOfNoModelFailAndAFailedPostEndsTheWorker)
{
    agent.history.clear();
    EXPECT_FALSE(run(SessionJobKind::Recap, RecapJob{}));
    RecapJob with_words;
    with_words.user_messages = {"make it fast"};
    EXPECT_FALSE(run(SessionJobKind::Recap, with_words));
    const std::vector<AppEvent> events = posted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<AppEventSideJobResult>(events[0]).answer.text, "recap: start a conversation first");
    EXPECT_EQ(std::get<AppEventSideJobResult>(events[1]).answer.text, "no model at hand: sign in first");
    // The same empty recap returned false above. With the channel closed its failure cannot be
    // posted, and true tells the worker to end.
    channel.first->close();
    EXPECT_TRUE(run(SessionJobKind::Recap, RecapJob{}));
}

TEST_F(SideJobs, AKindNotRoutedHereEndsTheProgram)
{
    // The statement runs in a child process, so the abort does not end the test run; the expected
    // text is matched as a pattern against the child's error output.
    EXPECT_DEATH((void)run(SessionJobKind::Wake, std::monostate{}),
                 "internal error: entered unreachable code: only follow-ups and recap jobs are routed here");
}

} // namespace side_jobs_test

namespace side_question_job_test {

using namespace quarnel;
using namespace quarnel::session;

// The return value is true only when the job itself put an answer in the slot. False covers three
// cases: no slot, no waiting question, and a question that can be asked for real and is left to
// its own thread.
TEST(SideQuestionJob, ASessionThatCannotTakeTheQuestionAnswersItWithTheReason)
{
    agent::AgentState agent;
    turn::TurnConnection none{std::nullopt, "no model at hand: sign in first"};
    EXPECT_FALSE(side_question_job(agent, none)) << "no slot: nothing to answer";

    auto slot = std::make_shared<ai::SideSlot>();
    // The job finds the slot through the turn's scratch state. The test keeps its own share, so it
    // can place questions and read answers directly.
    agent::agent_turn_scratch(agent).side_slot = slot;
    EXPECT_FALSE(side_question_job(agent, none)) << "no question waits: the wake was the conversation's";
    EXPECT_EQ(slot->answer_count, 0u);
    slot->pending = ai::SideRequest{"what is this?", {}, {}, {}};
    EXPECT_TRUE(side_question_job(agent, none));
    EXPECT_EQ(slot->answer, "no model at hand: sign in first");
    EXPECT_EQ(slot->answer_count, 1u);

    agent::RecordedAnswers picker;
    // A provider is present here, but its dialect takes no side question, so the job still answers
    // at once and the count goes from 1 to 2.
    picker.dialect = ai::WireDialect::OptionPicker;
    const turn::TurnConnection no_side{agent::ProviderConnection{picker}, ""};
    slot->pending = ai::SideRequest{"and this?", {}, {}, {}};
    EXPECT_TRUE(side_question_job(agent, no_side));
    EXPECT_EQ(slot->answer_count, 2u);

    // The recording's default dialect does take side questions, so the count stays at 2.
    const turn::TurnConnection messages{agent::ProviderConnection{agent::RecordedAnswers{}}, ""};
    slot->pending = ai::SideRequest{"and that?", {}, {}, {}};
    EXPECT_FALSE(side_question_job(agent, messages)) << "the question runs on its own thread";
    EXPECT_EQ(slot->answer_count, 2u);
}

// What the side thread gets when it asks: the context, or in its place why none can be had; each
// delivery counts and replaces the one before.
TEST(SideQuestionPublish, DeliversTheContextOrTheReasonInItsPlace)
{
    agent::AgentState agent;
    agent.model = "flash";
    agent.account_text = "deepseek/work";
    agent.history.push_back({ai::Role::User, {ai::TextBlock{"hi"}}});
    agent::RecordedAnswers picker;
    picker.dialect = ai::WireDialect::OptionPicker;
    agent::RecordedAnswers interactions;
    interactions.dialect = ai::WireDialect::GeminiInteractions;
    // A case expects either a refusal text or, with none given, the full snapshot; the connection
    // is the only thing that differs between cases.
    struct Case {
        const char* name;
        turn::TurnConnection connection;
        std::optional<std::string> refusal; // none: the context is delivered
    };
    const Case cases[] = {
        {"no provider", {std::nullopt, "no model at hand: sign in first"}, "no model at hand: sign in first"},
        {"option picker", {agent::ProviderConnection{picker}, ""}, "this provider's wire takes no side question"},
        {"interactions", {agent::ProviderConnection{interactions}, ""}, "this provider's wire takes no side question"},
        {"messages", {agent::ProviderConnection{agent::RecordedAnswers{}}, ""}, std::nullopt},
    };
    // One slot serves all the cases, so each delivery meets what the one before left there.
    SideSnapshotSlot slot;
    uint64_t count = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A refusal left from the case before is replaced, never kept beside the new delivery.
        side_question_publish(slot, agent, c.connection);
        // Held to the end of this round only, so it is free again before the next case publishes
        // into the same slot.
        const std::lock_guard hold(slot.lock);
        // Refusals count as deliveries too: after the four cases the counter stands at 4.
        EXPECT_EQ(slot.counter, ++count);
        ASSERT_TRUE(slot.content);
        if (c.refusal) {
            // The content is an optional variant: the star reaches the variant and the address
            // lets `get_if` give null for the wrong alternative, where `get` would throw.
            const auto* text = std::get_if<std::string>(&*slot.content);
            ASSERT_TRUE(text);
            EXPECT_EQ(*text, *c.refusal);
            continue;
        }
        const auto* snapshot = std::get_if<SideSnapshot>(&*slot.content);
        ASSERT_TRUE(snapshot);
        EXPECT_EQ(snapshot->conversation, "Human: hi");
        // The first label is model and account joined by `@`; the second is the account's part
        // before the slash, so `deepseek/work` gives `deepseek`.
        EXPECT_EQ(snapshot->first, "flash@deepseek/work");
        EXPECT_EQ(snapshot->second, "deepseek");
        EXPECT_FALSE(snapshot->options) << "no request was sent yet";
    }
}

// The snapshot shares the controls of the session's last request, taken as they stand when it is
// made: a later request's controls do not reach a snapshot made before it.
TEST(SideQuestionPublish, TheSnapshotCarriesTheLastRequestsControls)
{
    agent::AgentState agent;
    agent.model = "flash";
    ai::RequestControls sent;
    sent.reasoning_effort = "high";
    sent.max_tokens = 4096;
    // The controls are shared as a constant object. A new request puts a new object in this place
    // and leaves the old one unedited, which is what lets an earlier snapshot keep its values.
    agent::agent_turn_scratch(agent).last_request_controls = std::make_shared<const ai::RequestControls>(sent);
    const SideSnapshot first = side_snapshot_of(agent);
    ASSERT_TRUE(first.options);
    EXPECT_EQ(first.options->reasoning_effort, "high");
    EXPECT_EQ(first.options->max_tokens, 4096u);
    ai::RequestControls later;
    later.reasoning_effort = "low";
    agent::agent_turn_scratch(agent).last_request_controls = std::make_shared<const ai::RequestControls>(later);
    // The scratch state already points at "low" here; the first snapshot still holds its share of
    // the "high" object, and only a snapshot made now sees the change.
    EXPECT_EQ(first.options->reasoning_effort, "high");
    EXPECT_EQ(side_snapshot_of(agent).options->reasoning_effort, "low");
}

} // namespace side_question_job_test
