// The recovery loop of an interactive turn against scripted attempts: what it posts, how often
// it runs the attempt again, and where the chain stops.
#include "turn/run/fallback_chain.h"

#include "accounts/usage/active_account.h"
#include "accounts/usage/limit_registry.h"
#include "agent/provider_connection.h"
#include "ai/provider/credential_hooks.h"
#include "ai/provider/request_config.h"
#include "ai/provider/stream_request.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <thread>

namespace {

using namespace quarnel;
using namespace quarnel::turn;
using quarnel::agent::FailureClass;

// Drives turn_fallback_chain_run with a scripted first outcome and checks what comes back, what
// was posted and how often the attempt ran again. The fixture owns the agent, the connection, the
// switch state and a fake of the loop's steps; the fake answers from queues and flags a test fills
// beforehand, and records what the loop asked of it. A scripted failure carries an error text, a
// scripted success has none. The switch state lives as long as the fixture, so a second run in one
// test still knows the moves of the first. Credential tests put an HTTP connection with a fake
// credential source in place of the recorded one.
AttemptOutcome chain_test_failed(const std::string& text, FailureClass kind, uint16_t status = 0)
{
    AttemptOutcome outcome;
    outcome.error = text;
    outcome.kind = kind;
    outcome.status = status;
    return outcome;
}

// Success is an outcome without error text. The kind is set to Blocked all the same, so the tests
// show that the loop does not take the kind alone for a failure.
AttemptOutcome chain_test_ok()
{
    AttemptOutcome outcome;
    outcome.kind = FailureClass::Blocked;
    return outcome;
}

// Stands in for the interactive turn. Steps that post go through post(), which keeps the text with
// a prefix naming the step, so a test can compare kind, wording and order of the messages in one
// list.
class ScriptedChainSteps final : public ChainSteps {
public:
    // Used from the front, one for each rerun. Once it is empty a rerun succeeds, so a test lists
    // just the failures that should follow the first outcome, which is handed to run() and not
    // queued here.
    std::deque<AttemptOutcome> attempts; // what each rerun answers
    std::vector<std::string> posts;
    std::vector<uint64_t> compactions;
    uint32_t reruns = 0;
    uint32_t limits_requests = 0;
    bool succeeded = false;
    // Returned unchanged by switching(). Left at its default, the tests here see the loop carry on
    // to the chain, or end with the failure it had.
    Switching switch_answer;
    agent::AgentState* agent = nullptr;
    // Accounts that switch_to turns down, written as in a chain entry after the @, for example
    // p/1.
    std::set<std::string> refused;
    // One entry for each compaction, taken from the front; an empty optional or an empty queue
    // means the compaction worked.
    std::deque<std::optional<std::string>> compaction_errors;
    uint32_t threshold_offs = 0;
    uint32_t more_compactions = 0; // reruns that ask for one more compaction

    bool post_notice(std::string_view text) override { return post("notice: " + std::string(text)); }
    bool post_retry(std::string_view text) override { return post("retry: " + std::string(text)); }
    std::vector<std::optional<std::string>> selections; // what each move selects
    // The selection is kept apart from the posted text, because the text holds just the label and
    // the notice.
    bool post_fallback_switched(std::string_view label, const std::optional<std::string>& selection,
                                std::string_view notice) override
    {
        selections.push_back(selection);
        return post("switched " + std::string(label) + ": " + std::string(notice));
    }
    AttemptOutcome rerun() override
    {
        ++reruns;
        // Plays an agent loop that asks for a compaction during the attempt: the request is left
        // on the agent, where the recovery loop finds it after the rerun returns. With 2 here, the
        // next two reruns ask and the third does not.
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
        // The budget is recorded before the error is looked up, so a compaction that fails is
        // counted in compactions too.
        compactions.push_back(keep_budget);
        Compacted compacted;
        if (!compaction_errors.empty()) {
            compacted.error = compaction_errors.front();
            compaction_errors.pop_front();
        }
        return compacted;
    }
    void auto_compaction_off() override { ++threshold_offs; }
    // Taking a request uses it up, as a flag that is cleared on reading would; limits_requests is
    // thus the number of times in a row the answer can be true.
    bool take_limits_request() override
    {
        if (limits_requests == 0)
            return false;
        --limits_requests;
        return true;
    }
    LimitsCheck limits_before_attempt() override { return {false, std::string("limits checked")}; }
    uint32_t switchings = 0;
    Switching switching(const AttemptOutcome&) override
    {
        ++switchings;
        return switch_answer;
    }
    Result<std::string> switch_to(const ChainCandidate& candidate) override
    {
        lock_free_check();
        // A candidate may name no account or no model; what it leaves out stays as the agent has
        // it.
        const std::string account = candidate.account.value_or(agent->account_text);
        // Checked before the agent is touched, so a refused move leaves model and account as they
        // were and the loop can try the next entry from the same place.
        if (refused.contains(account))
            return std::unexpected(Error::invalid("cannot reach " + account));
        agent->model = candidate.model.value_or(agent->model);
        agent->account_text = account;
        // The answer is the label of the pair now in use, such as c1@p/1, which comes back in the
        // text of post_fallback_switched.
        return model_at_account(agent->model, agent->account_text);
    }
    void turn_succeeded() override { succeeded = true; }
    Result<void> reconnect() override
    {
        // Counted before the scripted error is looked at, so a reconnect that fails still shows as
        // one.
        ++reconnects;
        if (reconnect_error)
            return std::unexpected(Error::invalid(*reconnect_error));
        return {};
    }
    bool follow_main_account(std::string_view account, std::string_view main_account) override
    {
        // The account changes before the message is posted and stays changed when the app is gone.
        // A test that runs several cases must therefore put account_text back itself.
        agent->account_text = std::string(main_account);
        return post("main: " + std::string(account) + " -> " + std::string(main_account));
    }
    bool post_account_back(std::string_view account) override { return post("account back: " + std::string(account)); }

    // Makes each posting step answer false, which is how the loop learns that nobody receives its
    // messages any more.
    bool app_gone = false;
    uint32_t reconnects = 0;
    std::optional<std::string> reconnect_error;

    std::mutex* lock = nullptr; // the worker's lock: never held across a step

private:
    // Called by post() and switch_to(), so a loop that kept the lock while posting or moving would
    // fail the test. Without a lock set the check is skipped.
    void lock_free_check()
    {
        if (!lock)
            return;
        EXPECT_TRUE(lock->try_lock()) << "the worker's lock is held across a step";
        lock->unlock();
    }
    bool post(std::string text)
    {
        lock_free_check();
        // The text is recorded even when the app is gone; only the answer tells the loop so.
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
        // The fake changes the same agent the loop reads, so a move made by switch_to is what the
        // next failure is judged against.
        steps.agent = &agent;
        steps.lock = &chain_lock;
    }
    // The active account is set through a free function and is not part of the fixture; cleared
    // here, it cannot reach the next test.
    void TearDown() override { accounts::active_account_set(std::nullopt); }
    // Can be called more than once in a test. Each call is a new turn with a new ChainTurn, but
    // agent, chain and steps keep what the earlier call left in them.
    std::optional<AttemptOutcome> run(AttemptOutcome first, bool overflow = false)
    {
        ChainTurn turn{agent, &connection, cancel, chain, overflow, &chain_lock};
        return turn_fallback_chain_run(turn, steps, std::move(first));
    }

    agent::AgentState agent;
    // Recorded answers hold no credential to refresh, so tests that need a refresh build their own
    // HTTP connection.
    agent::ProviderConnection connection{agent::RecordedAnswers{}};
    std::atomic<bool> cancel{false};
    RunSwitchState chain;
    std::mutex chain_lock;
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
    // Together with the first outcome this makes four failures: the first three move to c1, c2 and
    // c3, and the fourth meets the limit of three moves, so c4 is not tried.
    steps.attempts = {missing, missing, missing};
    const std::optional<AttemptOutcome> last = run(missing);
    ASSERT_TRUE(last);
    // The reason for stopping is added on a new line below the provider's own error, which stays
    // readable as it came.
    EXPECT_EQ(last->error, "model missing\nfallback: 3 models were tried in this turn \u2014 the chain stops here");
    EXPECT_EQ(steps.reruns, 3u);
    ASSERT_EQ(steps.posts.size(), 3u);
    EXPECT_EQ(steps.posts[0], "switched c1@p/1: \u21bb fallback: m0@p/a \u2192 c1@p/1 \u2014 the model was not found");
    EXPECT_EQ(agent.model, "c3");
}

TEST_F(FallbackChainRun, AnUnreachableEntryIsToldAndTheNextTaken)
{
    chain.chain = {"c1@p/1", "c2@p/2"};
    // The refusal of p/1 costs a notice but no rerun: the loop goes straight on to c2, and the
    // empty attempts queue then makes the rerun succeed.
    steps.refused = {"p/1"};
    const std::optional<AttemptOutcome> last = run(chain_test_failed("limit", FailureClass::UsageLimit));
    EXPECT_EQ(last, chain_test_ok());
    ASSERT_EQ(steps.posts.size(), 2u);
    EXPECT_EQ(steps.posts[0], "notice: fallback: cannot reach p/1");
    EXPECT_TRUE(steps.posts[1].starts_with("switched c2@p/2: ")) << steps.posts[1];

    // Both entries failed within the minute: nothing is left for the next turn.
    steps.posts.clear();
    // The agent is still on c2@p/2 here, since the first run left it there. c1 could not be
    // reached and c2 is the pair that now fails, so the chain has nothing to offer.
    const std::optional<AttemptOutcome> next = run(chain_test_failed("limit", FailureClass::UsageLimit));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->error, "limit\nfallback: no model of the chain is left to go to");
}

// The pair the chain moved to is not moved to again within the minute, even when the session
// left it without a failure.
TEST_F(FallbackChainRun, APairMovedToIsNotTakenAgainWithinTheMinute)
{
    chain.chain = {"c1@p/1", "c2@p/2"};
    EXPECT_EQ(run(chain_test_failed("limit", FailureClass::UsageLimit)), chain_test_ok());
    EXPECT_EQ(agent.account_text, "p/1");
    // Put back by hand, as a session would do on changing its model. Without this the second run
    // would start on c1@p/1 and would not show that c1 is skipped for having been moved to.
    agent.model = "m0";
    agent.account_text = "p/a";
    steps.posts.clear();
    EXPECT_EQ(run(chain_test_failed("limit", FailureClass::UsageLimit)), chain_test_ok());
    ASSERT_FALSE(steps.posts.empty());
    EXPECT_TRUE(steps.posts[0].starts_with("switched c2@p/2: ")) << steps.posts[0];
}

TEST_F(FallbackChainRun, BlockedFailuresAndAnEmptyChainEndAsTheyAre)
{
    // Blocked is not a failure that another model would cure, so the chain is left alone although
    // it has an entry. The outcome must come back equal, with no fallback line added to the error.
    const AttemptOutcome blocked = chain_test_failed("policy", FailureClass::Blocked);
    chain.chain = {"c1@p/1"};
    EXPECT_EQ(run(blocked), blocked);
    chain.chain.clear();
    // The other way round: a usage limit would move on, but with an empty chain there is no stop
    // to explain, so this error stays unchanged too.
    const AttemptOutcome limit = chain_test_failed("limit", FailureClass::UsageLimit);
    EXPECT_EQ(run(limit), limit);
    EXPECT_EQ(steps.reruns, 0u);
    EXPECT_TRUE(steps.posts.empty());
}

TEST_F(FallbackChainRun, AnOverflowCompactsOnceAndLimitsRequestsAreCapped)
{
    const AttemptOutcome overflow = chain_test_failed("the provider answered 400: prompt is too long", FailureClass::Blocked);
    // The rerun after the compaction overflows again. Had the loop no memory of the first
    // compaction, it would compact a second time and the rerun would then succeed from the empty
    // queue.
    steps.attempts = {overflow};
    EXPECT_EQ(run(overflow, true), overflow); // the second overflow is not compacted again
    EXPECT_EQ(steps.compactions, (std::vector<uint64_t>{163840}));

    // Ten requests are on offer, more than the loop will serve in one turn. It stops after 8
    // reruns with one post for each, so an app that keeps asking cannot hold the turn for ever.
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
        // The first request is placed on the agent below, before the run; the reruns ask for the
        // rest. For 3 requests that is 2 reruns that ask, giving 3 compactions, with the threshold
        // switched off at the second and the third.
        steps.more_compactions = c.requests - 1;
        agent.pending_compaction = 0;
        EXPECT_EQ(run(chain_test_ok()), chain_test_ok());
        EXPECT_EQ(steps.compactions.size(), c.requests);
        EXPECT_EQ(steps.threshold_offs, c.offs);
        // The loop has to take the request off the agent when serving it; one left behind would
        // start another compaction in a later turn.
        EXPECT_FALSE(agent.pending_compaction.has_value());
    }
}

TEST_F(FallbackChainRun, ARefusalInAGoalCompactsWithNothingKept)
{
    AttemptOutcome refused = chain_test_ok();
    // The outcome has no error text, so without this mark it would pass for a plain success and
    // end the turn at once.
    refused.refused_in_goal = true;
    steps.attempts = {refused};
    EXPECT_EQ(run(refused), refused);
    // A keep budget of 0, unlike the one for an overflow. The second refusal is returned as it is:
    // one compaction, then the loop gives up.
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
        // At 1.5 s the first pause of 1 s is over and its rerun has failed, and the second pause,
        // which runs until about 3 s, is under way.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        cancel.store(true);
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(dropped), dropped);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(steps.reruns, 1u);
    // Two posts but one rerun: the retry is announced before its pause begins, so the cancelled
    // second one has been told as well.
    EXPECT_EQ(steps.posts, (std::vector<std::string>{"retry: " + *dropped.error, "retry: " + *dropped.error}));
}

// A dropped stream on a composite's pair goes to the switching only when the composite would move
// by itself; asking first or off, it is waited out and tried again like a network failure.
TEST_F(FallbackChainRun, ADroppedStreamOnACompositeIsWaitedOutUnlessTheCompositeMovesByItself)
{
    struct Case {
        accounts::SwitchMode mode;
        bool switched;
    };
    const Case cases[] = {
        {accounts::SwitchMode::Auto, true},
        {accounts::SwitchMode::Ask, false},
        {accounts::SwitchMode::Off, false},
    };
    const AttemptOutcome dropped = chain_test_failed(
        "network: the stream ended before the answer did \u2014 the connection dropped", FailureClass::StreamBroke);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        accounts::CompositeAccount team;
        team.name = "team";
        team.policy = accounts::CompositePolicy::Sticky;
        team.switch_mode = c.mode;
        // The first source is the pair the agent is on. The composite is then really the one in
        // use, and its switch mode decides what happens to the failure.
        team.sources = {{"m0", "p/a", {}, std::nullopt, false}, {"m1", "p/b", {}, std::nullopt, false}};
        chain.accounts_config.composites = {team};
        chain.accounts_config.selected_label = "\u2756 team";
        steps.posts.clear();
        // Fixture and chain are shared by the three cases, so the counters are cleared for each;
        // the expected numbers are those of one run.
        steps.switchings = 0;
        steps.reruns = 0;
        const std::optional<AttemptOutcome> last = run(dropped);
        ASSERT_TRUE(last);
        EXPECT_EQ(steps.switchings, c.switched ? 1u : 0u);
        if (c.switched) {
            // The switching was asked and had nothing to offer, and chain.chain is empty, so the
            // failure comes back without a retry.
            EXPECT_EQ(*last, dropped);
            EXPECT_TRUE(steps.posts.empty());
        } else {
            EXPECT_EQ(*last, chain_test_ok());
            EXPECT_EQ(steps.posts, std::vector<std::string>{"retry: " + *dropped.error});
            EXPECT_EQ(steps.reruns, 1u);
        }
    }
}

TEST_F(FallbackChainRun, AGoneAppEndsWithNothing)
{
    chain.chain = {"c1@p/1"};
    steps.app_gone = true;
    // The move itself works, but its message is answered with false. The loop then returns no
    // outcome at all, which callers must keep apart from a failure.
    EXPECT_EQ(run(chain_test_failed("missing", FailureClass::ModelUnavailable)), std::nullopt);
    // The switching can report a gone app too, through its own answer and not through a post.
    steps.switch_answer.kind = ChainSteps::Switching::Kind::Gone;
    EXPECT_EQ(run(chain_test_failed("missing", FailureClass::ModelUnavailable)), std::nullopt);
}

// What the stored credential says when the recovery loop refreshes it, and the sign-in's refresh.
struct ChainRefreshSource final : ai::provider::CredentialSource {
    ai::provider::CredentialAnswer reloaded;
    ai::provider::CredentialAnswer rechecked;
    ai::provider::CredentialAnswer reload(std::string_view) override { return reloaded; }
    ai::provider::CredentialAnswer key_recheck(std::string_view) override { return rechecked; }
};
// Numbers its tokens, so the credential left in the connection's headers tells how many refreshes
// were made.
struct ChainRefreshTokens final : ai::provider::TokenRefresher {
    uint32_t issued = 0;
    std::optional<ai::provider::RefreshedToken> refresh(std::string_view) override
    {
        return ai::provider::RefreshedToken{"fresh-" + std::to_string(++issued), 0};
    }
};

// The cases fill this by position: what reload answers, what key_recheck answers, whether tokens
// can be refreshed, and a refusal already on the connection. Changing the order of the fields
// changes the meaning of the tables below.
struct ChainRefreshSetup {
    ai::provider::CredentialAnswer reloaded;
    ai::provider::CredentialAnswer rechecked;
    bool refresher = false;
    std::optional<std::string> refusal;
};

agent::ProviderConnection chain_refresh_connection(const ChainRefreshSetup& setup)
{
    // The address is an example; the attempts are scripted, so no request is sent to it by these
    // tests.
    ai::provider::RequestConfig config =
        *ai::provider::request_config_chat("old", "https://api.example.com/v1/chat/completions");
    config.refusal = setup.refusal;
    auto source = std::make_unique<ChainRefreshSource>();
    source->reloaded = setup.reloaded;
    source->rechecked = setup.rechecked;
    // The config takes ownership of the source, so its answers are filled in before the move.
    config.credential_source = std::move(source);
    if (setup.refresher) {
        config.signed_in = true;
        config.token_refresher = std::make_unique<ChainRefreshTokens>();
    }
    return agent::ProviderConnection{agent::HttpProvider{std::move(config)}};
}

// A refused key: each thing the refresh can find, and what the loop does with it: the turn goes
// again, or the failure goes on to the switching (here: nothing to switch to, so it ends as it is).
TEST_F(FallbackChainRun, EachCredentialRefreshOutcome)
{
    using Kind = ai::provider::CredentialAnswer::Kind;
    struct Case {
        const char* name;
        ChainRefreshSetup setup;
        std::optional<std::string> reconnect_error;
        bool again;
        std::vector<std::string> posts;
        uint32_t reconnects;
    };
    const Case cases[] = {
        {"nothing to refresh", {}, std::nullopt, false, {}, 0},
        {"refreshed silently", {{}, {}, true}, std::nullopt, true, {}, 0},
        {"the key changed outside",
         {{}, {Kind::NewCredential, "changed"}},
         std::nullopt,
         true,
         {"notice: account p/a: the key was changed outside this session \u2014 the next request goes with the new one"},
         0},
        {"a new credential: reconnected", {{Kind::IdentityChanged}}, std::nullopt, true, {}, 1},
        {"a new credential: the reconnect fails", {{Kind::IdentityChanged}}, std::string("no"), false, {}, 1},
        {"another account became the main one", {{Kind::MovedTo, "p"}}, std::nullopt, false, {"main: p/a -> p"}, 0},
        {"a message", {{Kind::SignedOut, "sign in again"}}, std::nullopt, false, {"notice: sign in again"}, 0},
        {"the key is back",
         {{}, {}, false, std::string("signed out")},
         std::nullopt,
         true,
         {"notice: account p/a has a key again: the session goes on with it", "account back: p/a"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case in which another account becomes the main one leaves the agent on p, and the
        // later cases expect p/a in their texts.
        agent.account_text = "p/a";
        steps.posts.clear();
        steps.reruns = 0;
        steps.reconnects = 0;
        steps.reconnect_error = c.reconnect_error;
        // Marks the account as refused before each run, so that the last check can tell a refresh
        // that lifts the mark from one that leaves it standing.
        accounts::limit_registry_set_key_refused("p/a");
        agent::ProviderConnection http = chain_refresh_connection(c.setup);
        const AttemptOutcome refused = chain_test_failed("the provider answered 401: bad key", FailureClass::AccessRefused);
        ChainTurn turn{agent, &http, cancel, chain, false};
        const std::optional<AttemptOutcome> last = turn_fallback_chain_run(turn, steps, refused);
        // The attempts queue is empty, so a turn that goes again succeeds. A turn that does not go
        // again must return the refusal unchanged.
        EXPECT_EQ(last, c.again ? chain_test_ok() : refused);
        EXPECT_EQ(steps.reruns, c.again ? 1u : 0u);
        EXPECT_EQ(steps.posts, c.posts);
        EXPECT_EQ(steps.reconnects, c.reconnects);
        // Only a key that is back clears the account's limit mark here.
        EXPECT_EQ(accounts::limit_registry_account_state("p/a"), std::string(c.name) == "the key is back" ? 0 : accounts::ACCOUNT_SIGNED_OUT);
    }
    // The registry is not part of the fixture and TearDown leaves it alone; the mark on p/a would
    // otherwise still be there for later tests in the same process.
    quarnel::test::limit_registry_reset();
}

// Three refreshes a turn at most: the fourth refusal goes to the switching.
TEST_F(FallbackChainRun, AFourthRefusalIsNotRefreshed)
{
    agent::ProviderConnection http = chain_refresh_connection({{}, {}, true});
    const AttemptOutcome refused = chain_test_failed("the provider answered 401: bad key", FailureClass::SignInNeeded);
    // With the first outcome these are four refusals. The first three each get a new token and a
    // rerun; the fourth gets neither and comes back as it is.
    steps.attempts = {refused, refused, refused};
    ChainTurn turn{agent, &http, cancel, chain, false};
    EXPECT_EQ(turn_fallback_chain_run(turn, steps, refused), refused);
    EXPECT_EQ(steps.reruns, 3u);
    const auto& config = std::get<agent::HttpProvider>(http.kind).config;
    // The third token is the one in the headers, so each refresh did reach the connection and no
    // fourth one was made.
    EXPECT_EQ(ai::provider::headers_current_credential(config.headers), "fresh-3");
}

// A notice that finds the app gone ends the turn with nothing.
TEST_F(FallbackChainRun, ARefreshNoticeToAGoneAppEndsWithNothing)
{
    // A key changed outside the session is the case that posts a notice before the turn goes
    // again, so it shows that the loop reads the answer to that notice before the rerun.
    agent::ProviderConnection http =
        chain_refresh_connection({{}, {ai::provider::CredentialAnswer::Kind::NewCredential, "changed"}});
    steps.app_gone = true;
    ChainTurn turn{agent, &http, cancel, chain, false};
    EXPECT_EQ(turn_fallback_chain_run(turn, steps, chain_test_failed("refused", FailureClass::AccessRefused)),
              std::nullopt);
    EXPECT_EQ(steps.reruns, 0u);
}

} // namespace
