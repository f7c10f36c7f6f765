// agent/stall_effort.h: the effort raised for the rest of a turn when the tool calls stall (the
// same error again and again, one file edited while failures continue), and putting it back when
// the turn's run ends. Used on the agent's thread.
#pragma once

#include "ai/effort.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

struct AgentState;

inline constexpr std::string_view TEXT_STALL_EFFORT_RAISED =
    "stall detected: temporarily raising effort {} \u2192 {} for this turn";
// `request_effort` when no override is pending.
inline constexpr uint8_t REQUEST_EFFORT_NONE = 6;

// The effort settings a raise put aside, put back when the run ends.
struct StallEffortSaved {
    std::string effort_text;
    std::optional<ai::EffortLevel> slot;  // the turn effort slot in use
    std::optional<ai::EffortLevel> level; // the model record's level
    bool from_settings = false;
    bool operator==(const StallEffortSaved&) const = default;
};

struct StallEffort {
    bool raise_allowed = true; // the `adaptive_effort` setting; unset: on
    std::optional<StallEffortSaved> saved;
    // An effort for the next requests, sent as a configuration update where a warm cache would be
    // lost by a new effort; REQUEST_EFFORT_NONE: none.
    uint8_t request_effort = REQUEST_EFFORT_NONE;
};

// The rung above `current` on the model's ladder ([off, low, medium, high], or [low, high, max]
// for ultramarine-1 models); none at the top or when the current level is unknown.
std::optional<ai::EffortLevel> stall_effort_target(std::string_view model, std::optional<ai::EffortLevel> current);

// After the stall detector reported a stall: raises the effort one rung for the rest of the turn
// when that is allowed and nothing was raised yet. Answers the notice for the person, or none.
std::optional<std::string> stall_effort_raise(AgentState& agent);

// The run ended: the effort a raise put aside comes back, and no effort override is pending.
void stall_effort_restore(AgentState& agent);

} // namespace quarnel::agent
