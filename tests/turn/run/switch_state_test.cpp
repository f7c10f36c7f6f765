// The pure steps of the switch state: labels, the minute a failure counts, the chain's next
// candidate, the decision table and the notes.
#include "turn/run/switch_state.h"

#include "accounts/usage/backend_usability.h"
#include "accounts/usage/limit_registry.h"

#include <gtest/gtest.h>

#include "state/lang/lang.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace {

using namespace quarnel::turn;
using quarnel::agent::FailureClass;
namespace state = quarnel::state;
namespace accounts = quarnel::accounts;

TEST(SwitchState, RecentFailuresCountForAMinute)
{
    std::vector<RecentFailure> recent;
    fallback_recent_failure_add(recent, "a@x", 1000);
    fallback_recent_failure_add(recent, "b@x", 1030);
    fallback_recent_failure_add(recent, "a@x", 1040); // replaces the older entry of a@x
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[1].label, "a@x");
    fallback_recent_failure_add(recent, "c@x", 1095); // b@x is 65 s old and goes
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].label, "a@x");
    EXPECT_EQ(recent[1].label, "c@x");
}

TEST(SwitchState, TheChainsNextCandidateSkipsTriedAndRecentEntries)
{
    RunSwitchState state;
    state.chain = {"one@p/a", "two", "three@p/c"};
    const std::vector<quarnel::accounts::CompositeAccount> none;

    std::optional<ChainCandidate> next = fallback_next_candidate(state, "zero", "p/z", {"one@p/a"}, 5000, none);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->label, "two");
    EXPECT_EQ(next->model, "two");
    EXPECT_FALSE(next->account); // the session's account

    // "two" on the session's account failed 30 s ago: skipped; 90 s ago: tried again.
    fallback_recent_failure_add(state.chain_recent_failures, "two@p/z", 4970);
    next = fallback_next_candidate(state, "zero", "p/z", {"one@p/a"}, 5000, none);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->label, "three@p/c");
    EXPECT_EQ(next->account, "p/c");
    next = fallback_next_candidate(state, "zero", "p/z", {"one@p/a"}, 5060, none);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->label, "two");

    EXPECT_FALSE(fallback_next_candidate(state, "zero", "p/z", {"one@p/a", "two", "three@p/c"}, 5000, none));

    quarnel::accounts::CompositeAccount team;
    team.name = "team";
    state.chain = {"\u2756 Team"};
    next = fallback_next_candidate(state, "zero", "p/z", {}, 5000, {team});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->composite_label, "\u2756 team");
    EXPECT_FALSE(next->model);
}

// The walk starts after the entry the session runs on and wraps round; the current pair is
// never a candidate, however the entry names it.
TEST(SwitchState, TheChainIsWalkedFromTheEntryAfterTheCurrentOne)
{
    RunSwitchState state;
    const std::vector<quarnel::accounts::CompositeAccount> none;
    state.chain = {"one@p/a", "two@p/b", "three@p/c"};
    struct Case {
        const char* name;
        std::string model, account;
        std::vector<std::string> tried;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {"on the second: the third", "two", "p/b", {}, "three@p/c"},
        {"the third tried: round to the first", "two", "p/b", {"three@p/c"}, "one@p/a"},
        {"on the last: the first", "three", "p/c", {}, "one@p/a"},
        {"on none: the first", "zero", "p/z", {}, "one@p/a"},
        {"only the current one left", "two", "p/b", {"one@p/a", "three@p/c"}, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<ChainCandidate> next = fallback_next_candidate(state, c.model, c.account, c.tried, 5000, none);
        EXPECT_EQ(next ? std::optional<std::string>(next->label) : std::nullopt, c.next) << c.name;
    }

    state.chain = {"two@p/b"};
    EXPECT_FALSE(fallback_next_candidate(state, "two", "p/b", {}, 5000, none));
    // An entry naming only the account is the current pair whatever the model.
    state.chain = {"one@p/a", "@p/b", "three"};
    std::optional<ChainCandidate> next = fallback_next_candidate(state, "any", "p/b", {}, 5000, none);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->label, "three");
    EXPECT_EQ(next->model, "three");
    state.chain = {"@p/b"};
    EXPECT_FALSE(fallback_next_candidate(state, "any", "p/b", {}, 5000, none));
}

// A pair that failed in this turn, or was left or taken within the last minute, is passed over
// under every entry that names it: "@ACCOUNT" stands for any model of that account, a model alone
// for that model on the session's account.
TEST(SwitchState, APairFailedOrTriedIsPassedOverUnderEveryEntryThatNamesIt)
{
    const std::vector<quarnel::accounts::CompositeAccount> none;
    struct Case {
        const char* name;
        std::vector<std::string> failed;
        std::vector<RecentFailure> marks;
        std::optional<std::string> next;
    };
    const Case cases[] = {
        {"nothing failed: the account entry", {}, {}, "@p/b"},
        {"a model of the account failed", {"m1@p/b"}, {}, "two"},
        {"the session's account's pair failed", {"m1@p/b", "two@p/z"}, {}, "three@p/c"},
        {"a model of the account tried 30 s ago", {}, {{"m9@p/b", 4970}}, "two"},
        {"a model of the account tried 60 s ago", {}, {{"m9@p/b", 4940}}, "@p/b"},
        {"a mark that lies ahead still counts", {}, {{"m9@p/b", 5010}}, "two"},
        {"another account's pair", {"m1@p/q"}, {}, "@p/b"},
    };
    for (const Case& c : cases) {
        RunSwitchState state;
        state.chain = {"@p/b", "two", "three@p/c"};
        state.chain_recent_failures = c.marks;
        const std::optional<ChainCandidate> next = fallback_next_candidate(state, "zero", "p/z", c.failed, 5000, none);
        EXPECT_EQ(next ? std::optional<std::string>(next->label) : std::nullopt, c.next) << c.name;
    }
}

// An agy-cli entry is reached only from an agy-cli session, and a signed-out account is
// passed over.
TEST(SwitchState, TheChainPassesOverAgyFromElsewhereAndSignedOutAccounts)
{
    RunSwitchState state;
    const std::vector<quarnel::accounts::CompositeAccount> none;
    state.chain = {"g@agy-cli", "m@agy-cli/s", "two@p/b"};
    std::optional<ChainCandidate> next = fallback_next_candidate(state, "zero", "p/a", {}, 5000, none);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->label, "two@p/b");
    next = fallback_next_candidate(state, "zero", "agy-cli/x", {}, 5000, none);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->label, "g@agy-cli");

    quarnel::accounts::signed_out_mark_name("agy-cli");
    next = fallback_next_candidate(state, "zero", "agy-cli/x", {}, 5000, none);
    quarnel::accounts::signed_out_clear_name("agy-cli");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->label, "m@agy-cli/s");
}

// The composite the session runs on is where the walk starts, and is no candidate itself.
TEST(SwitchState, TheCompositeTheSessionRunsOnIsPassedOver)
{
    quarnel::accounts::CompositeAccount team, crew;
    team.name = "team";
    crew.name = "crew";
    RunSwitchState state;
    state.chain = {"\u2756 crew", "one@p/a", "\u2756 team", "two@p/b"};
    state.accounts_config.selected_label = quarnel::accounts::composite_label("team");
    std::optional<ChainCandidate> next = fallback_next_candidate(state, "m", "p/x", {}, 5000, {team, crew});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->label, "two@p/b");
    next = fallback_next_candidate(state, "m", "p/x", {"two@p/b"}, 5000, {team, crew});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->composite_label, quarnel::accounts::composite_label("crew"));
    state.chain = {"\u2756 team"};
    EXPECT_FALSE(fallback_next_candidate(state, "m", "p/x", {}, 5000, {team}));
}

TEST(SwitchState, TheDecisionOfARunWithoutAPerson)
{
    const SwitchTarget target{"p/b", "m", std::nullopt};
    struct Case {
        const char* name;
        FailureClass kind;
        uint8_t mode;
        bool chain;
        bool has_target;
        size_t tried;
        bool switch_failed;
        SwitchDecision::Kind expected;
        uint8_t exhausted;
    };
    using K = SwitchDecision::Kind;
    const Case cases[] = {
        {"unreachable with a chain", FailureClass::Network, SWITCH_AUTO, true, true, 1, false, K::Stop, 0},
        {"unreachable without one", FailureClass::Network, SWITCH_AUTO, false, true, 1, false, K::Exhausted, 0},
        {"blocked", FailureClass::Blocked, SWITCH_AUTO, true, true, 1, false, K::Exhausted, 0},
        {"ask with a chain", FailureClass::UsageLimit, SWITCH_ASK, true, true, 1, false, K::Stop, 0},
        {"off without a chain", FailureClass::UsageLimit, SWITCH_OFF, false, true, 1, false, K::Exhausted, 0},
        {"auto with a target", FailureClass::UsageLimit, SWITCH_AUTO, true, true, 1, false, K::Switch, 0},
        {"auto, no target, a chain", FailureClass::UsageLimit, SWITCH_AUTO, true, false, 1, false, K::Stop, 0},
        {"no pair left", FailureClass::ModelUnavailable, SWITCH_AUTO, false, false, 2, false, K::Exhausted, 2},
        {"a failed switch is no pair", FailureClass::UsageLimit, SWITCH_AUTO, false, false, 2, true, K::Exhausted, 1},
        {"limit, none eligible", FailureClass::UsageLimit, SWITCH_AUTO, false, false, 1, false, K::Exhausted, 1},
        {"other, nothing to say", FailureClass::ModelUnavailable, SWITCH_AUTO, false, false, 1, false, K::Exhausted, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SwitchDecision decision = composite_switch_decide(
            c.kind, c.mode, c.chain, c.has_target ? std::optional(target) : std::nullopt, c.tried, c.switch_failed);
        EXPECT_EQ(decision.kind, c.expected);
        EXPECT_EQ(decision.exhausted, c.exhausted);
        if (c.expected == K::Switch) {
            EXPECT_EQ(decision.target, target);
        }
    }
}

TEST(SwitchState, NotesForThePerson)
{
    EXPECT_EQ(fallback_switch_note("a@x", "b@y", FailureClass::Blocked, 418),
              "\u21bb fallback: a@x \u2192 b@y \u2014 the provider answered 418");
    EXPECT_EQ(composite_switch_note("a", "x", "b", "y", FailureClass::Retryable, 0, 0),
              "composite: a@x \u2014 the provider is overloaded \u2192 b@y \u00b7 cache starts cold");
    EXPECT_EQ(chain_stops_notice(3), "fallback: 3 models were tried in this turn \u2014 the chain stops here");
    EXPECT_EQ(composite_not_member_note("m@p", "team"),
              "composite: m@p is not a pair of \u2756 team \u2014 the session stays on it, and the composite will not "
              "move it; pick \u2756 team again in /model to run on its pairs");
    EXPECT_EQ(model_at_account("m", ""), "m");
    EXPECT_EQ(model_at_account("m", "p/a"), "m@p/a");
}

// A move on a usage limit tells the account's limit as the registry holds it and notes it on the
// account left, so no later switch goes back before it ends.
TEST(SwitchState, AUsageLimitMoveTellsTheRecordedLimitAndNotesIt)
{
    quarnel::test::limit_registry_reset();
    accounts::limit_registry_record_hit("p/a", "", 1000 + 7200, 1000);
    EXPECT_EQ(composite_switch_note("m1", "p/a", "m1", "p/b", FailureClass::UsageLimit, 429, 1000),
              "limits: p/a is spent (retry in 2h) \u2192 p/b \u00b7 cache starts cold");
    EXPECT_EQ(composite_switch_note("m1 \u00b7 note", "p/a", "m2", "p/b", FailureClass::UsageLimit, 429, 1000),
              "limits: p/a is spent (retry in 2h) \u2192 m2@p/b \u00b7 another model \u00b7 cache starts cold");
    const std::optional<accounts::LimitEntry> entry = accounts::limit_registry_entry("p/a");
    ASSERT_TRUE(entry.has_value());
    ASSERT_EQ(entry->switched_limits.size(), 1u);
    EXPECT_EQ(entry->switched_limits[0].name, "");
    EXPECT_EQ(entry->switched_limits[0].until, 8200u);
    quarnel::test::limit_registry_reset();
}

TEST(SwitchState, ARussianUiGetsTheReasonInItsLanguageButTheFallbackReasonStaysEnglish)
{
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(composite_switch_note("a", "x", "b", "y", FailureClass::Retryable, 0, 0),
              "композит: a@x — провайдер "
              "перегружен → b@y · кэш "
              "начнётся с нуля");
    EXPECT_NE(composite_switch_note("a", "x", "b", "y", FailureClass::RetryableStatus, 529, 0)
                  .find("— провайдер ответил 529 → b@y"),
              std::string::npos);
    EXPECT_EQ(failure_reason_text(FailureClass::RetryableStatus, 529), "the provider answered 529");
    EXPECT_NE(fallback_switch_note("a@x", "b@y", FailureClass::Network, 0).find("— the provider is unreachable"),
              std::string::npos);
    // A thread whose texts go to a model stays English.
    state::lang_english_only_cell() = true;
    EXPECT_EQ(composite_switch_note("a", "x", "b", "y", FailureClass::ModelUnavailable, 0, 0),
              "composite: a@x — the model was not found → b@y · cache starts cold");
    state::lang_english_only_cell() = false;
    state::set_ui_language(state::UiLanguage::English);
}

} // namespace
