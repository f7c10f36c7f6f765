// tools/linear/auto_guards.h: the durable guards of Linear auto's writes: markers made new-only
// on a local disk before a write and removed after a known result, the ".retry-after" moment
// of a rate limit, the process-wide worker lock with its set of issues whose write is of unknown
// outcome, and the retry table. Any thread; the set only under the worker lock.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quarnel::tools::linear {

inline constexpr std::string_view LINEAR_PROTECTION_UNAVAILABLE = "linear: durable automatic worker protection unavailable";
inline constexpr std::string_view LINEAR_RETRY_NOT_DUE = "linear: rate limit retry is not due";

Error linear_protection_unavailable();

// Checks and makes the directory (absolute, on a local disk, no ".." below its existing part),
// flushes it and its parents, then creates `name` in it new-only with the one byte 0x01. A
// marker left by an earlier write is named in the refusal.
Result<std::filesystem::path> linear_marker_create(const std::filesystem::path& directory, std::string_view name);
Result<void> linear_marker_remove(const std::filesystem::path& path);

// Refuses while the directory's rate-limit moment (this process's table, then ".retry-after")
// has not come; a file that is not a plain decimal refuses for good.
Result<void> linear_retry_after_check(const std::filesystem::path& directory);
// Writes ".retry-after": the moment in whole seconds rounded up, or "blocked" without one.
Result<void> linear_retry_moment_record(const std::filesystem::path& directory,
                                        std::optional<std::chrono::system_clock::time_point> retry, bool unusable);

// The lock that serialises every automatic Linear write of the process, and the issue keys
// (lower-case ids) whose last write's outcome is unknown, kept while the process runs.
std::mutex& linear_worker_lock();
std::set<std::string>& linear_uncertain_set();

} // namespace quarnel::tools::linear
