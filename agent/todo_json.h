// agent/todo_json.h: the one JSON form in which a session's todo steps leave the process
// (journal, one-shot events, JSON-RPC notifications), and the word that only asks to carry on;
// pure functions, any thread.
#pragma once

#include "agent/planning/todo_step.h"
#include "json/writer.h"

#include <string_view>
#include <vector>

namespace quarnel::agent {

// Appends one array with an object per step, in list order, after a comma when a value is
// pending. A running step's time is counted up to one reading of the monotonic clock.
void todo_items_write_json(const std::vector<TodoStep>& steps, json::JsonWriter& writer);

// "continue" (ASCII case ignored) or "продолжай" (any case), with white space around it.
bool is_continue_word(std::string_view text);

} // namespace quarnel::agent
