// The recovery loop of an interactive turn against scripted attempts: what it posts, how often
// it runs the attempt again, and where the chain stops.
#include "turn/run/fallback_chain.h"

#include "accounts/usage/active_account.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <thread>

namespace {

using namespace quarnel;
using namespace quarnel::turn;
using quarnel::agent::FailureClass;

AttemptOutcome chain_test_failed(const std::string& text, FailureClass kind, uint16_t status = 0)
{
    AttemptOutcome outcome;
    outcome.error = text;
    outcome.kind = kind;
    outcome.status = status;
    return outcome;
}

AttemptOutcome chain_test_ok()
{
    AttemptOutcome outcome;
    outcome.kind = FailureClass::Blocked;
    return outcome;
}

class ScriptedChainSteps final : public ChainSteps {
public:
    std::deque<AttemptOutcome> attempts; // what each rerun answers
    std::vector<std::string> posts;
    std::vector<uint64_t> compactions;
    uint32_t reruns = 0;
    uint32_t limits_requests = 0;
    bool succeeded = false;
    Switching switch_answer;
    agent::AgentState* agent = nullptr;
    std::set<std::string> refused;
    std::deque<std::optional<std::string>> compaction_errors;
    uint32_t threshold_offs = 0;
    uint32_t more_compactions = 0; // reruns that ask for one more compaction

    bool post_notice(std::string_view text) override { return post("notice: " + std::string(text)); }
    bool post_retry(std::string_view text) override { return post("retry: " + std::string(text)); }
    bool post_fallback_switched(std::string_view label, std::string_view notice) override
    {
        return post("switched " + std::string(label) + ": " + std::string(notice));
    }
    AttemptOutcome rerun() override
    {
        ++reruns;
        if (more_compactions > 0) {
            --more_compactions;
            agent->pending_compaction = 0;
        }
        if (attempts.empty())
            return chain_test_ok();
        AttemptOutcome next = attempts.front();
        attempts.pop_front();
        return next;
    }
    Compacted compact(uint64_t keep_budget) override
    {
        compactions.push_back(keep_budget);
        Compacted compacted;
        if (!compaction_errors.empty()) {
            compacted.error = compaction_errors.front();
            compaction_errors.pop_front();
        }
        return compacted;
    }
    void auto_compaction_off() override { ++threshold_offs; }
    bool take_limits_request() override
    {
        if (limits_requests == 0)
            return false;
        --limits_requests;
        return true;
    }
    LimitsCheck limits_before_attempt() override { return {false, std::string("limits checked")}; }
    Switching switching(const AttemptOutcome&) override { return switch_answer; }
    Result<std::string> switch_to(const ChainCandidate& candidate) override
    {
        const std::string account = candidate.account.value_or(agent->account_text);
        if (refused.contains(account))
            return std::unexpected(Error::invalid("cannot reach " + account));
        agent->model = candidate.model.value_or(agent->model);
        agent->account_text = account;
        return model_account_label(agent->model, agent->account_text);
    }
    void turn_succeeded() override { succeeded = true; }

    bool app_gone = false;

private:
    bool post(std::string text)
    {
        posts.push_back(std::move(text));
        return !app_gone;
    }
};

class FallbackChainRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        agent.model = "m0";
        agent.account_text = "p/a";
        steps.agent = &agent;
    }
    void TearDown() override { accounts::active_account_set(std::nullopt); }
    std::optional<AttemptOutcome> run(AttemptOutcome first, bool overflow = false)
    {
        ChainTurn turn{agent, &connection, cancel, chain, overflow};
        return turn_fallback_chain_run(turn, steps, std::move(first));
    }

    agent::AgentState agent;
    agent::ProviderConnection connection{agent::RecordedAnswers{}};
    std::atomic<bool> cancel{false};
    RunSwitchState chain;
    ScriptedChainSteps steps;
};

TEST_F(FallbackChainRun, ASuccessEndsTheTurnAtOnce)
{
    EXPECT_EQ(run(chain_test_ok()), chain_test_ok());
    EXPECT_TRUE(steps.succeeded);
    EXPECT_EQ(steps.reruns, 0u);
}

TEST_F(FallbackChainRun, TheChainMovesThreeTimesThenStops)
{
    chain.chain = {"c1@p/1", "c2@p/2", "c3@p/3", "c4@p/4"};
    const AttemptOutcome missing = chain_test_failed("model missing", FailureClass::ModelUnavailable);
    steps.attempts = {missing, missing, missing};
    const std::optional<AttemptOutcome> last = run(missing);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->error, "model missing\nfallback: 3 models were tried in this turn \u2014 the chain stops here");
    EXPECT_EQ(steps.reruns, 3u);
    ASSERT_EQ(steps.posts.size(), 3u);
    EXPECT_EQ(steps.posts[0], "switched c1@p/1: \u21bb fallback: m0@p/a \u2192 c1@p/1 \u2014 the model was not found "
                              "\u00b7 cache starts cold");
    EXPECT_EQ(agent.model, "c3");
}

TEST_F(FallbackChainRun, AnUnreachableEntryIsToldAndTheNextTaken)
{
    chain.chain = {"c1@p/1", "c2@p/2"};
    steps.refused = {"p/1"};
    const std::optional<AttemptOutcome> last = run(chain_test_failed("limit", FailureClass::UsageLimit));
    EXPECT_EQ(last, chain_test_ok());
    ASSERT_EQ(steps.posts.size(), 2u);
    EXPECT_EQ(steps.posts[0], "notice: fallback: cannot reach p/1");
    EXPECT_TRUE(steps.posts[1].starts_with("switched c2@p/2: ")) << steps.posts[1];

    // Both entries failed within the minute: nothing is left for the next turn.
    steps.posts.clear();
    const std::optional<AttemptOutcome> next = run(chain_test_failed("limit", FailureClass::UsageLimit));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->error, "limit\nfallback: no model of the chain is left to go to");
}

TEST_F(FallbackChainRun, BlockedFailuresAndAnEmptyChainEndAsTheyAre)
{
    const AttemptOutcome blocked = chain_test_failed("policy", FailureClass::Blocked);
    chain.chain = {"c1@p/1"};
    EXPECT_EQ(run(blocked), blocked);
    chain.chain.clear();
    const AttemptOutcome limit = chain_test_failed("limit", FailureClass::UsageLimit);
    EXPECT_EQ(run(limit), limit);
    EXPECT_EQ(steps.reruns, 0u);
    EXPECT_TRUE(steps.posts.empty());
}

TEST_F(FallbackChainRun, AnOverflowCompactsOnceAndLimitsRequestsAreCapped)
{
    const AttemptOutcome overflow = chain_test_failed("the provider answered 400: prompt is too long", FailureClass::Blocked);
    steps.attempts = {overflow};
    EXPECT_EQ(run(overflow, true), overflow); // the second overflow is not compacted again
    EXPECT_EQ(steps.compactions, (std::vector<uint64_t>{163840}));

    steps.limits_requests = 10;
    steps.reruns = 0;
    steps.posts.clear();
    EXPECT_EQ(run(chain_test_ok()), chain_test_ok());
    EXPECT_EQ(steps.reruns, 8u);
    EXPECT_EQ(steps.posts.size(), 8u);
}

// The agent loop's compaction requests: each is served and the turn runs again; from the second of
// a turn on, or after one that failed, the automatic threshold rests.
TEST_F(FallbackChainRun, TheSecondRequestedCompactionSwitchesTheThresholdOff)
{
    struct Case {
        uint32_t requests;
        std::deque<std::optional<std::string>> errors;
        uint32_t offs;
    };
    const Case cases[] = {
        {1, {}, 0},
        {2, {}, 1},
        {3, {}, 2},
        {1, {std::string("the summary was cut")}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requests);
        steps.threshold_offs = 0;
        steps.compactions.clear();
        steps.compaction_errors = c.errors;
        steps.more_compactions = c.requests - 1;
        agent.pending_compaction = 0;
        EXPECT_EQ(run(chain_test_ok()), chain_test_ok());
        EXPECT_EQ(steps.compactions.size(), c.requests);
        EXPECT_EQ(steps.threshold_offs, c.offs);
        EXPECT_FALSE(agent.pending_compaction.has_value());
    }
}

TEST_F(FallbackChainRun, ARefusalInAGoalCompactsWithNothingKept)
{
    AttemptOutcome refused = chain_test_ok();
    refused.refused_in_goal = true;
    steps.attempts = {refused};
    EXPECT_EQ(run(refused), refused);
    EXPECT_EQ(steps.compactions, (std::vector<uint64_t>{0}));
    EXPECT_EQ(steps.reruns, 1u);
}

TEST_F(FallbackChainRun, NetworkFailuresWaitAndACancelEndsTheWait)
{
    const AttemptOutcome dropped =
        chain_test_failed("the provider is unreachable: network: dns lookup failed", FailureClass::Network);
    steps.attempts = {dropped};
    // One retry after 1 s, then the second wait (2 s) is cancelled.
    std::thread canceller([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        cancel.store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(dropped), dropped);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(steps.reruns, 1u);
    EXPECT_EQ(steps.posts, (std::vector<std::string>{"retry: " + *dropped.error, "retry: " + *dropped.error}));
}

TEST_F(FallbackChainRun, AGoneAppEndsWithNothing)
{
    chain.chain = {"c1@p/1"};
    steps.app_gone = true;
    EXPECT_EQ(run(chain_test_failed("missing", FailureClass::ModelUnavailable)), std::nullopt);
    steps.switch_answer.kind = ChainSteps::Switching::Kind::Gone;
    EXPECT_EQ(run(chain_test_failed("missing", FailureClass::ModelUnavailable)), std::nullopt);
}

} // namespace
