// transcript/tool_start.h: a tool call's start: everything the transcript needs
// while the call runs and when it ends, recorded in one `PendingToolCall` of the calls in flight.
// Writes no transcript line; the live area draws the call's row. UI thread only.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/fwd.h"

namespace quarnel::transcript {

// The name a tool is shown under: `bash` under the name of the shell that runs it.
std::string_view tool_display_name(std::string_view name);

// The edit operations a call carries (old and new text of each; an empty old text for a whole
// file written). CALL POINT (diffs): the diff module's edit-list reader replaces this plain one.
std::vector<std::pair<std::string, std::string>> tool_call_edits(std::string_view name, std::string_view args);

// Records the call: summary, decision label, permission note, tool fields, edits, command
// preview, start time; appends it to the calls in flight and shows its live row.
void tool_call_start_render(app::AppState& state, std::string_view id, std::string_view name, std::string_view args);

} // namespace quarnel::transcript
