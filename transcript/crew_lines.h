// transcript/crew_lines.h: a subagent's own events as its crew lines, the short running record
// the subagents sheet and its view show ("› " answer, "✻ " thinking, calls, failures, steering).
// Bounded: 400 lines, a line stops growing past 1999 bytes, 16 waiting decisions. UI thread only.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "agent/progress.h"
#include "app/frame_state.h"

namespace quarnel::transcript {

// A decision the checker model or the judge made, not the person.
bool decision_is_automatic(const agent::ProgressPermission& decision);

// The entry of a `task` call id, or none.
app::SubagentEntry* subagent_find(std::span<app::SubagentEntry> list, std::string_view id);

// Appends answer (`is_answer`) or thinking text: the first piece continues the last line of the
// same kind, every other non-empty piece starts a line.
void crew_append_text(app::SubagentEntry& entry, bool is_answer, std::string_view text);

// Adds the inner event to the entry of `id`; answers the entry's last line after the change.
std::optional<std::string> crew_apply(std::span<app::SubagentEntry> list, std::string_view id,
                                      const agent::ProgressEvent& inner);

} // namespace quarnel::transcript
