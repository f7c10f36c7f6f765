/*
 * Writes UltraState as a JSON object holding only the members that differ from their defaults, and
 * reads it back starting from a default state, so a missing member and a default one mean the
 * same. The record functions wrap that object as the value of an Ultra state record. A malformed
 * field fails the whole read, while a proposal the goal rule refuses is merely dropped, leaving
 * the rest of the state usable.
 */
#include "agent/journal/records/ultra_record.h"

#include "agent/goals/goal_text_rule.h"
#include "agent/journal/records/goal_text.h"

namespace quarnel::agent {

namespace {

using json::JsonReader;
using json::JsonResult;

// Compares the key's raw bytes, so a key written with a backslash escape never matches, even if it
// would decode to the same name; its value is then skipped as unknown.
bool key_is(const json::JsonRawStr& key, std::string_view name) { return !key.has_backslash && key.bytes == name; }

void key_true(json::JsonWriter& w, std::string_view key)
{
    json::jsonw_key(w, key);
    json::jsonw_bool(w, true);
}

} // namespace

void ultra_state_write_json(const UltraState& state, json::JsonWriter& w)
{
    json::jsonw_begin_object(w);
    if (!state.phase.empty()) {
        json::jsonw_key(w, "phase");
        json::jsonw_string_bytes(w, state.phase);
    }
    if (state.round != 0) {
        json::jsonw_key(w, "round");
        json::jsonw_u64(w, state.round);
    }
    if (state.small)
        key_true(w, "small");
    if (state.no_edit)
        key_true(w, "no_edit");
    if (state.waiting)
        key_true(w, "waiting");
    if (state.in_line)
        key_true(w, "in_line");
    // The proposal is nested as {"text":…}, the shape ultra_proposal_read_json expects; a bare
    // string would be read back as no proposal.
    if (state.proposal) {
        json::jsonw_key(w, "proposal");
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "text");
        json::jsonw_string_bytes(w, *state.proposal);
        json::jsonw_end_object(w);
    }
    if (state.deep_artifact) {
        json::jsonw_key(w, "deep_artifact");
        json::jsonw_string_bytes(w, *state.deep_artifact);
    }
    json::jsonw_end_object(w);
}

JsonResult<std::optional<std::string>> ultra_proposal_read_json(JsonReader& reader)
{
    if (reader.peek() != '{') {
        // The value is consumed even though it is not used, so that the caller's member walk
        // continues at the right place.
        QUARNEL_TRY(json::json_skip_value(reader));
        return std::optional<std::string>{};
    }
    std::string text;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (key_is(key, "text")) {
            text = QUARNEL_TRY(json_read_owned_string(reader));
            return {};
        }
        return json::json_skip_value(reader);
    }));
    // The text goes through the goal rule again on reading, so a stored proposal the rule no
    // longer accepts becomes none instead of an error.
    Result<std::string> proposal = ultra_proposal_from_text(text);
    if (!proposal)
        return std::optional<std::string>{};
    return std::optional<std::string>(std::move(*proposal));
}

JsonResult<UltraState> ultra_state_read_json(JsonReader& reader)
{
    UltraState state;
    QUARNEL_TRY(json::json_each_member(reader, [&](const json::JsonRawStr& key) -> JsonResult<void> {
        if (key_is(key, "phase")) {
            state.phase = QUARNEL_TRY(json_read_owned_string(reader));
            return {};
        }
        if (key_is(key, "deep_artifact")) {
            state.deep_artifact = QUARNEL_TRY(json_read_owned_string(reader));
            return {};
        }
        if (key_is(key, "round")) {
            // A number too large for 32 bits is clamped rather than failing the line.
            state.round = QUARNEL_TRY(json_read_u32_clamped(reader));
            return {};
        }
        // The four flags share one read: the chain yields the field to set, or null when the key
        // is not a flag and the later tests should go on.
        bool* flag = key_is(key, "small")     ? &state.small
                     : key_is(key, "no_edit") ? &state.no_edit
                     : key_is(key, "waiting") ? &state.waiting
                     : key_is(key, "in_line") ? &state.in_line
                                              : nullptr;
        if (flag) {
            *flag = QUARNEL_TRY(json::json_read_bool(reader));
            return {};
        }
        if (key_is(key, "proposal")) {
            state.proposal = QUARNEL_TRY(ultra_proposal_read_json(reader));
            return {};
        }
        // Unknown members are passed over, not kept, so writing the state again leaves them out.
        return json::json_skip_value(reader);
    }));
    return state;
}

Result<std::string> ultra_proposal_from_text(std::string_view text) { return validate_goal_text(text); }

SessionRecord session_record_ultra(const UltraState& state)
{
    json::JsonWriter w;
    ultra_state_write_json(state, w);
    return session_record_make(SessionRecordKind::Ultra, StateRecord{std::move(w.buffer)});
}

std::optional<JournalLineResult<UltraState>> session_record_ultra_read(const SessionRecord& record)
{
    const auto* stored = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::Ultra || !stored)
        return std::nullopt;
    // An empty value counts as the default state; handing it to the parser would give an error
    // instead.
    if (stored->value.empty())
        return JournalLineResult<UltraState>(UltraState{});
    JsonReader reader(stored->value);
    auto state = ultra_state_read_json(reader);
    if (!state)
        return JournalLineResult<UltraState>(std::unexpected(journal_parse_error_text(state.error())));
    return JournalLineResult<UltraState>(std::move(*state));
}

} // namespace quarnel::agent
