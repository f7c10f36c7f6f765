// The switching of an interactive turn against a scripted connector and an app channel that
// records its posts (or is gone): what is posted with which text, where the agent ends up, and
// which accounts are left out afterwards.
#include "turn/run/limits_switching.h"

#include "accounts/usage/limit_registry.h"
#include "agent/model_resolve.h"
#include "state/lang/lang.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <set>

namespace {

using namespace quarnel;
using namespace quarnel::turn;
using quarnel::agent::FailureClass;

// Stands in for real connections: `connect` decides only by `refused`, and `resolve` hands the
// target back as given. A test fills `refused` to make particular accounts fail and reads
// `connects` to see what was tried, so no outcome here depends on a network or a key.
class SwitchingTestConnector final : public SwitchConnector {
public:
    std::set<std::string> refused;
    std::vector<std::string> connects;
    Opened connect(std::string_view account, std::string_view, std::string_view model) override
    {
        // Noted before the refusal is decided, so a refused try is listed too. The entry has the
        // form "model@account", as in "gem@antigravity", and it holds the model name as the caller
        // passed it, which lets a test see whether a suffix was cut off first.
        connects.push_back(std::string(model) + "@" + std::string(account));
        // The reason returned here comes back in the texts the tests compare: refusing p/b yields
        // "the model was not changed to m2@p/b: no key for p/b". Rewording it breaks those
        // expectations.
        if (refused.contains(std::string(account)))
            return {std::nullopt, "no key for " + std::string(account)};
        // A connection with no recorded answers is enough, because the attempts in these tests are
        // made up by the fixture's rerun callback and do not send anything through it.
        return {agent::ProviderConnection{agent::RecordedAnswers{}}, std::nullopt};
    }
    Result<Resolved> resolve(const SwitchTarget& target, std::string_view session_account) override
    {
        // A target without an account stays on the session's account; one without a model resolves
        // to an empty model name, not to the session's model.
        return Resolved{target.account.value_or(std::string(session_account)), target.model.value_or("")};
    }
};

// Records every post; `gone` makes every post fail as when the app has ended.
class SwitchingTestApp final : public AppChannel {
public:
    bool gone = false;
    std::deque<size_t> answers; // what the person picks, in order; none left: nobody answers
    std::vector<std::string> posts;
    std::vector<Question> questions;
    bool notice(std::string_view text) override { return record("notice: " + std::string(text)); }
    bool account_switched(const TargetLabels& labels, std::string_view notice, const std::vector<std::string>&) override
    {
        return record("switched " + labels.label + ": " + std::string(notice));
    }
    bool fallback_switched(const TargetLabels& labels, std::string_view notice) override
    {
        return record("fallback " + labels.label + ": " + std::string(notice));
    }
    bool model_switched(const TargetLabels& labels) override { return record("model " + labels.label); }
    bool catalog_refreshed(std::string_view account) override { return record("catalog " + std::string(account)); }
    bool turn_wait(uint64_t, std::string_view notice) override { return record("wait: " + std::string(notice)); }
    bool turn_retry(std::string_view failure) override { return record("retry: " + std::string(failure)); }
    bool compaction_done(std::string_view report) override { return record("compacted " + std::string(report)); }
    bool pair_update(const std::vector<std::string>&,
                     const std::vector<std::pair<std::string, std::string>>&) override { return record("pair"); }
    std::optional<size_t> ask(const Question& question) override
    {
        // Kept before the check for an answer, so a test can read the text of a question that
        // nobody answered or that a gone app could not take.
        questions.push_back(question);
        // No answer has to differ from an index: 0 would pick the first option, which in the
        // limits question is the switch.
        if (gone || answers.empty())
            return std::nullopt;
        const size_t answer = answers.front();
        answers.pop_front();
        return answer;
    }

private:
    // All posts pass through here, so `gone` makes each of them return false at once. A failed
    // post leaves no entry, which means `posts` holds just what the app would have received, in
    // order.
    bool record(std::string text)
    {
        if (gone)
            return false;
        posts.push_back(std::move(text));
        return true;
    }
};

// Three sources with a model and an account each, in the order the tests rely on: from m1@p/a the
// next place is m2@p/b, and m3@p/c follows when p/b is refused, declined or too full. Tests that
// need fewer places to go cut the tail off with `sources.resize`.
accounts::CompositeAccount switching_test_team(accounts::SwitchMode mode)
{
    accounts::CompositeAccount team;
    team.name = "team";
    team.switch_mode = mode;
    team.policy = accounts::CompositePolicy::Sticky;
    team.sources = {{"m1", "p/a", {}, std::nullopt, false},
                    {"m2", "p/b", {}, std::nullopt, false},
                    {"m3", "p/c", {}, std::nullopt, false}};
    return team;
}

// Starts each test on m1@p/a, the first source of a composite in Auto mode. The limit registry
// lives outside the fixture, so it is emptied both before and after a test; otherwise a limit
// recorded for p/a in one test would change the decisions of the next.
class LimitsSwitching : public ::testing::Test {
protected:
    void SetUp() override
    {
        quarnel::test::limit_registry_reset();
        agent.model = "m1";
        agent.account_text = "p/a";
        team(accounts::SwitchMode::Auto);
    }
    void TearDown() override { quarnel::test::limit_registry_reset(); }
    void team(accounts::SwitchMode mode)
    {
        // Replaces the whole list, so it also undoes an earlier `sources.resize`: choose the mode
        // first and shorten the sources after. The selected label carries the mark before the
        // name, while the composite itself is named plainly "team".
        shared.switching.accounts_config.composites = {switching_test_team(mode)};
        shared.switching.accounts_config.selected_label = "\u2756 team";
    }
    // Ten minutes and a half: a second passing before the line is built still reads "10m".
    void limit_current() { accounts::limit_registry_record_hit("p/a", "m1", worker_now_seconds() + 630, 0); }
    bool snoozed(std::string_view account)
    {
        // Asks for the combined exclusions, not for `shared.snoozed` alone, so an account left out
        // because it went silent counts here as well.
        const std::vector<std::string> out = worker_exclusions(shared, worker_now_seconds());
        return std::ranges::find(out, account) != out.end();
    }
    // Plays one failed attempt into the switching. The callback stands for running the attempt
    // again: it counts the call and returns an outcome without an error, so `reruns` tells how
    // often the switching went on with the turn. The default text names no reset time; a test that
    // needs one passes it as JSON.
    ChainSteps::Switching after(FailureClass kind, std::string text = "it failed")
    {
        AttemptOutcome outcome;
        outcome.error = std::move(text);
        outcome.kind = kind;
        return limits_switching_after_failure(context, outcome, [this] {
            ++reruns;
            return AttemptOutcome{};
        });
    }

    agent::AgentState agent;
    agent::ProviderConnection connection{agent::RecordedAnswers{}};
    SwitchingTestConnector connector;
    WorkerShared shared;
    SwitchingTestApp app;
    std::atomic<bool> cancel{false};
    bool switch_available = false;
    bool retry_in_place = false;
    // Declared after the members it is built from, since members are initialised in declaration
    // order. Tests change `agent`, `shared`, `app` and `cancel` between calls and expect the next
    // call through this same context to see the change.
    SwitchContext context{agent, connection, connector, shared, app, cancel, {}, {}, {}, &switch_available,
                          &retry_in_place};
    uint32_t reruns = 0;
};

// The number is the second at which an entry ends. Adding p/a again with 500 replaces the entry
// for 100, and the silent p/b does not count in `snoozed`, so the size stays 1. At 200 p/b's 150
// has passed and only p/a is left out; at 120 both are.
TEST(WorkerSharedOps, SnoozesReplaceOlderEntriesAndOnlyFutureOnesExclude)
{
    WorkerShared shared;
    limits_snooze_add(shared, "p/a", 100);
    limits_snooze_add(shared, "p/a", 500);
    limits_silent_add(shared, "p/b", 150);
    EXPECT_EQ(shared.snoozed.size(), 1u);
    EXPECT_EQ(worker_exclusions(shared, 200), std::vector<std::string>{"p/a"});
    EXPECT_EQ(worker_exclusions(shared, 120), (std::vector<std::string>{"p/a", "p/b"}));
    // The end itself is no longer excluded: an entry until 500 has no effect at 500, so an account
    // is free again in the very second its time runs out.
    EXPECT_TRUE(worker_exclusions(shared, 500).empty());
}

TEST(WorkerSharedOps, TheLastStatusIsToldOnceAndClearedBySwitching)
{
    WorkerShared shared;
    EXPECT_EQ(limit_notice_take_changed(shared, {"p/a", 1, 42, "told"}), std::optional<std::string>("told"));
    // Same account, kind and reset: not told again, whatever the text.
    EXPECT_EQ(limit_notice_take_changed(shared, {"p/a", 1, 42, "again"}), std::nullopt);
    EXPECT_EQ(limit_notice_take_changed(shared, {"p/a", 1, 43, "later"}), std::optional<std::string>("later"));
    // Setting the current label drops the remembered status. The same account, kind and reset of
    // 43 that would have been held back a moment ago is therefore told again after a switch.
    worker_current_label_set(shared, "p/b");
    EXPECT_EQ(shared.last_status, std::nullopt);
    EXPECT_EQ(limit_notice_take_changed(shared, {"p/a", 1, 43, "later"}), std::optional<std::string>("later"));
}

// The composite holds m1@p/a, so that pair gives no note. The pair m9@p/a is outside it and gives
// the name once, then nothing. Changing only the account to p/z makes a new pair, which is noted
// again.
TEST(WorkerSharedOps, TheCompositeMembershipIsNotedOncePerPair)
{
    WorkerShared shared;
    shared.switching.accounts_config.composites = {switching_test_team(accounts::SwitchMode::Auto)};
    shared.switching.accounts_config.selected_label = "\u2756 team";
    EXPECT_EQ(composite_membership_note(shared, "m1", "p/a"), std::nullopt);
    EXPECT_EQ(composite_membership_note(shared, "m9", "p/a"), std::optional<std::string>("team"));
    EXPECT_EQ(composite_membership_note(shared, "m9", "p/a"), std::nullopt);
    EXPECT_EQ(composite_membership_note(shared, "m9", "p/z"), std::optional<std::string>("team"));
}

TEST(WorkerSharedOps, EveryChangeOfTheStatusRecordRaisesItsGeneration)
{
    SessionStatus status;
    const uint64_t before = status.snapshot().generation;
    status.turn_started("m1", "p/a", {"hello"});
    EXPECT_GT(status.snapshot().generation, before);
    EXPECT_TRUE(status.snapshot().running);
    status.turn_ended("done");
    EXPECT_FALSE(status.snapshot().running);
    EXPECT_EQ(status.snapshot().last_state, "done");
    // One step for the start and one for the end. The snapshots taken in between add nothing, so
    // someone holding an older generation can tell that the record changed by comparing the
    // numbers.
    EXPECT_EQ(status.snapshot().generation, before + 2);
}

TEST(EffortForAccepted, PicksTheNearestAcceptedLevel)
{
    using L = ai::EffortLevel;
    // Returns an optional so that a known list and `nullopt` fit the same column of the table.
    // `nullopt` stands for a model whose levels are not known, and the last case expects Off for
    // it whatever level was wanted.
    const auto list = [](std::initializer_list<L> levels) {
        ai::EffortList out;
        for (const L level : levels)
            out.push(level);
        return std::optional<ai::EffortList>(out);
    };
    struct Case {
        L wanted;
        std::optional<ai::EffortList> accepted;
        L chosen;
    };
    // An accepted level is kept as it is. High with only Low and Xhigh goes up to Xhigh, and Low
    // with Medium and High goes up to Medium. Max lies above all that is offered in its case, so
    // it comes down to the highest one, Medium.
    const Case cases[] = {
        {L::Medium, list({L::Low, L::Medium, L::High}), L::Medium},
        {L::High, list({L::Low, L::Xhigh}), L::Xhigh},
        {L::Max, list({L::Low, L::Medium}), L::Medium},
        {L::Low, list({L::Medium, L::High}), L::Medium},
        {L::High, std::nullopt, L::Off},
    };
    for (const Case& c : cases)
        EXPECT_EQ(effort_for_accepted(c.wanted, c.accepted), c.chosen) << static_cast<int>(c.wanted);
}

TEST_F(LimitsSwitching, AntigravityKeepsTheEffortOfTheModelsSuffix)
{
    const EffortLevelsLookup levels = [](const agent::AgentState&, agent::ProviderConnection&) {
        ai::EffortList out;
        out.push(ai::EffortLevel::Low);
        out.push(ai::EffortLevel::High);
        return std::optional<ai::EffortList>(out);
    };
    Result<TargetLabels> labels =
        agent_switch_to_target(agent, connection, connector, {"antigravity", std::nullopt, "gem-high"}, {}, levels);
    ASSERT_TRUE(labels);
    // The target named "gem-high", but the connection is opened for "gem": the suffix is taken off
    // before connecting and comes back as the effort below. It does not count as pinned.
    EXPECT_EQ(connector.connects, std::vector<std::string>{"gem@antigravity"});
    EXPECT_EQ(agent.effort_text, "high");
    EXPECT_FALSE(agent.effort_pinned);
    connector.refused = {"p/q"};
    labels = agent_switch_to_target(agent, connection, connector, {"p/q", std::nullopt, "m5"}, {}, levels);
    ASSERT_FALSE(labels);
    // The message joins the switch's own words and pair label with the connector's reason. The
    // caller gets it as an error and nothing is thrown.
    EXPECT_EQ(labels.error().message(), "the model was not changed to m5@p/q: no key for p/q");
}

// The level the session runs at is fitted to the levels the next pair's model takes, whether it
// was set in the session or the session started with it (only its word recorded).
TEST_F(LimitsSwitching, TheSessionsLevelIsFittedToTheNextPairsLevels)
{
    // Answers the same two levels whatever agent and connection it is given, with a gap between
    // Low and Xhigh so that neither "high" nor "off" can be kept unchanged.
    const EffortLevelsLookup levels = [](const agent::AgentState&, agent::ProviderConnection&) {
        ai::EffortList out;
        out.push(ai::EffortLevel::Low);
        out.push(ai::EffortLevel::Xhigh);
        return std::optional<ai::EffortList>(out);
    };
    struct Case {
        const char* what;
        std::optional<ai::EffortLevel> slot;
        std::string word;
        std::string after;
    };
    const Case cases[] = {
        {"set in the session", ai::EffortLevel::High, "high", "xhigh"},
        {"started with", std::nullopt, "high", "xhigh"},
        {"started with, below every level", std::nullopt, "off", "low"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both the slots and the word are set anew for each case, because the switch before has
        // left its fitted level in the agent: without this the second case would start from
        // "xhigh" and pass without fitting anything.
        agent.effort_slots = {c.slot, std::nullopt};
        agent.effort_text = c.word;
        ASSERT_TRUE(agent_switch_to_target(agent, connection, connector, {"p/b", std::nullopt, "m2"}, {}, levels));
        EXPECT_EQ(agent.effort_text, c.after);
    }
}

// The ladder the session learned for the old pair does not judge the effort sent to the new one:
// a level beyond the old model's listed levels is not marked as such for the model moved to.
TEST_F(LimitsSwitching, TheOldPairsLadderDoesNotGoWithTheSwitch)
{
    agent.effort_text = "max";
    agent.model_record.effort_set = ai::EFFORT_SET_KNOWN | (1u << static_cast<unsigned>(ai::EffortLevel::High));
    // Checks the starting point first: with High as the only known level, "max" lies beyond the
    // old model's list and the flag is set. Without this line the check after the switch could
    // pass although the flag had not been raised at all.
    ASSERT_TRUE(agent::resolution_input_fill(agent, ai::WireDialect::AnthropicMessages).flags.allow_extended_effort);
    ASSERT_TRUE(agent_switch_to_target(agent, connection, connector, {"p/q", std::nullopt, "m5"}, {}, {}));
    EXPECT_EQ(agent.model, "m5");
    EXPECT_FALSE(agent::resolution_input_fill(agent, ai::WireDialect::AnthropicMessages).flags.allow_extended_effort);
}

TEST_F(LimitsSwitching, BeforeAnAttemptALimitMovesToTheNextSource)
{
    // Nothing is recorded yet, so the check leaves the session where it is. It runs before
    // `limit_current` to show that the switch that follows comes from the limit.
    EXPECT_EQ(limits_switch_before_attempt(context).kind, BeforeAttempt::Kind::Stay);
    limit_current();
    connector.refused = {"p/b"};
    // One call deals with both targets: p/b refuses and is told as a notice, then p/c is tried and
    // taken. The caller sees only the final Switched, and the two posts show the order.
    EXPECT_EQ(limits_switch_before_attempt(context).kind, BeforeAttempt::Kind::Switched);
    EXPECT_EQ(agent.account_text, "p/c");
    ASSERT_EQ(app.posts.size(), 2u);
    EXPECT_EQ(app.posts[0], "notice: limits: the model was not changed to m2@p/b: no key for p/b");
    EXPECT_EQ(app.posts[1], "switched m3@p/c: limits: p/a is spent (m1) (retry in 10m) \u2192 m3@p/c \u00b7 another "
                            "model \u00b7 cache starts cold");
    // The failed target is left out for half an hour.
    EXPECT_TRUE(snoozed("p/b"));
    // The label stays that of the composite although the account is now p/c: moving between its
    // sources does not change what the person selected.
    EXPECT_EQ(shared.current_label, std::optional<std::string>("\u2756 team"));
}

TEST_F(LimitsSwitching, AnAccountPastTheSwitchThresholdLeavesBeforeItsLimit)
{
    // A rate reading of the current account at 85 %, then 95 %, of its window; the switch point is 90 %.
    const auto used = [](std::string_view account, uint64_t permille) {
        // Turns a used share in thousandths into a reading: 850 leaves 150 of 1000, which is 85 %
        // used. The reset lies an hour ahead so that the window is still open when the check reads
        // it.
        accounts::RateLimitReading reading;
        reading.present = reading.limit_known = reading.remaining_known = true;
        reading.limit = 1000;
        reading.remaining = 1000 - permille;
        reading.reset = accounts::RateLimitReading::Reset::In;
        reading.reset_in = 3600;
        accounts::limit_registry_record_rate_limits(account, "", reading, worker_now_seconds());
    };
    used("p/a", 850);
    EXPECT_EQ(limits_switch_before_attempt(context).kind, BeforeAttempt::Kind::Stay);
    used("p/a", 950);
    used("p/b", 810); // past the switch point less its ten-point margin: not a place to go
    EXPECT_EQ(limits_switch_before_attempt(context).kind, BeforeAttempt::Kind::Switched);
    // p/b at 81 % is over the 80 % allowed for a target, so it is passed by. p/c has no reading
    // and is taken.
    EXPECT_EQ(agent.account_text, "p/c");
    EXPECT_EQ(agent.model, "m3");
}

// Under ask, an account that is near its window's end, not spent, is asked about as it stands.
TEST_F(LimitsSwitching, AskModeNamesTheWindowOfAnAccountPastTheSwitchPoint)
{
    team(accounts::SwitchMode::Ask);
    accounts::RateLimitReading reading;
    reading.present = reading.limit_known = reading.remaining_known = true;
    reading.limit = 1000;
    // 50 left of 1000 gives the 95 % in the question. The reset of 3950 seconds is 65 minutes and
    // 50 seconds, shown as "1h05m".
    reading.remaining = 50;
    reading.reset = accounts::RateLimitReading::Reset::In;
    reading.reset_in = 3900 + 50; // a second passing before the line is built still reads "1h05m"
    accounts::limit_registry_record_rate_limits("p/a", "", reading, worker_now_seconds());
    app.answers = {1};
    EXPECT_EQ(limits_switch_before_attempt(context).kind, BeforeAttempt::Kind::Stay);
    ASSERT_EQ(app.questions.size(), 1u);
    EXPECT_EQ(app.questions[0].text,
              "p/a at 95% of the plan's window (resets in 1h05m). Go on on m2@p/b? Its prompt cache starts cold.");
}

TEST_F(LimitsSwitching, NoEligibleAccountIsToldOnce)
{
    // With p/a as the only source there is nowhere to move, so the limit can only be told.
    shared.switching.accounts_config.composites[0].sources.resize(1);
    limit_current();
    const BeforeAttempt first = limits_switch_before_attempt(context);
    ASSERT_EQ(first.kind, BeforeAttempt::Kind::Notice);
    EXPECT_EQ(first.notice, "limits: p/a is spent (m1) (retry in 10m), no eligible account to switch to "
                            "\u2014 next recorded reset/retry: p/a in 10m");
    // The limit is unchanged, so the second check stays quiet instead of returning the same notice
    // before each attempt.
    EXPECT_EQ(limits_switch_before_attempt(context).kind, BeforeAttempt::Kind::Stay);
}

TEST_F(LimitsSwitching, AskModeAsksAndADeclineSnoozesTheTarget)
{
    team(accounts::SwitchMode::Ask);
    limit_current();
    // The answer is an index into the options: 1 is "Stay on m1@p/a". Reordering the options would
    // turn this decline into a switch.
    app.answers = {1};
    EXPECT_EQ(limits_switch_before_attempt(context).kind, BeforeAttempt::Kind::Stay);
    ASSERT_EQ(app.questions.size(), 1u);
    const Question& question = app.questions[0];
    EXPECT_EQ(question.id, "limits");
    EXPECT_EQ(question.text, "p/a is spent (m1) (retry in 10m). Go on on m2@p/b? Its prompt cache starts cold.");
    ASSERT_EQ(question.options.size(), 2u);
    EXPECT_EQ(question.options[0].label, "Switch to m2@p/b");
    EXPECT_EQ(question.options[0].description, "the turn goes on there");
    EXPECT_EQ(question.options[1].label, "Stay on m1@p/a");
    EXPECT_EQ(question.options[1].description, "not asked again until its window turns over");
    // The decline leaves out the proposed target, not the account the session stays on.
    EXPECT_TRUE(snoozed("p/b"));
    EXPECT_EQ(agent.account_text, "p/a");
    // The next offer skips the declined target; a yes switches.
    app.answers = {0};
    EXPECT_EQ(limits_switch_before_attempt(context).kind, BeforeAttempt::Kind::Switched);
    EXPECT_EQ(agent.account_text, "p/c");
}

// Asking first is for a spent limit: the question names the spent account as the registry has it
// now, in the person's language; a refused
// key, an overloaded provider or a silence asks nothing and goes to the fallback chain.
TEST_F(LimitsSwitching, AskModeAsksOnlyOnALimit)
{
    struct Case {
        FailureClass kind;
        bool russian;
        std::string head; // empty: no question
        std::string then; // what follows the account's state
    };
    const Case cases[] = {
        {FailureClass::UsageLimit, false, "p/a is spent", ". Go on on m2@p/b?"},
        {FailureClass::UsageLimit, true, "p/a is spent", ". Продолжить на m2@p/b?"},
        {FailureClass::AccessRefused, false, "", ""},
        {FailureClass::Retryable, false, "", ""},
        {FailureClass::StreamBroke, false, "", ""},
    };
    const uint8_t before = state::UI_LANGUAGE.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        team(accounts::SwitchMode::Ask);
        // The person declines in each case that asks, which leaves p/b out. If that were kept, the
        // second case would ask about another source and miss the "m2@p/b" it looks for.
        shared.snoozed.clear();
        shared.silent.clear();
        shared.switching.tried_set.clear();
        app.questions.clear();
        agent.model = "m1";
        agent.account_text = "p/a";
        app.answers = {1};
        state::UI_LANGUAGE.store(static_cast<uint8_t>(c.russian ? state::UiLanguage::Russian : state::UiLanguage::English));
        const ChainSteps::Switching switched = after(c.kind);
        // The language is shared by the whole process, so it is put back right after the call,
        // before the assertions: a failing ASSERT returns from the test and would otherwise leave
        // Russian set for later ones.
        state::UI_LANGUAGE.store(before);
        // Holds for the limit cases as well, since the scripted answer is to stay: a declined
        // question hands the failure to the fallback chain just like a failure that asked nothing.
        EXPECT_EQ(switched.kind, ChainSteps::Switching::Kind::HandOver);
        EXPECT_EQ(agent.account_text, "p/a");
        if (c.head.empty()) {
            EXPECT_TRUE(app.questions.empty()) << app.questions[0].text;
            continue;
        }
        ASSERT_EQ(app.questions.size(), 1u);
        EXPECT_EQ(app.questions[0].text.substr(0, c.head.size()), c.head) << app.questions[0].text;
        EXPECT_NE(app.questions[0].text.find(c.then), std::string::npos) << app.questions[0].text;
    }
}

TEST_F(LimitsSwitching, TheQuestionAndTheSwitchNoticeSpeakRussian)
{
    const uint8_t before = state::UI_LANGUAGE.load();
    state::UI_LANGUAGE.store(static_cast<uint8_t>(state::UiLanguage::Russian));
    team(accounts::SwitchMode::Ask);
    limit_current();
    app.answers = {1};
    // The question can come from two places, before an attempt and after a failure, and both are
    // run under the same language. One scripted answer suffices: the second question finds none
    // left, yet it is still recorded, which gives the two expected below.
    limits_switch_before_attempt(context);
    after(FailureClass::UsageLimit);
    state::UI_LANGUAGE.store(before);
    ASSERT_EQ(app.questions.size(), 2u);
    EXPECT_EQ(app.questions[0].options[0].label, "Переключиться на m2@p/b");
    EXPECT_TRUE(app.questions[0].text.find("Продолжить на m2@p/b?") != std::string::npos)
        << app.questions[0].text;
}

TEST_F(LimitsSwitching, AGoneAppEndsTheCheck)
{
    limit_current();
    connector.refused = {"p/b"};
    app.gone = true;
    // The refusal of p/b has to be posted as a notice, and with the app gone that post returns
    // false. The check reports this as its own kind, so the caller can tell it from a plain Stay.
    EXPECT_EQ(limits_switch_before_attempt(context).kind, BeforeAttempt::Kind::AppGone);
}

TEST_F(LimitsSwitching, AfterAFailureEachClassTellsItsSwitch)
{
    struct Case {
        FailureClass kind;
        std::string notice;
    };
    const Case cases[] = {
        {FailureClass::AccessRefused,
         "switched m2@p/b: accounts: m1@p/a \u2014 the key was not accepted \u2192 m2@p/b \u00b7 cache starts cold"},
        {FailureClass::StreamBroke, "switched m2@p/b: silence: m1@p/a sent nothing \u2192 m2@p/b \u00b7 cache starts cold"},
        {FailureClass::Retryable,
         "switched m2@p/b: composite: m1@p/a \u2014 the provider is overloaded \u2192 m2@p/b \u00b7 cache starts cold"},
    };
    for (const Case& c : cases) {
        // Each case must look like a fresh turn on m1@p/a. Without clearing these, the pairs asked
        // in the case before would no longer be open and the expected move to p/b would fail.
        shared.snoozed.clear();
        shared.silent.clear();
        shared.switching.tried_set.clear();
        shared.switching.switch_failed = false;
        app.posts.clear();
        agent.model = "m1";
        agent.account_text = "p/a";
        const ChainSteps::Switching switched = after(c.kind);
        EXPECT_EQ(switched.kind, ChainSteps::Switching::Kind::Loop);
        ASSERT_EQ(app.posts.size(), 1u);
        EXPECT_EQ(app.posts[0], c.notice);
        EXPECT_EQ(agent.account_text, "p/b");
        // A refused key or a silence leaves the failed account out for a while.
        EXPECT_EQ(snoozed("p/a"), c.kind != FailureClass::Retryable);
    }
    // Three cases, one rerun each: every switch was followed by running the attempt again on the
    // new pair.
    EXPECT_EQ(reruns, 3u);
}

TEST_F(LimitsSwitching, ASwitchThatFailsIsToldAndTheNextSourceTried)
{
    connector.refused = {"p/b"};
    const ChainSteps::Switching switched = after(FailureClass::UsageLimit);
    EXPECT_EQ(switched.kind, ChainSteps::Switching::Kind::Loop);
    ASSERT_EQ(app.posts.size(), 2u);
    EXPECT_EQ(app.posts[0], "notice: limits: the model was not changed to m2@p/b: no key for p/b");
    EXPECT_EQ(agent.account_text, "p/c");
    EXPECT_TRUE(snoozed("p/b"));
}

TEST_F(LimitsSwitching, ACompositeWhoseEverySourceWentSilentEndsTheTurn)
{
    shared.switching.accounts_config.composites[0].sources.resize(2);
    // With two sources, the first silence moves from p/a to p/b and the turn goes on. The second
    // finds both already asked, so the turn ends, and the "2" in the text is that number of pairs.
    ASSERT_EQ(after(FailureClass::StreamBroke, "the provider sent nothing").kind, ChainSteps::Switching::Kind::Loop);
    const ChainSteps::Switching ended = after(FailureClass::StreamBroke, "the provider sent nothing");
    ASSERT_EQ(ended.kind, ChainSteps::Switching::Kind::Final);
    EXPECT_EQ(ended.outcome.error,
              std::optional<std::string>("every source of \u2756 team went silent in this turn (2 asked once each): "
                                         "press Esc and send the message again, or fold the history with /compact"));
}

// The fixture's language is restored at the end of each case.
struct RussianLimitsSwitching : LimitsSwitching {
    // Initialised before the constructor's body stores Russian, so it holds the earlier language.
    // The destructor runs even when an ASSERT leaves the test early, so the language is put back
    // on that path too.
    const uint8_t before = state::UI_LANGUAGE.load();
    RussianLimitsSwitching() { state::UI_LANGUAGE.store(static_cast<uint8_t>(state::UiLanguage::Russian)); }
    ~RussianLimitsSwitching() override { state::UI_LANGUAGE.store(before); }
};

TEST_F(RussianLimitsSwitching, ARefusedKeyIsToldInRussian)
{
    EXPECT_EQ(after(FailureClass::AccessRefused).kind, ChainSteps::Switching::Kind::Loop);
    ASSERT_EQ(app.posts.size(), 1u);
    EXPECT_EQ(app.posts[0], "switched m2@p/b: аккаунты: m1@p/a \u2014 ключ не принят \u2192 m2@p/b \u00b7 кэш начнётся с нуля");
}

TEST_F(RussianLimitsSwitching, ASilentCompositeIsToldInRussian)
{
    shared.switching.accounts_config.composites[0].sources.resize(2);
    ASSERT_EQ(after(FailureClass::StreamBroke, "the provider sent nothing").kind, ChainSteps::Switching::Kind::Loop);
    // The English failure text passed in does not appear in the ending: for a silence, the final
    // message is built anew in the person's language.
    const ChainSteps::Switching ended = after(FailureClass::StreamBroke, "the provider sent nothing");
    ASSERT_EQ(ended.kind, ChainSteps::Switching::Kind::Final);
    EXPECT_EQ(ended.outcome.error,
              std::optional<std::string>("все источники \u2756 team замолчали в этом ходу (спрошено по одному разу: 2): "
                                         "нажмите Esc и отправьте сообщение снова или сверните историю командой /compact"));
}

TEST_F(LimitsSwitching, NoPairLeftNamesTheLastFailure)
{
    shared.switching.accounts_config.composites[0].sources.resize(2);
    ASSERT_EQ(after(FailureClass::Retryable).kind, ChainSteps::Switching::Kind::Loop);
    // A different text from the first failure's "it failed", so the ending shows that it quotes
    // the last failure and not the first.
    const ChainSteps::Switching ended = after(FailureClass::Retryable, "overloaded");
    ASSERT_EQ(ended.kind, ChainSteps::Switching::Kind::Final);
    ASSERT_TRUE(ended.outcome.error);
    EXPECT_TRUE(ended.outcome.error->starts_with(
        "no pair of \u2756 team is left to take this turn: 2 were asked in it and each failed \u2014 the last one: overloaded"))
        << *ended.outcome.error;
}

TEST_F(LimitsSwitching, AKnownResetIsWaitedForAndACancelEndsTheWait)
{
    shared.switching.accounts_config.composites[0].sources.resize(1);
    // The reset is read from the failure text. One second keeps the real wait short; afterwards
    // the attempt is run again on the same account, since there is no other source.
    const ChainSteps::Switching waited = after(FailureClass::UsageLimit, R"({"resets_in_seconds": 1})");
    EXPECT_EQ(waited.kind, ChainSteps::Switching::Kind::Loop);
    EXPECT_EQ(reruns, 1u);
    ASSERT_EQ(app.posts.size(), 1u);
    EXPECT_TRUE(app.posts[0].starts_with("wait: limits: p/a is spent (retry in under a minute), no eligible account"))
        << app.posts[0];
    // After the wait the pair counts as not yet asked in this turn; if it stayed in the set, the
    // account whose limit has just reset could not be used again.
    EXPECT_TRUE(shared.switching.tried_set.empty());

    cancel = true;
    // With `cancel` already set, the ten-minute wait ends at once. The outcome keeps the
    // provider's failure on the first line and puts the limits text below it, and no further rerun
    // is made.
    const ChainSteps::Switching cancelled = after(FailureClass::UsageLimit, R"({"resets_in_seconds": 600})");
    ASSERT_EQ(cancelled.kind, ChainSteps::Switching::Kind::Final);
    ASSERT_TRUE(cancelled.outcome.error);
    EXPECT_TRUE(cancelled.outcome.error->starts_with("{\"resets_in_seconds\": 600}\nlimits: p/a is spent (retry in "))
        << *cancelled.outcome.error;
    EXPECT_EQ(reruns, 1u);
}

// Whatever the switch does next, the failure is first recorded in the registry by its class.
TEST_F(LimitsSwitching, EachFailureIsRecordedInTheRegistryByItsClass)
{
    // With switching off the agent stays on m1@p/a through all the cases, so each lookup below
    // asks about the pair that failed.
    team(accounts::SwitchMode::Off);
    const uint64_t now_s = worker_now_seconds();
    after(FailureClass::UsageLimit, R"({"error":{"resets_in_seconds": 5000}})");
    EXPECT_TRUE(accounts::limit_registry_model_limited("p/a", "m1", now_s + 4000));
    // The reset of 5000 seconds counts from a moment slightly after `now_s`. Checking at 4000 and
    // 5100 leaves room on both sides for a slow run.
    EXPECT_FALSE(accounts::limit_registry_model_limited("p/a", "m1", now_s + 5100));

    struct Case {
        FailureClass kind;
        std::optional<accounts::WindowKind> window;
        uint8_t state;
    };
    // Each class leaves its own kind of window, and a network failure leaves none, as it says
    // nothing about the account. Only a refused key also changes the account's state, to signed
    // out.
    const Case cases[] = {
        {FailureClass::ModelUnavailable, accounts::WindowKind::Model, 0},
        {FailureClass::StreamBroke, accounts::WindowKind::Silent, 0},
        {FailureClass::AccessRefused, accounts::WindowKind::Key, accounts::ACCOUNT_SIGNED_OUT},
        {FailureClass::Retryable, accounts::WindowKind::Busy, 0},
        {FailureClass::Network, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        quarnel::test::limit_registry_reset();
        after(c.kind);
        EXPECT_EQ(accounts::limit_registry_window_kind("p/a", "m1", now_s).first, c.window);
        EXPECT_EQ(accounts::limit_registry_account_state("p/a"), c.state);
        // None of these classes counts as a spent limit, not even ModelUnavailable, whose window
        // is of the Model kind.
        EXPECT_FALSE(accounts::limit_registry_model_limited("p/a", "m1", now_s));
    }
}

// Under "off" the composite neither moves nor waits for a known reset nor retries a silence in
// place: the failure goes to the fallback chain as it came.
TEST_F(LimitsSwitching, ModeOffHandsOverToTheChain)
{
    struct Case {
        FailureClass kind;
        std::string text;
    };
    const Case cases[] = {
        {FailureClass::UsageLimit, "it failed"},
        {FailureClass::UsageLimit, R"({"resets_in_seconds": 1})"},
        {FailureClass::StreamBroke, "the provider sent nothing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        quarnel::test::limit_registry_reset();
        team(accounts::SwitchMode::Off);
        shared.switching.tried_set.clear();
        app.posts.clear();
        // Set so that the silence case could be retried in place if the mode allowed it;
        // `retry_in_place` staying false then shows that "off" prevents it.
        switch_available = true;
        retry_in_place = false;
        EXPECT_EQ(after(c.kind, c.text).kind, ChainSteps::Switching::Kind::HandOver);
        EXPECT_TRUE(app.posts.empty()) << app.posts[0];
        EXPECT_EQ(reruns, 0u);
        EXPECT_FALSE(retry_in_place);
        EXPECT_EQ(agent.account_text, "p/a");
    }
}

// A second pair that goes silent again ends the turn with the every-source-went-silent text: two
// pairs were asked and the session did not fail to move, so it is not retried in place.
TEST_F(LimitsSwitching, ASilenceAfterTwoPairsIsNotRetriedInPlace)
{
    shared.switching.accounts_config.composites[0].sources.resize(2);
    switch_available = true;
    ASSERT_EQ(after(FailureClass::StreamBroke, "the provider sent nothing").kind, ChainSteps::Switching::Kind::Loop);
    EXPECT_EQ(agent.account_text, "p/b");
    // Still true before the second silence, so the ending that follows comes from having asked two
    // pairs and not from this flag having been lowered.
    ASSERT_TRUE(switch_available);
    const ChainSteps::Switching ended = after(FailureClass::StreamBroke, "the provider sent nothing");
    ASSERT_EQ(ended.kind, ChainSteps::Switching::Kind::Final);
    EXPECT_FALSE(retry_in_place);
    EXPECT_TRUE(ended.outcome.error && ended.outcome.error->starts_with("every source of \u2756 team went silent"));
    // Alone on a pair, a silence again is retried there once.
    shared.switching.tried_set.clear();
    switch_available = true;
    // The move to p/b has already caused one rerun, so the retry is measured as a difference from
    // here.
    const uint32_t before = reruns;
    EXPECT_EQ(after(FailureClass::StreamBroke, "the provider sent nothing").kind, ChainSteps::Switching::Kind::Loop);
    EXPECT_TRUE(retry_in_place);
    EXPECT_EQ(reruns, before + 1);
}


} // namespace
