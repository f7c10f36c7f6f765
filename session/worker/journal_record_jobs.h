// session/worker/journal_record_jobs.h: the bookkeeping jobs that only write the session's journal:
// a history entry, a noted firing, the model labels, the stash, the follow-ups offered and the
// person's pick, the todo list, and the status the journal keeps (the work cycle's line, ended by
// a met goal or cleared). Their journal errors are dropped: the journal keeps the error for its
// next flush. The worker's thread.
#pragma once

#include <optional>

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "agent/journal/records/ultra_record.h"
#include "session/worker/session_job.h"

namespace quarnel::session {

// Appends the entry for the timeline; an entry that would change the conversation itself (meta,
// message, summary, compact or head records) is not written.
void history_entry_job(agent::LiveSession& journal, const HistoryEntryJob& entry);

// The firing noted in the journal, stamped now.
void noted_firing_job(agent::LiveSession& journal, const NotedFiringJob& firing);

// The labels as the journal's model record (the effort as its word names it, off when it names
// none; the composite account as the journal has it); they are kept as the stored labels.
void model_labels_job(agent::LiveSession& journal, std::optional<ModelLabelsJob>& stored, ModelLabelsJob labels);

// The follow-up prompts offered (3 to 8; others write nothing).
void offer_job(agent::LiveSession& journal, const TextListJob& prompts);

// The person's answer to the latest offer: the low byte of `form_and_n` is the pick's form
// (0 one, 1 several, 2 their own words, 3 dismissed), its high byte the chosen position (or the
// set of positions), and `edited` whether the person edited what they picked. A form past 3 is
// not written. The latest offer not yet answered takes the same pick.
void pick_job(agent::LiveSession& journal, uint16_t form_and_n, uint8_t edited);

// The todo record step: the agent's todo list, taken under its lock, and the pending status (none:
// no status, written as the empty work-cycle state) written to the journal when either changed.
void todo_record_step(agent::AgentState& agent, agent::LiveSession* journal,
                      const std::optional<agent::UltraState>& pending);

// A turn status: a met goal is journaled as met and ends the pending status; a goal under way
// leaves the status as it is; a work-cycle state becomes the pending status. Then the todo step.
void turn_status_job(agent::AgentState& agent, agent::LiveSession* journal,
                     std::optional<agent::UltraState>& pending, TurnStatusJob status);

// The pending status cleared, then the todo step.
void status_clear_job(agent::AgentState& agent, agent::LiveSession* journal,
                      std::optional<agent::UltraState>& pending);

} // namespace quarnel::session
