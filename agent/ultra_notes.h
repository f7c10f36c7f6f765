// agent/ultra_notes.h: the notes the harness writes to the model in the person's place during an
// ultra-mode cycle (research file missing, question answered, goal to execute or to finish, goal
// too long, `ULTRA:` line missing), each wrapped in the ultra tag so the model can tell them from
// the person's words. Model-facing, English; pure, any thread.
#pragma once

#include "agent/goals/goal_text_rule.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent {

// The largest goal the cycle accepts, in bytes after trimming: the goal text rule's.
inline constexpr size_t ULTRA_GOAL_MAX_BYTES = GOAL_TEXT_MAX;

// `<ultra from="quarnel">` + text + `</ultra>`.
std::string ultra_wrap_text(std::string_view text);
// The note beside the person's message that opens a cycle: do a small task at once, or interview
// and propose a goal.
std::string ultra_start_note(bool small_task);
// The lines a research or interview prompt ends with in ultra mode: change no implementation file,
// and end with `ULTRA: done` or the `ULTRA: goal` and `GOAL:` lines. Begins with a line feed.
std::string_view ultra_research_note();
// The research file named in the phase has not been written although a goal arrived.
std::string ultra_artifact_note(std::string_view path);
// The person answered the model's question; the path (when not blank) replaces the SLUG placeholder.
std::string ultra_answered_note(std::optional<std::string_view> path);
// The person answered the model's question in an interview that writes no research file.
std::string ultra_interview_answered_note();
// The proposed goal sent back with the person's clarification; the goal's "</" is escaped.
std::string ultra_goal_refine_note(std::string_view goal);
// The approved goal to execute, or, with the judge's remarks, the work left of it.
std::string ultra_goal_notes(std::string_view goal, std::optional<std::string_view> judge_remarks);
// The goal of `size` bytes is over ULTRA_GOAL_MAX_BYTES and was not set.
std::string ultra_goal_too_long_note(size_t size);
// The model's last answer of the cycle ended without an `ULTRA:` line.
std::string ultra_line_missing_note();

} // namespace quarnel::agent
