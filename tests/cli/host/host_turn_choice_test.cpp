// A turn's account, composite members, and applying a model choice with its effort.
#include "cli/host/model_choice.h"
#include "cli/host/turn_account.h"

#include <gtest/gtest.h>

#include "accounts/usage/limit_registry.h"
#include "agent/swarm/swarm_hub.h"
#include "ai/model_gates.h"
#include "tests/support/temp_dir.h"
#include "accounts/catalog/models_toml.h"

#include <fstream>

using namespace quarnel;
using namespace quarnel::cli;
using ai::EffortLevel;

namespace {

constexpr uint64_t NOW = 1'800'000'000;

state::AccountAddress choice_address(std::string provider, std::optional<std::string> alias = std::nullopt) {
    return state::AccountAddress{std::move(provider), std::move(alias)};
}

} // namespace

// Outside the anonymous namespace: its tests derive from it.
class CompositeChoose : public ::testing::Test {
protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    // No rotation cursor from another test's pool-cooldowns path.
    static void reset() {
        accounts::limit_registry_clear();
        std::lock_guard lock(accounts::pool_cooldowns_mutex());
        accounts::pool_cooldowns_path_locked().reset();
    }

    accounts::PoolsFile pools_with(std::vector<accounts::CompositeSource> sources) {
        accounts::PoolsFile pools;
        pools.composites.push_back(accounts::CompositeAccount{"Team", std::move(sources)});
        return pools;
    }
    SessionChoice team() {
        SessionChoice choice;
        choice.composite = "team";
        return choice;
    }
};

TEST(TurnAccount, AgentAccountWinsThenTheSessionsThenAMessage) {
    SessionChoice with_account{choice_address("deepseek"), "deepseek-flash", std::nullopt};
    EXPECT_EQ(account_or_session_account("openai/work", with_account), choice_address("openai", "work"));
    EXPECT_EQ(account_or_session_account("", with_account), choice_address("deepseek"));
    struct Case {
        std::optional<std::string> model;
        std::string message;
    };
    const Case cases[] = {
        {std::nullopt, "the session's account is unknown: name it — \"model@provider[/alias]\""},
        {"gpt-6", "the session's account is unknown: name it — \"gpt-6@provider[/alias]\""},
    };
    for (const Case& c : cases) {
        auto result = account_or_session_account("", SessionChoice{std::nullopt, c.model, std::nullopt});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
    }
}

TEST_F(CompositeChoose, OnlyASessionCompositeWithoutAConcreteAccountIsOne) {
    SessionChoice concrete = team();
    concrete.account = choice_address("openai");
    EXPECT_EQ(composite_member_choose(concrete, "/tmp"), CompositeChoice(NotComposite{}));
    EXPECT_EQ(composite_member_choose(team(), std::nullopt), CompositeChoice(NotComposite{}));
    EXPECT_EQ(composite_member_choose(SessionChoice{}, "/tmp"), CompositeChoice(NotComposite{}));
    SessionChoice other;
    other.composite = "nobody";
    EXPECT_EQ(composite_member_choose_in(other, pools_with({{"m", "openai"}}), NOW), CompositeChoice(NotComposite{}));
}

// The composites come from pools.toml of the configuration directory.
TEST_F(CompositeChoose, ACompositeIsLookedUpInThePoolsFileOfTheConfigurationDirectory) {
    quarnel::test::TempDir dir;
    EXPECT_EQ(composite_member_choose(team(), dir.path()), CompositeChoice(NotComposite{}));
    std::ofstream(dir / "pools.toml") << "[composite.team]\nsources = [\"openai/a = m1\"]\n";
    EXPECT_EQ(composite_member_choose(team(), dir.path()), CompositeChoice(CompositeMember{choice_address("openai", "a"), "m1"}));
}

TEST_F(CompositeChoose, ACompositeWithoutSourcesSaysSo) {
    auto result = composite_member_choose_in(team(), pools_with({}), NOW);
    ASSERT_TRUE(std::holds_alternative<Error>(result));
    EXPECT_EQ(std::get<Error>(result).message(),
              "the composite «team» has no sources: add one in /accounts → Composites");
}

TEST_F(CompositeChoose, LimitedMembersAreSkippedAndAllLimitedStillYieldsTheFirst) {
    auto pools = pools_with({{"m1", "openai/a"}, {"m2", "xai"}, {"m3", "deepseek"}});
    accounts::limit_registry_record_hit("openai/a", "", NOW + 60, 0);
    accounts::limit_registry_set_key_refused("xai");
    EXPECT_EQ(composite_member_choose_in(team(), pools, NOW), CompositeChoice(CompositeMember{choice_address("deepseek"), "m3"}));
    accounts::limit_registry_record_hit("deepseek", "m3", NOW + 60, 0);
    EXPECT_EQ(composite_member_choose_in(team(), pools, NOW), CompositeChoice(CompositeMember{choice_address("openai", "a"), "m1"}));
    // An expired limit no longer counts.
    EXPECT_EQ(composite_member_choose_in(team(), pools, NOW + 61),
              CompositeChoice(CompositeMember{choice_address("openai", "a"), "m1"}));
}

TEST(ModelChoice, SpecialCasesGiveMaxOnlyToTheirModels) {
    struct Case {
        std::string account;
        std::string model;
        EffortLevel level;
    };
    const Case cases[] = {
        {"kimi/work", "k3.1-pro", EffortLevel::Max},
        {"kimi", "k3.1-pro-highspeed", EffortLevel::Max},
        {"kimi", "k3.1-pro-mini", EffortLevel::High},
        {"openrouter", "k3.1-pro", EffortLevel::High},
        {"openrouter", "vendor/ultramarine-1-large", EffortLevel::Max},
        {"ultramarine", "ultramarine-1", EffortLevel::Max},
        {"ultramarine", "ultramarine-2", EffortLevel::High},
        {"ultramarine", "ultramarine-1x", EffortLevel::Max},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ai::model_special_case(c.account, c.model), c.level) << c.account << " " << c.model;
}

TEST(ModelChoice, EffortIsSnappedToALevelTheModelOffers) {
    auto set_of = [](std::initializer_list<EffortLevel> levels) {
        ai::EffortSet set = ai::EFFORT_SET_KNOWN;
        for (EffortLevel level : levels)
            set |= static_cast<ai::EffortSet>(1u << static_cast<unsigned>(level));
        return set;
    };
    struct Case {
        std::string name;
        std::optional<EffortLevel> settings_effort;
        std::string reference;
        EffortLevel default_level;
        ai::EffortSet set;
        EffortLevel chosen;
    };
    const Case cases[] = {
        {"default high on the default list", std::nullopt, "m@openai", EffortLevel::High, 0, EffortLevel::High},
        {"default max falls to high", std::nullopt, "m@openai", EffortLevel::Max, 0, EffortLevel::High},
        {"medium on low/high/max gives low", EffortLevel::Medium, "ultramarine-1-large@ultramarine",
         EffortLevel::High, 0, EffortLevel::Low},
        {"off on low/high/max gives low", EffortLevel::Off, "ultramarine-1-large@ultramarine", EffortLevel::High, 0,
         EffortLevel::Low},
        {"high becomes xhigh", std::nullopt, "m@openai", EffortLevel::High,
         set_of({EffortLevel::Low, EffortLevel::Medium, EffortLevel::Xhigh}), EffortLevel::Xhigh},
        {"antigravity suffix wanted", std::nullopt, "gemini-x-low@antigravity", EffortLevel::High,
         set_of({EffortLevel::Low, EffortLevel::High}), EffortLevel::Low},
        {"settings effort over default", EffortLevel::Medium, "m@openai", EffortLevel::High, 0, EffortLevel::Medium},
    };
    for (const Case& c : cases) {
        state::Settings settings;
        settings.effort = c.settings_effort;
        EXPECT_EQ(effort_choose(settings, c.reference, c.default_level, c.set), c.chosen) << c.name;
    }
}

TEST(ModelChoice, PerModelSettingsDecideAndTopLevelsPassUnlessFast) {
    state::Settings settings;
    settings.model_efforts = {{"big", EffortLevel::Max}, {"big-fast", EffortLevel::Max}, {"mid", EffortLevel::Low}};
    settings.model_levels = {{"mid", static_cast<ai::EffortSet>(ai::EFFORT_SET_KNOWN | 0b1110)}};
    EXPECT_EQ(effort_choose(settings, "big@openai", EffortLevel::High, 0), EffortLevel::Max);
    EXPECT_EQ(effort_choose(settings, "big-fast@openai", EffortLevel::High, 0), EffortLevel::High);
    EXPECT_EQ(effort_choose(settings, "mid@openai", EffortLevel::High, 0), EffortLevel::Low);
}

TEST(ModelChoice, ApplyingAnAntigravityChoiceSplitsTheSuffixAndTakesLevelsFromTheCatalog) {
    agent::AgentState agent;
    agent.account_text = "openai";
    agent.request.cached_prefixes = {"p"};
    agent.model_list = {"gemini-x-high@antigravity"};
    std::vector<std::pair<std::string, std::string>> heard;
    agent.on_model_change = [&](std::string_view model, std::string_view account) {
        heard.emplace_back(model, account);
    };
    auto hub = std::make_shared<agent::SwarmHub>();
    std::vector<std::string> hub_heard;
    hub->set_listener([&](std::string_view model, std::string_view) { hub_heard.emplace_back(model); });
    agent.swarm_hub = hub;

    std::vector<accounts::CatalogAccount> catalog(1);
    catalog[0].address = "antigravity";
    catalog[0].models = {"gemini-x-low", "gemini-x-high", "other-max"};
    ModelChoice choice{"gemini-x-high", "antigravity", {}, 7, 3};
    AppliedChoice applied = agent_apply_choice_with(agent, choice, state::Settings{}, catalog);

    EXPECT_EQ(applied.model, "gemini-x");
    EXPECT_EQ(applied.effort, EffortLevel::High);
    EXPECT_EQ(applied.stamp, 7u);
    EXPECT_EQ(agent.model, "gemini-x");
    EXPECT_EQ(agent.account_text, "antigravity");
    EXPECT_TRUE(agent.request.cached_prefixes.empty()) << "a new account drops the request state";
    EXPECT_EQ(agent.request.effort_set,
              static_cast<ai::EffortSet>(ai::EFFORT_SET_KNOWN | (1u << 1) | (1u << 3)));
    EXPECT_EQ(agent.effort_text, "high");
    EXPECT_EQ(agent.effort_slots[0], EffortLevel::High);
    EXPECT_EQ(agent.model_spec, "gemini-x-high@antigravity");
    EXPECT_EQ(agent.choice, 3);
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{{"gemini-x", "antigravity"}}));
    EXPECT_EQ(hub_heard, std::vector<std::string>{"gemini-x"});
}

TEST(ModelChoice, ApplyingTheSameAccountKeepsTheRequestState) {
    agent::AgentState agent;
    agent.account_text = "openai";
    agent.model = "gpt-a";
    agent.model_state.turns_on_model = 4;
    agent.request.cached_prefixes = {"p"};
    agent.second_effort_slot = true;
    AppliedChoice applied = agent_apply_choice_with(agent, ModelChoice{"gpt-b", "openai", {}, 0, 1}, state::Settings{},
                                                    std::vector<accounts::CatalogAccount>{});
    EXPECT_EQ(applied.model, "gpt-b");
    EXPECT_EQ(agent.request.cached_prefixes, std::vector<std::string>{"p"});
    EXPECT_EQ(agent.model_state.turns_on_model, 0u) << "a new model resets the per-model state";
    EXPECT_EQ(agent.effort_slots[1], EffortLevel::High);
    EXPECT_FALSE(agent.effort_slots[0]);
}
