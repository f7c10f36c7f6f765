// keys/commands/todo_command.h: `/todo`: the person's edits of the session's todo list from the
// input line (add, done, rm, after, clear), the rows that name its steps and the list's
// signature. UI thread only (the list itself is shared under its lock).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/planning/todo_list.h"
#include "agent/run/todo_clock.h"
#include "app/fwd.h"
#include "keys/key_outcomes.h"

namespace quarnel::keys {

// The todo list changed: the rest of the UI reads the signature again.
inline constexpr uint8_t OUTCOME_TODO_CHANGED = 33;

KeyOutcome slash_todo(app::AppState& state, std::string_view argument);

// The todo rows brought in step with the list: each row the number its step shows.
void todo_window_sync(app::AppState& state, const std::vector<agent::TodoStep>& steps);

// The list's fingerprint lives with the list.
using agent::todo_signature;

} // namespace quarnel::keys
