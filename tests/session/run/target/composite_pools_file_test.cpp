// A run that names a composite account of the pools.toml in its configuration directory: the
// account and model it runs on, the rotation between runs, the default role and the effort
// of the chosen source.
#include <gtest/gtest.h>

#include "accounts/usage/active_account.h"
#include "accounts/usage/limit_registry.h"
#include "session/run/target/composite_target.h"
#include "session/run/target/run_target.h"
#include "tests/session/run/target/target_world.h"
#include "tests/accounts/usage/limit_registry_reset.h"

namespace composite_pools_file_tests {

using namespace quarnel;
using namespace quarnel::session;
using quarnel::test::TargetWorld;

constexpr std::string_view POOLS = "[composite.team]\n"
                                   "policy = \"round-robin\"\n"
                                   "sources = [\"xai = grok-4.6 high\", \"deepseek = deepseek-flash · low\"]\n"
                                   "[composite.fixed]\n"
                                   "policy = \"sticky\"\n"
                                   "effort = \"max\"\n"
                                   "sources = [\"xai = grok-4.6\", \"deepseek = deepseek-flash\"]\n"
                                   "[composite.hollow]\n"
                                   "[roles]\n"
                                   "default = \"fixed\"\n";

class CompositePoolsFile : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        quarnel::test::limit_registry_reset();
        (void)accounts::active_account_label_take();
        accounts::active_account_set(std::nullopt);
        std::lock_guard lock(accounts::pool_cooldowns_mutex());
        accounts::pool_cooldowns_path_locked().reset();
    }

    // A world with both keys, pools.toml and a data directory for the rotation cursor.
    static void fill(TargetWorld& world, std::string_view pools = POOLS) {
        world.vars["XAI_API_KEY"] = "x";
        world.vars["DEEPSEEK_API_KEY"] = "d";
        world.vars["XDG_DATA_HOME"] = (world.dir / "data").string();
        world.put(world.config() / "pools.toml", pools);
    }

    static std::string run_on(TargetWorld& world, std::optional<std::string> model) {
        Invocation invocation;
        invocation.model = std::move(model);
        const Result<RunTarget> target = run_target_resolve(invocation, std::nullopt, {}, world.env());
        if (!target)
            return "error: " + target.error().message();
        return state::account_address_text(target->account) + " " + target->model.value_or("-");
    }
};

TEST_F(CompositePoolsFile, ARoundRobinCompositeTakesTurnsBetweenRuns) {
    TargetWorld world;
    fill(world);
    EXPECT_EQ(run_on(world, "team"), "xai/env grok-4.6");
    EXPECT_EQ(accounts::active_account_label(), "\u2756 team");
    EXPECT_EQ(world.read(world.dir / "data" / "quarnel" / "composite-cursors"), "team\tgrok-4.6\txai/env\n");
    EXPECT_EQ(run_on(world, "\u2756 Team"), "deepseek/env deepseek-flash");
    EXPECT_EQ(run_on(world, "team"), "xai/env grok-4.6");
    // A limited source is passed over, and the rotation goes on from the one taken.
    accounts::limit_registry_record_hit("deepseek/env", "", composite_now_seconds() + 600, 0);
    EXPECT_EQ(run_on(world, "team"), "xai/env grok-4.6");
}

TEST_F(CompositePoolsFile, AStickyCompositeAlwaysStartsFromItsFirstSource) {
    TargetWorld world;
    fill(world);
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(run_on(world, "fixed"), "xai/env grok-4.6") << run;
    EXPECT_EQ(world.read(world.dir / "data" / "quarnel" / "composite-cursors"), "<missing>");
}

TEST_F(CompositePoolsFile, TheDefaultRoleServesARunThatNamesNothing) {
    TargetWorld world;
    fill(world);
    state::ModelRef ref;
    ASSERT_TRUE(composite_target_resolve(ref, world.env()));
    ASSERT_TRUE(ref.account);
    EXPECT_EQ(state::account_address_text(*ref.account) + " " + ref.model.value_or("-"), "xai/env grok-4.6");
    EXPECT_EQ(accounts::active_account_label(), "\u2756 fixed");
}

TEST_F(CompositePoolsFile, CompositesThatCannotStartStopTheRun) {
    TargetWorld world;
    fill(world);
    EXPECT_EQ(run_on(world, "hollow"),
              "error: --model: the composite «hollow» has no sources: add one in /accounts → Composites");
    // Without pools.toml a model name is only a model name.
    TargetWorld bare;
    bare.vars["XAI_API_KEY"] = "x";
    EXPECT_EQ(run_on(bare, "team@xai"), "xai team");
}

TEST_F(CompositePoolsFile, TheChosenSourceGivesTheRunItsEffort) {
    TargetWorld world;
    fill(world);
    const state::AccountAddress xai{"xai", std::string("env")};
    const state::AccountAddress deepseek{"deepseek", std::string("env")};
    struct Case {
        std::optional<std::string> label;
        state::AccountAddress account;
        std::string model;
        std::optional<ai::EffortLevel> effort;
    };
    const Case cases[] = {
        {"\u2756 team", xai, "grok-4.6", ai::EffortLevel::High},
        {"team", deepseek, "deepseek-flash", ai::EffortLevel::Low},
        {"\u2756 fixed", xai, "grok-4.6", ai::EffortLevel::Max}, // the composite's own effort
        {"\u2756 team", xai, "grok-other", std::nullopt},
        {"nosuch", xai, "grok-4.6", std::nullopt},
        {std::nullopt, xai, "grok-4.6", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(composite_effort_for_run(std::nullopt, std::nullopt, c.label, c.account, c.model, world.env()), c.effort)
            << c.label.value_or("-") << " " << c.model;
}

} // namespace composite_pools_file_tests
