// agent/journal/records/ultra_record.h: the ultra cycle's state (phase, round, flags, the goal it
// proposed, its research artifact) and its journal record, written and read back. Plain values
// and pure functions, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

struct SessionRecord; // agent/journal/session_record.h

struct UltraState {
    std::string phase;
    uint32_t round = 0;
    bool small = false;   // the message is a small task, done at once with no goal opened
    bool no_edit = false; // implementation files are not to be edited yet
    bool waiting = false;
    bool in_line = false;
    std::optional<std::string> proposal;      // the goal text proposed, until set or refined
    std::optional<std::string> deep_artifact; // path of the research artifact under .quarnel/deep/
    bool operator==(const UltraState&) const = default;
};

// One object; every key at its default is left out, so the empty state is `{}`.
void ultra_state_write_json(const UltraState& state, json::JsonWriter& writer);

// The `ultra` value at the reader. A value that is no object, or a field of the wrong type, is
// the line's error; a proposal that is no object or whose text the goal rule refuses is none.
json::JsonResult<UltraState> ultra_state_read_json(json::JsonReader& reader);

// The `proposal` value at the reader: its trimmed `text`, or none.
json::JsonResult<std::optional<std::string>> ultra_proposal_read_json(json::JsonReader& reader);

// The text as a proposed goal (trimmed), or the goal text rule's refusal.
Result<std::string> ultra_proposal_from_text(std::string_view text);

SessionRecord session_record_ultra(const UltraState& state);
// An ultra record's state (the empty state without an `ultra` key); the line's error text when
// the value does not read; none when the record is no ultra record.
std::optional<JournalLineResult<UltraState>> session_record_ultra_read(const SessionRecord& record);

} // namespace quarnel::agent
