#include "agent/journal/state_records.h"

#include "agent/journal/todo_items.h"
#include "agent/todo_json.h"
#include "json/text.h"
#include "text/utf8.h"

namespace quarnel::agent {

SessionRecord session_record_todo(const std::vector<TodoStep>& steps)
{
    json::JsonWriter w;
    todo_items_write_json(steps, w);
    return session_record_make(SessionRecordKind::Todo, StateRecord{std::move(w.buffer)});
}

SessionRecord session_record_signed(const TurnSignature& signature)
{
    json::JsonWriter w;
    // write_usage_json writes members only, so the braces have to come from here.
    json::jsonw_begin_object(w);
    write_usage_json(signature, w);
    json::jsonw_end_object(w);
    return session_record_make(SessionRecordKind::Signed, StateRecord{std::move(w.buffer)});
}

std::optional<std::vector<TodoStep>> session_record_todo_steps(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    // An empty value counts as no list, unlike a signed record's, which gives defaults.
    if (record.kind != SessionRecordKind::Todo || !state || state->value.empty())
        return std::nullopt;
    json::JsonReader reader(state->value);
    return journal_todo_items_read(reader);
}

std::optional<JournalLineResult<TurnSignature>> session_record_signature(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::Signed || !state)
        return std::nullopt;
    // Returned before parsing, since empty text is not a JSON object and would come back as an
    // error.
    if (state->value.empty())
        return JournalLineResult<TurnSignature>(TurnSignature{});
    json::JsonReader reader(state->value);
    return turn_signature_read_json(reader);
}

} // namespace quarnel::agent
