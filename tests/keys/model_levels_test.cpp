// A model's levels in the session: the ladder stepped back, the session's output limit and speed
// tier (the Claude price warning), and saving the session's level and limit as the model's own.

#include <gtest/gtest.h>

#include "keys/key_outcomes.h"
#include "keys/model_levels.h"

namespace quarnel::keys {
namespace {

using ai::EffortLevel;

ai::EffortList ml_ladder(std::initializer_list<EffortLevel> levels)
{
    ai::EffortList list;
    for (EffortLevel level : levels)
        list.push(level);
    return list;
}

app::AppState ml_state(std::string account = "openai")
{
    app::AppState state;
    state.current_model = "big-model@" + account;
    state.current_account = account;
    return state;
}

bool ml_notice_shown(const app::AppState& state)
{
    for (const std::string& line : state.transcript)
        if (line.find("fast mode on: billed above the standard rate") != std::string::npos)
            return true;
    return false;
}

TEST(ModelLevels, ThePreviousLevelWrapsAndAnUnlistedLevelGoesToTheLast)
{
    const ai::EffortList ladder = ml_ladder({EffortLevel::Low, EffortLevel::High, EffortLevel::Max});
    struct Case {
        EffortLevel from;
        EffortLevel to;
    };
    for (const Case c : {Case{EffortLevel::High, EffortLevel::Low}, Case{EffortLevel::Max, EffortLevel::High},
                         Case{EffortLevel::Low, EffortLevel::Max}, Case{EffortLevel::Medium, EffortLevel::Max}})
        EXPECT_EQ(effort_ladder_previous(c.from, ladder), c.to) << int(c.from);
    EXPECT_EQ(ai::effort_list_next(EffortLevel::Max, ladder), EffortLevel::Low) << "its partner wraps the other way";
}

TEST(ModelLevels, TheSessionOutputLimitIsForTheCurrentModel)
{
    app::AppState state = ml_state();
    const app::KeyOutcome out = session_output_limit_set(state, 65536);
    EXPECT_EQ(out.variant, OUTCOME_SESSION_OUTPUT_LIMIT_SET);
    EXPECT_EQ(out.numbers, (std::vector<int64_t>{65536}));
    ASSERT_TRUE(state.models.output_limit_override);
    EXPECT_EQ(*state.models.output_limit_override, (std::pair<std::string, uint32_t>{"big-model", 65536}));
    EXPECT_TRUE(state.settings.model_output_limits.empty()) << "the file's entry waits for a save";
}

TEST(ModelLevels, ASpeedTierGoesIntoBothCopiesAndAClaudeAccountIsWarned)
{
    struct Case {
        std::string account;
        std::string tier;
        bool warned;
    };
    for (const Case& c : {Case{"claude-code/me", "priority", true}, Case{"anthropic", "priority", true},
                          Case{"claude-code/me", "", false}, Case{"openai", "priority", false}}) {
        app::AppState state = ml_state(c.account);
        const app::KeyOutcome out = session_speed_tier_set(state, c.tier);
        EXPECT_EQ(out.variant, OUTCOME_SESSION_SPEED_TIER_SET);
        EXPECT_EQ(out.texts, (std::vector<std::string>{c.tier}));
        EXPECT_EQ(state.settings.model_tiers, state.models.follow.settings_saved.model_tiers) << c.account;
        if (!c.tier.empty()) {
            ASSERT_EQ(state.settings.model_tiers.size(), 1u) << c.account;
            EXPECT_EQ(state.settings.model_tiers[0].key, "big-model");
        }
        EXPECT_EQ(ml_notice_shown(state), c.warned) << c.account << " " << c.tier;
    }
}

TEST(ModelLevels, SavingMakesTheSessionLevelAndLimitTheModelsOwn)
{
    app::AppState state = ml_state();
    state.effort_level = EffortLevel::High;
    state.models.model_efforts = {{"other", EffortLevel::Low}, {"big-model", EffortLevel::Medium}};
    session_output_limit_set(state, 32768);
    EXPECT_EQ(effort_save_as_model_own(state).variant, OUTCOME_SAVE_WITH_LEVELS);
    ASSERT_EQ(state.settings.model_efforts.size(), 1u);
    EXPECT_EQ(state.settings.model_efforts[0].key, "big-model");
    EXPECT_EQ(state.settings.model_efforts[0].value, EffortLevel::High);
    ASSERT_EQ(state.models.model_efforts.size(), 1u);
    EXPECT_EQ(state.models.model_efforts[0].base, "other");
    ASSERT_EQ(state.settings.model_output_limits.size(), 1u);
    EXPECT_EQ(state.settings.model_output_limits[0].value, 32768u);
    EXPECT_FALSE(state.models.output_limit_override);

    // A level the person did not change and a limit set for another model stay out of the file.
    app::AppState quiet = ml_state();
    quiet.models.output_limit_override = std::pair<std::string, uint32_t>{"another", 8192};
    effort_save_as_model_own(quiet);
    EXPECT_TRUE(quiet.settings.model_efforts.empty());
    EXPECT_TRUE(quiet.settings.model_output_limits.empty());
    EXPECT_FALSE(quiet.models.output_limit_override);
}

} // namespace
} // namespace quarnel::keys
