// The side-model settings mirror: every update replaces the four slots with the settings' values
// (a cleared key as unset, not as no change), and a mirror never updated holds nothing.
#include "app/models/checker_share.h"
#include "app/app_state.h"
#include "agent/permissions/session.h"
#include "app/models/models_state.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarnel::app {
namespace {

using agent::ModelRole;

// Uses the role's numeric value as the index, so it must stay below the slot count. The reference
// points into the shared settings object and lasts only as long as that object does. Neither the
// models state nor the mirror is checked for null here, so the mirror has to be installed first.
const std::optional<agent::PendingModelSlot>& slot_of(const AppState& state, ModelRole role)
{
    return state.models->checker_share->slots[size_t(role)];
}

TEST(SettingsMirror, EachUpdateReplacesTheFourSlotsWithTheLatestSettings)
{
    AppState state;
    state.models->checker_share = std::make_shared<agent::PendingModelSettings>();
    for (size_t i = 0; i < agent::MODEL_ROLE_COUNT; ++i)
        EXPECT_FALSE(state.models->checker_share->slots[i]) << "a new mirror has nothing to apply";

    // The first update fills all four slots, so the second has old values to overwrite: the
    // checker goes from a model to unset, the judge from judge-1 to judge-2.
    state.settings.checker = "checker-a@openai";
    state.settings.judge = "judge-1@openai";
    state.settings.advisor = "advisor@anthropic";
    state.settings.advisor_effort = ai::EffortLevel::High;
    state.settings.advisor_fallback = "fallback@openai";
    settings_mirror_update(state);
    state.settings.checker.reset();
    state.settings.judge = "judge-2@openai";
    settings_mirror_update(state);

    // Two optionals are nested here: the slot says whether a value was handed over, its reference
    // whether that value names a model.
    ASSERT_TRUE(slot_of(state, ModelRole::Checker));
    EXPECT_EQ(slot_of(state, ModelRole::Checker)->reference, std::nullopt) << "cleared is unset, not pending";
    ASSERT_TRUE(slot_of(state, ModelRole::Judge));
    EXPECT_EQ(slot_of(state, ModelRole::Judge)->reference, "judge-2@openai") << "only the second edit counts";
    ASSERT_TRUE(slot_of(state, ModelRole::Advisor));
    EXPECT_EQ(slot_of(state, ModelRole::Advisor)->reference, "advisor@anthropic");
    EXPECT_EQ(slot_of(state, ModelRole::Advisor)->effort, ai::EffortLevel::High);
    ASSERT_TRUE(slot_of(state, ModelRole::AdvisorFallback));
    EXPECT_EQ(slot_of(state, ModelRole::AdvisorFallback)->reference, "fallback@openai");
    // The advisor's High must not spill into the fallback's slot.
    EXPECT_EQ(slot_of(state, ModelRole::AdvisorFallback)->effort, std::nullopt);
}

} // namespace
} // namespace quarnel::app
