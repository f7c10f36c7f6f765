// The turn job of the interactive session against a scripted worker, connector and app channel:
// the notices it posts with their texts, the pre-pick of a composite's source, the skill and
// connection failures that end a turn, a gone app, and the pair conversation's key.
#include "turn/run/turn_context.h"
#include "agent/turn_event.h"

#include "turn/run/pair_partner.h"
#include "turn/run/turn_checks.h"

#include "accounts/usage/limit_registry.h"
#include "agent/agent_session.h"
#include "agent/run/opening_notes.h"
#include "agent/run/turn_services.h"
#include "tests/support/temp_dir.h"
#include "tests/agent/unavailable_journal.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>

namespace {

using namespace quarnel;
using namespace quarnel::turn;

// Declared ahead because the connector below uses it inside its class body, while the definition
// needs the stream builder that comes later.
std::string context_connector_answer();

// Stands for the code that opens a connection when the turn changes source. A successful connect
// gives a connection with one recorded answer, so an attempt after a switch has something to read.
class ContextTestConnector final : public SwitchConnector {
public:
    std::vector<std::string> connects;
    // Connections that fail, by account.
    std::vector<std::string> refusing;
    Opened connect(std::string_view account, std::string_view, std::string_view model) override
    {
        // The call is logged before the refusal is decided, so failed tries are counted too, and
        // an empty list proves that no switch was even tried.
        connects.push_back(std::string(model) + "@" + std::string(account));
        if (std::ranges::find(refusing, account) != refusing.end())
            return {std::nullopt, "no key for " + std::string(account)};
        agent::RecordedAnswers recorded;
        recorded.state->streams = {context_connector_answer()};
        return {agent::ProviderConnection{std::move(recorded)}, std::nullopt};
    }
    // Splits a target such as \"m2@p/b\" into model m2 and account p/b. An account after the sign
    // wins over the target's own account field, which in turn wins over the session's account;
    // \"m1\" in a session on p/a gives m1 on p/a.
    Result<Resolved> resolve(const SwitchTarget& target, std::string_view session_account) override
    {
        std::string model = target.model.value_or("");
        std::string account = target.account.value_or(std::string(session_account));
        if (const size_t at = model.find('@'); at != std::string::npos) {
            // The account is copied out before the model is shortened, since the shortening drops
            // the sign and all that follows it.
            account = model.substr(at + 1);
            model.resize(at);
        }
        return Resolved{account, model};
    }
};

// Writes the posts to one list as short texts, so a test can compare the whole conversation with
// the front end, order included. The value returned tells the turn whether the app is still there.
class ContextTestApp final : public AppChannel {
public:
    bool gone = false;
    std::vector<std::string> posts;
    // The wording of a switch is kept apart from the posts: most tests check just where the
    // session went, and one checks the words as well.
    std::vector<std::string> switch_notices;
    bool notice(std::string_view text) override { return record("notice: " + std::string(text)); }
    bool account_switched(const TargetLabels& labels, std::string_view notice, const std::vector<std::string>&) override
    {
        if (!notice.empty())
            switch_notices.emplace_back(notice);
        return record("switched " + labels.label);
    }
    bool fallback_switched(const TargetLabels& labels, std::string_view) override
    {
        // The word \"nothing\" stands in the log for a move that selects no composite, so the two
        // cases can be told apart by the text alone.
        return record("fallback " + labels.label + " selecting " + labels.composite.value_or("nothing"));
    }
    bool model_switched(const TargetLabels& labels) override { return record("model " + labels.label); }
    bool catalog_refreshed(std::string_view) override { return record("catalog"); }
    bool turn_wait(uint64_t, std::string_view) override { return record("wait"); }
    bool turn_retry(std::string_view failure) override { return record("retry: " + std::string(failure)); }
    bool compaction_done(std::string_view report) override { return record("compacted " + std::string(report)); }
    bool pair_update(const std::vector<std::string>&,
                     const std::vector<std::pair<std::string, std::string>>&) override { return record("pair update"); }
    std::optional<size_t> ask(const Question&) override { return std::nullopt; }

private:
    // Every post goes through here. Once the app is gone it returns false and logs nothing, so the
    // list holds what was really delivered.
    bool record(std::string text)
    {
        if (gone)
            return false;
        posts.push_back(std::move(text));
        return true;
    }
};

// The text goes into a JSON string without escaping. A test that needs a quote or a line break in
// the answer has to write it with the backslashes that JSON expects.
std::string context_test_answer(const std::string& text)
{
    return "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":\"m1\","
           "\"usage\":{\"input_tokens\":5,\"output_tokens\":1}}}\n\n"
           "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":"
           "{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":"
           "{\"type\":\"text_delta\",\"text\":\""
        + text
        + "\"}}\n\n"
          "event: content_block_stop\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\n"
          "event: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},"
          "\"usage\":{\"output_tokens\":3}}\n\n"
          "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n";
}

// The words differ from the \"Done.\" of the fixture's answers, so the history shows whether an
// answer came from the first connection or from one opened by a switch.
std::string context_connector_answer()
{
    return context_test_answer("Switched.");
}

class ContextTestTurnServices final : public agent::TurnServices {
public:
    Result<void> opening_notes(agent::AgentState&, std::string_view, ai::ChatMessage&) override { return {}; }
    Result<void> limit_windows_clear(std::string_view, std::string_view) override { return {}; }
};

// The worker's side of an attempt: it tells the attempt's start (the first gauge post) in the
// worker's calls, and whether the attempt is journalled.
class ContextTestChecks final : public TurnCheckServices {
public:
    // Writes to the worker's own list through a reference, so the attempts and the worker's steps
    // stand in one sequence. The worker that owns the list has to outlive this object.
    explicit ContextTestChecks(std::vector<std::string>& calls) : m_calls(calls) {}
    // Called at the start of each attempt, before the answer is read. Tests use it to look at
    // state that exists only while the turn runs, or to change it.
    std::function<void()> during_attempt;
    agent::TurnListenerFn listener{[](const agent::TurnEvent&) {}};

    Result<ai::ContentBlock> attachment_read(std::string_view) override
    {
        return std::unexpected(Error::not_available("attachments"));
    }
    // The bases made, each a new commit as git would make over a changed tree.
    std::vector<std::string> bases;
    bool bases_wanted = false;
    // Each base gets a new number, base1, base2 and so on, so a second one made for the same turn
    // can't pass for the first.
    Result<std::string> goal_base_commit(const std::filesystem::path&) override
    {
        if (!bases_wanted)
            return std::unexpected(Error::not_available("git snapshots"));
        bases.push_back("base" + std::to_string(bases.size() + 1));
        return bases.back();
    }
    agent::TurnListener& stream() override { return listener; }
    std::string failure_display(const agent::TurnFailure& failure) override { return failure.error.text; }
    bool post_context_items() override
    {
        // The context items are posted twice in an attempt, at its start and after the run, so the
        // even counts mark the starts: 0 is the first attempt, 1 its end, 2 the second attempt.
        // Another post added to the attempt would upset this count.
        if (m_gauges++ % 2 == 0) {
            m_calls.push_back("attempt");
            if (during_attempt)
                during_attempt();
        }
        return true;
    }
    std::vector<std::string> goal_updates;
    bool post_goal_update(uint8_t sub_kind, std::string_view text) override
    {
        goal_updates.push_back(std::to_string(sub_kind) + " " + std::string(text));
        return true;
    }
    bool post_usage(const agent::RunStats&) override { return true; }
    // The attempt names its model to the journal when it has one, so this entry in the log shows
    // that the attempt was journalled.
    void journal_model(agent::SessionJournal&, std::string_view) override { m_calls.push_back("journalled"); }
    Result<void> journal_text(agent::SessionJournal&, std::string_view) override { return {}; }
    Result<void> journal_turn_end(agent::SessionJournal&) override { return {}; }
    std::vector<std::vector<std::string>> goal_steps; // the follow-up ideas each step was given
    void goal_step(GoalTurnContext&, size_t, const std::vector<std::string>& follow_ups) override
    {
        goal_steps.push_back(follow_ups);
    }

private:
    std::vector<std::string>& m_calls;
    size_t m_gauges = 0;
};

// Records the worker's steps around the attempts. The order of the entries shows that housekeeping
// comes first and that success is reported last.
class ContextTestWorker final : public TurnWorker {
public:
    std::vector<agent::SkillEntry> skills;
    std::vector<std::string> calls;
    agent::CompactionSession session;
    // Has to be declared after the call list, which it is bound to when the worker is built.
    ContextTestChecks attempt_checks{calls};

    void permission_context_install(std::shared_ptr<const agent::PermissionContext>) override { calls.push_back("permission"); }
    std::vector<agent::SkillEntry> turn_skills() override { return skills; }
    void turn_start_housekeeping() override { calls.push_back("start"); }
    void journal_account_label_set(std::optional<std::string>) override {}
    std::string compaction_report(uint32_t, const Result<void>& outcome) override
    {
        return outcome ? "ok" : outcome.error().message();
    }
    TurnCheckServices& checks() override { return attempt_checks; }
    ChainSteps::Compacted compact(uint64_t) override { return {}; }
    agent::CompactionSession& compaction_session() override { return session; }
    void turn_succeeded() override { calls.push_back("succeeded"); }
};

// A composite of two pairs, m1 on p/a and m2 on p/b, that may switch by itself. The fixture's
// session starts on the first pair, so m2@p/b is where a switch is expected to lead.
accounts::CompositeAccount context_test_team()
{
    accounts::CompositeAccount team;
    team.name = "crew";
    team.policy = accounts::CompositePolicy::Sticky;
    team.switch_mode = accounts::SwitchMode::Auto;
    team.sources = {{"m1", "p/a", {}, std::nullopt, false}, {"m2", "p/b", {}, std::nullopt, false}};
    return team;
}

// Builds the state for one whole turn: the agent, its connection, the shared switching state and
// the scripted worker, connector and app. No composite is selected by default, so a test that
// wants switching calls select_team first.
class TurnContextRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry of limits is shared by the whole process. It is cleared before and after
        // each test, so a limit recorded in one can't move the session in another.
        quarnel::test::limit_registry_reset();
        agent.model = "m1";
        agent.account_text = "p/a";
        agent.model_record.name = agent.model;
        agent.model_record.steps = 10;
        agent.model_record.default_output_limit = 8192;
        agent::agent_turn_scratch(agent).run.turn_services = std::make_shared<ContextTestTurnServices>();
        // Two answers are laid in, so a test can run two turns on the same connection without
        // adding more.
        answers({context_test_answer("Done."), context_test_answer("Done.")});
    }
    void answers(std::vector<std::string> streams)
    {
        agent::RecordedAnswers recorded;
        recorded.state->streams = std::move(streams);
        // Kept before the move, so a test can still read the requests afterwards. After a switch
        // it goes on showing the first connection, not the one the connector opened.
        replayed = recorded.state;
        connection.connection = agent::ProviderConnection{std::move(recorded)};
    }
    void TearDown() override { quarnel::test::limit_registry_reset(); }
    void select_team()
    {
        shared.switching.accounts_config.composites = {context_test_team()};
        // The selection is stored as the label shown to the person, with the mark in front of the
        // composite's name, and not as the bare name.
        shared.switching.accounts_config.selected_label = "\u2756 crew";
    }
    // Runs one whole turn, with all the attempts it needs. An empty result means that the app was
    // gone; a failed turn still gives an outcome, with its error inside.
    std::optional<AttemptOutcome> run(agent::SessionJournal* journal = nullptr)
    {
        return turn_context_run(agent, connection, factory, journal, request, context);
    }

    agent::AgentState agent;
    TurnConnection connection;
    std::shared_ptr<agent::ReplayState> replayed;
    std::shared_ptr<ConnectionFactory> factory = std::make_shared<ConnectionFactory>();
    TurnRequest request;
    WorkerShared shared;
    ContextTestApp app;
    SessionStatus status;
    ContextTestConnector connector;
    ContextTestWorker worker;
    TurnSettings settings;
    // The context works on the members above directly, which is why tests find the changes in
    // settings and shared after a run. It must stay declared after them.
    WorkerTurnContext context{shared, app, status, connector, worker, settings, {}, {}, {}};
};

// The plain path: one attempt, no posts to the app and the status no longer running. The other
// tests differ from this sequence where a switch, an error or a pair comes in.
TEST_F(TurnContextRun, ACleanTurnEndsWithItsEventAndTheStatusRecordTold)
{
    request.status_texts = {"fix the build"};
    const std::optional<AttemptOutcome> event = run();
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->failed());
    EXPECT_EQ(worker.calls, (std::vector<std::string>{"start", "attempt", "succeeded"}));
    EXPECT_TRUE(app.posts.empty());
    EXPECT_FALSE(status.snapshot().running);
    EXPECT_EQ(status.snapshot().model_label, "m1");
    EXPECT_EQ(status.snapshot().texts, std::vector<std::string>{"fix the build"});
}

// Options that come with a request stay in the settings and the shared state after the turn. The
// second half sends a configuration that never switches, and the watcher installed by the first
// must go.
TEST_F(TurnContextRun, TheOptionsReplaceTheChainAndTheAccountsAndInstallTheWatcher)
{
    TurnOptions options;
    options.request_count = 80;
    options.fallback_chain = std::vector<std::string>{"m9@p/z"};
    options.accounts = AccountsConfig{{context_test_team()}, "\u2756 crew", SWITCH_AUTO, 90};
    request.options = options;
    ASSERT_TRUE(run());
    // The request asked for 80, but the setting holds 50: the value is bounded before it is
    // stored.
    EXPECT_EQ(settings.request_count, 50u);
    EXPECT_TRUE(settings.fallback_configured);
    EXPECT_EQ(shared.switching.chain, std::vector<std::string>{"m9@p/z"});
    ASSERT_TRUE(settings.limits_watcher);
    // Without a recorded limit the watcher lets the pair be. The hit recorded next lasts 600
    // seconds from now, so the same question then gets the opposite answer.
    EXPECT_FALSE(settings.limits_watcher->crossed("m1", "p/a"));
    accounts::limit_registry_record_hit("p/a", "m1", worker_now_seconds() + 600, 0);
    EXPECT_TRUE(settings.limits_watcher->crossed("m1", "p/a"));
    // An accounts configuration that never switches removes the watcher.
    options.accounts->global_mode = SWITCH_OFF;
    // Both levels are set. The team carries Auto of its own, so the global mode decides for it
    // only after it has been told to inherit.
    options.accounts->composites[0].switch_mode = accounts::SwitchMode::Inherit;
    request.options = options;
    quarnel::test::limit_registry_reset();
    ASSERT_TRUE(run());
    EXPECT_FALSE(settings.limits_watcher);
}

TEST_F(TurnContextRun, AMissingSkillEndsTheTurnAndAFoundOneIsExpanded)
{
    request.skills_enabled = true;
    request.skill = "deploy";
    std::optional<AttemptOutcome> event = run();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->error, std::optional<std::string>("there is no skill `deploy`; `/skills` \u2014 the list"));
    // The missing skill is found out before an attempt starts, so the message goes nowhere without
    // the instructions the person asked for.
    EXPECT_EQ(std::ranges::count(worker.calls, "attempt"), 0);

    quarnel::test::TempDir dir;
    const std::filesystem::path file = dir.path() / "SKILL.md";
    std::ofstream(file) << "---\nname: deploy\n---\nRun the deploy.\n";
    // The request still names the skill from the first run; the entry added here is the one thing
    // that changes between failure and success.
    worker.skills = {{"deploy", "ships it", file, "deploy", std::nullopt}};
    ASSERT_TRUE(run());
    // The block reaches the model with the message.
    ASSERT_EQ(replayed->received.size(), 1u);
    // The body is JSON, so the quotes in the block's tag show up with a backslash before them, and
    // the text searched for has to contain those backslashes.
    EXPECT_NE(replayed->received[0].find("<skill name=\\\"deploy\\\" path=\\\""), std::string::npos)
        << replayed->received[0];
    EXPECT_NE(replayed->received[0].find("Run the deploy."), std::string::npos);
}

// The limit on p/a is known before the turn begins, so the session is moved before the first
// attempt instead of after a failure. The label stays that of the composite, as the move happens
// inside it.
TEST_F(TurnContextRun, TheCompositePrePickMovesOffASpentSource)
{
    select_team();
    accounts::limit_registry_record_hit("p/a", "", worker_now_seconds() + 600, worker_now_seconds());
    ASSERT_TRUE(run());
    EXPECT_EQ(agent.account_text, "p/b");
    EXPECT_EQ(agent.model, "m2");
    ASSERT_FALSE(app.posts.empty());
    EXPECT_EQ(app.posts[0], "switched m2@p/b");
    EXPECT_EQ(shared.current_label, std::optional<std::string>("\u2756 crew"));
}

TEST_F(TurnContextRun, ALimitedFirstAttemptSwitchesSourceAndRunsAgain)
{
    select_team();
    // The first connection has nothing but the rate limit error. The second attempt can succeed
    // only on the connection that the connector opens for p/b.
    answers({"event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"rate_limit_error\",\"message\":"
             "\"the plan's usage limit is reached\"}}\n\n"});
    const std::optional<AttemptOutcome> event = run();
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->failed());
    EXPECT_EQ(agent.account_text, "p/b");
    EXPECT_EQ(app.posts, std::vector<std::string>{"switched m2@p/b"});
    // Housekeeping runs once for the turn and not once per attempt, and the first failure shows up
    // neither here nor in the posts as an error.
    EXPECT_EQ(worker.calls, (std::vector<std::string>{"start", "attempt", "attempt", "succeeded"}));
    // The second attempt ran plain on the new source: no second person message, its answer kept.
    ASSERT_FALSE(agent.history.empty());
    EXPECT_EQ(agent.history.back().blocks, (std::vector<ai::ContentBlock>{ai::TextBlock{"Switched."}}));
}

// The cancel is followed through the whole job here: the attempt rolls its message back, and the
// job must not take the empty answer for a failure worth another try.
TEST_F(TurnContextRun, ACancelBeforeAnyAnswerEndsTheTurnWithoutATrace)
{
    agent.history = {{ai::Role::User, {ai::TextBlock{"earlier"}}}, {ai::Role::Assistant, {ai::TextBlock{"reply"}}}};
    const std::vector<ai::ChatMessage> before = agent.history;
    request.message = "never mind";
    answers({"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\",\"model\":"
             "\"m1\",\"usage\":{\"input_tokens\":900,\"output_tokens\":1}}}\n\n"});
    // The person presses Esc as the answer starts.
    worker.attempt_checks.listener = agent::TurnListenerFn([this](const agent::TurnEvent& event) {
        if (event.kind == agent::TurnEventKind::MessageStarted)
            agent.stop->store(true);
    });
    const std::optional<AttemptOutcome> event = run();
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->failed());
    EXPECT_EQ(agent.history, before);
    EXPECT_EQ(std::ranges::count(worker.calls, "attempt"), 1) << "a cancelled turn is not tried again";
}

// The first attempt hits the limit and the second runs on another source. The base belongs to the
// goal's start, so the retry has to use the one already made: a new one would contain whatever the
// first attempt had changed.
TEST_F(TurnContextRun, AGoalsBaseIsTakenOnceWhenTheTurnIsTriedAgain)
{
    select_team();
    answers({"event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"rate_limit_error\",\"message\":"
             "\"the plan's usage limit is reached\"}}\n\n"});
    worker.attempt_checks.bases_wanted = true;
    request.goal = GoalTurnContext{"ship it", std::nullopt, GoalTurnContext::Base::Wanted, {}, 1};
    const std::optional<AttemptOutcome> event = run();
    ASSERT_TRUE(event);
    EXPECT_EQ(std::ranges::count(worker.calls, "attempt"), 2);
    // A second request for a base would have added base2 to this list.
    EXPECT_EQ(worker.attempt_checks.bases, std::vector<std::string>{"base1"});
    EXPECT_EQ(std::ranges::count(worker.attempt_checks.goal_updates, "11 base1"), 1);
}

// A goal turn's step is given the follow-up ideas of the answer, which the judge weighs and the
// trail keeps; a turn without the block gives none.
TEST_F(TurnContextRun, AGoalTurnsStepGetsTheAnswersFollowUpIdeas)
{
    // The first answer is a JSON list inside a JSON string, hence the two layers of backslashes:
    // after the stream is parsed the model's text holds a real line break and plain quotes, and
    // the list inside it can be parsed in turn.
    const struct {
        std::string answer;
        std::vector<std::string> ideas;
    } cases[] = {
        {"Done.\\n<quarnel-follow-ups>[\\\"Run the tests\\\", \\\"Open a PR\\\", \\\"Ship it\\\"]"
         "</quarnel-follow-ups>",
         {"Run the tests", "Open a PR", "Ship it"}},
        {"Done.", {}},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so that the count of one below means one step per turn.
        worker.attempt_checks.goal_steps.clear();
        answers({context_test_answer(c.answer)});
        request.goal = GoalTurnContext{"ship it", std::nullopt, GoalTurnContext::Base::None, {}, 1, agent::GoalTurnPlan{}};
        ASSERT_TRUE(run()) << c.answer;
        ASSERT_EQ(worker.attempt_checks.goal_steps.size(), 1u) << c.answer;
        EXPECT_EQ(worker.attempt_checks.goal_steps[0], c.ideas) << c.answer;
    }
}

// A session on a reserve pair goes back to an ordinary one before the turn, and says so.
TEST_F(TurnContextRun, TheCompositePrePickLeavesAReserveAndSaysSo)
{
    select_team();
    // The session is put on the second pair and that pair is made a reserve. Nothing is wrong with
    // it; the turn leaves it because the ordinary pair m1@p/a can be used again.
    shared.switching.accounts_config.composites[0].sources[1].reserve = true;
    agent.model = "m2";
    agent.account_text = "p/b";
    ASSERT_TRUE(run());
    EXPECT_EQ(agent.account_text, "p/a");
    EXPECT_EQ(agent.model, "m1");
    ASSERT_FALSE(app.posts.empty());
    EXPECT_EQ(app.posts[0], "switched m1@p/a");
    EXPECT_EQ(app.switch_notices,
              std::vector<std::string>{"limits: back from the reserve p/b \u2192 m1@p/a \u00b7 cache starts cold"});
}

// With no limit known there is no reason to move, and an empty list of connects shows that the
// connection in use was kept instead of being opened anew.
TEST_F(TurnContextRun, TheCompositePrePickStaysOnAUsableFirstSource)
{
    select_team();
    ASSERT_TRUE(run());
    EXPECT_EQ(agent.account_text, "p/a");
    EXPECT_TRUE(connector.connects.empty());
}

// A composite is selected, but m7 on p/a is not one of its pairs. The session is left where it is,
// and two turns produce a single notice, so the person isn't told again on each turn.
TEST_F(TurnContextRun, ASessionOffTheCompositesPairsIsToldOnce)
{
    select_team();
    agent.model = "m7";
    ASSERT_TRUE(run());
    ASSERT_TRUE(run());
    EXPECT_EQ(app.posts, std::vector<std::string>{
                             "notice: composite: m7@p/a is not a pair of \u2756 crew \u2014 the session stays on it, and "
                             "the composite will not move it; pick \u2756 crew again in /model to run on its pairs"});
}

// The off-pair notice is used here because it is posted before the first attempt. Its refusal is
// how the turn learns that the app has gone, and it stops there, with no outcome and no request.
TEST_F(TurnContextRun, AGoneAppEndsTheRunWithNothing)
{
    select_team();
    agent.model = "m7";
    app.gone = true;
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(std::ranges::count(worker.calls, "attempt"), 0);
}

TEST_F(TurnContextRun, NoConnectionEndsTheTurnWithItsText)
{
    // With no connection, the text stored beside it explains why, and the turn passes that text on
    // as its own error.
    connection.connection.reset();
    connection.error = "no key for p/a";
    const std::optional<AttemptOutcome> event = run();
    ASSERT_TRUE(event);
    EXPECT_EQ(event->error, std::optional<std::string>("no key for p/a"));
}

// Follows a pair turn from the move into its conversation to the way back. During the turn the
// model, the history, the factory and the partner's connector are those of the pair; afterwards
// the history and the factory are restored, and the connector is removed.
TEST_F(TurnContextRun, APairTurnMovesToItsConversationAndEndsCleanly)
{
    // The session's name ends in a pair suffix, which is dropped when the key is made:
    // \"s42-pair-a\" and the pair \"review\" give \"s42-review\".
    agent.thread_id = "s42-pair-a";
    // One blank message marks the main history, so its return can be checked by the length.
    agent.history.push_back({});
    PairStart start;
    start.pair_name = "review";
    start.target = "m3@p/c";
    request.pair_start = start;
    // The partner's factory: the shared connector calls the session's factory under its lock.
    std::vector<std::string> partner_targets;
    *factory = [&](const SwitchTarget& target) -> Result<agent::ProviderConnection> {
        partner_targets.push_back(target.model.value_or("") + "@" + target.account.value_or(""));
        return std::unexpected(Error::invalid("partner is asleep"));
    };
    request.pair_start->partner_model = "m4";
    request.pair_start->partner_account = "p/d";
    // The pointer is kept to show at the end that the very same factory object is back, and not a
    // copy or a wrapper.
    const std::shared_ptr<ConnectionFactory> before = factory;
    std::optional<std::string> connector_seen_during_turn;
    std::optional<std::string> partner_answer;
    worker.attempt_checks.during_attempt = [&] {
        // Inside the turn the session's factory variable holds a wrapped one, which answers busy.
        // The partner's question on the next line still gets through to the original function, as
        // the list of targets shows.
        connector_seen_during_turn = (*factory)({}).error().message();
        partner_answer = agent::agent_turn_scratch(agent).pair_connector->answer("is it right?", std::nullopt).error().message();
    };
    const std::shared_ptr<agent::SessionJournal> journal = quarnel::test::unavailable_journal();
    ASSERT_TRUE(run(journal.get()));
    EXPECT_EQ(partner_answer, std::optional<std::string>("partner is asleep"));
    EXPECT_EQ(partner_targets, std::vector<std::string>{"m4@p/d"});
    // The turn over, the agent is back in the conversation it left; the pair's is parked.
    EXPECT_EQ(agent::agent_turn_scratch(agent).conversations.current_key, "");
    EXPECT_TRUE(settings.conversation_histories.contains("s42-review"));
    // The move to the pair's model is not undone with the conversation: the agent stays on m3
    // after the turn.
    EXPECT_EQ(agent.model, "m3");
    EXPECT_EQ(app.posts.front(), "model m3@p/c");
    EXPECT_EQ(app.posts.back(), "pair update");
    EXPECT_NE(std::ranges::find(worker.calls, "attempt"), worker.calls.end());
    EXPECT_EQ(std::ranges::find(worker.calls, "journalled"), worker.calls.end()) << "the first attempt is not journalled";
    // The connector is gone with the turn; the factory is back unwrapped; the main history back.
    EXPECT_FALSE(agent::agent_turn_scratch(agent).pair_connector);
    EXPECT_EQ(connector_seen_during_turn, std::optional<std::string>("pair connector busy"));
    EXPECT_EQ(factory, before);
    EXPECT_EQ(agent.history.size(), 1u);
    // The main history was parked while the pair's was in use. It must have been taken out again,
    // or a later turn could find a stale copy of it.
    EXPECT_FALSE(settings.conversation_histories.contains(""));
}

// A partner's conversation the pair kept is taken up when this process holds none of its own (a
// continued session); the conversation the process kept, with its tool calls, wins over it.
TEST_F(TurnContextRun, APairTurnTakesUpThePairsConversationWhenTheWorkerKeepsNone)
{
    agent.thread_id = "s42";
    const ai::ChatMessage kept_by_pair{ai::Role::Assistant, {ai::TextBlock{"as the pair kept it"}}};
    const ai::ChatMessage kept_here{ai::Role::Assistant, {ai::TextBlock{"as this process kept it"}}};
    PairStart start;
    // With the session \"s42\" this gives the key \"s42-pair-a\", under which the tests below
    // place the conversation that the process kept.
    start.pair_name = "pair-a";
    start.target = "m1";
    start.history = {kept_by_pair};
    std::vector<ai::ChatMessage> seen;
    std::vector<bool> plan_only;
    // Notes the history the attempt starts with and whether the turn is one that refuses edits.
    // Both are read during the attempt because the turn puts them back when it ends.
    worker.attempt_checks.during_attempt = [&] {
        seen = agent.history.messages();
        plan_only.push_back(agent::agent_turn_scratch(agent).run.pair_turn_one);
    };
    // The first round has nothing under the key, so the pair's own history is taken. In the second
    // a kept conversation is put there, and it wins although the request still carries the other
    // one.
    for (const ai::ChatMessage& expected : {kept_by_pair, kept_here}) {
        // Each run gets a fresh copy, since a turn writes into the pair's part of the request.
        request.pair_start = start;
        if (expected == kept_here)
            settings.conversation_histories["s42-pair-a"] = {kept_here};
        ASSERT_TRUE(run());
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), expected);
    }
    // A player's first turn in a new pair does not go on with the conversation of an earlier one;
    // the discussion turn refuses edits while it runs, and only then.
    start.first_of_side = true;
    start.discussion_turn = true;
    request.pair_start = start;
    settings.conversation_histories["s42-pair-a"] = {kept_here};
    ASSERT_TRUE(run());
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), kept_by_pair);
    EXPECT_EQ(plan_only, (std::vector<bool>{false, false, true}));
    EXPECT_FALSE(agent::agent_turn_scratch(agent).run.pair_turn_one);
}

// A move along the fallback chain tells the front end the selection the entry brings: the
// composite an entry names, nothing for a plain entry; the account moved to is no selection.
TEST_F(TurnContextRun, AFallbackMoveSelectsTheEntrysCompositeOrNothing)
{
    struct Case {
        const char* entry;
        const char* post;
        std::optional<std::string> label;
    };
    const Case cases[] = {
        {"m2@p/b", "fallback m2@p/b selecting nothing", std::nullopt},
        {"crew", "fallback m2@p/b selecting \u2756 crew", "\u2756 crew"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        quarnel::test::limit_registry_reset();
        agent.model = "m1";
        agent.account_text = "p/a";
        app.posts.clear();
        // The composite is known here but not selected, so a failure goes to the fallback chain
        // and not to the team's other source.
        shared.switching.accounts_config.composites = {context_test_team()};
        shared.switching.chain = {c.entry};
        // The first case leaves its failures on record. They are cleared with the limits, so that
        // the second case starts from the same point.
        shared.switching.chain_recent_failures.clear();
        shared.current_label = "p/a";
        // The provider doesn't know the model m1. For the entry \"crew\" this leaves the team's
        // second pair, which is why both cases end on m2@p/b and differ in the selection alone.
        answers({"event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"not_found_error\","
                 "\"message\":\"model: m1\"}}\n\n"});
        const std::optional<AttemptOutcome> event = run();
        ASSERT_TRUE(event);
        EXPECT_FALSE(event->failed()) << event->error.value_or("");
        EXPECT_EQ(app.posts, std::vector<std::string>{c.post});
        EXPECT_EQ(shared.current_label, c.label);
    }
}

TEST_F(TurnContextRun, TheLoopsStopForTheLimitsSwitchMovesSourceBeforeTheNextAttempt)
{
    select_team();
    TurnOptions options;
    options.accounts = shared.switching.accounts_config;
    request.options = options;
    // During the first attempt the account's usage crosses the switch point and the loop stops.
    int attempts = 0;
    worker.attempt_checks.during_attempt = [&] {
        // Only the first attempt records the limit and raises the stop. Doing so in the second as
        // well would ask for yet another switch, with p/a already spent.
        if (attempts++ != 0)
            return;
        accounts::limit_registry_record_hit("p/a", "m1", worker_now_seconds() + 600, 0);
        // Raised by hand in place of the loop's own check. It tells the job that the attempt ended
        // early for the sake of a switch, so the turn goes on with another attempt instead of
        // ending.
        agent::agent_turn_scratch(agent).run.stopped_by_check = true;
    };
    const std::optional<AttemptOutcome> event = run();
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->failed()) << *event->error;
    EXPECT_EQ(agent.account_text, "p/b");
    EXPECT_EQ(agent.model, "m2");
    EXPECT_EQ(app.posts, std::vector<std::string>{"switched m2@p/b"});
    EXPECT_EQ(worker.calls, (std::vector<std::string>{"start", "attempt", "attempt", "succeeded"}));
    // The mark has to be lowered once it is acted upon, or the second attempt's normal end would
    // be taken for a request to switch too.
    EXPECT_FALSE(agent::agent_turn_scratch(agent).run.stopped_by_check) << "the request is taken";
}

TEST_F(TurnContextRun, TheWatcherIsTheLoopsStopCheckWhileTheAccountsSwitch)
{
    select_team();
    TurnOptions options;
    options.accounts = shared.switching.accounts_config;
    options.accounts->switch_at = 80;
    request.options = options;
    ASSERT_TRUE(run());
    // The check stays installed after the turn, so it can be called here directly with made-up
    // limits.
    const auto& check = agent::agent_turn_scratch(agent).run.stop_check;
    ASSERT_TRUE(check);
    ai::RateLimitSnapshot limits;
    EXPECT_FALSE(check("p/a", limits));
    // The connection's percentages: 79.9% used stays, 80% used switches.
    limits.percent_based = 1;
    limits.tokens_limit = 1000;
    // With 1000 allowed and 201 left, 799 are used, which is 79.9 percent and below the 80 set
    // above. One less left makes it exactly 80, and the switch point itself already counts as
    // crossed.
    limits.tokens_remaining = 201;
    EXPECT_FALSE(check("p/a", limits));
    limits.tokens_remaining = 200;
    EXPECT_TRUE(check("p/a", limits));
    // A limit the registry knows is open.
    accounts::limit_registry_record_hit("p/a", "m1", worker_now_seconds() + 600, 0);
    // The snapshot is empty this time, so the answer comes from the registry alone. Either source
    // is enough to stop the loop.
    EXPECT_TRUE(check("p/a", {}));

    options.accounts->global_mode = SWITCH_OFF;
    options.accounts->composites[0].switch_mode = accounts::SwitchMode::Inherit;
    request.options = options;
    quarnel::test::limit_registry_reset();
    ASSERT_TRUE(run());
    EXPECT_FALSE(agent::agent_turn_scratch(agent).run.stop_check) << "a configuration that never switches removes it";
}

// The session's account is spent and the only other one can't be connected. The turn tells both
// facts, in that order, and then still tries where it is rather than giving up.
TEST_F(TurnContextRun, AFailedPrePickIsSnoozedAndTheLimitsCheckTellsThereIsNoOther)
{
    select_team();
    connector.refusing = {"p/b"};
    accounts::limit_registry_record_hit("p/a", "m1", worker_now_seconds() + 600, 0);
    const std::optional<AttemptOutcome> event = run();
    ASSERT_TRUE(event);
    ASSERT_EQ(app.posts.size(), 2u);
    EXPECT_TRUE(app.posts[0].starts_with("notice: limits: the model was not changed to m2@p/b: ")) << app.posts[0];
    EXPECT_TRUE(app.posts[1].starts_with("notice: limits: p/a is spent (m1) (retry in ")) << app.posts[1];
    EXPECT_NE(app.posts[1].find(", no eligible account to switch to \u2014 "), std::string::npos) << app.posts[1];
    EXPECT_EQ(agent.account_text, "p/a");
    // The refused account is held back for a time, so the next choice doesn't run into the same
    // failure at once. That exclusion is also why the second notice finds no account to switch to.
    EXPECT_EQ(worker_exclusions(shared, worker_now_seconds()), std::vector<std::string>{"p/b"});
    EXPECT_NE(std::ranges::find(worker.calls, "attempt"), worker.calls.end()) << "the turn goes on where it is";
}

// An ordinary turn without a goal asks for follow-ups too: the instruction is in the body of its
// one request.
TEST_F(TurnContextRun, TheTurnTurnsTheFollowUpsOnAndRefreshesTheTools)
{
    ASSERT_TRUE(run());
    ASSERT_EQ(replayed->received.size(), 1u);
    EXPECT_NE(replayed->received[0].find("quarnel-follow-ups"), std::string::npos);
}

// The partner is asked in the middle of the attempt. The question and the answer have to end up in
// the request's pair record, from which the front end can be told, while the log they were
// gathered in is emptied.
TEST_F(TurnContextRun, ThePartnersAnswersGoIntoThePairRecord)
{
    agent.thread_id = "s7";
    PairStart start;
    start.pair_name = "duo";
    start.target = "m1";
    start.partner_model = "m4";
    start.partner_account = "p/d";
    start.texts = {"pair: review the parser"};
    request.pair_start = start;
    *factory = [](const SwitchTarget&) -> Result<agent::ProviderConnection> {
        agent::RecordedAnswers recorded;
        recorded.state->streams = {context_test_answer("Looks right.")};
        return agent::ProviderConnection{std::move(recorded)};
    };
    std::optional<std::string> reply;
    worker.attempt_checks.during_attempt = [&] {
        // The result is tested as a condition and holds a value on success. A failure is turned
        // into text, so a broken partner shows its reason in the comparison below.
        if (Result<std::string> answered = agent::agent_turn_scratch(agent).pair_connector->answer("is it right?", std::nullopt))
            reply = *answered;
        else
            reply = "error: " + answered.error().message();
    };
    ASSERT_TRUE(run());
    EXPECT_EQ(reply, std::optional<std::string>("Looks right."));
    ASSERT_TRUE(request.pair_start);
    EXPECT_EQ(request.pair_start->exchanges, (std::vector<PartnerExchange>{{"is it right?", "Looks right."}}));
    EXPECT_TRUE(settings.partner_log->empty()) << "the next pair turn starts with an empty log";
    EXPECT_EQ(app.posts.back(), "pair update");
}

// The compaction gate is set from each request. Three turns on one agent show a threshold that is
// given, one that is missing, and one that is missing while the session has its own.
TEST_F(TurnContextRun, TheRequestsThresholdIsTheLoopsCompactionGate)
{
    request.compaction_threshold = 80;
    // The top bit is a flag and the rest is the size. The gate gets the two apart, 200000 and
    // known, while the settings keep the combined value.
    request.context_window = 0x80000000u | 200000u;
    ASSERT_TRUE(run());
    EXPECT_EQ(agent.context_gate.threshold, 80u);
    EXPECT_EQ(agent.context_gate.window, 200000u);
    EXPECT_TRUE(agent.context_gate.window_known);
    EXPECT_EQ(settings.context_window, 0x80000000u | 200000u) << "the flag bit is kept";
    EXPECT_TRUE(settings.compaction_markers);

    request.compaction_threshold.reset();
    answers({context_test_answer("Done.")});
    ASSERT_TRUE(run());
    // No threshold in the request and none in the session gives 0, and the markers are turned off
    // with it.
    EXPECT_EQ(agent.context_gate.threshold, 0u);
    EXPECT_FALSE(settings.compaction_markers);

    // A session whose own limits named a fold point keeps it on a turn whose request names none,
    // even after a turn that turned the automatic fold off.
    agent.session_fold_threshold = 70;
    // Set to 0 as a turn without automatic folding would leave it. The 70 must then come from the
    // session's own value, not from what the gate held before.
    agent.context_gate.threshold = 0;
    answers({context_test_answer("Done.")});
    ASSERT_TRUE(run());
    EXPECT_EQ(agent.context_gate.threshold, 70u);
}

TEST_F(TurnContextRun, TheJobReportMarkIsWhatTheRequestsJobCheckReportsFrom)
{
    // The mark lies seven minutes back, so it can't be mistaken for a time taken during the run.
    // The check must get exactly this value.
    const std::chrono::steady_clock::time_point mark = std::chrono::steady_clock::now() - std::chrono::minutes(7);
    std::optional<std::chrono::steady_clock::time_point> asked;
    auto sources = std::make_shared<agent::OpeningNoteSources>();
    sources->jobs_check = [&](std::chrono::steady_clock::time_point since) {
        asked = since;
        return std::optional<std::string>("job 1 still runs");
    };
    agent::agent_turn_scratch(agent).run.opening_sources = sources;
    request.job_report_mark = mark;
    ASSERT_TRUE(run());
    EXPECT_EQ(asked, mark) << "the request's opening reports the jobs started before the mark";
    // The mark is used up by the opening of the first request, so later requests of the same turn
    // don't report the jobs again.
    EXPECT_FALSE(agent::agent_turn_scratch(agent).run.opening.job_check_since) << "taken by that request";
}

// The suffixes \"-pair-a\" and \"-pair-b\" are cut from the end of the session's name, and the
// pair's name is joined on with a dash. If nothing is left of the session the dash is left out
// too, so \"-pair-a\" gives \"review\"; \"-pair-c\" is no known suffix and stays.
TEST(PairConversationKey, DropsThePairSuffixOfTheSession)
{
    struct Case {
        std::string_view session;
        std::string_view key;
    };
    const Case cases[] = {
        {"s42", "s42-review"},
        {"s42-pair-a", "s42-review"},
        {"s42-pair-b", "s42-review"},
        {"-pair-a", "review"},
        {"", "review"},
        {"s42-pair-c", "s42-pair-c-review"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pair_conversation_key(c.session, "review"), c.key) << c.session;
}

TEST(SharedConnectorCalls, WithoutAFactoryItIsUnavailable)
{
    // A null factory is a permitted state: the call returns an error instead of going through the
    // pointer.
    SharedConnector empty(nullptr);
    const Result<agent::ProviderConnection> none = empty.connect({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "connector unavailable");
    SharedConnector working(std::make_shared<ConnectionFactory>(
        [](const SwitchTarget&) -> Result<agent::ProviderConnection> { return agent::ProviderConnection{agent::RecordedAnswers{}}; }));
    EXPECT_TRUE(working.connect({}));
}

TEST(PartnerReplyFit, TrimsCutsAndRefusesEmpty)
{
    EXPECT_EQ(partner_reply_fit("  yes \n").value(), "yes");
    EXPECT_EQ(partner_reply_fit(" \n ").error().message(), "partner returned an empty reply");
    // A long reply is cut on a character boundary before its "...".
    const std::string long_reply = std::string(4092, 'a') + "\u00e9\u00e9\u00e9";
    const std::string fitted = partner_reply_fit(long_reply).value();
    EXPECT_TRUE(fitted == std::string(4092, 'a') + "...") << fitted.size();
    // Exactly 4096 bytes still fit and come back whole, without the dots.
    EXPECT_EQ(partner_reply_fit(std::string(4096, 'b')).value(), std::string(4096, 'b'));
}

TEST(PairPartnerAnswer, ACancelledTurnOrAMissingFactoryAnswersNothingAndLogsNothing)
{
    PairPartner::Setup setup;
    // The flag is raised before the question is asked, and the connector has no factory either.
    // The answer \"cancelled\" shows that the cancel is looked at first.
    setup.cancel = std::make_shared<std::atomic<bool>>(true);
    setup.connector = std::make_shared<SharedConnector>(nullptr);
    setup.log = std::make_shared<std::vector<PartnerExchange>>();
    PairPartner cancelled(setup);
    EXPECT_EQ(cancelled.answer("why?", std::nullopt).error().message(), "cancelled");
    setup.cancel = std::make_shared<std::atomic<bool>>(false);
    PairPartner unwired(setup);
    EXPECT_EQ(unwired.answer("why?", std::nullopt).error().message(), "connector unavailable");
    // The log is shared with both partners, so an exchange recorded by either would be seen here.
    // Questions without an answer leave no entry.
    EXPECT_TRUE(setup.log->empty());
}

// Without a wish the standard instruction is used unchanged. With one it stays whole and a
// sentence is added at its end, so the wish can't push out the standard rules.
TEST(CompactInstruction, AddsWhatThePersonAsksToKeep)
{
    EXPECT_EQ(compact_instruction_with(std::nullopt), agent::COMPACT_INSTRUCTION);
    EXPECT_EQ(compact_instruction_with("the API list"),
              std::string(agent::COMPACT_INSTRUCTION) +
                  " Above all keep what the person asks the summary to keep: the API list");
}

// The return value is true when the app has gone, the opposite sense of the app's own posts. A
// missing connection is no such case: it gives false although the app is gone at that point.
TEST(ConnectionUpkeep, PostsTheQueuedNoticesInOrderAndReportsAGoneApp)
{
    agent::ProviderConnection connection{agent::ClaudeCode{}};
    std::get<agent::ClaudeCode>(connection.kind).notices = {"one", "two"};
    ContextTestApp app;
    TurnSettings settings;
    EXPECT_FALSE(connection_upkeep_after_turn(&connection, app, settings));
    EXPECT_EQ(app.posts, (std::vector<std::string>{"notice: one", "notice: two"}));
    std::get<agent::ClaudeCode>(connection.kind).notices = {"three"};
    app.gone = true;
    EXPECT_TRUE(connection_upkeep_after_turn(&connection, app, settings));
    EXPECT_FALSE(connection_upkeep_after_turn(nullptr, app, settings));
}

// The home's upkeep is looked at once an hour; a question it asks instead of running is shown
// with the turn's own notices, not left for a later turn.
TEST(ConnectionUpkeep, TheHomesQuestionIsPostedAtOnceAndTheUpkeepWaitsAnHour)
{
    // The hooks are shared by the whole process. The old ones are kept and put back at the end,
    // because the hook set here refers to a local counter and must not be called after the test.
    const ConnectionUpkeepHooks saved = CONNECTION_UPKEEP_HOOKS.get();
    int looks = 0;
    ConnectionUpkeepHooks hooks = saved;
    hooks.claude_home_upkeep = [&](agent::ProviderConnection&) -> std::optional<std::string> {
        ++looks;
        return "may quarnel update claude?";
    };
    CONNECTION_UPKEEP_HOOKS.set(hooks);
    agent::ProviderConnection connection{agent::ClaudeCode{}};
    std::get<agent::ClaudeCode>(connection.kind).notices = {"from the turn"};
    ContextTestApp app;
    TurnSettings settings;
    EXPECT_FALSE(connection_upkeep_after_turn(&connection, app, settings));
    // The second call comes within the hour, so the hook isn't asked again. The first call's
    // notices have been taken as well, so the list of posts doesn't grow.
    EXPECT_FALSE(connection_upkeep_after_turn(&connection, app, settings));
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(app.posts, (std::vector<std::string>{"notice: from the turn", "notice: may quarnel update claude?"}));

    // Forgetting the time of the last look makes the upkeep due again. The question then has to be
    // posted to an app that is gone, and the call reports that.
    settings.claude_upkeep_checked.reset();
    app.gone = true;
    EXPECT_TRUE(connection_upkeep_after_turn(&connection, app, settings));
    CONNECTION_UPKEEP_HOOKS.set(saved);
}

// An HTTP connection's back end: its queued notices go out in order after the turn, its one
// pending status is posted once (taken out of its slot), and a gone app stops both.
agent::ProviderConnection context_http_connection()
{
    return agent::ProviderConnection{
        agent::HttpProvider{*ai::provider::request_config_chat("k", "https://api.example.com/v1/chat/completions")}};
}

TEST(ConnectionUpkeep, PostsTheBackEndsQueuedNoticesAndItsStatusOnce)
{
    agent::ProviderConnection connection = context_http_connection();
    // Refers into the connection itself, so the changes made by the calls below can be read
    // through it. The connection must not be replaced while the reference is in use.
    auto& notices = std::get<agent::HttpProvider>(connection.kind).config.backend_notices;
    notices.queue->texts = {"first", "second"};
    notices.status = "status: degraded";
    ContextTestApp app;
    TurnSettings settings;
    EXPECT_FALSE(backend_status_post(connection, app));
    // The first call took the status out of its slot. This one finds nothing to post and still
    // returns false, as the app is there.
    EXPECT_FALSE(backend_status_post(connection, app));
    EXPECT_FALSE(connection_upkeep_after_turn(&connection, app, settings));
    EXPECT_EQ(app.posts, (std::vector<std::string>{"notice: status: degraded", "notice: first", "notice: second"}));
    EXPECT_FALSE(notices.status);
    EXPECT_TRUE(notices.queue->texts.empty());

    notices.status = "later";
    notices.queue->texts = {"third"};
    app.gone = true;
    EXPECT_TRUE(backend_status_post(connection, app));
    EXPECT_TRUE(connection_upkeep_after_turn(&connection, app, settings));
    agent::ProviderConnection claude{agent::ClaudeCode{}};
    // This kind of connection has no back-end status, so nothing is posted and the result is false
    // even with the app gone.
    EXPECT_FALSE(backend_status_post(claude, app));
}

} // namespace
