// agent/conversation_switch.h: moving one agent between conversations (the main one and a pair
// conversation) without leaking one's fold marks, prompt-cache clock and per-model request state
// into the other: the current conversation's state is parked under its key, the target's history
// installed and its parked state restored, or started fresh. Used on the agent's thread.
#pragma once

#include "ai/content_block.h"

#include <string_view>
#include <vector>

namespace quarnel::agent {

struct AgentState;

// Installs `history` as the conversation `key` and answers the history the agent held.
std::vector<ai::ChatMessage> agent_conversation_switch(AgentState& agent, std::vector<ai::ChatMessage> history,
                                                       std::string_view key);

// The number of messages up to and including the last one that holds a folded-calls note; 0 when
// none does.
size_t history_folded_prefix(const std::vector<ai::ChatMessage>& history);

} // namespace quarnel::agent
