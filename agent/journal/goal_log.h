// agent/journal/goal_log.h: the standing goal's turn log beside the session's journal (S.jsonl
// has S.goal.log): one line per turn, "#{turn}{ ↻ (repeat)} {h} → {r} · {o}" with the check's
// durations when it waited in line, always English; created 0600, never through a link, and
// trimmed to its last 128 KiB of whole lines once it passes 256 KiB. The session's thread, under
// the session's lock.
#pragma once

#include "agent/journal/records/goal_state.h"
#include "platform/error.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quarnel::agent {

inline constexpr uint64_t GOAL_LOG_TRIM_AT = 262144;
inline constexpr uint64_t GOAL_LOG_KEEP = 131073;

// The journal's path with its extension replaced by `goal.log`.
std::filesystem::path goal_log_path(const std::filesystem::path& journal);

// One entry's line, without its line feed.
std::string goal_log_line(const GoalLogEntry& entry);

// Empties the goal log when it exists; never creates it.
Result<void> goal_log_reset(const std::filesystem::path& journal);

// Appends one line per entry (nothing for none), creating the log when missing. A log over
// 256 KiB is first cut to the whole lines of its last 128 KiB, through a temporary file of a name
// no other writer uses; a failed trim leaves the log as it was and appends nothing.
Result<void> goal_log_append(const std::filesystem::path& journal, const std::vector<GoalLogEntry>& entries);

} // namespace quarnel::agent
