// session/worker/agent_setting_jobs.h: the worker's jobs that change the agent's settings or queue
// what it learned: a model's effort ladder, the `lean_check` offer and the proof-check mode, the
// project skills read again, and the recent prompts for the input history. The worker's thread.
#pragma once

#include <cstdint>
#include <optional>

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

// The ladder goes on the model record and the level (0 "off" to 5 "max"; above 5 leaves the
// effort as it is) becomes the agent's effort, only while `model` is exactly the current model
// record's name: a ladder learned for a model left since changes nothing. True when applied.
bool model_ladder_apply(agent::AgentState& agent, std::string_view model, uint64_t ladder, uint8_t level);

// The `lean_check` offer (0 off, 1 on, 2 leave it) and the proof-check mode of the settings
// (0 warn, 1 retry, 2 off, 3 leave it); values out of range leave their part.
void lean_check_apply(agent::AgentState& agent, uint64_t offer, uint64_t mode);

// The skills read again, and the note telling the model so queued once for its next request.
void skills_changed_apply(agent::AgentState& agent);

// The recent prompts kept beside the session's journals, for the input history; none when no
// session is kept or none were kept.
std::optional<AppEvent> prompts_loaded_event(const agent::LiveSession* journal);

} // namespace quarnel::session
