// agent/agent_account.h: the setters a run set-up, the session worker and the terminal UI call on
// an agent between turns: the account it talks to (what was learned of the previous connection is
// dropped and the prompt cache marked broken), the service tier it requests, and the sources of
// its system prompt. Used on the thread that owns the agent state.
#pragma once

#include "state/settings/settings.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

struct AgentState;

// The cache-break cause the account change sets.
inline constexpr uint8_t CACHE_BREAK_ACCOUNT_CHANGED = 0x10;

// Stores the account address; a different one drops the connection's resolved controls, refusals,
// context window and conversation state, and (unless it is the first account) marks the prompt
// cache as broken.
void agent_set_account(AgentState& agent, std::string_view account);

// The speed-tier word in force for a model: its `model_tiers` entry, else `service_tier`;
// "standard" and an unset key give none.
std::optional<std::string> settings_service_tier_for_model(const state::Settings& settings, std::string_view reference);

// Stores the tier the requests of the model ask for: a per-model entry as the person's explicit
// choice ("standard": none, still explicit), else the default; the next request reads the catalog's
// tier word again.
void agent_set_service_tier(AgentState& agent, const state::Settings& settings, std::string_view reference);


// The description a front end shows when a session starts: the make-up the first request will
// carry (computed from the queued reload when one waits), recorded as what the person was told.
// Paths are shown relative to `shown_from` when they lie under it.
std::string agent_first_prompt_description(AgentState& agent, const std::filesystem::path& shown_from);

} // namespace quarnel::agent
