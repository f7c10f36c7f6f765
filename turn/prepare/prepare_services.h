// turn/prepare/prepare_services.h: the services of request preparation and finishing that every
// front end's run installs into its agent (the one-shot run, the terminal UI's worker, the
// JSON-RPC server): the verification record kept from each tool step and the edited-code check
// made from it at the end of an answer, and the notes of background jobs that ended, each job told
// once. The other services keep their defaults. The agent loop's thread.
#pragma once

#include "agent/agent_state.h"
#include "agent/run/code_check_note.h"
#include "agent/run/turn_services.h"
#include "tools/jobs/job_table.h"

#include <memory>
#include <optional>

namespace quarnel::turn {

class PrepareServices : public agent::TurnServices {
public:
    // `jobs`: the session's job table (none: no job notes).
    explicit PrepareServices(std::shared_ptr<tools::JobTable> jobs = nullptr) : m_jobs(std::move(jobs)) {}

    // The jobs that ended and were not reported yet, as one note on the person's side of the
    // history; true when it added one.
    Result<bool> job_notes_add(agent::AgentState& agent, agent::TurnListener& listener) override;
    // The answer's own blocks stay the model's words: the ended jobs wait for `job_notes_add`,
    // which the loop calls after every answer, or for the tool results of the answer's calls.
    Result<void> answer_job_notes_add(agent::AgentState& agent, agent::TurnAnswer& answer, bool max_tokens) override;
    // Takes the tool step just finished into the verification record.
    Result<void> step_checkpoint_notes(agent::AgentState& agent, uint32_t step, agent::TurnListener& listener) override;
    // The edited files when a note is due (once for the same edits), else none.
    Result<std::vector<std::string>> edited_code_check(agent::AgentState& agent) override;
    Result<std::string> edited_code_note(const std::vector<std::string>& files) override;
    Result<void> edited_code_check_done(agent::AgentState& agent) override;

    const agent::VerificationTracker& tracker() const { return m_tracker; }

private:
    std::shared_ptr<tools::JobTable> m_jobs;
    agent::VerificationTracker m_tracker;
    std::optional<agent::CodeCheckRecord> m_due; // taken by the check, read by the note
};

// Installs the services into the agent's run state unless some are there already.
void prepare_services_install(agent::AgentState& agent, std::shared_ptr<tools::JobTable> jobs = nullptr);

} // namespace quarnel::turn
