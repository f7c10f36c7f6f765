// Applying a model choice with its effort.
#include "cli/host/model_choice.h"

#include <gtest/gtest.h>

#include "agent/swarm/swarm_hub.h"
#include "ai/model_gates.h"
#include "accounts/catalog/models_toml.h"

using namespace quarnel;
using namespace quarnel::cli;
using ai::EffortLevel;

// Checks the level by account and model together, because the same model name can give a different
// level under another account.
TEST(ModelChoice, SpecialCasesGiveMaxOnlyToTheirModels) {
    struct Case {
        std::string account;
        std::string model;
        EffortLevel level;
    };
    // For kimi the account's name after the slash makes no difference, "-highspeed" keeps Max and
    // "-mini" drops to High; the same model through openrouter also gives High. The ultramarine
    // name counts behind a vendor prefix too, and text after "ultramarine-1", such as "x" or
    // "-large", still gives Max, while "ultramarine-2" does not.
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
    // Builds a set with one bit for each level, at the position of the level's number, on top of
    // the flag that marks the set as known. Low is 1 and High is 3, so {Low, High} gives the bits
    // 0b1010 plus that flag.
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
        // Zero lacks the known flag, so the levels on offer then depend on the model instead of on
        // this set.
        ai::EffortSet set;
        EffortLevel chosen;
    };
    // The nearest level can lie on either side. Medium on low/high/max goes down to Low, Off goes
    // up to Low because nothing lower is offered, and High on low/medium/xhigh goes up to Xhigh,
    // not down to Medium. A "-low" suffix on an antigravity model beats the default High, and the
    // effort in the settings beats the default too.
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
        // New settings for each case, so an effort set by one does not reach the next.
        state::Settings settings;
        settings.effort = c.settings_effort;
        EXPECT_EQ(effort_choose(settings, c.reference, c.default_level, c.set), c.chosen) << c.name;
    }
}

TEST(ModelChoice, PerModelSettingsDecideAndTopLevelsPassUnlessFast) {
    state::Settings settings;
    settings.model_efforts = {{"big", EffortLevel::Max}, {"big-fast", EffortLevel::Max}, {"mid", EffortLevel::Low}};
    // The mask 0b1110 sets bits 1 to 3, the levels from Low to High, so the Low wished for "mid"
    // is among those offered.
    settings.model_levels = {{"mid", static_cast<ai::EffortSet>(ai::EFFORT_SET_KNOWN | 0b1110)}};
    // No set is known for "big", yet Max passes because the settings ask for it by model; as a
    // mere default, Max falls to High in the test above. The same wish for "big-fast" comes out as
    // High.
    EXPECT_EQ(effort_choose(settings, "big@openai", EffortLevel::High, 0), EffortLevel::Max);
    EXPECT_EQ(effort_choose(settings, "big-fast@openai", EffortLevel::High, 0), EffortLevel::High);
    EXPECT_EQ(effort_choose(settings, "mid@openai", EffortLevel::High, 0), EffortLevel::Low);
}

// Follows one choice through all it touches: the returned values, the agent's own fields, the
// request state and the two listeners.
TEST(ModelChoice, ApplyingAnAntigravityChoiceSplitsTheSuffixAndTakesLevelsFromTheCatalog) {
    agent::AgentState agent;
    agent.account_text = "openai";
    // Starts with a prefix in the cache, so that its absence afterwards shows the change of
    // account has cleared it.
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
    // The two names that share the base "gemini-x" supply its levels, Low and High. "other-max"
    // has another base, so its Max must not turn up in the set checked below.
    catalog[0].address = "antigravity";
    catalog[0].models = {"gemini-x-low", "gemini-x-high", "other-max"};
    // 7 comes back as the stamp of the applied choice, and 3 ends up in the agent's choice field.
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
    // The full name with its suffix and account stays here, while the model field holds the base
    // name, so the level picked can still be seen in the spec.
    EXPECT_EQ(agent.model_spec, "gemini-x-high@antigravity");
    EXPECT_EQ(agent.choice, 3);
    // Comparing the whole list also shows that the listener was called once, with the base name
    // and the new account.
    EXPECT_EQ(heard, (std::vector<std::pair<std::string, std::string>>{{"gemini-x", "antigravity"}}));
    EXPECT_EQ(hub_heard, std::vector<std::string>{"gemini-x"});
}

// The counterpart to the test above: the model changes but the account does not, so the cached
// prefixes stay while the turn count starts again.
TEST(ModelChoice, ApplyingTheSameAccountKeepsTheRequestState) {
    agent::AgentState agent;
    agent.account_text = "openai";
    agent.model = "gpt-a";
    agent.model_state.turns_on_model = 4;
    agent.request.cached_prefixes = {"p"};
    // Sends the effort to slot 1. With neither a setting nor a catalog entry it comes out as High,
    // and slot 0 must stay without a value.
    agent.second_effort_slot = true;
    AppliedChoice applied = agent_apply_choice_with(agent, ModelChoice{"gpt-b", "openai", {}, 0, 1}, state::Settings{},
                                                    std::vector<accounts::CatalogAccount>{});
    EXPECT_EQ(applied.model, "gpt-b");
    EXPECT_EQ(agent.request.cached_prefixes, std::vector<std::string>{"p"});
    EXPECT_EQ(agent.model_state.turns_on_model, 0u) << "a new model resets the per-model state";
    EXPECT_EQ(agent.effort_slots[1], EffortLevel::High);
    EXPECT_FALSE(agent.effort_slots[0]);
}
