#include "agent/journal/records/goal_record.h"

namespace quarnel::agent {

json::JsonResult<std::optional<GoalState>> goal_state_read_json(json::JsonReader& reader)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
}
json::JsonResult<GoalTrail> goal_trail_read_json(std::string_view)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, 0});
}
SessionRecord session_record_goal(const GoalState* goal)
{
    json::JsonWriter w;
    goal_state_write_json(goal, w);
    return session_record_make(SessionRecordKind::Goal, StateRecord{std::move(w.buffer)});
}
std::optional<JournalLineResult<std::optional<GoalState>>> session_record_goal_read(const SessionRecord&)
{
    return std::nullopt;
}

} // namespace quarnel::agent
