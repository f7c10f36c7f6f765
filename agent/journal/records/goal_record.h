// agent/journal/records/goal_record.h: goal records: the `goal` value of a journal line read back
// into a standing goal (lenient inside the trail, strict about the line's form), and the record
// made from a goal. Pure functions, any thread.
#pragma once

#include "agent/journal/journal_result.h"
#include "agent/journal/records/goal_state.h"
#include "json/reader.h"

#include <optional>
#include <string_view>

namespace quarnel::agent {

struct SessionRecord; // agent/journal/session_record.h

// The `goal` value at the reader: none for `null` or a blank goal text, else the goal. Words
// map to their defaults, numbers are clamped, a trail that does not read becomes the empty
// trail; a value of the wrong type for a top-level key, or malformed JSON, is the line's error.
json::JsonResult<std::optional<GoalView>> goal_state_read_json(json::JsonReader& reader);

// A trail from the raw text of a `trail` value; the caller replaces an error by the empty trail.
json::JsonResult<GoalTrail> goal_trail_read_json(std::string_view text);

// The goal record carrying the goal, or `null` when there is none.
SessionRecord session_record_goal(const GoalView* goal);

// A goal record's goal (none for `null`, a blank text or no `goal` key); the line's error text
// when the value does not read; none when the record is no goal record.
std::optional<JournalLineResult<std::optional<GoalView>>> session_record_goal_read(const SessionRecord& record);

} // namespace quarnel::agent
