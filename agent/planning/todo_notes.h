// agent/planning/todo_notes.h: what the model is told about its todo list: the note of the
// person's changes (taken once) and the reminder of the steps still open when a turn ended.
#pragma once

#include "agent/run/todo_clock.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::agent {

// The phrase of one `person_marks` bit ("added by the person"); empty for no single known bit.
std::string_view todo_mark_phrase(uint8_t bit);

// Takes the list's lock: the note of the person's changes (the changed form when the person
// edited the list, the plain form once after a resume), or none; what it reports is reset.
std::optional<std::string> todo_take_person_note(TodoList& list);
// The note's text from the list as it stands; with the lock held.
std::string todo_render_person_note(const TodoList& list, bool changed);
// The number of open steps (doing, or todo with every wait done or unknown) with the reminder's
// text; none when no step is open. The caller holds the lock.
std::optional<std::pair<size_t, std::string>> todo_open_steps_reminder(const std::vector<TodoStep>& steps);

} // namespace quarnel::agent
