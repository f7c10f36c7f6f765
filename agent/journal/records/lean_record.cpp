/*
 * Converts the result of a Lean check to a JSON object and back, and wraps that object as a
 * journal record. Writing goes from session_record_lean through lean_check_write_json, whose
 * buffer becomes the record's StateRecord; reading goes from session_record_lean_read, which
 * checks the kind, to lean_check_read. The reader takes keys in whatever order they come, skips
 * those it does not know and leaves absent fields at their defaults.
 */
#include "agent/journal/records/lean_record.h"

#include "agent/journal/records/record_json.h"
#include "platform/error.h"

namespace quarnel::agent {

namespace {

// The raw bytes equal the key's text only when it holds no escape, so a key spelled with a
// backslash never matches and is skipped as unknown.
bool lean_key_is(const json::JsonRawStr& key, std::string_view name) { return !key.has_backslash && key.bytes == name; }

} // namespace

std::string_view lean_origin_name(LeanOrigin origin)
{
    switch (origin) {
    case LeanOrigin::Answer: return "answer";
    case LeanOrigin::Tool: return "tool";
    case LeanOrigin::Prove: return "prove";
    case LeanOrigin::Audit: return "audit";
    }
    // Reached only by a value outside the four enumerators.
    return "answer";
}
LeanOrigin lean_origin_parse(std::string_view text)
{
    if (text == "tool")
        return LeanOrigin::Tool;
    if (text == "prove")
        return LeanOrigin::Prove;
    if (text == "audit")
        return LeanOrigin::Audit;
    return LeanOrigin::Answer;
}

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
json::JsonResult<void> json_read_string_list_append(json::JsonReader& reader, std::vector<std::string>& list)
{
    QUARNEL_TRY(json::json_begin_array(reader));
    for (;;) {
        if (!QUARNEL_TRY(json::json_array_has_next(reader)))
            return {};
        // Strings appended before a later element fails stay in the list; lean_check_read drops
        // its whole record in that case.
        list.push_back(QUARNEL_TRY(json_read_owned_string(reader)));
    }
}

JournalLineResult<LeanCheckRecord> lean_check_read(json::JsonReader& reader)
{
    LeanCheckRecord record;
    auto walked = json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (lean_key_is(key, "ok") || lean_key_is(key, "sorry") || lean_key_is(key, "custom_axiom") || lean_key_is(key, "fail")) {
            // Read signed so that a negative count can be floored: -3 gives 0, while 4294967301
            // (2^32 + 5) gives 5.
            const int64_t value = QUARNEL_TRY(json::json_read_i64(reader));
            // Counts keep their low 32 bits, as the producer's own counters would.
            const uint32_t count = value < 0 ? 0 : static_cast<uint32_t>(static_cast<uint64_t>(value));
            (lean_key_is(key, "ok")      ? record.ok
             : lean_key_is(key, "sorry") ? record.sorry
             : lean_key_is(key, "fail")  ? record.fail
                                    : record.custom_axiom) = count;
            return {};
        }
        if (lean_key_is(key, "elapsed_us")) {
            record.elapsed_us = QUARNEL_TRY(json_read_u64_floor0(reader));
            return {};
        }
        if (lean_key_is(key, "origin")) {
            record.origin = lean_origin_parse(QUARNEL_TRY(json_read_owned_string(reader)));
            return {};
        }
        // The conditional yields the field itself, so the string is assigned straight to it; a
        // repeated key overwrites the earlier value, unlike `axioms`.
        if (lean_key_is(key, "source") || lean_key_is(key, "summary")) {
            (lean_key_is(key, "source") ? record.source : record.summary) = QUARNEL_TRY(json_read_owned_string(reader));
            return {};
        }
        if (lean_key_is(key, "axioms"))
            return json_read_string_list_append(reader, record.axioms);
        // An unknown key's value must still be consumed, or the walk would not stand at the next
        // member.
        return json::json_skip_value(reader);
    });
    if (!walked)
        return std::unexpected(json_error_debug_text(walked.error()));
    return record;
}

SessionRecord session_record_lean(const LeanCheckRecord& record)
{
    json::JsonWriter w;
    lean_check_write_json(record, w);
    return session_record_make(SessionRecordKind::Lean, StateRecord{std::move(w.buffer)});
}
std::optional<JournalLineResult<LeanCheckRecord>> session_record_lean_read(const SessionRecord& record)
{
    // Other kinds keep their value in a StateRecord too, so the body alone does not identify a
    // Lean record; both tests are needed.
    const auto* stored = std::get_if<StateRecord>(&record.body);
    if (record.kind != SessionRecordKind::Lean || !stored)
        return std::nullopt;
    // An empty value is not JSON and would fail to parse, so it is answered here with the default
    // record, whose counts text is "lean4: 0 ok".
    if (stored->value.empty())
        return JournalLineResult<LeanCheckRecord>(LeanCheckRecord{});
    json::JsonReader reader(stored->value);
    return lean_check_read(reader);
}

std::string lean_check_counts_text(const LeanCheckRecord& r)
{
    // With ok=3 and the rest 0 this gives "lean4: 3 ok"; ok=2 and sorry=1 give "lean4: ok=2
    // sorry=1 axiom=0 fail=0".
    if (lean_check_passed(r))
        return "lean4: " + std::to_string(r.ok) + " ok";
    return "lean4: ok=" + std::to_string(r.ok) + " sorry=" + std::to_string(r.sorry) + " axiom=" +
           std::to_string(r.custom_axiom) + " fail=" + std::to_string(r.fail);
}

} // namespace quarnel::agent
