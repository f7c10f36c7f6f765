// keys/model_levels.cpp: a model's levels in this session.

#include "keys/model_levels.h"

#include <algorithm>
#include <string>

#include "app/models/request_settings.h"
#include "app/notices.h"
#include "keys/key_outcomes.h"
#include "state/settings/sections.h"

namespace quarnel::keys {

namespace {

// The model part of a "model@account" reference.
std::string_view levels_model_part(std::string_view reference) { return reference.substr(0, reference.rfind('@')); }

bool levels_claude_account(std::string_view account)
{
    const std::string_view provider = account.substr(0, account.find('/'));
    return provider == "claude-code" || provider == "anthropic";
}

} // namespace

ai::EffortLevel effort_ladder_previous(ai::EffortLevel level, const ai::EffortList& ladder)
{
    if (ladder.empty())
        return level;
    const std::span<const ai::EffortLevel> levels = ladder.levels();
    const auto at = std::find(levels.begin(), levels.end(), level);
    if (at == levels.end() || at == levels.begin())
        return levels.back();
    return *(at - 1);
}

app::KeyOutcome session_output_limit_set(app::AppState& state, uint32_t limit)
{
    state.models.output_limit_override =
        std::pair<std::string, uint32_t>{std::string(levels_model_part(state.current_model)), limit};
    app::app_refresh_request_settings(state);
    app::KeyOutcome out = outcome(OUTCOME_SESSION_OUTPUT_LIMIT_SET);
    out.numbers = {int64_t(limit)};
    return out;
}

app::KeyOutcome session_speed_tier_set(app::AppState& state, std::string_view tier)
{
    state::settings_set_model_service_tier(state.settings, state.current_model, tier);
    state::settings_set_model_service_tier(state.models.follow.settings_saved, state.current_model, tier);
    app::app_refresh_request_settings(state);
    if (!tier.empty() && levels_claude_account(state.current_account))
        app::app_push_notice_translated(state, FAST_MODE_BILLED_NOTICE);
    app::KeyOutcome out = outcome(OUTCOME_SESSION_SPEED_TIER_SET);
    out.texts = {std::string(tier)};
    return out;
}

app::KeyOutcome effort_save_as_model_own(app::AppState& state)
{
    const std::string_view model = levels_model_part(state.current_model);
    if (!model.empty()) {
        std::vector<app::ModelEffort>& changed = state.models.model_efforts;
        const auto before = changed.size();
        std::erase_if(changed, [&](const app::ModelEffort& entry) { return entry.base == model; });
        if (changed.size() != before) {
            state::settings_set_model_effort(state.settings, model, ai::effort_word(state.effort_level));
            app::app_refresh_request_settings(state);
        }
    }
    if (std::optional<std::pair<std::string, uint32_t>> limit = std::move(state.models.output_limit_override)) {
        state.models.output_limit_override.reset();
        if (limit->first == model) {
            state::settings_set_model_output_limit(state.settings, state.current_model, limit->second);
            app::app_refresh_request_settings(state);
        }
    }
    return outcome(OUTCOME_SAVE_WITH_LEVELS);
}

} // namespace quarnel::keys
