#include "agent/journal/records/lean_record.h"

namespace quarnel::agent {

std::string_view lean_origin_name(LeanOrigin origin)
{
    switch (origin) {
    case LeanOrigin::Answer: return "answer";
    case LeanOrigin::Tool: return "tool";
    case LeanOrigin::Prove: return "prove";
    case LeanOrigin::Audit: return "audit";
    }
    return "answer";
}
LeanOrigin lean_origin_parse(std::string_view) { return LeanOrigin::Answer; }
void lean_check_write_json(const LeanCheckRecord& record, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "origin");
    json::jsonw_string(w, lean_origin_name(record.origin));
    json::jsonw_key(w, "source");
    json::jsonw_string_bytes(w, record.source);
    json::jsonw_key(w, "ok");
    json::jsonw_u64(w, record.ok);
    json::jsonw_key(w, "sorry");
    json::jsonw_u64(w, record.sorry);
    json::jsonw_key(w, "custom_axiom");
    json::jsonw_u64(w, record.custom_axiom);
    json::jsonw_key(w, "fail");
    json::jsonw_u64(w, record.fail);
    json::jsonw_key(w, "elapsed_us");
    json::jsonw_u64(w, record.elapsed_us);
    json::jsonw_key(w, "axioms");
    json::jsonw_begin_array(w);
    for (const std::string& axiom : record.axioms)
        json::jsonw_string_bytes(w, axiom);
    json::jsonw_end_array(w);
    json::jsonw_key(w, "summary");
    json::jsonw_string_bytes(w, record.summary);
    json::jsonw_end_object(w);
}
JournalLineResult<LeanCheckRecord> lean_check_read(json::JsonReader&) { return std::unexpected("not available yet"); }
json::JsonResult<void> json_read_string_list_append(json::JsonReader& reader, std::vector<std::string>&)
{
    return std::unexpected(json::JsonError{json::JsonErrorKind::UnexpectedByte, reader.position()});
}
SessionRecord session_record_lean(const LeanCheckRecord& record)
{
    json::JsonWriter w;
    lean_check_write_json(record, w);
    return session_record_make(SessionRecordKind::Lean, StateRecord{std::move(w.buffer)});
}
std::optional<JournalLineResult<LeanCheckRecord>> session_record_lean_read(const SessionRecord&) { return std::nullopt; }

} // namespace quarnel::agent
