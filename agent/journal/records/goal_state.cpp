#include "agent/journal/records/goal_state.h"

namespace quarnel::agent {

bool goal_stop_reason_has_text(GoalStopReason::Kind) { return false; }
std::string_view goal_stop_reason_word(GoalStopReason::Kind) { return "resumed"; }
GoalStopReason goal_stop_reason_from_word(std::string_view, std::string) { return {}; }
std::string_view goal_status_word(GoalStatus::Kind) { return "paused"; }
std::string_view goal_push_word(const GoalPush&) { return "challenge"; }
std::string_view criterion_state_word(CriterionState::Kind) { return "pending"; }
bool goal_state_equals(const GoalState& a, const GoalState& b) { return a == b; }
bool goal_trail_entry_equals(const GoalLogEntry& a, const GoalLogEntry& b) { return a == b; }
void goal_log_cap(std::vector<GoalLogEntry>& log)
{
    if (log.size() > GOAL_LOG_MAX)
        log.erase(log.begin(), log.end() - GOAL_LOG_MAX);
}
void goal_state_write_json(const GoalState*, json::JsonWriter& writer) { json::jsonw_null(writer); }

} // namespace quarnel::agent
