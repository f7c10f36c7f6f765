// agent/journal/records/lean_record.h: the outcome of one Lean subset check as journals and the
// one-shot output keep it, its JSON object and its reader. Plain values and pure functions, any
// thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "json/reader.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

struct SessionRecord; // agent/journal/session_record.h

// Where a check came from; answer marks the lean blocks of a model's answer.
enum class LeanOrigin : uint8_t { Answer = 0, Tool = 1, Prove = 2, Audit = 3 };

// "answer", "tool", "prove", "audit".
std::string_view lean_origin_name(LeanOrigin origin);
// "tool", "prove", "audit" exactly; any other text gives Answer.
LeanOrigin lean_origin_parse(std::string_view text);

struct LeanCheckRecord {
    std::string source;              // what was verified, as a short text
    std::vector<std::string> axioms; // standard axioms used, distinct, sorted by the producer
    std::string summary;             // the rendered verdict
    uint64_t elapsed_us = 0;
    uint32_t ok = 0;
    uint32_t sorry = 0;
    uint32_t custom_axiom = 0;
    uint32_t fail = 0;
    LeanOrigin origin = LeanOrigin::Answer;
    bool operator==(const LeanCheckRecord&) const = default;
};

// No sorry, no axiom of its own, no failure.
inline bool lean_check_passed(const LeanCheckRecord& r) { return r.sorry == 0 && r.custom_axiom == 0 && r.fail == 0; }
// "lean4: {} ok" when it passed, else "lean4: ok={} sorry={} axiom={} fail={}".
std::string lean_check_counts_text(const LeanCheckRecord& record);

// One object, all keys always: origin, source, ok, sorry, custom_axiom, fail, elapsed_us,
// axioms (`[]` when empty), summary. Never fails.
void lean_check_write_json(const LeanCheckRecord& record, json::JsonWriter& writer);

// The `lean` value at the reader. Counts below 0 read as 0 and keep their low 32 bits; a second
// `axioms` key adds to the first. A malformed value or one of the wrong type fails with
// "Error { kind: {}, offset: {} }".
JournalLineResult<LeanCheckRecord> lean_check_read(json::JsonReader& reader);

// Appends the decoded strings of the array at the reader.
json::JsonResult<void> json_read_string_list_append(json::JsonReader& reader, std::vector<std::string>& list);

SessionRecord session_record_lean(const LeanCheckRecord& record);
// A lean record's check (the defaults without a `lean` key); the line's error text when the
// value does not read; none when the record is no lean record.
std::optional<JournalLineResult<LeanCheckRecord>> session_record_lean_read(const SessionRecord& record);

} // namespace quarnel::agent
