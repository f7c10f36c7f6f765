// agent/journal/state_records.h: the values of whole-state records as their owners read them:
// a todo record's steps and a signed record's statistics; pure functions, any thread.
#pragma once

#include "agent/journal/journal_line.h"
#include "agent/journal/records/commit_record.h"
#include "agent/journal/signature.h"
#include "agent/planning/todo_step.h"

#include <optional>
#include <string>
#include <vector>

namespace quarnel::agent {

// The record of a todo list or of a turn's statistics, ready to append.
SessionRecord session_record_todo(const std::vector<TodoStep>& steps);
SessionRecord session_record_signed(const TurnSignature& signature);

// A todo record's steps; none when the record is no todo record or its items do not parse.
std::optional<std::vector<TodoStep>> session_record_todo_steps(const SessionRecord& record);

// A signed record's statistics (the defaults when it holds none); the line's error text when the
// value does not parse, none when the record is no signed record.
std::optional<JournalLineResult<TurnSignature>> session_record_signature(const SessionRecord& record);

} // namespace quarnel::agent
