// agent/journal/signature.h: the statistics of one turn, fold, advisor call or task, and their
// JSON members; plain values and pure functions, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "ai/effort.h"
#include "ai/usage.h"
#include "json/reader.h"
#include "json/writer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::agent {

enum class SignatureSubject : uint8_t { Turn = 0, Fold = 1, Advisor = 2, Task = 3 };

// One model that served, in order.
struct SignatureModel {
    std::string model;
    bool fallback = false;
    bool limits = false;
    std::optional<ai::EffortLevel> effort;
    bool operator==(const SignatureModel&) const = default;
};

// The summary that the signature line under an answer shows.
struct TurnSignature {
    SignatureSubject subject = SignatureSubject::Turn;
    std::string task_id; // only for Task
    std::vector<SignatureModel> models;
    uint64_t duration_ms = 0;
    uint64_t input = 0;
    uint64_t output = 0;
    uint64_t thinking = 0;
    std::optional<ai::Usage> request;
    std::optional<uint64_t> cost; // 10^-12 US dollar
    bool cost_partial = false;
    std::string about;
    std::optional<ai::StopReason> stop;
    uint64_t requests = 0;
    uint64_t cache_read = 0;
    uint64_t cache_write = 0;
    uint64_t wait_ms = 0;
    uint64_t cleared_uses = 0;
    uint64_t cleared_tokens = 0;
    uint64_t cleared_calls = 0;
    std::vector<std::pair<std::string, uint64_t>> calls; // tool name, call count
    uint64_t edits = 0;
    uint64_t refused = 0;

    bool operator==(const TurnSignature&) const = default;
};

// The usage object {"in":..,"out":..,...} as one value (a comma first when one is pending).
void write_usage_object(const ai::Usage& usage, json::JsonWriter& writer);

// The statistics members, into an object the caller has opened: "of" first (and "id" for a
// task), then "by", "ms", "input", "output", the rest only when set. Never fails.
void write_usage_json(const TurnSignature& signature, json::JsonWriter& writer);

// With the reader on a statistics object (the value of `signed`): the statistics, counts of a
// wrong form read as 0; a malformed object, or a wrong form where a string, a boolean, `by`,
// `request` or `calls` belongs, is the line's error.
JournalLineResult<TurnSignature> turn_signature_read_json(json::JsonReader& reader);
// Fills the field one key names, with the reader on its value: true when the key is known (its
// value consumed), false when not (nothing consumed).
json::JsonResult<bool> turn_signature_read_field(TurnSignature& signature, const json::JsonRawStr& key,
                                                 json::JsonReader& reader);
// The same, skipping the value of a key it does not know.
json::JsonResult<void> journal_signature_field_read(TurnSignature& signature, const json::JsonRawStr& key,
                                                    json::JsonReader& reader);
// The `by` array: one entry per object.
json::JsonResult<std::vector<SignatureModel>> turn_signature_read_by(json::JsonReader& reader);
// A short usage object ("in", "out", "cr", "cw", "cw1h" or "cache_write_1h", "ws", "cost",
// "cost_partial"); negative counters read as 0, a counter of another form fails.
json::JsonResult<ai::Usage> usage_read_json(json::JsonReader& reader);

} // namespace quarnel::agent
