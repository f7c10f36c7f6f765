// agent/journal/records/agy_cli_record.h: the session's conversation with the outside `agy`
// program, as `agy_cli` records carry it, so a resumed session continues the same conversation;
// plain values and pure functions, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "json/reader.h"
#include "json/writer.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quarnel::agent {

struct SessionRecord; // agent/journal/session_record.h

struct AgyResumeState {
    std::string id;      // the outside program's conversation id; never empty in a state
    std::string cwd;     // the directory the conversation works in
    std::string model;
    std::string account; // the account slot; empty for none
    std::optional<std::string> effort;
    uint64_t turns = 0;
    uint64_t messages = 0;
    // The program's four usage counters, in its own order.
    std::optional<std::array<uint64_t, 4>> usage;
    bool operator==(const AgyResumeState&) const = default;
};

// Every field of two states; two absent states are equal.
bool agy_cli_state_equals(const std::optional<AgyResumeState>& a, const std::optional<AgyResumeState>& b);

// The state object, or null for none.
void agy_cli_state_write_json(const std::optional<AgyResumeState>& state, json::JsonWriter& writer);
// With the reader on the value of `agy_cli`: none (null, or an empty id), a state, or the line's
// error.
JournalLineResult<std::optional<AgyResumeState>> agy_cli_state_read_json(json::JsonReader& reader);

SessionRecord agy_cli_record_make(const std::optional<AgyResumeState>& state);
std::optional<JournalLineResult<std::optional<AgyResumeState>>> agy_cli_record_read(const SessionRecord& record);

} // namespace quarnel::agent
