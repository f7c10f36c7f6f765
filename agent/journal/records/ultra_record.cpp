#include "agent/journal/records/ultra_record.h"

#include "agent/goals/goal_text_rule.h"

namespace quarnel::agent {

void ultra_state_write_json(const UltraState&, json::JsonWriter& writer)
{
    json::jsonw_begin_object(writer);
    json::jsonw_end_object(writer);
}
json::JsonResult<UltraState> ultra_state_read_json(json::JsonReader& reader)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
}
json::JsonResult<std::optional<std::string>> ultra_proposal_read_json(json::JsonReader& reader)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
}
Result<std::string> ultra_proposal_from_text(std::string_view text) { return validate_goal_text(text); }
SessionRecord session_record_ultra(const UltraState& state)
{
    json::JsonWriter w;
    ultra_state_write_json(state, w);
    return session_record_make(SessionRecordKind::Ultra, StateRecord{std::move(w.buffer)});
}
std::optional<JournalLineResult<UltraState>> session_record_ultra_read(const SessionRecord&) { return std::nullopt; }

} // namespace quarnel::agent
