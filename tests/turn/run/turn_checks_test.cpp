// The attempt of an interactive turn over recorded answers: a message whose attachments fail is
// not sent, a skill block is queued only when it says something, a cancelled attempt that
// produced nothing is rolled back, the notices gathered during the turn are posted and drained,
// a journal error fails a clean turn only, and a goal's base and mode.
#include "turn/run/turn_checks.h"
#include "agent/turn_event.h"

#include "agent/agent_session.h"
#include "agent/permissions/session.h"
#include "agent/prompt_sections.h"
#include "agent/run/turn_services.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/agent/unavailable_journal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>

namespace quarnel::turn {
namespace {

// Builds the whole event stream of one text answer: start, one delta with the text, the stop
// reason and the stop. The text is pasted into a JSON string as it stands, so a caller must pass
// quotes and line breaks already escaped.
std::string checks_text_answer(const std::string& text, const char* stop = "end_turn")
{
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":\"claude-x\","
           "\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\n\n"
           "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
           "{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
           "{\"type\":\"text_delta\",\"text\":\""
        + text
        + "\"}}\n\n"
          "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
          "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\""
        + stop
        + "\"},\"usage\":{\"output_tokens\":3}}\n\n"
          "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

// An answer that only begins: the stop comes before any token was counted.
const std::string CHECKS_BARE_START =
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":"
    "\"claude-x\",\"usage\":{\"input_tokens\":0,\"output_tokens\":0}}}\n\n";

// Makes a connection that answers from the given streams instead of a network. A test that runs
// twice has to install a fresh connection between the runs, as an exhausted list makes the run
// fail; the journal test relies on just that.
agent::ProviderConnection checks_replay(std::vector<std::string> streams)
{
    agent::RecordedAnswers recorded;
    recorded.state->streams = std::move(streams);
    return agent::ProviderConnection{std::move(recorded)};
}

// Reads back what the replayed connection saw: the number of requests and their bodies. The cast
// throws when the connection holds another kind of provider. The reference belongs to the
// connection's current state, so it is fetched again after a connection is replaced.
const agent::ReplayState& checks_replayed(const agent::ProviderConnection& connection)
{
    return *std::get<agent::RecordedAnswers>(connection.kind).state;
}

// Each post answers true, which means that the app still listens, so no test in this fixture ends
// early because the front end has gone. The notice texts are kept in the order of arrival; the
// other posts leave no trace.
class ChecksTestApp final : public AppChannel {
public:
    std::vector<std::string> notices;
    bool notice(std::string_view text) override
    {
        notices.emplace_back(text);
        return true;
    }
    bool account_switched(const TargetLabels&, std::string_view, const std::vector<std::string>&) override { return true; }
    bool fallback_switched(const TargetLabels&, std::string_view) override { return true; }
    bool model_switched(const TargetLabels&) override { return true; }
    bool catalog_refreshed(std::string_view) override { return true; }
    bool turn_wait(uint64_t, std::string_view) override { return true; }
    bool turn_retry(std::string_view) override { return true; }
    bool compaction_done(std::string_view) override { return true; }
    bool pair_update(const std::vector<std::string>&,
                     const std::vector<std::pair<std::string, std::string>>&) override { return true; }
    std::optional<size_t> ask(const Question&) override { return std::nullopt; }
};

// Answers the loop's opening without notes; the limit windows are counted.
class ChecksTurnServices final : public agent::TurnServices {
public:
    Result<void> opening_notes(agent::AgentState&, std::string_view, ai::ChatMessage&) override { return {}; }
    Result<void> limit_windows_clear(std::string_view, std::string_view) override { return {}; }
};

// Stream events can raise the stop flag or gather a notice, as the loop's own steps would.
class ChecksStream final : public agent::TurnListener {
public:
    std::optional<agent::TurnEventKind> stop_at;
    bool stop_at_any = false;
    // Shares the agent's own cancel flag, so a store here is what the running loop sees. It is
    // used without a null check, so SetUp must have linked it before a stop is asked for.
    ai::http::SharedFlag stop;
    std::vector<std::string> gather;
    agent::AgentState* agent = nullptr;
    void on_event(const agent::TurnEvent& event) override
    {
        // The kind to stop at is optional; stop_at_any serves streams that hold nothing but an
        // error, where a test can't name an event that is bound to come.
        if ((stop_at && event.kind == *stop_at) || stop_at_any)
            stop->store(true);
        // The notes are handed over at the first event and the list is then emptied. Without the
        // clear, each further event of the same answer would add them again, and the test on
        // notices would see duplicates.
        if (agent && !gather.empty()) {
            auto& notices = agent::agent_turn_scratch(*agent).run.pending_notices;
            notices.insert(notices.end(), gather.begin(), gather.end());
            gather.clear();
        }
    }
};

// Stands for the worker's side of an attempt. What the attempt asks for is answered from scripted
// values, and most calls are written to one log as a word and its argument, so tests can check
// both the content and the order.
class ChecksTestServices final : public TurnCheckServices {
public:
    // One result is used up for each attachment read. A test must queue at least as many as will
    // be read, because taking the front of an empty deque is undefined behaviour.
    std::deque<Result<ai::ContentBlock>> attachments;
    Result<std::string> base = std::unexpected(Error::not_available("git snapshots"));
    // Default built, this is a success; a test stores an error here to make the end of the
    // journalled turn fail.
    Result<void> turn_end;
    ChecksStream listener;
    std::vector<std::string> calls;

    Result<ai::ContentBlock> attachment_read(std::string_view spec) override
    {
        calls.push_back("read " + std::string(spec));
        // The result is moved out before the pop, since the pop destroys the element that front
        // refers to.
        Result<ai::ContentBlock> next = std::move(attachments.front());
        attachments.pop_front();
        return next;
    }
    // Real git in the directory when set, else the scripted base.
    bool real_git = false;
    Result<std::string> goal_base_commit(const std::filesystem::path& dir) override
    {
        // The qualified name calls the base class's own implementation rather than this override,
        // so with real_git set the production path runs against a real repository.
        return real_git ? TurnCheckServices::goal_base_commit(dir) : base;
    }
    agent::TurnListener& stream() override { return listener; }
    std::string failure_display(const agent::TurnFailure& failure) override { return failure.error.text; }
    // Set: the cancel flag is cleared after the run, as a new start would clear it.
    bool clear_stop_after_run = false;
    bool post_context_items() override
    {
        // The flag is looked at on each post of the context items. A post made before the exchange
        // finds it down and changes nothing; one made after the stream has raised it takes it down
        // and logs the fact, so a test can prove that the clearing took place.
        if (clear_stop_after_run && listener.stop && listener.stop->load()) {
            listener.stop->store(false);
            calls.push_back("cancel cleared");
        }
        return true;
    }
    bool post_goal_update(uint8_t sub_kind, std::string_view text) override
    {
        // The sub kind is widened to a number by to_string, so kind 11 with the text abc123 is
        // logged as \"goal 11 abc123\" and not as a control character.
        calls.push_back("goal " + std::to_string(sub_kind) + " " + std::string(text));
        return true;
    }
    bool post_usage(const agent::RunStats&) override
    {
        calls.push_back("usage");
        return true;
    }
    void journal_model(agent::SessionJournal&, std::string_view label) override
    {
        calls.push_back("model " + std::string(label));
    }
    Result<void> journal_text(agent::SessionJournal&, std::string_view text) override
    {
        calls.push_back("text " + std::string(text));
        return {};
    }
    Result<void> journal_turn_end(agent::SessionJournal&) override
    {
        calls.push_back("turn end");
        return turn_end;
    }
    void goal_step(GoalTurnContext&, size_t baseline, const std::vector<std::string>&) override
    {
        calls.push_back("goal step");
        baselines.push_back(baseline);
    }
    std::vector<size_t> baselines;
};

// Holds an agent, a connection with one recorded answer and the scripted services that an attempt
// needs. The agent and the listener are linked through the shared stop flag and a raw pointer, so
// replacing the agent calls for another SetUp.
class TurnChecksRun : public ::testing::Test {
protected:
    // Some tests call this again inside their loops. It restores the agent's model, the links and
    // the message, but it leaves the history, the connection, the attachments and the call log
    // alone, so those are reset by the test itself where it matters.
    void SetUp() override
    {
        agent.model = "claude-x";
        agent.account_text = "anthropic";
        agent.model_record.name = agent.model;
        agent.model_record.steps = 10;
        agent.model_record.default_output_limit = 8192;
        agent::agent_turn_scratch(agent).run.turn_services = std::make_shared<ChecksTurnServices>();
        // Copies the pointer to the flag, not its value. After the agent is replaced the listener
        // would still raise the old agent's flag, and the new run would not notice the stop.
        services.listener.stop = agent.stop;
        services.listener.agent = &agent;
        request.message = "hello";
    }

    // Runs one attempt on the fixture's state. The request is passed on itself, not as a copy, so
    // what the attempt takes out of it, such as the skill, is gone for the next run.
    AttemptOutcome run(agent::SessionJournal* with_journal = nullptr)
    {
        return turn_run_with_checks(agent, connection, with_journal, request, app, services);
    }

    agent::AgentState agent;
    agent::ProviderConnection connection = checks_replay({checks_text_answer("Done.")});
    TurnRequest request;
    ChecksTestApp app;
    ChecksTestServices services;
    std::shared_ptr<agent::SessionJournal> journal = quarnel::test::unavailable_journal();
};

// Makes an image block of the wanted size from filler bytes. The stated size is kept equal to the
// real length; the content is not a valid picture, which is enough for tests that never get as far
// as sending it.
ai::ContentBlock checks_image(size_t bytes)
{
    ai::ImageBlock image;
    image.bytes = std::make_shared<const std::string>(bytes, 'x');
    image.byte_size = bytes;
    return image;
}

// Covers both ways in which attachments stop a message: too many of them, although each one can be
// read, and one that fails after a good one. In both cases the outcome is Blocked with status 0,
// and neither the provider nor the history is touched.
TEST_F(TurnChecksRun, AttachmentErrorsStopTheMessageBeforeAnyRequest)
{
    struct Case {
        const char* name;
        size_t good;
        bool last_fails;
        std::string text;
    };
    // In the first case 21 readable files exceed the limit of 20 by one, so the count alone is at
    // fault. In the second, f0 is readable and the file after it fails, so a good attachment does
    // not save the message.
    const Case cases[] = {
        {"the 21st attachment", 21, false,
         "the message was not sent: 21 attachments — over the limit of 20 per message"},
        {"a file that cannot be read", 1, true, "the message was not sent: no such file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Both lists are emptied together because they are matched by position: the n-th read
        // takes the n-th queued result. A leftover from the case before would answer for the wrong
        // file.
        services.attachments.clear();
        request.attachments.clear();
        for (size_t i = 0; i < c.good; ++i) {
            services.attachments.emplace_back(checks_image(10));
            request.attachments.push_back("f" + std::to_string(i));
        }
        if (c.last_fails) {
            services.attachments.emplace_back(std::unexpected(Error::invalid("no such file")));
            request.attachments.push_back("missing");
        }
        agent.history.clear();
        const AttemptOutcome outcome = run();
        EXPECT_EQ(outcome.error, c.text);
        EXPECT_EQ(outcome.kind, agent::FailureClass::Blocked);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_FALSE(outcome.refused_in_goal);
        EXPECT_EQ(checks_replayed(connection).requests, 0u);
        EXPECT_TRUE(agent.history.empty()) << "nothing of the message enters the history";
        connection = checks_replay({checks_text_answer("Done.")});
    }
}

// A skill block made of white space alone counts as no block, but it is still taken out of the
// request, so it can't come up again in a later attempt.
TEST_F(TurnChecksRun, OnlyASkillBlockThatSaysSomethingIsQueued)
{
    request.skill = " \n\t ";
    AttemptOutcome outcome = run();
    EXPECT_FALSE(outcome.failed()) << *outcome.error;
    ASSERT_EQ(checks_replayed(connection).received.size(), 1u);
    // The request body is JSON, where a line break and a tab are written as backslash letters. The
    // search is therefore for those four characters, not for the control characters themselves.
    EXPECT_EQ(checks_replayed(connection).received[0].find("\\n\\t"), std::string::npos);
    EXPECT_FALSE(request.skill);

    connection = checks_replay({checks_text_answer("Done.")});
    request.message = "again";
    request.skill = "<skill name=\"lint\" path=\"p\">\nrun the linter\n</skill>";
    outcome = run();
    EXPECT_FALSE(outcome.failed()) << *outcome.error;
    ASSERT_EQ(checks_replayed(connection).received.size(), 1u);
    // The words searched for contain no quotes or line breaks, so they read the same in the JSON
    // body as in the block.
    EXPECT_NE(checks_replayed(connection).received[0].find("run the linter"), std::string::npos);
}

// A cancel before any answer text has to undo the whole attempt: the new message leaves the
// history, and the recalled items go back to what they were. The two streams differ in the tokens
// counted at the start, 0 and 0 against 1200 and 1, and must end alike.
TEST_F(TurnChecksRun, ACancelledAttemptThatProducedNothingLeavesNoTrace)
{
    // The provider may count the prompt before the stop; no answer text is what counts.
    const std::string counted_start = "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":"
                                      "\"m1\",\"model\":\"claude-x\",\"usage\":{\"input_tokens\":1200,"
                                      "\"output_tokens\":1}}}\n\n";
    for (const std::string& stream : {CHECKS_BARE_START, counted_start}) {
        SetUp();
        connection = checks_replay({stream});
        agent.history = {{ai::Role::User, {ai::TextBlock{"earlier"}}}, {ai::Role::Assistant, {ai::TextBlock{"reply"}}}};
        const std::vector<ai::ChatMessage> before = agent.history;
        agent::LoopRunState& scratch = agent::agent_turn_scratch(agent).run;
        // A recalled item from before the attempt is planted so that the rollback can be told from
        // a plain clearing: the list must come back with this item in it, not empty.
        scratch.recalled = {{"kept", 0, 0}};
        const std::vector<agent::RecalledItem> recalled = scratch.recalled;
        services.listener.stop_at = agent::TurnEventKind::MessageStarted;
        const AttemptOutcome outcome = run();
        EXPECT_EQ(outcome.event, AttemptOutcome::Event::Ended);
        // A cancel is reported as an ended turn without an error, not as a failure; otherwise the
        // person would be shown an error for their own key press.
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(agent.history, before);
        EXPECT_EQ(scratch.recalled, recalled);
        // Starts the next round with a new agent, whose stop flag is not raised. The SetUp at the
        // top of the loop must then link the services to it again.
        agent = agent::AgentState{};
    }
}

// The counterpart of the rollback: the stop comes with the first text event instead of the message
// start. Some of the answer has been seen by then, so the turn stays in the history with the
// message that opened it.
TEST_F(TurnChecksRun, ACancelAfterAnswerTextKeepsTheTurn)
{
    services.listener.stop_at = agent::TurnEventKind::Text;
    const AttemptOutcome outcome = run();
    EXPECT_FALSE(outcome.failed());
    ASSERT_GE(agent.history.size(), 1u);
    EXPECT_EQ(agent.history.front().role, ai::Role::User) << "the person's message stays";
}

// The two notes enter the pending list while the answer streams in. After the run they must have
// reached the app in the same order and have left the list, or the next turn would post them a
// second time.
TEST_F(TurnChecksRun, NoticesGatheredDuringTheTurnArePostedInOrderAndDrained)
{
    services.listener.gather = {"first note", "second note"};
    const AttemptOutcome outcome = run();
    EXPECT_FALSE(outcome.failed()) << *outcome.error;
    EXPECT_EQ(app.notices, (std::vector<std::string>{"first note", "second note"}));
    EXPECT_TRUE(agent::agent_turn_scratch(agent).run.pending_notices.empty());
    EXPECT_NE(std::find(services.calls.begin(), services.calls.end(), "usage"), services.calls.end());
}

TEST_F(TurnChecksRun, TheAgyDelegateIsRefusedWithoutARequest)
{
    agent.account_text = "agy-cli";
    agent.permit = std::make_unique<agent::PermitSession>(); // asks before calls: the delegate cannot
    // A readable attachment is queued so that the refusal is shown for a message that carries one,
    // and not just for plain text. Neither a request nor a history entry may result.
    services.attachments.emplace_back(checks_image(10));
    request.attachments = {"a.png"};
    const AttemptOutcome outcome = run();
    EXPECT_EQ(outcome.error, std::optional<std::string>("agy-cli runs its own tools; this context requires quarnel "
                                                        "permissions. Select a native provider."));
    EXPECT_EQ(checks_replayed(connection).requests, 0u);
    EXPECT_TRUE(agent.history.empty());
}

TEST_F(TurnChecksRun, AnOverflowFailureEndsWithTheCompactHint)
{
    // The stream holds nothing but the error event. Its type is a general one; the message about
    // the prompt's length, 250000 tokens against 200000, is what tells an overflow from other
    // invalid requests.
    connection = checks_replay({"event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":"
                                "\"invalid_request_error\",\"message\":\"prompt is too long: 250000 tokens > "
                                "200000 maximum\"}}\n\n"});
    const AttemptOutcome outcome = run();
    ASSERT_TRUE(outcome.error);
    // The check is on the end of the text, because the hint is added after the provider's own
    // message and does not replace it.
    EXPECT_TRUE(outcome.error->ends_with("\n/compact will shorten the history: it seems not to fit the model's window"))
        << *outcome.error;
}

// An error from the journal may turn a good turn into a failed one, but it must not hide the
// reason of a turn that has failed already.
TEST_F(TurnChecksRun, AJournalErrorFailsACleanTurnButNotAFailedOne)
{
    services.turn_end = std::unexpected(Error::invalid("disk full"));
    AttemptOutcome outcome = run(journal.get());
    EXPECT_EQ(outcome.error, "the session was not recorded: disk full");
    EXPECT_NE(std::find(services.calls.begin(), services.calls.end(), "model claude-x@anthropic"),
              services.calls.end());

    // No answer is left: the run fails, and its own text is kept and journalled.
    services.calls.clear();
    // The scripted turn end still returns the disk error in this run. The outcome must
    // nevertheless carry the run's own failure, and that same text must be what was given to the
    // journal.
    outcome = run(journal.get());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->find("the session was not recorded"), std::string::npos) << *outcome.error;
    EXPECT_NE(std::find(services.calls.begin(), services.calls.end(), "text " + *outcome.error), services.calls.end());
}

// Follows a goal through three runs on one agent: with a base to be had, with a base that can't be
// made, and without a goal. State left by one run is what the next one is tested against.
TEST_F(TurnChecksRun, AGoalTakesItsBaseOnceAndGoalModeWithTheFollowUps)
{
    // The goal text has spaces at both ends to show that it is trimmed before it reaches the
    // agent. The base is marked as wanted, which is what makes the attempt ask for one.
    request.goal = GoalTurnContext{"  make it pass  ", std::nullopt, GoalTurnContext::Base::Wanted, {}, 1};
    services.base = std::string("abc123");
    AttemptOutcome outcome = run();
    EXPECT_FALSE(outcome.failed()) << *outcome.error;
    EXPECT_TRUE(agent.goal_mode);
    EXPECT_EQ(agent.goal_text, "make it pass");
    // The base's post is the first entry of the log, so it comes before the goal step and before
    // the usage. The base has to be fixed before the model can change the tree.
    EXPECT_EQ(services.calls.front(), "goal 11 abc123");
    EXPECT_NE(std::find(services.calls.begin(), services.calls.end(), "goal step"), services.calls.end());
    // The history was empty when the attempt began, so the step gets 0 and can take the whole
    // history as this turn's part.
    EXPECT_EQ(services.baselines, std::vector<size_t>{0}) << "the history's length before the attempt";
    EXPECT_EQ(agent.goal_start_marks[0], std::optional<size_t>(0));
    ASSERT_EQ(checks_replayed(connection).received.size(), 1u);
    EXPECT_NE(checks_replayed(connection).received[0].find("quarnel-follow-ups"), std::string::npos)
        << "a goal turn asks for follow-ups";
    // The follow-ups are switched on for the goal's turn and then put back to the earlier value,
    // so a goal leaves no lasting setting behind.
    EXPECT_FALSE(agent::agent_turn_scratch(agent).assembly.follow_ups_on) << "off again as before the turn";

    // A later turn or a directory without git posts no base.
    services.calls.clear();
    connection = checks_replay({checks_text_answer("Done.")});
    request.goal = GoalTurnContext{"go on", std::nullopt, GoalTurnContext::Base::Wanted, {}, 1};
    // The failure to make a base is not a failure of the turn: the run still succeeds, and it just
    // leaves the base's post out.
    services.base = std::unexpected(Error::invalid("not a git repository"));
    outcome = run();
    EXPECT_FALSE(outcome.failed()) << *outcome.error;
    for (const std::string& call : services.calls)
        EXPECT_FALSE(call.starts_with("goal 11")) << call;

    // The request keeps the goal as the attempt took it up: the base is still wanted.
    ASSERT_TRUE(request.goal);
    EXPECT_EQ(request.goal->base, GoalTurnContext::Base::Wanted);

    // Without a goal the agent leaves goal mode.
    request.goal.reset();
    connection = checks_replay({checks_text_answer("Done.")});
    outcome = run();
    EXPECT_FALSE(agent.goal_mode);
    EXPECT_TRUE(agent.goal_notes.empty());
}

// Runs git in the given repository and returns its exit code and output. It goes through env,
// which finds git on the search path.
quarnel::test::ProgramOutput checks_git(const std::filesystem::path& repo, std::vector<std::string> args)
{
    quarnel::test::ProgramRun run;
    run.args = {"git", "-C", repo.string()};
    run.args.insert(run.args.end(), args.begin(), args.end());
    // These variables would override the directory given with -C. They are set when the tests are
    // started from a git hook, and the commands would then act on the outer repository.
    run.unset = {"GIT_DIR", "GIT_INDEX_FILE", "GIT_WORK_TREE"};
    return quarnel::test::run_program("/usr/bin/env", run);
}

// Uses real git from end to end: the base commit must hold the tree as it was on disk, changed and
// untracked files included, while the person's branch and index stay as they were.
TEST_F(TurnChecksRun, AGoalsFirstTurnCommitsTheWorkingTreeAsItsBase)
{
    quarnel::test::TempDir dir;
    const std::filesystem::path repo = dir.path() / "repo";
    std::filesystem::create_directories(repo);
    ASSERT_EQ(checks_git(repo, {"init", "-q"}).exit_code, 0);
    // The identity is set in the repository itself, so the commit works on a machine without a
    // global one. Signing is turned off because a global setting could ask for a key.
    for (std::vector<std::string> setting : {std::vector<std::string>{"user.name", "tester"},
                                             std::vector<std::string>{"user.email", "tester@example.invalid"},
                                             std::vector<std::string>{"commit.gpgsign", "false"}}) {
        setting.insert(setting.begin(), "config");
        ASSERT_EQ(checks_git(repo, setting).exit_code, 0);
    }
    std::ofstream(repo / "a.txt") << "one\n";
    ASSERT_EQ(checks_git(repo, {"add", "a.txt"}).exit_code, 0);
    ASSERT_EQ(checks_git(repo, {"commit", "-q", "-m", "first"}).exit_code, 0);
    // The command prints the 40 digit hash and a line break; the cut drops the break so that the
    // hash can be compared and put into other strings.
    const std::string head = checks_git(repo, {"rev-parse", "HEAD"}).out.substr(0, 40);
    // One tracked file is changed without being staged and one file is new. A base made from the
    // index alone would miss both.
    std::ofstream(repo / "a.txt") << "work in progress\n";
    std::ofstream(repo / "new.txt") << "untracked\n";

    agent::agent_turn_scratch(agent).run.services->working_dir = repo;
    services.real_git = true;
    request.goal = GoalTurnContext{"make it pass", std::nullopt, GoalTurnContext::Base::Wanted, {}, 0};
    const AttemptOutcome outcome = run();
    EXPECT_FALSE(outcome.failed()) << *outcome.error;
    ASSERT_FALSE(services.calls.empty());
    ASSERT_TRUE(services.calls.front().starts_with("goal 11 ")) << services.calls.front();
    // The prefix \"goal 11 \" is 8 characters long, and the rest is the commit's hash.
    const std::string base = services.calls.front().substr(8);
    const std::string commit = checks_git(repo, {"cat-file", "-p", base}).out;
    // The line breaks on both sides make sure that a whole header line is matched. The parent
    // being the old head ties the base to the person's history without moving their branch.
    EXPECT_NE(commit.find("\nparent " + head + "\n"), std::string::npos) << commit;
    EXPECT_NE(commit.find("\nauthor quarnel <quarnel@localhost> "), std::string::npos) << commit;
    EXPECT_TRUE(commit.ends_with("\nquarnel /prove: the tree at the goal's start\n")) << commit;
    EXPECT_EQ(checks_git(repo, {"show", base + ":a.txt"}).out, "work in progress\n");
    EXPECT_EQ(checks_git(repo, {"show", base + ":new.txt"}).out, "untracked\n");
    // The person's branch, index and working tree are as they were.
    EXPECT_EQ(checks_git(repo, {"rev-parse", "HEAD"}).out.substr(0, 40), head);
    // The letter in the second column means changed on disk but not staged, and the question marks
    // mean untracked. Had the base been made through the person's own index, both entries would
    // read differently.
    EXPECT_EQ(checks_git(repo, {"status", "--porcelain"}).out, " M a.txt\n?? new.txt\n");

    // Outside any repository the base stays wanted and nothing is posted.
    const Result<std::string> none = goal_base_commit_take(dir.path() / "nowhere");
    EXPECT_FALSE(none);
}

// The flag says whether the current goal came with a command to check it. It is worked out anew
// from each request: \"make test\" sets it, and the next goal without a command clears it again.
TEST_F(TurnChecksRun, TheGoalsCheckFlagFollowsTheGoal)
{
    request.goal = GoalTurnContext{"green tests", std::string("make test"), GoalTurnContext::Base::None, {}, 2};
    (void)run();
    EXPECT_TRUE(agent.goal_has_check);
    connection = checks_replay({checks_text_answer("Done.")});
    request.goal = GoalTurnContext{"no command", std::nullopt, GoalTurnContext::Base::None, {}, 2};
    (void)run();
    EXPECT_FALSE(agent.goal_has_check);
    agent.goal_has_check = true;
    connection = checks_replay({checks_text_answer("Done.")});
    (void)run();
    EXPECT_FALSE(agent.goal_has_check) << "a turn without a goal leaves goal mode and its flag";
}

TEST_F(TurnChecksRun, AStoppedExchangeIsNoProvidersFailureEvenWithTheCancelCleared)
{
    // The provider refuses the key, but the person had stopped the exchange: the failure is not
    // classed as a refused key, which would renew credentials or switch accounts.
    connection = checks_replay({"event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":"
                                "\"authentication_error\",\"message\":\"invalid x-api-key\"}}\n\n"});
    // The first run is the control: without a stop the very same stream is classed as a refused
    // key, so the later Blocked is due to the stop alone.
    AttemptOutcome outcome = run();
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.kind, agent::FailureClass::AccessRefused) << "the same failure, not stopped";

    connection = checks_replay({"event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":"
                                "\"authentication_error\",\"message\":\"invalid x-api-key\"}}\n\n"});
    // The stream has just an error event, so the stop is raised at whatever event arrives. The
    // flag is then taken down again before the outcome is returned, which rules out an answer read
    // from the flag at the end.
    services.listener.stop_at_any = true;
    services.clear_stop_after_run = true;
    outcome = run();
    ASSERT_NE(std::ranges::find(services.calls, "cancel cleared"), services.calls.end());
    // The agent keeps its own record that the exchange was stopped. That record outlives the
    // cleared flag, and the class of the failure can follow it.
    EXPECT_TRUE(agent.exchange_stopped);
    ASSERT_TRUE(outcome.failed());
    EXPECT_EQ(outcome.kind, agent::FailureClass::Blocked);
}

// Switching on puts the instruction into the system prompt at once. Switching off takes it out
// only when the cache is cold, because changing the prompt's start would lose a warm cache.
TEST(TurnFollowUps, TheInstructionFollowsTheFlagAndTheCacheClock)
{
    struct Case {
        const char* name;
        bool clock_running;
        bool on_before;
        bool in_prompt_before;
        bool on;
        bool instruction_after;
        bool prefix_changed;
    };
    // The last column is true in one case alone: the clock runs and the prompt's text really
    // changes. In the second row the instruction is added to a prompt without it, so the prefix is
    // marked; in the third it is already there from before, so nothing is marked.
    const Case cases[] = {
        {"on, cold cache", false, false, false, true, true, false},
        {"on, running clock marks the prefix", true, false, false, true, true, true},
        {"on again over the kept instruction: the prefix is the same", true, false, true, true, true, false},
        {"off, cold cache takes it out", false, true, true, false, false, false},
        {"off, a warm prefix keeps it", true, true, true, false, true, false},
        {"already on: nothing changes", true, true, true, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        agent::AgentState agent;
        agent.model_record.system_prompt = "You help.";
        agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
        if (c.in_prompt_before)
            agent::follow_ups_instruction_append(agent.model_record.system_prompt, agent.model_record.prompt_sections);
        assembly.follow_ups_on = c.on_before;
        // A recent request is what makes the cache count as warm. When the time is left unset, the
        // switch is free to edit the prompt.
        if (c.clock_running)
            assembly.cache.last_request_at = std::chrono::system_clock::now();
        // The return value is the flag as it was before the call, which lets a caller put the old
        // setting back after the turn.
        EXPECT_EQ(follow_ups_switch(agent, c.on), c.on_before);
        EXPECT_EQ(assembly.follow_ups_on, c.on);
        EXPECT_EQ(agent.model_record.system_prompt.find("quarnel-follow-ups") != std::string::npos, c.instruction_after);
        EXPECT_EQ(assembly.cache.prefix_changed, c.prefix_changed);
    }
}

} // namespace
} // namespace quarnel::turn
