// session/worker/advice_notes.h: another model's advice passed on to the working model as a note
// with its next request, and the request numbers that tell an answer of this conversation from
// one of an earlier conversation. The worker's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent_state.h"

namespace quarnel::session {

struct AdviceBook {
    uint32_t latest_request = 0; // only raised
    uint32_t mark = 0;           // requests up to it belong to an earlier conversation
};

// A request was asked: the latest number is raised to it.
void advice_request_seen(AdviceBook& book, uint32_t request);
// A new or resumed conversation: every answer asked for until now belongs to the old one.
void advice_new_conversation(AdviceBook& book);

// The three-line note the model reads.
std::string advice_note_text(std::string_view label, std::string_view question, std::string_view answer);

// The advice goes to the model's next request, unless it answers a request of an earlier
// conversation: then the notice that says so.
std::optional<std::string> advice_to_model(AdviceBook& book, agent::AgentState& agent, uint32_t request,
                                           std::string_view label, std::string_view question,
                                           std::string_view answer);

} // namespace quarnel::session
