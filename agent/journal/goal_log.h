// agent/journal/goal_log.h: the standing goal's trail log beside the session's journal (S.jsonl
// has S.goal.log), one JSON object per trail entry and line; created 0600 beside the journal,
// never through a link. The session's thread.
#pragma once

#include "agent/journal/records/goal_state.h"
#include "platform/error.h"

#include <filesystem>
#include <vector>

namespace quarnel::agent {

// The journal's path with its extension replaced by `goal.log`.
std::filesystem::path goal_log_path(const std::filesystem::path& journal);

// Empties the goal log when it exists; never creates it.
Result<void> goal_log_reset(const std::filesystem::path& journal);

// Appends one line per entry (nothing for none), creating the log when missing.
Result<void> goal_log_append(const std::filesystem::path& journal, const std::vector<GoalLogEntry>& entries);

} // namespace quarnel::agent
