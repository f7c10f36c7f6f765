// agent/journal/todo_items.h: reading the todo items of a journal's todo record; pure, any thread.
#pragma once

#include "agent/planning/todo_step.h"
#include "json/reader.h"

#include <optional>
#include <vector>

namespace quarnel::agent {

// With the reader on the value of an "items" key: the steps as todo_items_write_json writes
// them; none when they do not parse (a step without text or with an unknown state included).
std::optional<std::vector<TodoStep>> journal_todo_items_read(json::JsonReader& reader);

} // namespace quarnel::agent
