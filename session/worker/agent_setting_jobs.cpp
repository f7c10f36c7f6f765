// session/worker/agent_setting_jobs.cpp: the worker's setting jobs.
#include "session/worker/agent_setting_jobs.h"

#include "agent/agent_session.h"
#include "agent/journal/prompt_history.h"
#include "agent/output_limit.h"
#include "agent/skills_refresh.h"
#include "agent/tool_families.h"
#include "session/app_event.h"
#include "session/worker/worker_records.h"

namespace quarnel::session {

namespace {

constexpr uint8_t EFFORT_LEVEL_MAX = uint8_t(ai::EffortLevel::Max);
constexpr uint64_t LEAN_OFFER_LEAVE = 2;
constexpr uint64_t LEAN_MODE_LEAVE = 3;

} // namespace

bool model_ladder_apply(agent::AgentState& agent, std::string_view model, uint64_t ladder, uint8_t level)
{
    if (agent.model_record.name != model)
        return false;
    agent.model_record.effort_set = static_cast<ai::EffortSet>(ladder & 0xFF);
    if (level <= EFFORT_LEVEL_MAX)
        agent::session_effort_set_level(agent, level);
    return true;
}

void lean_check_apply(agent::AgentState& agent, uint64_t offer, uint64_t mode)
{
    if (offer < LEAN_OFFER_LEAVE)
        agent::lean_forcing_set(agent, offer == 1);
    if (mode < LEAN_MODE_LEAVE)
        agent::agent_turn_scratch(agent).run.lean_check = static_cast<uint8_t>(mode);
}

void skills_changed_apply(agent::AgentState& agent)
{
    agent::agent_refresh_skills(agent);
    agent.pending_inserts.emplace_back(agent::SKILLS_CHANGED_NOTE);
}

std::optional<AppEvent> prompts_loaded_event(const agent::LiveSession* journal)
{
    const std::optional<std::filesystem::path> dir = project_sessions_dir(journal);
    if (!dir)
        return std::nullopt;
    std::vector<std::string> prompts = agent::prompt_history_read(*dir);
    if (prompts.empty())
        return std::nullopt;
    return AppEventSettingsChanged{SettingsInputHistory{std::move(prompts)}};
}

} // namespace quarnel::session
