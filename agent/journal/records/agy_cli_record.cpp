/*
 * Converts the resume state of the outside conversation to the JSON text a record carries, and
 * back. Writing goes from agy_cli_record_make through agy_cli_state_write_json into the value of a
 * StateRecord. Reading starts at agy_cli_record_read, which checks the record's kind and body, and
 * goes on through agy_cli_state_read_json to the member walk in agy_cli_value_read. Null, an empty
 * value and an object without an id all read as no state, so callers have one absent case to
 * handle.
 */
#include "agent/journal/records/agy_cli_record.h"

#include "agent/journal/records/record_json.h"
#include "platform/error.h"

namespace quarnel::agent {

namespace {

// A string, or null read as none.
json::JsonResult<std::optional<std::string>> agy_cli_optional_text_read(json::JsonReader& reader)
{
    if (reader.peek() == 'n') {
        QUARNEL_TRY(json::json_read_null(reader));
        return std::optional<std::string>();
    }
    return std::optional<std::string>(QUARNEL_TRY(json_read_owned_string(reader)));
}

// Only an array of exactly four counters counts as usage: [5,6,7] or five numbers give none, and
// the rest of the state still reads.
json::JsonResult<std::optional<std::array<uint64_t, 4>>> agy_cli_usage_read_json(json::JsonReader& reader)
{
    if (reader.peek() == 'n') {
        QUARNEL_TRY(json::json_read_null(reader));
        return std::optional<std::array<uint64_t, 4>>();
    }
    std::array<uint64_t, 4> counters{};
    size_t count = 0;
    QUARNEL_TRY(json::json_begin_array(reader));
    while (QUARNEL_TRY(json::json_array_has_next(reader))) {
        const uint64_t value = QUARNEL_TRY(json_read_u64_floor0(reader));
        // Elements past the fourth are read and counted but not stored; this keeps the write
        // inside the array and leaves the reader after the whole list.
        if (count < counters.size())
            counters[count] = value;
        ++count;
    }
    if (count != counters.size())
        return std::optional<std::array<uint64_t, 4>>();
    return std::optional<std::array<uint64_t, 4>>(counters);
}

json::JsonResult<std::optional<AgyResumeState>> agy_cli_value_read(json::JsonReader& reader)
{
    if (reader.peek() == 'n') {
        QUARNEL_TRY(json::json_read_null(reader));
        return std::optional<AgyResumeState>();
    }
    AgyResumeState state;
    // The members may come in any order. Each branch must consume exactly one value, or the walk
    // would take the rest of it for the next key.
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "id"))
            state.id = QUARNEL_TRY(json_read_owned_string(reader));
        else if (json::json_key_equals(key, "cwd"))
            state.cwd = QUARNEL_TRY(json_read_owned_string(reader));
        else if (json::json_key_equals(key, "model"))
            state.model = QUARNEL_TRY(json_read_owned_string(reader));
        else if (json::json_key_equals(key, "turns"))
            state.turns = QUARNEL_TRY(json_read_u64_floor0(reader));
        else if (json::json_key_equals(key, "account"))
            state.account = QUARNEL_TRY(agy_cli_optional_text_read(reader)).value_or("");
        else if (json::json_key_equals(key, "effort"))
            state.effort = QUARNEL_TRY(agy_cli_optional_text_read(reader));
        else if (json::json_key_equals(key, "messages"))
            state.messages = QUARNEL_TRY(json_read_u64_floor0(reader));
        else if (json::json_key_equals(key, "usage"))
            state.usage = QUARNEL_TRY(agy_cli_usage_read_json(reader));
        else
            return json::json_skip_value(reader);
        return {};
    });
    if (!walked)
        return std::unexpected(walked.error());
    // Tested after the walk, because the id may be the last member.
    if (state.id.empty())
        return std::optional<AgyResumeState>();
    return std::optional<AgyResumeState>(std::move(state));
}

} // namespace

bool agy_cli_state_equals(const std::optional<AgyResumeState>& a, const std::optional<AgyResumeState>& b)
{
    return a == b;
}

// Account, effort, messages and usage are left out at their defaults, which are the values the
// reader leaves for a missing member. An effort that is present but empty is still written, so it
// stays distinct from none.
void agy_cli_state_write_json(const std::optional<AgyResumeState>& state, json::JsonWriter& w)
{
    if (!state) {
        json::jsonw_null(w);
        return;
    }
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_string_bytes(w, state->id);
    json::jsonw_key(w, "cwd");
    json::jsonw_string_bytes(w, state->cwd);
    json::jsonw_key(w, "model");
    json::jsonw_string_bytes(w, state->model);
    json::jsonw_key(w, "turns");
    json::jsonw_u64(w, state->turns);
    if (!state->account.empty()) {
        json::jsonw_key(w, "account");
        json::jsonw_string_bytes(w, state->account);
    }
    if (state->effort) {
        json::jsonw_key(w, "effort");
        json::jsonw_string_bytes(w, *state->effort);
    }
    if (state->messages != 0) {
        json::jsonw_key(w, "messages");
        json::jsonw_u64(w, state->messages);
    }
    if (state->usage) {
        json::jsonw_key(w, "usage");
        json::jsonw_begin_array(w);
        for (const uint64_t counter : *state->usage)
            json::jsonw_u64(w, counter);
        json::jsonw_end_array(w);
    }
    json::jsonw_end_object(w);
}

JournalLineResult<std::optional<AgyResumeState>> agy_cli_state_read_json(json::JsonReader& reader)
{
    return record_value_result(agy_cli_value_read(reader));
}

SessionRecord agy_cli_record_make(const std::optional<AgyResumeState>& state)
{
    json::JsonWriter w;
    agy_cli_state_write_json(state, w);
    return session_record_make(SessionRecordKind::AgyCli, StateRecord{std::move(w.buffer)});
}

// The outer optional says whether this is an agy_cli record at all, the result whether its text
// parsed, and the inner optional whether there is a conversation. A caller has to tell "not my
// record" from "the conversation is gone".
std::optional<JournalLineResult<std::optional<AgyResumeState>>> agy_cli_record_read(const SessionRecord& record)
{
    const auto* state = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::AgyCli || !state)
        return std::nullopt;
    // No text at all counts as no state, not as a parse error.
    if (state->value.empty())
        return JournalLineResult<std::optional<AgyResumeState>>(std::nullopt);
    json::JsonReader reader(state->value);
    return agy_cli_state_read_json(reader);
}

} // namespace quarnel::agent
