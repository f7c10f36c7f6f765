// agent/journal/todo_items.h: reading the todo items of a journal's todo record, and the repair
// of a step list's numbers and references; pure, any thread.
#pragma once

#include "agent/journal/journal_line.h"
#include "agent/planning/todo_step.h"
#include "json/reader.h"

#include <optional>
#include <vector>

namespace quarnel::agent {

// With the reader on the value of an "items" key: the steps, read leniently (unknown words and
// out-of-range numbers to their defaults, steps whose cleaned text is empty dropped) and then
// normalised; a malformed or wrong-typed value is the line's error.
JournalLineResult<std::vector<TodoStep>> todo_items_read_json(json::JsonReader& reader);
// The same, none when the value does not read.
std::optional<std::vector<TodoStep>> journal_todo_items_read(json::JsonReader& reader);

// Repairs a list in place: zero and repeated numbers get fresh ones, `after` keeps only other
// steps' numbers once each, `under` only another step's number, and cycles of `after` are broken.
void todo_steps_normalise(std::vector<TodoStep>& steps);

} // namespace quarnel::agent
