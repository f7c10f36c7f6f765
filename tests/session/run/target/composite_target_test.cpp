// Composite accounts named as a run's model, or as the default role of pools.toml: which source
// the run starts on, and the refusals when a composite cannot start.
#include <gtest/gtest.h>

#include "accounts/usage/backend_usability.h"
#include "accounts/usage/active_account.h"
#include "accounts/usage/limit_registry.h"
#include "session/run/account/usable_accounts.h"
#include "session/run/target/composite_target.h"
#include "tests/session/run/target/target_world.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace composite_target_tests {

using namespace quarnel;
using namespace quarnel::session;
using accounts::CompositeAccount;
using accounts::CompositeCandidate;
using accounts::CompositeSource;
using quarnel::test::TargetWorld;

constexpr uint64_t LATER = 4102444800; // 2100

// The process-wide limit registry, selected composite and its label, empty before and after each
// test: a later test of the binary reads the selected composite (a subagent's plan does).
class CompositeTarget : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        quarnel::test::limit_registry_reset();
        (void)accounts::active_account_label_take();
        accounts::active_account_set(std::nullopt);
        // No rotation cursor from another test's pool-cooldowns path.
        std::lock_guard lock(accounts::pool_cooldowns_mutex());
        accounts::pool_cooldowns_path_locked().reset();
    }
};

CompositeAccount team(std::vector<CompositeSource> sources) { return CompositeAccount{"Team", std::move(sources)}; }

accounts::PoolsFile file_of(std::vector<CompositeAccount> composites,
                            std::vector<std::pair<std::string, std::string>> roles = {}) {
    accounts::PoolsFile file;
    file.composites = std::move(composites);
    for (auto& [role, composite] : roles)
        file.roles.push_back({role, composite});
    return file;
}

std::string shown(const state::ModelRef& ref) {
    return (ref.account ? state::account_address_text(*ref.account) : std::string("-")) + " " +
           ref.model.value_or("-");
}

uint64_t now_s() { return composite_now_seconds(); }

TEST_F(CompositeTarget, AModelNamingACompositeStartsOnItsFirstClearSource) {
    struct Case {
        const char* name;
        std::function<void()> limits;
        std::string expected;
        bool agy_first = false; // an agy-cli source before the two below
    };
    const std::vector<CompositeSource> sources = {{"m1", "openai/a"}, {"m2", "xai/b"}};
    const Case cases[] = {
        {"nothing limited", [] {}, "openai/a m1"},
        {"a window of the first source", [] { accounts::limit_registry_record_window("openai/a", "m1", accounts::WindowKind::Model, now_s()); },
         "xai/b m2"},
        {"a limit of the first source", [] { accounts::limit_registry_record_hit("openai/a", "m1", LATER, 0); }, "xai/b m2"},
        {"a held-back account", [] { accounts::limit_registry_set_key_refused("openai/a"); }, "xai/b m2"},
        {"a limit that has ended", [] { accounts::limit_registry_record_hit("openai/a", "m1", 1, 0); }, "openai/a m1"},
        {"windows everywhere: the first anyway",
         [] {
             accounts::limit_registry_record_window("openai/a", "m1", accounts::WindowKind::Model, now_s());
             accounts::limit_registry_record_window("xai/b", "m2", accounts::WindowKind::Model, now_s());
         },
         "openai/a m1"},
        {"the only clear source limited: the first usable anyway",
         [] {
             accounts::limit_registry_record_hit("openai/a", "m1", LATER, 0);
             accounts::limit_registry_record_hit("xai/b", "", LATER, 0);
         },
         "openai/a m1"},
        {"a full window of every model passes only the lenient passes",
         [] {
             accounts::limit_registry_record_hit("openai/a", "gpt-4o", LATER, 0); // another model
             accounts::limit_registry_usage_refresh("openai/a", {{true, LATER, "", 1000}}, 0);
             accounts::limit_registry_record_window("xai/b", "m2", accounts::WindowKind::Model, now_s());
         },
         "openai/a m1"},
        // agy-cli sources only serve composites where no other provider can.
        {"an agy source before other providers", [] {}, "openai/a m1", true},
    };
    for (const Case& c : cases) {
        reset();
        c.limits();
        TargetWorld world;
        std::vector<CompositeSource> listed = sources;
        if (c.agy_first)
            listed.insert(listed.begin(), CompositeSource{"gemini-3-flash", "agy-cli"});
        state::ModelRef ref{"team", std::nullopt};
        ASSERT_TRUE(composite_target_resolve_in(ref, world.env(), file_of({team(listed)}), world.config())) << c.name;
        EXPECT_EQ(shown(ref), c.expected) << c.name;
        EXPECT_EQ(accounts::active_account_label_take(), std::optional<std::string>("❖ Team")) << c.name;
        EXPECT_EQ(accounts::active_account_get(), std::optional<std::string>("Team")) << c.name;
    }
}

TEST_F(CompositeTarget, ReferencesThatNameNoCompositeAreLeftAlone) {
    TargetWorld world;
    world.vars["XAI_API_KEY"] = "x";
    const accounts::PoolsFile file = file_of({team({{"m", "xai/env"}})}, {{"default", "Team"}});
    const state::ModelRef untouched[] = {
        {"other", std::nullopt},
        // A model that is a composite's label, given with an account, is a model of that account.
        {"team", state::AccountAddress{"anthropic", std::nullopt}},
        {std::nullopt, state::AccountAddress{"anthropic", std::nullopt}},
    };
    for (const state::ModelRef& given : untouched) {
        state::ModelRef ref = given;
        ASSERT_TRUE(composite_target_resolve_in(ref, world.env(), file, world.config()));
        EXPECT_EQ(ref, given) << shown(given);
    }
    EXPECT_EQ(accounts::active_account_label_take(), std::nullopt);

    state::ModelRef ref;
    ASSERT_TRUE(composite_target_resolve_in(ref, world.env(), file_of({}), world.config()));
    EXPECT_EQ(ref, state::ModelRef{});
}

TEST_F(CompositeTarget, TheDefaultRoleStartsOnlyOnAccountsWithACredential) {
    struct Case {
        const char* name;
        state::InjectedEnv::Vars env;
        std::vector<std::pair<std::string, std::string>> roles;
        std::string expected;
    };
    const Case cases[] = {
        {"a keyed source", {{"XAI_API_KEY", "x"}}, {{"default", "team"}}, "xai/env m2"},
        {"no source has a credential", {}, {{"default", "team"}}, "- -"},
        {"the first default entry counts", {{"XAI_API_KEY", "x"}}, {{"default", "solo"}, {"default", "team"}}, "- -"},
        {"another role is not the default", {{"XAI_API_KEY", "x"}}, {{"checker", "team"}}, "- -"},
    };
    for (const Case& c : cases) {
        TargetWorld world;
        for (const auto& [name, value] : c.env)
            world.vars[name] = value;
        state::ModelRef ref;
        const accounts::PoolsFile file = file_of({team({{"m1", "openai/a"}, {"m2", "xai/env"}})}, c.roles);
        ASSERT_TRUE(composite_target_resolve_in(ref, world.env(), file, world.config())) << c.name;
        EXPECT_EQ(shown(ref), c.expected) << c.name;
    }
}

TEST_F(CompositeTarget, CompositesThatCannotStartAreRefused) {
    TargetWorld world;
    state::ModelRef ref{"Team", std::nullopt};
    const Result<void> empty = composite_target_resolve_in(ref, world.env(), file_of({team({})}), world.config());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "the composite «Team» has no sources: add one in /accounts → Composites");
    EXPECT_EQ(ref, (state::ModelRef{"Team", std::nullopt}));

    EXPECT_EQ(accounts::composite_unavailable_message(team({{"m1", "a"}, {"m2", "b"}, {"m1", "c"}}), false),
              "the composite «Team» has nowhere to start: no account of its sources serves «m1», «m2» — see "
              "/accounts → Composites");
    EXPECT_NE(accounts::composite_unavailable_message(team({{"m1", "a"}}), true).find("«m1»"), std::string::npos);
}

TEST_F(CompositeTarget, ASourceAccountThatDoesNotParseLeavesTheReferenceWithoutAccount) {
    TargetWorld world;
    state::ModelRef ref{"team", std::nullopt};
    ASSERT_TRUE(composite_target_resolve_in(ref, world.env(), file_of({team({{"m", "/no-provider"}})}), world.config()));
    EXPECT_EQ(shown(ref), "- m");
}

TEST_F(CompositeTarget, KeyedPicksLetThroughOnlyListedAccounts) {
    const std::vector<CompositeCandidate> candidates = {{"m1", "openai/a"}, {"m2", "xai/b"}};
    const std::vector<std::string> keyed = {"xai/b"};
    const CompositePass first = COMPOSITE_PASSES[0];
    EXPECT_EQ(composite_pick_keyed_candidate(candidates, first, now_s(), std::nullopt, keyed), candidates[1]);
    EXPECT_EQ(composite_pick_keyed_candidate(candidates, first, now_s(), std::nullopt, {}), std::nullopt);
    EXPECT_EQ(composite_pick_candidate(candidates, first, now_s(), std::nullopt), candidates[0]);
}

TEST_F(CompositeTarget, PassesTightenOnWindowsAndStrictness) {
    constexpr uint64_t NOW = 1'800'000'000;
    const std::vector<CompositeCandidate> candidates = {{"m1", "openai"}, {"m2", "xai"}};
    // openai: a silent window of every model; xai: its m2 window full and a limit of another model.
    accounts::limit_registry_record_window("openai", "", accounts::WindowKind::Silent, NOW);
    accounts::limit_registry_record_window("xai", "m2", accounts::WindowKind::Busy, NOW);
    accounts::limit_registry_usage_refresh("xai", {{true, NOW + 60, "m2", 1000}}, 0);
    accounts::limit_registry_record_hit("xai", "gpt-4o", NOW + 60, 0);
    struct Case {
        CompositePass pass;
        std::optional<std::string> account;
    };
    const Case cases[] = {
        {COMPOSITE_PASSES[0], std::nullopt}, // both have open windows covering their models
        {COMPOSITE_PASSES[1], "openai"},     // a silent window is no open window
        {COMPOSITE_PASSES[2], "openai"},
        {COMPOSITE_PASSES[3], "openai"},
    };
    for (const Case& c : cases) {
        auto found = composite_pick_candidate(candidates, c.pass, NOW, std::nullopt);
        EXPECT_EQ(found ? std::optional<std::string>(found->account) : std::nullopt, c.account)
            << int(c.pass.window) << c.pass.strict;
    }
    // A full window of an account with an open limit fails only the strict test.
    quarnel::test::limit_registry_reset();
    accounts::limit_registry_usage_refresh("openai", {{true, NOW + 60, "m1", 1200}}, 0);
    accounts::limit_registry_record_hit("openai", "gpt-4o", NOW + 60, 0);
    const std::vector<CompositeCandidate> one = {{"m1", "openai"}};
    EXPECT_FALSE(composite_pick_candidate(one, {CompositeWindowLevel::Ignore, true}, NOW, std::nullopt));
    EXPECT_TRUE(composite_pick_candidate(one, {CompositeWindowLevel::Ignore, false}, NOW, std::nullopt));
}

// A signed-out mark is kept per account: agy-cli/x signed out leaves agy-cli/y usable.
TEST_F(CompositeTarget, ASignedOutMarkSkipsOnlyItsOwnAgyAccount) {
    const std::vector<CompositeCandidate> candidates = {{"m", "agy-cli/x"}, {"m", "agy-cli/y"}};
    accounts::signed_out_mark_name("agy-cli/x");
    EXPECT_EQ(composite_pick_candidate(candidates, COMPOSITE_PASSES[3], now_s(), std::nullopt), candidates[1]);
}

TEST_F(CompositeTarget, AnEffortAskedForIsNeverReplacedByTheComposite) {
    TargetWorld world;
    const state::AccountAddress account{"xai", std::nullopt};
    EXPECT_EQ(composite_effort_for_run(ai::EffortLevel::High, std::nullopt, "❖ Team", account, "m", world.env()),
              std::nullopt);
    EXPECT_EQ(composite_effort_for_run(std::nullopt, "turbo", "❖ Team", account, "m", world.env()), std::nullopt);
    EXPECT_EQ(composite_effort_for_run(std::nullopt, std::nullopt, std::nullopt, account, "m", world.env()), std::nullopt);
}

} // namespace composite_target_tests
