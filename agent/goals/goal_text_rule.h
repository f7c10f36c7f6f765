// agent/goals/goal_text_rule.h: the rule a goal's text must meet wherever a goal is set (the
// person's /goal or --goal, a proposal of the ultra cycle, a proposal read back from a journal).
// Pure function, any thread.
#pragma once

#include "platform/error.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr size_t GOAL_TEXT_MAX = 4096;

// The text trimmed of Unicode white space; an empty one is refused with "a goal needs its
// condition: …", one over GOAL_TEXT_MAX bytes with "a goal is a condition, not a spec: at most 4 KiB".
Result<std::string> validate_goal_text(std::string_view text);

} // namespace quarnel::agent
