// agent/goals/call_trail.h: a turn's tool calls and their results as a short text for the judge,
// newest call first, keeping what weighs (command outcomes, test summaries, the person's answers,
// the advisor's replies) within a byte budget. Pure, any thread.
#pragma once

#include "ai/content_block.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarnel::agent {

struct CallTrail {
    std::string text;
    uint32_t calls = 0;
    bool wrote = false; // a `write` or `edit` call succeeded
};

CallTrail turn_calls_render(std::span<const ai::ChatMessage> messages, size_t budget);

// Appends the prefix, the line (over 200 bytes: its first 200 or fewer and "…") and a line feed.
void trail_line_push(std::string& out, std::string_view prefix, std::string_view line);

// An item of a rendered trail that the judge must always see: a question the person answered,
// or the advisor's answer.
bool trail_item_is_important(std::string_view item);
// An item of a command tool (bash, job_output, ssh_run, lean_check).
bool trail_item_is_command(std::string_view item);
// A line of a command's output worth keeping (test summaries, failures, exit codes).
bool trail_line_is_signal(std::string_view line);

} // namespace quarnel::agent
