// The agent's account and model switches and the turn's model-reference helpers.
#include "agent/agent_account.h"
#include "agent/agent_state.h"
#include "accounts/catalog/models_toml.h"
#include "agent/effort_ladder.h"

#include <gtest/gtest.h>

using namespace quarnel;
using namespace quarnel::agent;

// Setting a value the agent already has must leave its state alone. The reset is tied to a real
// change, so each setter is called once with the old value and once with a new one.
TEST(AgentState, AccountChangeDropsRequestStateAndModelChangeResetsModelState) {
    AgentState agent;
    agent.account_text = "openai";
    agent.request.cached_prefixes = {"p"};
    agent_set_account(agent, "openai");
    EXPECT_EQ(agent.request.cached_prefixes.size(), 1u);
    // The whole text is compared, so moving from "openai" to "openai/work" is a change even though
    // the part before the slash stays the same.
    agent_set_account(agent, "openai/work");
    EXPECT_TRUE(agent.request.cached_prefixes.empty());
    EXPECT_EQ(agent.account_text, "openai/work");

    agent.model = "a";
    agent.model_state.turns_on_model = 3;
    agent_set_model(agent, "a");
    EXPECT_EQ(agent.model_state.turns_on_model, 3u);
    agent_set_model(agent, "b");
    EXPECT_EQ(agent.model_state.turns_on_model, 0u);

    // A non-empty model_list limits what can be picked: "c@openai/work" is not on it and leaves
    // model_spec unset, while the listed "b@openai/work" is stored.
    agent.model_list = {"b@openai/work"};
    agent_use_model_spec(agent, state::Settings{}, "c@openai/work");
    EXPECT_FALSE(agent.model_spec);
    agent_use_model_spec(agent, state::Settings{}, "b@openai/work");
    EXPECT_EQ(agent.model_spec, "b@openai/work");
}

TEST(AgentState, SpeedTierComesFromTheModelsEntryThenTheKeyAndStandardIsNone) {
    state::Settings settings;
    EXPECT_EQ(settings_service_tier_for_model(settings, "m@openai"), std::nullopt);
    settings.service_tier = "flex";
    EXPECT_EQ(settings_service_tier_for_model(settings, "m@openai"), "flex");
    // Entries are keyed by the bare model name, so "m" matches "m@openai" and its "priority" wins
    // over the general "flex".
    settings.model_tiers = {{"m", "priority"}, {"s", "standard"}};
    EXPECT_EQ(settings_service_tier_for_model(settings, "m@openai"), "priority");
    // An entry of "standard" settles the answer as no tier; it does not fall through to "flex".
    EXPECT_EQ(settings_service_tier_for_model(settings, "s@openai"), std::nullopt);
    settings.service_tier = "standard";
    // "other" has no entry, so the general key decides, and its "standard" means no tier too.
    EXPECT_EQ(settings_service_tier_for_model(settings, "other"), std::nullopt);
}

// models.toml keeps no text column yet: the columns are not available, not three absent values.
TEST(AgentState, CatalogTextColumnsAreNotAvailable) {
    accounts::CatalogAccount section;
    section.address = "openai";
    section.models = {"m"};
    section.windows = {5};
    // One account shares the section's "openai" head and the other matches no section, yet both
    // must give the same error.
    for (std::string_view account : {"openai/work", "xai"}) {
        const auto columns = catalog_model_columns({section}, account, "m");
        ASSERT_FALSE(columns) << account;
        EXPECT_EQ(columns.error().message(), "the catalog's per-model text columns: not available yet") << account;
    }
}

TEST(AgentState, EffortLadderUsesTheSettingsSetElseTheDefaultLadder) {
    EffortLadder fallback = resolve_model_effort_ladder("openai", "gpt", std::nullopt);
    EXPECT_EQ(fallback.set, static_cast<ai::EffortSet>(ai::EFFORT_SET_KNOWN | 0b1111));
    EXPECT_EQ(fallback.chosen, ai::EffortLevel::High);
    // The given set replaces the default one instead of being merged with it, and the chosen level
    // follows: Medium here, High with the default.
    EffortLadder given = resolve_model_effort_ladder("openai", "gpt", static_cast<ai::EffortSet>(ai::EFFORT_SET_KNOWN | 0b110));
    EXPECT_EQ(given.set, static_cast<ai::EffortSet>(ai::EFFORT_SET_KNOWN | 0b110));
    EXPECT_EQ(given.chosen, ai::EffortLevel::Medium);
}
