// agent/memory/recall/prompt_clean.h: the person's own words of a message, with every wrapper and
// note the harness lays around them removed, so that recall matches only what the person wrote.
// Pure, any thread.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::agent {

struct TodoList;

// The cleaned message; empty for a bare acknowledgement ("ok", "да", "continue!").
std::string memory_prompt_strip_wrappers(std::string_view message);

// The texts of the todo steps now in progress, in list order, one per line; empty when none.
// Read under the list's lock, so that recall also finds facts about the current step.
std::string memory_flagged_texts(TodoList& todo);

} // namespace quarnel::agent
