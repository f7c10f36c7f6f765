// turn/prepare/prepare_services.cpp: the verification record, the edited-code check and the job notes.
#include "turn/prepare/prepare_services.h"

#include "agent/agent_session.h"
#include "agent/step_helpers.h"
#include "turn/opening_sources.h"
#include "turn/prepare/verification_pass.h"

#include <memory>

namespace quarnel::turn {

Result<void> PrepareServices::step_checkpoint_notes(agent::AgentState& agent, uint32_t, agent::TurnListener&)
{
    verification_track_step(m_tracker, agent.history);
    return {};
}

Result<bool> PrepareServices::job_notes_add(agent::AgentState& agent, agent::TurnListener&)
{
    if (!m_jobs)
        return false;
    // The table's reported mark makes each ended job a note once, whichever of the opening, the
    // tool results or this step tells it first.
    const std::optional<std::string> note = background_results_note(m_jobs.get(), nullptr);
    if (!note)
        return false;
    agent::history_append_user_text(agent, *note);
    return true;
}

Result<void> PrepareServices::answer_job_notes_add(agent::AgentState&, agent::TurnAnswer&, bool)
{
    return {};
}

Result<std::vector<std::string>> PrepareServices::edited_code_check(agent::AgentState&)
{
    m_due = agent::edited_code_check_take(m_tracker);
    if (!m_due)
        return std::vector<std::string>{};
    return m_due->edited;
}

Result<std::string> PrepareServices::edited_code_note(const std::vector<std::string>& files)
{
    if (!m_due || m_due->edited != files)
        return std::unexpected(Error::invalid("edited-code note: no check was taken for these files"));
    return agent::edited_code_note(*m_due);
}

Result<void> PrepareServices::edited_code_check_done(agent::AgentState&)
{
    m_due.reset();
    return {};
}

void prepare_services_install(agent::AgentState& agent, std::shared_ptr<tools::JobTable> jobs)
{
    std::shared_ptr<agent::TurnServices>& services = agent::agent_turn_scratch(agent).run.turn_services;
    if (!services)
        services = std::make_shared<PrepareServices>(std::move(jobs));
}

} // namespace quarnel::turn
