// session/worker/session_rewind_job.h: the worker's rewind job: the person's messages that can be
// gone back to, or the conversation taken back to just before message N: the journal's head moved
// back, the model's file writes since then undone where nobody changed the file after it, the
// history cut. The worker's thread, between turns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_state.h"
#include "agent/journal/live_session.h"
#include "session/app_event_sender.h"

namespace quarnel::session {

inline constexpr uint64_t REWIND_GO_BACK = 1;

// One person's message of the history: its index and its sequence number (the checkpoints of the
// model's writes while answering it carry that number).
struct PersonMessage {
    size_t index = 0;
    uint64_t sequence = 0;
    std::string text;
};

// The person's own messages of the history from index `from` on, in order. `before` is the number
// of the person's messages that compactions took out of the history: the first one left is
// numbered after them.
std::vector<PersonMessage> person_messages(const std::vector<ai::ChatMessage>& history, uint64_t before = 0,
                                           size_t from = 0);

// The sequence number the next person's message of `agent` gets: what the model writes while
// answering it is recorded under it.
uint64_t next_person_sequence(agent::AgentState& agent);

// Mode REWIND_GO_BACK goes back before message N (1-based); any other mode lists.
AppEvent session_rewind_job(agent::AgentState& agent, agent::LiveSession* journal, uint64_t mode, uint64_t n);

} // namespace quarnel::session
