// Choosing where a turn goes when its account is spent: candidate order by policy, reserve
// pairs last, usability against the limit registry, thresholds and the earliest reset.
#include "accounts/usage/account_switch.h"
#include "accounts/usage/active_account.h"
#include "accounts/usage/limit_registry.h"
#include "tests/support/temp_dir.h"
#include "tests/accounts/usage/limit_registry_reset.h"

#include <gtest/gtest.h>

namespace quarnel::accounts {
namespace {

// Checks where a turn goes when its account runs low. The tests write rate readings, failure
// windows and limit hits into the shared limit registry, build a composite account over a, b and
// c, and then ask for its candidates, for one candidate's usability or for the whole decision. The
// registry outlives a single test, so the fixture clears it before and after each one. Every call
// gets its time as an argument based on this constant, so the outcome does not hang on the clock.
constexpr uint64_t SWITCH_NOW = 50'000;

// A used share of the account's rate reading, in per mille.
void used_share(std::string_view account, uint64_t permille)
{
    RateLimitReading r;
    r.present = true;
    r.limit_known = true;
    r.limit = 1000;
    r.remaining_known = true;
    // With a limit of 1000 the remainder is the complement of the share: 750 used leaves 250. The
    // subtraction is unsigned, so permille must not exceed 1000 or the remainder wraps to a huge
    // number. A later call for the same account replaces its reading, which the threshold test
    // relies on.
    r.remaining = 1000 - permille;
    r.reset = RateLimitReading::Reset::In;
    r.reset_in = 600;
    limit_registry_record_rate_limits(account, "", r, SWITCH_NOW);
}

CompositeSource source(std::string account, std::string model, bool reserve = false)
{
    CompositeSource s;
    s.account = std::move(account);
    s.model = std::move(model);
    s.reserve = reserve;
    return s;
}

class AccountSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        quarnel::test::limit_registry_reset();
        config_dir_set(m_config.path().string()); // no models.toml: every model is usable
    }
    void TearDown() override { quarnel::test::limit_registry_reset(); }

    // The label in current_label has to carry the composite's name, since that is how the lookups
    // find which composite is in use. switch_at is a percentage, whereas the readings are per
    // mille: 80 here stands against 800 there.
    AccountsConfig config(CompositePolicy policy, std::vector<CompositeSource> sources, uint8_t switch_at = 80) const
    {
        AccountsConfig c;
        c.known = {"a", "b", "c"};
        CompositeAccount composite;
        composite.name = "Work";
        composite.policy = policy;
        composite.sources = std::move(sources);
        c.composites = {composite};
        c.current_label = "\u2756 Work";
        c.switch_at = switch_at;
        return c;
    }

    static std::vector<std::string> accounts_of(const std::vector<SwitchCandidate>& candidates)
    {
        std::vector<std::string> out;
        for (const SwitchCandidate& c : candidates)
            out.push_back(c.account);
        return out;
    }

    // Held by the fixture so that the directory exists for as long as the test that reads its
    // configuration from it.
    test::TempDir m_config;
};

using Names = std::vector<std::string>;

TEST_F(AccountSwitch, CandidatesFollowThePolicyWithReservesLast)
{
    const std::vector<CompositeSource> three = {source("a", "m1"), source("b", "m1"), source("c", "m1")};
    // Round robin goes on from the current account and wraps around: after b comes c, then a.
    // Sticky, below, keeps the listed order and just leaves b out, giving a, then c.
    EXPECT_EQ(accounts_of(account_candidates_for_model(config(CompositePolicy::RoundRobin, three), "m1", "b", SWITCH_NOW)),
              (Names{"c", "a"}));
    EXPECT_EQ(accounts_of(account_candidates_for_model(config(CompositePolicy::Sticky, three), "m1", "b", SWITCH_NOW)),
              (Names{"a", "c"}));
    // A pair of the account with another model is the current pair's neighbour, not the current one.
    const std::vector<SwitchCandidate> other_model =
        account_candidates_for_model(config(CompositePolicy::RoundRobin, three), "m2 \u00b7 high", "b", SWITCH_NOW);
    EXPECT_EQ(accounts_of(other_model), (Names{"c", "a"}));
    // The turn runs m2 while the pairs offer m1, so taking any of them also changes the model.
    EXPECT_TRUE(other_model[0].model_changes);

    // a is the reserve and has no reading, while c is half spent. c still comes first, which shows
    // that being a reserve outweighs the least-used order.
    const std::vector<CompositeSource> reserved = {source("a", "m1", true), source("b", "m1"), source("c", "m1")};
    used_share("c", 500);
    EXPECT_EQ(accounts_of(account_candidates_for_model(config(CompositePolicy::LeastUsed, reserved), "m1", "b",
                                                       SWITCH_NOW)),
              (Names{"c", "a"}));
    EXPECT_TRUE(composite_pair_is_reserve(reserved, {}, "m1", "a"));
    EXPECT_FALSE(composite_pair_is_reserve(reserved, {}, "m1", "c"));
    // An account outside the composite has no candidates, and the turn stays.
    EXPECT_TRUE(account_candidates_for_model(config(CompositePolicy::RoundRobin, three), "m1", "z", SWITCH_NOW).empty());
}

TEST_F(AccountSwitch, ThresholdsWithTheirMargin)
{
    const AccountsConfig c = config(CompositePolicy::RoundRobin, {source("a", "m1"), source("b", "m1")});
    // 750 is below the 800 that an 80 % setting stands for, so the turn stays although b is free.
    used_share("a", 750);
    EXPECT_EQ(account_switch_choose(c, "m1", "a", SWITCH_NOW, {}).kind, SwitchDecision::Kind::Stay);
    // Reaching the threshold exactly is enough to leave a. A target must be ten points below it,
    // so b passes at 690 and is refused at 700 further down; the gap keeps a turn from landing on
    // an account that is about to be left in turn.
    used_share("a", 800);
    used_share("b", 690);
    const SwitchDecision go = account_switch_choose(c, "m1", "a", SWITCH_NOW, {});
    EXPECT_EQ(go.kind, SwitchDecision::Kind::SwitchTo);
    EXPECT_EQ(go.candidate->account, "b");
    used_share("b", 700);
    EXPECT_EQ(account_switch_choose(c, "m1", "a", SWITCH_NOW, {}).kind, SwitchDecision::Kind::NoEligible);
    // 5 % leaves no margin: any known share is too much.
    const AccountsConfig low = config(CompositePolicy::RoundRobin, {source("a", "m1"), source("b", "m1")}, 5);
    used_share("b", 0);
    EXPECT_FALSE(account_pick_for_model(low, SwitchCandidate{"b", "m1", false}, "m1", SWITCH_NOW, {}));
    // c has no reading at all, and an unknown share does not count against it, unlike b's known
    // share of 0.
    EXPECT_TRUE(account_pick_for_model(low, SwitchCandidate{"c", "m1", false}, "m1", SWITCH_NOW, {}));
    // The last argument names accounts to leave out, so c is refused here although nothing is
    // recorded against it.
    EXPECT_FALSE(account_pick_for_model(c, SwitchCandidate{"c", "m1", false}, "m1", SWITCH_NOW, Names{"c"}));
    // Switching off stays, whatever the share.
    AccountsConfig off = c;
    off.mode = SwitchMode::Off;
    EXPECT_EQ(account_switch_choose(off, "m1", "a", SWITCH_NOW, {}).kind, SwitchDecision::Kind::Stay);
}

TEST_F(AccountSwitch, FailureWindowsAndSwitchedLimitsMakeACandidateUnusable)
{
    const AccountsConfig c = config(CompositePolicy::RoundRobin, {source("a", "m1"), source("b", "m1")});
    const SwitchCandidate b{"b", "m1", false};
    struct Case {
        WindowKind kind;
        bool usable;
    };
    for (const Case& one : {Case{WindowKind::Key, false}, Case{WindowKind::Model, false}, Case{WindowKind::Busy, false},
                            Case{WindowKind::Silent, true}}) {
        // Each row starts from an empty registry; otherwise the window of the row before would
        // still block b and the Silent row could not pass.
        quarnel::test::limit_registry_reset();
        limit_registry_record_window("b", "m1", one.kind, SWITCH_NOW);
        if (one.kind == WindowKind::Key)
            limit_registry_set_key_refused("b");
        EXPECT_EQ(account_pick_for_model(c, b, "m1", SWITCH_NOW, {}), one.usable) << int(one.kind);
    }
    quarnel::test::limit_registry_reset();
    AccountLimitStatus spent;
    spent.account = "b";
    // The limit is noted with its end 60 after now, so b is refused at once and usable again at
    // 61. The moment of the end itself is not checked.
    limit_registry_note_switched_limit(spent, SWITCH_NOW + 60);
    EXPECT_FALSE(account_pick_for_model(c, b, "m1", SWITCH_NOW, {}));
    EXPECT_TRUE(account_pick_for_model(c, b, "m1", SWITCH_NOW + 61, {}));
}

TEST_F(AccountSwitch, TheEarliestResetNamesTheFirstToComeBack)
{
    const AccountsConfig c = config(CompositePolicy::RoundRobin, {source("a", "m1"), source("b", "m1"), source("c", "m1")});
    // The hits are recorded out of order, with the earliest in the middle, so neither the first
    // nor the last entry can pass for the right answer.
    limit_registry_record_hit("a", "", SWITCH_NOW + 9000, SWITCH_NOW);
    limit_registry_record_hit("b", "", SWITCH_NOW + 3000, SWITCH_NOW);
    limit_registry_record_hit("c", "", SWITCH_NOW + 6000, SWITCH_NOW);
    const SwitchDecision none = account_switch_choose(c, "m1", "a", SWITCH_NOW, {});
    EXPECT_EQ(none.kind, SwitchDecision::Kind::NoEligible);
    EXPECT_EQ(none.earliest, (EarliestReset{"b", SWITCH_NOW + 3000}));
    // The status describes the account the turn is on, whereas earliest names the one that frees
    // up first.
    EXPECT_EQ(none.status.account, "a");
    ASSERT_TRUE(none.status.limit);
}

TEST_F(AccountSwitch, FirstUsableSkipsTriedPairs)
{
    const AccountsConfig c = config(CompositePolicy::Sticky, {source("a", "m1"), source("b", "m1"), source("c", "m1")});
    // Tried pairs are written as model@account. From a the sticky order is b, then c, so with b
    // tried the choice falls on c, and with both tried nothing is left.
    EXPECT_EQ(account_first_usable(c, "m1", "a", SWITCH_NOW, Names{"m1@b"}, {})->account, "c");
    EXPECT_EQ(account_first_usable(c, "m1", "a", SWITCH_NOW, Names{"m1@b", "m1@c"}, {}), std::nullopt);
    // An empty account belongs to no pair of the composite, so there is no place to start from and
    // no choice.
    EXPECT_EQ(account_first_usable(c, "m1", "", SWITCH_NOW, {}, {}), std::nullopt);
    // The source lists gemini-3-high, yet the tried entry gemini-3@antigravity/x rules it out: the
    // effort suffix does not make it another pair. As y is the current account, nothing remains.
    const AccountsConfig agy =
        config(CompositePolicy::Sticky, {source("antigravity/x", "gemini-3-high"), source("antigravity/y", "gemini-3")});
    EXPECT_EQ(account_first_usable(agy, "gemini-3", "antigravity/y", SWITCH_NOW, Names{"gemini-3@antigravity/x"}, {}),
              std::nullopt);
}

TEST_F(AccountSwitch, SourcePairsFilterExplicitListsByKnownAccounts)
{
    CompositeSource listed = source("deepseek", "m");
    listed.accounts = {"deepseek/a", "deepseek/z"};
    const std::vector<CompositeSource> sources = {listed, source("openai", "n"), source("openai", "n", true)};
    const Names known = {"deepseek/a", "openai/x", "openai/y"};
    // deepseek/z is listed but not known, so it is dropped. A source without a list stands for the
    // known accounts of its provider, here openai/x and openai/y. The second openai source repeats
    // those pairs and adds none, and the first one's reserve flag of false stays.
    EXPECT_EQ(composite_source_pairs(sources, known, true),
              (std::vector<SourcePair>{{"m", "deepseek/a", false}, {"n", "openai/x", false}, {"n", "openai/y", false}}));
    // Without the filter deepseek/z is kept, which makes four pairs instead of three.
    EXPECT_EQ(composite_source_pairs(sources, known, false).size(), 4u);
    EXPECT_EQ(source_accounts({}, ""), Names{});
}

} // namespace
} // namespace quarnel::accounts
