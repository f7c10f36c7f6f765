// The pure steps of the switch state: labels, the minute a failure counts, the chain's next
// candidate, the decision table and the notes.
#include "turn/run/switch_state.h"

#include "accounts/usage/backend_usability.h"
#include "accounts/usage/limit_registry.h"

#include <gtest/gtest.h>

#include <functional>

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
    team.sources = {{"m1", "p/t", {}, std::nullopt, false}};
    state.chain = {"\u2756 Team"};
    next = fallback_next_candidate(state, "zero", "p/z", {}, 5000, {team});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->composite_label, "\u2756 team");
    EXPECT_EQ(next->model, "m1");
    EXPECT_EQ(next->account, "p/t");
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
    team.sources = {{"m1", "p/t", {}, std::nullopt, false}};
    crew.name = "crew";
    crew.sources = {{"m2", "p/c", {}, std::nullopt, false}};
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

// A chain entry that names a composite lands on the first of its pairs that can take the turn:
// each pass asks less of a pair, the last only that it is neither limited nor signed out.
TEST(SwitchState, AChainEntryNamingACompositeLandsOnAPairThatCanTakeTheTurn)
{
    using accounts::WindowKind;
    struct Case {
        const char* name;
        std::function<void(uint64_t now)> before;
        std::string_view current; // MODEL@ACCOUNT of the session
        std::vector<std::string> failed;
        std::vector<RecentFailure> marks;
        std::optional<std::string> expected; // MODEL@ACCOUNT, none: the entry is passed over
    };
    const auto nothing = [](uint64_t) {};
    const auto window = [](std::string_view account, WindowKind kind) {
        return [account = std::string(account), kind](uint64_t now) {
            accounts::limit_registry_record_window(account, account == "p/a" ? "m1" : "m2", kind, now);
        };
    };
    const auto both = [](auto first, auto second) { return [=](uint64_t now) { first(now); second(now); }; };
    const auto full = [](std::string_view account) {
        return [account = std::string(account)](uint64_t now) {
            accounts::limit_registry_usage_refresh(account, {{true, now + 3600, "week", 1000}}, now);
        };
    };
    const Case cases[] = {
        {"the first pair", nothing, "m0@p/z", {}, {}, "m1@p/a"},
        {"not the current pair", nothing, "m1@p/a", {}, {}, "m2@p/b"},
        {"not a failed pair", nothing, "m0@p/z", {"m1@p/a"}, {}, "m2@p/b"},
        {"not a pair marked 59 s ago", nothing, "m0@p/z", {}, {{"m1@p/a", 4941}}, "m2@p/b"},
        {"a pair marked 60 s ago", nothing, "m0@p/z", {}, {{"m1@p/a", 4940}}, "m1@p/a"},
        {"not a limited account",
         [](uint64_t now) { accounts::limit_registry_record_hit("p/a", "", now + 600, now); }, "m0@p/z", {}, {},
         "m2@p/b"},
        {"not a refused key", [](uint64_t) { accounts::limit_registry_set_key_refused("p/a"); }, "m0@p/z", {}, {},
         "m2@p/b"},
        {"a pair without any window first", window("p/a", WindowKind::Silent), "m0@p/z", {}, {}, "m2@p/b"},
        {"an empty answer's window before a busy one",
         both(window("p/a", WindowKind::Silent), window("p/b", WindowKind::Busy)), "m0@p/z", {}, {}, "m1@p/a"},
        {"every pair with an open window", both(window("p/a", WindowKind::Busy), window("p/b", WindowKind::Model)),
         "m0@p/z", {}, {}, "m1@p/a"},
        {"a full usage window last", full("p/a"), "m0@p/z", {}, {}, "m2@p/b"},
        {"every usage window full", both(full("p/a"), full("p/b")), "m0@p/z", {}, {}, "m1@p/a"},
        {"every pair failed", nothing, "m0@p/z", {"m1@p/a", "m2@p/b"}, {}, std::nullopt},
        {"the entry itself failed", nothing, "m0@p/z", {"work"}, {}, std::nullopt},
    };
    accounts::CompositeAccount work;
    work.name = "work";
    work.policy = accounts::CompositePolicy::Sticky;
    work.sources = {{"m1", "p/a", {}, std::nullopt, false}, {"m2", "p/b", {}, std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quarnel::test::limit_registry_reset();
        // The registry's records run on the clock; the marks on the fixed time below.
        const uint64_t now = 5000;
        c.before(now);
        RunSwitchState state;
        state.chain = {"work"};
        state.chain_recent_failures = c.marks;
        const size_t at = c.current.find('@');
        const std::optional<ChainCandidate> next = fallback_next_candidate(
            state, c.current.substr(0, at), c.current.substr(at + 1), c.failed, now, {work});
        if (!c.expected) {
            EXPECT_FALSE(next) << *next->model << "@" << *next->account;
            continue;
        }
        ASSERT_TRUE(next);
        EXPECT_EQ(model_at_account(next->model.value_or(""), next->account.value_or("")), *c.expected);
        EXPECT_EQ(next->composite_label, "\u2756 work");
        EXPECT_EQ(next->label, "work");
    }
    quarnel::test::limit_registry_reset();
}

// No agy-cli pair of a composite is taken from a session elsewhere; one on agy-cli may take one.
TEST(SwitchState, AnAgyPairOfAChainCompositeOnlyFromAgy)
{
    accounts::CompositeAccount work;
    work.name = "work";
    work.policy = accounts::CompositePolicy::Sticky;
    work.sources = {{"m1", "agy-cli/s", {}, std::nullopt, false}};
    RunSwitchState state;
    state.chain = {"work"};
    EXPECT_FALSE(fallback_next_candidate(state, "m0", "p/z", {}, 5000, {work}));
    const std::optional<ChainCandidate> next = fallback_next_candidate(state, "m0", "agy-cli/t", {}, 5000, {work});
    ASSERT_TRUE(next);
    EXPECT_EQ(next->account, "agy-cli/s");
}

// The composite's decision, row by row: the first row that matches wins.
TEST(SwitchState, TheCompositeDecisionTable)
{
    const SwitchTarget next{"p/b", "m", std::nullopt};
    // The plan's flags as letters: n a next pair, c a chain, a someone to ask, r the reset known,
    // e an empty answer again, m already moved.
    struct Case {
        const char* name;
        FailureClass kind;
        uint8_t mode;
        std::string_view flags;
        uint64_t asked;
        CompositeDecision::Kind expected;
        uint8_t which;
        bool ask_first;
    };
    using K = CompositeDecision::Kind;
    const FailureClass limit = FailureClass::UsageLimit;
    const FailureClass empty = FailureClass::StreamBroke;
    const Case cases[] = {
        // Row 1: an unreachable provider goes to the chain or nowhere, in every mode.
        {"unreachable with a chain", FailureClass::Network, SWITCH_AUTO, "nca", 1, K::Fallback, 0, false},
        {"unreachable without one", FailureClass::Network, SWITCH_AUTO, "nar", 1, K::NoSwitch, 0, false},
        // Row 2: no classified reason.
        {"unclassified", FailureClass::Blocked, SWITCH_AUTO, "nca", 1, K::NoSwitch, 0, false},
        // Row 3: off, unknown modes, and ask unless a limit meets someone to ask.
        {"off with a chain", limit, SWITCH_OFF, "ncar", 1, K::Fallback, 0, false},
        {"off without a chain", limit, SWITCH_OFF, "nar", 1, K::NoSwitch, 0, false},
        {"off, every pair tried", FailureClass::ModelUnavailable, SWITCH_OFF, "a", 2, K::NoSwitch, 0, false},
        {"off, an empty answer again", empty, SWITCH_OFF, "ae", 1, K::NoSwitch, 0, false},
        {"an unknown mode is off", limit, 7, "nar", 1, K::NoSwitch, 0, false},
        {"ask, nobody to ask", limit, SWITCH_ASK, "nc", 1, K::Fallback, 0, false},
        {"ask, nobody to ask, no chain", limit, SWITCH_ASK, "nr", 1, K::NoSwitch, 0, false},
        {"ask on a refused key", FailureClass::AccessRefused, SWITCH_ASK, "nac", 1, K::Fallback, 0, false},
        {"ask on an overloaded provider", FailureClass::Retryable, SWITCH_ASK, "na", 1, K::NoSwitch, 0, false},
        // Row 4: a next pair.
        {"auto moves", FailureClass::ModelUnavailable, SWITCH_AUTO, "nc", 1, K::Switch, 0, false},
        {"auto moves on a limit", limit, SWITCH_AUTO, "n", 3, K::Switch, 0, false},
        {"ask asks on a limit", limit, SWITCH_ASK, "nacr", 1, K::Switch, 0, true},
        // Row 5: no next pair, a chain.
        {"auto, a chain", limit, SWITCH_AUTO, "car", 1, K::Fallback, 0, false},
        {"ask, a chain", limit, SWITCH_ASK, "car", 1, K::Fallback, 0, false},
        // Row 6: the known reset is waited for where someone can ask.
        {"ask waits for the reset", limit, SWITCH_ASK, "ar", 5, K::Stay, 0, false},
        {"auto waits for the reset", limit, SWITCH_AUTO, "ar", 5, K::Stay, 0, false},
        {"auto, nobody there", limit, SWITCH_AUTO, "r", 1, K::NoSwitch, 1, false},
        {"auto, a reset of another kind", FailureClass::ModelUnavailable, SWITCH_AUTO, "ar", 1, K::NoSwitch, 0, false},
        // Rows 7 and 8: fewer than two pairs asked, or already moved.
        {"an empty answer again", empty, SWITCH_AUTO, "ae", 1, K::Stay, 1, false},
        {"an empty answer again after a move", empty, SWITCH_AUTO, "aem", 4, K::Stay, 1, false},
        {"an empty answer, first time", empty, SWITCH_AUTO, "a", 1, K::NoSwitch, 0, false},
        {"a limit, no other account", limit, SWITCH_AUTO, "a", 1, K::NoSwitch, 1, false},
        {"a limit after a move", limit, SWITCH_AUTO, "m", 2, K::NoSwitch, 1, false},
        {"another kind", FailureClass::ModelUnavailable, SWITCH_AUTO, "", 0, K::NoSwitch, 0, false},
        // Row 9: two or more pairs asked and no move yet.
        {"every pair tried", FailureClass::ModelUnavailable, SWITCH_AUTO, "a", 2, K::NoSwitch, 2, false},
        {"every pair tried on a limit", limit, SWITCH_AUTO, "", 2, K::NoSwitch, 2, false},
        {"every pair tried, a limit with its reset", limit, SWITCH_AUTO, "r", 2, K::NoSwitch, 2, false},
        {"every pair went silent", empty, SWITCH_AUTO, "ae", 2, K::NoSwitch, 2, false},
        {"every pair tried under ask", limit, SWITCH_ASK, "a", 3, K::NoSwitch, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto has = [&](char flag) { return c.flags.find(flag) != std::string_view::npos; };
        CompositePlan plan;
        plan.next = has('n') ? std::optional(next) : std::nullopt;
        plan.pairs_asked = c.asked;
        plan.chain_present = has('c');
        plan.can_ask = has('a');
        plan.reset_known = has('r');
        plan.empty_again = has('e');
        plan.already_moved = has('m');
        plan.switch_mode = c.mode;
        const CompositeDecision decision = composite_switch_decide(c.kind, plan);
        EXPECT_EQ(decision.kind, c.expected);
        EXPECT_EQ(decision.which, c.which);
        EXPECT_EQ(decision.ask_first, c.ask_first);
        EXPECT_EQ(decision.target, c.expected == K::Switch ? next : SwitchTarget{});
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
