// agent/goals/goal_json.h: the JSON members of a goal's request and status, and the provider's
// own words in an error text; pure functions, any thread.
#pragma once

#include "agent/journal/records/goal_state.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// What the person asked the goal to reach, and its ceilings.
struct GoalRequest {
    std::string text;
    std::optional<std::string> check;
    std::optional<uint32_t> turns;
    std::optional<uint32_t> minutes;
    std::optional<uint64_t> dollars_cents;
    std::optional<std::string> final_check; // the goal's final verification command
    std::optional<GoalProof> proof;          // a claim to settle by proof, with its base once known
    uint32_t pr = 0;                         // a pull request whose checks verify the goal; 0: none
    bool audit = false;                      // the met verdict's claims are audited against the tree
    bool operator==(const GoalRequest&) const = default;
};

enum class GoalRunState : uint8_t { Pursuing = 0, Met = 1, NotMet = 2, Stopped = 3 };

struct GoalRunStatus {
    GoalRunState state = GoalRunState::Pursuing;
    uint32_t turn = 0;
    uint64_t ran_ms = 0;
    uint64_t queued_ms = 0;
    std::string why;
};

std::string_view goal_state_word(GoalRunState state);

// Appends "text", "check" (when set), "turns" and "minutes" (0: no ceiling) and "dollars" as
// "unpriced" to an open object.
void goal_request_write_json(const GoalRequest& request, json::JsonWriter& writer);
// Appends "state", "turn", "ran_ms", "queued_ms", "why" to an open object.
void goal_status_write_json(const GoalRunStatus& status, json::JsonWriter& writer);

// The provider's own message when the text carries a JSON error body ({"error":{"message":..}},
// {"error":"..."} or {"message":..}); else the text itself. Never fails.
std::string goal_provider_error_text(std::string_view text);

} // namespace quarnel::agent
