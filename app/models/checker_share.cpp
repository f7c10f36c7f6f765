/*
 * Writes the chosen models and their efforts into the share while holding its lock.
 * checker_share_store replaces the checker's slot alone; settings_mirror_update replaces four
 * slots in one hold, so a reader that takes the lock never meets half a copy. Both do nothing
 * without a share, and both store an empty reference as none.
 */
#include "app/models/checker_share.h"
#include "app/app_state.h"
#include "agent/permissions/session.h"
#include "app/models/models_state.h"

#include <mutex>

namespace quarnel::app {

namespace {

std::optional<ai::EffortLevel> effort_of(uint8_t byte)
{
    // Checked before the cast, so a byte above Max becomes no effort and not a value outside the
    // levels. CHECKER_EFFORT_UNSET depends on staying above Max.
    if (byte > uint8_t(ai::EffortLevel::Max))
        return std::nullopt;
    return ai::EffortLevel(byte);
}

std::optional<std::string> reference_of(std::optional<std::string> text)
{
    if (text && text->empty())
        return std::nullopt;
    return text;
}

} // namespace

void checker_share_store(AppState& state, std::optional<std::string> reference, uint8_t effort)
{
    const std::shared_ptr<agent::PendingModelSettings>& share = state.models->checker_share;
    if (!share)
        return;
    const std::lock_guard hold(share->lock);
    share->slots[size_t(agent::ModelRole::Checker)] =
        agent::PendingModelSlot{reference_of(std::move(reference)), effort_of(effort)};
}

void settings_mirror_update(AppState& state)
{
    const std::shared_ptr<agent::PendingModelSettings>& share = state.models->checker_share;
    if (!share)
        return;
    const state::Settings& settings = state.settings;
    const std::lock_guard hold(share->lock);
    share->slots[size_t(agent::ModelRole::Checker)] =
        agent::PendingModelSlot{reference_of(settings.checker), settings.checker_effort};
    share->slots[size_t(agent::ModelRole::Judge)] =
        agent::PendingModelSlot{reference_of(settings.judge), settings.judge_effort};
    share->slots[size_t(agent::ModelRole::Advisor)] =
        agent::PendingModelSlot{reference_of(settings.advisor), settings.advisor_effort};
    // The fallback's slot is stored without an effort of its own.
    share->slots[size_t(agent::ModelRole::AdvisorFallback)] =
        agent::PendingModelSlot{reference_of(settings.advisor_fallback), std::nullopt};
}

} // namespace quarnel::app
