// The recovery of a run without a person against a scripted connector: what it connects to, in
// which order, what the agent ends up on and which notes the person reads.
#include "turn/run/limits_switch.h"

#include "accounts/usage/active_account.h"
#include "accounts/usage/limit_registry.h"
#include "ai/provider/credential_hooks.h"
#include "ai/provider/request_config.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace quarnel;
using namespace quarnel::turn;
using quarnel::agent::FailureClass;

// Runs limits_switch_run, sign_in_recover_once and session_follow_main_account against a connector
// that opens recorded connections or refuses by account name. The connector logs each connection
// asked for, the sink collects the notes, and the agent shows which model and account the recovery
// settled on. Failures are also written to the process-wide limit registry, so the fixture resets
// that before and after each test. The switch state is kept for a whole test, and the
// first_of_turn flag of a failure tells the code when a new turn begins.
class ScriptedSwitchConnector final : public SwitchConnector {
public:
    std::set<std::string> refused; // accounts that cannot be connected
    std::vector<std::string> connects;

    Opened connect(std::string_view account, std::string_view, std::string_view model) override
    {
        // Logged before the refusal is checked, so the list holds failed tries too and shows the
        // order in which targets were taken.
        connects.push_back(std::string(model) + "@" + std::string(account));
        if (refused.contains(std::string(account)))
            return {std::nullopt, "no key for " + std::string(account)};
        return {agent::ProviderConnection{agent::RecordedAnswers{}}, std::nullopt};
    }
    Result<Resolved> resolve(const SwitchTarget& target, std::string_view session_account) override
    {
        // A composite named without an account resolves to one fixed pair. Other targets keep the
        // account they name, or the session's when they name none, and a missing model becomes an
        // empty string.
        if (target.composite_label && !target.account)
            return Resolved{"p/c", "composite-model"};
        return Resolved{target.account.value_or(std::string(session_account)), target.model.value_or("")};
    }
};

class LimitsSwitchRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reset before the test as well as after it, since tests in other files of the same
        // program may have left marks on p/a.
        quarnel::test::limit_registry_reset();
        // m1@p/a is the first source of the test team, so by default the agent counts as running
        // on the composite.
        agent.model = "m1";
        agent.account_text = "p/a";
    }
    void TearDown() override
    {
        quarnel::test::limit_registry_reset();
        accounts::active_account_set(std::nullopt);
    }
    // The text names no reset time and the status is 0, so what follows comes from the class
    // alone. Passing first as false makes the failure a later one of the same turn.
    bool run(FailureClass kind, bool first = true)
    {
        return limits_switch_run(state, agent, connection, connector, {"it failed", kind, 0, first}, sink);
    }

    RunSwitchState state;
    agent::AgentState agent;
    agent::ProviderConnection connection{agent::RecordedAnswers{}};
    ScriptedSwitchConnector connector;
    std::vector<std::string> notes;
    // Holds a pointer to the fixture and copies each line, as the view it is given need not
    // outlive the call.
    NoteSink sink = [this](std::string_view line) { notes.emplace_back(line); };
};

// Three sources in a fixed order, the first being the agent's own pair. Only p/b brings an effort,
// so a test can tell whether the effort came from the source that was taken.
accounts::CompositeAccount switch_test_team(accounts::SwitchMode mode)
{
    accounts::CompositeAccount team;
    team.name = "team";
    team.switch_mode = mode;
    team.sources = {{"m1", "p/a", {}, std::nullopt, false},
                    {"m2", "p/b", {}, std::string("high"), false},
                    {"m3", "p/c", {}, std::nullopt, false}};
    return team;
}

TEST_F(LimitsSwitchRun, AUsageLimitMovesToTheNextSourceAndRecordsTheLimit)
{
    // The team is reachable only through the loader here: accounts_config is left empty, so a
    // switch proves that the loader was called and its result used.
    state.accounts_loader = [] {
        AccountsConfig config;
        config.composites = {switch_test_team(accounts::SwitchMode::Inherit)};
        config.selected_label = "\u2756 team";
        return config;
    };
    connector.refused = {"p/b"};
    ASSERT_TRUE(run(FailureClass::UsageLimit));
    // p/b could not be connected; p/c took the turn.
    EXPECT_EQ(connector.connects, (std::vector<std::string>{"m2@p/b", "m3@p/c"}));
    EXPECT_EQ(agent.model, "m3");
    EXPECT_EQ(agent.account_text, "p/c");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "limits: no key for p/b");
    // The failure names no reset, and the note gives 30 minutes. It tells of the move from p/a to
    // p/c directly; the refusal of p/b has its own note before it.
    EXPECT_EQ(notes[1], "limits: p/a is spent (retry in 30m) \u2192 m3@p/c \u00b7 another model \u00b7 cache starts cold");
    // The limit is recorded for the pair that was left, not for the one the agent is on now.
    EXPECT_TRUE(accounts::limit_registry_model_limited("p/a", "m1", static_cast<uint64_t>(time(nullptr))));
    // Expected to be set even though the run returned true and p/c took the turn.
    EXPECT_TRUE(state.switch_failed);
}

TEST_F(LimitsSwitchRun, TheSourcesEffortGoesWithTheSwitch)
{
    state.accounts_config.composites = {switch_test_team(accounts::SwitchMode::Auto)};
    state.accounts_config.selected_label = "\u2756 team";
    ASSERT_TRUE(run(FailureClass::Retryable));
    EXPECT_EQ(agent.account_text, "p/b");
    EXPECT_EQ(agent.effort_text, "high");
    // Text, pin and model record must change together: the effort of the source replaces what the
    // session had, in each place the agent keeps it.
    EXPECT_TRUE(agent.effort_pinned);
    EXPECT_EQ(agent.model_record.effort, ai::EffortLevel::High);
    EXPECT_EQ(notes.back(), "composite: m1@p/a \u2014 the provider is overloaded \u2192 m2@p/b \u00b7 cache starts cold");
}

TEST_F(LimitsSwitchRun, AskModeTellsNobodyIsHereThenWalksTheChain)
{
    state.accounts_config.composites = {switch_test_team(accounts::SwitchMode::Ask)};
    state.accounts_config.selected_label = "\u2756 team";
    // The chain entry lies outside the team, so the connector's log tells a move of the chain from
    // a move inside the composite.
    state.chain = {"m9@p/z"};
    ASSERT_TRUE(run(FailureClass::UsageLimit));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "limits: the switch asks first, and nobody is here to answer \u2014 the account stays");
    EXPECT_EQ(notes[1], "\u21bb fallback: m1@p/a \u2192 m9@p/z \u2014 the account's limit is reached");
    // No source of the team was connected: asking mode rules out the switch inside the composite
    // before any try.
    EXPECT_EQ(connector.connects, (std::vector<std::string>{"m9@p/z"}));
    // The chain has taken the session off the composite, so the label must go; if it stayed, later
    // failures would be handled as if the team were still in use.
    EXPECT_EQ(state.accounts_config.selected_label, std::nullopt);
}

TEST_F(LimitsSwitchRun, TheChainStopsAfterThreeMovesInATurn)
{
    state.chain = {"c1@p/1", "c2@p/2", "c3@p/3", "c4@p/4"};
    // True starts the turn, false continues it. The three moves are counted over these separate
    // calls, so the count has to live in the state.
    ASSERT_TRUE(run(FailureClass::ModelUnavailable, true));
    ASSERT_TRUE(run(FailureClass::ModelUnavailable, false));
    ASSERT_TRUE(run(FailureClass::ModelUnavailable, false));
    EXPECT_EQ(agent.model, "c3");
    EXPECT_FALSE(run(FailureClass::ModelUnavailable, false));
    EXPECT_EQ(notes.back(), "fallback: 3 models were tried in this turn \u2014 the chain stops here");
    // The fourth call was stopped before connecting: c4 is missing from the log although it was
    // still free to take.
    EXPECT_EQ(connector.connects, (std::vector<std::string>{"c1@p/1", "c2@p/2", "c3@p/3"}));
    // A new turn may move again; c1..c3 failed within the minute and are skipped.
    ASSERT_TRUE(run(FailureClass::ModelUnavailable, true));
    EXPECT_EQ(agent.model, "c4");
}

// The pair the chain moved to is not moved to again within the minute, even when the session
// left it without a failure.
TEST_F(LimitsSwitchRun, APairMovedToIsNotTakenAgainWithinTheMinute)
{
    state.chain = {"c1@p/1", "c2@p/2"};
    ASSERT_TRUE(run(FailureClass::ModelUnavailable, true));
    EXPECT_EQ(agent.account_text, "p/1");
    // Puts the session back on its first pair with no failure recorded for c1, so only the memory
    // of the move itself can make the second run pass over c1.
    agent.model = "m1";
    agent.account_text = "p/a";
    ASSERT_TRUE(run(FailureClass::ModelUnavailable, true));
    EXPECT_EQ(connector.connects, (std::vector<std::string>{"c1@p/1", "c2@p/2"}));
}

TEST_F(LimitsSwitchRun, AChainWithNothingLeftOrUnconnectableEntries)
{
    state.chain = {"c1@p/1", "c2@p/2"};
    connector.refused = {"p/1", "p/2"};
    EXPECT_FALSE(run(FailureClass::ModelUnavailable));
    // One note for each entry that cannot be connected, then one for the exhausted chain. The
    // order matters, since the last note makes sense only after the reasons.
    EXPECT_EQ(notes, (std::vector<std::string>{"fallback: no key for p/1", "fallback: no key for p/2",
                                               "fallback: no model of the chain is left to go to"}));
    // Refused connections must leave the agent as it was; the session goes on with the model it
    // had.
    EXPECT_EQ(agent.model, "m1");
}

TEST_F(LimitsSwitchRun, NoChainAndNoTarget)
{
    EXPECT_FALSE(run(FailureClass::UsageLimit));
    // With no composite and no chain a usage limit still gets a note, because the person needs to
    // know when the account can be used again.
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "limits: p/a is spent (retry in 30m), no eligible account to switch to \u2014 next "
                         "recorded reset/retry: p/a in 30m"}));
    notes.clear();
    // A network failure says nothing about the account, so without a target it ends silently.
    EXPECT_FALSE(run(FailureClass::Network));
    EXPECT_TRUE(notes.empty());
}

TEST_F(LimitsSwitchRun, TheCompositeRemarkComesOncePerRun)
{
    state.accounts_config.composites = {switch_test_team(accounts::SwitchMode::Off)};
    state.accounts_config.selected_label = "\u2756 team";
    // The label still names the team, but other@p/a is none of its pairs, and that mismatch is
    // what the remark is about.
    agent.model = "other";
    EXPECT_FALSE(run(FailureClass::UsageLimit, true));
    // Both calls are marked as the first of a turn. The remark still comes once, so what
    // suppresses it belongs to the run's state and is not cleared with the turn.
    EXPECT_FALSE(run(FailureClass::UsageLimit, true));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with("composite: other@p/a is not a pair of \u2756 team")) << notes[0];
}

TEST_F(LimitsSwitchRun, ASignInIsRenewedAtMostOncePerTurn)
{
    const SwitchFailure refused{"the provider answered 401: no", FailureClass::AccessRefused, 0, true};
    // Recorded answers have nothing to refresh: no renewal, but the turn's one try is spent.
    EXPECT_FALSE(sign_in_recover_once(state, agent, connection, connector, refused, sink));
    EXPECT_TRUE(state.sign_in_tried);
    SwitchFailure again = refused;
    // Still the same turn, so the spent try counts and the second refusal is turned away.
    again.first_of_turn = false;
    EXPECT_FALSE(sign_in_recover_once(state, agent, connection, connector, again, sink));
    const SwitchFailure limit{"quota", FailureClass::UsageLimit, 0, true};
    EXPECT_FALSE(sign_in_recover_once(state, agent, connection, connector, limit, sink));
    EXPECT_FALSE(state.sign_in_tried); // a new turn cleared it, and the class does not count
    EXPECT_TRUE(connector.connects.empty());
}

// Answers are set by each case before the source is handed to the connection. A default answer
// stands for a source that has found nothing new.
struct SignInSourceFake final : ai::provider::CredentialSource {
    ai::provider::CredentialAnswer reloaded;
    ai::provider::CredentialAnswer rechecked;
    ai::provider::CredentialAnswer reload(std::string_view) override { return reloaded; }
    ai::provider::CredentialAnswer key_recheck(std::string_view) override { return rechecked; }
};
// One fixed token is enough, as each case builds its own connection and asks once.
struct SignInTokensFake final : ai::provider::TokenRefresher {
    std::optional<ai::provider::RefreshedToken> refresh(std::string_view) override
    {
        return ai::provider::RefreshedToken{"fresh", 0};
    }
};

// Each thing the refresh finds: true means the connection changed and the turn goes again; a
// needed sign-in asks the session's service for a new connection of the same account and model.
TEST_F(LimitsSwitchRun, EachRefreshOutcomeOfASignIn)
{
    using Kind = ai::provider::CredentialAnswer::Kind;
    // Filled by position. The field again is the expected return value; refused_accounts goes to
    // the connector, while refusal is put on the connection before the call.
    struct Case {
        const char* name;
        ai::provider::CredentialAnswer reloaded;
        ai::provider::CredentialAnswer rechecked;
        bool refresher;
        std::optional<std::string> refusal;
        std::set<std::string> refused_accounts;
        bool again;
        std::vector<std::string> notes;
        std::vector<std::string> connects;
    };
    const Case cases[] = {
        {"nothing to refresh", {}, {}, false, std::nullopt, {}, false, {}, {}},
        {"refreshed", {}, {}, true, std::nullopt, {}, true, {}, {}},
        {"the key changed outside", {}, {Kind::NewCredential, "changed"}, false, std::nullopt, {}, true, {}, {}},
        {"a new sign-in: connected", {Kind::IdentityChanged}, {}, false, std::nullopt, {}, true, {}, {"m1@p/a"}},
        {"a new sign-in: the service says why not", {Kind::IdentityChanged}, {}, false, std::nullopt, {"p/a"}, false,
         {"no key for p/a"}, {"m1@p/a"}},
        {"another account became the main one", {Kind::MovedTo, "p"}, {}, false, std::nullopt, {}, false, {}, {}},
        {"a message", {Kind::SignedOut, "sign in: `/accounts`"}, {}, false, std::nullopt, {}, false,
         {"sign in: `/accounts`"}, {}},
        {"the key is back", {}, {}, false, std::string("signed out"), {}, true, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ai::provider::RequestConfig config =
            *ai::provider::request_config_chat("old", "https://api.example.com/v1/chat/completions");
        config.refusal = c.refusal;
        auto source = std::make_unique<SignInSourceFake>();
        source->reloaded = c.reloaded;
        source->rechecked = c.rechecked;
        config.credential_source = std::move(source);
        if (c.refresher) {
            // Only cases with a refresher are marked as signed in; the others are decided by the
            // source's answers or by the refusal already on the connection.
            config.signed_in = true;
            config.token_refresher = std::make_unique<SignInTokensFake>();
        }
        agent::ProviderConnection http{agent::HttpProvider{std::move(config)}};
        notes.clear();
        connector.connects.clear();
        connector.refused = c.refused_accounts;
        // Marked as the first of a turn in each round. The state is shared by the whole loop, so
        // without that the try spent by one case would make the next ones return false.
        const SwitchFailure refused{"the provider answered 401: no", FailureClass::SignInNeeded, 0, true};
        EXPECT_EQ(sign_in_recover_once(state, agent, http, connector, refused, sink), c.again);
        EXPECT_EQ(notes, c.notes);
        // Just the cases with a changed identity reach the connector, and they ask for m1@p/a, the
        // pair the agent already has. Other refreshes work on the open connection.
        EXPECT_EQ(connector.connects, c.connects);
        // An answer that names another main account gives false here and changes nothing on the
        // agent; following it is the work of session_follow_main_account.
        EXPECT_EQ(agent.account_text, "p/a") << "the names of a main-account move are dropped";
    }
}

// The session follows the account that became the main one, and says so only when the name
// changed; a main account that cannot be connected leaves the session where it was.
TEST_F(LimitsSwitchRun, FollowingTheMainAccount)
{
    // The result has two layers: an error when the new account cannot be connected, else an
    // optional line to tell the person.
    const Result<std::optional<std::string>> moved = session_follow_main_account(agent, connection, connector, "p");
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, "account p/a has become the main one outside this session: the session goes on with it as p");
    EXPECT_EQ(agent.account_text, "p");
    EXPECT_EQ(connector.connects, (std::vector<std::string>{"m1@p"}));

    // The agent is already on p, so the call succeeds with nothing to tell.
    const Result<std::optional<std::string>> same = session_follow_main_account(agent, connection, connector, "p");
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, std::nullopt);

    connector.refused = {"q"};
    const Result<std::optional<std::string>> failed = session_follow_main_account(agent, connection, connector, "q");
    ASSERT_FALSE(failed.has_value());
    // The connector's own words come back as the error, and nothing goes through the notes sink,
    // since this function is given none.
    EXPECT_EQ(failed.error().message(), "no key for q");
    EXPECT_EQ(agent.account_text, "p");
}

// With nowhere to switch, the note names the next reset when one is known: from the failure's own
// words, else from the account's recorded usage window.
TEST_F(LimitsSwitchRun, NoEligibleAccountNamesAKnownReset)
{
    // Read once and used for both halves. The durations in the notes depend on the clock at the
    // time of the call, so the checks compare the wording around them and not the full line.
    const uint64_t now_s = static_cast<uint64_t>(time(nullptr));
    const std::string lead = "limits: p/a is spent (retry in ";
    const std::string rest = ", no eligible account to switch to \u2014 next recorded reset/retry: p/a in ";
    // The reset is 7200 s ahead, two hours, and stands in the error body itself, so no recorded
    // usage is needed to find it.
    const SwitchFailure named{"{\"error\":{\"resets_at\": " + std::to_string(now_s + 7200) + "}}",
                              FailureClass::UsageLimit, 429, true};
    EXPECT_FALSE(limits_switch_run(state, agent, connection, connector, named, sink));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with(lead)) << notes[0];
    EXPECT_TRUE(notes[0].find(rest) != std::string::npos) << notes[0];
    EXPECT_TRUE(notes[0].find("h") != std::string::npos) << notes[0];

    notes.clear();
    // Now the failure will be the plain text of run(), which names no reset; the window recorded
    // for p/a and m1, with its reset 600 s ahead, is there for the note to draw on.
    accounts::limit_registry_usage_refresh("p/a", {{true, now_s + 600, "m1", 1000}}, 0);
    EXPECT_FALSE(run(FailureClass::UsageLimit));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].starts_with(lead)) << notes[0];
    EXPECT_TRUE(notes[0].find(rest) != std::string::npos) << notes[0];
}

// The run without a person records every failure in the registry by its class, the same way
// the interactive turn does.
TEST_F(LimitsSwitchRun, EachFailureIsRecordedInTheRegistryByItsClass)
{
    const uint64_t now_s = static_cast<uint64_t>(time(nullptr));
    const SwitchFailure limit{R"({"error":{"resets_in_seconds": 5000}})", FailureClass::UsageLimit, 429, true};
    (void)limits_switch_run(state, agent, connection, connector, limit, sink);
    // The body gives 5000 s, so the pair is limited at 4000 s and free at 5100 s. now_s was read
    // before the call and the limit may start a little later, which the 100 s of room allow for.
    EXPECT_TRUE(accounts::limit_registry_model_limited("p/a", "m1", now_s + 4000));
    EXPECT_FALSE(accounts::limit_registry_model_limited("p/a", "m1", now_s + 5100));

    // window is the kind the registry should report for m1 on p/a, none meaning that nothing was
    // recorded; state is the mark on the account as a whole.
    struct Case {
        FailureClass kind;
        std::optional<accounts::WindowKind> window;
        uint8_t state;
    };
    const Case cases[] = {
        {FailureClass::ModelUnavailable, accounts::WindowKind::Model, 0},
        {FailureClass::StreamBroke, accounts::WindowKind::Silent, 0},
        {FailureClass::SignInNeeded, accounts::WindowKind::Key, accounts::ACCOUNT_SIGNED_OUT},
        {FailureClass::RetryableStatus, accounts::WindowKind::Busy, 0},
        {FailureClass::Network, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // All cases use the same account and model. Without the reset the limit above, or the
        // window of the case before, would still be found.
        quarnel::test::limit_registry_reset();
        (void)run(c.kind);
        EXPECT_EQ(accounts::limit_registry_window_kind("p/a", "m1", now_s).first, c.window);
        EXPECT_EQ(accounts::limit_registry_account_state("p/a"), c.state);
        // Each class except the network leaves a window, yet none of these counts as a usage limit
        // on the model; that is kept for UsageLimit, as the first part shows.
        EXPECT_FALSE(accounts::limit_registry_model_limited("p/a", "m1", now_s));
    }
}

} // namespace
